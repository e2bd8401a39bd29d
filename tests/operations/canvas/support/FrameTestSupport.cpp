/*
 * Supplies a move/rotate/scale operation with four stored corners and a source whose output can be
 * given any size, and joins the two for the frame tests. add_frame_op() registers both kinds,
 * sizes the source and connects it to input 0; put_corners() then places the frame.
 */
#include "tests/operations/canvas/support/FrameTestSupport.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

MetaTestFrameOp::MetaTestFrameOp()
    : bottom_left_meta(QStringLiteral("Bottom left"), QString(), true, 0.25, 0.25),
      top_right_meta(QStringLiteral("Top right"), QString(), true, 0.75, 0.75),
      bottom_right_meta(QStringLiteral("Bottom right"), QString(), true, 0.75, 0.25),
      top_left_meta(QStringLiteral("Top left"), QString(), true, 0.25, 0.75),
      opacity_meta(QStringLiteral("Opacity"), QString(), false, 1.0f, 0.0f, 1.0f, 0.0f)
{
}

const MetaParameter* MetaTestFrameOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &bottom_left_meta;
    case 1:
        return &top_right_meta;
    case 2:
        return &bottom_right_meta;
    case 3:
        return &top_left_meta;
    case 4:
        return &opacity_meta;
    default:
        return nullptr;
    }
}

PixelMapOperation* MetaTestFrameOp::create_operation()
{
    return new TestFrameOp(this);
}

TestFrameOp::TestFrameOp(MetaTestFrameOp* meta)
    : MoveRotateScalePMO(meta),
      bottom_left(1, &meta->bottom_left_meta, this),
      top_right(1, &meta->top_right_meta, this),
      bottom_right(1, &meta->bottom_right_meta, this),
      top_left(1, &meta->top_left_meta, this),
      opacity(1, &meta->opacity_meta, this)
{
}

Parameter* TestFrameOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &bottom_left;
    case 1:
        return &top_right;
    case 2:
        return &bottom_right;
    case 3:
        return &top_left;
    case 4:
        return &opacity;
    default:
        return nullptr;
    }
}

// Corners are numbered round the frame, unlike the parameters: corner 1 is the bottom right, which
// is parameter 2, and corner 2 is the top right, parameter 1.
ParameterPoint* TestFrameOp::inq_corner_parameter(int i)
{
    switch (i) {
    case 0:
        return &bottom_left;
    case 1:
        return &bottom_right;
    case 2:
        return &top_right;
    case 3:
        return &top_left;
    default:
        return nullptr;
    }
}

void TestFrameOp::put_corners(const QPointF& c0, const QPointF& c1, const QPointF& c2, const QPointF& c3)
{
    bottom_left.store_value(c0.x(), c0.y());
    bottom_right.store_value(c1.x(), c1.y());
    top_right.store_value(c2.x(), c2.y());
    top_left.store_value(c3.x(), c3.y());
    // Comes after all four stores, so the frame is never rebuilt from a mix of old and new
    // corners.
    update_from_corners(true);
}

PixelMapOperation* MetaTestSizeSourceOp::create_operation()
{
    return new TestSizeSourceOp(this);
}

void TestSizeSourceOp::set_size(int width, int height)
{
    set_output(0, new ZVirtualGeneralPixelMap(width, height, 4, 0, 0));
}

void register_frame_test_kinds()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    OpRegistry::instance().register_op(new MetaTestFrameOp);
    OpRegistry::instance().register_op(new MetaTestSizeSourceOp);
}

TestFrameOp* add_frame_op(OperationNet& net, int width, int height)
{
    register_frame_test_kinds();
    // The casts here rest on each type id creating exactly this class, so the kinds must be
    // registered first.
    auto* source = static_cast<TestSizeSourceOp*>(net.add_operation(MetaTestSizeSourceOp::type_id, 0, 0, nullptr));
    // Sized before it is connected, so the frame operation finds an output of the right size on
    // its input from the start.
    source->set_size(width, height);
    auto* op = static_cast<TestFrameOp*>(net.add_operation(MetaTestFrameOp::type_id, 0, 1, nullptr));
    op->set_input(source, 0, 0);
    // Forgets the steps of the set-up, so that a test's undo stack holds only its own changes.
    net.clear_undo_stack();
    return op;
}
