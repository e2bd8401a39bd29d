// The Offset on the canvas: one handle and no lines; a drag is one
// "Drag Point" undo step that moves the second picture, and its undo puts
// the handle back.
#include "operations/merge/MergeOp.h"

#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/merge/support/MergeTestSupport.h"

#include <QApplication>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

TEST(MergeOpHandleTest, DraggedOffsetIsOneUndoStep)
{
    register_merge_test_kinds();
    OperationNet net("Main", 1);
    CanvasScene canvas;
    QueueEditor editor(&net);
    canvas.top->set_editor(&editor);
    auto* a = add_map_source(net, make_flat(600, 400, bgra8, 0).release());
    auto* b = add_map_source(net, make_flat(100, 100, bgra8, 200).release());
    MergeOp* op = add_merge(net, a, b);
    // With the stack emptied after the net is built, the count of 1 checked below can come from
    // the drag alone.
    net.clear_undo_stack();

    op->create_canvas_items(canvas.top);
    ASSERT_EQ(op->inq_point_items().size(), 1);
    EXPECT_TRUE(op->inq_edge_items().isEmpty());
    EXPECT_EQ(op->inq_point_items()[0]->inq_parameter(), op->offset_parameter());
    EXPECT_EQ(op->inq_point_items()[0]->pos(), QPointF(0, 0));

    // The press lands one unit off the handle at (0, 0), yet the Offset must become the release
    // point (251, 120), not the distance dragged, (250, 119).
    canvas.drag(QPointF(1, 1), QPointF(251, 120));
    editor.wait_idle();
    QApplication::processEvents();
    EXPECT_EQ(op->offset_parameter()->inq_value(), QPointF(251, 120));
    EXPECT_EQ(op->inq_point_items()[0]->pos(), QPointF(251, 120));
    EXPECT_EQ(net.inq_undo_stack()->count(), 1);
    EXPECT_EQ(net.inq_undo_stack()->text(0), QStringLiteral("Drag Point"));
    // With its corner at (251, 120) the 100 x 100 picture covers x 251 to 350 and y 120 to 219, so
    // the samples sit on both sides of its left, right and bottom edges.
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 250, 150, 0), 0);
    EXPECT_EQ(sample(*out, 251, 150, 0), 200);
    EXPECT_EQ(sample(*out, 350, 219, 0), 200);
    EXPECT_EQ(sample(*out, 351, 219, 0), 0);
    EXPECT_EQ(sample(*out, 300, 220, 0), 0);

    // The undo is posted to the editor, so the wait and the event pass have to come before the
    // values are read.
    editor.post([&net] { net.undo(); });
    editor.wait_idle();
    QApplication::processEvents();
    EXPECT_EQ(op->offset_parameter()->inq_value(), QPointF(0, 0));
    EXPECT_EQ(op->inq_point_items()[0]->pos(), QPointF(0, 0));
    op->create_canvas_items(nullptr);
}

} // namespace
