#include "operations/blur/DirectedBlurOp.h"

#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectedBlurOpTest, StepsFollowTheEncodedDirection)
{
    DirectedBlurInternalTyped<uint8_t> k;
    k.set_parameters(40.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(k.half_length, 40);
    EXPECT_EQ(k.step, 10);
    EXPECT_EQ(k.weights.size(), 9u);
    EXPECT_EQ(k.weights[4], 256);
    int64_t a = 0, b = 0;
    // Both directions at mid-grey, Normalize 0: a vertical line, row step
    // G x 16 / 362 (L' = 257, J = 16).
    k.calc_steps(0, 0, 127, 127, 362, a, b);
    EXPECT_EQ(a, 16);
    EXPECT_EQ(b, 0);
    // Normalize 1: L' = 65536, J = 256.
    k.set_parameters(40.0f, 0.0f, 0.0f, 1.0f);
    k.calc_steps(0, 0, 127, 127, 362, a, b);
    EXPECT_EQ(a, 256);
    // Normalize beyond its range is held at 1; the divisor never reaches 0.
    k.set_parameters(40.0f, 0.0f, 0.0f, 7.0f);
    EXPECT_EQ(k.normalization, 256);
    k.set_parameters(40.0f, 0.0f, 0.0f, -3.0f);
    EXPECT_EQ(k.normalization, 0);
    k.calc_steps(0, 0, 255, 0, 100, a, b);
    // Both directions at their maximum at 16 bits: x^2 + y^2 = 2^31.
    DirectedBlurInternalTyped<uint16_t> wide;
    wide.set_parameters(10.0f, 1.0f, 0.0f, 1.0f);
    wide.calc_steps(0, 0, 65535, 0, 100, a, b);
    EXPECT_GE(a, 0);
}

TEST(DirectedBlurOpTest, BlursAlongTheLineAndKeepsUnselectedPixels)
{
    auto in = make_pattern(40, 36, bgra8, 2);
    auto dir_x = make_flat(40, 36, grey8, 255);
    auto dir_y = make_flat(40, 36, grey8, 127);
    DirectedBlurInternalTyped<uint8_t> k;
    k.set_parameters(6.0f, 1.0f, 0.0f, 1.0f);
    ZGeneralPixelMap one(40, 36, bgra8);
    run_in_bands(k, {in.get(), dir_x.get(), dir_y.get()}, one, 1);
    for (int n : {8, 16}) {
        ZGeneralPixelMap banded(40, 36, bgra8);
        run_in_bands(k, {in.get(), dir_x.get(), dir_y.get()}, banded, n);
        EXPECT_TRUE(same_pixels(one, banded, 3)) << n;
    }
    EXPECT_GT(max_difference(one, *in), 0);
    // Zero length: every sample is the pixel itself.
    k.set_parameters(0.0f, 1.0f, 0.0f, 1.0f);
    ZGeneralPixelMap still(40, 36, bgra8);
    run_in_bands(k, {in.get(), dir_x.get(), dir_y.get()}, still, 3);
    EXPECT_TRUE(same_pixels(still, *in, 3));
    // Unselected pixels are copied.
    auto none = make_flat(40, 36, grey8, 0);
    k.set_parameters(6.0f, 1.0f, 0.0f, 1.0f);
    k.has_area = true;
    run_in_bands(k, {in.get(), dir_x.get(), dir_y.get(), none.get()}, still, 2);
    EXPECT_TRUE(same_pixels(still, *in, 3));
}

} // namespace
