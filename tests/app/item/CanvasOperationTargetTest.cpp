// Where the stand-in of an operation a project brought catches a click: a
// placed frame inside its four corners (turned as the frame is, not its
// bounding box), a crop inside the rectangle its handles go round, a
// gradient only along the line between its ends and within the reach
// around it, which follows the zoom; an operation without canvas items has
// no place.
#include "app/editor/CanvasOperationOutline.h"
#include "app/item/CanvasOperationTarget.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/drawing/GradientOp.h"
#include "operations/place/TextBoxOp.h"
#include "operations/source/CropOp.h"
#include "registration/AllOpsRegistration.h"

#include <gtest/gtest.h>

#include <QPainterPath>

namespace {

struct Probe {
    QPointF at;
    bool inside;
};

void expect_shape(const QPainterPath& shape, const std::vector<Probe>& probes, const char* what)
{
    for (const Probe& p : probes)
        EXPECT_EQ(shape.contains(p.at), p.inside) << what << " at (" << p.at.x() << ", " << p.at.y() << ")";
}

} // namespace

TEST(CanvasOperationTargetTest, FramesCropsAndGradientsCatchClicksWhereTheirItemsStand)
{
    register_all_ops();
    OperationNet net("Canvas", 1);

    // A text box turned by 45 degrees: a diamond around (100, 100).
    auto* frame = static_cast<TextBoxOp*>(net.add_operation(OpTypeIds::text_box, 1, 0, nullptr));
    ASSERT_NE(frame, nullptr);
    const QPointF corners[4] = {{100, 50}, {150, 100}, {100, 150}, {50, 100}};
    for (int i = 0; i < 4; ++i)
        frame->inq_corner_parameter(i)->set_value(corners[i].x(), corners[i].y());
    CanvasOperationTarget frame_target(nullptr, frame, canvas_operation_outline(frame), 1.0);
    expect_shape(frame_target.shape(), {{{100, 100}, true}, {{140, 100}, true}, {{60, 60}, false}, {{140, 140}, false}},
                 "the frame");

    auto* crop = static_cast<CropOp*>(net.add_operation(OpTypeIds::crop, 1, 0, nullptr));
    ASSERT_NE(crop, nullptr);
    crop->bottom_left_parameter()->set_value(10, 20);
    crop->bottom_right_parameter()->set_value(60, 20);
    crop->top_right_parameter()->set_value(60, 80);
    crop->top_left_parameter()->set_value(10, 80);
    CanvasOperationTarget crop_target(nullptr, crop, canvas_operation_outline(crop), 1.0);
    expect_shape(crop_target.shape(), {{{35, 50}, true}, {{64, 50}, true}, {{75, 50}, false}, {{35, 95}, false}},
                 "the crop");

    // A gradient's two ends and the line between them; at 4 x the reach
    // is a quarter as wide in picture pixels.
    auto* gradient = static_cast<GradientOp*>(net.add_operation(OpTypeIds::gradient, 1, 0, nullptr));
    ASSERT_NE(gradient, nullptr);
    gradient->start_parameter()->set_value(0, 100);
    gradient->end_parameter()->set_value(200, 100);
    CanvasOperationTarget line(nullptr, gradient, canvas_operation_outline(gradient), 1.0);
    expect_shape(line.shape(), {{{100, 100}, true}, {{100, 106}, true}, {{100, 112}, false}, {{-6, 100}, true},
                                {{100, 150}, false}},
                 "the gradient at 1 x");
    line.set_scale(4.0);
    expect_shape(line.shape(), {{{100, 101}, true}, {{100, 106}, false}}, "the gradient at 4 x");
    EXPECT_LE(line.boundingRect().top(), 98.0);
    EXPECT_GE(line.boundingRect().top(), 97.0);

    auto* blur = net.add_operation(OpTypeIds::blur, 1, 0, nullptr);
    ASSERT_NE(blur, nullptr);
    EXPECT_TRUE(canvas_operation_outline(blur).isEmpty());
    EXPECT_TRUE(canvas_operation_outline(nullptr).isEmpty());
}
