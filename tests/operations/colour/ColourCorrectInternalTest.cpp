/*
 * Checks a levels correction that stretches each channel between a black and a white index found
 * in its histogram. The kernel is used in a fixed order: histograms are collected, with or without
 * a mask, build_table() turns them and two strengths into one lookup table per channel, and
 * apply_to_region() sends pixels through the tables. The steps share the kernel's public fields,
 * which the tests read and in one case fill by hand. A mask can act in two separate places: on
 * which pixels are counted, and on how far the result is blended with the source. The expected
 * numbers cover both depths, empty and one-valued histograms, and the statistics level for a
 * picture's size.
 */
#include "operations/colour/ColourCorrectInternal.h"
#include "operations/colour/ColourCorrectOp.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

namespace {

using K8 = ColourCorrectInternalTyped<uint8_t>;
using K16 = ColourCorrectInternalTyped<uint16_t>;

TEST(ColourCorrectInternalTest, StatisticsLevelFollowsTheGeometricMeanSide)
{
    // The levels fit the whole part of log2(side / 100), the side being sqrt(w x h): 4000 x 3000
    // has a side near 3464, and log2(34.6) = 5.1 gives 5. Small, empty and negative sizes give 0.
    // The product 65536 x 65536 is 2^32, past 32 bits.
    const struct {
        int w, h, level;
    } cases[] = {{4000, 3000, 5}, {6000, 4000, 5}, {1600, 1600, 4}, {1000, 1000, 3}, {800, 600, 2},
                 {200, 150, 0},   {100, 100, 0},   {50, 50, 0},     {1, 1, 0},       {0, 0, 0},
                 {0, 5000, 0},    {-3, 10, 0},     {65536, 65536, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(ColourCorrectOp::calc_statistics_level(c.w, c.h), c.level) << c.w << " x " << c.h;
}

// One channel: each value 20 .. 230 in 142 pixels (29,962 pixels).
std::unique_ptr<ZGeneralPixelMap> ramp_picture()
{
    // The width of 211 gives one column per value, up to 20 + 210 = 230, so the cast loses
    // nothing.
    auto map = std::make_unique<ZGeneralPixelMap>(211, 142, grey8);
    for (int y = 0; y < 142; ++y)
        for (int x = 0; x < 211; ++x)
            map->inq_row(y)[x] = static_cast<uint8_t>(20 + x);
    return map;
}

TEST(ColourCorrectInternalTest, RampGivesItsBlackAndWhiteIndexes)
{
    auto map = ramp_picture();
    PixelMapContainer container(map.get(), false);
    K8 k(1);
    EXPECT_EQ(k.histogram_state, ColourCorrectInternal::histograms_none);
    k.compute_histograms(&container);
    EXPECT_EQ(k.histogram_state, ColourCorrectInternal::histograms_current);
    EXPECT_EQ(k.bin_offset, 1u);
    // Here the offset of 1 raises the total by 255, whereas the masked count below raises it by 1.
    EXPECT_EQ(k.total_count, 29962u + 255u);
    uint32_t black, white;
    k.find_indexes(0, black, white);
    EXPECT_EQ(black, 20u);
    EXPECT_EQ(white, 228u);
    // At full strength the range 20 to 228 is stretched over 0 to 255: 125 gives 105 x 255 / 208 =
    // 128.7, cut down to 128. Values below black are held at 0 and those above white at 255.
    k.build_table(1.0f, 1.0f, 0);
    EXPECT_EQ(k.tables[0][20], 0);
    EXPECT_EQ(k.tables[0][3], 0);
    EXPECT_EQ(k.tables[0][125], 128);
    EXPECT_EQ(k.tables[0][228], 255);
    EXPECT_EQ(k.tables[0][240], 255);
    // Both strengths at 0.5: black point 10, white point 241.
    k.build_table(0.5f, 0.5f, 0);
    // Half strength moves each point half way: black 20 x 0.5 = 10, white 255 - 27 x 0.5 = 241.5,
    // cut down to 241. The width is 231, so 11 gives 255 / 231, cut down to 1.
    EXPECT_EQ(k.tables[0][10], 0);
    EXPECT_EQ(k.tables[0][11], 1);
    EXPECT_EQ(k.tables[0][241], 255);
    EXPECT_EQ(k.tables[0][240], (240 - 10) * 255 / 231);
    // Strengths 0: identity.
    k.build_table(0.0f, 0.0f, 0);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(k.tables[0][static_cast<size_t>(v)], v);
}

TEST(ColourCorrectInternalTest, MaskedHistogramsAddTheOffsetOnce)
{
    // The ramp inside the mask, other values outside it.
    auto map = std::make_unique<ZGeneralPixelMap>(211, 284, grey8);
    auto mask = std::make_unique<ZGeneralPixelMap>(211, 284, grey8);
    for (int y = 0; y < 284; ++y)
        for (int x = 0; x < 211; ++x) {
            // The lower half holds only 249 to 255, brighter than the ramp, so counting it would
            // raise both the total and the white index.
            map->inq_row(y)[x] = static_cast<uint8_t>(y < 142 ? 20 + x : 255 - x % 7);
            // The two halves meet at the threshold: 128 and above counts a pixel, 127 does not.
            mask->inq_row(y)[x] = static_cast<uint8_t>(y < 142 ? 128 + x % 100 : 127);
        }
    PixelMapContainer image(map.get(), false), mask_container(mask.get(), false);
    K8 k(1);
    k.compute_histograms_masked(&image, &mask_container);
    // The 29,962 pixels of the upper half plus a single offset of 1.
    EXPECT_EQ(k.total_count, 29963u);
    EXPECT_EQ(k.bin_offset, 1u);
    uint32_t black, white;
    k.find_indexes(0, black, white);
    EXPECT_EQ(black, 20u);
    EXPECT_EQ(white, 226u);
}

TEST(ColourCorrectInternalTest, SmallAndDegenerateHistograms)
{
    struct Case {
        int value;
        int table_at_value, table_at_1;
    };
    // All 128 at fewer than 25,500 pixels: white index 127, everything 255.
    // All black: white 0, w becomes 1: 0 stays 0, the rest goes to 255.
    const Case cases[] = {{128, 255, 2}, {0, 0, 255}};
    for (const Case& c : cases) {
        // 10,000 pixels are too few for an offset, so bins without pixels stay at 0. The inner
        // loop runs over 400 bytes, four channels for each of 100 pixels.
        ZGeneralPixelMap map(100, 100, bgra8);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 400; ++x)
                map.inq_row(y)[x] = static_cast<uint8_t>(c.value);
        PixelMapContainer container(&map, false);
        K8 k(3);
        k.compute_histograms(&container);
        EXPECT_EQ(k.bin_offset, 0u);
        for (int ch = 0; ch < 3; ++ch) {
            k.build_table(1.0f, 1.0f, ch);
            EXPECT_EQ(k.tables[static_cast<size_t>(ch)][static_cast<size_t>(c.value)], c.table_at_value);
            // For 128 the range is 0 to 127, so 1 gives 255 / 127, cut down to 2. For black the
            // width is 1, so 1 gives 255.
            EXPECT_EQ(k.tables[static_cast<size_t>(ch)][1], c.table_at_1);
        }
    }
    // A mask on nowhere: every bin 0, the table sends 0 to 0 and the rest to M.
    ZGeneralPixelMap map(10, 10, grey16), mask(10, 10, grey16);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            reinterpret_cast<uint16_t*>(map.inq_row(y))[x] = 30000;
            // 32767 is the highest 16-bit mask value that still counts as off, as 127 is at 8
            // bits.
            reinterpret_cast<uint16_t*>(mask.inq_row(y))[x] = 32767;
        }
    PixelMapContainer image(&map, false), mask_container(&mask, false);
    K16 k(1);
    k.compute_histograms_masked(&image, &mask_container);
    EXPECT_EQ(k.total_count, 0u);
    k.build_table(1.0f, 1.0f, 0);
    EXPECT_EQ(k.tables[0][0], 0);
    // An empty histogram must still give a usable table: the width is 1, not 0, so 1 gives 65535.
    EXPECT_EQ(k.tables[0][1], 65535);
}

// Every 8-bit colour through three different tables, blended through a mask
// that takes every value, against the formula.
TEST(ColourCorrectInternalTest, EveryEightBitColourThroughTablesAndMask)
{
    // 4096 x 4096 = 2^24 pixels, so the running index i, split into three bytes, meets each colour
    // exactly once.
    constexpr int W = 4096, H = 4096;
    ZGeneralPixelMap src(W, H, bgra8), dst(W, H, bgra8), mask(W, H, grey8);
    for (int y = 0; y < H; ++y) {
        uint8_t* s = src.inq_row(y);
        for (int x = 0; x < W; ++x) {
            const uint32_t i = static_cast<uint32_t>(y * W + x);
            s[4 * x] = static_cast<uint8_t>(i), s[4 * x + 1] = static_cast<uint8_t>(i >> 8);
            s[4 * x + 2] = static_cast<uint8_t>(i >> 16), s[4 * x + 3] = 0;
            // The factor 5 is odd, so any 256 neighbouring pixels in a row take all 256 mask
            // values.
            mask.inq_row(y)[x] = static_cast<uint8_t>((x * 5 + y) & 255);
        }
    }
    K8 k(3);
    // Made-up histograms: the tables then differ per channel.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            k.histograms[static_cast<size_t>(c)][static_cast<size_t>(v)] = static_cast<uint32_t>(200 + (v * (c + 3)) % 173);
    // These fields are normally set by the histogram pass and have to be filled before
    // build_table(). There is one total for all channels; it is summed here from channel 0.
    k.bin_offset = 1;
    k.total_count = 0;
    for (uint32_t b : k.histograms[0])
        k.total_count += b;
    for (int c = 0; c < 3; ++c)
        k.build_table(0.8f, 0.6f, c);
    // The mask is handed over in both rounds; use_mask alone decides whether it is applied. The
    // tables stay the same.
    for (const bool masked : {false, true}) {
        k.use_mask = masked;
        ZGeneralPixelMap* inputs[2] = {&src, &mask};
        ZIntRect rects[2] = {src.inq_rect(), src.inq_rect()};
        ZGeneralPixelMap* outputs[1] = {&dst};
        k.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        int bad = 0;
        for (int y = 0; y < H && bad < 3; ++y)
            for (int x = 0; x < W && bad < 3; ++x) {
                const uint32_t m = mask.inq_row(y)[x];
                for (int c = 0; c < 3; ++c) {
                    const uint32_t s = src.inq_row(y)[4 * x + c];
                    const uint32_t t = k.tables[static_cast<size_t>(c)][s];
                    // Mask 255 and 0 are separate cases because the weights add up to 255 while
                    // the shift divides by 256: at a full mask the formula would turn a table
                    // value of 255 into 254.
                    uint32_t want = t;
                    if (masked)
                        want = m == 255 ? t : (m == 0 ? s : (t * m + s * (255 - m)) >> 8);
                    // The count rises only on a mismatch, and the loops over x and y end once it
                    // reaches 3, which limits the output.
                    if (dst.inq_row(y)[4 * x + c] != want && ++bad)
                        ADD_FAILURE() << "x " << x << " y " << y << " c " << c << " mask " << m;
                }
            }
    }
    // A mask value of 128 with source and table 255 gives 254.
    EXPECT_EQ((255u * 128 + 255u * 127) >> 8, 254u);
}

TEST(ColourCorrectInternalTest, SixteenBitTablesAndBlend)
{
    constexpr int W = 1000, H = 1000;
    ZGeneralPixelMap src(W, H, bgra16), dst(W, H, bgra16), mask(W, H, grey16);
    // A fixed seed makes each run use the same picture and mask.
    std::mt19937 rng(3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto* s = reinterpret_cast<uint16_t*>(src.inq_row(y)) + 4 * x;
            // The channels get different ranges, 1000 to 60999, 0 to 39999 and the full 16 bits,
            // so their tables differ.
            s[0] = static_cast<uint16_t>(1000 + rng() % 60000);
            s[1] = static_cast<uint16_t>(rng() % 40000);
            s[2] = static_cast<uint16_t>(rng());
            s[3] = 0;
            // A quarter of the pixels each get mask 0 and 65535, the two exact cases that plain
            // random values would almost never hit.
            const uint32_t r = rng() % 4;
            reinterpret_cast<uint16_t*>(mask.inq_row(y))[x] =
                static_cast<uint16_t>(r == 0 ? 0 : (r == 1 ? 65535 : rng()));
        }
    PixelMapContainer container(&src, false);
    K16 k(3);
    k.compute_histograms(&container);
    // A million pixels: no offset at 16 bits; the white index lies one below
    // the brightest value.
    EXPECT_EQ(k.bin_offset, 0u);
    for (int c = 0; c < 3; ++c)
        k.build_table(1.0f, 1.0f, c);
    uint32_t black, white;
    k.find_indexes(1, black, white);
    EXPECT_EQ(black, 0u);
    // The brightest value is measured in channel 1, the channel find_indexes() was asked for.
    uint32_t brightest = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            brightest = std::max<uint32_t>(brightest, reinterpret_cast<uint16_t*>(src.inq_row(y))[4 * x + 1]);
    EXPECT_EQ(white, brightest - 1);
    // Switched on only now: the histograms were taken from the whole picture, and the mask affects
    // just the blend.
    k.use_mask = true;
    ZGeneralPixelMap* inputs[2] = {&src, &mask};
    ZIntRect rects[2] = {src.inq_rect(), src.inq_rect()};
    ZGeneralPixelMap* outputs[1] = {&dst};
    k.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint64_t m = reinterpret_cast<uint16_t*>(mask.inq_row(y))[x];
            for (int c = 0; c < 3; ++c) {
                const uint64_t s = reinterpret_cast<uint16_t*>(src.inq_row(y))[4 * x + c];
                const uint64_t t = k.tables[static_cast<size_t>(c)][s];
                // As at 8 bits, the shift divides by 65536 while the weights add up to 65535, so
                // both ends of the mask bypass the formula.
                const uint64_t want = m == 65535 ? t : (m == 0 ? s : (t * m + s * (65535 - m)) >> 16);
                ASSERT_EQ(reinterpret_cast<uint16_t*>(dst.inq_row(y))[4 * x + c], want) << x << ", " << y;
            }
        }
}

} // namespace
