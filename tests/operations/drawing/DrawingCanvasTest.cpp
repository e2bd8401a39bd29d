// The handles of crop, gradient and draw shape on the canvas: drags reach
// the parameters only through the editor queue, one "Drag Point" group each,
// and the kinds keep their own rules (crop's rectangle, the gradient's
// radius circle) on the way.
#include "operations/core/net/OperationNet.h"
#include "operations/drawing/DrawShapeOp.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "operations/drawing/GradientOp.h"
#include "operations/source/CropOp.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <QApplication>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Sets up a net with one 600 x 400 source, a canvas scene and an editor working on the net's
// queue. The handle positions in the tests follow from that picture size.
class DrawingCanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_source_test_kinds();
        register_drawing_ops();
        source = add_map_source(net, make_smooth(600, 400, bgra8).release());
        canvas.top->set_editor(&editor);
    }

    // The order matters: the editor must finish the queued changes first, because only then are
    // the events they cause for the canvas waiting to be processed.
    void settle()
    {
        editor.wait_idle();
        QApplication::processEvents();
    }

    template <class T>
    T* add(OpTypeId id)
    {
        // The undo stack is cleared at the end, so that a test counts only the steps made by its
        // own drags.
        auto* op = static_cast<T*>(net.add_operation(id, 1, 0, nullptr));
        op->set_input(source, 0, 0);
        net.clear_undo_stack();
        return op;
    }

    std::unique_ptr<ZGeneralPixelMap> render_on_editor(PixelMapOperation* op)
    {
        std::unique_ptr<ZGeneralPixelMap> out;
        // Rendering goes through the same queue as the changes, so the two cannot overlap.
        // Capturing locals by reference works because wait_idle returns only after the render has
        // finished.
        editor.post([&] { out = render(net, op); });
        editor.wait_idle();
        return out;
    }

    OperationNet net{"Canvas", 1};
    CanvasScene canvas;
    // Holds the address of the net, so it is declared after it. Members are destroyed in reverse
    // order, which ends the editor before the net.
    QueueEditor editor{&net};
    PixelMapOperation* source = nullptr;
};

} // namespace

TEST_F(DrawingCanvasTest, CropDragKeepsTheRectangleAndStaysInThePicture)
{
    auto* crop = add<CropOp>(OpTypeIds::crop);
    crop->create_canvas_items(canvas.top);
    ASSERT_EQ(crop->inq_point_items().size(), 4);
    ASSERT_EQ(crop->inq_edge_items().size(), 4);
    // Once around the rectangle, each side joining consecutive corners.
    EXPECT_NEAR(crop->inq_point_items()[0]->pos().x(), 60.0, 1e-3);
    // The default rectangle is inset by a tenth: 600 * 0.1 = 60 on the left and 400 * 0.9 = 360 at
    // the far side.
    EXPECT_NEAR(crop->inq_point_items()[2]->pos().y(), 360.0, 1e-3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(crop->inq_edge_items()[i]->inq_first(), crop->inq_point_items()[i]);
        // The modulo joins the last corner back to the first and closes the rectangle.
        EXPECT_EQ(crop->inq_edge_items()[i]->inq_second(), crop->inq_point_items()[(i + 1) % 4]);
    }

    canvas.drag(QPointF(60, 40), QPointF(100, 80));
    settle();
    // The whole drag arrives as one group with a single point request. The moves of the
    // neighbouring corners are not requests; they follow from setting the parameter.
    EXPECT_EQ(editor.take_log(), QStringList({"begin Drag Point", "point 100,80", "end"}));
    EXPECT_EQ(crop->bottom_left_parameter()->inq_value(), QPointF(100, 80));
    // The neighbours keep the sides straight: one takes over the dragged corner's y, the other its
    // x.
    EXPECT_DOUBLE_EQ(crop->bottom_right_parameter()->inq_value().y(), 80.0);
    EXPECT_DOUBLE_EQ(crop->top_left_parameter()->inq_value().x(), 100.0);
    // The handles of the corners that followed moved too.
    EXPECT_NEAR(crop->inq_point_items()[1]->pos().y(), 80.0, 1e-3);
    EXPECT_NEAR(crop->inq_point_items()[3]->pos().x(), 100.0, 1e-3);
    // The corners that followed belong to the same undo step as the dragged one.
    EXPECT_EQ(net.inq_undo_stack()->count(), 1);

    // Restricted handles: the farthest corner is (W - 1, H - 1).
    canvas.drag(QPointF(540, 360), QPointF(700, 520));
    settle();
    // The drag ends at (700, 520), outside the 600 x 400 picture, and each coordinate is limited
    // on its own.
    EXPECT_EQ(crop->top_right_parameter()->inq_value(), QPointF(599, 399));

    // One undo for each drag, posted to the editor because that is where the net is changed.
    editor.post([this] {
        net.undo();
        net.undo();
    });
    settle();
    EXPECT_NEAR(crop->bottom_left_parameter()->inq_value().x(), 60.0, 1e-4);
    EXPECT_NEAR(crop->bottom_left_parameter()->inq_value().y(), 40.0, 1e-4);
    // The handles follow an undo as well as a drag.
    EXPECT_NEAR(crop->inq_point_items()[3]->pos().x(), 60.0, 1e-3);
}

TEST_F(DrawingCanvasTest, GradientRadiusCircleComesAndGoesWithTheRadialType)
{
    auto* gradient = add<GradientOp>(OpTypeIds::gradient);
    gradient->create_canvas_items(canvas.top);
    EXPECT_EQ(gradient->inq_point_items().size(), 2);
    EXPECT_EQ(gradient->inq_edge_items().size(), 1);
    // The default type has no radius circle, so there is none until the type becomes radial.
    EXPECT_EQ(gradient->inq_radius_circle(), nullptr);
    editor.post([&] { net.set_parameter(gradient->type_parameter(), GradientOp::radial); });
    settle();
    ASSERT_NE(gradient->inq_radius_circle(), nullptr);
    // Radius 5 per cent of 400 rows.
    EXPECT_NEAR(gradient->inq_radius_circle()->inq_radius(), 20.0, 1e-3);
    editor.post([&] { net.set_parameter(gradient->radius_parameter(), 10.0f); });
    settle();
    // 10 per cent of the 400 rows; the existing circle follows the parameter.
    EXPECT_NEAR(gradient->inq_radius_circle()->inq_radius(), 40.0, 1e-3);
    editor.post([&] { net.set_parameter(gradient->type_parameter(), GradientOp::conical); });
    settle();
    QApplication::processEvents();
    // Leaving the radial type removes the circle but keeps both point handles.
    EXPECT_EQ(gradient->inq_radius_circle(), nullptr);
    EXPECT_EQ(gradient->inq_point_items().size(), 2);
}

TEST_F(DrawingCanvasTest, UndoOfAHandleDragRestoresThePixels)
{
    auto* gradient = add<GradientOp>(OpTypeIds::gradient);
    auto* shape = static_cast<DrawShapeOp*>(net.add_operation(OpTypeIds::draw_shape, 2, 0, nullptr));
    shape->set_input(gradient, 0, 0);
    // The shape was added after the helper had cleared the stack, so it has to be cleared once
    // more for the count below.
    net.clear_undo_stack();
    gradient->create_canvas_items(canvas.top);
    shape->create_canvas_items(canvas.top);
    const auto before = render_on_editor(shape);
    ASSERT_TRUE(before);
    // The gradient's End handle at (300, 400), the shape's Corner at
    // (150, 100).
    canvas.drag(QPointF(300, 400), QPointF(320, 200));
    settle();
    canvas.drag(QPointF(150, 100), QPointF(200, 120));
    settle();
    EXPECT_EQ(net.inq_undo_stack()->count(), 2);
    EXPECT_EQ(shape->corner_parameter()->inq_value(), QPointF(200, 120));
    const auto dragged = render_on_editor(shape);
    ASSERT_TRUE(dragged);
    // Shows that the drags changed the image at all; otherwise the comparison after the undo would
    // prove nothing.
    EXPECT_GT(max_difference(*dragged, *before), 0);
    // Takes back both drags, the shape's first and then the gradient's.
    editor.post([this] {
        net.undo();
        net.undo();
    });
    settle();
    const auto undone = render_on_editor(shape);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *before));
}
