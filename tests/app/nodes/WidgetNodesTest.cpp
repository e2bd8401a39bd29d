/*
 * Drives slider, toggle, colour, combo, label and spacer nodes directly and looks at the
 * parameters, signals and byte records that result. A set on a bound node goes through the
 * recording editor, which changes the net at once and notes it in direct_nets or, when the caller
 * is on request_thread, adds a line to log and holds the change until run_requests. A bound node
 * takes its value back from its parameter, so after a queued set it still reports the old value
 * until the requests have run. Plain nodes have no parameter and hold their value themselves.
 * Records pass through memory streams in both directions, cut ones included.
 */
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"

#include "app/item/GuiThread.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "tests/operations/core/support/RecordingNetEditor.h"
#include "tests/operations/core/support/ParameterChangeTestKind.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Three operations with a parameter of every class; the editor's requests
// are kept until run_requests. By default no thread queues: every change
// is made at once, as on the editor thread.
class WidgetNodesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Names the test's own thread as the GUI thread. Whether calls are queued is a separate
        // matter, decided by editor.request_thread.
        gui_thread = QThread::currentThread();
        for (int i = 0; i < 3; ++i) {
            // The downcast relies on meta making operations of this type. The net is handed the
            // operation, and nothing in the fixture deletes it through ops.
            ops[i] = static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
            // The names must differ: the combo slider writes and looks up its current slider by
            // name, and the request log tells the gains apart by it.
            ops[i]->gain()->set_custom_name(QStringLiteral("P %1").arg(i));
        }
        // Starting from an empty stack lets a later count above zero show that a node's own change
        // was undoable, not that an operation was added.
        net.clear_undo_stack();
    }

    // Calls from this thread become requests, as on the GUI thread.
    void queue_on_this_thread() { editor.request_thread = QThread::currentThread(); }

    // Takes ints so that characters and hex values can stand in one list without narrowing errors.
    // The cast keeps the low 8 bits, so entries should lie between 0 and 255.
    static ZData bytes(std::initializer_list<int> values)
    {
        ZData data;
        for (int v : values)
            data.push_back(static_cast<uint8_t>(v));
        return data;
    }
    // The stream writes into a fresh array, so the result is exactly the node's record. It is
    // empty for a node that writes nothing.
    static ZData written(BaseWidgetNode& node)
    {
        ZData data;
        ZWMemory out(data);
        node.write_to_stream(out);
        return data;
    }
    // The stream holds these bytes and no more, so a cut record runs out inside the node's own
    // read, and the result is the node's answer to that.
    static bool read_back(BaseWidgetNode& node, const ZData& data)
    {
        ZRMemory in(data);
        return node.read_from_stream(in);
    }
    static std::vector<int> as_vector(const ZData& data)
    {
        return std::vector<int>(data.inq_data(), data.inq_data() + data.inq_size());
    }

    // Members are destroyed in reverse order: the section first, then the editor, then the net,
    // and last the meta its operations were made from.
    MetaParameterChangeTestOp meta;
    OperationNet net{"nodes-test", 1};
    ParameterChangeTestOp* ops[3] = {};
    RecordingNetEditor editor;
    // Parent of the nodes. A node made as a local in a test is destroyed before the fixture and
    // takes itself off this object's child list, so it is not deleted twice.
    QObject section;
};

TEST_F(WidgetNodesTest, IntSliderTruncatesTowardZeroAndLinkedFloatsTakeTheValue)
{
    RVESliderNode slider(&section, &editor, ops[0]->offset(), 3, 0, QString(), QString());
    slider.add_float_parameter(ops[1]->gain());
    struct Case {
        double set;
        int bound;
    };
    for (const Case& c : {Case{2.9, 2}, Case{-2.9, -2}}) {
        slider.set_slider_value(c.set);
        EXPECT_EQ(ops[0]->offset()->inq_value(), c.bound) << c.set;
        EXPECT_EQ(ops[1]->gain()->inq_value(), static_cast<float>(c.set)) << c.set;
        EXPECT_EQ(slider.inq_slider_value(), static_cast<double>(c.bound));
    }
    // Named after the parameter (a null name), range from its slider range.
    EXPECT_EQ(slider.objectName(), QStringLiteral("Offset"));
    EXPECT_EQ(slider.inq_slider_min(), -255.0);
    EXPECT_EQ(slider.inq_slider_max(), 255.0);
    EXPECT_EQ(slider.inq_widget_node_type(), BaseWidgetNode::WT_SLIDER);
    // Every change was undoable, through the net, with the net reported.
    EXPECT_FALSE(editor.direct_nets.empty());
    EXPECT_EQ(editor.direct_nets.front(), &net);
    EXPECT_GT(net.inq_undo_stack()->count(), 0);
}

TEST_F(WidgetNodesTest, AnEmptyNameStaysEmptyAndALinkedParameterTakesTheSliderAtOnce)
{
    net.set_parameter(ops[0]->gain(), 0.7f);
    // The name here is empty but not null, and the node keeps the two apart: a null QString makes
    // it take the parameter's name, while an empty one is used as given.
    RVESliderNode slider(&section, &editor, ops[0]->gain(), 1, 2, QStringLiteral(""), QStringLiteral("tip"));
    EXPECT_TRUE(slider.objectName().isEmpty());
    EXPECT_EQ(slider.inq_tip(), QStringLiteral("tip"));
    EXPECT_EQ(slider.inq_indentation(), 2);
    slider.add_float_parameter(ops[2]->gain());
    // Exact comparison works because a float widened to double and narrowed again gives the same
    // float.
    EXPECT_EQ(ops[2]->gain()->inq_value(), 0.7f);
}

// The order of the two signals, bound and plain.
TEST_F(WidgetNodesTest, NonzeroChangedComesBeforeSliderValueSetForBoundSlidersAndAfterForPlainOnes)
{
    // Both sliders have to start at zero, or the first set would not be a step away from it and
    // nonzero_changed would have nothing to tell.
    net.set_parameter(ops[0]->gain(), 0.0f);
    RVESliderNode bound(&section, &editor, ops[0]->gain(), 1, 0, QString(), QString());
    SliderNode plain(&section, QStringLiteral("Plain"), -1.0, 1.0, 0.0, 2, 0);
    // Both nodes get the same two sets. Going from 0 to 0.5 leaves zero and is announced; going
    // from 0.5 to 0.25 does not cross it, so only slider_value_set is heard the second time.
    for (BaseSliderNode* node : {static_cast<BaseSliderNode*>(&bound), static_cast<BaseSliderNode*>(&plain)}) {
        QStringList order;
        // Context object for both connections. Declared after order, it is destroyed first, which
        // cuts the connections before the list they write to goes.
        QObject listening;
        QObject::connect(node, &BaseSliderNode::nonzero_changed, &listening,
                         [&](bool nonzero) { order << QStringLiteral("nonzero %1").arg(nonzero); });
        QObject::connect(node, &BaseSliderNode::slider_value_set, &listening,
                         [&](double v) { order << QStringLiteral("set %1").arg(v); });
        node->set_slider_value(0.5);
        node->set_slider_value(0.25);
        const QStringList expected = node == &bound
                                         ? QStringList{"nonzero 1", "set 0.5", "set 0.25"}
                                         : QStringList{"set 0.5", "nonzero 1", "set 0.25"};
        EXPECT_EQ(order, expected) << node->objectName().toStdString();
    }
    // A plain slider keeps any value, outside its range too.
    plain.set_slider_value(7.0);
    EXPECT_EQ(plain.inq_slider_value(), 7.0);
    EXPECT_EQ(plain.inq_slider_max(), 1.0);
}

// The node still holds 0.0 when the second set arrives, because the first is only queued. Going to
// 0.7 therefore counts as leaving zero just as going to 0.5 did, and true is sent twice. With
// changes made at once, the second set would send nothing.
TEST_F(WidgetNodesTest, OnTheGuiThreadTwoSetsFromZeroBothSayNonzeroUntilTheEditorHasRun)
{
    net.set_parameter(ops[0]->gain(), 0.0f);
    queue_on_this_thread();
    RVESliderNode slider(&section, &editor, ops[0]->gain(), 1, 0, QString(), QString());
    int slider_value_changed = 0;
    QVector<bool> nonzero;
    QObject::connect(&slider, &BaseSliderNode::nonzero_changed, [&](bool v) { nonzero << v; });
    QObject::connect(&slider, &BaseSliderNode::slider_value_changed, [&] { ++slider_value_changed; });
    slider.set_slider_value(0.5);
    slider.set_slider_value(0.7);
    EXPECT_EQ(nonzero, (QVector<bool>{true, true}));
    // Nothing touched the net: two requests wait.
    EXPECT_EQ(ops[0]->gain()->inq_value(), 0.0f);
    // Requests are kept one by one and not merged, in the order of the calls, so running them
    // leaves the later value, 0.7.
    EXPECT_EQ(editor.log, (QStringList{"float P 0 0.5", "float P 0 0.7"}));
    EXPECT_EQ(slider.inq_slider_value(), 0.0);
    editor.run_requests();
    EXPECT_EQ(slider_value_changed, 2);
    // Compared as floats because the parameter stores a float, and 0.7f widened to double is not
    // equal to the double 0.7.
    EXPECT_FLOAT_EQ(static_cast<float>(slider.inq_slider_value()), 0.7f);
    EXPECT_TRUE(editor.direct_nets.empty());
}

TEST_F(WidgetNodesTest, ComboSliderMovesTheStrengthBetweenItsParameters)
{
    const float start[3] = {0.0f, 0.4f, 0.0f};
    for (int i = 0; i < 3; ++i)
        net.set_parameter(ops[i]->gain(), start[i]);
    RVEComboSliderNode combo(&section, &editor, {ops[0]->gain(), ops[1]->gain(), ops[2]->gain()}, 5, 0);
    auto values = [&] {
        return std::vector<float>{ops[0]->gain()->inq_value(), ops[1]->gain()->inq_value(),
                                  ops[2]->gain()->inq_value()};
    };
    EXPECT_EQ(combo.objectName(), QStringLiteral("P 0"));
    EXPECT_EQ(combo.inq_widget_node_type(), BaseWidgetNode::WT_COMBO_SLIDER);
    // The node finds its current slider from the values: the second gain is the one that is not
    // zero.
    EXPECT_EQ(combo.inq_cur_slider(), 1);
    // The strength moves with the choice: gain 1 drops from 0.4 to 0 and gain 2 takes the 0.4.
    combo.set_cur_slider(2);
    EXPECT_EQ(values(), (std::vector<float>{0.0f, 0.0f, 0.4f}));
    combo.set_slider_value(0.0);
    EXPECT_EQ(values(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    // With all three gains at 0 the values no longer tell which slider is current, so the node has
    // to remember index 2. Without that, the next set would land on another parameter.
    EXPECT_EQ(combo.inq_cur_slider(), 2);
    // Its record: the current slider's name, then the value.
    combo.set_slider_value(0.5);
    // The name ends in a zero byte, and the value follows as a four-byte float, high byte first:
    // 0.5 is 0x3F000000.
    EXPECT_EQ(as_vector(written(combo)), (std::vector<int>{'P', ' ', '2', 0, 0x3F, 0x00, 0x00, 0x00}));
}

// A record is a zero-ended name and a four-byte float. The name Q matches none of P 0, P 1 and P
// 2, so its 0.5 is dropped and the current slider falls from 0.4 to 0.
TEST_F(WidgetNodesTest, ComboSliderRecordsNamingNoSliderSetZeroAndCutRecordsFail)
{
    for (int i = 0; i < 3; ++i)
        net.set_parameter(ops[i]->gain(), i == 1 ? 0.4f : 0.0f);
    RVEComboSliderNode combo(&section, &editor, {ops[0]->gain(), ops[1]->gain(), ops[2]->gain()}, 5, 0);
    // A slider that no longer exists: the current one goes to 0, still a success.
    EXPECT_TRUE(read_back(combo, bytes({'Q', 0, 0x3F, 0, 0, 0})));
    EXPECT_EQ(ops[1]->gain()->inq_value(), 0.0f);
    // Named slider 0 at 0.5: moved there.
    EXPECT_TRUE(read_back(combo, bytes({'P', ' ', '0', 0, 0x3F, 0, 0, 0})));
    EXPECT_EQ(ops[0]->gain()->inq_value(), 0.5f);
    EXPECT_EQ(combo.inq_cur_slider(), 0);
    // The text without its zero byte: false.
    EXPECT_FALSE(read_back(combo, bytes({'P', ' ', '2'})));
}

// The values 0.25 (0x3E800000) and 0.5 (0x3F000000) are exact in a float, so plain equality is
// enough. The cut record is the start of 0.5, and the node must still hold 0.25 after it: a value
// is taken over only once all four bytes are there.
TEST_F(WidgetNodesTest, ASliderValueCutInsideItsFourBytesFailsAndChangesNothing)
{
    net.set_parameter(ops[0]->gain(), 0.25f);
    RVESliderNode bound(&section, &editor, ops[0]->gain(), 1, 0, QString(), QString());
    SliderNode plain(&section, QStringLiteral("Plain"), 0.0, 1.0, 0.25, 2, 0);
    for (BaseSliderNode* node : {static_cast<BaseSliderNode*>(&bound), static_cast<BaseSliderNode*>(&plain)}) {
        EXPECT_EQ(as_vector(written(*node)), (std::vector<int>{0x3E, 0x80, 0, 0}));
        EXPECT_FALSE(read_back(*node, bytes({0x3F, 0x00, 0x00})));
        EXPECT_EQ(node->inq_slider_value(), 0.25);
        EXPECT_TRUE(read_back(*node, bytes({0x3F, 0x00, 0x00, 0x00})));
        EXPECT_EQ(node->inq_slider_value(), 0.5);
    }
}

TEST_F(WidgetNodesTest, ToggleSetsEveryParameterAndAnnouncesOnlyTheFirst)
{
    RVEToggleNode toggle(&section, &editor, ops[0]->invert(), 0, 0, QString());
    EXPECT_EQ(toggle.objectName(), QStringLiteral("Invert"));
    toggle.set_toggle_value(true);
    // Added while on: switched on at once.
    toggle.add_parameter(ops[1]->apply());
    // Turned off behind the toggle's back, so that the second add has something to show: the
    // parameter can only be on again because adding it wrote the toggle's state to it.
    net.set_parameter(ops[1]->apply(), false);
    toggle.add_parameter(ops[1]->apply());
    EXPECT_TRUE(ops[1]->apply()->inq_value());
    int announced = 0;
    QObject::connect(&toggle, &RVEToggleNode::toggle_value_changed, [&](bool) { ++announced; });
    toggle.set_toggle_value(false);
    EXPECT_FALSE(ops[0]->invert()->inq_value());
    EXPECT_FALSE(ops[1]->apply()->inq_value());
    // Both parameters were switched off, yet one signal came out, since only the parameter the
    // toggle was made with is passed on. That is also why changing the linked one directly, just
    // below, leaves the count at 1.
    EXPECT_EQ(announced, 1);
    net.set_parameter(ops[1]->apply(), true);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(as_vector(written(toggle)), std::vector<int>{0});
    // The state is one byte, written as 0 for off. A 7 reads as on, so the byte need not be
    // exactly 1.
    EXPECT_TRUE(read_back(toggle, bytes({7})));
    EXPECT_TRUE(ops[0]->invert()->inq_value());
    EXPECT_FALSE(read_back(toggle, ZData()));
    EXPECT_EQ(toggle.inq_widget_node_type(), BaseWidgetNode::WT_TOGGLE);
}

// Hue 0, saturation 1 and lightness 0.5 make pure red, which the request carries as 1,0,0,1.
// colour_set goes out at once with the numbers given, while colour_changed waits until the
// parameter has really changed.
TEST_F(WidgetNodesTest, ColourNodeSetsTheParameterAndHearsItBack)
{
    queue_on_this_thread();
    RVEColourNode colour(&section, &editor, ops[0]->tint(), QString(), 0, 0);
    EXPECT_EQ(colour.objectName(), QStringLiteral("Tint"));
    QStringList order;
    QObject::connect(&colour, &BaseColourNode::colour_set,
                     [&](double h, double s, double l) { order << QStringLiteral("set %1 %2 %3").arg(h).arg(s).arg(l); });
    QObject::connect(&colour, &BaseColourNode::colour_changed, [&] { order << QStringLiteral("changed"); });
    colour.set_colour(0.0, 1.0, 0.5);
    EXPECT_EQ(order, QStringList{"set 0 1 0.5"});
    EXPECT_EQ(editor.log, QStringList{"colour Tint 1,0,0,1"});
    editor.run_requests();
    EXPECT_EQ(order, (QStringList{"set 0 1 0.5", "changed"}));
    EXPECT_EQ(ops[0]->tint()->inq_value(), ZF_Pixel(1, 0, 0, 1));
    // Recomputed from the parameter, within QColor's 16-bit steps.
    EXPECT_NEAR(colour.inq_colour_h(), 0.0, 1e-4);
    EXPECT_NEAR(colour.inq_colour_s(), 1.0, 1e-4);
    EXPECT_NEAR(colour.inq_colour_l(), 0.5, 1e-4);
}

TEST_F(WidgetNodesTest, ColourNodesTakeTheirDefaultColourAndKeepCutRecordsOut)
{
    // Set before the node is made, because the node takes the colour its parameter holds at that
    // moment as its one default colour.
    net.set_parameter(ops[0]->tint(), ZF_Pixel(0.999, 0.5, 0.0, 1.0));
    RVEColourNode bound(&section, &editor, ops[0]->tint(), QStringLiteral("Colour"), 0, 0);
    ASSERT_EQ(bound.inq_n_default_colours(), 1);
    // Channels are cut to 8 bits, not rounded: 0.999 * 255 = 254.7 gives 254 and 0.5 * 255 = 127.5
    // gives 127.
    const QColor expected(254, 127, 0);
    EXPECT_DOUBLE_EQ(bound.inq_default_colour_h(0), expected.hslHueF());
    EXPECT_DOUBLE_EQ(bound.inq_default_colour_s(0), expected.hslSaturationF());
    EXPECT_DOUBLE_EQ(bound.inq_default_colour_l(0), expected.lightnessF());

    BaseColourNode plain(&section, QStringLiteral("Plain"), 1, 0);
    EXPECT_EQ(plain.inq_colour_h(), 0.0);
    plain.add_default_colour(QColor(0, 0, 255));
    plain.add_default_colour(QColor(255, 0, 0));
    // The first default added also becomes the node's colour. The second, red, only joins the
    // list.
    EXPECT_DOUBLE_EQ(plain.inq_colour_h(), QColor(0, 0, 255).hslHueF());
    // Two floats of three: false, unchanged.
    EXPECT_FALSE(read_back(plain, bytes({0x3F, 0, 0, 0, 0x3F, 0, 0, 0})));
    // Hue and saturation were both complete in that record, but neither is kept without the
    // lightness: a colour is taken whole or not at all.
    EXPECT_DOUBLE_EQ(plain.inq_colour_h(), QColor(0, 0, 255).hslHueF());
    EXPECT_TRUE(read_back(plain, bytes({0x3E, 0x80, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0})));
    EXPECT_EQ(plain.inq_colour_h(), 0.25);
    EXPECT_EQ(as_vector(written(plain)),
              (std::vector<int>{0x3E, 0x80, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0}));
    // A bound node read from a record sets its parameter.
    EXPECT_TRUE(read_back(bound, bytes({0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0, 0, 0})));
    // The record held 0.0, 1.0 (0x3F800000) and 0.5, which is pure red. No thread queues in this
    // test, so the parameter has it straight away.
    EXPECT_EQ(ops[0]->tint()->inq_value(), ZF_Pixel(1, 0, 0, 1));
}

TEST_F(WidgetNodesTest, FileListComboListsTheFolderAndPicksByText)
{
    QTemporaryDir dir;
    // Made out of order to show that the list is sorted, with one file the pattern must leave out.
    for (const char* name : {"b.jpg", "a.jpg", "c.png"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Points at a file that does not exist in the folder, so that the combo starts with no entry
    // matching its parameter.
    net.set_parameter(ops[0]->label(), dir.filePath(QStringLiteral("zz.jpg")));
    const ZFilePath pattern(dir.path() + QStringLiteral("/*.jpg"));
    FileListComboNode combo(&section, &editor, QStringLiteral("Files"), 2, 0, ops[0]->label(), pattern, true);
    // None comes first, then the two matching files, listed without folder or suffix.
    ASSERT_EQ(combo.inq_n_values(), 3);
    EXPECT_EQ(combo.inq_value(0), QStringLiteral("None"));
    EXPECT_EQ(combo.inq_value(1), QStringLiteral("a"));
    EXPECT_EQ(combo.inq_value(2), QStringLiteral("b"));
    EXPECT_EQ(combo.inq_widget_node_type(), BaseWidgetNode::WT_COMBO);
    // A file that is not listed: no current value, and an empty text written.
    EXPECT_EQ(combo.inq_cur_value(), -1);
    EXPECT_EQ(as_vector(written(combo)), std::vector<int>{0});
    combo.set_cur_value(2);
    // Both paths are cleaned first, so that a difference in how folder and name were joined does
    // not count.
    EXPECT_EQ(QDir::cleanPath(ops[0]->label()->inq_value()), QDir::cleanPath(dir.filePath(QStringLiteral("b.jpg"))));
    EXPECT_EQ(combo.inq_cur_value(), 2);
    EXPECT_EQ(as_vector(written(combo)), (std::vector<int>{'b', 0}));
    // Moved off entry 2 so that reading "b" has to change something.
    combo.set_cur_value(1);
    // "b" picks entry 2; "c" matches nothing and changes nothing.
    EXPECT_TRUE(read_back(combo, bytes({'b', 0})));
    EXPECT_EQ(combo.inq_cur_value(), 2);
    EXPECT_TRUE(read_back(combo, bytes({'c', 0})));
    EXPECT_EQ(combo.inq_cur_value(), 2);
    // The text names a listed file but lacks its zero byte, so the read fails before any entry is
    // looked for.
    EXPECT_FALSE(read_back(combo, bytes({'a'})));
    EXPECT_EQ(combo.inq_cur_value(), 2);
    // An index outside the list is ignored.
    combo.set_cur_value(3);
    // With three entries the valid indices are 0 to 2, so 3 is the first one past the end. -1 is
    // what the node reports for no current value, but it cannot be set.
    combo.set_cur_value(-1);
    EXPECT_EQ(combo.inq_cur_value(), 2);
}

// The record holds the entry's text, and the node turns it into the enum's number for the request:
// "Subtract" becomes 1.
TEST_F(WidgetNodesTest, EnumComboFollowsItsParameter)
{
    queue_on_this_thread();
    RVEComboNode combo(&section, &editor, ops[0]->mode(), 4, 1);
    EXPECT_EQ(combo.objectName(), QStringLiteral("Mode"));
    EXPECT_EQ(combo.inq_n_values(), 2);
    EXPECT_EQ(combo.inq_off_value(), -1);
    int changed = 0;
    QObject::connect(&combo, &ComboNode::cur_value_changed, [&] { ++changed; });
    EXPECT_TRUE(read_back(combo, bytes({'S', 'u', 'b', 't', 'r', 'a', 'c', 't', 0})));
    EXPECT_EQ(editor.log, QStringList{"enum Mode 1"});
    // The read succeeded, but the change is only queued, so the node still shows the parameter's
    // old value.
    EXPECT_EQ(combo.inq_cur_value(), 0);
    editor.run_requests();
    EXPECT_EQ(combo.inq_cur_value(), 1);
    EXPECT_EQ(changed, 1);
}

TEST_F(WidgetNodesTest, PlainNodesKeepTheirOwnState)
{
    LabelNode label(&section, QStringLiteral("Hello"), 7, 0);
    SpacerNode spacer(&section, 8, 1);
    int texts = 0;
    QVector<bool> visible;
    QObject::connect(&label, &LabelNode::text_changed, [&] { ++texts; });
    QObject::connect(&label, &BaseWidgetNode::visible_changed, [&](bool v) { visible << v; });
    label.set_text(QStringLiteral("World"));
    EXPECT_EQ(label.inq_text(), QStringLiteral("World"));
    // The object name follows the text, so anything that finds the label by name must use the new
    // one.
    EXPECT_EQ(label.objectName(), QStringLiteral("World"));
    EXPECT_EQ(texts, 1);
    // Emitted again for the same value.
    label.set_visible(true);
    label.set_visible(true);
    EXPECT_EQ(visible, (QVector<bool>{true, true}));
    EXPECT_EQ(as_vector(written(label)), std::vector<int>{});
    // A spacer needs no bytes, so an empty stream is a success here, unlike for a toggle or a
    // slider.
    EXPECT_TRUE(read_back(spacer, ZData()));
    EXPECT_EQ(label.inq_widget_node_type(), BaseWidgetNode::WT_LABEL);
    EXPECT_EQ(spacer.inq_widget_node_type(), BaseWidgetNode::WT_SPACER);
    EXPECT_TRUE(spacer.objectName().isEmpty());
    EXPECT_EQ(label.parent(), &section);
}

// The same node on the editor thread changes the net at once, with the net
// reported (the editor marks its preview net stale), while its GUI-thread
// calls queue requests.
TEST_F(WidgetNodesTest, OffTheGuiThreadTheRuleChangesTheNetAtOnce)
{
    // Only this thread queues, so the same call made from the worker below takes the direct path.
    queue_on_this_thread();
    RVESliderNode slider(&section, &editor, ops[0]->gain(), 1, 0, QString(), QString());
    std::thread worker([&] { slider.set_slider_value(2.5); });
    // Joining first makes the worker's writes visible here, so the plain reads that follow need no
    // lock.
    worker.join();
    EXPECT_EQ(ops[0]->gain()->inq_value(), 2.5f);
    EXPECT_TRUE(editor.log.isEmpty());
    // Stops the test when the count is wrong, since the next line indexes the list.
    ASSERT_EQ(editor.direct_nets.size(), 1u);
    EXPECT_EQ(editor.direct_nets[0], &net);
    // The copy the GUI thread reads was taken where the change was made.
    EXPECT_EQ(slider.inq_slider_value(), 2.5);
}

// Bound nodes go with their section on the GUI thread while the editor
// thread may be changing their parameters and telling them so: a node gone
// is not called, and one going waits for a call under way.
TEST_F(WidgetNodesTest, BoundNodesDestroyedWhileTheirParametersChangeElsewhereAreLeftAlone)
{
    QTemporaryDir dir;
    const ZFilePath pattern(dir.path() + QStringLiteral("/*.jpg"));
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread editor_thread([&] {
        while (!stop.load()) {
            // Only the signals are sent; no value changes. The list's type is spelled out because
            // the parameters are of different classes and no common type would be deduced.
            for (Parameter* changed : std::initializer_list<Parameter*>{ops[0]->gain(), ops[1]->gain(), ops[0]->invert(),
                                                                       ops[0]->tint(), ops[0]->mode(), ops[0]->label()})
                emit changed->parameter_changed();
            rounds.fetch_add(1);
        }
    });
    int made = 0;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::unique_ptr<BaseWidgetNode>> nodes;
        // The section is the parent, but the vector owns the nodes; deleting one takes it off the
        // section. Making and destroying them both happen on this thread.
        nodes.push_back(std::make_unique<RVESliderNode>(&section, &editor, ops[0]->gain(), 1, 0, QString(), QString()));
        nodes.push_back(std::make_unique<RVEComboSliderNode>(
            &section, &editor, QList<ParameterTyped<float>*>{ops[0]->gain(), ops[1]->gain()}, 2, 0));
        nodes.push_back(std::make_unique<RVEToggleNode>(&section, &editor, ops[0]->invert(), 3, 0, QString()));
        nodes.push_back(std::make_unique<RVEColourNode>(&section, &editor, ops[0]->tint(), QString(), 4, 0));
        nodes.push_back(std::make_unique<RVEComboNode>(&section, &editor, ops[0]->mode(), 5, 0));
        nodes.push_back(std::make_unique<FileListComboNode>(&section, &editor, QStringLiteral("Files"), 6, 0,
                                                            ops[0]->label(), pattern, true));
        made += static_cast<int>(nodes.size());
        // Let the other thread's calls reach these before they go.
        const int seen = rounds.load();
        // Two more rounds are needed, not one. If seen is 5, the sixth pass may have begun before
        // all the nodes existed, so its end proves little. The seventh began after the sixth
        // ended, with every node connected, so it has reached them all.
        while (rounds.load() < seen + 2)
            std::this_thread::yield();
        // The other thread is still sending signals at this point, so nodes are destroyed with
        // calls possibly under way in them. This is the overlap the test is about.
        nodes.clear();
        // Delivers what was posted to this thread during the round, now that the nodes are gone.
        QCoreApplication::processEvents();
    }
    stop = true;
    // The thread uses stop, rounds and the parameters, so it has to end before the test returns
    // and they are destroyed.
    editor_thread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(made, 6 * 200);
    // Each of the 200 turns waited for the count to rise by two, so at least 400 passes ran.
    EXPECT_GE(rounds.load(), 2 * 200);
}

} // namespace
