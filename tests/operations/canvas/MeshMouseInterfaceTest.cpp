/*
 * Checks the point handles and connecting lines that an operation puts on the canvas for its point
 * parameters. A drag does not move a handle directly: the item sends the change to the editor, the
 * editor's thread sets the parameter, and a queued call on the GUI thread then moves the handle
 * and its lines. The tests stop between these stages, using wait_idle() and processEvents()
 * separately, to see that nothing moves too early. Others cover the life of the item set when the
 * operation, its canvas parent or its thread goes first, and the limits, undo groups and hover
 * effects.
 */
#include "operations/canvas/MeshMouseInterface.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"

#include <QApplication>
#include <QGraphicsTextItem>
#include <QPointer>
#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// The members are destroyed in reverse order, so the canvas and its items go before net and the
// operation in it. The operation must cope with items that are already deleted.
class MeshMouseInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_canvas_test_kinds();
        op = static_cast<TestMeshOp*>(net.add_operation(MetaTestMeshOp::type_id, 1, 0, nullptr));
        ASSERT_NE(op, nullptr);
        canvas.top->set_editor(&editor);
        // Adding the operation must not count among the undo entries that the tests expect.
        net.clear_undo_stack();
    }

    // Carries out what the items asked and then lets the GUI thread run
    // the queued handle moves.
    void settle()
    {
        editor.wait_idle();
        QApplication::processEvents();
    }

    QPointF handle_pos(int i) const { return op->inq_point_items()[i]->pos(); }

    OperationNet net{"Canvas", 1};
    CanvasScene canvas;
    QueueEditor editor{&net};
    TestMeshOp* op = nullptr;
};

TEST_F(MeshMouseInterfaceTest, EventDefaultsAreUnhandled)
{
    MouseInterface* mouse = op;
    EXPECT_FALSE(mouse->mouse_press(1, 2, 0));
    EXPECT_FALSE(mouse->mouse_double_click(1, 2, 0));
    EXPECT_FALSE(mouse->mouse_release(1, 2, 0));
    EXPECT_FALSE(mouse->mouse_move(1, 2, 0));
    EXPECT_FALSE(mouse->hover_move(1, 2));
    EXPECT_FALSE(mouse->hover_enter(1, 2));
    EXPECT_FALSE(mouse->hover_leave(1, 2));
    // inherits() compares class names from Qt's meta-objects, so both interfaces must appear there
    // under their own names.
    EXPECT_TRUE(op->inherits("MouseInterface"));
    EXPECT_TRUE(op->inherits("MeshMouseInterface"));
    EXPECT_DOUBLE_EQ(op->inq_scale_factor(), 1.0);
    // The qualified call goes past any override in the test operation and reaches the base class's
    // own answer.
    EXPECT_TRUE(op->MeshMouseInterface::inq_edge_label(0).isEmpty());
}

TEST_F(MeshMouseInterfaceTest, ItemsHaveTheirTypesBoundsAndPlaces)
{
    op->create_canvas_items(canvas.top);
    ASSERT_EQ(op->inq_point_items().size(), 4);
    ASSERT_EQ(op->inq_edge_items().size(), 4);
    EXPECT_EQ(op->inq_canvas_parent(), canvas.top);
    // Runs clockwise from the top left. Edge i joins points i and (i + 1) % 4, so edge 3 closes
    // the shape from point 3 back to point 0.
    const QPointF expected[4] = {{60, 40}, {540, 40}, {540, 360}, {60, 360}};
    for (int i = 0; i < 4; ++i) {
        MeshMouseInterface::Point* point = op->inq_point_items()[i];
        // QGraphicsItem::UserType is 65536; handles use the next number and edges the one after,
        // which lets qgraphicsitem_cast tell them apart.
        EXPECT_EQ(point->type(), 65537);
        EXPECT_EQ(point->boundingRect(), QRectF(-13, -13, 26, 26));
        EXPECT_EQ(point->parentItem(), canvas.top);
        // The handle keeps its size on screen at any zoom, so its 26 by 26 bounds are in screen
        // pixels.
        EXPECT_TRUE(point->flags() & QGraphicsItem::ItemIgnoresTransformations);
        // If Qt could move the handle itself, it would leave its place before the parameter had
        // changed.
        EXPECT_FALSE(point->flags() & QGraphicsItem::ItemIsMovable);
        // Puts the handle above siblings at the default 0, so that it gets a press where it
        // overlaps them.
        EXPECT_EQ(point->zValue(), 1);
        EXPECT_EQ(point->pos(), expected[i]);
        MeshMouseInterface::Edge* edge = op->inq_edge_items()[i];
        EXPECT_EQ(edge->type(), 65538);
        EXPECT_EQ(edge->inq_first(), op->inq_point_items()[i]);
        EXPECT_EQ(edge->inq_second(), op->inq_point_items()[(i + 1) % 4]);
        EXPECT_EQ(edge->line(), QLineF(expected[i], expected[(i + 1) % 4]));
        EXPECT_EQ(edge->inq_light_line()->line(), edge->line());
        EXPECT_EQ(edge->inq_shadow_line()->line(), edge->line());
        // Unlike the handles, an edge can be moved by Qt, so its place is its line plus its pos().
        EXPECT_TRUE(edge->flags() & QGraphicsItem::ItemIsMovable);
        EXPECT_FALSE(edge->has_label());
        EXPECT_EQ(edge->inq_light_line()->pen().color().alpha(), 128);
        EXPECT_EQ(edge->inq_shadow_line()->pen().width(), 5);
    }
}

TEST_F(MeshMouseInterfaceTest, LifecycleMakesOneSetAtATime)
{
    EXPECT_TRUE(op->inq_point_items().isEmpty());
    op->update_handles(&op->points[0]); // without items: nothing to move
    op->create_canvas_items(nullptr);   // without items: nothing to delete
    EXPECT_EQ(op->inq_canvas_parent(), nullptr);

    // Two creations, the second under another parent: one set, under the first.
    auto* other = new TestTopLevelItem(QRectF(0, 0, 10, 10));
    canvas.scene.addItem(other);
    // Counted after other was added, so any later difference comes from handles and lines alone.
    const int items_before = canvas.scene.items().size();
    op->create_canvas_items(canvas.top);
    const int items_with_handles = canvas.scene.items().size();
    op->create_canvas_items(other);
    EXPECT_EQ(canvas.scene.items().size(), items_with_handles);
    EXPECT_EQ(op->inq_canvas_parent(), canvas.top);
    EXPECT_TRUE(other->childItems().isEmpty());
    // The counts are asked for when a set is built; the second call kept the existing set and did
    // not ask.
    EXPECT_EQ(op->n_count_questions, 1);

    // Null, then a parent: a fresh set from counts asked again.
    QPointer<MeshMouseInterface::Point> old_point = op->inq_point_items()[0];
    op->create_canvas_items(nullptr);
    // The QPointer turns null when the handle is destroyed, so on the GUI thread the deletion
    // happens at once, without waiting for events.
    EXPECT_TRUE(old_point.isNull());
    EXPECT_EQ(canvas.scene.items().size(), items_before);
    op->n_points = 3;
    op->n_edges = 2;
    op->create_canvas_items(other);
    EXPECT_EQ(op->n_count_questions, 2);
    EXPECT_EQ(op->inq_point_items().size(), 3);
    EXPECT_EQ(op->inq_edge_items().size(), 2);
    EXPECT_EQ(op->inq_point_items()[0]->parentItem(), other);

    // Rebuilding asks again, under the same parent.
    op->n_points = 2;
    op->n_edges = 0;
    op->rebuild_canvas_items();
    EXPECT_EQ(op->inq_point_items().size(), 2);
    EXPECT_TRUE(op->inq_edge_items().isEmpty());
    EXPECT_EQ(op->inq_canvas_parent(), other);

    // Destruction deletes every item it made.
    op->create_canvas_items(nullptr);
    // Made through the registry and never added to a net, so the test owns it and can delete it.
    auto* lone = static_cast<TestMeshOp*>(OpRegistry::instance().find(MetaTestMeshOp::type_id)->create_operation());
    lone->create_canvas_items(canvas.top);
    QList<QPointer<MeshMouseInterface::Point>> points;
    for (auto* p : lone->inq_point_items())
        points.append(p);
    ASSERT_EQ(points.size(), 4);
    delete lone;
    for (const auto& p : points)
        EXPECT_TRUE(p.isNull());
    // The extra parent is still in the scene and is part of this count.
    EXPECT_EQ(canvas.scene.items().size(), items_before);
}

TEST_F(MeshMouseInterfaceTest, DragMakesOneDragPointGroupWithTheDroppedPoint)
{
    op->create_canvas_items(canvas.top);
    // Pressed off centre: the handle's centre still goes to the cursor.
    canvas.drag(QPointF(63, 38), QPointF(101, 121));
    // The begin and end around the change make the whole drag a single undo step.
    EXPECT_EQ(editor.take_log(), QStringList({"begin Drag Point", "point 101,121", "end"}));
    EXPECT_EQ(handle_pos(0), QPointF(60, 40)); // not before the editor changed it
    settle();
    EXPECT_EQ(op->points[0].inq_value(), QPointF(101, 121));
    EXPECT_EQ(handle_pos(0), QPointF(101, 121));
    // The lines at the handle followed it.
    EXPECT_EQ(op->inq_edge_items()[0]->line().p1(), QPointF(101, 121));
    // Edge 0 starts at point 0 and edge 3 ends there, so a different end of each line has to move.
    EXPECT_EQ(op->inq_edge_items()[3]->line().p2(), QPointF(101, 121));
    EXPECT_EQ(net.inq_undo_stack()->count(), 1);
    EXPECT_EQ(net.inq_undo_stack()->text(0), "Drag Point");
    EXPECT_FALSE(op->inq_point_items()[0]->is_pressed());

    // Undo on the editor thread restores the point; the handle follows.
    editor.post([this] { net.undo(); });
    // Undo takes the same way back as a drag: first the parameter on the editor's thread, then the
    // handle on this one.
    settle();
    EXPECT_EQ(op->points[0].inq_value(), QPointF(60, 40));
    EXPECT_EQ(handle_pos(0), QPointF(60, 40));
}

TEST_F(MeshMouseInterfaceTest, ItemsDeletedWithTheirParentAreNotDeletedAgain)
{
    auto* parent = new TestTopLevelItem(QRectF(0, 0, 600, 400));
    canvas.scene.addItem(parent);
    op->create_canvas_items(parent);
    delete parent; // the canvas goes first
    // The list keeps its four places, but every entry now reads null, so code that goes through it
    // must expect nulls.
    EXPECT_EQ(op->inq_point_items().count(nullptr), 4);
    op->update_handles(&op->points[0]);
    // A new parent gets a fresh set.
    op->create_canvas_items(canvas.top);
    // No call with null was needed first: a set that died with its parent does not keep out a new
    // parent, as a living one does.
    ASSERT_EQ(op->inq_point_items().size(), 4);
    EXPECT_EQ(op->inq_point_items()[0]->parentItem(), canvas.top);
    op->create_canvas_items(nullptr);
    EXPECT_TRUE(canvas.top->childItems().isEmpty());
}

TEST_F(MeshMouseInterfaceTest, DestroyedOnTheEditorThreadItsItemsGoOnTheGuiThread)
{
    auto* lone = static_cast<TestMeshOp*>(OpRegistry::instance().find(MetaTestMeshOp::type_id)->create_operation());
    lone->create_canvas_items(canvas.top);
    QPointer<MeshMouseInterface::Point> point = lone->inq_point_items()[0];
    // Graphics items may only be touched on the GUI thread, so the operation's destructor has to
    // leave their deletion to that thread.
    editor.post([lone] { delete lone; });
    editor.wait_idle();
    // Still there until the GUI thread deletes it, and dead to the mouse:
    // its parameter is gone with the operation.
    ASSERT_FALSE(point.isNull());
    // The handle belongs to the thread of this test, which is therefore the one that will carry
    // out the queued deletion.
    EXPECT_EQ(point->thread(), QThread::currentThread());
    canvas.drag(QPointF(60, 40), QPointF(90, 90));
    // The handle was still on the canvas during this drag, but must not send a change for a
    // parameter that no longer exists.
    EXPECT_TRUE(editor.take_log().isEmpty());
    QApplication::processEvents();
    EXPECT_TRUE(point.isNull());
    EXPECT_TRUE(canvas.top->childItems().isEmpty());
}

TEST_F(MeshMouseInterfaceTest, DraggedHandlesAreClampedOnlyWhenRestricted)
{
    op->create_canvas_items(canvas.top);
    struct Case {
        int point;
        QPointF drop;
        QPointF expected;
    };
    // x and y are limited separately: (650, 420) is held at (599, 399), while (700, 200) only
    // loses its excess in x.
    const Case cases[] = {
        {0, {-50, -30}, {0, 0}},
        {1, {650, 420}, {599, 399}},
        {2, {700, 200}, {599, 200}},
        {3, {-50, 450}, {-50, 450}}, // free point: follows the cursor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        // Starts from where the handle is now; each case drags a different one, so earlier drops
        // do not disturb it.
        canvas.drag(handle_pos(c.point), c.drop);
        settle();
        EXPECT_EQ(op->points[c.point].inq_value(), c.expected);
        EXPECT_EQ(handle_pos(c.point), c.expected);
    }
    // One group for each of the four drags, also where the drop was held at the border.
    EXPECT_EQ(net.inq_undo_stack()->count(), 4);
}

TEST_F(MeshMouseInterfaceTest, MovesWithoutAPressChangeNothing)
{
    op->create_canvas_items(canvas.top);
    canvas.move(QPointF(60, 40), false);
    // The button counts as held here, but no handle received a press, so this must not be taken
    // for a drag.
    canvas.move(QPointF(80, 80), true);
    canvas.move(QPointF(90, 90), false);
    settle();
    EXPECT_TRUE(editor.take_log().isEmpty());
    EXPECT_EQ(op->points[0].inq_value(), QPointF(60, 40));
}

TEST_F(MeshMouseInterfaceTest, EdgeDragMovesBothPoints)
{
    op->create_canvas_items(canvas.top);
    // The middle of the top line (between (60, 40) and (540, 40)), 30 down.
    canvas.drag(QPointF(300, 40), QPointF(300, 70));
    settle();
    // The cursor's change of (0, 30) is added to each end: y goes from 40 to 70 and x stays.
    EXPECT_EQ(op->points[0].inq_value(), QPointF(60, 70));
    EXPECT_EQ(op->points[1].inq_value(), QPointF(540, 70));
    EXPECT_EQ(op->points[2].inq_value(), QPointF(540, 360));
    // Each end is its own group.
    EXPECT_EQ(net.inq_undo_stack()->count(), 2);

    // Up past the border: the restricted ends stop there, the line follows.
    canvas.drag(QPointF(300, 70), QPointF(300, -30));
    settle();
    // The cursor went up by 100, and 70 - 100 = -30 is held at 0.
    EXPECT_EQ(op->points[0].inq_value(), QPointF(60, 0));
    EXPECT_EQ(op->points[1].inq_value(), QPointF(540, 0));
    // The line is in the edge's own coordinates; adding pos() gives the parent's, whatever share
    // of the move is held in either.
    const QLineF top = op->inq_edge_items()[0]->line().translated(op->inq_edge_items()[0]->pos());
    EXPECT_EQ(top, QLineF(QPointF(60, 0), QPointF(540, 0)));
}

TEST_F(MeshMouseInterfaceTest, EditorThreadChangesMoveHandlesOnlyThroughTheGuiThread)
{
    op->create_canvas_items(canvas.top);
    // Creating the items may already have told the top-level item, so only the increase from here
    // is checked.
    const int told_before = canvas.top->n_handles_changed;
    bool on_queue_thread = false;
    editor.post([&] {
        on_queue_thread = editor.is_queue_thread();
        net.set_parameter(&op->points[2], 300.0, 200.0, false);
        net.set_parameter(&op->opacity, 0.5f); // no handle shows it
    });
    // Waits for the editor alone. Processing events here would move the handle and hide the stage
    // being checked.
    editor.wait_idle();
    EXPECT_TRUE(on_queue_thread);
    // Changed on the editor thread, not yet moved.
    EXPECT_EQ(handle_pos(2), QPointF(540, 360));
    EXPECT_EQ(canvas.top->n_handles_changed, told_before);
    QApplication::processEvents();
    EXPECT_EQ(handle_pos(2), QPointF(300, 200));
    EXPECT_EQ(op->inq_edge_items()[1]->line().p2(), QPointF(300, 200));
    EXPECT_EQ(op->inq_edge_items()[2]->line().p1(), QPointF(300, 200));
    // Two parameters were changed but only one has a handle, so the top-level item is told once.
    EXPECT_EQ(canvas.top->n_handles_changed, told_before + 1);
    for (int i : {0, 1, 3})
        EXPECT_EQ(handle_pos(i), op->points[i].inq_value());
}

TEST_F(MeshMouseInterfaceTest, WithoutTopLevelItemHandlesMoveAndNothingIsSent)
{
    // A parent whose topmost ancestor is a plain item.
    auto* plain = canvas.scene.addRect(0, 0, 600, 400);
    // Any item will do as a parent for showing handles; only sending changes needs a top-level
    // item, through which the editor is found.
    op->create_canvas_items(plain);
    editor.post([&] { net.set_parameter(&op->points[0], 10.0, 20.0, false); });
    settle();
    EXPECT_EQ(handle_pos(0), QPointF(10, 20));
    // No editor to send to: a drag changes nothing.
    canvas.drag(QPointF(10, 20), QPointF(30, 30));
    settle();
    EXPECT_TRUE(editor.take_log().isEmpty());
    EXPECT_EQ(op->points[0].inq_value(), QPointF(10, 20));
    op->create_canvas_items(nullptr);
}

TEST_F(MeshMouseInterfaceTest, LabelsHideWhileTheirLineOrHandleIsHovered)
{
    // Set before the items are made. The list has one entry, so edge 0 gets a label and edge 1
    // gets none.
    op->labels = QStringList{QStringLiteral("Match with the horizon")};
    op->create_canvas_items(canvas.top);
    MeshMouseInterface::Edge* labelled = op->inq_edge_items()[0];
    MeshMouseInterface::Edge* plain = op->inq_edge_items()[1];
    ASSERT_TRUE(labelled->has_label());
    EXPECT_FALSE(plain->has_label());
    EXPECT_EQ(labelled->inq_label()->defaultTextColor(), QColor(Qt::white));
    EXPECT_TRUE(labelled->inq_label()->isVisible());

    // Hovering the first handle hides the labels of its lines and brightens it.
    canvas.move(QPointF(60, 40), false);
    // Point 0 is an end of edge 0, so the edge's label has to give way although the line itself is
    // not hovered.
    EXPECT_TRUE(op->inq_point_items()[0]->is_hovered());
    EXPECT_FALSE(labelled->inq_label()->isVisible());
    EXPECT_FALSE(labelled->inq_label_shadow()->isVisible());
    canvas.move(QPointF(200, 200), false);
    EXPECT_FALSE(op->inq_point_items()[0]->is_hovered());
    // (200, 200) is away from all handles and lines, so the hover ends and the label returns.
    EXPECT_TRUE(labelled->inq_label()->isVisible());

    // Hovering a line without label only brightens its light line.
    canvas.move(QPointF(540, 200), false);
    // Edge 1 runs down x = 540 from y 40 to 360, so (540, 200) is on the line and far from both
    // handles.
    EXPECT_TRUE(plain->is_hovered());
    EXPECT_EQ(plain->inq_light_line()->pen().color().alpha(), 255);
    canvas.move(QPointF(300, 200), false);
    EXPECT_FALSE(plain->is_hovered());
    EXPECT_EQ(plain->inq_light_line()->pen().color().alpha(), 128);
}

} // namespace
