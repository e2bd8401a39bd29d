// The canvas controller of object removal with its operation on an editor
// thread of its own (the queue's): each gesture becomes steps that the queue
// carries out on the records, and the items are rebuilt from the copy that
// comes back. The records and undo steps are read on the queue's thread.
#include "operations/advanced/removal/RemoveObjectUi.h"

#include "operations/advanced/MetaRemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectArrow.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"
#include "operations/advanced/removal/RemoveObjectDlg.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectPinUi.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpTypeId.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsItemGroup>
#include <QPainter>
#include <QSlider>
#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// The pointer gestures the fixtures drive the operation with.
void click_at(RemoveObjectOp* op, float x, float y)
{
    // Both calls share one point, so the gesture has no drag. They go straight to the operation
    // and bypass the scene, so no canvas item can take the press first.
    op->mouse_press(x, y, 0);
    op->mouse_release(x, y, 0);
}

// A single move covers the whole distance, so whatever lies between the two ends has to be filled
// in by the operation itself.
void stroke_along(RemoveObjectOp* op, QPointF from, QPointF to)
{
    op->mouse_press(from.x(), from.y(), 0);
    op->mouse_move(to.x(), to.y(), 0);
    op->mouse_release(to.x(), to.y(), 0);
}

// A stroke of the paint tool along r, as wide as r is high.
void paint_over(RemoveObjectOp* op, const QRectF& r)
{
    // The tool stays RT_PAINT after the call, and later strokes in the tests rely on that.
    op->set_tool(RT_PAINT);
    // The stroke is inset by its own radius at both ends, so the round caps end on the sides of r.
    // For QRectF(50, 50, 40, 20) the radius is 10 and the stroke runs from (60, 60) to (80, 60),
    // covering x from 50 to 90. An r narrower than it is high would reverse the stroke.
    op->set_brush_radius(float(r.height() / 2));
    stroke_along(op, QPointF(r.left() + r.height() / 2, r.center().y()), QPointF(r.right() - r.height() / 2, r.center().y()));
}

// Compared as a whole, so the meta tag and the space before its closing bracket are part of the
// expected text.
const char* const painted_hint =
    "The red area is copied over the blue area.<meta movie=:/Orvenna/Resources/object_removal.gif >";

// The net and its operation are made, read and destroyed on the queue's thread, while the items
// belong to the test's thread. Gestures are called on op from the test's thread; records and undo
// counts go through on_queue, so they are not read while a step is changing them.
class RemoveObjectUiTest : public ::testing::Test {
protected:
    // The operation must exist before its items can be made, and the canvas gets its editor before
    // create_canvas_items, so that the steps of the gestures go to the queue.
    void SetUp() override
    {
        register_advanced_test_kinds();
        register_general_test_kinds();
        editor.post([this] {
            net = std::make_unique<OperationNet>("RemoveObject", 1);
            PixelMapOperation* source = add_map_source(*net, make_pattern(600, 400, bgra8, 3).release());
            // The cast gives null if the net returns another kind of operation. The check after
            // wait_idle then stops the test, since an ASSERT inside the posted lambda would leave
            // only the lambda.
            op = dynamic_cast<RemoveObjectOp*>(net->add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
            if (op)
                op->set_input(source, 0, 0);
            // Building the net must not count: the tests compare undo_steps with absolute numbers
            // such as 1 or 3.
            net->clear_undo_stack();
        });
        editor.wait_idle();
        ASSERT_NE(op, nullptr);
        canvas.top->set_editor(&editor);
        // Without a context object the lambda runs on whichever thread emits the signal, which may
        // be the queue's. That is why messages has a mutex, and why the connection has to be cut
        // before the fixture goes.
        connection = QObject::connect(&imaging_core, qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                                      [this](QString text, bool, QObject*) {
                                          std::lock_guard<std::mutex> lock(message_mutex);
                                          messages << text;
                                      });
        op->create_canvas_items(canvas.top);
        ui = op->inq_ui();
        ASSERT_NE(ui, nullptr);
        settle();
        // Setting up may have logged steps of its own; emptying the log here leaves the tests with
        // only what their gestures cause.
        editor.take_log();
    }

    // The items go first, while the operation they refer to still exists, then the net goes on the
    // thread that made it. A null op means that set-up failed or that the test has already
    // destroyed the net, and resetting an empty net does nothing.
    void TearDown() override
    {
        QObject::disconnect(connection);
        if (op)
            op->create_canvas_items(nullptr);
        editor.post([this] { net.reset(); });
        editor.wait_idle();
        QApplication::processEvents();
    }

    // The queue drained and the copies it sent delivered.
    void settle()
    {
        // The order within a round matters: the queue has to finish before its copy can be waiting
        // for processEvents. Delivering a copy may post more work, so further rounds follow the
        // first.
        for (int i = 0; i < 3; ++i) {
            editor.wait_idle();
            QApplication::processEvents();
        }
    }

    template <class F>
    auto on_queue(F f) -> decltype(f())
    {
        // The result type needs a default value, which the posted lambda overwrites. Capturing f
        // and result by reference is sound because wait_idle does not return until the lambda has
        // run.
        decltype(f()) result{};
        editor.post([&] { result = f(); });
        editor.wait_idle();
        return result;
    }

    RemoveObjectAreasCopy records()
    {
        return on_queue([this] { return op->make_areas_copy(); });
    }
    int undo_steps()
    {
        return on_queue([this] { return net->inq_undo_stack()->count(); });
    }
    // Each call empties the list, so a test sees only the messages since the last call. It does
    // not wait for the queue: a hint raised by a queued step needs settle() first.
    QStringList take_messages()
    {
        std::lock_guard<std::mutex> lock(message_mutex);
        QStringList m = messages;
        messages.clear();
        return m;
    }

    void click(float x, float y) { click_at(op, x, y); }
    void stroke(QPointF from, QPointF to) { stroke_along(op, from, to); }
    // A painted area with one source area over r, made by a stroke.
    void paint_rect(const QRectF& r)
    {
        paint_over(op, r);
        settle();
    }

    // Declared first and therefore destroyed last, after the canvas and the net that use it.
    QueueEditor editor{nullptr};
    CanvasScene canvas;
    std::unique_ptr<OperationNet> net;
    RemoveObjectOp* op = nullptr;
    RemoveObjectUi* ui = nullptr;
    QMetaObject::Connection connection;
    std::mutex message_mutex;
    QStringList messages;
};

// Searches the scene itself and not the controller's lists, so it also finds items that the
// controller has dropped but that are still on the canvas.
template <class T>
int count_ui_items(QGraphicsScene& scene)
{
    int n = 0;
    for (QGraphicsItem* item : scene.items())
        if (dynamic_cast<T*>(item))
            ++n;
    return n;
}

}  // namespace

TEST(RemoveObjectUiGeometryTest, DabCornersAndLinePreviewFollowTheirFormulas)
{
    // The corner count rises far more slowly than the radius: a thousandfold radius takes it from
    // 5 to 33.
    EXPECT_EQ(RemoveObjectUi::dab_corners(1), 5);
    EXPECT_EQ(RemoveObjectUi::dab_corners(1000), 33);
    EXPECT_EQ(RemoveObjectUi::dab_corners(0.0), RemoveObjectUi::dab_corners(0.5));  // radius at least 0.5
    const QPainterPath dab = RemoveObjectUi::make_dab(QPointF(10, 10), 0.0);
    // A closed polygon of n corners has n + 1 path elements: one move to the first corner and n
    // lines, the last of them leading back to it.
    EXPECT_EQ(dab.elementCount(), RemoveObjectUi::dab_corners(0.5) + 1);  // the first corner again
    // The zero radius is raised to 0.5, so the circle is 1 wide and a polygon inside it slightly
    // less. A pentagon, for example, is 2 * 0.5 * sin 72° = 0.951 wide.
    EXPECT_NEAR(dab.boundingRect().width(), 0.95, 0.06);
    // The angle is in degrees and 90 points along positive x, not along y as with the usual cosine
    // for x. Rounding to whole points removes the tiny remainder of the trigonometry.
    EXPECT_EQ(RemoveObjectUi::polar_point(90, 2).toPoint(), QPoint(2, 0));

    // Four points with their floating end: each segment's control points.
    QPainterPath path(QPointF(0, 0));
    const QPointF v[] = {{0, 0}, {30, 0}, {30, 40}, {99, 99}};
    // The control points are left at the origin on purpose: line_preview has to work them out from
    // the end points alone. Three cubics after the starting move make ten elements.
    for (int i = 1; i < 4; ++i)
        path.cubicTo(QPointF(), QPointF(), v[i]);
    const QPointF p(60, 40);
    const QPainterPath out = RemoveObjectUi::line_preview(path, p);
    ASSERT_EQ(out.elementCount(), path.elementCount());
    // The last vertex (99, 99) does not survive: the floating end follows the pointer, with an
    // offset of 0.1 in both directions.
    const QPointF w[] = {v[0], v[1], v[2], p + QPointF(0.1, 0.1)};
    auto len = [](QPointF d) { return std::hypot(d.x(), d.y()); };
    for (int i = 0; i < 3; ++i) {
        // Each segment runs from b to c, with a before it and d after it. At the ends of the line
        // the missing neighbour is replaced by the end point itself, so a equals b in the first
        // segment and d equals c in the last.
        const QPointF a = w[i > 0 ? i - 1 : 0], b = w[i], c = w[i + 1], d = w[i + 2 < 4 ? i + 2 : 3];
        // The tangent at b is parallel to c - a and scaled to about a third of the segment. For
        // the first segment a = b = (0, 0) and c = (30, 0), so the factor is 30.1 / 90.1 and c1 is
        // about (10.02, 0). The added 0.1 keeps the divisor above zero when a and c coincide.
        const QPointF c1 = b + (c - a) * ((len(c - b) + 0.1) / (3 * len(c - a) + 0.1));
        // The same rule seen from the far end. In the first segment d = (30, 40), so b - d is 50
        // long, the factor is 30.1 / 150.1 and c2 is about (23.98, -8.02).
        const QPointF c2 = c + (b - d) * ((len(c - b) + 0.1) / (3 * len(b - d) + 0.1));
        // Element 0 is the starting move, so segment i holds its two control points at 1 + 3i and
        // 2 + 3i and its end at 3 + 3i.
        EXPECT_NEAR(out.elementAt(1 + 3 * i).x, c1.x(), 1e-9);
        EXPECT_NEAR(out.elementAt(1 + 3 * i).y, c1.y(), 1e-9);
        EXPECT_NEAR(out.elementAt(2 + 3 * i).x, c2.x(), 1e-9);
        EXPECT_NEAR(out.elementAt(3 + 3 * i).y, c.y(), 1e-9);
    }
    // Four elements or fewer: one segment to the pointer.
    QPainterPath short_path(QPointF(5, 5));
    short_path.cubicTo(QPointF(), QPointF(), QPointF());
    const QPainterPath one = RemoveObjectUi::line_preview(short_path, p);
    // The first control point lies exactly on the pointer, while the end point has the 0.1 offset.
    EXPECT_EQ(one.elementAt(1).x, 60);
    EXPECT_NEAR(one.elementAt(3).x, 60.1, 1e-9);
}

TEST_F(RemoveObjectUiTest, StepsRunOnTheQueueAndItemsStayOnTheGuiThread)
{
    // An object made in a posted lambda belongs to the queue's thread, and these two checks fix
    // the division that the other tests build on.
    EXPECT_NE(op->thread(), QThread::currentThread());
    EXPECT_EQ(ui->thread(), QThread::currentThread());
    op->set_tool(RT_PAINT);
    op->set_brush_radius(5);
    // No events are processed between the click and the next check. Even if the queue has already
    // finished, its copy is still waiting, so the check does not depend on timing.
    click(100, 100);
    // Nothing has changed before the queue runs and the copy comes back.
    EXPECT_TRUE(ui->inq_area_uis().isEmpty());
    settle();
    EXPECT_EQ(ui->inq_area_uis().size(), 1);
}

TEST_F(RemoveObjectUiTest, PaintClickMakesOneDabOneAreaOneStepAndTheHint)
{
    op->set_tool(RT_PAINT);
    op->set_brush_radius(5);
    click(100, 100);
    settle();
    const RemoveObjectAreasCopy areas = records();
    ASSERT_EQ(areas.areas.size(), 1);
    // A painted area's Recolor, Contrast and Margin.
    EXPECT_FLOAT_EQ(areas.areas[0].unrelight, 0.6f);
    EXPECT_FLOAT_EQ(areas.areas[0].contrast, 0.5f);
    EXPECT_FLOAT_EQ(areas.areas[0].edges, 0.2f);
    // Radius 5 gives a dab 10 wide; the tolerance allows for a polygon whose corners miss the
    // outermost points of the circle.
    EXPECT_NEAR(areas.areas[0].path.boundingRect().width(), 10, 0.5);
    // Press and release together make one step, not one each.
    EXPECT_EQ(undo_steps(), 1);
    EXPECT_EQ(take_messages(), QStringList({painted_hint}));
    ASSERT_EQ(ui->inq_area_uis().size(), 1);
    // The item takes its path from the record unchanged, so exact equality is expected here and
    // not a tolerance.
    EXPECT_EQ(ui->inq_area_uis()[0]->path(), areas.areas[0].path);
}

TEST_F(RemoveObjectUiTest, TenPixelDragWithRadiusFourLaysThreeDabsTheLastAtTheEnd)
{
    op->set_tool(RT_PAINT);
    op->set_brush_radius(4);
    op->mouse_press(100, 100, 0);
    // The dab of the press is carried out and its log entry dropped, so the count below belongs to
    // the move alone.
    settle();
    editor.take_log();
    op->mouse_move(110, 100, 0);
    // Read without waiting, because the log has to show what the move itself hands to the queue.
    const QStringList log = editor.take_log();
    EXPECT_EQ(log.count(QStringLiteral("invoke run_canvas_steps")), 3);
    op->mouse_release(110, 100, 0);
    settle();
    const QRectF box = records().areas.value(0).path.boundingRect();
    // The stroke's centre runs from 100 to 110 with radius 4, so the area spans 96 to 114. A last
    // dab short of the pointer would leave the right side below 114.
    EXPECT_NEAR(box.right(), 114, 0.3);  // a polygon's corners
    EXPECT_NEAR(box.left(), 96, 0.3);
}

TEST_F(RemoveObjectUiTest, StrokeAcrossTwoAreasLeavesOneHoldingBoth)
{
    paint_rect(QRectF(50, 50, 40, 20));
    paint_rect(QRectF(200, 50, 40, 20));
    ASSERT_EQ(records().areas.size(), 2);
    op->set_brush_radius(5);
    // The stroke starts inside the first area and ends inside the second, crossing the gap between
    // x = 90 and x = 200.
    stroke(QPointF(60, 60), QPointF(220, 60));
    settle();
    const RemoveObjectAreasCopy areas = records();
    ASSERT_EQ(areas.areas.size(), 1);
    // x = 55 lies only in the first area, 235 only in the second, and 150 only in the stroke
    // between them, so together they show that nothing was lost in the merge.
    EXPECT_TRUE(areas.areas[0].path.contains(QPointF(55, 60)));
    EXPECT_TRUE(areas.areas[0].path.contains(QPointF(235, 60)));
    EXPECT_TRUE(areas.areas[0].path.contains(QPointF(150, 60)));
    EXPECT_EQ(ui->inq_area_uis().size(), 1);
    // Two painted areas and one stroke: absorbing the second area adds no step of its own.
    EXPECT_EQ(undo_steps(), 3);
}

TEST_F(RemoveObjectUiTest, OneDabOverThreeAreasMergesAllOfThem)
{
    paint_rect(QRectF(100, 100, 20, 10));
    paint_rect(QRectF(100, 130, 20, 10));
    paint_rect(QRectF(130, 115, 20, 10));
    ASSERT_EQ(records().areas.size(), 3);
    op->set_brush_radius(40);
    // The farthest corners of the three rectangles are about 30 from (122, 120), well within the
    // radius of 40. The dab therefore touches the three areas at once, and the merge may not stop
    // at the first one it meets.
    click(122, 120);
    settle();
    const RemoveObjectAreasCopy areas = records();
    ASSERT_EQ(areas.areas.size(), 1);
    for (QPointF p : {QPointF(102, 102), QPointF(102, 138), QPointF(148, 120)})
        EXPECT_TRUE(areas.areas[0].path.contains(p)) << p.x() << "," << p.y();
    EXPECT_EQ(ui->inq_area_uis().size(), 1);
}

TEST_F(RemoveObjectUiTest, RestoreRemovesWholeAreasOrShowsItsHintWithAnEmptyStep)
{
    paint_rect(QRectF(100, 100, 20, 10));
    take_messages();
    op->set_tool(RT_RESTORE);
    op->set_brush_radius(40);
    // The dab reaches no further left than x = 260 while the area ends at 120, so there is nothing
    // to restore. The gesture still adds its undo step, which makes two with the painting.
    click(300, 300);
    settle();
    EXPECT_EQ(take_messages(), QStringList({"Draw within the blue destination area to restore to the original photo."}));
    EXPECT_EQ(undo_steps(), 2);
    EXPECT_EQ(records().areas.size(), 1);

    // Now the dab covers the area completely. The record goes away instead of staying behind with
    // an empty path, and no hint appears.
    click(110, 105);
    settle();
    EXPECT_TRUE(records().areas.isEmpty());
    EXPECT_TRUE(ui->inq_area_uis().isEmpty());
    EXPECT_TRUE(take_messages().isEmpty());
}

TEST_F(RemoveObjectUiTest, PinsOutsideEveryAreaShowTheirHintInsideTheyTakeOneStep)
{
    paint_rect(QRectF(100, 100, 60, 20));
    const int before = undo_steps();
    take_messages();
    op->set_tool(RT_PIN);
    click(400, 300);
    settle();
    EXPECT_EQ(take_messages(), QStringList({"You must click inside a blue destination area to add a pin"}));
    // Unlike a restore that misses, a pin that misses leaves the undo stack as it was.
    EXPECT_EQ(undo_steps(), before);
    click(130, 110);
    settle();
    EXPECT_EQ(undo_steps(), before + 1);
    const RemoveObjectAreasCopy areas = records();
    ASSERT_EQ(areas.areas[0].sources.size(), 1);
    EXPECT_EQ(areas.areas[0].sources[0].n_pins, 1);
    // One pin in the record is shown by two items on the canvas.
    EXPECT_EQ(count_ui_items<RemoveObjectPinUi>(canvas.scene), 2);

    // The clicks fall at x = 120, 125 and 130, the last on the spot of the first pin. It still
    // counts as a new pin: the source area must hold four for the next click to be refused.
    for (int i = 0; i < 3; ++i)
        click(120 + 5 * i, 110);
    settle();
    take_messages();
    click(150, 110);  // a fifth
    settle();
    EXPECT_EQ(take_messages(), QStringList({"You can add a maximum of 4 pins per source area."}));
    EXPECT_EQ(records().areas[0].sources[0].n_pins, 4);
}

TEST_F(RemoveObjectUiTest, LineToolBandIsAnAreaHalfTheRadiusWide)
{
    op->set_tool(RT_LINE);
    op->set_brush_radius(24);
    // The line tool scales the cursor group by a sixth of the radius, 24 / 6 = 4; the paint tool,
    // checked at the end, scales it by the radius itself.
    EXPECT_NEAR(ui->inq_cursor_group()->transform().m11(), 4.0, 1e-9);  // radius / 6
    op->mouse_press(100, 200, 0);
    // There is no settle() before this check, so the hint has to come from the press itself and
    // not from a queued step.
    EXPECT_EQ(take_messages(), QStringList({"Double click to end"}));
    op->mouse_release(100, 200, 0);
    for (float x : {200.0f, 300.0f}) {
        op->hover_move(x, 200);
        click(x, 200);
    }
    // The double click repeats the point of the last click, as a real one would, and must not make
    // the band any longer or higher.
    op->mouse_double_click(300, 200, 0);
    EXPECT_EQ(ui->inq_line_item(), nullptr);
    settle();
    const RemoveObjectAreasCopy areas = records();
    ASSERT_EQ(areas.areas.size(), 1);
    // A line's area starts with other values than a painted one, which has 0.6, 0.5 and 0.2.
    EXPECT_FLOAT_EQ(areas.areas[0].unrelight, 1.0f);
    EXPECT_FLOAT_EQ(areas.areas[0].contrast, 0.0f);
    EXPECT_FLOAT_EQ(areas.areas[0].edges, 1.0f);
    // The line is level, so the height of the box is the width of the band: 24 / 2 = 12.
    EXPECT_NEAR(areas.areas[0].path.boundingRect().height(), 12.0, 0.5);
    EXPECT_EQ(undo_steps(), 1);

    // No line drawn: nothing, and no undo step; another tool: false.
    EXPECT_TRUE(op->finish_line());
    op->mouse_double_click(10, 10, 0);
    settle();
    EXPECT_EQ(undo_steps(), 1);
    op->set_tool(RT_PAINT);
    EXPECT_FALSE(op->finish_line());
    EXPECT_NEAR(ui->inq_cursor_group()->transform().m11(), 24.0, 1e-9);
}

TEST_F(RemoveObjectUiTest, SplitAwayFromEveryAreaShowsItsHintAndGoes)
{
    paint_rect(QRectF(100, 100, 60, 20));
    take_messages();
    op->set_tool(RT_SPLIT);
    op->mouse_press(400, 300, 0);
    op->mouse_move(450, 350, 0);
    // The split line is an item of the canvas only during the gesture. It disappears in the
    // release itself, before the queue has answered.
    EXPECT_NE(ui->inq_split_item(), nullptr);
    op->mouse_release(450, 350, 0);
    EXPECT_EQ(ui->inq_split_item(), nullptr);
    settle();
    EXPECT_EQ(take_messages(),
              QStringList({"Draw within any area to split it in two, to give more control over regions copied."}));
}

TEST_F(RemoveObjectUiTest, HoveringTheMoreButtonHidesTheRings)
{
    paint_rect(QRectF(100, 100, 60, 20));
    op->set_tool(RT_PAINT);
    // The ring cursor and the button both have to be visible first, or hiding the rings below
    // would prove nothing.
    op->hover_move(120, 110);
    ASSERT_TRUE(ui->inq_cursor_group()->isVisible());
    RemoveObjectDestAreaUi* area = ui->inq_area_uis().value(0);
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->inq_more_button()->isVisible());
    // The button's position is its corner; the offset puts the pointer just inside it.
    const QPointF on_button = area->inq_more_button()->scenePos() + QPointF(2, 2);
    // Sent through the scene and not to the operation, because only the scene can tell the button
    // that the pointer is over it.
    canvas.move(on_button, false);
    EXPECT_FALSE(ui->inq_cursor_group()->isVisible());
    canvas.move(QPointF(500, 350), false);
    EXPECT_TRUE(ui->inq_cursor_group()->isVisible());
}

TEST_F(RemoveObjectUiTest, DialogDragsChangeTheRecordWithoutAnUndoStep)
{
    paint_rect(QRectF(100, 100, 60, 20));
    const int steps = undo_steps();
    RemoveObjectDestAreaUi* area = ui->inq_area_uis().value(0);
    ASSERT_NE(area, nullptr);
    op->hover_move(120, 110);
    canvas.press(area->inq_more_button()->scenePos() + QPointF(2, 2));
    RemoveObjectDlg* dlg = area->inq_settings_dialog();
    ASSERT_NE(dlg, nullptr);
    QSlider* contrast = dlg->inq_form().contrast_slider;
    // Setting the slider down, moving it and letting it go gives the signals of a real drag.
    // Position 80 is stored as 0.8.
    contrast->setSliderDown(true);
    contrast->setSliderPosition(80);
    contrast->setSliderDown(false);
    settle();
    EXPECT_FLOAT_EQ(records().areas[0].contrast, 0.8f);
    EXPECT_EQ(undo_steps(), steps);
    // The copy that came back matches what the items show: the dialog stays.
    EXPECT_EQ(ui->inq_area_uis().value(0), area);
}

TEST_F(RemoveObjectUiTest, UndoOfAPinGestureRebuildsOnlyThroughTheQueuedCopy)
{
    paint_rect(QRectF(100, 100, 60, 20));
    op->set_tool(RT_PIN);
    click(130, 110);
    settle();
    ASSERT_EQ(count_ui_items<RemoveObjectPinUi>(canvas.scene), 2);
    const QPointF old_pin = QPointF(130, 110);

    // The undo runs where the stack lives. It changes the records there without touching the
    // items.
    editor.post([this] { net->inq_undo_stack()->undo(); });
    editor.wait_idle();
    // The items change only when the GUI thread takes the copy.
    EXPECT_EQ(count_ui_items<RemoveObjectPinUi>(canvas.scene), 2);
    settle();
    // processEvents does not deliver deferred deletions posted at its own level, so they are sent
    // explicitly; otherwise items already given up could still be counted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(count_ui_items<RemoveObjectPinUi>(canvas.scene), 0);
    EXPECT_EQ(count_ui_items<RemoveObjectDestAreaUi>(canvas.scene), 1);
    EXPECT_EQ(count_ui_items<RemoveObjectSourceAreaUi>(canvas.scene), 1);
    const int steps = undo_steps();
    // The red copy source lies elsewhere, so only the old pin could answer.
    ASSERT_FALSE(records().areas[0].sources[0].transform.mapRect(QRectF(100, 100, 60, 20)).contains(old_pin));
    editor.take_log();
    // A press where the old pin stood (on the canvas, no tool event).
    canvas.press(old_pin + QPointF(0, -10));
    canvas.release(old_pin + QPointF(0, -10));
    settle();
    EXPECT_EQ(records().areas[0].sources[0].n_pins, 0);
    EXPECT_EQ(undo_steps(), steps);
    // records() and undo_steps() use the same queue, so this check relies on plain posts leaving
    // no log entry; only steps started by the press would show.
    EXPECT_TRUE(editor.take_log().isEmpty());
}

TEST_F(RemoveObjectUiTest, GesturesOfItemsWhoseOperationIsGoneDoNothing)
{
    paint_rect(QRectF(100, 100, 60, 20));
    RemoveObjectSourceAreaUi* source = ui->inq_area_uis().value(0)->inq_source_uis().value(0);
    ASSERT_NE(source, nullptr);
    // The operation goes on its thread; its items stay on the canvas.
    RemoveObjectUi* orphan = ui;
    editor.post([this] { net.reset(); });
    editor.wait_idle();
    // A null op keeps TearDown from calling an operation that no longer exists.
    op = nullptr;
    editor.take_log();
    const QPointF red = source->path().boundingRect().center();
    // One gesture comes through the scene to an item and the next goes directly to the controller,
    // so both ways in are tried without an operation.
    canvas.drag(red, red + QPointF(20, 0));
    orphan->mouse_press(10, 10, 0);
    settle();
    EXPECT_TRUE(editor.take_log().isEmpty());
    delete orphan;
}

TEST_F(RemoveObjectUiTest, RendersAreasSourcesPinsAndArrowsAtTwoZooms)
{
    paint_rect(QRectF(100, 100, 80, 30));
    op->set_tool(RT_PIN);
    click(120, 115);
    settle();
    for (double zoom : {0.25, 2.0}) {
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        // The zoom sets how much of the scene fills the fixed image: 1600 by 1200 units at 0.25,
        // and 200 by 150 at 2.0, which still holds the painted area.
        const QRectF source_rect = QRectF(QPointF(0, 0), QSizeF(400 / zoom, 300 / zoom));
        canvas.scene.render(&painter, QRectF(image.rect()), source_rect);
        // The painter has to be finished before the image's pixels are read.
        painter.end();
        int blue = 0, red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                // Each comparison adds 0 or 1. The thresholds accept strong blue with little red,
                // so blended edges need not match an exact colour.
                blue += qBlue(c) > 200 && qRed(c) < 60;
                red += qRed(c) > 200 && qBlue(c) < 60 && qGreen(c) < 60;
            }
        EXPECT_GT(blue, 10) << zoom;
        image.save(QStringLiteral("%1/removal_canvas_zoom_%2.png").arg(QDir::tempPath()).arg(zoom));
    }
}

namespace {

// One run of gestures, with the net and its operation either on the queue's
// thread, every step going through the queue, or on this thread with no
// editor, every step carried out at once.
struct GestureRun {
    explicit GestureRun(bool queued)
    {
        register_advanced_test_kinds();
        register_general_test_kinds();
        // Without an editor the pointer stays null, and on_net and settle take that as the sign
        // for the direct run.
        if (queued) {
            editor = std::make_unique<QueueEditor>(nullptr);
            canvas.top->set_editor(editor.get());
        }
        on_net([this] {
            net = std::make_unique<OperationNet>("RemoveObject", 1);
            PixelMapOperation* source = add_map_source(*net, make_pattern(600, 400, bgra8, 3).release());
            op = dynamic_cast<RemoveObjectOp*>(net->add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
            if (op)
                op->set_input(source, 0, 0);
            net->clear_undo_stack();
        });
        // A failed cast leaves both op and ui null. A constructor cannot stop the test, so the
        // callers check ui before they use the run.
        if (op) {
            op->create_canvas_items(canvas.top);
            ui = op->inq_ui();
        }
        settle();
    }
    ~GestureRun()
    {
        if (op)
            op->create_canvas_items(nullptr);
        on_net([this] { net.reset(); });
        QApplication::processEvents();
    }

    // Waits in the queued case as well, so when it returns the work is done either way and
    // references captured by the lambda are still valid.
    void on_net(const std::function<void()>& work)
    {
        if (editor) {
            editor->post(work);
            editor->wait_idle();
        } else {
            work();
        }
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            if (editor)
                editor->wait_idle();
            QApplication::processEvents();
            // Deferred deletions are delivered in each round, so item counts taken after settle()
            // do not include items waiting to be deleted.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    RemoveObjectAreasCopy records()
    {
        RemoveObjectAreasCopy copy;
        on_net([&] { copy = op->make_areas_copy(); });
        return copy;
    }
    int undo_steps()
    {
        int n = 0;
        on_net([&] { n = net->inq_undo_stack()->count(); });
        return n;
    }

    void click(float x, float y) { click_at(op, x, y); }
    void stroke(QPointF from, QPointF to) { stroke_along(op, from, to); }
    // A painted area with one source area over r, made by a stroke.
    void paint_rect(const QRectF& r)
    {
        paint_over(op, r);
        settle();
    }
    // Null when there is no area or the first area has no source. The items may be replaced when a
    // new copy arrives, so the pointer should be fetched after settling.
    RemoveObjectSourceAreaUi* first_source_ui()
    {
        const QList<RemoveObjectDestAreaUi*> areas = ui->inq_area_uis();
        return areas.isEmpty() ? nullptr : areas[0]->inq_source_uis().value(0);
    }

    // Declared before the canvas and the net so that it is destroyed after them; the canvas holds
    // a plain pointer to it.
    std::unique_ptr<QueueEditor> editor;
    CanvasScene canvas;
    std::unique_ptr<OperationNet> net;
    RemoveObjectOp* op = nullptr;
    RemoveObjectUi* ui = nullptr;
};

struct Gesture {
    const char* name;
    std::function<void(GestureRun&)> make;
};

}  // namespace

TEST(RemoveObjectUiThreadsTest, QueuedAndDirectStepsEndWithTheSameRecordsAndUndoSteps)
{
    const Gesture gestures[] = {
        {"paint click",
         [](GestureRun& r) {
             // No tool is set, so this gesture depends on the one a new operation starts with.
             r.op->set_brush_radius(5);
             r.click(100, 100);
         }},
        {"stroke merging two areas",
         [](GestureRun& r) {
             r.paint_rect(QRectF(50, 50, 40, 20));
             r.paint_rect(QRectF(200, 50, 40, 20));
             r.op->set_brush_radius(5);
             r.stroke(QPointF(60, 60), QPointF(220, 60));
         }},
        {"restore of part of an area",
         [](GestureRun& r) {
             r.paint_rect(QRectF(100, 100, 80, 20));
             r.op->set_tool(RT_RESTORE);
             r.op->set_brush_radius(6);
             // The band covers y from 104 to 116 inside an area from 100 to 120, so the restore
             // takes a piece out of the middle and the area remains.
             r.stroke(QPointF(110, 110), QPointF(130, 110));
         }},
        {"split stroke",
         [](GestureRun& r) {
             r.paint_rect(QRectF(100, 100, 120, 20));
             r.op->set_tool(RT_SPLIT);
             // The line runs from y = 80 to y = 140 and so crosses the full height of the area,
             // 100 to 120, at half its width.
             r.stroke(QPointF(160, 80), QPointF(160, 140));
         }},
        {"line band",
         [](GestureRun& r) {
             r.op->set_tool(RT_LINE);
             r.op->set_brush_radius(12);
             r.click(100, 200);
             r.click(200, 200);
             r.click(300, 220);
             r.op->mouse_double_click(300, 220, 0);
         }},
        {"pin, then undo",
         [](GestureRun& r) {
             r.paint_rect(QRectF(100, 100, 60, 20));
             r.op->set_tool(RT_PIN);
             r.click(130, 110);
             // The pin's step must be on the stack before the undo, or the undo would take back
             // the painting instead.
             r.settle();
             r.on_net([&r] { r.net->inq_undo_stack()->undo(); });
         }},
        {"source dragged",
         [](GestureRun& r) {
             r.paint_rect(QRectF(100, 100, 60, 20));
             RemoveObjectSourceAreaUi* source = r.first_source_ui();
             // A failure here leaves only this lambda; the test goes on to compare what the run
             // holds so far.
             ASSERT_NE(source, nullptr);
             const QPointF red = source->path().boundingRect().center();
             r.canvas.drag(red, red + QPointF(20, 10));
         }},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        RemoveObjectAreasCopy records[2];
        int steps[2] = {0, 0};
        // Run 0 is direct and serves as the reference, run 1 is queued. Each has its own net and
        // canvas, and the results are copied out before the run is destroyed at the end of the
        // round.
        for (int queued = 0; queued < 2; ++queued) {
            GestureRun run(queued == 1);
            ASSERT_NE(run.ui, nullptr);
            g.make(run);
            run.settle();
            records[queued] = run.records();
            steps[queued] = run.undo_steps();
            // The items show what the records hold.
            EXPECT_TRUE(run.ui->inq_shown() == records[queued]) << (queued ? "queued" : "direct");
            EXPECT_EQ(run.ui->inq_area_uis().size(), records[queued].areas.size());
        }
        // Two runs that both did nothing would also agree, so the direct run has to have made at
        // least one step.
        EXPECT_GT(steps[0], 0);
        EXPECT_EQ(steps[1], steps[0]);
        // Compared before the whole records because a differing count gives a more telling failure
        // than a plain false.
        EXPECT_EQ(records[1].areas.size(), records[0].areas.size());
        EXPECT_TRUE(records[1] == records[0]);
    }
}

TEST(RemoveObjectUiThreadsTest, SourceAreaDeletedDuringItsDragLeavesNoStaleItem)
{
    GestureRun run(true);
    ASSERT_NE(run.ui, nullptr);
    run.paint_rect(QRectF(100, 100, 60, 20));
    RemoveObjectSourceAreaUi* source = run.first_source_ui();
    ASSERT_NE(source, nullptr);
    const QPointF red = source->path().boundingRect().center();
    // The button stays down until the release further below, so the deletion falls in the middle
    // of the gesture.
    run.canvas.press(red);
    run.canvas.move(red + QPointF(10, 0));
    ASSERT_NE(source->path().boundingRect().center(), red);  // the drag runs
    // The area goes on the editor thread (as an undo would take it) while
    // the pointer still holds its source item.
    run.on_net([&run] {
        run.op->remove_area(run.op->inq_area(0));
        // Sends the changed records to the canvas, which makes the controller rebuild while the
        // drag is still on.
        run.op->send_canvas_copy();
    });
    run.settle();
    // The dragged item stays under the pointer until the drag ends.
    EXPECT_EQ(count_ui_items<RemoveObjectSourceAreaUi>(run.canvas.scene), 1);
    // The drag goes on although its record has gone: neither this move nor the release may bring
    // the area back.
    run.canvas.move(red + QPointF(20, 0));
    run.canvas.release(red + QPointF(20, 0));
    run.settle();
    EXPECT_TRUE(run.records().areas.isEmpty());
    EXPECT_TRUE(run.ui->inq_area_uis().isEmpty());
    // After the release the scene itself is searched, since an empty controller list does not
    // prove that the items have left the canvas.
    EXPECT_EQ(count_ui_items<RemoveObjectSourceAreaUi>(run.canvas.scene), 0);
    EXPECT_EQ(count_ui_items<RemoveObjectDestAreaUi>(run.canvas.scene), 0);
    EXPECT_EQ(count_ui_items<RemoveObjectArrow>(run.canvas.scene), 0);
    // A press where the red piece stood reaches no item of it.
    run.canvas.press(red + QPointF(20, 0));
    run.canvas.release(red + QPointF(20, 0));
    run.settle();
    EXPECT_TRUE(run.records().areas.isEmpty());
}
