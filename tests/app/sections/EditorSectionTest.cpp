// The section base: nodes in display order with their parents, ids and
// indentation; the preset list of a folder, saving into its categories and
// previews; the style nodes; unique ids; and the stored state restored into
// the section's twin.
#include "app/editor/VistelEditor.h"
#include "app/item/GuiThread.h"
#include "app/presets/CategoryList.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/PresetEntry.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/recolour/SwatchOp.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/sections/support/SectionTestFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

namespace {

// A section whose nodes the test adds; its output is its input.
class TestSection : public EditorSection {
public:
    // The build parameter is moved into the member of the same name, so code added to this
    // constructor's body would see the emptied parameter, not the member. Leaving build out gives
    // an empty function, which build_widget_nodes() skips.
    TestSection(const QString& name, ThreadedOpNetEditor* editor, PixelMapOperation* input,
                std::function<void(TestSection&)> build = {})
        : EditorSection(0, editor, input), name(name), build(std::move(build))
    {
    }
    QString inq_name() override { return name; }
    // Handing the input straight back means a section made with a null input also has a null
    // output. The section pair test relies on this when it expects each output to be the very
    // operation passed in.
    PixelMapOperation* inq_output_op() override { return input_op; }
    void build_widget_nodes() override
    {
        // Calling an empty std::function throws std::bad_function_call, and the tests that add
        // their nodes by hand leave it empty.
        if (build)
            build(*this);
    }
    // Does nothing, so a new input offered here is ignored and inq_output_op() goes on returning
    // input_op.
    void connect_input(PixelMapOperation*) override {}

    QString name;
    // Receives the section itself, so one function can serve both sections of a pair and pick its
    // operation from the section's own input.
    std::function<void(TestSection&)> build;
};

// ASSERT_TRUE returns only from this helper: if the file can't be opened the failure is recorded,
// but the calling test carries on. The bytes are flushed when the QFile closes at the end of the
// scope, so the file is complete on return. With no bytes given it creates an empty file, enough
// where only the file name matters.
void write_file(const QString& path, const QByteArray& bytes = QByteArray())
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class EditorSectionTest : public SectionTestFixture {
protected:
    // A Recolor operation in net with the given style.
    SwatchOp* recolor(OperationNet& net, const QString& style)
    {
        auto* op = qobject_cast<SwatchOp*>(net.add_operation(OpTypeIds::swatch, 0, 0, nullptr));
        // The style goes in through the net rather than being written to the parameter directly.
        // An empty style is valid here and gives an operation for which add_style_nodes() returns
        // null.
        net.set_parameter(op->style_parameter(), style);
        return op;
    }
};

TEST_F(EditorSectionTest, NodesKeepTheirOrderParentsAndIds)
{
    TestSection section(QStringLiteral("Test"), &editor, nullptr);
    EXPECT_EQ(section.inq_total_n_widget_nodes(), 0);
    EXPECT_EQ(section.thread(), QCoreApplication::instance()->thread());

    // The last argument of these calls is the id of the parent node, and -1 asks for none. The
    // parent must already have been added to be found.
    LabelNode* first = section.add_label_node(1, QStringLiteral("First"), -1);
    SliderNode* under = section.add_slider_node(2, QStringLiteral("Under"), 0.0, 1.0, 0.5, 1);
    SpacerNode* deeper = section.add_spacer_node(3, 2);
    // No node has id 99, so the node falls back to the section as its parent, with indentation 0,
    // instead of being rejected.
    LabelNode* orphan = section.add_label_node(4, QStringLiteral("Orphan"), 99);
    // Reuses id 1 after "Under" was attached to the first holder of that id. The table below
    // checks that "Under" stays a child of first rather than moving to the newcomer.
    LabelNode* again = section.add_label_node(1, QStringLiteral("Again"), -1);
    LabelNode* further = section.add_further_label_node(QStringLiteral("Further"));

    struct Case {
        BaseWidgetNode* node;
        QObject* parent;
        int indentation;
    };
    const Case cases[] = {{first, &section, 0},  {under, first, 1},    {deeper, under, 2},
                          {orphan, &section, 0}, {again, &section, 0}, {further, &section, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(section.inq_widget_node(i), cases[i].node);
        EXPECT_EQ(cases[i].node->parent(), cases[i].parent);
        EXPECT_EQ(cases[i].node->inq_indentation(), cases[i].indentation);
        // Only the node from add_further_label_node(), at index 5, is not a main widget.
        EXPECT_EQ(section.is_main_widget(i), i < 5);
    }
    EXPECT_EQ(section.inq_total_n_widget_nodes(), 6);
    EXPECT_EQ(further->inq_unique_section_id(), -1);
    // Both nodes of id 1 are listed; the id finds the later one.
    EXPECT_EQ(section.inq_node(1), again);
    EXPECT_EQ(section.inq_node(2), under);
    // The further node reports -1 as its id, yet looking up -1 finds nothing: -1 means "no id" and
    // is not a key.
    EXPECT_EQ(section.inq_node(-1), nullptr);
    EXPECT_EQ(section.inq_node(42), nullptr);
    EXPECT_EQ(section.inq_widget_node(6), nullptr);
    EXPECT_EQ(section.inq_widget_node(-1), nullptr);
}

TEST_F(EditorSectionTest, PresetsAreListedByNameWithoutRegardToCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three of these count as presets: "b", "A" and the one whose name before the suffix is empty.
    // The suffix has to come last, so "c.preset.bak" is left out along with "notes.txt".
    for (const char* name : {"b.preset", "A.preset", ".preset", "notes.txt", "c.preset.bak"})
        write_file(dir.filePath(QString::fromLatin1(name)));
    // A directory with a matching name must not be listed, which the count of 3 below confirms.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.preset")));

    TestSection section(QStringLiteral("Test"), &editor, nullptr);
    QSignalSpy categories_changed(&section, &EditorSection::preset_categories_changed);
    EXPECT_EQ(section.inq_preset_categories(), nullptr);
    section.load_presets(dir.path());
    EXPECT_EQ(categories_changed.count(), 1);
    ASSERT_EQ(section.inq_n_presets(), 3);
    // An empty name here belongs to a real entry, the file ".preset", while indices 3 and -1 give
    // the same empty string for being out of range. Only inq_n_presets() tells the two apart.
    EXPECT_EQ(section.inq_preset_name(0), QString());
    EXPECT_EQ(section.inq_preset_name(1), QStringLiteral("A"));
    EXPECT_EQ(section.inq_preset_name(2), QStringLiteral("b"));
    EXPECT_EQ(section.inq_preset_name(3), QString());
    EXPECT_EQ(section.inq_preset_name(-1), QString());
    EXPECT_EQ(section.property("n_presets").toInt(), 3);
    EXPECT_NE(section.inq_preset_categories(), nullptr);

    // A missing folder lists nothing, and still gets its categories.
    TestSection empty(QStringLiteral("Empty"), &editor, nullptr);
    empty.load_presets(dir.filePath(QStringLiteral("missing")));
    EXPECT_EQ(empty.inq_n_presets(), 0);
    ASSERT_NE(empty.inq_categories(), nullptr);
    EXPECT_FALSE(empty.inq_categories()->inq_has_categories());
}

TEST_F(EditorSectionTest, ASavedPresetJoinsUserPresetsOnlyWhereThereAreCategories)
{
    QTemporaryDir plain;
    QTemporaryDir filed;
    ASSERT_TRUE(plain.isValid() && filed.isValid());
    // This file is the only difference between the two folders. Neither holds a preset, so the
    // count after adding one is exactly 1 in both rounds.
    write_file(filed.filePath(QStringLiteral("categories.txt")), "Dawn:Sunny\n");

    for (bool with_categories : {false, true}) {
        SCOPED_TRACE(with_categories);
        TestSection section(QStringLiteral("Test"), &editor, nullptr);
        section.load_presets(with_categories ? filed.path() : plain.path());
        // The spies are attached after load_presets(), which emits preset_categories_changed
        // itself; attached earlier, the count of 1 below would be 2.
        QSignalSpy count_changed(&section, &EditorSection::n_presets_changed);
        QSignalSpy categories_changed(&section, &EditorSection::preset_categories_changed);
        section.add_preset(new PresetEntry(QStringLiteral("Mine")));
        EXPECT_EQ(section.inq_n_presets(), 1);
        EXPECT_EQ(categories_changed.count(), 1);
        // The count's signal comes through the event loop.
        EXPECT_EQ(count_changed.count(), 0);
        EXPECT_TRUE(wait_until([&] { return count_changed.count() == 1; }, 5000));
        const QStringList names = section.inq_categories()->inq_categories();
        EXPECT_EQ(names.contains(QStringLiteral("User Presets")), with_categories) << names.join(',').toStdString();
        EXPECT_EQ(section.inq_categories()->inq_in_category(QStringLiteral("Mine"), QStringLiteral("User Presets")),
                  with_categories);
    }
}

TEST_F(EditorSectionTest, APreviewOfAnUnlistedEntryIsReportedAsMinusOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write_file(dir.filePath(QStringLiteral("one.preset")));
    write_file(dir.filePath(QStringLiteral("two.preset")));
    TestSection section(QStringLiteral("Test"), &editor, nullptr);
    section.load_presets(dir.path());
    QSignalSpy changed(&section, &EditorSection::preset_preview_changed);
    QImage picture(4, 3, QImage::Format_ARGB32);
    picture.fill(Qt::red);

    // The presets are ordered by name, so "one" is at index 0 and "two" at index 1, the index the
    // first signal must carry.
    PresetEntry* two = section.inq_preset(1);
    EXPECT_FALSE(two->has_preview());
    section.set_preset_preview(two, picture);
    PresetEntry stranger(QStringLiteral("stranger"));
    // The signal is still emitted for an entry the section doesn't list, but the picture isn't
    // stored in it. A receiver therefore has to cope with an index of -1.
    section.set_preset_preview(&stranger, picture);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(changed.at(1).at(0).toInt(), -1);
    EXPECT_TRUE(two->has_preview());
    EXPECT_EQ(two->inq_preview().size(), QSize(4, 3));
    EXPECT_FALSE(stranger.has_preview());
    two->invalidate_preview();
    EXPECT_FALSE(two->has_preview());
}

TEST_F(EditorSectionTest, StyleNodesNeedAStyleModelWithStyles)
{
    // Declared before the section so that it is destroyed after it, since the section's nodes
    // refer to operations in this net.
    OperationNet net("Orvenna", 1);
    TestSection section(QStringLiteral("Test"), &editor, nullptr);
    EXPECT_EQ(section.add_style_nodes(recolor(net, QString()), 0, 1), nullptr);
    EXPECT_EQ(section.inq_total_n_widget_nodes(), 0);

    SwatchOp* water = recolor(net, QStringLiteral("water"));
    ASSERT_GT(water->inq_n_presets(), 0);
    RVEComboSliderNode* combo = section.add_style_nodes(water, 0, 1);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->inq_n_sliders(), water->inq_n_presets());
    ASSERT_EQ(section.inq_total_n_widget_nodes(), 2);
    auto* contrast = qobject_cast<BaseWidgetNode*>(section.inq_widget_node(1));
    EXPECT_EQ(contrast->objectName(), QStringLiteral("Style Contrast"));
    // Hidden while no style is chosen, shown once one is.
    EXPECT_FALSE(contrast->property("visible").toBool());
    combo->set_slider_value(0.5);
    EXPECT_TRUE(contrast->property("visible").toBool());
}

TEST_F(EditorSectionTest, UniqueIdsRiseAcrossEditors)
{
    // Starting at -1 lets the first id be 0.
    int last = -1;
    for (int i = 0; i < 3; ++i) {
        VistelEditor owner(nullptr);
        TestSection section(QStringLiteral("Test"), &editor, nullptr);
        EXPECT_GT(section.inq_unique_id(), last);
        last = section.inq_unique_id();
    }
    // Ids count from 0, so a highest id of, say, 2 means at least 3 sections have been made.
    EXPECT_GE(EditorSection::inq_sections_made(), last + 1);
}

TEST_F(EditorSectionTest, StoredStateIsRestoredIntoTheSameNamedSectionOfEitherList)
{
    OperationNet main_net("Orvenna", 1);
    OperationNet preview_net("Parallel", 1);
    SwatchOp* main_op = recolor(main_net, QString());
    SwatchOp* twin_op = recolor(preview_net, QString());
    // The static_cast is unchecked, so it holds only while "Contrast" names a float parameter.
    auto contrast_of = [](SwatchOp* op) {
        return static_cast<ParameterTyped<float>*>(EditorSection::find_parameter(op, QStringLiteral("Contrast")));
    };
    // Each section gets the slider for its own operation, chosen by its input, under the same id
    // 3. The captures are references, so the operations and contrast_of must outlive every call of
    // build.
    auto build = [&](TestSection& s) { s.add_rve_slider_node(3, contrast_of(s.inq_input_op() == main_op ? main_op : twin_op), -1); };

    VistelEditor owner(nullptr);
    auto* section = new TestSection(QStringLiteral("Tone"), &editor, main_op, build);
    auto* twin = new TestSection(QStringLiteral("Tone"), &editor, twin_op, build);
    PixelMapOperation* main_output = nullptr;
    PixelMapOperation* preview_output = nullptr;
    int position = 0;
    // Position and both outputs are updated through the arguments: position moves from 0 to 1,
    // past the new pair, and each output becomes that of its section, ready for inserting a
    // following pair.
    owner.insert_section_pair(position, section, main_output, twin, preview_output);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(main_output, main_op);
    EXPECT_EQ(preview_output, twin_op);
    EXPECT_EQ(owner.find_section(QStringLiteral("Tone"), true), twin);
    // Names are matched with regard to case.
    EXPECT_EQ(owner.find_section(QStringLiteral("tone"), false), nullptr);

    main_net.set_parameter(contrast_of(main_op), 0.5f);
    section->store_state();
    // The second argument picks the list: 1 restores into the twin, 0 into the main section. The
    // twin's contrast was never set in preview_net, so its 0.5 can only come from the stored
    // state.
    section->restore_state(&owner, 1);
    EXPECT_FLOAT_EQ(contrast_of(twin_op)->inq_value(), 0.5f);
    // Changing the live value after store_state() shows that the restore uses the stored 0.5 and
    // not the current -0.25, and that the state can be restored more than once.
    main_net.set_parameter(contrast_of(main_op), -0.25f);
    section->restore_state(&owner, 0);
    EXPECT_FLOAT_EQ(contrast_of(main_op)->inq_value(), 0.5f);
}

} // namespace
