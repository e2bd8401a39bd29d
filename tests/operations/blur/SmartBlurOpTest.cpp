/*
 * Checks two edge-keeping blurs, one that finds its edges in the picture itself and one that finds
 * them in a separate guide. The first test pins the numbers that steer them: weights, window
 * starts, thresholds and margins. The others build small synthetic maps, set up a kernel, run it
 * through run_in_bands and read single samples back. The inputs go in a fixed order: picture then
 * mask, or guide then source.
 */
#include "operations/blur/CrossSmartBlurOp.h"
#include "operations/blur/SmartBlurOp.h"

#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(SmartBlurOpTest, WeightsWindowsThresholdsAndMargins)
{
    SmartBlurWeights table;
    table.prepare(2.0, 1);
    ASSERT_EQ(table.half_width, 2);
    EXPECT_EQ(table.weights[2], 50000);
    EXPECT_EQ(table.weights[0], table.weights[4]);
    // One pixel from the centre at radius 2 the weight is 50000 * exp(-1.5 * 1 / 4), which
    // truncates to 34364.
    EXPECT_EQ(table.weights[1], static_cast<int64_t>(50000.0 * std::exp(-1.5 / 4.0)));
    // The window's first offset is aligned to the step; the centre is kept.
    EXPECT_EQ(smart_window_first(10, 7, 3), -6);
    // Position 2 has only offsets from -2 on, and the first multiple of 3 among them is 0.
    // Position 5 starts at -5 and so gives -3.
    EXPECT_EQ(smart_window_first(2, 7, 3), 0);
    EXPECT_EQ(smart_window_first(5, 7, 3), -3);

    SmartBlurInternalTyped<uint8_t> k(3);
    EXPECT_EQ(k.compute_threshold(0.0f, false), 1u);
    k.method = 0;
    // 0.6 * 255 is 153, and 153 squared plus 1 gives 23410.
    EXPECT_EQ(k.compute_threshold(1.0f, true), static_cast<uint64_t>((0.6f * 255.0f) * (0.6f * 255.0f) + 1.0f));
    SmartBlurInternalTyped<uint16_t> wide(1);
    // 66049 is 257 squared; the 8-bit kernel gives 1 for the same arguments.
    EXPECT_EQ(wide.compute_threshold(0.0f, false), 66049u);
    // ceil(r) + trunc(max(1, f r)) + 1; f = 0.2 at quality 1.
    EXPECT_EQ(SmartBlurInternal::margin(10.0f, 1.0f), 10 + 2 + 1);
    EXPECT_EQ(SmartBlurInternal::margin(0.5f, 0.0f), 1 + 1 + 1);
    // Copy shapes: no added 1, and the 16-bit threshold 0 is 255^2.
    EXPECT_EQ(CrossSmartBlurInternal::margin(10.0f, 1.0f), 12);
    CrossSmartBlurInternalTyped<uint16_t> cross(3, 3);
    cross.set_threshold(0.0);
    EXPECT_EQ(cross.threshold_a, 65025u);
    CrossSmartBlurInternalTyped<uint8_t> cross8(3, 3);
    cross8.set_threshold(1.0);
    EXPECT_EQ(cross8.threshold_a, 65026u);
}

TEST(SmartBlurOpTest, KeepsEdgesAndFlatsWhileSmoothingNoise)
{
    // Two flat halves with grain: the edge stays, the grain goes.
    for (int method : {0, 1}) {
        auto in = make_flat(64, 40, bgra8, 40);
        auto grain = make_pattern(64, 40, bgra8, 4);
        // The pattern modulo 9, less 4, is a grain of -4 to 4, so the halves span 36 to 44 and 206
        // to 214 and stay within 8 bits.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c)
                    set_sample(*in, x, y, c, (x < 32 ? 40 : 210) + sample(*grain, x, y, c) % 9 - 4);
        SmartBlurInternalTyped<uint8_t> k(3);
        k.method = method;
        k.threshold = 0.1f;
        k.set_radius(6.0f, 0.2f);
        ZGeneralPixelMap out(64, 40, bgra8);
        run_in_bands(k, {in.get()}, out, 3);
        // Columns 20 and 45 are farther from the edge at 32 than the radius of 6, so only the
        // grain can shift them.
        EXPECT_NEAR(sample(out, 20, 20, 0), 40, 3) << method;
        EXPECT_NEAR(sample(out, 45, 20, 1), 210, 3) << method;
        if (method == 0) {
            // Colour difference keeps the edge; contrast weighs by the
            // distance from mid-grey and need not.
            EXPECT_LT(sample(out, 31, 20, 2), 60);
            EXPECT_GT(sample(out, 32, 20, 2), 190);
        }
    }
}

TEST(SmartBlurOpTest, UnselectedPixelsStayAndBandsAgree)
{
    auto in = make_pattern(50, 44, bgra16, 9);
    auto mask = make_mask(50, 44, grey16, ZIntRect(10, 10, 30, 30));
    for (int method : {0, 1}) {
        SmartBlurInternalTyped<uint16_t> k(3);
        k.method = method;
        k.has_area = true;
        k.threshold = 0.5f;
        k.set_radius(7.0f, 0.3f);
        ZGeneralPixelMap one(50, 44, bgra16);
        run_in_bands(k, {in.get(), mask.get()}, one, 1);
        // 44 rows in 16 bands leave 2 or 3 rows each, fewer than the radius of 7, so the windows
        // have to read input rows beyond their own band.
        for (int n : {8, 16}) {
            ZGeneralPixelMap banded(50, 44, bgra16);
            run_in_bands(k, {in.get(), mask.get()}, banded, n);
            EXPECT_TRUE(same_pixels(one, banded, 3)) << method << " " << n;
        }
        EXPECT_EQ(sample(one, 2, 2, 0), sample(*in, 2, 2, 0));
        EXPECT_EQ(sample(one, 45, 40, 2), sample(*in, 45, 40, 2));
        EXPECT_NE(sample(one, 20, 20, 1), sample(*in, 20, 20, 1));
    }
}

TEST(SmartBlurOpTest, CopyShapesTakesItsEdgesFromTheGuide)
{
    // The guide has an edge at x = 20; the source is noise. Smoothed source
    // values do not mix across the guide's edge.
    auto guide = make_flat(48, 30, bgra8, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 20; x < 48; ++x)
            for (int c = 0; c < 3; ++c)
                set_sample(*guide, x, y, c, 230);
    auto source = make_flat(48, 30, grey8, 0);
    // The source steps from 0 to 200 at the guide's column 20, so any mixing across that column
    // shows as a value between the two.
    for (int y = 0; y < 30; ++y)
        for (int x = 20; x < 48; ++x)
            set_sample(*source, x, y, 0, 200);
    for (int sl : {1, 3}) {
        std::unique_ptr<ZGeneralPixelMap> src = sl == 1 ? std::make_unique<ZGeneralPixelMap>(*source) : make_flat(48, 30, bgra8, 0);
        if (sl == 3)
            for (int y = 0; y < 30; ++y)
                for (int x = 20; x < 48; ++x)
                    for (int c = 0; c < 3; ++c)
                        set_sample(*src, x, y, c, 200);
        CrossSmartBlurInternalTyped<uint8_t> k(3, sl);
        k.set_radius_quality(6.0, 0.2);
        k.set_threshold(0.05);
        ZGeneralPixelMap out(48, 30, sl == 3 ? bgra8 : grey8);
        run_in_bands(k, {guide.get(), src.get()}, out, 5);
        EXPECT_LE(sample(out, 19, 15, 0), 3) << sl;
        EXPECT_GE(sample(out, 20, 15, 0), 197) << sl;
        // A flat guide blurs the source as a plain Gaussian would.
        auto flat_guide = make_flat(48, 30, bgra8, 100);
        // With no differences in the guide nothing holds the blur back, and the columns on both
        // sides of the step must move well away from 0 and 200.
        run_in_bands(k, {flat_guide.get(), src.get()}, out, 2);
        EXPECT_GT(sample(out, 19, 15, 0), 20) << sl;
        EXPECT_LT(sample(out, 20, 15, 0), 180) << sl;
    }
}

} // namespace
