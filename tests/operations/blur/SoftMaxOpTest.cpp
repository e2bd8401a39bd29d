/*
 * Checks the soft maximum from its weight table up to the finished operation. The first tests set
 * up a kernel with set_kernel, a type (0 brightens, 1 darkens) and optionally a mask, run it on
 * tiny maps and compare samples with values worked out by hand. The last test builds whole nets
 * with a map source and compares a partial redraw with the same part of a full one, at levels 0
 * and 1.
 */
#include "operations/blur/SoftMaxOp.h"

#include "operations/core/net/OperationNet.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Every test gets the operation kinds registered first; add_operation in the last test looks the
// soft maximum up by its type id.
class SoftMaxOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_blur_test_kinds(); }
};

TEST_F(SoftMaxOpTest, WeightsScaleAndStepFollowRadiusAndQuality)
{
    // The weights are scale * exp(-1.5 * d * d / (radius * radius)), truncated, with scale 900000
    // / half_width. At radius 2 and d = 1 that is 450000 * 0.68729 = 309280. Zero, negative and
    // NaN radii all give a lone centre weight, which leaves the picture as it is.
    const struct {
        float radius;
        float quality;
        int half_width;
        int scale;
        std::vector<int32_t> weights;
        int step;
    } cases[] = {
        {1.0f, 1.0f, 1, 900000, {200817, 900000, 200817}, 1},
        {2.0f, 1.0f, 2, 450000, {100408, 309280, 450000, 309280, 100408}, 1},
        {0.5f, 1.0f, 1, 900000, {2230, 900000, 2230}, 1},
        {0.0f, 1.0f, 1, 900000, {0, 900000, 0}, 1},
        {-3.0f, 0.0f, 1, 900000, {0, 900000, 0}, 1},
        {std::nanf(""), 0.5f, 1, 900000, {0, 900000, 0}, 1},
    };
    for (const auto& c : cases) {
        SoftMaxInternalTyped<uint8_t> k(3);
        k.set_kernel(c.radius, c.quality);
        EXPECT_EQ(k.half_width, c.half_width) << c.radius;
        EXPECT_EQ(k.weight_scale, c.scale) << c.radius;
        EXPECT_EQ(k.weights, c.weights) << c.radius;
        EXPECT_EQ(k.step, c.step) << c.radius;
    }
    SoftMaxInternalTyped<uint8_t> big(1);
    big.set_kernel(100.0f, 0.2f);
    EXPECT_EQ(big.weight_scale, 9000);
    EXPECT_EQ(big.step, 6);
    // At quality 0 the step is half the half-width: 50 for 100 and 5 for 10.
    big.set_kernel(100.0f, 0.0f);
    EXPECT_EQ(big.step, 50);
    big.set_kernel(10.0f, 0.0f);
    EXPECT_EQ(big.step, 5);
    big.set_kernel(127.0f, 1.0f);
    EXPECT_EQ(big.step, 1);
    big.set_kernel(128.0f, 1.0f);
    EXPECT_EQ(big.step, 2);
    SoftMaxInternalTyped<uint16_t> wide(1);
    wide.set_kernel(1.0f, 1.0f);
    // The 16-bit scale is 100 times smaller, so that weight times sample stays within 32 bits:
    // 9000 * 65535 fits, 900000 * 65535 would not.
    EXPECT_EQ(wide.weight_scale, 9000);
}

TEST_F(SoftMaxOpTest, SpreadsABrightSampleAndDarkensTheSame)
{
    // One 255 on black, radius 1, quality 1: 56 beside, 12 diagonally.
    for (int bands : {1, 2, 7}) {
        // Seven bands cut the 9 rows into pieces of one or two, so the bright sample must reach
        // rows that other bands compute.
        auto in = make_flat(9, 9, grey8, 0);
        set_sample(*in, 4, 4, 0, 255);
        SoftMaxInternalTyped<uint8_t> k(1);
        k.set_kernel(1.0f, 1.0f);
        k.soft_max_type = 0;
        ZGeneralPixelMap out(9, 9, grey8);
        run_in_bands(k, {in.get()}, out, bands);
        EXPECT_EQ(sample(out, 4, 4, 0), 255);
        // 200817 * 255 / 900000 truncates to 56. A diagonal neighbour goes through both passes,
        // and 200817 * 56 / 900000 truncates to 12.
        EXPECT_EQ(sample(out, 3, 4, 0), 56);
        EXPECT_EQ(sample(out, 4, 5, 0), 56);
        EXPECT_EQ(sample(out, 5, 5, 0), 12);
        EXPECT_EQ(sample(out, 3, 3, 0), 12);
        // Two columns away is outside a window of half-width 1.
        EXPECT_EQ(sample(out, 2, 4, 0), 0);
    }
    // Darken of one 0 on white: 199 beside, 243 diagonally.
    auto white = make_flat(9, 9, bgra8, 255);
    for (int k = 0; k < 3; ++k)
        set_sample(*white, 4, 4, k, 0);
    SoftMaxInternalTyped<uint8_t> dark(3);
    dark.set_kernel(1.0f, 1.0f);
    dark.soft_max_type = 1;
    // The colour samples start at 7 and have to be overwritten, while make_flat sets channel 3 to
    // 255, the value expected back below.
    ZGeneralPixelMap out = *make_flat(9, 9, bgra8, 7);
    run_in_bands(dark, {white.get()}, out, 3);
    EXPECT_EQ(sample(out, 4, 4, 0), 0);
    EXPECT_EQ(sample(out, 4, 3, 1), 199);
    EXPECT_EQ(sample(out, 3, 3, 2), 243);
    // Channel 3 is never written.
    EXPECT_EQ(sample(out, 3, 3, 3), 255);
    EXPECT_EQ(sample(out, 0, 0, 3), 255);
}

TEST_F(SoftMaxOpTest, MasksBlendInBothPassesAndNeverReadOutsideTheMask)
{
    // A full mask lowers flat 200 to 198; an empty mask copies the input.
    auto flat = make_flat(12, 10, grey8, 200);
    auto full = make_flat(12, 10, grey8, 255);
    auto none = make_flat(12, 10, grey8, 0);
    SoftMaxInternalTyped<uint8_t> k(1);
    k.set_kernel(3.0f, 1.0f);
    k.use_mask = true;
    k.soft_max_type = 0;
    ZGeneralPixelMap out(12, 10, grey8);
    run_in_bands(k, {flat.get(), full.get()}, out, 2);
    // Each pass loses a little to the shift by 8: 200 * 255 >> 8 is 199, then 199 * 255 >> 8 is
    // 198.
    EXPECT_EQ(sample(out, 6, 5, 0), 198);
    EXPECT_EQ(sample(out, 0, 0, 0), 198);
    auto pattern = make_pattern(12, 10, grey8);
    run_in_bands(k, {pattern.get(), none.get()}, out, 4);
    EXPECT_TRUE(same_pixels(out, *pattern, 1));

    // A mask only as large as the region: the column pass's apron columns
    // lie outside it and count as unselected.
    auto small_mask = make_flat(4, 10, grey8, 255);
    ZGeneralPixelMap banded(12, 10, grey8);
    banded.fill_grey_all(0);
    ZGeneralPixelMap* ins[2] = {pattern.get(), small_mask.get()};
    // Input column 4 pairs with mask column 0. The apron columns left of 4 and from 8 on therefore
    // fall at negative mask columns or at 4 and beyond.
    const ZIntRect rects[2] = {ZIntRect(4, 0, 8, 10), ZIntRect(0, 0, 4, 10)};
    ZGeneralPixelMap* outs[1] = {&banded};
    // Called directly, because run_in_bands gives every input the same rectangle and here the mask
    // needs its own.
    k.apply_to_region(ins, rects, outs, ZIntPoint(4, 0), ZIntPoint(4, 0), 0);
    // Every output sample is a blend of a soft maximum, so at least ~the input.
    for (int y = 0; y < 10; ++y)
        for (int x = 4; x < 8; ++x)
            EXPECT_GE(sample(banded, x, y, 0) + 2, sample(*pattern, x, y, 0) * 255 / 256);
}

TEST_F(SoftMaxOpTest, CoarseStepSkipsThePixelNearTheBorder)
{
    // Radius 10 at quality 0: step 5. At row 3 the column taps are at
    // offsets -3, 2 and 7: the pixel's own row is not sampled.
    auto in = make_flat(5, 40, grey8, 0);
    set_sample(*in, 2, 3, 0, 255);
    SoftMaxInternalTyped<uint8_t> k(1);
    k.set_kernel(10.0f, 0.0f);
    ASSERT_EQ(k.step, 5);
    k.soft_max_type = 0;
    ZGeneralPixelMap out(5, 40, grey8);
    run_in_bands(k, {in.get()}, out, 1);
    // The taps for row 3 read rows 0, 5 and 10, which are all black, so the 255 is missed.
    EXPECT_LT(sample(out, 2, 3, 0), 255);
}

TEST_F(SoftMaxOpTest, OperationMatchesPartialRedrawAndPassesThroughAtRadiusZero)
{
    for (int type : {bgra8, grey16}) {
        auto make_net = [&](OperationNet& net) {
            auto* source = add_map_source(net, make_scene(200, 150, type).release());
            auto* op = static_cast<SoftMaxOp*>(net.add_operation(OpTypeIds::soft_max, 1, 0, nullptr));
            op->set_input(source, 0, 0);
            // Asked before the radius is set, while the parameters still have their defaults.
            EXPECT_TRUE(op->is_pass_through(0));
            net.set_parameter(op->radius_parameter(), 2.2f);
            net.set_parameter(op->type_parameter(), type == grey16 ? 1 : 0);
            return op;
        };
        OperationNet a("SoftMax", 1);
        SoftMaxOp* op = make_net(a);
        const auto full = render(a, op);
        ASSERT_TRUE(full);
        // A second net of its own, so the partial redraw cannot draw on results of the full one.
        OperationNet b("SoftMax", 1);
        SoftMaxOp* op2 = make_net(b);
        const ZIntRect area(33, 17, 150, 121);
        const auto part = render_area(b, op2, area);
        ASSERT_TRUE(part);
        EXPECT_TRUE(same_pixels(*crop(*full, area), *part, 3)) << type;
        OperationNet a1("SoftMax", 1);
        SoftMaxOp* op3 = make_net(a1);
        OperationNet b1("SoftMax", 1);
        SoftMaxOp* op4 = make_net(b1);
        const auto full1 = render(a1, op3, 1);
        // The area is given in level 0 pixels. All its edges are even, so at level 1 it is exactly
        // (16, 8, 75, 60).
        const auto part1 = render_area(b1, op4, ZIntRect(32, 16, 150, 120), 1);
        ASSERT_TRUE(full1 && part1);
        EXPECT_TRUE(same_pixels(*crop(*full1, ZIntRect(16, 8, 75, 60)), *part1, 3)) << type;
    }
}

} // namespace
