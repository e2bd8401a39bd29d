/*
 * Checks the depth of field as an operation in a net: its weight and strength numbers, its
 * handling of the selection, and redraws of a part. The fixture's make() builds a source with a
 * ramp as selection 3, connects the operation and sets its Area and radius, after which the tests
 * render it and compare pixels. The flat case builds its own net instead, because it needs the
 * Area left unset at first.
 */
#include "operations/blur/DepthOfFieldOp.h"

#include "operations/core/net/OperationNet.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

class DepthOfFieldOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_blur_test_kinds(); }

    // A scene whose selection 3 is a left-to-right ramp (sharp on the left).
    static DepthOfFieldOp* make(OperationNet& net, int type, float percent, int width = 240, int height = 160)
    {
        const int grey = type == bgra16 ? grey16 : grey8;
        auto depth = std::make_unique<ZGeneralPixelMap>(width, height, grey);
        const int top = type == bgra16 ? 65535 : 255;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set_sample(*depth, x, y, 0, static_cast<int>(static_cast<int64_t>(top) * x / (width - 1)));
        // The ramp divides by width - 1, so width must be at least 2. At 240 columns and eight
        // bits, column 120 gets 255 * 120 / 239 = 128.
        auto* source = add_map_source(net, make_scene(width, height, type).release(), {{3, depth.release()}});
        auto* op = static_cast<DepthOfFieldOp*>(net.add_operation(OpTypeIds::depth_of_field, 1, 0, nullptr));
        op->set_input(source, 0, 0);
        net.set_parameter(op->area_parameter(), 3);
        net.set_parameter(op->radius_parameter(), percent);
        return op;
    }
};

TEST_F(DepthOfFieldOpTest, UpsampleWeightsAreTheSampledGaussian)
{
    DepthOfFieldInternalTyped<uint8_t> k(3);
    const int expected[3][3] = {{483, 675, 248}, {675, 942, 346}, {248, 346, 127}};
    for (int l = 0; l < 3; ++l)
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(k.inq_upsample_weight(0, 0, l, m), expected[l][m]) << l << m;
    // Odd parities mirror the even ones.
    EXPECT_EQ(k.inq_upsample_weight(1, 1, 2, 2), 483);
    // The numbers fit 229.5 per percent, halved for each level and cut to an integer last: 8 *
    // 229.5 / 4 = 459, where cutting first would give 458.
    EXPECT_EQ(DepthOfFieldInternal::calc_strength(1.0f, 0), 229);
    EXPECT_EQ(DepthOfFieldInternal::calc_strength(8.0f, 2), 459);
    EXPECT_EQ(DepthOfFieldInternal::calc_strength(0.0f, 0), 0);
}

TEST_F(DepthOfFieldOpTest, SharpWhereTheSelectionIsZeroAndUniformStaysUniform)
{
    for (int type : {bgra8, bgra16}) {
        OperationNet net("Dof", 1);
        DepthOfFieldOp* op = make(net, type, 3.0f);
        const auto out = render(net, op);
        const auto in = render(net, op->inq_input_source(0));
        ASSERT_TRUE(out && in);
        // Column 0 has selection 0: copied exactly.
        for (int y = 0; y < 160; ++y)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(sample(*out, 0, y, k), sample(*in, 0, y, k));
        // The blurred right side is smoother than the input.
        const ZIntRect right(200, 20, 236, 140);
        EXPECT_GT(mean_difference(*crop(*out, right), *crop(*in, right)), 0.5);
    }
    OperationNet flat_net("Dof", 1);
    auto full_sel = make_flat(64, 64, grey8, 255);
    auto* source = add_map_source(flat_net, make_flat(64, 64, bgra8, 77).release(), {{5, full_sel.release()}});
    auto* op = static_cast<DepthOfFieldOp*>(flat_net.add_operation(OpTypeIds::depth_of_field, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    flat_net.set_parameter(op->radius_parameter(), 20.0f);
    // Without an Area there is no output.
    EXPECT_EQ(op->inq_output(0), nullptr);
    // A missing Area id takes the input's first selection.
    op->check_components();
    EXPECT_EQ(op->area_parameter()->inq_value(), 5);
    EXPECT_NE(op->inq_output(0), nullptr);
    const auto out = render(flat_net, op);
    ASSERT_TRUE(out);
    // A weighted mean of equal values is exact in integers: 77 * total / total is 77 whatever the
    // weights.
    EXPECT_TRUE(same_pixels(*out, *make_flat(64, 64, bgra8, 77), 3));
}

TEST_F(DepthOfFieldOpTest, PartialRedrawMatchesTheFullRender)
{
    OperationNet a("Dof", 1);
    DepthOfFieldOp* op = make(a, bgra8, 4.0f);
    const auto full = render(a, op);
    // A second net that has rendered nothing yet, so the part is worked out by itself. The area
    // lies inside the picture, so blurring its border needs pixels from beyond it.
    OperationNet b("Dof", 1);
    DepthOfFieldOp* op2 = make(b, bgra8, 4.0f);
    const ZIntRect area(64, 32, 192, 128);
    const auto part = render_area(b, op2, area);
    ASSERT_TRUE(full && part);
    EXPECT_TRUE(same_pixels(*crop(*full, area), *part, 3));
}

} // namespace
