/*
 * Drives the on-canvas frame of an operation with presses, moves and releases and checks what
 * reaches the corner parameters, the undo stack and the items. A drag passes from an item through
 * the queueing editor to the net, and the changed corners then reposition the item. Because that
 * path is queued, the drag tests call settle() before they look at results. Other tests read
 * geometry and painted pixels directly, swap the frame for a placeholder, or remove the items.
 */
#include "operations/canvas/MoveRotateScaleWidget.h"

#include "operations/core/net/OperationNet.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/canvas/support/FrameTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The editor holds a pointer to net and is declared after it, so it is destroyed first. op is a
// plain pointer to the operation that add_frame_op put into net.
class MoveRotateScaleWidgetTest : public ::testing::Test {
protected:
    // The order matters: the editor is in place before the items are created, and the undo stack
    // and log are emptied last, so tests can count groups from 0. The frame starts with corners
    // from (250, 175) to (350, 225) in a 600 x 400 input.
    void SetUp() override
    {
        op = add_frame_op(net, 600, 400);
        put_frame({300, 200}, 100, 50);
        canvas.top->set_editor(&editor);
        op->create_canvas_items(canvas.top);
        net.clear_undo_stack();
        editor.take_log();
    }

    void put_frame(const QPointF& c, double w, double h)
    {
        // Corners run round the frame from the smallest x and y: 0 to 1 spans the width and 1 to 2
        // the height.
        op->put_corners(c + QPointF(-w / 2, -h / 2), c + QPointF(w / 2, -h / 2), c + QPointF(w / 2, h / 2),
                        c + QPointF(-w / 2, h / 2));
    }

    // Carries out what the items asked, then the rebuilds they queued.
    void settle()
    {
        // The edits have to run first because they cause the rebuilds. The second processEvents()
        // gives a turn to events posted while the first one ran.
        editor.wait_idle();
        QApplication::processEvents();
        QApplication::processEvents();
    }

    // Null when there is no item or when a placeholder stands in for the frame, which tests use to
    // tell the two items apart.
    MoveRotateScaleWidget* frame() const { return dynamic_cast<MoveRotateScaleWidget*>(op->inq_widget()); }
    QUndoStack* stack() { return net.inq_undo_stack(); }

    OperationNet net{"Canvas", 1};
    CanvasScene canvas;
    QueueEditor editor{&net};
    TestFrameOp* op = nullptr;
};

void expect_widget_point(const QPointF& actual, const QPointF& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

// Alpha of the frame's own drawing at item point p, painted at scale 1.
QImage paint_frame(MoveRotateScaleWidget* item)
{
    QImage image(240, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(120, 70);
    QStyleOptionGraphicsItem option;
    // Calling paint() directly draws this item alone; the ring is a child item and stays out of
    // the image.
    item->paint(&painter, &option, nullptr);
    return image;
}

int alpha_at(const QImage& image, int x, int y)
{
    // Undoes the translation in paint_frame(): item point (0, 0) is pixel (120, 70), so the 100 x
    // 50 frame covers x 70 to 170 and y 45 to 95.
    return qAlpha(image.pixel(x + 120, y + 70));
}

TEST_F(MoveRotateScaleWidgetTest, FrameItemFollowsTheFrameWithRingAndHandles)
{
    MoveRotateScaleWidget* item = frame();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->parentItem(), canvas.top);
    expect_widget_point(item->pos(), {300, 200});
    EXPECT_DOUBLE_EQ(item->rotation(), 0.0);
    EXPECT_EQ(item->boundingRect(), QRectF(-50, -25, 100, 50));
    // The radius is 0.4 of the shorter side: 0.4 * 50 = 20 here, and 0.4 * 60 = 24 for the 60 x 80
    // frame further down.
    EXPECT_DOUBLE_EQ(item->inq_rotate_handle()->inq_radius(), 20.0);
    EXPECT_EQ(item->inq_rotate_handle()->parentItem(), item);
    const QPointF corners[4] = {{-50, -25}, {50, -25}, {50, 25}, {-50, 25}};
    const QPointF edges[4] = {{0, -25}, {50, 0}, {0, 25}, {-50, 0}};
    const Qt::CursorShape corner_cursors[4] = {Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                               Qt::SizeBDiagCursor};
    const Qt::CursorShape edge_cursors[4] = {Qt::SizeVerCursor, Qt::SizeHorCursor, Qt::SizeVerCursor,
                                             Qt::SizeHorCursor};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(item->inq_corner_handle(i)->pos(), corners[i]) << i;
        EXPECT_EQ(item->inq_edge_handle(i)->pos(), edges[i]) << i;
        EXPECT_EQ(item->inq_corner_handle(i)->cursor().shape(), corner_cursors[i]);
        EXPECT_EQ(item->inq_edge_handle(i)->cursor().shape(), edge_cursors[i]);
        // With this flag the 10 x 10 handle rectangle keeps its size on screen at any zoom.
        EXPECT_TRUE(item->inq_corner_handle(i)->flags() & QGraphicsItem::ItemIgnoresTransformations);
        EXPECT_EQ(item->inq_corner_handle(i)->rect(), QRectF(-5, -5, 10, 10));
    }

    // The item turns and moves with the corners: a quarter turn about (200, 150).
    net.set_parameter(&op->bottom_left, 225, 100, false);
    // Corner 0 to corner 1 is now (0, 100), which gives 90 degrees and width 100. Corner 1 to
    // corner 2 is (-50, 0), which gives height 50. The frame passes through skewed shapes on the
    // way, so it is checked only after the fourth write.
    net.set_parameter(&op->bottom_right, 225, 200, false);
    net.set_parameter(&op->top_right, 175, 200, false);
    net.set_parameter(&op->top_left, 175, 100, false);
    expect_widget_point(item->pos(), {200, 150});
    EXPECT_NEAR(item->rotation(), 90.0, 1e-9);
    EXPECT_EQ(item->boundingRect(), QRectF(-50, -25, 100, 50));
    EXPECT_GE(canvas.top->n_handles_changed, 1);
}

TEST_F(MoveRotateScaleWidgetTest, LinesLeaveGapsAtTheHandles)
{
    const QImage image = paint_frame(frame());
    // Lower side (y = -25): drawn from -39 to -11 and from 11 to 39.
    for (int x : {-38, -25, -12, 12, 25, 38})
        EXPECT_GT(alpha_at(image, x, -25), 0) << x;
    // Each gap reaches 11 units from a handle's centre: 50 - 11 = 39 at the corners and 11 on both
    // sides of the middle.
    for (int x : {-48, -42, -8, 0, 8, 42, 48})
        EXPECT_EQ(alpha_at(image, x, -25), 0) << x;
    // Left side (x = -50): from -14 to -11 and 11 to 14.
    EXPECT_GT(alpha_at(image, -50, -13), 0);
    EXPECT_EQ(alpha_at(image, -50, 0), 0);
    // y = 20 falls in the gap of the corner at 25, which begins at 25 - 11 = 14.
    EXPECT_EQ(alpha_at(image, -50, 20), 0);
    // Inside the frame nothing is drawn by a kind without decoration.
    EXPECT_EQ(alpha_at(image, 20, 10), 0);
}

TEST_F(MoveRotateScaleWidgetTest, SizeChangesRebuildOnlyWhenTheyMatter)
{
    MoveRotateScaleWidget* item = frame();
    RotateWidget* ring = item->inq_rotate_handle();
    const QPainterPath before = ring->path();
    // A change of 1e-9 counts as no change, so the ring keeps its path.
    item->set_size(100 + 1e-9, 50);
    EXPECT_EQ(ring->path(), before);
    item->set_size(60, 80);
    EXPECT_DOUBLE_EQ(ring->inq_radius(), 24.0);
    EXPECT_EQ(item->inq_corner_handle(2)->pos(), QPointF(30, 40));

    // Painting at 200 % rebuilds the ring for 2 device pixels per unit:
    // t = 10, k = 1.5 item units.
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.scale(2, 2);
    QStyleOptionGraphicsItem option;
    ring->paint(&painter, &option, nullptr);
    EXPECT_DOUBLE_EQ(ring->inq_level_of_detail(), 2.0);
    const QRectF bounds = ring->path().boundingRect();
    // The outer edge is the radius plus k: 24 + 1.5 = 25.5.
    EXPECT_NEAR(bounds.left(), -25.5, 1e-6);
    EXPECT_NEAR(bounds.top(), -25.5, 1e-6);
    // The gap at +x is t = 10 high with the arrow head in it.
    EXPECT_FALSE(ring->path().contains(QPointF(25, 4)));
    // The gap covers y from -5 to 5. (25, 4) and (24.5, 6) are both about 25.2 to 25.3 from the
    // centre, within the outer edge, so only the gap separates them. (24, 0) hits the arrow head.
    EXPECT_TRUE(ring->path().contains(QPointF(24.5, 6)));
    EXPECT_TRUE(ring->path().contains(QPointF(24, 0)));
    EXPECT_TRUE(ring->path().contains(QPointF(0, 24)));
    EXPECT_FALSE(ring->path().contains(QPointF(0, 0)));
}

TEST_F(MoveRotateScaleWidgetTest, BodyDragIsOneMoveGroup)
{
    // (35, 15) from the centre is inside the frame but beyond the ring's radius of 20, so the
    // press takes the body. The drag totals (10, 5), and every corner shifts by that much.
    canvas.press({335, 215});
    canvas.move({338, 217});
    canvas.move({345, 220});
    canvas.release({345, 220});
    settle();
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), "Move Widget");
    expect_widget_point(op->inq_centre(), {310, 205});
    expect_widget_point(op->corner(0), {260, 180});
    expect_widget_point(frame()->pos(), {310, 205});
    EXPECT_EQ(op->inq_pending_canvas_writes(), 0);
    const QStringList log = editor.take_log();
    EXPECT_EQ(log.first(), "begin Move Widget");
    EXPECT_TRUE(log.contains("forced point 260,180"));

    // Undo puts the corners and the item back.
    editor.post([this] { net.undo(); });
    settle();
    expect_widget_point(op->corner(0), {250, 175});
    expect_widget_point(frame()->pos(), {300, 200});
}

TEST_F(MoveRotateScaleWidgetTest, ClickWithoutMovingWritesUnchangedCorners)
{
    canvas.press({335, 215});
    canvas.release({335, 215});
    settle();
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), "Move Widget");
    // The group holds one command for each corner even though no value differs.
    EXPECT_EQ(stack()->command(0)->childCount(), 4);
    expect_widget_point(op->corner(2), {350, 225});

    // A click on the ring writes nothing.
    canvas.press({286, 214});
    // (-14, 14) from the centre is 19.8 away, on the ring of radius 20. Unlike the body, the ring
    // leaves no undo group for a plain click.
    canvas.release({286, 214});
    settle();
    EXPECT_EQ(stack()->count(), 1);
}

TEST_F(MoveRotateScaleWidgetTest, HandleDragIsOneScaleGroup)
{
    // This is corner 2. Dragging it by (10, 10) adds 10 to width and height while corner 0 stays
    // put, so the centre moves by half, to (305, 205).
    canvas.press({350, 225});
    canvas.move({355, 230});
    canvas.move({360, 235});
    canvas.release({360, 235});
    settle();
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), "Scale Widget");
    EXPECT_NEAR(op->inq_width(), 110, 1e-9);
    EXPECT_NEAR(op->inq_height(), 60, 1e-9);
    expect_widget_point(op->corner(0), {250, 175});
    expect_widget_point(op->corner(2), {360, 235});
    EXPECT_EQ(frame()->boundingRect(), QRectF(-55, -30, 110, 60));

    // An edge handle moves only its own side.
    net.clear_undo_stack();
    // The frame now spans (250, 175) to (360, 235), so edge 3 sits at (250, 205). Of the drag
    // (-10, 85) only the x part counts: 110 + 10 = 120 wide, still 60 high.
    canvas.drag({250, 205}, {240, 290});
    settle();
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), "Scale Widget");
    EXPECT_NEAR(op->inq_width(), 120, 1e-9);
    EXPECT_NEAR(op->inq_height(), 60, 1e-9);
}

TEST_F(MoveRotateScaleWidgetTest, RingDragIsOneRotateGroup)
{
    // Pressed on the ring at 135 degrees, turned to 225.
    canvas.press({286, 214});
    // The pointer passes 180 degrees on its way from 135 to 225, a turn of 90 in all.
    canvas.move({280, 200});
    canvas.move({286, 186});
    canvas.release({286, 186});
    settle();
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), "Rotate Widget");
    EXPECT_NEAR(op->inq_angle(), M_PI / 2, 1e-9);
    EXPECT_NEAR(frame()->rotation(), 90.0, 1e-6);
    expect_widget_point(op->inq_centre(), {300, 200});
    // Corner 0 was (-50, -25) from the centre; a quarter turn makes that (25, -50), hence (325,
    // 150).
    expect_widget_point(op->corner(0), {325, 150});
}

TEST_F(MoveRotateScaleWidgetTest, PlaceholderLetsClicksThroughAndSelects)
{
    op->set_placeholder(true);
    auto* holder = dynamic_cast<PlaceHolderWidget*>(op->inq_widget());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(frame(), nullptr);
    EXPECT_EQ(holder->boundingRect(), QRectF(-50, -25, 100, 50));
    int selected = 0;
    QObject::connect(op, &PixelMapOperation::selected, [&selected](PixelMapOperation*) { ++selected; });
    // The same point starts a move when the frame is shown; here it must emit selected once and
    // write nothing.
    canvas.press({335, 215});
    canvas.release({335, 215});
    settle();
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(stack()->count(), 0);

    op->set_placeholder(false);
    ASSERT_NE(frame(), nullptr);
    expect_widget_point(frame()->pos(), {300, 200});
}

TEST_F(MoveRotateScaleWidgetTest, ItemsGoWithTheirParentOrTheirOperation)
{
    // A null parent takes the items away, and a later call with a real parent builds them anew.
    op->create_canvas_items(nullptr);
    EXPECT_EQ(op->inq_widget(), nullptr);
    EXPECT_TRUE(canvas.top->childItems().isEmpty());
    op->create_canvas_items(canvas.top);
    ASSERT_NE(frame(), nullptr);
    // The canvas deletes the item with its parent: the operation forgets it.
    delete frame();
    EXPECT_EQ(op->inq_widget(), nullptr);
    op->create_canvas_items(canvas.top);
    // Removal, clearing the undo stack and the pending events all run before the check, so it does
    // not show which of them deletes the item.
    net.remove_operation(op);
    net.clear_undo_stack();
    QApplication::processEvents();
    EXPECT_TRUE(canvas.top->childItems().isEmpty());
}

} // namespace
