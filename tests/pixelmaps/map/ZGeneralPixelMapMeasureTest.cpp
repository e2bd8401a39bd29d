// Measurements and comparisons of ZGeneralPixelMap: colour averages and
// statistics under masks, extreme colours, mass, alpha and soft bounds,
// sums, and the black, opaque and similarity tests.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pixel_map_test;

namespace {

// Channels are stored blue, green, red, and channel 3 is left as it was, so the fill done
// beforehand decides alpha. Every type but bgra8 takes the 16-bit branch, so pass only bgra8 or
// bgra16 maps; values are cut to the channel width.
void set_bgr(ZGeneralPixelMap& m, int x, int y, int blue, int green, int red)
{
    if (m.inq_pixel_type() == bgra8) {
        byte_at(m, x, y, 0) = static_cast<uint8_t>(blue);
        byte_at(m, x, y, 1) = static_cast<uint8_t>(green);
        byte_at(m, x, y, 2) = static_cast<uint8_t>(red);
    } else {
        word_at(m, x, y, 0) = static_cast<uint16_t>(blue);
        word_at(m, x, y, 1) = static_cast<uint16_t>(green);
        word_at(m, x, y, 2) = static_cast<uint16_t>(red);
    }
}

// The order here is red, green, blue, the reverse of set_bgr. Calls that leave out alpha still
// check it: they demand 1.0, even where the result is a fallback colour.
void expect_pixel(const ZF_Pixel& p, double red, double green, double blue, double alpha = 1.0)
{
    EXPECT_NEAR(p.red, red, 1e-6);
    EXPECT_NEAR(p.green, green, 1e-6);
    EXPECT_NEAR(p.blue, blue, 1e-6);
    EXPECT_NEAR(p.alpha, alpha, 1e-6);
}

TEST(ZGeneralPixelMapMeasureTest, AverageColourOfUniformMapDividesBy256)
{
    ZGeneralPixelMap m(10, 10, bgra8);
    fill_bytes(m, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            set_bgr(m, x, y, 0, 128, 255);
    // The divisor is 256, not 255, so full red gives 255 / 256 = 0.99609375 and 128 gives exactly
    // 0.5.
    expect_pixel(m.calc_average_colour(), 0.99609375, 0.5, 0.0);

    ZGeneralPixelMap m16(200, 70, bgra16);
    fill_bytes(m16, 0);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 200; ++x)
            set_bgr(m16, x, y, 0x40FF, 0, 0xFFFF);
    // Only the high byte of a 16-bit sample counts: 0x40FF contributes 0x40 = 64 and 0xFFFF
    // contributes 255, so both depths share the same scale.
    expect_pixel(m16.calc_average_colour(), 255.0 / 256.0, 0.0, 64.0 / 256.0);
}

TEST(ZGeneralPixelMapMeasureTest, AverageColourPassesCountCoarserPixelsAgain)
{
    // Ten selected pixels on the step-2 grid (red 200) and ten off it (red
    // 100): the first pass finds the ten, the second all twenty again.
    ZGeneralPixelMap m(128, 128, bgra8);
    ZGeneralPixelMap mask(128, 128, grey8);
    fill_bytes(m, 0);
    fill_bytes(mask, 0);
    for (int i = 0; i < 10; ++i) {
        // The red 200 pixels have even x and y and so lie on the step-2 grid; the red 100 pixels
        // have odd x and y and are missed by it. Their mask value of 129 is the smallest that
        // selects a pixel.
        set_bgr(m, 2 * i, 10, 0, 0, 200);
        byte_at(mask, 2 * i, 10) = 255;
        set_bgr(m, 2 * i + 1, 21, 0, 0, 100);
        byte_at(mask, 2 * i + 1, 21) = 129;
    }
    // The first pass adds 10 x 200 = 2000 and the second 2000 + 1000 = 3000, giving 5000 over 10 +
    // 20 = 30 counts. A plain average of the twenty pixels would be 150 / 256 instead of about
    // 0.651.
    const float expected = 5000.0f * (1.0f / (256.0f * 30.0f));
    expect_pixel(m.calc_average_colour(&mask), expected, 0.0, 0.0);

    // A mask value of 128 does not count.
    fill_bytes(mask, 128);
    expect_pixel(m.calc_average_colour(&mask), 0.0, 0.0, 0.0);
}

TEST(ZGeneralPixelMapMeasureTest, MasksOfTheWrongKindAreReported)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap m(8, 8, bgra16);
    fill_bytes(m, 0xFF);
    ZGeneralPixelMap grey8_mask(8, 8, grey8);
    ZGeneralPixelMap small_mask(4, 8, grey16);
    fill_bytes(grey8_mask, 0xFF);
    fill_bytes(small_mask, 0xFF);
    // A bgra16 map needs a grey16 mask of its own size. Each refused mask yields one report and
    // the method's own fallback: black for the average, mid-grey 0.5 for the maxima.
    expect_pixel(m.calc_average_colour(&grey8_mask), 0.0, 0.0, 0.0);
    expect_pixel(m.calc_channel_maxima(&small_mask), 0.5, 0.5, 0.5);
    EXPECT_EQ(errors.count(), 2);

    ZGeneralPixelMap grey(8, 8, grey8);
    // A grey map has no colour to measure and gives the same two fallbacks. Reports are not
    // checked here, since the count was taken before these calls.
    expect_pixel(grey.calc_average_colour(), 0.0, 0.0, 0.0);
    expect_pixel(grey.calc_channel_maxima(), 0.5, 0.5, 0.5);
}

TEST(ZGeneralPixelMapMeasureTest, ColourStatistics)
{
    ZGeneralPixelMap m(2, 1, bgra8);
    fill_bytes(m, 0);
    set_bgr(m, 0, 0, 10, 10, 0);
    set_bgr(m, 1, 0, 10, 30, 255);
    ZF_Pixel mean, deviation;
    m.calc_colour_statistics(mean, deviation);
    const float red_mean = 255.0f / 512.0f;
    // The deviation is the root of the mean square minus the squared mean, divided by the pixel
    // count of 2 and not by 1. Green shows it simply: 10 and 30 have mean 20 and deviation 10,
    // hence 10 / 256.
    const float red_spread = std::sqrt(65025.0f / (65536.0f * 2.0f) - red_mean * red_mean);
    expect_pixel(mean, red_mean, 40.0f / 512.0f, 20.0f / 512.0f);
    EXPECT_NEAR(deviation.red, red_spread, 1e-6);
    EXPECT_NEAR(deviation.green, 10.0 / 256.0, 1e-6);
    EXPECT_NEAR(deviation.blue, 0.0, 1e-6); // uniform: never NaN
    EXPECT_EQ(deviation.alpha, 1.0);

    ZGeneralPixelMap mask(2, 1, grey8);
    fill_bytes(mask, 0);
    m.calc_colour_statistics(mean, deviation, &mask);
    // With no pixel selected there is nothing to divide by, so fixed values come back: mean 0.5
    // and deviation 0.1. The grey map below gets the same deviation because of its type; its
    // pixels are not even filled.
    expect_pixel(mean, 0.5, 0.5, 0.5);
    expect_pixel(deviation, 0.1, 0.1, 0.1);

    ZGeneralPixelMap grey(2, 2, grey16);
    grey.calc_colour_statistics(mean, deviation);
    expect_pixel(deviation, 0.1, 0.1, 0.1);
}

TEST(ZGeneralPixelMapMeasureTest, ExtremeColourAveragesTheExtremePixels)
{
    ZGeneralPixelMap m(3, 2, bgra16);
    fill_bytes(m, 0);
    set_bgr(m, 0, 0, 0x0100, 0x1000, 0xC800); // red 200
    set_bgr(m, 2, 1, 0x0300, 0x3000, 0xC8FF); // red 200
    set_bgr(m, 1, 0, 0x0500, 0x0000, 0x6400); // red 100
    // 0xC800 and 0xC8FF tie because only the high byte, 200, is compared. The two pixels are then
    // averaged: red 400 / 512, green (16 + 48) / 512 and blue (1 + 3) / 512.
    expect_pixel(m.calc_extreme_colour(2, true), 400.0f / 512.0f, 64.0f / 512.0f, 4.0f / 512.0f);
    // The minimum red (0) is shared by the three black pixels.
    expect_pixel(m.calc_extreme_colour(2, false), 0.0, 0.0, 0.0);
    // Channel 0 is blue, whose largest high byte, 5, belongs to pixel (1, 0) alone, so that
    // pixel's whole colour is returned.
    expect_pixel(m.calc_extreme_colour(0, true), 100.0f / 256.0f, 0.0, 5.0f / 256.0f);

    ZGeneralPixelMap mask(3, 2, grey16);
    fill_bytes(mask, 0);
    expect_pixel(m.calc_extreme_colour(2, true, &mask), 0.0, 0.0, 0.0);
    word_at(mask, 1, 0) = 40000;
    // The mask now selects just (1, 0), so its red of 100 is the minimum although black pixels
    // exist outside the mask.
    expect_pixel(m.calc_extreme_colour(2, false, &mask), 100.0f / 256.0f, 0.0, 5.0f / 256.0f);

    RecordingErrorOutput errors;
    // Only the colour channels 0 to 2 can be searched; asking for channel 3 is reported once and
    // gives black.
    expect_pixel(m.calc_extreme_colour(3, true), 0.0, 0.0, 0.0);
    EXPECT_EQ(errors.count(), 1);
}

TEST(ZGeneralPixelMapMeasureTest, ChannelMaximaAtFullDepth)
{
    ZGeneralPixelMap m(2, 1, bgra16);
    fill_bytes(m, 0);
    set_bgr(m, 0, 0, 65535, 100, 0);
    set_bgr(m, 1, 0, 0, 200, 32768);
    // Each channel's maximum is found separately, so blue comes from the first pixel and red and
    // green from the second. Samples are divided by 65535 here, with no cut to the high byte.
    expect_pixel(m.calc_channel_maxima(), 32768.0f / 65535.0f, 200.0f / 65535.0f, 1.0);

    // A 16-bit map's mask counts above 128, not above 32768.
    ZGeneralPixelMap mask(2, 1, grey16);
    word_at(mask, 0, 0) = 129;
    word_at(mask, 1, 0) = 128;
    expect_pixel(m.calc_channel_maxima(&mask), 0.0, 100.0f / 65535.0f, 1.0);

    ZGeneralPixelMap m8(1, 1, bgra8);
    fill_bytes(m8, 51);
    // At 8 bits the divisor is 255, so 51 gives exactly 0.2; the averages divide by 256.
    expect_pixel(m8.calc_channel_maxima(), 0.2, 0.2, 0.2);
}

TEST(ZGeneralPixelMapMeasureTest, MassBoundsHoldTheCentralFraction)
{
    ZGeneralPixelMap m(40, 30, grey8);
    fill_bytes(m, 0);
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 20; ++x)
            byte_at(m, x, y) = 100;
    EXPECT_EQ(m.calc_mass_bounds(1.0f), ZIntRect(10, 5, 20, 25));
    // Half the mass leaves a quarter to cut at each end. Of 20 equal rows, 5 go at each end,
    // giving 10 to 20. Of 10 columns, 2.5 would go; the partly needed ones stay, giving 12 to 18.
    // The right and bottom edges are exclusive.
    EXPECT_EQ(m.calc_mass_bounds(0.5f), ZIntRect(12, 10, 18, 20));

    ZGeneralPixelMap m16(40, 30, grey16);
    m16.clear();
    word_at(m16, 7, 3) = 0x0100;
    EXPECT_EQ(m16.calc_mass_bounds(1.0f), ZIntRect(7, 3, 8, 4));
    word_at(m16, 7, 3) = 0x00FF; // high byte 0: no mass
    EXPECT_TRUE(m16.calc_mass_bounds(1.0f).empty);

    EXPECT_TRUE(ZGeneralPixelMap(4, 4, bgra8).calc_mass_bounds(1.0f).empty);
    EXPECT_TRUE(ZGeneralPixelMap(4, 0, grey8).calc_mass_bounds(1.0f).empty);
}

TEST(ZGeneralPixelMapMeasureTest, AlphaBoundsAreInclusive)
{
    ZGeneralPixelMap m(10, 10, bgra8);
    fill_bytes(m, 0);
    EXPECT_TRUE(m.calc_alpha_bounds().empty);
    byte_at(m, 5, 7, 3) = 1;
    // One pixel gives equal corners because the far edges name the last pixel itself, whereas
    // calc_mass_bounds would place them one further.
    EXPECT_EQ(m.calc_alpha_bounds(), ZIntRect(5, 7, 5, 7));
    byte_at(m, 2, 8, 3) = 1;
    byte_at(m, 9, 1, 3) = 1;
    byte_at(m, 4, 4, 0) = 255; // colour without alpha does not count
    EXPECT_EQ(m.calc_alpha_bounds(), ZIntRect(2, 1, 9, 8));
    EXPECT_TRUE(ZGeneralPixelMap(2, 2, grey8).calc_alpha_bounds().empty);
}

TEST(ZGeneralPixelMapMeasureTest, SoftBoundsIgnoreNearlyOffAndNearlyOn)
{
    ZGeneralPixelMap m(10, 10, grey8);
    fill_bytes(m, 0);
    byte_at(m, 1, 1) = 1;
    byte_at(m, 8, 8) = 254;
    byte_at(m, 9, 9) = 255;
    EXPECT_TRUE(m.calc_soft_bounds().empty);
    byte_at(m, 3, 6) = 2;
    byte_at(m, 7, 2) = 253;
    // Values 2 and 253 are the outermost that count, so (3, 6) and (7, 2) span the result, again
    // with inclusive far edges.
    EXPECT_EQ(m.calc_soft_bounds(), ZIntRect(3, 2, 7, 6));

    ZGeneralPixelMap m16(4, 4, grey16);
    m16.clear();
    word_at(m16, 1, 1) = 255;
    word_at(m16, 2, 2) = 65281;
    EXPECT_TRUE(m16.calc_soft_bounds().empty);
    // At 16 bits 256 already counts while 255 and 65281 do not, so these limits are not the 8-bit
    // ones times 257.
    word_at(m16, 3, 0) = 256;
    EXPECT_EQ(m16.calc_soft_bounds(), ZIntRect(3, 0, 3, 0));
}

TEST(ZGeneralPixelMapMeasureTest, SumGreyIsSixtyFourBit)
{
    // 17,640,000 values of 255 sum past 2^32.
    ZGeneralPixelMap big(4200, 4200, grey8);
    fill_bytes(big, 255);
    // The total is 4,498,200,000. The cast comes first so that the expected product is itself
    // computed in 64 bits.
    EXPECT_EQ(big.sum_grey(), int64_t(4200) * 4200 * 255);

    ZGeneralPixelMap m16(2, 1, grey16);
    word_at(m16, 0, 0) = 0x12FF;
    word_at(m16, 1, 0) = 0x0101;
    // High bytes are summed: 0x12 + 0x01 = 0x13. Adding whole samples first would give 0x1400,
    // whose high byte is 0x14.
    EXPECT_EQ(m16.sum_grey(), 0x13);

    RecordingErrorOutput errors;
    EXPECT_EQ(ZGeneralPixelMap(2, 2, bgra8).sum_grey(), 0);
    EXPECT_TRUE(errors.contains(u"Unsupported pixel format"));
}

TEST(ZGeneralPixelMapMeasureTest, BlackAndOpaqueTests)
{
    ZGeneralPixelMap g16(2, 2, grey16);
    fill_bytes(g16, 0);
    word_at(g16, 1, 1) = 255;
    EXPECT_TRUE(g16.is_black());
    word_at(g16, 1, 1) = 256;
    EXPECT_FALSE(g16.is_black());

    ZGeneralPixelMap c8(2, 2, bgra8);
    fill_bytes(c8, 0);
    byte_at(c8, 1, 0, 3) = 255;
    // Alpha plays no part in the black test, while the opaque test needs it in every pixel, and
    // here one of four has it.
    EXPECT_TRUE(c8.is_black());
    EXPECT_FALSE(c8.is_opaque());
    c8.set_alpha_opaque();
    EXPECT_TRUE(c8.is_opaque());
    byte_at(c8, 1, 1, 1) = 1;
    EXPECT_FALSE(c8.is_black());

    ZGeneralPixelMap c16(1, 1, bgra16);
    fill_bytes(c16, 0xFF);
    word_at(c16, 0, 0, 2) = 255;
    word_at(c16, 0, 0, 0) = 0;
    word_at(c16, 0, 0, 1) = 0;
    // Red 255 has high byte 0 and still passes as black; alpha keeps its 0xFFFF from the fill, so
    // the pixel is opaque as well.
    EXPECT_TRUE(c16.is_black());
    EXPECT_TRUE(c16.is_opaque());

    ZGeneralPixelMap q32(2, 1, quad32);
    fill_bytes(q32, 0xFF);
    EXPECT_TRUE(q32.is_opaque());
    // One cleared bit in the second pixel is enough to lose opacity, so the test must look past
    // the first pixel and past exact-looking neighbours.
    byte_at(q32, 1, 0, 13) = 0xFE;
    EXPECT_FALSE(q32.is_opaque());
    ZGeneralPixelMap q64(1, 1, quad64);
    fill_bytes(q64, 0xFF);
    EXPECT_TRUE(q64.is_opaque());
    byte_at(q64, 0, 0, 31) = 0x7F;
    EXPECT_FALSE(q64.is_opaque());

    // Neither map is filled, so these answers must come from the type alone: types without a rule
    // pass.
    EXPECT_TRUE(ZGeneralPixelMap(1, 1, single32).is_black());
    EXPECT_TRUE(ZGeneralPixelMap(1, 1, grey8).is_opaque());
}

TEST(ZGeneralPixelMapMeasureTest, SimilarityAcrossDepths)
{
    ZGeneralPixelMap g8(3, 2, grey8);
    ZGeneralPixelMap g16(3, 2, grey16);
    fill_bytes(g8, 100);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            word_at(g16, x, y) = 26000;
    // 26000 reduces to 101 at 8 bits, one away from 100. Widening 100 to 25700 instead would leave
    // a gap of 300, more than 257, and fail at tolerance 1.
    EXPECT_TRUE(g8.is_similar(g16, 1));
    EXPECT_FALSE(g8.is_similar(g16, 0));
    EXPECT_TRUE(g16.is_similar(g8, 1));
    EXPECT_FALSE(g16.is_similar(g8, 0));
    EXPECT_FALSE(g8.is_similar(ZGeneralPixelMap(3, 3, grey8), 255));

    ZGeneralPixelMap c16a(1, 1, bgra16), c16b(1, 1, bgra16);
    fill_bytes(c16a, 0);
    fill_bytes(c16b, 0);
    word_at(c16a, 0, 0, 1) = 257;
    word_at(c16b, 0, 0, 3) = 65535; // alpha ignored
    // Between two 16-bit maps one step of tolerance is worth 257 raw units, so a difference of 257
    // just fits.
    EXPECT_TRUE(c16a.is_similar(c16b, 1));
    EXPECT_FALSE(c16a.is_similar(c16b, 0));
    word_at(c16a, 0, 0, 1) = 256; // raw samples: 256 > 257 x 0
    EXPECT_FALSE(c16a.is_similar(c16b, 0));

    ZGeneralPixelMap c8(1, 1, bgra8);
    fill_bytes(c8, 0);
    byte_at(c8, 0, 0, 1) = 1;
    EXPECT_TRUE(c8.is_similar(c16a, 1));
    word_at(c16a, 0, 0, 1) = 257 * 3;
    // 771 stands for 3 at 8 bits against 1, a gap of 2: too much for tolerance 1, accepted at 2 in
    // either order.
    EXPECT_FALSE(c8.is_similar(c16a, 1));
    EXPECT_TRUE(c16a.is_similar(c8, 2));

    // Pairs without a rule count as equal.
    EXPECT_TRUE(g8.is_similar(ZGeneralPixelMap(3, 2, bgra8), 0));
}

TEST(ZGeneralPixelMapMeasureTest, SimilarCountToleratesOneMoreThanTheFraction)
{
    ZGeneralPixelMap a(10, 10, grey8), b(10, 10, grey8);
    fill_bytes(a, 50);
    fill_bytes(b, 50);
    byte_at(b, 3, 3) = 60;
    // With fraction 0 one differing pixel still passes and the second fails. A pixel differs only
    // when its gap exceeds the tolerance, so 50 against 60 is equal at tolerance 10.
    EXPECT_TRUE(a.is_similar_count(b, 5, 0.0));
    byte_at(b, 4, 3) = 60;
    EXPECT_FALSE(a.is_similar_count(b, 5, 0.0));
    EXPECT_TRUE(a.is_similar_count(b, 10, 0.0));
    EXPECT_TRUE(a.is_similar_count(b, 5, 0.01)); // X = 1: two tolerated
    byte_at(b, 5, 3) = 60;
    EXPECT_FALSE(a.is_similar_count(b, 5, 0.01));
    // An enormous fraction must not overflow when turned into a pixel count, and a negative one
    // must leave no allowance.
    EXPECT_TRUE(a.is_similar_count(b, 5, 1e300));
    EXPECT_FALSE(a.is_similar_count(b, 5, -1.0));

    ZGeneralPixelMap c(10, 10, grey16);
    // Different types fail whatever the limits, but two maps of one type without a rule pass, as
    // the packed16 pair shows.
    EXPECT_FALSE(a.is_similar_count(c, 255, 1.0));
    ZGeneralPixelMap p1(2, 2, packed16), p2(2, 2, packed16);
    fill_bytes(p1, 0);
    fill_bytes(p2, 9);
    EXPECT_TRUE(p1.is_similar_count(p2, 0, 0.0));

    ZGeneralPixelMap c16a(2, 1, bgra16), c16b(2, 1, bgra16);
    fill_bytes(c16a, 0);
    fill_bytes(c16b, 0);
    word_at(c16b, 0, 0, 2) = 258;
    word_at(c16b, 1, 0, 0) = 258;
    // 258 is just over 257, so both pixels differ, one by red and one by blue, and two exceed the
    // allowance of one. Tolerance 2 allows 514.
    EXPECT_FALSE(c16a.is_similar_count(c16b, 1, 0.0));
    EXPECT_TRUE(c16a.is_similar_count(c16b, 2, 0.0));
}

} // namespace
