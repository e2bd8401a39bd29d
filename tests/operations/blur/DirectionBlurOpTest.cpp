#include "operations/blur/DirectionBlurOp.h"

#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectionBlurOpTest, VectorAndStepFollowDirectionAndQuality)
{
    DirectionBlurInternalTyped<uint8_t> k(3);
    k.set_vector(20.0f, 0.0f, 0.0f);
    EXPECT_EQ(k.dx, 20);
    EXPECT_EQ(k.dy, 0);
    EXPECT_EQ(k.half_length, 20);
    EXPECT_EQ(k.step, 5);
    k.set_vector(20.0f, 1.0f, 90.0f);
    EXPECT_EQ(k.dx, 0);
    EXPECT_EQ(k.dy, 20);
    EXPECT_EQ(k.step, 1);
    k.set_vector(10.0f, 0.0f, 45.0f);
    EXPECT_EQ(k.dx, 7);
    EXPECT_EQ(k.dy, 7);
    k.set_vector(0.6f, 0.5f, 30.0f);
    EXPECT_EQ(k.half_length, 0);
}

TEST(DirectionBlurOpTest, AveragesAlongTheLineAndKeepsUnselectedPixels)
{
    // A vertical bar blurred horizontally spreads along rows only.
    auto in = make_flat(30, 20, bgra8, 0);
    for (int y = 0; y < 20; ++y)
        for (int c = 0; c < 3; ++c)
            set_sample(*in, 15, y, c, 250);
    DirectionBlurInternalTyped<uint8_t> k(3);
    k.set_vector(4.0f, 1.0f, 0.0f);
    ZGeneralPixelMap out = *make_flat(30, 20, bgra8, 1);
    run_in_bands(k, {in.get()}, out, 4);
    // Nine samples (-4 .. 4): one of them on the bar.
    EXPECT_EQ(sample(out, 15, 10, 0), 250 / 9);
    EXPECT_EQ(sample(out, 11, 10, 0), 250 / 9);
    EXPECT_EQ(sample(out, 10, 10, 0), 0);
    EXPECT_EQ(sample(out, 15, 10, 3), 255);
    // Distance below one pixel: the picture itself.
    k.set_vector(0.5f, 0.2f, 33.0f);
    run_in_bands(k, {in.get()}, out, 2);
    EXPECT_TRUE(same_pixels(out, *in, 3));
    // With the Area: unselected pixels copied, full selection ((S M) / n) >> 8.
    auto mask = make_mask(30, 20, grey8, ZIntRect(0, 0, 15, 20));
    k.set_vector(4.0f, 1.0f, 0.0f);
    k.has_mask = true;
    run_in_bands(k, {in.get(), mask.get()}, out, 3);
    EXPECT_EQ(sample(out, 15, 5, 1), 250);
    EXPECT_EQ(sample(out, 14, 5, 1), ((250u * 255u) / 9u) >> 8);
}

} // namespace
