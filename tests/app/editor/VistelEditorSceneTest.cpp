// The editor's scene: the segmentation in the three nets, the labels,
// scribbles and area lock that teach it, the stages behind the picture that
// keep what it learnt, projects that bring it back, and the request handlers
// around them.
#include "app/editor/VistelEditor.h"
#include "app/item/EditorRequest.h"
#include "app/item/GuiThread.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

// Every class mask of the segmentation at a level, by component id.
std::map<int, QByteArray> class_masks(VistelEditor& editor, int level)
{
    // Labels may share a component, so the map holds one entry for each distinct id, however many
    // labels point at it. The masks are rendered at the given level, which makes results
    // comparable only with others taken at the same level.
    std::map<int, QByteArray> masks;
    SegmentationOp* s = editor.inq_segmentation_op();
    const int n = s->inq_engine().inq_n_labels();
    for (int k = 0; k < n; ++k) {
        const int id = s->inq_label_component_id(k);
        // Id 0 is skipped as belonging to no class, and an id already in the map is not rendered a
        // second time.
        if (id == 0 || masks.count(id))
            continue;
        // The rows are copied out while this lock is in scope, so the returned bytes do not depend
        // on the net's own pixel map afterwards.
        LockedPixelMap held = editor.inq_main_net()->render_to_pixel_map(level, s, id);
        QByteArray bytes;
        // Copying row by row takes width times pixel size from each row and leaves out whatever
        // may lie between rows. A render that gives no map still leaves an empty entry under its
        // id, so a comparison of two results notices it.
        if (const ZGeneralPixelMap* map = held.inq_map())
            for (int y = 0; y < map->inq_height(); ++y)
                bytes.append(reinterpret_cast<const char*>(map->inq_row(y)),
                             map->inq_width() * map->inq_bytes_per_pixel());
        masks[id] = bytes;
    }
    return masks;
}

// A pixel whose class is that of the label, as drawn last; (-1, -1) when
// none is.
QPoint point_of(VistelEditor& editor, int label)
{
    // Called for its effect alone: inq_label_at answers from the classes drawn last, so they must
    // be drawn at full level before the scan below.
    class_masks(editor, 0);
    SegmentationOp* s = editor.inq_segmentation_op();
    const LabelSnapshot snapshot = editor.inq_label_snapshot();
    // Samples the centre of each 8 by 8 cell, from the bottom row upwards and from left to right,
    // so the answer is the lowest hit. A patch that falls between the sample points is not found.
    for (int y = snapshot.height - 4; y >= 0; y -= 8)
        for (int x = 4; x < snapshot.width; x += 8)
            if (s->inq_label_at(x, y) == label)
                return QPoint(x, y);
    return QPoint(-1, -1);
}

// The share of mask bytes that two sets of masks have in common.
double agreement(const std::map<int, QByteArray>& a, const std::map<int, QByteArray>& b)
{
    // The measure is taken over the masks of a: a class that b lacks counts as wholly different,
    // while a class only b has is ignored. With classes 1 and 2 of 100 bytes each in a, and an
    // identical class 1 alone in b, the share is 100 / 200 = 0.5.
    qint64 same = 0, total = 0;
    for (const auto& entry : a) {
        const auto other = b.find(entry.first);
        total += entry.second.size();
        // The size is already in the total here, so a mask of another size lowers the share
        // instead of being left out.
        if (other == b.end() || other->second.size() != entry.second.size())
            continue;
        for (int i = 0; i < entry.second.size(); ++i)
            same += entry.second[i] == other->second[i];
    }
    // Two empty sets give 0 and not 1, so a test that rendered nothing fails its threshold.
    return total > 0 ? double(same) / double(total) : 0.0;
}

// One tuple of x, y, type and active flag for each label. The vector keeps index order, so two
// states are equal only when every label has kept its index, and inactive labels count too.
struct LabelState {
    std::vector<std::tuple<int, int, QString, bool>> labels;
    bool operator==(const LabelState& o) const { return labels == o.labels; }
};

// Reads the segmentation operation directly and not the editor's snapshot, so it shows what the
// engine holds at this moment.
LabelState label_state(VistelEditor& editor)
{
    LabelState state;
    SegmentationOp* s = editor.inq_segmentation_op();
    for (int k = 0; k < s->inq_engine().inq_n_labels(); ++k) {
        int x, y;
        s->inq_label_pos(k, x, y);
        state.labels.emplace_back(x, y, s->inq_label_type(k), s->inq_label_active(k));
    }
    return state;
}

// The editor of a photo with a working segmentation.
class VistelEditorSceneTest : public ::testing::Test {
protected:
    // A skip here prevents the test body from running, but googletest still calls TearDown, which
    // therefore has to cope with an editor that was never made.
    void SetUp() override
    {
        register_all_ops();
        if (!use_trained_data(previous_data))
            GTEST_SKIP() << "the trained data folder could not be made";
    }
    void TearDown() override
    {
        // The editor goes first, so that it is gone before the data directory it was opened with
        // is changed back.
        editor.reset();
        set_data_directory(previous_data);
    }

    // Opens the photo and sets up its segmentation.
    bool open(const QString& photo)
    {
        // The tests turn a false from this method into a skip. An empty path is how a missing
        // photo arrives here.
        if (photo.isEmpty())
            return false;
        editor = std::make_unique<VistelEditor>(nullptr);
        // A load result of 0 means a picture was opened; a project gives 1, as the tests further
        // down check.
        if (editor->load(photo) != 0 || !editor->inq_source_image())
            return false;
        editor->initialise_segmentation();
        SegmentationOp* segmentation = editor->inq_segmentation_op();
        if (!segmentation || !editor->is_segmentation_ready())
            return false;
        // A stroke's brush grows with the stroke's speed: on the steady
        // clock a loaded machine draws the same scribble thinner, and the
        // classes differ from run to run. The picture is taken again with a
        // replayed clock, so that the brush grows the same at every run.
        segmentation->inq_engine().set_brush_clock([t = int64_t(0)]() mutable { return t += 16; });
        // The engine is reached through the operation that initialise_segmentation makes, so the
        // first outputs were made before the clock could be replaced. They are made again here,
        // and readiness is asked anew because it must hold for this second run.
        segmentation->create_outputs(0, segmentation->inq_input_source(0));
        return editor->is_segmentation_ready();
    }

    // Two labels (Sky above, Water below) and a Water scribble.
    void label_sky_and_water(bool scribble = true)
    {
        // The assertions leave only this helper when they fail, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The new indices are kept in sky and water for the test body.
        const LabelSnapshot s = editor->inq_label_snapshot();
        sky = editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky"));
        water = editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water"));
        ASSERT_GE(sky, 0);
        ASSERT_GE(water, 0);
        if (!scribble)
            return;
        // The stroke starts on the Water label's own point and goes right and up in six steps of
        // (20, -8), ending 120 pixels to the right and 48 above it.
        editor->start_scribble(s.width / 3, s.height * 7 / 8, QStringLiteral("Scribble"), 12.0);
        for (int i = 1; i <= 6; ++i)
            editor->continue_scribble(s.width / 3 + 20 * i, s.height * 7 / 8 - 8 * i);
        editor->end_scribble();
    }

    // Filled in SetUp and handed back to set_data_directory in TearDown, so one test's data folder
    // does not leak into the next.
    ZFilePath previous_data;
    std::unique_ptr<VistelEditor> editor;
    // Label indices start at 0, so -1 stands for no label, the same value add_label returns when
    // it refuses.
    int sky = -1;
    int water = -1;
};

TEST(VistelEditorNetsTest, PictureThenSegmentationBuildTheThreeNets)
{
    register_all_ops();
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    VistelEditor editor(nullptr);
    EXPECT_EQ(editor.inq_n_labels(), 0);
    ASSERT_EQ(editor.load(example_photo()), 0);
    OperationNet* net = editor.inq_main_net();
    // The loader, the picture's dummy behind it and the end of the main chain, as the next checks
    // trace them through their inputs.
    ASSERT_EQ(net->inq_n_operations(), 3);
    PixelMapOperation* picture = editor.inq_main_chain_end()->inq_input_source(0);
    // The last argument of find_consumer is the ordinal among consumers of the wanted type: 0
    // finds the picture's dummy, and 1 finding nothing proves that the loader feeds no second one.
    EXPECT_EQ(picture, find_consumer<DummyOp>(editor.inq_load_op(), 0, 0));
    EXPECT_EQ(find_consumer<DummyOp>(editor.inq_load_op(), 0, 1), nullptr);
    EXPECT_EQ(net->inq_effect(0)->inq_type(), 8);
    EXPECT_EQ(net->inq_effect(1)->inq_type(), 0);
    ASSERT_EQ(net->inq_undo_stack()->count(), 1);
    EXPECT_EQ(net->inq_undo_stack()->command(0)->text(), QStringLiteral("Load image"));
    ASSERT_EQ(editor.inq_parallel_net()->inq_n_operations(), 1);
    // The input crosses nets: the Parallel net's only operation reads the picture that lives in
    // the main net, so both chains work from one source.
    EXPECT_EQ(editor.inq_parallel_net()->inq_operation(0)->inq_input_source(0), picture);
    EXPECT_EQ(editor.inq_visualiser_net()->inq_n_operations(), 0);
    EXPECT_EQ(editor.inq_n_labels(), 0);

    editor.initialise_segmentation();
    SegmentationOp* segmentation = editor.inq_segmentation_op();
    ASSERT_NE(segmentation, nullptr);
    // Loading left one undo step, and setting up the segmentation clears it, so the user cannot
    // undo back past the scene's own construction.
    EXPECT_EQ(net->inq_undo_stack()->count(), 0);
    EXPECT_EQ(segmentation->inq_input_source(0), picture);
    SelectionVisualiserAllOp* view = editor.inq_visualiser_op();
    ASSERT_NE(view, nullptr);
    EXPECT_FLOAT_EQ(view->opacity_parameter()->inq_value(), 0.051f);
    EXPECT_FLOAT_EQ(view->selection_opacity_parameter()->inq_value(), 0.6f);
    // The parameter holds a float, and 0.6f widened to double is not the double 0.6. The expected
    // value goes through the same conversion so that the comparison can be close to exact.
    EXPECT_DOUBLE_EQ(editor.property("sel_vis_opacity").toDouble(), double(0.6f));
    EXPECT_EQ(view->inq_input_source(0), segmentation);
    // The start of each chain reads the segmentation, whereas the two chain ends still read the
    // picture, as the consumer checks below show.
    EXPECT_EQ(editor.inq_main_chain_start()->inq_input_source(0), segmentation);
    EXPECT_EQ(editor.inq_main_chain_start()->inq_net(), net);
    EXPECT_EQ(editor.inq_preview_chain_start()->inq_input_source(0), segmentation);
    EXPECT_EQ(editor.inq_preview_chain_start()->inq_net(), editor.inq_parallel_net());
    // The picture's consumers: the main chain end, the Parallel chain end
    // and the segmentation; the second DummyOp is the Parallel one and the
    // segmentation is no DummyOp.
    EXPECT_EQ(find_consumer<DummyOp>(picture, 0, 1), editor.inq_preview_chain_end());
    EXPECT_EQ(find_consumer<DummyOp>(picture, 0, 2), nullptr);
    EXPECT_EQ(find_consumer<SegmentationOp>(picture, 0, 0), segmentation);
}

TEST(VistelEditorNetsTest, WithoutTrainedDataTheSceneStaysShutAndLabelCallsAreNeutral)
{
    register_all_ops();
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    // This is a plain TEST without the scene fixture, so it keeps and restores the data directory
    // itself.
    const ZFilePath previous = inq_data_directory();
    QTemporaryDir empty;
    set_data_directory(ZFilePath(empty.path(), true));
    {
        // The inner block ends the editor's life before the directory is set back below.
        VistelEditor editor(nullptr);
        ASSERT_EQ(editor.load(example_photo()), 0);
        // Before the segmentation exists nothing is dereferenced.
        EXPECT_EQ(editor.add_label(10, 10, QStringLiteral("Sky")), -1);
        // Calls that return something answer with their neutral value, and those that return
        // nothing simply have to come back without effect.
        EXPECT_FALSE(editor.select_label(0));
        editor.start_scribble(5, 5, QStringLiteral("Scribble"), 10.0);
        editor.end_scribble();
        editor.set_horizon_softness(0.5);
        editor.use_horizon_for_selections(true);
        EXPECT_EQ(editor.inq_mouse_scribble_hint(5, 5), QString());
        editor.initialise_segmentation();
        // Lacking data does not stop the operation from being made. It exists but is not ready,
        // and it carries a text that says why, so callers must ask is_segmentation_ready and not
        // test the pointer alone.
        ASSERT_NE(editor.inq_segmentation_op(), nullptr);
        EXPECT_FALSE(editor.is_segmentation_ready());
        EXPECT_FALSE(editor.inq_segmentation_problem().isEmpty());
        EXPECT_TRUE(editor.inq_label_class_names().isEmpty());
        EXPECT_EQ(editor.add_label(10, 10, QStringLiteral("Sky")), -1);
        EXPECT_EQ(editor.inq_n_labels(), 0);
    }
    set_data_directory(previous);
}

TEST_F(VistelEditorSceneTest, LabelsGiveClassesAndTheLockFollowsSelectLabel)
{
    if (!open(small_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    QSignalSpy ready(editor.get(), &VistelEditor::labels_changed);
    const LabelSnapshot s = editor->inq_label_snapshot();
    EXPECT_TRUE(s.class_names.contains(QStringLiteral("Sky")));
    EXPECT_FALSE(s.class_names.contains(QStringLiteral("Unlabelled")));
    // Outside the picture, or a class the data does not know: no label.
    EXPECT_EQ(editor->add_label(-1, 10, QStringLiteral("Sky")), -1);
    // Rows run from 0 to height - 1, so y equal to the height is the first row outside.
    EXPECT_EQ(editor->add_label(10, s.height, QStringLiteral("Sky")), -1);
    EXPECT_EQ(editor->add_label(10, 10, QStringLiteral("Spaceship")), -1);
    // Asked three times on purpose: false with no labels, still false with a Tree alone, and true
    // once a Sky has joined it.
    EXPECT_FALSE(editor->inq_tree_sky_tool_available());

    const int tree = editor->add_label(s.width / 2, s.height * 3 / 4, QStringLiteral("Tree"));
    EXPECT_FALSE(editor->inq_tree_sky_tool_available());
    const int sky_label = editor->add_label(s.width / 2, 10, QStringLiteral("Sky"));
    ASSERT_GE(tree, 0);
    ASSERT_GE(sky_label, 0);
    EXPECT_TRUE(editor->inq_tree_sky_tool_available());
    EXPECT_TRUE(editor->inq_silhouette_tool_available());
    EXPECT_EQ(editor->inq_label_type(sky_label), QStringLiteral("Sky"));
    EXPECT_EQ(editor->inq_label_x_pos(sky_label), s.width / 2);
    EXPECT_EQ(editor->inq_label_y_pos(sky_label), 10);
    EXPECT_TRUE(editor->inq_label_active(sky_label));
    EXPECT_GT(ready.count(), 0);
    // Taken after the Sky label, so any companion the Sky brought is already counted. The Water
    // label then gets exactly this index, which shows that it brings no companion in front of
    // itself.
    const int label_count = editor->inq_n_labels();
    const int third = editor->add_label(30, s.height - 20, QStringLiteral("Water"));
    EXPECT_EQ(third, label_count);

    // select_label 3, 3, then 4 (the labels named here by their indices).
    SegmentationOp* seg = editor->inq_segmentation_op();
    // select_label is a toggle: true means the label is now locked, false that a second call on
    // the same label released it. The visualiser is given the label's component id, not its index,
    // and 0 there means nothing is highlighted.
    EXPECT_TRUE(editor->select_label(sky_label));
    EXPECT_EQ(editor->inq_visualiser_op()->selection_parameter()->inq_value(),
              seg->inq_label_component_id(sky_label));
    EXPECT_TRUE(editor->inq_label_higlighted(sky_label));
    EXPECT_FALSE(editor->inq_label_higlighted(tree));
    // The pointer is near the bottom edge, far from the Sky label, yet the hint speaks of the
    // locked label.
    EXPECT_EQ(editor->inq_mouse_scribble_hint(s.width / 2, s.height - 5), QStringLiteral("Select Sky"));
    EXPECT_FALSE(editor->select_label(sky_label));
    EXPECT_EQ(editor->inq_visualiser_op()->selection_parameter()->inq_value(), 0);
    EXPECT_FALSE(editor->inq_label_higlighted(sky_label));
    EXPECT_TRUE(editor->select_label(sky_label));
    // Choosing another label moves the lock straight over to it; no release is needed in between.
    EXPECT_TRUE(editor->select_label(tree));
    EXPECT_EQ(editor->inq_selected_label(), tree);
    EXPECT_TRUE(editor->inq_label_higlighted(tree));

    // After unlock_area no label is selected: select_label(0) locks 0.
    editor->unlock_area();
    // The index must be -1 here, since 0 is a valid label. The call on the next line depends on
    // that difference: were 0 remembered as locked, it would unlock instead.
    EXPECT_EQ(editor->inq_selected_label(), -1);
    EXPECT_TRUE(editor->select_label(0));
    editor->unlock_area();
    // The classes under the pointer are those of the masks drawn last.
    class_masks(*editor, 0);
    EXPECT_EQ(editor->inq_mouse_scribble_hint(s.width / 2, s.height * 3 / 4), QStringLiteral("Pull Tree\nto extend"));

    // A removed label stays in the index range, inactive.
    editor->remove_label(third);
    // The count stays at label_count + 1 after the removal, so the indices that callers hold for
    // other labels remain valid.
    EXPECT_EQ(editor->inq_n_labels(), label_count + 1);
    EXPECT_FALSE(editor->inq_label_active(third));
    editor->move_label(tree, s.width / 3, s.height * 3 / 4);
    EXPECT_EQ(editor->inq_label_x_pos(tree), s.width / 3);
}

TEST_F(VistelEditorSceneTest, StrokesOfEachToolAndTheHighlightTheyLeave)
{
    if (!open(small_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    ASSERT_NO_FATAL_FAILURE(label_sky_and_water());
    const LabelSnapshot s = editor->inq_label_snapshot();
    SegmentationOp* seg = editor->inq_segmentation_op();
    QUndoStack* stack = editor->inq_main_net()->inq_undo_stack();
    ParameterComponent* shown = editor->inq_visualiser_op()->selection_parameter();
    const int water_component = seg->inq_label_component_id(water);
    const int sky_component = seg->inq_label_component_id(sky);
    // The highlight checks below tell the states apart by component id, so Water must differ both
    // from 0, which means no highlight, and from Sky.
    ASSERT_NE(water_component, 0);
    ASSERT_NE(sky_component, water_component);

    // No lock: the label under the start is extended and highlighted while
    // the stroke lasts.
    const QPoint on_water = point_of(*editor, water);
    ASSERT_GE(on_water.x(), 0) << "no pixel shows the water";
    // Read after the labels are in place, so the difference measured later belongs to the stroke
    // alone.
    int steps = stack->count();
    editor->start_scribble(on_water.x(), on_water.y(), QStringLiteral("Scribble"), 10.0);
    EXPECT_EQ(shown->inq_value(), water_component);
    EXPECT_TRUE(editor->inq_label_higlighted(water));
    // previews_held is true from start_scribble until end_scribble, and must be released again
    // whatever the stroke did.
    EXPECT_TRUE(editor->previews_held);
    editor->continue_scribble(on_water.x() + 30, on_water.y());
    editor->end_scribble();
    EXPECT_FALSE(editor->previews_held);
    EXPECT_EQ(shown->inq_value(), 0);
    // A whole stroke is one undo step, however many continue calls it had.
    EXPECT_EQ(stack->count(), steps + 1);

    // Locked on Sky: a stroke over the water extends the sky, which stays lit.
    ASSERT_TRUE(editor->select_label(sky));
    // Read after select_label, so that the count covers only the stroke that follows.
    steps = stack->count();
    editor->start_scribble(on_water.x(), on_water.y(), QStringLiteral("Scribble"), 10.0);
    editor->continue_scribble(on_water.x() + 10, on_water.y());
    editor->end_scribble();
    EXPECT_EQ(shown->inq_value(), sky_component);
    EXPECT_TRUE(editor->inq_label_higlighted(sky));
    EXPECT_EQ(stack->count(), steps + 1);
    editor->unlock_area();

    // Small objects: no end call into the engine, no highlight change.
    steps = stack->count();
    editor->start_scribble(40, 40, QStringLiteral("SmallObjects"), 8.0);
    editor->continue_scribble(60, 50);
    editor->end_scribble();
    EXPECT_EQ(stack->count(), steps);
    EXPECT_EQ(shown->inq_value(), 0);
    // A name that is no tool keeps the last one: again small objects.
    editor->start_scribble(40, 40, QStringLiteral("Eraser"), 8.0);
    editor->end_scribble();
    EXPECT_EQ(stack->count(), steps);

    // Edge strokes and the sky companions' strokes.
    editor->start_scribble(s.width / 2, s.height / 2, QStringLiteral("SoftenEdge"), 8.0);
    editor->continue_scribble(s.width / 2 + 10, s.height / 2);
    editor->end_scribble();
    editor->start_scribble(s.width / 2, s.height / 3, QStringLiteral("SilhouetteSky"), 8.0);
    editor->continue_scribble(s.width / 2 + 10, s.height / 3);
    editor->end_scribble();
    EXPECT_EQ(shown->inq_value(), 0);

    // Softness 0.5 of the slider is 2.5 of the parameter; the horizon
    // switch is one undo step.
    editor->set_horizon_softness(0.5);
    EXPECT_FLOAT_EQ(seg->soften_horizon_parameter()->inq_value(), 2.5f);
    // The getter answers in slider units again: the parameter's 2.5 comes back as 0.5.
    EXPECT_DOUBLE_EQ(editor->inq_horizon_softness(), 0.5);
    steps = stack->count();
    editor->use_horizon_for_selections(true);
    EXPECT_TRUE(editor->inq_use_horizon_for_selections());
    EXPECT_EQ(stack->count(), steps + 1);
    // The view's opacities through their properties.
    editor->setProperty("sel_vis_greyscale_opacity", 0.7);
    EXPECT_FLOAT_EQ(editor->inq_visualiser_op()->opacity_parameter()->inq_value(), 0.7f);
    EXPECT_DOUBLE_EQ(editor->inq_sel_vis_greyscale_opacity(), double(0.7f));
}

TEST_F(VistelEditorSceneTest, OnTheGuiThreadCallsBecomeRequestsAndQueriesReadTheSnapshot)
{
    if (!open(small_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    // The sink gets a reference to each request, so the test stores copies that it can carry out
    // later.
    std::vector<EditorRequest> queued;
    editor->set_request_sink([&](EditorRequest& request) { queued.push_back(request); });
    QThread* before = gui_thread.load();
    // Declares the test's own thread to be the GUI thread. From here on editor calls put requests
    // into the sink instead of touching the engine.
    gui_thread = QThread::currentThread();
    // Restores the global thread pointer when the test leaves, also when an assertion returns
    // early, so that later tests do not go on queueing their calls.
    struct Restore {
        QThread* thread;
        ~Restore() { gui_thread = thread; }
    } restore{before};
    const LabelSnapshot s = editor->inq_label_snapshot();
    const int n = editor->inq_n_labels();

    // The indices the engine will give, companions included: a Sky label
    // brings its silhouette companion first, a second Sky none.
    const int first = editor->add_label(s.width / 2, 10, QStringLiteral("Sky"));
    const int second = editor->add_label(s.width / 4, 20, QStringLiteral("Sky"));
    const int third = editor->add_label(s.width / 2, s.height - 10, QStringLiteral("Water"));
    // The silhouette companion takes index n, so the first Sky is n + 1. The second Sky needs no
    // companion and is n + 2, and Water is n + 3, which makes n + 4 labels once the requests are
    // carried out.
    EXPECT_EQ(first, n + 1);
    EXPECT_EQ(second, n + 2);
    EXPECT_EQ(third, n + 3);
    // Refused at once from the snapshot, so it adds no request to the eight counted below.
    EXPECT_EQ(editor->add_label(s.width, 10, QStringLiteral("Sky")), -1);
    // The toggle's answers are already right although neither request has been carried out, so the
    // GUI side has to keep track of the lock it has asked for.
    EXPECT_TRUE(editor->select_label(first));
    EXPECT_FALSE(editor->select_label(first));
    editor->start_scribble(10, s.height - 10, QStringLiteral("Scribble"), 6.0);
    editor->continue_scribble(20, s.height - 12);
    editor->end_scribble();
    // Nothing has reached the engine yet.
    EXPECT_EQ(editor->inq_n_labels(), n);
    EXPECT_EQ(editor->inq_segmentation_op()->inq_engine().inq_n_labels(), n);
    // Three labels at 0 to 2, two selections at 3 and 4, then the start, one step and the end of
    // the stroke at 5 to 7. The types checked next rely on this order.
    ASSERT_EQ(queued.size(), 8u);
    EXPECT_EQ(queued[0].type, ER_ADD_LABEL);
    EXPECT_EQ(queued[3].type, ER_SELECT_LABEL);
    EXPECT_EQ(queued[5].type, ER_START_SCRIBBLE);
    for (const EditorRequest& request : queued) {
        EXPECT_TRUE(request.refers_to_editor());
        EXPECT_EQ(request.guard0.data(), editor.get());
    }

    // The editor thread's turn.
    QSignalSpy labels(editor.get(), &VistelEditor::labels_changed);
    // With no GUI thread set, the calls run directly on this thread. The requests go in the order
    // they were queued, because the promised indices and the toggling selection both depend on it.
    gui_thread = nullptr;
    for (const EditorRequest& request : queued)
        editor->carry_out_scene_request(request);
    gui_thread = QThread::currentThread();
    EXPECT_GT(labels.count(), 0);
    EXPECT_EQ(editor->inq_n_labels(), n + 4);
    EXPECT_EQ(editor->inq_label_type(first), QStringLiteral("Sky"));
    EXPECT_EQ(editor->inq_label_type(second), QStringLiteral("Sky"));
    EXPECT_EQ(editor->inq_label_type(third), QStringLiteral("Water"));
    // The two selections cancel each other, so no lock is left.
    EXPECT_EQ(editor->inq_selected_label(), -1);

    // The hint comes back as a signal.
    class_masks(*editor, 0);
    // Emptied so that queued[0] below is the hint request and not an old label.
    queued.clear();
    QSignalSpy hint(editor.get(), &VistelEditor::scribble_hint_changed);
    // The return value is ignored because in this mode the answer arrives through
    // scribble_hint_changed.
    editor->inq_mouse_scribble_hint(s.width / 2, s.height - 10);
    ASSERT_EQ(queued.size(), 1u);
    gui_thread = nullptr;
    editor->carry_out_scene_request(queued[0]);
    ASSERT_EQ(hint.count(), 1);
    EXPECT_EQ(hint.at(0).at(0).toString(), QStringLiteral("Pull Water\nto extend"));
}

TEST_F(VistelEditorSceneTest, StagesBehindThePictureKeepLabelsScribblesAndMasksThroughUndoAndRedo)
{
    if (!open(small_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    ASSERT_NO_FATAL_FAILURE(label_sky_and_water());
    const LabelState labels = label_state(*editor);
    const auto live = class_masks(*editor, 0);
    ASSERT_GE(live.size(), 2u);
    SegmentationOp* seg = editor->inq_segmentation_op();
    PixelMapOperation* picture = seg->inq_input_source(0);
    EXPECT_EQ(editor->inq_stage_end(), picture);
    // What the segmentation makes of its own record: the same edit saved
    // and opened again.
    QTemporaryDir dir;
    editor->save_op_net(dir.path() + QStringLiteral("/before.kx"));
    VistelEditor reference(nullptr);
    ASSERT_EQ(reference.load(dir.path() + QStringLiteral("/before.kx")), 1);
    const auto restored = class_masks(reference, 0);
    // The live masks grew stroke by stroke while the reopened ones are made from the record, so
    // only near agreement is asked here. The exact comparisons below are all against the reopened
    // masks.
    EXPECT_GT(agreement(restored, live), 0.98);

    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    // Adding the stage puts it between the picture and the segmentation. Nothing is painted on it,
    // so the labels must be untouched and the masks must be those the record gives.
    EXPECT_EQ(seg->inq_input_source(0), stage);
    EXPECT_EQ(editor->inq_stage_end(), stage);
    EXPECT_TRUE(label_state(*editor) == labels);
    EXPECT_TRUE(class_masks(*editor, 0) == restored);

    editor->undo();
    EXPECT_EQ(seg->inq_input_source(0), picture);
    EXPECT_EQ(editor->inq_removal_stage(), nullptr);
    EXPECT_TRUE(label_state(*editor) == labels);
    // Undo takes the stage out but does not bring back the live masks; the classes are still those
    // of the record.
    EXPECT_TRUE(class_masks(*editor, 0) == restored);

    editor->redo();
    // The stage is asked for again and not compared with the earlier pointer, so the check does
    // not depend on redo bringing back the same object.
    EXPECT_EQ(seg->inq_input_source(0), editor->inq_removal_stage());
    EXPECT_TRUE(label_state(*editor) == labels);
    EXPECT_TRUE(class_masks(*editor, 0) == restored);

    // Labels still take after the move, and the project binds the
    // segmentation behind the stage.
    ASSERT_GE(editor->add_label(20, 20, QStringLiteral("Building")), 0);
    const LabelState more = label_state(*editor);
    const QString project = dir.path() + QStringLiteral("/stage.kx");
    editor->save_op_net(project);
    VistelEditor reopened(nullptr);
    ASSERT_EQ(reopened.load(project), 1);
    ASSERT_NE(reopened.inq_segmentation_op(), nullptr);
    ASSERT_NE(reopened.inq_removal_stage(), nullptr);
    // The reopened order is picture, stage, segmentation, and from there the main chain and the
    // visualiser. Were the segmentation bound to the picture, it would not see what the stage
    // removes.
    EXPECT_EQ(reopened.inq_segmentation_op()->inq_input_source(0), reopened.inq_removal_stage());
    EXPECT_EQ(reopened.inq_main_chain_start()->inq_input_source(0), reopened.inq_segmentation_op());
    EXPECT_EQ(reopened.inq_visualiser_op()->inq_input_source(0), reopened.inq_segmentation_op());
    EXPECT_TRUE(reopened.is_segmentation_ready());
    EXPECT_TRUE(label_state(reopened) == more);
    EXPECT_GT(agreement(class_masks(reopened, 1), class_masks(*editor, 1)), 0.98);
}

TEST_F(VistelEditorSceneTest, WallpaperMasksComeBackByteForByteOnUndoAndRedo)
{
    if (!open(find_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    const LabelSnapshot s = editor->inq_label_snapshot();
    sky = editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky"));
    // The first of three states, with_sky, drawn and scribbled, that lie one undo step apart and
    // are compared byte for byte below.
    const auto with_sky = class_masks(*editor, 0);
    water = editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water"));
    // From a labelled class across the picture, over what is not that
    // class yet; Water locked, so the stroke extends the water.
    QPoint from = point_of(*editor, water);
    if (from.x() < 0)
        from = point_of(*editor, sky);
    ASSERT_GE(from.x(), 0) << "no pixel shows a label's class";
    ASSERT_TRUE(editor->select_label(water));
    const auto drawn = class_masks(*editor, 0);
    // If two neighbouring states were equal, the undo checks would pass without proving anything.
    ASSERT_FALSE(drawn == with_sky) << "the water label changed nothing";
    const int steps = editor->inq_main_net()->inq_undo_stack()->count();

    // The same stroke drawn blind, and watched as the window watches it:
    // the masks shown at every step are previews, those the stroke leaves
    // are the final ones, and the redo must give back exactly those.
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "previews shown during the stroke" : "no picture during the stroke");
        editor->start_scribble(from.x(), from.y(), QStringLiteral("Scribble"), 40.0);
        // Twelve even steps from the start to the picture's centre. With from.x() at 100 and a
        // width of 800, step 6 is at 100 + 300 * 6 / 12 = 250 and step 12 at 400.
        for (int i = 1; i <= 12; ++i) {
            editor->continue_scribble(from.x() + (s.width / 2 - from.x()) * i / 12,
                                      from.y() + (s.height / 2 - from.y()) * i / 12);
            // Drawn at level 2 and thrown away; what matters is that rendering in the middle of a
            // stroke leaves no trace in the final masks.
            if (watched)
                class_masks(*editor, 2);
        }
        editor->end_scribble();
        const auto scribbled = class_masks(*editor, 0);
        // This holds on the second pass too: the first stroke was undone, and QUndoStack drops
        // undone commands when a new one is pushed, so the count does not grow to steps + 2.
        ASSERT_EQ(editor->inq_main_net()->inq_undo_stack()->count(), steps + 1);
        EXPECT_FALSE(scribbled == drawn) << "the stroke changed no mask";

        // The masks the stroke left are those of its area refined anew.
        editor->inq_segmentation_op()->update_whole_picture();
        EXPECT_TRUE(class_masks(*editor, 0) == scribbled);

        // Two undos lead from the stroke past the Water label, although select_label came between
        // them, so locking an area is no undo step of its own.
        editor->undo();
        EXPECT_TRUE(class_masks(*editor, 0) == drawn);
        editor->undo();
        EXPECT_TRUE(class_masks(*editor, 0) == with_sky);
        editor->redo();
        EXPECT_TRUE(class_masks(*editor, 0) == drawn);
        editor->redo();
        EXPECT_TRUE(class_masks(*editor, 0) == scribbled);
        // Back to the water label alone for the next drawing.
        editor->undo();
        // Fatal, since the second pass starts from this state and its comparisons would mean
        // nothing otherwise.
        ASSERT_TRUE(class_masks(*editor, 0) == drawn);
    }
}

TEST_F(VistelEditorSceneTest, ProjectsReopenWithTheirLabelsAndRefuseWhatTheyLack)
{
    if (!open(small_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    ASSERT_NO_FATAL_FAILURE(label_sky_and_water());
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/labels.kx");
    editor->save_op_net(project);
    // The file's bytes are written out again under other names, so each copy differs from the
    // saved project only in its name.
    const QByteArray bytes = file_bytes(project);
    ASSERT_FALSE(bytes.isEmpty());

    // Found by its header whatever the name, by its name when damaged.
    std::map<int, QByteArray> first_masks;
    for (const QString name : {QStringLiteral("/A.KX"), QStringLiteral("/project.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        QFile copy(dir.path() + name);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(bytes);
        copy.close();
        VistelEditor reopened(nullptr);
        // The result 1 shows that both were taken as projects, including the one named like a
        // picture.
        ASSERT_EQ(reopened.load(copy.fileName()), 1);
        OperationNet* a = editor->inq_main_net();
        OperationNet* b = reopened.inq_main_net();
        // Fatal because the loop below indexes both nets with the count of the first.
        ASSERT_EQ(b->inq_n_operations(), a->inq_n_operations());
        for (int i = 0; i < a->inq_n_operations(); ++i) {
            EXPECT_EQ(b->inq_operation(i)->inq_type_id(), a->inq_operation(i)->inq_type_id());
            // Pointers differ between two editors, so the wiring is compared by each input's
            // position in its own net.
            EXPECT_EQ(b->inq_operation_index(b->inq_operation(i)->inq_input_source(0)),
                      a->inq_operation_index(a->inq_operation(i)->inq_input_source(0)));
        }
        EXPECT_TRUE(label_state(reopened) == label_state(*editor));
        // The masks the record gives, the same for every copy.
        const auto masks = class_masks(reopened, 1);
        // Exactly the session's classes: the labels are classified again as
        // the session classified them.
        EXPECT_TRUE(masks == class_masks(*editor, 1));
        if (first_masks.empty())
            first_masks = masks;
        EXPECT_TRUE(masks == first_masks);
        // A reopened project starts without history: the labels it brings back cannot be undone
        // one by one.
        EXPECT_EQ(reopened.inq_main_net()->inq_undo_stack()->count(), 0);
    }

    // Truncated, or without its segmentation: refused.
    QFile cut(dir.path() + QStringLiteral("/cut.KX"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    VistelEditor damaged(nullptr);
    EXPECT_THROW(damaged.load(cut.fileName()), ZException);

    // initialise_segmentation is not called on this editor, so the project it saves holds the
    // picture's net without a segmentation.
    VistelEditor plain(nullptr);
    ASSERT_EQ(plain.load(small_wallpaper_photo()), 0);
    const QString bare = dir.path() + QStringLiteral("/bare.kx");
    plain.save_op_net(bare);
    VistelEditor lacking(nullptr);
    // Written out and not as EXPECT_THROW, because the message is checked as well; the ADD_FAILURE
    // reports a load that did not throw.
    try {
        lacking.load(bare);
        ADD_FAILURE() << "a project without its segmentation was opened";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "The operation-net file holds no scene segmentation");
    }
}

// ---- The request handlers -------------------------------------------------------------------------

class VistelEditorHandlerTest : public ::testing::Test {
protected:
    // Unlike the scene fixture, this one neither sets up trained data nor asks whether the
    // segmentation is ready. Its tests may rely on the nets and the undo stack, but not on
    // classes.
    void SetUp() override
    {
        register_all_ops();
        if (!QFile::exists(example_photo()))
            GTEST_SKIP() << "the example photo is missing";
        editor = std::make_unique<VistelEditor>(nullptr);
        ASSERT_EQ(editor->load(example_photo()), 0);
        editor->initialise_segmentation();
        net = editor->inq_main_net();
        stack = net->inq_undo_stack();
    }

    // A change of the main net: the chain end's input moves to a new dummy.
    void edit()
    {
        // Each call adds exactly one operation, which lets a test count edits by the number of
        // operations in the net.
        PixelMapOperation* dummy = net->add_operation(OpTypeId(1), 0, 0, nullptr);
        net->set_input(dummy, editor->inq_main_chain_end()->inq_input_source(0), 0, 0);
    }

    std::unique_ptr<VistelEditor> editor;
    // Both pointers are borrowed from the editor and are valid only while it lives.
    OperationNet* net = nullptr;
    QUndoStack* stack = nullptr;
};

TEST_F(VistelEditorHandlerTest, GroupsDoNotNestAndAnEmptyGroupPushesNothing)
{
    // Setting up the segmentation has emptied the stack, so the counts below are those of the
    // groups alone.
    ASSERT_EQ(stack->count(), 0);
    editor->begin_undo_group();
    edit();
    editor->begin_undo_group();
    // Opening a second group closes and pushes the first, so two gestures never merge into one
    // step.
    EXPECT_EQ(stack->count(), 1) << "the first group was not pushed when the second opened";
    edit();
    editor->end_undo_group();
    EXPECT_EQ(stack->count(), 2);
    const int ops = net->inq_n_operations();
    editor->undo();
    EXPECT_EQ(net->inq_n_operations(), ops - 1) << "one undo reverts only the second gesture";

    editor->begin_undo_group();
    editor->end_undo_group();
    EXPECT_EQ(stack->count(), 2);
    // The index is the telling check. One of the two steps is undone, so pushing an empty command
    // would have replaced it: the count would still be 2, but the index would be 2 and the redo
    // lost.
    EXPECT_EQ(stack->index(), 1);
}

TEST_F(VistelEditorHandlerTest, UndoOnAnEmptyStackStillMarksStaleAndTells)
{
    QSignalSpy told(editor.get(), &VistelEditor::undo_redo_happened);
    // Cleared first, so that only the undo below can have set it again.
    editor->preview_net_stale = false;
    editor->undo();
    EXPECT_TRUE(editor->preview_net_stale);
    EXPECT_EQ(told.count(), 1);
}

TEST_F(VistelEditorHandlerTest, StringSetOnTheLoaderReadsTheNewPictureAtOnce)
{
    if (find_wallpaper_photo().isEmpty())
        GTEST_SKIP() << "no wallpaper photo";
    LoadImageOp* loader = editor->inq_load_op();
    const ZIntRect before = loader->inq_output_rect(0);
    const QSize wanted = QImage(find_wallpaper_photo()).size();
    editor->set_string_parameter(loader->inq_file_name_parameter(), find_wallpaper_photo());
    // The reload has to happen inside set_string_parameter; a reload still pending would leave the
    // old rectangle to whoever asks next.
    EXPECT_FALSE(loader->is_reload_pending());
    const ZIntRect after = loader->inq_output_rect(0);
    EXPECT_EQ(after.inq_width(), wanted.width());
    EXPECT_EQ(after.inq_height(), wanted.height());
    // The two photos have to differ in width, or a rectangle left over from the old picture could
    // pass the checks above.
    EXPECT_NE(after.inq_width(), before.inq_width());
}

TEST_F(VistelEditorHandlerTest, InputsInTheParallelNetLeaveTheMainNetFresh)
{
    editor->preview_net_stale = false;
    PixelMapOperation* twin_end = editor->inq_preview_chain_end();
    // The flag concerns changes to the main net, so rewiring the Parallel chain must leave it
    // alone, while the same kind of call on the main chain below must set it.
    editor->set_input(twin_end, editor->inq_preview_chain_start(), 0, 0);
    EXPECT_EQ(twin_end->inq_input_source(0), editor->inq_preview_chain_start());
    EXPECT_FALSE(editor->preview_net_stale);
    editor->set_input(editor->inq_main_chain_end(), editor->inq_main_chain_start(), 0, 0);
    EXPECT_TRUE(editor->preview_net_stale);
}

TEST_F(VistelEditorHandlerTest, LightingRequestsWithoutALightingSectionAreDropped)
{
    const int steps = stack->count();
    editor->start_lighting_scribble(10, 10);
    editor->continue_lighting_scribble(20, 10);
    editor->end_lighting_scribble();
    editor->estimate_object_heights();
    EXPECT_EQ(stack->count(), steps);
    // A start that is dropped must not leave an undo group open, or later edits would be gathered
    // into it. For the same reason previews must not stay held.
    EXPECT_EQ(net->inq_open_group(), nullptr);
    EXPECT_FALSE(editor->previews_held);
}

}  // namespace

// An object painted away changes the photo the classes were made from.
// Once the editor follows it, the classes are those the project saved
// then opens with: the window shows what the reopened project shows.
// Undoing the painting takes them back to those of the untouched photo.
TEST_F(VistelEditorSceneTest, ClassesFollowAnObjectPaintedAwayAsTheReopenedProjectFindsThem)
{
    if (!open(small_wallpaper_photo()))
        GTEST_SKIP() << "no wallpaper photo";
    ASSERT_NO_FATAL_FAILURE(label_sky_and_water());
    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    EXPECT_FALSE(editor->follow_segmentation_input()) << "nothing painted yet";
    // Taken after the stage was added, because that step already rebuilds the masks from the
    // record. Masks from before it might differ for reasons other than the painting.
    const auto untouched = class_masks(*editor, 0);
    const LabelSnapshot s = editor->inq_label_snapshot();
    stage->begin_paint_stroke();
    QPainterPath dab;
    // A disc centred at 60% of the width and 80% of the height. Its radius is a twentieth of the
    // width: 40 pixels, so 80 across, in a picture 800 wide.
    dab.addEllipse(QPointF(s.width * 0.6, s.height * 0.8), s.width / 20.0, s.width / 20.0);
    stage->paint_dab(dab);
    stage->end_paint_stroke();
    // True reports that the input had changed and the classes were made again. The second call
    // finds nothing new and answers false, so calling it repeatedly is harmless.
    EXPECT_TRUE(editor->follow_segmentation_input());
    EXPECT_FALSE(editor->follow_segmentation_input()) << "followed twice";
    const auto painted = class_masks(*editor, 0);

    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/painted.kx");
    editor->save_op_net(project);
    VistelEditor reopened(nullptr);
    ASSERT_EQ(reopened.load(project), 1);
    // Exact equality is asked here, since both sides classify the same painted picture from the
    // same labels.
    EXPECT_TRUE(class_masks(reopened, 0) == painted);
    EXPECT_TRUE(painted != untouched) << "the photo's change did not reach the classes";

    // The undo takes back the painting, but the classes change only when the editor follows its
    // input, so the call after it is needed before the masks are compared.
    editor->undo();
    editor->follow_segmentation_input();
    EXPECT_TRUE(class_masks(*editor, 0) == untouched);
}
