// The editor's section list over a labelled wallpaper: the pairs built for
// the classes, kept, moved and removed as the classes change, the queries,
// the lighting strokes' undo steps and a project that brings every section
// back as it was.
#include "app/editor/ProjectFileException.h"
#include "app/editor/VistelEditor.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/SelectionMediator.h"
#include "app/nodes/SelectionMediator.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionDistance.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionStyle.h"
#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZWFile.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/operation/RenderProgress.h"
#include "operations/drawing/GradientOp.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "selection/MakeSelectionOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingNetEditor.h"
#include "tests/support/ByteSearch.h"
#include "tests/support/ProgramErrorCapture.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QPainterPath>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class VistelEditorSectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        if (!use_trained_data(previous_data))
            GTEST_SKIP() << "the trained data folder could not be made";
        ASSERT_TRUE(open(small_wallpaper_photo()));
    }
    void TearDown() override
    {
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_data_directory(previous_data);
    }

    bool open(const QString& photo)
    {
        if (photo.isEmpty())
            return false;
        editor = std::make_unique<VistelEditor>(&recorder);
        if (editor->load(photo) != 0 || !editor->inq_source_image())
            return false;
        editor->initialise_segmentation();
        return editor->inq_segmentation_op() && editor->is_segmentation_ready();
    }

    int label(const char* name, int fx, int fy)
    {
        const LabelSnapshot s = editor->inq_label_snapshot();
        return editor->add_label(s.width * fx / 8, s.height * fy / 8, QLatin1String(name));
    }

    // The test photo's sky and lake labelled (and the building, when asked),
    // and the sections made for them. False, with the failure told, when a
    // label is refused.
    bool label_lake(bool with_building = false)
    {
        const bool labelled = label("Sky", 4, 1) >= 0 && label("Water", 3, 7) >= 0 &&
                              (!with_building || label("Building", 6, 4) >= 0);
        EXPECT_TRUE(labelled) << "a label was refused";
        if (labelled)
            update();
        return labelled;
    }

    QStringList names(bool preview)
    {
        QStringList list;
        const QList<EditorSection*> sections = editor->inq_sections(preview);
        for (EditorSection* section : sections)
            list << section->inq_name();
        return list;
    }

    void update()
    {
        editor->pre_update_section_list();
        editor->update_section_list();
        editor->release_retired_objects();
        // The horizon points follow their leading operation through queued
        // signals, as in the window.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The project saved at path and opened again beside the editor; null,
    // with the failure told, when either step fails.
    std::unique_ptr<VistelEditor> saved_and_reopened(const QString& path)
    {
        try {
            editor->save_op_net(path);
        } catch (const ZException& e) {
            ADD_FAILURE() << "save: " << e.inq_description().to_qstring().toStdString();
            return nullptr;
        }
        auto reopened = std::make_unique<VistelEditor>(&recorder);
        if (reopened->load(path) != 1) {
            ADD_FAILURE() << "the saved project did not open";
            return nullptr;
        }
        return reopened;
    }

    ZFilePath previous_data;
    // Every change is made at once, as on the editor thread.
    RecordingNetEditor recorder;
    std::unique_ptr<VistelEditor> editor;
};

} // namespace

TEST_F(VistelEditorSectionsTest, ClassesGiveTheirPairsBetweenTheFixedOnes)
{
    QSignalSpy horizon(editor.get(), &VistelEditor::horizon_points_initialised);
    ASSERT_GE(label("Sky", 4, 1), 0);
    const int water = label("Water", 3, 7);
    ASSERT_GE(water, 0);
    editor->pre_update_section_list();
    editor->pre_update_section_list();
    EXPECT_EQ(horizon.count(), 2);
    EXPECT_EQ(editor->inq_n_sections(), 2);
    editor->update_section_list();
    const QStringList expected{QStringLiteral("Fixes"), QStringLiteral("Lighting"), QStringLiteral("Sky"),
                               QStringLiteral("Water"), QStringLiteral("Depth"),    QStringLiteral("Style"),
                               QStringLiteral("Whole Picture"), QStringLiteral("Global Presets")};
    EXPECT_EQ(names(false), expected);
    EXPECT_EQ(names(true), expected);
    EXPECT_EQ(editor->inq_n_sections(), 8);
    // The chain runs from the segmentation's chain start through every
    // section to the end of the edits, in both nets.
    const QList<EditorSection*> main = editor->inq_sections(false);
    const QList<EditorSection*> twins = editor->inq_sections(true);
    EXPECT_EQ(main[0]->inq_input_op(), editor->inq_main_chain_start());
    EXPECT_EQ(twins[0]->inq_input_op(), editor->inq_preview_chain_start());
    for (int i = 1; i < main.size(); ++i) {
        EXPECT_EQ(main[i]->inq_input_op(), main[i - 1]->inq_output_op()) << i;
        EXPECT_EQ(twins[i]->inq_input_op(), twins[i - 1]->inq_output_op()) << i;
        EXPECT_EQ(twins[i]->inq_output_op()->inq_net(), editor->inq_parallel_net()) << i;
    }
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), main.last()->inq_output_op());
    EXPECT_EQ(editor->inq_preview_chain_end()->inq_input_source(0), twins.last()->inq_output_op());
    EXPECT_EQ(main[3]->inq_component_id(), editor->inq_segmentation_op()->inq_label_component_id(water));
    EXPECT_NE(main[3]->inq_component_id(), 0);

    EXPECT_EQ(editor->find_section(QStringLiteral("Sky"), true), twins[2]);
    EXPECT_EQ(editor->find_section(QStringLiteral("Sky"), false), main[2]);
    EXPECT_EQ(editor->find_section(QStringLiteral("sky"), false), nullptr);
    EXPECT_EQ(editor->inq_section(5), main[5]);
    EXPECT_EQ(editor->inq_lighting_model(), editor->inq_lighting_section()->inq_make3d_op());

    // An update that changes nothing leaves the undo stack as it was.
    editor->inq_main_net()->set_parameter(
        static_cast<ParameterTyped<float>*>(editor->inq_style_section()->inq_chain().vignette->opacity_parameter()),
        0.5f);
    const int steps = editor->inq_main_net()->inq_undo_stack()->count();
    ASSERT_GT(steps, 0);
    editor->update_section_list();
    EXPECT_EQ(editor->inq_main_net()->inq_undo_stack()->count(), steps);
    EXPECT_EQ(names(false), expected);
}

// The section list's updates clear the undo history; the labels made
// before are still unsaved work, until a save. After a save, a label of a
// new class (its section joins the list) is unsaved work again, and an
// update that follows no change is none.
TEST_F(VistelEditorSectionsTest, UnsavedWorkStaysUnsavedThroughTheSectionListsUpdates)
{
    EXPECT_FALSE(editor->is_modified()) << "a photo just opened";
    ASSERT_GE(label("Sky", 4, 1), 0);
    ASSERT_GE(label("Water", 3, 7), 0);
    ASSERT_TRUE(editor->is_modified());
    update();
    ASSERT_EQ(names(false).size(), 8);
    EXPECT_TRUE(editor->is_modified()) << "the labels' sections";

    QTemporaryDir dir;
    editor->save_op_net(dir.filePath(QStringLiteral("lake.kx")));
    EXPECT_FALSE(editor->is_modified());
    update();
    EXPECT_FALSE(editor->is_modified()) << "an update after no change";

    ASSERT_GE(label("Building", 6, 4), 0);
    update();
    ASSERT_EQ(names(false).size(), 9);
    EXPECT_TRUE(editor->is_modified()) << "a new class's section";
    editor->save_op_net(dir.filePath(QStringLiteral("lake.kx")));
    EXPECT_FALSE(editor->is_modified());
}

TEST_F(VistelEditorSectionsTest, PairsFollowTheirClassesAndKeepTheirSettings)
{
    ASSERT_GE(label("Sky", 4, 1), 0);
    const int water = label("Water", 3, 7);
    const int building = label("Building", 6, 4);
    ASSERT_GE(water, 0);
    ASSERT_GE(building, 0);
    update();
    QStringList before = names(false);
    ASSERT_EQ(before.size(), 9);
    // The first of the two classes in the segmentation's order, and the other.
    const bool water_first = before.indexOf(QStringLiteral("Water")) < before.indexOf(QStringLiteral("Building"));
    const QString first = water_first ? QStringLiteral("Water") : QStringLiteral("Building");
    const QString second = water_first ? QStringLiteral("Building") : QStringLiteral("Water");
    const int first_label = water_first ? water : building;
    EditorSection* kept = editor->find_section(second, false);
    EditorSectionStyle* style = editor->inq_style_section();
    ASSERT_TRUE(kept && style);
    auto* vignette = qobject_cast<BaseSliderNode*>(style->inq_node(1));
    auto* contrast = qobject_cast<BaseSliderNode*>(kept->inq_node(3));
    ASSERT_TRUE(vignette && contrast);
    vignette->set_slider_value(0.6);
    contrast->set_slider_value(0.4);
    const int kept_unique = kept->inq_unique_id();

    // Removing the first class's label takes its pair out of both lists.
    editor->remove_label(first_label);
    update();
    EXPECT_FALSE(names(false).contains(first));
    EXPECT_FALSE(names(true).contains(first));
    EXPECT_EQ(names(false).size(), 8);

    // The class gains a component again, before the other class: its pair
    // comes back at its place, and every other pair stays as it was.
    ASSERT_GE(label(first.toLatin1().constData(), water_first ? 3 : 6, water_first ? 7 : 4), 0);
    update();
    const QStringList after = names(false);
    EXPECT_EQ(after.size(), 9);
    EXPECT_TRUE(after.contains(first));
    EXPECT_EQ(names(true), after);
    EXPECT_EQ(editor->find_section(second, false), kept);
    EXPECT_EQ(kept->inq_unique_id(), kept_unique);
    EXPECT_DOUBLE_EQ(contrast->inq_slider_value(), double(0.4f));
    EXPECT_EQ(editor->inq_style_section(), style);
    EXPECT_DOUBLE_EQ(vignette->inq_slider_value(), double(0.6f));
    const QList<EditorSection*> main = editor->inq_sections(false);
    const QList<EditorSection*> twins = editor->inq_sections(true);
    for (int i = 1; i < main.size(); ++i) {
        EXPECT_EQ(main[i]->inq_input_op(), main[i - 1]->inq_output_op()) << i;
        EXPECT_EQ(twins[i]->inq_input_op(), twins[i - 1]->inq_output_op()) << i;
    }
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), main.last()->inq_output_op());
}

TEST_F(VistelEditorSectionsTest, LightingStrokeIsOneUndoStepWhenItChangedTheModel)
{
    ASSERT_TRUE(label_lake());
    QUndoStack* stack = editor->inq_main_net()->inq_undo_stack();
    const int before = stack->count();
    const LabelSnapshot snap = editor->inq_label_snapshot();
    editor->start_lighting_scribble(snap.width * 0.2, snap.height * 0.8);
    for (int i = 1; i <= 3; ++i)
        editor->continue_lighting_scribble(snap.width * (0.2 + 0.1 * i), snap.height * 0.8);
    // The pointer then tilts it upwards, inside the same step.
    editor->aim_lighting_stroke(snap.width * 0.5, snap.height * 0.8 - snap.height / 20.0);
    editor->end_lighting_scribble();
    const Make3DOp* model = editor->inq_lighting_model();
    ASSERT_NE(model, nullptr);
    ASSERT_FALSE(model->inq_strokes().empty());
    ASSERT_EQ(stack->count(), before + 1);
    EXPECT_EQ(stack->command(stack->count() - 1)->text(), QStringLiteral("Lighting scribble"));
    const LightingStroke aimed = model->inq_strokes().back();
    EXPECT_LT(aimed.ny, -0.9);
    editor->undo();
    EXPECT_TRUE(editor->inq_lighting_model()->inq_strokes().empty());
    editor->redo();
    ASSERT_EQ(editor->inq_lighting_model()->inq_strokes().size(), 1u);
    EXPECT_EQ(editor->inq_lighting_model()->inq_strokes().back(), aimed);
    editor->undo();
    // A stroke that draws nothing (a press and release at once) leaves the stack.
    const int now = stack->count();
    const int index = stack->index();
    editor->start_lighting_scribble(-50, -50);
    editor->end_lighting_scribble();
    EXPECT_EQ(stack->count(), now);
    EXPECT_EQ(stack->index(), index);
}

// The editor deletes its nets at once and its sections once the GUI thread
// gets to them: a strength change queued to the Lighting section in
// between finds its scene model gone and leaves it alone.
TEST_F(VistelEditorSectionsTest, LightingSectionSlotQueuedAfterTheEditorWentTouchesNothing)
{
    ASSERT_TRUE(label_lake());
    QPointer<EditorSectionLighting> section = editor->inq_lighting_section();
    ASSERT_FALSE(section.isNull());
    ASSERT_NE(section->inq_facade_toggle(), nullptr);
    QMetaObject::invokeMethod(section.data(), "main_slider_nonzero_changed", Qt::QueuedConnection, Q_ARG(bool, true));
    QMetaObject::invokeMethod(section.data(), "building_normals_available_changed", Qt::QueuedConnection);
    editor.reset();
    ASSERT_FALSE(section.isNull());
    // The queued calls come first, the deletion after them.
    QCoreApplication::sendPostedEvents(section.data(), QEvent::MetaCall);
    ASSERT_FALSE(section.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(section.isNull());
}

namespace {

// The bytes of an operation's output of the main net at the level.
QByteArray output_bytes(VistelEditor& editor, PixelMapOperation* op, int level)
{
    LockedPixelMap held = editor.inq_main_net()->render_to_pixel_map(level, op, 0);
    QByteArray bytes;
    if (const ZGeneralPixelMap* map = held.inq_map())
        for (int y = 0; y < map->inq_height(); ++y)
            bytes.append(reinterpret_cast<const char*>(map->inq_row(y)), map->inq_width() * map->inq_bytes_per_pixel());
    return bytes;
}

QByteArray rendered_bytes(VistelEditor& editor, int level)
{
    return output_bytes(editor, editor.inq_main_chain_end(), level);
}

// The largest difference of two renders' bytes, and how many differ.
std::pair<int, int> byte_difference(const QByteArray& a, const QByteArray& b)
{
    std::pair<int, int> change{0, 0};
    for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int d = std::abs(int(uchar(a[i])) - int(uchar(b[i])));
        change.first = std::max(change.first, d);
        change.second += d != 0;
    }
    return change;
}

// Two renders of the same size with the same bytes; what else is meant is
// told in the failure.
void expect_same_bytes(const QByteArray& shown, const QByteArray& again, const std::string& what = std::string())
{
    ASSERT_EQ(again.size(), shown.size()) << what;
    const std::pair<int, int> change = byte_difference(shown, again);
    EXPECT_EQ(change.second, 0) << what << (what.empty() ? "" : ", ") << "largest difference " << change.first;
}

// The same for a written file's colours (blue, green, red) against a render's
// four bytes a pixel.
std::pair<int, int> colour_difference(const QByteArray& bgra, const cv::Mat& bgr)
{
    std::pair<int, int> change{0, 0};
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            for (int k = 0; k < 3; ++k) {
                const int i = (y * bgr.cols + x) * 4 + k;
                const int d = std::abs(int(uchar(bgra[i])) - int(bgr.at<cv::Vec3b>(y, x)[k]));
                change.first = std::max(change.first, d);
                change.second += d != 0;
            }
    return change;
}

void set_slider(EditorSection* section, int id, double value)
{
    auto* slider = section ? qobject_cast<BaseSliderNode*>(section->inq_node(id)) : nullptr;
    ASSERT_NE(slider, nullptr) << (section ? section->inq_name().toStdString() : std::string("none")) << " " << id;
    slider->set_slider_value(value);
}

} // namespace

TEST_F(VistelEditorSectionsTest, ProjectWithEverySectionChangedOpensWithEveryValueAndItsRender)
{
    ASSERT_TRUE(label_lake());
    set_slider(editor->find_section(QStringLiteral("Fixes"), false), 0, 0.3);
    set_slider(editor->inq_lighting_section(), 0, 0.6);
    set_slider(editor->inq_lighting_section(), 1, 0.8);
    set_slider(editor->find_section(QStringLiteral("Water"), false), 3, 0.4);
    set_slider(editor->find_section(QStringLiteral("Sky"), false), 18, -0.3);
    set_slider(editor->inq_distance_section(), 0, 0.5);
    set_slider(editor->inq_distance_section(), 4, 0.8);
    set_slider(editor->inq_style_section(), 10, 0.02);
    set_slider(editor->inq_style_section(), 11, 0.3);
    set_slider(editor->inq_style_section(), 5, 0.7);
    set_slider(editor->inq_style_section(), 1, 0.8);
    set_slider(editor->find_section(QStringLiteral("Whole Picture"), false), 5, 0.5);
    auto* midtones = qobject_cast<BaseColourNode*>(editor->inq_style_section()->inq_node(8));
    ASSERT_NE(midtones, nullptr);
    midtones->set_colour(0.1, 0.6, 0.5);
    // Every slider of every section, by section and position.
    auto slider_values = [this] {
        QMap<QString, QList<double>> values;
        for (EditorSection* section : editor->inq_sections(false))
            for (BaseWidgetNode* node : section->inq_main_nodes())
                if (auto* slider = qobject_cast<BaseSliderNode*>(node))
                    values[section->inq_name()] << slider->inq_slider_value();
        return values;
    };
    const QMap<QString, QList<double>> before = slider_values();
    const QByteArray saved_render = rendered_bytes(*editor, 1);
    ASSERT_FALSE(saved_render.isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("sections.kx"));
    try {
        editor->save_op_net(project);
    } catch (const ZException& e) {
        FAIL() << "save: " << e.inq_description().to_qstring().toStdString();
    }
    const QStringList listed = names(false);
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    editor = std::make_unique<VistelEditor>(&recorder);
    try {
        ASSERT_EQ(editor->load(project), 1);
    } catch (const ZException& e) {
        FAIL() << "load: " << e.inq_description().to_qstring().toStdString();
    }
    EXPECT_EQ(names(false), listed);
    EXPECT_EQ(names(true), listed);
    // The bound sections show the values the project holds.
    auto* focus = editor->inq_style_section()->inq_focus_distance_node();
    ASSERT_NE(focus, nullptr);
    EXPECT_NEAR(focus->inq_slider_value(), 0.3, 1e-6);
    EXPECT_NEAR(editor->inq_distance_section()->inq_mid_distance_node()->inq_slider_value(), 0.8, 1e-6);
    const QMap<QString, QList<double>> after = slider_values();
    ASSERT_EQ(after.keys(), before.keys());
    for (const QString& name : before.keys()) {
        ASSERT_EQ(after[name].size(), before[name].size()) << name.toStdString();
        for (int i = 0; i < before[name].size(); ++i)
            EXPECT_NEAR(after[name][i], before[name][i], 1e-6) << name.toStdString() << " " << i;
    }
    // The render comes back as it was saved, but for the dither of the
    // photo's coarse levels: the Lighting section placed its horizon from
    // the sky at a sixteenth of the size, which reduced the photo straight
    // from full size to there, while the reopened project reduces it from
    // the half size it renders first. Those truncated averages differ by a
    // level here and there, and Noise Control's coarse guide carries that
    // into a level or two of its output. Anything coming back otherwise (the
    // classes, the 3-D scene, a section's settings) differs by far more.
    const QByteArray reopened_render = rendered_bytes(*editor, 1);
    ASSERT_EQ(reopened_render.size(), saved_render.size());
    int largest = 0;
    int differing = 0;
    for (int i = 0; i < saved_render.size(); ++i) {
        const int d = std::abs(int(uchar(saved_render[i])) - int(uchar(reopened_render[i])));
        largest = std::max(largest, d);
        differing += d != 0;
    }
    EXPECT_LE(largest, 6);
    EXPECT_LE(differing, saved_render.size() / 6);
}

// A fitted view after a change shows what the saved project shows when it
// is opened again, although full-size renders (a 100 % view, an export)
// came before it and after the change: the coarse levels the view reads
// are each kind's own render at that size, as in a fresh session, not a
// reduction of the full size, from which blurs and noise control differ.
TEST_F(VistelEditorSectionsTest, FittedViewAfterFullSizeRendersIsWhatTheReopenedProjectShows)
{
    ASSERT_TRUE(label_lake());
    set_slider(editor->find_section(QStringLiteral("Fixes"), false), 0, 0.3);
    set_slider(editor->inq_distance_section(), 0, 0.5);
    set_slider(editor->inq_style_section(), 10, 0.02);
    set_slider(editor->inq_style_section(), 11, 0.3);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A window fits the photo at one level or another.
    for (const int fit : {2, 1}) {
        SCOPED_TRACE(fit);
        ASSERT_FALSE(rendered_bytes(*editor, 0).isEmpty());
        ASSERT_FALSE(rendered_bytes(*editor, fit).isEmpty());
        // A change, seen at full size first.
        set_slider(editor->inq_style_section(), 11, fit == 2 ? 0.6 : 0.45);
        set_slider(editor->find_section(QStringLiteral("Fixes"), false), 0, fit == 2 ? 0.5 : 0.4);
        ASSERT_FALSE(rendered_bytes(*editor, 0).isEmpty());
        const QByteArray shown = rendered_bytes(*editor, fit);
        ASSERT_FALSE(shown.isEmpty());

        const QString project = dir.filePath(QStringLiteral("fitted-%1.kx").arg(fit));
        const std::unique_ptr<VistelEditor> reopened = saved_and_reopened(project);
        ASSERT_NE(reopened, nullptr);
        const QByteArray again = rendered_bytes(*reopened, fit);
        expect_same_bytes(shown, again);
    }
}

// The Style section's focus map of a reopened project is the session's to
// the byte: the stops the section made (greys and band edges worked out in
// floating point) are held as the saved net keeps them, not finer, so the
// map's tables come out the same on both sides of a save.
TEST_F(VistelEditorSectionsTest, ReopenedFocusMapIsTheOneTheSessionShowed)
{
    ASSERT_TRUE(label_lake());
    set_slider(editor->inq_style_section(), 10, 0.3);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The band the section starts with, then one moved by the sliders.
    for (const double distance : {-1.0, 0.3}) {
        SCOPED_TRACE(distance);
        if (distance >= 0.0) {
            set_slider(editor->inq_style_section(), 11, distance);
            set_slider(editor->inq_style_section(), 12, 0.1);
        }
        const QByteArray shown = output_bytes(*editor, editor->inq_style_section()->inq_chain().focus_map, 2);
        ASSERT_FALSE(shown.isEmpty());
        const QString project = dir.filePath(QStringLiteral("focus.kx"));
        const std::unique_ptr<VistelEditor> reopened = saved_and_reopened(project);
        ASSERT_NE(reopened, nullptr);
        const QByteArray again = output_bytes(*reopened, reopened->inq_style_section()->inq_chain().focus_map, 2);
        expect_same_bytes(shown, again);
    }
}

// A project whose Gradient Maps flatten their histograms (the Distance
// section's colour map and the Style section's focus map, as an older
// project's "By histogram level" maps do) shows in the fitted view, after a
// slider drew a coarser preview first, what it shows when it is opened
// again and drawn at the fitted size alone: the maps take their histograms
// at one level, not at whichever level was drawn first.
TEST_F(VistelEditorSectionsTest, FlattenedMapsAfterACoarsePreviewAreWhatTheReopenedProjectShows)
{
    ASSERT_TRUE(label_lake(true));
    set_slider(editor->inq_distance_section(), 0, 0.5);
    set_slider(editor->inq_style_section(), 10, 0.02);
    set_slider(editor->inq_style_section(), 11, 0.3);
    const auto maps = [](VistelEditor& e) {
        return std::vector<GradientMapOp*>{e.inq_distance_section()->inq_chain().colour_map,
                                           e.inq_style_section()->inq_chain().focus_map};
    };
    OperationNet* net = editor->inq_main_net();
    for (GradientMapOp* map : maps(*editor)) {
        ASSERT_NE(map, nullptr);
        net->set_parameter(map->flatten_parameter(), 1.0f);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int fit : {1, 2}) {
        SCOPED_TRACE(fit);
        // A slider of a section upstream dragged: the preview draws a
        // coarser level, then the fitted one.
        set_slider(editor->find_section(QStringLiteral("Fixes"), false), 0, fit == 1 ? 0.4 : 0.6);
        net->set_parameter(maps(*editor)[0]->flatten_parameter(), fit == 1 ? 0.9f : 1.0f);
        net->set_parameter(maps(*editor)[1]->flatten_parameter(), fit == 1 ? 0.9f : 1.0f);
        ASSERT_FALSE(rendered_bytes(*editor, fit + 2).isEmpty());
        const QByteArray shown = rendered_bytes(*editor, fit);
        ASSERT_FALSE(shown.isEmpty());
        std::vector<QByteArray> shown_maps;
        for (GradientMapOp* map : maps(*editor))
            shown_maps.push_back(output_bytes(*editor, map, fit));

        const QString project = dir.filePath(QStringLiteral("flattened-%1.kx").arg(fit));
        const std::unique_ptr<VistelEditor> reopened = saved_and_reopened(project);
        ASSERT_NE(reopened, nullptr);
        const QByteArray again = rendered_bytes(*reopened, fit);
        expect_same_bytes(shown, again);
        // The maps themselves, whose small differences the later blends
        // may hide.
        for (size_t i = 0; i < shown_maps.size(); ++i) {
            ASSERT_FALSE(shown_maps[i].isEmpty());
            expect_same_bytes(shown_maps[i], output_bytes(*reopened, maps(*reopened)[i], fit), "map " + std::to_string(i));
        }
    }
}

// The same for the relit picture: a full-size render works out the scene's
// normals and depth at every coarser level on its way down, and the fitted
// view after it is lit from the fitted level's own scene, as the reopened
// project, which draws only that level, lights it.
TEST_F(VistelEditorSectionsTest, LitFittedViewAfterAFullSizeRenderIsWhatTheReopenedProjectShows)
{
    ASSERT_TRUE(label_lake());
    set_slider(editor->inq_lighting_section(), 0, 0.8);
    const int fit = 2;
    ASSERT_FALSE(rendered_bytes(*editor, 0).isEmpty());
    const QByteArray shown = rendered_bytes(*editor, fit);
    ASSERT_FALSE(shown.isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("lit.kx"));
    try {
        editor->save_op_net(project);
    } catch (const ZException& e) {
        FAIL() << "save: " << e.inq_description().to_qstring().toStdString();
    }
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    editor = std::make_unique<VistelEditor>(&recorder);
    ASSERT_EQ(editor->load(project), 1);
    const QByteArray reopened = rendered_bytes(*editor, fit);
    expect_same_bytes(shown, reopened);
}

namespace {

// The Lighting scene model's object heights, by object.
QList<float> object_heights(VistelEditor& editor)
{
    Make3DOp* model = editor.inq_lighting_section()->inq_make3d_op();
    QList<float> heights;
    for (int k = 0; k < model->count_parameter().inq_value(); ++k)
        heights << model->height_parameter(k).inq_value();
    return heights;
}

} // namespace

// The objects' heights are estimated from their selections as computed at
// the time, and saved: the reopened project keeps them, though its photo's
// selections are computed afresh (at another level, or with a stage changed
// since the estimate), and renders what was saved. Opening the Edit step
// again estimates them anew, as it does in the session that made them.
TEST_F(VistelEditorSectionsTest, ReopenedProjectKeepsTheObjectHeightsItWasSavedWith)
{
    ASSERT_TRUE(label_lake(true));
    set_slider(editor->inq_lighting_section(), 0, 0.6);
    const QList<float> estimated = object_heights(*editor);
    ASSERT_GE(estimated.size(), 2);
    ASSERT_GT(*std::max_element(estimated.begin(), estimated.end()), 0.0f) << "no object with a height";
    // Heights other than a fresh estimate gives, as an estimate made from
    // the selections of an earlier state leaves them: the picture saved is
    // lit with these.
    Make3DOp* model = editor->inq_lighting_section()->inq_make3d_op();
    QList<float> saved;
    for (int k = 0; k < estimated.size(); ++k) {
        editor->inq_main_net()->set_parameter(&model->height_parameter(k), estimated[k] * 0.5f + 7.0f);
        saved << model->height_parameter(k).inq_value();
    }
    const QByteArray saved_render = rendered_bytes(*editor, 0);
    ASSERT_FALSE(saved_render.isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("heights.kx"));
    editor->save_op_net(project);
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    editor = std::make_unique<VistelEditor>(&recorder);
    ASSERT_EQ(editor->load(project), 1);
    // The file keeps a height to a few millionths of its range.
    const QList<float> reopened = object_heights(*editor);
    ASSERT_EQ(reopened.size(), saved.size());
    for (int k = 0; k < saved.size(); ++k)
        EXPECT_NEAR(reopened[k], saved[k], 0.01f) << "object " << k;
    const QByteArray reopened_render = rendered_bytes(*editor, 0);
    ASSERT_EQ(reopened_render.size(), saved_render.size());
    // But for the odd sample moved by one (the heights as the file keeps
    // them, the photo's coarse levels reduced from another level): heights
    // estimated anew move thousands of samples, by up to 14 here.
    const std::pair<int, int> change = byte_difference(saved_render, reopened_render);
    EXPECT_LE(change.first, 1);
    EXPECT_LE(change.second, saved_render.size() / 10000);
    EXPECT_FALSE(editor->is_modified()) << "the opened project counts as changed";

    update();
    EXPECT_EQ(object_heights(*editor), estimated) << "the Edit step kept heights it estimates";
}

TEST_F(VistelEditorSectionsTest, ProjectMissingASectionsOperationsIsRefused)
{
    ASSERT_GE(label("Sky", 4, 1), 0);
    update();
    // The Style section's vignette goes, as in a damaged project.
    OperationNet* net = editor->inq_main_net();
    EditorSectionStyle* style = editor->inq_style_section();
    PixelMapOperation* vignette = style->inq_chain().vignette;
    editor->find_section(QStringLiteral("Whole Picture"), false)->set_input_op(style->inq_chain().black_and_white);
    net->remove_operation(vignette);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("damaged.kx"));
    editor->save_op_net(project);
    auto other = std::make_unique<VistelEditor>(&recorder);
    EXPECT_THROW(other->load(project), ZException);
}

// A removed object and a drawn selection stand between the photo and every
// section: each level of the edited picture renders (Fixes' noise control
// reads a coarser level of the cleaned photo than it draws), the export is
// the window's picture, and the project saved and reopened renders what was
// saved at every level, without a program error.
TEST_F(VistelEditorSectionsTest, RemovalAndSelectionStagesRenderEveryLevelThroughEverySection)
{
    ProgramErrorCapture errors;
    ASSERT_GE(label("Sky", 4, 1), 0);
    ASSERT_GE(label("Water", 3, 7), 0);
    RemoveObjectOp* removal = editor->add_removal_stage();
    ASSERT_NE(removal, nullptr);
    removal->begin_paint_stroke();
    QPainterPath dab;
    dab.addEllipse(QPointF(320, 300), 24, 24);
    removal->paint_dab(dab);
    removal->end_paint_stroke();
    ASSERT_EQ(removal->inq_n_areas(), 1);
    MakeSelectionOp* selection = editor->add_selection_stage();
    ASSERT_NE(selection, nullptr);
    selection->select_centre();
    update();
    ASSERT_NE(editor->find_section(QStringLiteral("Fixes"), false), nullptr);
    set_slider(editor->inq_lighting_section(), 0, 0.6);

    std::vector<QByteArray> levels;
    for (int level = 0; level <= 3; ++level) {
        levels.push_back(rendered_bytes(*editor, level));
        EXPECT_FALSE(levels.back().isEmpty()) << "level " << level;
        // The window's path to the same level.
        ZGeneralPixelMap* shown = nullptr;
        QMutex display;
        ZIntRect area = editor->inq_main_chain_end()->inq_output(0)->inq_rect();
        EXPECT_TRUE(editor->render_view(area, level, 0, true, &shown, &display, true)) << "level " << level;
        delete shown;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The export writes the picture the window shows at full size, and the
    // window shows the same picture after it. A coarse level of the photo is
    // an average taken from whichever finer level is held at the time (the
    // export reads the photo again), which moves a few samples by a level or
    // two; a lost label, mask or stage moves them by far more.
    const QString exported = dir.filePath(QStringLiteral("stages.tif"));
    ASSERT_TRUE(editor->export_image(exported, 95, 8, nullptr));
    {
        const cv::Mat written = cv::imread(QFile::encodeName(exported).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(written.empty());
        ASSERT_EQ(written.type(), CV_8UC3);
        ASSERT_EQ(static_cast<int>(written.total() * 4), levels[0].size());
        const std::pair<int, int> change = colour_difference(levels[0], written);
        EXPECT_LE(change.first, 6);
        EXPECT_LE(change.second, levels[0].size() / 6);
    }
    {
        const std::pair<int, int> change = byte_difference(levels[0], rendered_bytes(*editor, 0));
        EXPECT_LE(change.first, 6) << "the export changed the window's picture";
        EXPECT_LE(change.second, levels[0].size() / 6);
    }

    const QString project = dir.filePath(QStringLiteral("stages.kx"));
    editor->save_op_net(project);
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    editor = std::make_unique<VistelEditor>(&recorder);
    ASSERT_EQ(editor->load(project), 1);
    ASSERT_NE(editor->inq_removal_stage(), nullptr);
    ASSERT_EQ(editor->inq_selection_stages().size(), 1);
    // The reopened project renders every level through the same chain.
    for (int level = 0; level <= 3; ++level) {
        const QByteArray again = rendered_bytes(*editor, level);
        ASSERT_EQ(again.size(), levels[static_cast<size_t>(level)].size()) << "level " << level;
        const std::pair<int, int> change = byte_difference(levels[static_cast<size_t>(level)], again);
        EXPECT_LE(change.first, 6) << "level " << level;
        EXPECT_LE(change.second, again.size() / 6) << "level " << level;
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.text();
}

namespace {

// The Lighting section's objects: those of its scene model, then (after a
// -1) those its softening selection combines.
QList<int> lighting_objects(VistelEditor& editor)
{
    EditorSectionLighting* lighting = editor.inq_lighting_section();
    QList<int> ids;
    Make3DOp* model = lighting->inq_make3d_op();
    for (int i = 0; i < model->count_parameter().inq_value(); ++i)
        ids << model->object_parameter(i).inq_value();
    ids << -1;
    CombineSelectionsOp* soften = lighting->inq_combine_selections_op();
    for (int i = 0; i < soften->count_parameter()->inq_value(); ++i)
        ids << soften->object_parameter(i)->inq_value();
    return ids;
}

} // namespace

// A selection drawn once the sections stand changes no pixel (but for the
// odd sample of a coarse level made again, by one), and neither the next
// update of the sections nor the project reopened takes it for a labelled
// object: lit and softened as one, it showed the Sky section's sky over its
// shape. The reopened project renders what was saved: read with the
// selection's stage in the picture's path, the clouds' scale came back
// resampling the clouds it should pass through.
TEST_F(VistelEditorSectionsTest, SelectionDrawnOverTheSectionsIsNoObjectOfTheLighting)
{
    ASSERT_TRUE(label_lake());
    set_slider(editor->inq_lighting_section(), 0, 0.6);
    const QList<int> objects = lighting_objects(*editor);
    ASSERT_GT(objects.indexOf(-1), 0) << "the photo's labels gave no object";
    const QByteArray before = rendered_bytes(*editor, 1);
    ASSERT_FALSE(before.isEmpty());

    MakeSelectionOp* selection = editor->add_selection_stage();
    ASSERT_NE(selection, nullptr);
    selection->select_centre();
    const int drawn = selection->id_parameter()->inq_value();
    ASSERT_NE(drawn, 0);
    const std::pair<int, int> drawing = byte_difference(before, rendered_bytes(*editor, 1));
    EXPECT_LE(drawing.first, 1);
    EXPECT_LE(drawing.second, before.size() / 1000);
    update();
    EXPECT_EQ(lighting_objects(*editor), objects) << "a section update took the drawn selection";
    EXPECT_LE(byte_difference(before, rendered_bytes(*editor, 1)).first, 1);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("drawn.kx"));
    editor->save_op_net(project);
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    editor = std::make_unique<VistelEditor>(&recorder);
    ASSERT_EQ(editor->load(project), 1);
    ASSERT_EQ(editor->inq_selection_stages().size(), 1);
    EXPECT_EQ(editor->inq_selection_stages().first()->id_parameter()->inq_value(), drawn);
    EXPECT_EQ(lighting_objects(*editor), objects) << "the reopened Lighting section took the drawn selection";
    const QByteArray reopened = rendered_bytes(*editor, 1);
    ASSERT_EQ(reopened.size(), before.size());
    const std::pair<int, int> change = byte_difference(before, reopened);
    EXPECT_LE(change.first, 1);
    EXPECT_LE(change.second, before.size() / 1000);
}

namespace {

// Every slider of every section, by section and position.
QMap<QString, QList<double>> slider_values(VistelEditor& editor)
{
    QMap<QString, QList<double>> values;
    for (EditorSection* section : editor.inq_sections(false))
        for (BaseWidgetNode* node : section->inq_main_nodes())
            if (auto* slider = qobject_cast<BaseSliderNode*>(node))
                values[section->inq_name()] << slider->inq_slider_value();
    return values;
}

void expect_same_sliders(const QMap<QString, QList<double>>& after, const QMap<QString, QList<double>>& before)
{
    ASSERT_EQ(after.keys(), before.keys());
    for (const QString& name : before.keys()) {
        ASSERT_EQ(after[name].size(), before[name].size()) << name.toStdString();
        for (int i = 0; i < before[name].size(); ++i)
            EXPECT_NEAR(after[name][i], before[name][i], 1e-6) << name.toStdString() << " " << i;
    }
}

// A project with a Sky and a Water section and a changed slider in most
// sections, saved from the fixture's editor.
void make_sections_project(VistelEditor& editor, const QString& project)
{
    set_slider(editor.find_section(QStringLiteral("Fixes"), false), 0, 0.3);
    set_slider(editor.find_section(QStringLiteral("Water"), false), 3, 0.4);
    set_slider(editor.find_section(QStringLiteral("Sky"), false), 18, -0.3);
    set_slider(editor.inq_distance_section(), 0, 0.5);
    set_slider(editor.inq_style_section(), 11, 0.3);
    set_slider(editor.find_section(QStringLiteral("Whole Picture"), false), 5, 0.5);
    editor.save_op_net(project);
}

} // namespace

TEST_F(VistelEditorSectionsTest, ProjectOpensAndSavesWholeWithoutItsTrainedData)
{
    ASSERT_TRUE(label_lake());
    const QByteArray photo_only = rendered_bytes(*editor, 1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("sections.kx"));
    make_sections_project(*editor, project);
    if (HasFatalFailure())
        return;
    const QStringList listed = names(false);
    const QMap<QString, QList<double>> before = slider_values(*editor);
    const ZFilePath trained = inq_data_directory();

    // The project as it opens with its data: what every later open of a
    // project saved without the data must give again.
    auto reopen = [&](const QString& file) {
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        editor = std::make_unique<VistelEditor>(&recorder);
        try {
            EXPECT_EQ(editor->load(file), 1);
            return true;
        } catch (const ZException& e) {
            ADD_FAILURE() << "load: " << e.inq_description().to_qstring().toStdString();
            return false;
        }
    };
    ASSERT_TRUE(reopen(project));
    const QByteArray reference = rendered_bytes(*editor, 1);
    ASSERT_FALSE(reference.isEmpty());

    enum Damage { removed, cut, pipe };
    const struct {
        const char* file;
        Damage damage;
    } cases[] = {
        {"settings_trained_7.bin", removed},
        {"settings_trained.bin", removed},
        {"settings_trained.bin", cut},
        {"settings_trained.bin", pipe},
        {"settings_trained_dict_VWordsTexton.bin", removed},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.file);
        SCOPED_TRACE(name.toStdString() + " " + std::to_string(int(c.damage)));
        QTemporaryDir data;
        const QString vision = QDir(data.path()).filePath(QStringLiteral("VisionConfig"));
        ASSERT_TRUE(QDir().mkpath(vision) && seg_data::copy_folder(vision));
        const QString target = QDir(vision).filePath(name);
        if (c.damage == cut) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(file.size() / 2));
        } else {
            ASSERT_TRUE(QFile::remove(target));
            if (c.damage == pipe) {
                ASSERT_EQ(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            }
        }
        set_data_directory(ZFilePath(data.path(), true));
        UserMessageLog log;
        // Opened as the window opens a file: the editor, then its data check.
        if (!reopen(project))
            continue;
        editor->check_segmentation_data();
        EXPECT_EQ(names(false), listed);
        EXPECT_EQ(names(true), listed);
        expect_same_sliders(slider_values(*editor), before);
        // The photo shows with the edits that need no classes.
        const QByteArray shown = rendered_bytes(*editor, 1);
        ASSERT_EQ(shown.size(), photo_only.size());
        EXPECT_NE(shown, photo_only);
        int naming = 0;
        for (const QString& text : log.texts) {
            naming += text.contains(name);
            EXPECT_FALSE(text.contains(QStringLiteral("Depth"))) << text.toStdString();
        }
        EXPECT_EQ(naming, 1) << log.texts.join(QStringLiteral(" | ")).toStdString();
        const QString again = dir.filePath(QStringLiteral("again%1.kx").arg(n++));
        try {
            editor->save_op_net(again);
        } catch (const ZException& e) {
            ADD_FAILURE() << "save: " << e.inq_description().to_qstring().toStdString();
            continue;
        }
        // Saved again, the project has lost nothing: with the data back it
        // opens as the original does.
        set_data_directory(trained);
        if (!reopen(again))
            continue;
        EXPECT_EQ(names(false), listed);
        expect_same_sliders(slider_values(*editor), before);
        EXPECT_EQ(rendered_bytes(*editor, 1), reference);
    }
    set_data_directory(trained);
}

TEST_F(VistelEditorSectionsTest, DamagedSegmentationRecordRefusesTheProjectWithOneClearReason)
{
    ASSERT_TRUE(label_lake());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("sections.kx"));
    make_sections_project(*editor, saved);
    if (HasFatalFailure())
        return;
    const QByteArray record = [this] {
        ZData data;
        ZWMemory out(data);
        editor->inq_segmentation_op()->write_data(out);
        return data.to_qbytearray();
    }();
    // The same project written without compression, so that the record
    // lies in it byte for byte.
    const QString plain = dir.filePath(QStringLiteral("plain.kx"));
    {
        OperationNetSet nets = load_operation_net(ZFilePath(saved));
        ZWFile file;
        file.open(ZFilePath(plain));
        OpNetWriter writer(nets.main.get(), false);
        writer.write_stream(file);
        file.write_int32(0);
        file.close(true);
    }
    const QByteArray bytes = file_bytes(plain);
    const int at = index_of_bytes(bytes, record);
    ASSERT_GE(at, 0);
    {
        // Undamaged, it opens.
        VistelEditor other(&recorder);
        EXPECT_EQ(other.load(plain), 1);
    }
    auto put_be32 = [](QByteArray& b, int offset, int32_t value) {
        for (int i = 0; i < 4; ++i)
            b[offset + i] = char((uint32_t(value) >> (24 - 8 * i)) & 0xFF);
    };
    // Early in the record (the label count) and at its end (the brush
    // block's width, read after everything else).
    const int brush = [&] {
        for (int o = record.size() - 17; o >= 0; --o) {
            const uchar* p = reinterpret_cast<const uchar*>(record.constData()) + o;
            const int64_t w = int64_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            const int64_t h = int64_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
            if (w > 0 && h > 0 && w <= 4096 && h <= 4096 && o + 12 + w * h * 5 == record.size())
                return o;
        }
        return -1;
    }();
    ASSERT_GT(brush, 0);
    const struct {
        const char* what;
        int offset;
        int32_t value;
    } cases[] = {{"label count", 4, 1 << 28}, {"brush width", brush, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = bytes;
        put_be32(damaged, at + c.offset, c.value);
        const QString path = dir.filePath(QStringLiteral("damaged.kx"));
        QFile::remove(path);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        out.close();
        UserMessageLog log;
        VistelEditor other(&recorder);
        try {
            other.load(path);
            ADD_FAILURE() << "the damaged project opened";
        } catch (const ProjectFileException& e) {
            const QString text = e.inq_description().to_qstring();
            EXPECT_TRUE(text.startsWith(QStringLiteral("The project %1 cannot be opened: ").arg(path)))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("damaged"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Depth"))) << text.toStdString();
        } catch (const ZException& e) {
            ADD_FAILURE() << "not a project error: " << e.inq_description().to_qstring().toStdString();
        }
        // The one answer is the refusal: nothing else is told.
        EXPECT_TRUE(log.texts.isEmpty()) << log.texts.join(QStringLiteral(" | ")).toStdString();
    }
}

TEST_F(VistelEditorSectionsTest, SkyWithoutAReplacementPictureOpensWithoutAWordOfAMissingFile)
{
    ASSERT_GE(label("Sky", 4, 1), 0);
    update();
    ASSERT_NE(editor->find_section(QStringLiteral("Sky"), false), nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("sky.kx"));
    editor->save_op_net(project);
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UserMessageLog log;
    editor = std::make_unique<VistelEditor>(&recorder);
    ASSERT_EQ(editor->load(project), 1);
    ASSERT_NE(editor->find_section(QStringLiteral("Sky"), false), nullptr);
    EXPECT_FALSE(rendered_bytes(*editor, 2).isEmpty());
    // An export given up at its first question reads the pictures again.
    struct CancelAtOnce : RenderProgress {
        bool is_cancel_requested() override { return true; }
        void set_progress(double) override {}
    } cancel;
    EXPECT_FALSE(editor->export_image(dir.filePath(QStringLiteral("never.jpg")), 90, 8, &cancel));
    for (const QString& text : log.texts)
        EXPECT_FALSE(text.contains(QStringLiteral("File")) || text.contains(QStringLiteral("file"))) << text.toStdString();
}

// A selection drawn on the photo is offered in Style's "Exclude"; chosen
// there, black and white spares exactly its mask: the pixels it covers keep
// the picture's colours, the others are those of black and white over the
// whole picture (within the one step the masked blend rounds).
TEST_F(VistelEditorSectionsTest, BlackAndWhiteSparesExactlyTheDrawnSelectionChosenInExclude)
{
    ASSERT_TRUE(label_lake());
    EditorSectionStyle* style = editor->inq_style_section();
    ASSERT_NE(style, nullptr);
    SelectionMediator* exclude = style->inq_selection_mediator();
    ASSERT_NE(exclude, nullptr);
    EXPECT_FALSE(exclude->inq_values().contains(QStringLiteral("Selection 1")));

    MakeSelectionOp* stage = editor->add_selection_stage();
    ASSERT_NE(stage, nullptr);
    stage->select_centre();
    PixelMapContainer* container = stage->inq_mask_container();
    ASSERT_NE(container, nullptr);
    const ZIntRect whole(0, 0, container->inq_width(), container->inq_height());
    stage->mask_changed(whole, true);
    std::unique_ptr<ZGeneralPixelMap> mask;
    {
        ZGeneralPixelMap* map = container->lock();
        ASSERT_NE(map, nullptr);
        mask.reset(map->clone());
        container->unlock();
    }
    ASSERT_EQ(mask->inq_bytes_per_pixel(), 1);

    const QStringList offered = exclude->inq_values();
    const int chosen = offered.indexOf(QStringLiteral("Selection 1"));
    ASSERT_GT(chosen, 0) << offered.join(", ").toStdString();

    const auto render = [&] {
        LockedPixelMap held = editor->inq_main_net()->render_to_pixel_map(0, editor->inq_main_chain_end(), 0);
        return std::unique_ptr<ZGeneralPixelMap>(held.inq_map() ? held.inq_map()->clone() : nullptr);
    };
    const std::unique_ptr<ZGeneralPixelMap> photo = render();
    set_slider(style, 5, 1.0);
    const std::unique_ptr<ZGeneralPixelMap> grey = render();
    exclude->set_cur_value(chosen);
    EXPECT_EQ(exclude->inq_cur_value(), chosen);
    const std::unique_ptr<ZGeneralPixelMap> spared = render();
    ASSERT_TRUE(photo && grey && spared);
    ASSERT_EQ(spared->inq_width(), mask->inq_width());
    ASSERT_EQ(spared->inq_height(), mask->inq_height());

    const int pixel = spared->inq_bytes_per_pixel();
    const int bytes_per_channel = spared->inq_bytes_per_channel();
    const auto channel = [&](const ZGeneralPixelMap& map, int x, int y, int c) {
        const uint8_t* p = map.inq_row(y) + x * pixel + c * bytes_per_channel;
        return bytes_per_channel == 1 ? int(p[0]) : int(*reinterpret_cast<const uint16_t*>(p));
    };
    int inside = 0, outside = 0, greyed_inside = 0, wrong_inside = 0, wrong_outside = 0;
    for (int y = 0; y < mask->inq_height(); ++y)
        for (int x = 0; x < mask->inq_width(); ++x) {
            const int m = mask->inq_row(y)[x];
            ASSERT_TRUE(m == 0 || m == 255) << x << "," << y;
            bool differs_from_photo = false, differs_from_grey = false, greyed = false;
            for (int c = 0; c < 3; ++c) {
                differs_from_photo |= channel(*spared, x, y, c) != channel(*photo, x, y, c);
                // The masked blend rounds once more than the whole one.
                differs_from_grey |= std::abs(channel(*spared, x, y, c) - channel(*grey, x, y, c)) > 1;
                greyed |= channel(*grey, x, y, c) != channel(*photo, x, y, c);
            }
            if (m == 255) {
                ++inside;
                wrong_inside += differs_from_photo;
                greyed_inside += greyed;
            } else {
                ++outside;
                wrong_outside += differs_from_grey;
            }
        }
    ASSERT_GT(inside, 0);
    ASSERT_GT(outside, 0);
    // Black and white changes the selected pixels when nothing is spared.
    EXPECT_GT(greyed_inside, inside / 2);
    EXPECT_EQ(wrong_inside, 0) << "of " << inside << " spared pixels";
    EXPECT_EQ(wrong_outside, 0) << "of " << outside << " other pixels";
}

// A project with its sections opened, its section list brought up to date
// as the Edit step does, and exported: nothing changed, nothing to save.
TEST_F(VistelEditorSectionsTest, ExportingAnOpenedProjectLeavesItUnmodified)
{
    ASSERT_TRUE(label_lake());
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("lake.kx"));
    editor->save_op_net(project);
    editor = std::make_unique<VistelEditor>(&recorder);
    ASSERT_EQ(editor->load(project), 1);
    update();
    ASSERT_FALSE(editor->is_modified());
    for (const char* name : {"lake.tif", "lake.jpg"}) {
        ASSERT_TRUE(editor->export_image(dir.filePath(QLatin1String(name)), 90, 16, nullptr)) << name;
        EXPECT_FALSE(editor->is_modified()) << name;
        update();
        EXPECT_FALSE(editor->is_modified()) << name << ", then the sections brought up to date";
    }
}
