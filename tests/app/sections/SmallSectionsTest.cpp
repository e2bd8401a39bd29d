// The Generic, Picture, Global and Fixes sections: what their creating
// constructors put into the net, what the binding constructors find there
// (and refuse when it is not there), their controls in display order, the
// Fixes points and overlay; and, on a real photo, that a Generic section
// changes only its label's area and that Fixes draws what a lone noise
// control and straighten would.
#include "app/editor/VistelEditor.h"
#include "app/item/GuiThread.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSectionFixes.h"
#include "app/sections/EditorSectionGeneric.h"
#include "app/sections/EditorSectionGlobal.h"
#include "app/sections/RVEPoint.h"
#include "app/sections/SectionBindingError.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/sections/support/SectionTestFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <cstring>
#include <thread>
#include <memory>
#include <vector>

namespace {

// Each test starts with its own net holding one operation, input, as the head of the chain.
// Sections only point at operations in that net, so the fixture controls the order in which both
// go away.
class SmallSectionsTest : public SectionTestFixture {
protected:
    void SetUp() override
    {
        SectionTestFixture::SetUp();
        net = std::make_unique<OperationNet>("Orvenna", 1);
        input = net->add_operation(OpTypeId(1), 0, 0, nullptr);
    }
    void TearDown() override
    {
        // Sections go first, as they hold pointers to operations of the net. No event loop runs
        // here, so objects handed to deleteLater would stay alive; sending the DeferredDelete
        // events by hand destroys them while the net still exists. Only then may the net and the
        // base fixture go.
        sections.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        net.reset();
        SectionTestFixture::TearDown();
    }
    // Takes ownership and hands the same pointer back with its own type, so a test can create and
    // use a section in one expression. The pointer stays good until TearDown. Pass a section in
    // only once, since a second unique_ptr to it would delete it twice.
    template <typename S>
    S* keep(S* section)
    {
        sections.emplace_back(section);
        return section;
    }
    // Walks the widget nodes by display position and collects the id each one reports, so one
    // comparison checks both which controls exist and their order. The cast result is used at
    // once, so every widget node of the section has to be a BaseWidgetNode.
    static std::vector<int> ids_in_order(EditorSection& section)
    {
        std::vector<int> ids;
        for (int i = 0; i < section.inq_total_n_widget_nodes(); ++i)
            ids.push_back(qobject_cast<BaseWidgetNode*>(section.inq_widget_node(i))->inq_unique_section_id());
        return ids;
    }
    // Tries the known parameter classes in turn and returns the value as a QString, int or float.
    // A parameter of another class gives an invalid QVariant, which reads as an empty string or 0,
    // so a test should expect something other than those two.
    static QVariant value_of(PixelMapOperation* op, const char* name)
    {
        Parameter* p = EditorSection::find_parameter(op, QString::fromLatin1(name));
        // A dynamic_cast of a null pointer gives null, so a parameter that was not found falls
        // through all three casts to the invalid QVariant.
        if (auto* text = dynamic_cast<ParameterString*>(p))
            return text->inq_value();
        if (auto* choice = dynamic_cast<ParameterEnum*>(p))
            return choice->inq_value();
        if (auto* number = dynamic_cast<ParameterTyped<float>*>(p))
            return number->inq_value();
        return QVariant();
    }

    // Members are destroyed in reverse order, so with net declared before sections the sections
    // would still go first even without the explicit clearing in TearDown.
    std::unique_ptr<OperationNet> net;
    PixelMapOperation* input = nullptr;
    std::vector<std::unique_ptr<EditorSection>> sections;
};

TEST_F(SmallSectionsTest, GenericAndPictureRecolourTheirAreaWithTheirStyle)
{
    struct Case {
        bool picture;
        int component;
        const char* name;
        const char* style;
    };
    // Both cases run the same checks: the picture section is used through a pointer to the generic
    // one and differs here in its component 0 and its fixed name. Both sections read the same
    // input in one net, which works as the checks look only at each section's own recolour
    // operation.
    for (const Case& c : {Case{false, 7, "Water", "water"}, Case{true, 0, "Whole Picture", "whole picture"}}) {
        SCOPED_TRACE(c.name);
        EditorSectionGeneric* section =
            c.picture ? keep(new EditorSectionPicture(&editor, input))
                      : keep(new EditorSectionGeneric(QStringLiteral("Water"), &editor, input, c.component));
        SwatchOp* recolor = section->inq_recolor();
        ASSERT_NE(recolor, nullptr);
        EXPECT_EQ(section->inq_output_op(), recolor);
        EXPECT_EQ(section->inq_name(), QString::fromLatin1(c.name));
        EXPECT_EQ(recolor->inq_input_source(0), input);
        // The style is the section's name in lower case, so "Whole Picture" has to give "whole
        // picture".
        EXPECT_EQ(value_of(recolor, "Style").toString(), QString::fromLatin1(c.style));
        // The expected 1 also proves that the parameter exists, because value_of would give 0 for
        // a missing one.
        EXPECT_EQ(value_of(recolor, "Contrast Method").toInt(), 1);
        EXPECT_EQ(recolor->inq_area_parameter()->inq_value(), c.component);
        EXPECT_EQ(section->inq_component_id(), c.component);
        EXPECT_TRUE(section->inq_section_ops().isEmpty());
        EXPECT_EQ(section->inq_overlay(), nullptr);
        // The chain moves on to another input.
        PixelMapOperation* other = net->add_operation(OpTypeId(1), 0, 0, nullptr);
        // The section must rewire its existing recolour operation and also remember the new input.
        // Checking both catches a section whose own record and whose net connection drift apart.
        section->set_input_op(other);
        EXPECT_EQ(recolor->inq_input_source(0), other);
        EXPECT_EQ(section->inq_input_op(), other);
    }
}

TEST_F(SmallSectionsTest, GenericAndPictureListTheirControlsInTableOrder)
{
    EditorSectionGeneric* water = keep(new EditorSectionGeneric(QStringLiteral("Water"), &editor, input, 3));
    water->build_widget_nodes();
    // The numbers are the controls' own ids, not positions: id 8 is shown third, between 1 and 3,
    // and id 2 does not occur. A control moved in the table changes this list even when its id
    // stays the same.
    EXPECT_EQ(ids_in_order(*water), (std::vector<int>{0, 1, 8, 3, 4, 14, 9, 10, 7, 11, 12, 13, 5, 6}));
    auto* contrast = qobject_cast<BaseSliderNode*>(water->inq_node(3));
    ASSERT_NE(contrast, nullptr);
    EXPECT_EQ(contrast->objectName(), QStringLiteral("Contrast"));
    EXPECT_EQ(contrast->inq_tip(), QStringLiteral("Enhances contrast while avoiding clipping"));
    EXPECT_EQ(contrast->inq_slider_min(), -1.0);
    EXPECT_EQ(contrast->inq_slider_max(), 1.0);
    EXPECT_EQ(water->inq_node(8)->objectName(), QStringLiteral("Levels"));

    // The picture section is placed on the output of the water section, so the two form a chain as
    // they would in a project.
    EditorSectionPicture* picture = keep(new EditorSectionPicture(&editor, water->inq_output_op()));
    picture->build_widget_nodes();
    // The three highest ids, 18 to 20, come first, and 0 to 17 follow in plain order, 21 controls
    // in all.
    EXPECT_EQ(ids_in_order(*picture),
              (std::vector<int>{18, 19, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    auto* exposure = qobject_cast<BaseSliderNode*>(picture->inq_node(5));
    EXPECT_EQ(exposure->inq_slider_min(), -5.0);
    EXPECT_EQ(exposure->inq_slider_max(), 5.0);
    auto* saturation = qobject_cast<BaseSliderNode*>(picture->inq_node(10));
    EXPECT_EQ(saturation->property("minimum_value_tip").toString(),
              QStringLiteral("To turn an image black and white, go to the Style section"));

    // A style model without styles: no style combo-slider, no style contrast.
    EditorSectionGeneric* plain = keep(new EditorSectionGeneric(QStringLiteral("Nothing"), &editor, input, 4));
    plain->build_widget_nodes();
    // This is the water list without its first two ids, 0 and 1. The other twelve keep their ids
    // and their order, so leaving out the style controls must not renumber the rest.
    EXPECT_EQ(ids_in_order(*plain), (std::vector<int>{8, 3, 4, 14, 9, 10, 7, 11, 12, 13, 5, 6}));
}

TEST_F(SmallSectionsTest, GlobalKeepsItsOutputWhateverItsInput)
{
    EditorSectionGlobal* global = keep(new EditorSectionGlobal(&editor, input));
    global->build_widget_nodes();
    EXPECT_EQ(global->inq_name(), QStringLiteral("Global Presets"));
    EXPECT_EQ(global->inq_total_n_widget_nodes(), 0);
    // Counted before the call below, whose argument itself adds one operation. The expected
    // n_operations + 1 is that one alone, so neither the section nor its change of input may add
    // any.
    const int n_operations = net->inq_n_operations();
    global->set_input_op(net->add_operation(OpTypeId(1), 0, 0, nullptr));
    // The output is still the operation given to the constructor, not the new one just passed to
    // set_input_op.
    EXPECT_EQ(global->inq_output_op(), input);
    EXPECT_EQ(net->inq_n_operations(), n_operations + 1);
}

TEST_F(SmallSectionsTest, FixesStartsAtAGentleNoiseAmountWithSixPointsInOrder)
{
    EditorSectionFixes* fixes = keep(new EditorSectionFixes(&editor, input));
    NoiseControlOp* noise = fixes->inq_noise();
    StraightenOp* straighten = fixes->inq_straighten();
    ASSERT_TRUE(noise && straighten);
    EXPECT_EQ(fixes->inq_name(), QStringLiteral("Fixes"));
    EXPECT_FLOAT_EQ(noise->amount_parameter()->inq_value(), 0.1f);
    // The noise control reads the same source on both of its inputs, and straighten reads the
    // noise control. The section's output is therefore straighten, the last of the two.
    EXPECT_EQ(noise->inq_input_source(0), input);
    EXPECT_EQ(noise->inq_input_source(1), input);
    EXPECT_EQ(straighten->inq_input_source(0), noise);
    EXPECT_EQ(fixes->inq_output_op(), straighten);

    // The order matters: entry i names the straighten parameter i that point i moves, and the
    // editor's horizon point queries use the same index.
    const char* names[] = {"Horizon Left",         "Horizon Right",         "Left Vertical Bottom",
                           "Left Vertical Top",    "Right Vertical Bottom", "Right Vertical Top"};
    ASSERT_EQ(fixes->inq_points().size(), 6);
    for (int i = 0; i < 6; ++i) {
        RVEPoint* point = fixes->inq_points()[i];
        EXPECT_EQ(point->parent(), fixes);
        EXPECT_EQ(point->inq_parameters().first(), straighten->inq_point_parameter(i));
        EXPECT_EQ(point->inq_parameters().first()->inq_name(), QString::fromLatin1(names[i]));
    }
    // leading_op is one value shared by all points, not one per point. Once the section is created
    // it must name the straighten operation that these six points belong to.
    EXPECT_EQ(RVEPoint::leading_op.load(), straighten);

    // Checked before the nodes are built, because the overlay refers to the Straighten toggle and
    // so comes into being only with build_widget_nodes.
    EXPECT_EQ(fixes->inq_overlay(), nullptr);
    fixes->build_widget_nodes();
    EXPECT_EQ(ids_in_order(*fixes), (std::vector<int>{0, 1}));
    EXPECT_EQ(fixes->inq_node(0)->objectName(), QStringLiteral("De-Noise"));
    EXPECT_EQ(fixes->inq_node(0)->inq_tip(), QStringLiteral("Higher values are more aggressive"));
    EXPECT_EQ(fixes->inq_node(1)->objectName(), QStringLiteral("Straighten"));
    auto* overlay = qobject_cast<OverlayAdjustHorizon*>(fixes->inq_overlay());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->parent(), fixes);
    EXPECT_EQ(overlay->inq_qml_file(), QStringLiteral("HorizonLinesOverlay.qml"));
    // The overlay has to hold the very node that the section shows as its second control, not a
    // copy, or the two could disagree about whether straightening is on.
    EXPECT_EQ(overlay->inq_straighten_toggle_node(), fixes->inq_node(1));
    EXPECT_EQ(fixes->inq_node(1)->thread(), fixes->thread());
}

TEST_F(SmallSectionsTest, BindingConstructorsFindWhatTheCreatingOnesMadeAndRefuseWhatIsMissing)
{
    // The chain runs input, noise control, straighten, water recolour, picture recolour. Each
    // binding constructor below gets the same input operation as its creating counterpart, plus a
    // last argument that selects the binding form, and must arrive at the same operation objects.
    EditorSectionFixes* fixes = keep(new EditorSectionFixes(&editor, input));
    EditorSectionGeneric* water =
        keep(new EditorSectionGeneric(QStringLiteral("Water"), &editor, fixes->inq_output_op(), 5));
    EditorSectionPicture* picture = keep(new EditorSectionPicture(&editor, water->inq_output_op()));

    EditorSectionFixes* bound_fixes = keep(new EditorSectionFixes(&editor, input, 0));
    EXPECT_EQ(bound_fixes->inq_noise(), fixes->inq_noise());
    EXPECT_EQ(bound_fixes->inq_straighten(), fixes->inq_straighten());
    EXPECT_EQ(bound_fixes->inq_points().size(), 6);
    auto* bound_water =
        keep(new EditorSectionGeneric(QStringLiteral("Water"), &editor, fixes->inq_output_op(), 5, 0));
    EXPECT_EQ(bound_water->inq_recolor(), water->inq_recolor());
    auto* bound_picture = keep(new EditorSectionPicture(&editor, water->inq_output_op(), 0));
    EXPECT_EQ(bound_picture->inq_recolor(), picture->inq_recolor());

    // A project whose chain lacks them, or holds another class there.
    struct Case {
        const char* section;
        std::function<void()> bind;
    };
    // Nothing reads this operation, so a search that starts from it finds no operation to bind to.
    PixelMapOperation* bare = net->add_operation(OpTypeId(1), 0, 0, nullptr);
    // Two kinds of failure are covered. Nothing follows bare or the picture's output, which ends
    // the chain, so there is nothing to find. The fourth case starts at input, where a noise
    // control follows instead of a recolour operation, so the class is wrong although a reader
    // exists.
    const Case cases[] = {
        {"Fixes", [&] { EditorSectionFixes(&editor, bare, 0); }},
        {"Fixes", [&] { EditorSectionFixes(&editor, picture->inq_output_op(), 0); }},
        {"Water", [&] { EditorSectionGeneric(QStringLiteral("Water"), &editor, bare, 5, 0); }},
        {"Water", [&] { EditorSectionGeneric(QStringLiteral("Water"), &editor, input, 5, 0); }},
        {"Whole Picture", [&] { EditorSectionPicture(&editor, picture->inq_output_op(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // Only SectionBindingError is accepted; any other exception passes this handler and fails
        // the test. A constructor that returns normally is reported without stopping the loop, so
        // the remaining cases still run. The message must name the section, so that it tells which
        // one could not be bound.
        try {
            c.bind();
            ADD_FAILURE() << "bound without its operations";
        } catch (const SectionBindingError& e) {
            const QString text = e.inq_description().to_qstring();
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.section))) << text.toStdString();
        }
    }
}

TEST_F(SmallSectionsTest, RemovingASectionTakesOnlyItsOwnOperations)
{
    EditorSectionFixes* fixes = keep(new EditorSectionFixes(&editor, input));
    EditorSectionGeneric* water =
        keep(new EditorSectionGeneric(QStringLiteral("Water"), &editor, fixes->inq_output_op(), 5));
    // Another reader of the Fixes input (a chain's end put back onto it).
    PixelMapOperation* end = net->add_operation(OpTypeId(1), 0, 0, nullptr);
    // This gives input a second reader beside the noise control. Removing the section must leave
    // this connection alone, which the check on end's input source below confirms.
    net->set_input(end, input, 0, 0);
    NoiseControlOp* noise = fixes->inq_noise();
    StraightenOp* straighten = fixes->inq_straighten();
    const int n_before = net->inq_n_operations();
    // The stack position is noted because a removal may take more than one undo step. The loop
    // further down takes back exactly the difference, whatever its size.
    const int steps_before = net->inq_undo_stack()->index();

    fixes->remove_ops();
    // Exactly two operations go, the noise control and straighten. The water recolour that read
    // straighten's output stays in the net, and so does the input before them.
    EXPECT_EQ(net->inq_n_operations(), n_before - 2);
    EXPECT_EQ(net->inq_operation_index(noise), -1);
    EXPECT_EQ(net->inq_operation_index(straighten), -1);
    EXPECT_GE(net->inq_operation_index(end), 0);
    EXPECT_EQ(end->inq_input_source(0), input);
    EXPECT_GE(net->inq_operation_index(water->inq_recolor()), 0);
    EXPECT_GE(net->inq_operation_index(input), 0);
    // Undoable: the steps taken back, both return.
    const int steps = net->inq_undo_stack()->index() - steps_before;
    EXPECT_GE(steps, 1);
    for (int i = 0; i < steps; ++i)
        net->undo();
    EXPECT_EQ(net->inq_n_operations(), n_before);
    // Starting again at input and following the readers shows that the connections came back too,
    // from input to noise control to straighten. The count alone could not show that.
    EXPECT_NE(find_consumer<StraightenOp>(find_consumer<NoiseControlOp>(input, 0, 0), 0, 0), nullptr);
}

TEST_F(SmallSectionsTest, WhatTheEditorThreadMakesLivesOnTheGuiThreadWithItsParent)
{
    // The test's thread is the GUI thread; another thread makes the section
    // as the editor thread does, its points, nodes, overlay and categories.
    QThread* const gui = QThread::currentThread();
    // Set before the other thread starts, so the section's objects are made with the GUI thread
    // already known.
    gui_thread = gui;
    QTemporaryDir presets;
    ASSERT_TRUE(presets.isValid());
    EditorSectionFixes* fixes = nullptr;
    // Qt lets a thread push away only objects that live on it, and a child must live on its
    // parent's thread. The maker thread therefore has to hand each object over itself. No event
    // loop runs before the checks, so nothing may wait for a queued call to finish the move.
    std::thread maker([&] {
        fixes = new EditorSectionFixes(&editor, input);
        fixes->build_widget_nodes();
        fixes->load_presets(presets.path());
    });
    // Joining makes the write to fixes visible here and ensures that the maker is done with the
    // section before this thread looks at it.
    maker.join();
    ASSERT_NE(fixes, nullptr);
    keep(fixes);
    EXPECT_EQ(fixes->thread(), gui);
    for (RVEPoint* point : fixes->inq_points()) {
        EXPECT_EQ(point->thread(), gui);
        EXPECT_EQ(point->parent(), fixes);
    }
    for (int i = 0; i < fixes->inq_total_n_widget_nodes(); ++i) {
        EXPECT_EQ(fixes->inq_widget_node(i)->thread(), gui);
        EXPECT_EQ(fixes->inq_widget_node(i)->parent(), fixes);
    }
    ASSERT_NE(fixes->inq_overlay(), nullptr);
    EXPECT_EQ(fixes->inq_overlay()->thread(), gui);
    EXPECT_EQ(fixes->inq_overlay()->parent(), fixes);
    // The categories must exist even though the presets folder is a new, empty one.
    ASSERT_NE(fixes->inq_preset_categories(), nullptr);
    EXPECT_EQ(fixes->inq_preset_categories()->thread(), gui);
}

TEST_F(SmallSectionsTest, TheEditorsSectionQueriesAnswerNullOutsideTheirLists)
{
    VistelEditor owner(nullptr);
    // Asked before any section is inserted and before a Fixes section is set, so the queries have
    // to cope with an empty list and with no Fixes section at all.
    EXPECT_EQ(owner.inq_horizon_point(0), nullptr);
    EXPECT_EQ(owner.inq_section(0), nullptr);
    auto* fixes = new EditorSectionFixes(&editor, input);
    auto* global = new EditorSectionGlobal(&editor, fixes->inq_output_op());
    PixelMapOperation* output = input;
    PixelMapOperation* preview_output = nullptr;
    // position, output and preview_output are passed on from the first insertion to the second.
    // Afterwards Fixes is expected at index 0 and Global behind it at 1.
    int position = 0;
    owner.insert_section_pair(position, fixes, output, nullptr, preview_output);
    owner.insert_section_pair(position, global, output, nullptr, preview_output);
    owner.set_fixes_section(fixes);
    EXPECT_EQ(owner.inq_n_sections(), 2);
    EXPECT_EQ(owner.inq_section(0), fixes);
    EXPECT_EQ(owner.inq_section(1), global);
    // With two sections the valid indices are 0 and 1, so -1 and 2 are the nearest wrong ones on
    // either side.
    for (int outside : {-1, 2, 1000})
        EXPECT_EQ(owner.inq_section(outside), nullptr) << outside;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(owner.inq_horizon_point(i), fixes->inq_points()[i]);
    for (int outside : {-1, 6})
        EXPECT_EQ(owner.inq_horizon_point(outside), nullptr) << outside;
    // The flag takes part in the search: the same name finds the section with false and nothing
    // with true.
    EXPECT_EQ(owner.find_section(QStringLiteral("Global Presets"), false), global);
    EXPECT_EQ(owner.find_section(QStringLiteral("Global Presets"), true), nullptr);
}

TEST_F(SmallSectionsTest, PresetPathsStayInTheSectionsFolder)
{
    EditorSectionGeneric* odd =
        keep(new EditorSectionGeneric(QStringLiteral("Rocks/../Sky"), &editor, input, 3));
    const QString root =
        QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) + QStringLiteral("/Presets/");
    // An empty preset name gives the section's folder itself, which the cases below use as the
    // reference.
    const QString folder = VistelEditor::preset_file_path(odd, QString()).to_native_folder_qstring();
    // Slashes in the section name become underscores, so "Rocks/../Sky" is one folder,
    // Rocks_.._Sky, and not a way up the tree. cleanPath resolves any real ".." and drops a
    // trailing slash, so a path that left the presets root would no longer compare equal.
    EXPECT_EQ(QDir::cleanPath(folder), QDir::cleanPath(root + QStringLiteral("Rocks_.._Sky")));
    struct Case {
        const char* name;
        const char* file;
    };
    // Each slash turns into an underscore: "../../evil" becomes ".._.._evil". Dots inside a longer
    // name stay, but a name that is just ".." becomes "__".
    for (const Case& c : {Case{"Dusk", "Dusk.preset"}, Case{"../../evil", ".._.._evil.preset"},
                          Case{"..", "__.preset"}, Case{"a/b", "a_b.preset"}}) {
        SCOPED_TRACE(c.name);
        const ZFilePath path = VistelEditor::preset_file_path(odd, QString::fromLatin1(c.name));
        EXPECT_EQ(path.inq_name().to_qstring(), QString::fromLatin1(c.file));
        EXPECT_EQ(QDir::cleanPath(path.to_native_folder_qstring()), QDir::cleanPath(folder));
    }
}

// ---- On a real photo ---------------------------------------------------------------------------

// The wallpaper in a net with a drawn "Water" selection over its lower
// part; null photo when the wallpapers are not installed.
struct WaterScene {
    // Also null when the mask image cannot be written, because water_scene then returns before it
    // adds an operation. The pointers refer to operations of the net passed in, so the scene must
    // not outlive that net.
    LoadImageOp* photo = nullptr;
    ImageToSelectionOp* water = nullptr;
    int water_id = 0;
};

WaterScene water_scene(OperationNet& net, const QString& folder)
{
    WaterScene scene;
    const QString wallpaper = find_wallpaper_photo();
    if (wallpaper.isEmpty())
        return scene;
    // The mask takes the photo's own size, so that selection and photo cover each other pixel for
    // pixel.
    const QSize size = QImageReader(wallpaper).size();
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::black);
    // White marks the selected part: the rows from 60 percent down and the columns from one eighth
    // to seven eighths. For 1600 by 1000 pixels that is rows 600 to 999 and columns 200 to 1399,
    // which leaves unselected pixels above and on both sides.
    for (int y = size.height() * 6 / 10; y < size.height(); ++y)
        for (int x = size.width() / 8; x < size.width() * 7 / 8; ++x)
            mask.setPixel(x, y, qRgb(255, 255, 255));
    const QString mask_path = folder + QStringLiteral("/water.png");
    if (!mask.save(mask_path))
        return scene;
    auto load = [&](const QString& path) {
        auto* loader = qobject_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(loader->file_name_parameter(), path);
        return loader;
    };
    scene.photo = load(wallpaper);
    PixelMapOperation* split = net.add_operation(OpTypeIds::rgb_split, 0, 0, nullptr);
    // The selection operation takes the photo on input 0 and the mask on input 1. The mask passes
    // through the split first, which supplies the selection with a channel instead of a colour
    // picture.
    net.set_input(split, load(mask_path), 0, 0);
    scene.water = qobject_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 0, 0, nullptr));
    net.set_input(scene.water, scene.photo, 0, 0);
    net.set_input(scene.water, split, 1, 0);
    net.set_parameter(scene.water->name_parameter(), QStringLiteral("Water"));
    // The id is read back from the operation, not chosen here. Callers use it both as the
    // section's component and to render the selection itself.
    scene.water_id = scene.water->id_parameter()->inq_value();
    return scene;
}

// Returns a copy, because the rendered map is held only as long as the LockedPixelMap lives.
// Callers can then compare several renders side by side without keeping any of them locked. The
// result is null when the render gives no map, so callers check it first.
std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level, int selection = 0)
{
    LockedPixelMap held = net.render_to_pixel_map(level, op, selection);
    return held ? std::unique_ptr<ZGeneralPixelMap>(held.inq_map()->clone()) : nullptr;
}

TEST_F(SmallSectionsTest, GenericVibranceChangesOnlyTheLabelledArea)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const WaterScene scene = water_scene(*net, dir.path());
    if (!scene.photo)
        GTEST_SKIP() << "the Debian wallpapers are not installed";
    EditorSectionGeneric* water =
        keep(new EditorSectionGeneric(QStringLiteral("Water"), &editor, scene.water, scene.water_id));
    water->build_widget_nodes();
    auto* vibrance = qobject_cast<BaseSliderNode*>(water->inq_node(11));
    ASSERT_NE(vibrance, nullptr);
    vibrance->set_slider_value(1.0);

    const int level = 1;
    // before is what the section receives and after is what it puts out, so a difference between
    // them comes from the section alone. The third render passes the selection id and yields the
    // mask.
    std::unique_ptr<ZGeneralPixelMap> before = render(*net, scene.water, level);
    std::unique_ptr<ZGeneralPixelMap> mask = render(*net, scene.water, level, scene.water_id);
    std::unique_ptr<ZGeneralPixelMap> after = render(*net, water->inq_output_op(), level);
    ASSERT_TRUE(before && mask && after);
    ASSERT_EQ(after->inq_width(), before->inq_width());
    ASSERT_EQ(after->inq_height(), before->inq_height());
    ASSERT_EQ(mask->inq_width(), before->inq_width());
    const int bpp = before->inq_bytes_per_pixel();
    const int mask_bpp = mask->inq_bytes_per_pixel();
    long outside_changed = 0;
    long inside_changed = 0;
    long outside = 0;
    for (int y = 0; y < before->inq_height(); ++y) {
        const uint8_t* a = before->inq_row(y);
        const uint8_t* b = after->inq_row(y);
        const uint8_t* m = mask->inq_row(y);
        for (int x = 0; x < before->inq_width(); ++x) {
            const bool same = std::memcmp(a + x * bpp, b + x * bpp, size_t(bpp)) == 0;
            // Only a mask value of exactly 0 counts as outside. Partly selected pixels fall into
            // the other branch, so a soft edge may change without failing the test.
            if (m[x * mask_bpp] == 0) {
                ++outside;
                outside_changed += !same;
            } else {
                inside_changed += !same;
            }
        }
    }
    // Without any outside pixel the next check would pass while proving nothing.
    EXPECT_GT(outside, 0);
    EXPECT_EQ(outside_changed, 0);
    // Pixels inside may stay as they were, for instance where there is no colour to strengthen, so
    // the test asks for a clear number of changes and not for all of them.
    EXPECT_GT(inside_changed, 1000);
}

TEST_F(SmallSectionsTest, FixesDrawsWhatALoneNoiseControlAndStraightenDraw)
{
    const QString wallpaper = find_wallpaper_photo();
    if (wallpaper.isEmpty())
        GTEST_SKIP() << "the Debian wallpapers are not installed";
    const QSize size = QImageReader(wallpaper).size();
    // A horizon tilted by about 3 degrees, the verticals left as they turn.
    auto tilt = [&](OperationNet& n, StraightenOp* s) {
        n.set_parameter(s->inq_point_parameter(0), size.width() * 0.1, size.height() * 0.52, false);
        n.set_parameter(s->inq_point_parameter(1), size.width() * 0.9, size.height() * 0.48 - 0.04 * size.width(),
                        false);
        n.set_parameter(&s->active, true);
    };
    auto load = [&](OperationNet& n) {
        auto* loader = qobject_cast<LoadImageOp*>(n.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        n.set_parameter(loader->file_name_parameter(), wallpaper);
        return loader;
    };

    EditorSectionFixes* fixes = keep(new EditorSectionFixes(&editor, load(*net)));
    tilt(*net, fixes->inq_straighten());

    OperationNet lone("Lone", 1);
    LoadImageOp* photo = load(lone);
    auto* noise = qobject_cast<NoiseControlOp*>(lone.add_operation(OpTypeIds::noise_control, 0, 0, nullptr));
    // The hand-made chain repeats the section's wiring, with the photo on both noise inputs, and
    // the amount 0.1 that the section starts with. If that starting amount changes, this value has
    // to follow or the pictures will differ.
    lone.set_input(noise, photo, 0, 0);
    lone.set_input(noise, photo, 1, 0);
    lone.set_parameter(noise->amount_parameter(), 0.1f);
    auto* straighten = qobject_cast<StraightenOp*>(lone.add_operation(OpTypeIds::straighten, 0, 0, nullptr));
    lone.set_input(straighten, noise, 0, 0);
    tilt(lone, straighten);
    // tilt sets only points 0 and 1. Comparing all six before rendering shows a differing setting
    // by its index, where it would otherwise appear only as unequal pixels.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(straighten->inq_point_parameter(i)->inq_value(),
                  fixes->inq_straighten()->inq_point_parameter(i)->inq_value());

    for (int level : {2, 1}) {
        SCOPED_TRACE(level);
        std::unique_ptr<ZGeneralPixelMap> ours = render(*net, fixes->inq_output_op(), level);
        std::unique_ptr<ZGeneralPixelMap> theirs = render(lone, straighten, level);
        std::unique_ptr<ZGeneralPixelMap> plain = render(lone, photo, level);
        ASSERT_TRUE(ours && theirs && plain);
        ASSERT_EQ(ours->inq_width(), theirs->inq_width());
        ASSERT_EQ(ours->inq_height(), theirs->inq_height());
        // Only the bytes of real pixels are compared, so padding at the end of a row cannot cause
        // a difference.
        const size_t row = size_t(ours->inq_width()) * size_t(ours->inq_bytes_per_pixel());
        bool straightened = false;
        for (int y = 0; y < ours->inq_height(); ++y) {
            ASSERT_EQ(std::memcmp(ours->inq_row(y), theirs->inq_row(y), row), 0) << "row " << y;
            // Records whether any row differs from the untouched photo. Without it, two chains
            // that both did nothing would match and pass.
            straightened = straightened || std::memcmp(ours->inq_row(y), plain->inq_row(y), row) != 0;
        }
        EXPECT_TRUE(straightened);
    }
}

} // namespace
