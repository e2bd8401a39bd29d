/*
 * Checks table lookups from hue and saturation to colour, and an in-place histogram smoothing,
 * against hand-worked values and simple rules. The tables are globals shared by the tests:
 * inq_hsv_rgb_table hands out row pointers, and init_hsv_lookup_tables is called before the HSL
 * and channel tables are read directly. The smoothing tests use no tables; smooth_histogram
 * overwrites its input, so an input needed twice is copied first.
 */
#include "operations/colour/HsvLookupTables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::array<int, 3> hsv_entry(int hue, int s)
{
    // A row holds 256 RGB triples, so s 255 starts at byte 765.
    const uint8_t* e = inq_hsv_rgb_table()[hue] + 3 * s;
    return {e[0], e[1], e[2]};
}

TEST(HsvLookupTablesTest, HsvEntriesTellingValues)
{
    struct Case {
        int hue, s;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {0, 255, {255, 0, 0}},   {21, 255, {255, 127, 0}}, {42, 255, {255, 255, 0}}, {84, 255, {0, 255, 0}},
        {126, 255, {0, 255, 255}}, {168, 255, {0, 0, 255}}, {210, 255, {255, 0, 255}}, {0, 1, {255, 254, 254}},
        {0, 128, {255, 126, 126}}, {77, 0, {255, 255, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hsv_entry(c.hue, c.s), c.rgb) << "hue " << c.hue << " s " << c.s;
    for (int h = 0; h < 256; ++h)
        EXPECT_EQ(hsv_entry(h, 0), (std::array<int, 3>{255, 255, 255}));
    // A full turn is 252 steps, 42 for each sixth, so row 252 repeats row 0 over all 256 x 3
    // bytes.
    EXPECT_EQ(std::memcmp(hsv_rgb_table[252], hsv_rgb_table[0], 768), 0);
    // 253-255 are one turn plus 1-3 steps, up to single-precision rounding.
    for (int h = 253; h < 256; ++h)
        for (int k = 0; k < 768; ++k)
            EXPECT_NEAR(hsv_rgb_table[h][k], hsv_rgb_table[h - 252][k], 1);
}

TEST(HsvLookupTablesTest, HslTablesAndChannelTables)
{
    init_hsv_lookup_tables();
    // At full saturation the spread either side is the smaller of l and 255 - l: 200 gives 200 +
    // 55 and 200 - 55, while 100 gives 200 and 0.
    EXPECT_EQ(hsl_high_table[200][255], 255);
    EXPECT_EQ(hsl_low_table[200][255], 145);
    EXPECT_EQ(hsl_high_table[100][255], 200);
    EXPECT_EQ(hsl_low_table[100][255], 0);
    for (int l = 0; l < 256; ++l) {
        EXPECT_EQ(hsl_high_table[l][0], l);
        EXPECT_EQ(hsl_low_table[l][0], l);
    }
    struct Row {
        int hue, high, low, mid;
    };
    // Channels count in memory order: 0 blue, 1 green, 2 red. A border hue belongs to the sector
    // it ends: 42 is still red to yellow, 43 opens the next.
    const Row rows[] = {{0, 2, 0, 1},    {42, 2, 0, 1},  {43, 1, 0, 2},  {84, 1, 0, 2},  {85, 1, 2, 0},
                        {126, 1, 2, 0},  {127, 0, 2, 1}, {168, 0, 2, 1}, {169, 0, 1, 2}, {210, 0, 1, 2},
                        {211, 2, 1, 0},  {252, 2, 1, 0}, {253, 0, 0, 0}, {255, 0, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(hue_high_channel[r.hue], r.high) << r.hue;
        EXPECT_EQ(hue_low_channel[r.hue], r.low) << r.hue;
        EXPECT_EQ(hue_mid_channel[r.hue], r.mid) << r.hue;
    }
}

TEST(HsvLookupTablesTest, BuiltOnceAcrossThreads)
{
    // Every thread sees the same fully built table, whoever builds it.
    std::vector<const uint8_t* const*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector never grows, so no lock is needed.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = inq_hsv_rgb_table(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p[21][3 * 255 + 1], 127);
    }
    init_hsv_lookup_tables();
    EXPECT_EQ(inq_hsv_rgb_table(), seen[0]);
}

TEST(SmoothHistogramTest, SpikeFlatAndEnds)
{
    std::vector<int> spike(256, 0);
    spike[128] = 100;
    smooth_histogram(256, spike.data(), 4);
    EXPECT_EQ(spike[128], 24);
    // Width 4 reaches four bins from the spike, not five.
    EXPECT_GT(spike[124], 0);
    EXPECT_EQ(spike[123], 0);

    std::vector<int> flat(256, 37);
    smooth_histogram(256, flat.data(), 16);
    EXPECT_EQ(flat, std::vector<int>(256, 37));

    std::vector<int> ends(256, 0);
    ends[0] = 1000;
    ends[255] = 500;
    ends[1] = 10;
    std::vector<int> copy = ends;
    smooth_histogram(256, ends.data(), 4);
    EXPECT_EQ(ends[0], 1000);
    EXPECT_EQ(ends[255], 500);
    smooth_histogram(256, copy.data(), 0);
    EXPECT_EQ(copy[1], 10);

    // A short histogram: only its own entries are written.
    std::vector<int> short_one(300, 5);
    short_one[10] = 900;
    smooth_histogram(20, short_one.data(), 4);
    EXPECT_LT(short_one[10], 900);
    EXPECT_EQ(short_one[20], 5);
}

TEST(SmoothHistogramTest, FineHistogramSmoothedAtCoarseScale)
{
    std::vector<int> fine(65536, 0);
    // Coarse bin 255 sums to 256 x 3; bins 254 and 255 form a step.
    for (int k = 65024; k < 65536; ++k)
        fine[static_cast<size_t>(k)] = 3;
    // Large counts: the coarse sums pass 2^31 without overflowing.
    for (int k = 0; k < 256; ++k)
        fine[static_cast<size_t>(k) + 256 * 100] = 20000000;
    smooth_histogram(65536, fine.data(), 4);
    const int s255 = fine[65535];
    // The output is on the coarse scale: the fine bins held 3 but now carry the whole coarse sum.
    EXPECT_EQ(s255, 768);
    for (int k = 65280; k < 65536; ++k)
        EXPECT_EQ(fine[static_cast<size_t>(k)], s255) << k;
    // The coarse sum is 256 x 20000000 = 5.12e9; only the smoothed share has to fit an int.
    EXPECT_GT(fine[100 * 256], 1000000000);
    // Between coarse bins the fine bins interpolate.
    EXPECT_GE(fine[99 * 256 + 128], fine[99 * 256]);
}

} // namespace
