// The SEEDS engine: colour bins at rank quantiles, block grids whose last
// row and column take the remainder, block exchanges with their margin and
// tally rules, and the pixel passes with their order and border copy.
#include "vision/segmentation/superpixels/SeedsEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

uint32_t pack(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

std::vector<uint32_t> random_pixels(int width, int height, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint32_t> p(size_t(width) * height);
    for (uint32_t& v : p)
        v = gen() & 0xffffffu;
    return p;
}

// Two rows of four 10-pixel blocks; two superpixels of 20 x 2 pixels. The
// second block of the top row is all of colour y; the right superpixel has
// one such pixel in forty, the rest of the left none, so moving that block
// gains a similarity of 0.025.
std::vector<uint32_t> small_gain_rows()
{
    const uint32_t x = pack(20, 20, 20), y = pack(120, 120, 120), z = pack(230, 230, 230);
    std::vector<uint32_t> p(80, z);
    std::fill(p.begin(), p.begin() + 10, x);
    std::fill(p.begin() + 10, p.begin() + 20, y);
    p[21] = y;
    std::fill(p.begin() + 40, p.begin() + 60, x);
    return p;
}

}  // namespace

TEST(SeedsEngineTest, BinEdgesAreRankQuantilesAndAnEdgeValueFallsInItsBin)
{
    const int width = 53, height = 41, bins = 4;
    const std::vector<uint32_t> pixels = random_pixels(width, height, 3);
    SeedsEngine engine(width, height, 3, bins, 0);
    engine.setup(pixels.data(), 4, 3, 2);

    std::vector<float> samples[3];
    for (int y = 0; y < height; y += 5)
        for (int x = 0; x < width; x += 5) {
            const uint32_t v = pixels[size_t(y) * width + x];
            float lab[3];
            SeedsEngine::lab_from_rgb(int(v >> 16 & 255u), int(v >> 8 & 255u), int(v & 255u), lab[0], lab[1], lab[2]);
            for (int c = 0; c < 3; ++c)
                samples[c].push_back(lab[c]);
        }
    const size_t n = samples[0].size();
    for (int c = 0; c < 3; ++c) {
        std::sort(samples[c].begin(), samples[c].end());
        for (int i = 1; i < bins; ++i)
            EXPECT_EQ(engine.edges[c][size_t(i) - 1], samples[c][size_t(i) * n / bins]) << c << " " << i;
        EXPECT_EQ(engine.edges[c][size_t(bins) - 1], 300.0f);
    }
    // Every pixel lies in the first bin whose edge is not below its value;
    // the sample pixels that set the edges lie exactly on them.
    int on_edge = 0;
    for (int p = 0; p < width * height; ++p) {
        const uint32_t v = pixels[size_t(p)];
        float lab[3];
        SeedsEngine::lab_from_rgb(int(v >> 16 & 255u), int(v >> 8 & 255u), int(v & 255u), lab[0], lab[1], lab[2]);
        int bin = engine.pixel_bin[size_t(p)];
        for (int c = 0; c < 3; ++c) {
            const int index = bin % bins;
            bin /= bins;
            ASSERT_LE(lab[c], engine.edges[c][size_t(index)]);
            if (index > 0) {
                ASSERT_GT(lab[c], engine.edges[c][size_t(index) - 1]);
            }
            on_edge += lab[c] == engine.edges[c][size_t(index)];
        }
        EXPECT_FLOAT_EQ(engine.colour[3 * size_t(p) + 0], lab[0] / 100.0f);
        EXPECT_FLOAT_EQ(engine.colour[3 * size_t(p) + 1], (lab[1] + 128.0f) / 255.0f);
    }
    EXPECT_GE(on_edge, 9);
}

TEST(SeedsEngineTest, GridsTakeTheRemainderInTheirLastRowAndColumn)
{
    // 23 x 17 with 4 x 3 seeds: level 0 is 5 x 5 blocks, level 1 2 x 2.
    const std::vector<uint32_t> pixels = random_pixels(23, 17, 5);
    SeedsEngine engine(23, 17, 3, 2, 0);
    engine.setup(pixels.data(), 4, 3, 2);
    ASSERT_EQ(engine.grids.size(), 2u);
    const SeedsEngine::Level& base = engine.grids[0];
    const SeedsEngine::Level& top = engine.grids[1];
    EXPECT_EQ(base.grid_width, 5);
    EXPECT_EQ(base.grid_height, 5);
    EXPECT_EQ(top.grid_width, 2);
    EXPECT_EQ(top.grid_height, 2);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            const size_t p = size_t(y) * 23 + x;
            ASSERT_EQ(base.block_map[p], std::min(x / 4, 4) + 5 * std::min(y / 3, 4));
            ASSERT_EQ(top.block_map[p], std::min(x / 8, 1) + 2 * std::min(y / 6, 1));
            ASSERT_EQ(base.parent[size_t(base.block_map[p])], top.block_map[p]);
        }
    // The corner block holds 7 x 5 pixels; tallies count children.
    EXPECT_EQ(base.pixels[24], 35);
    EXPECT_EQ(top.pixels[3], 15 * 11);
    const std::vector<uint32_t> tallies = {4, 6, 6, 9};
    EXPECT_EQ(top.tally, tallies);
    // Each histogram of the top level is the sum of its pixels' bins.
    for (int s = 0; s < 4; ++s) {
        int64_t sum = 0;
        for (int i = 0; i < engine.histogram_length; ++i)
            sum += top.histogram[size_t(s) * size_t(engine.histogram_length) + size_t(i)];
        EXPECT_EQ(sum, top.pixels[size_t(s)]);
    }
}

TEST(SeedsEngineTest, OneBinPerChannelNeverMovesABlock)
{
    const std::vector<uint32_t> pixels = random_pixels(64, 48, 7);
    SeedsEngine engine(64, 48, 3, 1, 0);
    engine.setup(pixels.data(), 2, 2, 3);
    EXPECT_TRUE(std::all_of(engine.pixel_bin.begin(), engine.pixel_bin.end(), [](int32_t b) { return b == 0; }));
    const std::vector<int32_t> before(engine.inq_labels(), engine.inq_labels() + 64 * 48);
    // Every similarity is 1: no level gives a block away, with either margin.
    for (int level = 1; level >= 0; --level) {
        engine.exchange_blocks(level, 0.1f);
        engine.exchange_blocks(level, 0.0f);
        EXPECT_EQ(std::vector<int32_t>(engine.inq_labels(), engine.inq_labels() + 64 * 48), before) << level;
        EXPECT_EQ(engine.descend_level(), level - 1);
    }
}

TEST(SeedsEngineTest, TheFirstExchangeKeepsAMarginAndTheSecondDoesNot)
{
    const std::vector<uint32_t> pixels = small_gain_rows();
    SeedsEngine engine(40, 2, 3, 5, 0);
    engine.setup(pixels.data(), 10, 1, 2);
    // The three colours lie in three different bins.
    ASSERT_NE(engine.pixel_bin[0], engine.pixel_bin[10]);
    ASSERT_NE(engine.pixel_bin[10], engine.pixel_bin[30]);
    ASSERT_EQ(engine.pixel_bin[21], engine.pixel_bin[10]);
    const std::vector<int32_t> start = {0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(engine.grids[0].parent, start);

    engine.exchange_blocks(0, 0.1f);
    EXPECT_EQ(engine.grids[0].parent, start);
    engine.exchange_blocks(0, 0.0f);
    const std::vector<int32_t> moved = {0, 1, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(engine.grids[0].parent, moved);
    EXPECT_EQ(engine.inq_labels()[15], 1);
    EXPECT_EQ(engine.grids[1].pixels[1], 50);
    EXPECT_EQ(engine.grids[1].tally[0], 3u);
    EXPECT_EQ(engine.grids[1].tally[1], 5u);
    // Nothing else fits better: further exchanges change nothing.
    engine.exchange_blocks(0, 0.0f);
    EXPECT_EQ(engine.grids[0].parent, moved);

    // The full run makes the same two exchanges on the level.
    SeedsEngine again(40, 2, 3, 5, 0);
    again.setup(pixels.data(), 10, 1, 2);
    again.run();
    EXPECT_EQ(again.grids[0].parent, moved);
}

TEST(SeedsEngineTest, ASuperpixelDownToOneBlockKeepsIt)
{
    // The same move with the left superpixel holding two blocks, and one.
    const std::vector<uint32_t> pixels = small_gain_rows();
    for (const uint32_t tally : {2u, 1u}) {
        SCOPED_TRACE(tally);
        SeedsEngine engine(40, 2, 3, 5, 0);
        engine.setup(pixels.data(), 10, 1, 2);
        engine.grids[1].tally[0] = tally;
        engine.exchange_blocks(0, 0.0f);
        EXPECT_EQ(engine.grids[0].parent[1], tally == 1 ? 0 : 1);
        EXPECT_EQ(engine.grids[1].pixels[0], tally == 1 ? 40 : 30);
    }
}

TEST(SeedsEngineTest, AMovedFirstBlockLeavesTheNextPairToBeTried)
{
    // Three superpixels stacked two blocks wide, each block of one colour;
    // the third has just taken the fourth row from the second:
    //   X X  0
    //   Y X  0      Block (0, 1) fits 1 and joins it. (0, 2) may not go on
    //   Y Y  1      to 2, as it joins (0, 1) to the rest of 1, but (0, 3),
    //   Y Z  2      in the pair below, fits 1 better than 2 and joins it:
    //   Z Z  2      that pair is still tried after the move above it. The
    //   Z Z  2      same turned on its side tests the horizontal sweep.
    const uint32_t x = pack(20, 20, 20), y = pack(230, 230, 230), z = pack(120, 120, 120);
    const uint32_t colours[6][2] = {{x, x}, {y, x}, {y, y}, {y, z}, {z, z}, {z, z}};
    const int32_t after[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 2}};
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned);
        // Blocks of 10 x 1 pixels on a 2 x 6 grid, or of 1 x 10 on 6 x 2;
        // block (along, across) is row along, column across of the table.
        const int width = turned ? 6 : 20, height = turned ? 20 : 6, grid_width = turned ? 6 : 2;
        const auto block = [&](int along, int across) {
            return size_t(turned ? along + grid_width * across : across + grid_width * along);
        };
        std::vector<uint32_t> pixels(size_t(width) * height);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                pixels[size_t(py) * width + px] = turned ? colours[px][py / 10] : colours[py][px / 10];
        SeedsEngine engine(width, height, 3, 5, 0);
        engine.setup(pixels.data(), turned ? 1 : 10, turned ? 10 : 1, 2);
        // The three colours lie in three bins.
        const auto bin_of = [&](int along, int across) {
            const int level0 = int(block(along, across));
            for (size_t p = 0; p < pixels.size(); ++p)
                if (engine.grids[0].block_map[p] == level0)
                    return engine.pixel_bin[p];
            return -1;
        };
        ASSERT_NE(bin_of(0, 0), bin_of(1, 0));
        ASSERT_NE(bin_of(1, 0), bin_of(3, 1));
        ASSERT_NE(bin_of(0, 0), bin_of(3, 1));
        for (int across = 0; across < 2; ++across) {
            engine.detach_block(1, 1, 0, int(block(3, across)));
            engine.attach_block(1, 2, 0, int(block(3, across)));
        }

        engine.exchange_blocks(0, 0.0f);
        for (int along = 0; along < 6; ++along)
            for (int across = 0; across < 2; ++across)
                EXPECT_EQ(engine.grids[0].parent[block(along, across)], after[along][across]) << along << " " << across;
        EXPECT_EQ(engine.grids[1].tally[1], 4u);
        EXPECT_EQ(engine.grids[1].pixels[1], 40);
        EXPECT_EQ(engine.grids[1].pixels[2], 50);
        EXPECT_EQ(engine.inq_labels()[turned ? 3 : 3 * width], 1);
    }
}

TEST(SeedsEngineTest, PassATriesTheFirstPixelOfAPairAndPassBTheSecond)
{
    // Two 3 x 3 superpixels side by side, each holding one pixel of the
    // other's colour where they meet.
    const uint32_t dark = pack(20, 20, 20), light = pack(230, 230, 230);
    std::vector<uint32_t> pixels(18, dark);
    for (int y = 0; y < 3; ++y)
        for (int x = 3; x < 6; ++x)
            pixels[size_t(y) * 6 + x] = light;
    pixels[1 * 6 + 2] = light;
    pixels[1 * 6 + 3] = dark;
    for (const uint8_t direction : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(int(direction));
        SeedsEngine engine(6, 3, 3, 5, 0);
        engine.setup(pixels.data(), 3, 3, 1);
        engine.sum_label_colours();
        engine.direction = direction;
        engine.exchange_pixels();
        EXPECT_EQ(engine.direction, 1 - direction);
        // Pass A gives the left pixel of the pair to the right superpixel,
        // pass B the right one to the left; the border rows copy row 1.
        const int32_t* l = engine.inq_labels();
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(l[y * 6 + 2], direction == 1 ? 1 : 0);
            EXPECT_EQ(l[y * 6 + 3], direction == 1 ? 1 : 0);
        }
        EXPECT_EQ(engine.grids[0].pixels[0] + engine.grids[0].pixels[1], 18);
        EXPECT_EQ(engine.grids[0].pixels[0], direction == 1 ? 6 : 12);
    }
}

TEST(SeedsEngineTest, EveryPassLeavesTheBorderWithItsInnerNeighboursLabels)
{
    const int width = 37, height = 29;
    const std::vector<uint32_t> pixels = random_pixels(width, height, 11);
    SeedsEngine engine(width, height, 3, 3, 0);
    engine.setup(pixels.data(), 3, 3, 2);
    engine.sum_label_colours();
    for (int pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(engine.direction, pass % 2 == 0 ? 1 : 0);
        engine.exchange_pixels();
        const int32_t* l = engine.inq_labels();
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(l[x], l[width + x]);
            EXPECT_EQ(l[(height - 1) * width + x], l[(height - 2) * width + x]);
        }
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(l[y * width], l[y * width + 1]);
            EXPECT_EQ(l[y * width + width - 1], l[y * width + width - 2]);
        }
    }
    // Moves kept the superpixels' counts and histograms in step.
    const SeedsEngine::Level& top = engine.grids[1];
    std::vector<int> counts(size_t(top.count), 0);
    for (int p = 0; p < width * height; ++p)
        ++counts[size_t(engine.inq_labels()[p])];
    for (int s = 0; s < top.count; ++s) {
        EXPECT_EQ(top.pixels[size_t(s)], counts[size_t(s)]);
        int sum = 0;
        for (int i = 0; i < engine.histogram_length; ++i)
            sum += top.histogram[size_t(s) * size_t(engine.histogram_length) + size_t(i)];
        EXPECT_EQ(sum, counts[size_t(s)]);
    }
}

TEST(SeedsEngineTest, RingsCountTheTenPixelsAroundAPairAndLocksKeepLabelsTogether)
{
    // Labels   0 0 1 1
    //          0 0 1 1
    //          2 2 2 1
    const std::vector<uint32_t> pixels = random_pixels(4, 3, 1);
    SeedsEngine engine(4, 3, 3, 2, 0);
    engine.setup(pixels.data(), 1, 1, 1);
    engine.grids[0].block_map = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 2, 1};
    const struct {
        bool horizontal;
        int x, y, counts[3];
    } rings[] = {
        {true, 1, 1, {3, 4, 3}},   // the whole 4 x 3 ring inside
        {true, 2, 1, {2, 3, 2}},   // the column right of the pair is outside
        {false, 2, 0, {2, 3, 2}},  // the row above is outside
    };
    for (const auto& ring : rings)
        for (int label = 0; label < 3; ++label) {
            SCOPED_TRACE(testing::Message() << ring.horizontal << " " << ring.x << " " << ring.y << " " << label);
            EXPECT_EQ(ring.horizontal ? engine.pair_ring_count_h(ring.x, ring.y, label)
                                      : engine.pair_ring_count_v(ring.x, ring.y, label),
                      ring.counts[label]);
        }

    // The centre of each 3 x 3 map, label 0, leaving towards its right (or,
    // for the last, downwards): the cell behind differs while both sides
    // carry the label; a corner behind differs while its side and the cell
    // behind carry it; neither; the same bridge turned.
    const struct {
        int32_t map[9];
        int back_x, back_y;
        bool locked;
    } locks[] = {
        {{5, 0, 7, 3, 0, 1, 5, 0, 7}, -1, 0, true},
        {{3, 0, 7, 0, 0, 1, 0, 9, 7}, -1, 0, true},
        {{0, 0, 7, 0, 0, 1, 0, 9, 7}, -1, 0, false},
        {{5, 3, 5, 0, 0, 0, 7, 1, 7}, 0, -1, true},
    };
    for (const auto& lock : locks)
        EXPECT_EQ(seeds_is_locked(lock.map, 3, 3, 1, 1, lock.back_x, lock.back_y, 0), lock.locked);
    // Outside the map counts as another label.
    const int32_t column[] = {0, 1, 0, 1, 0, 1};
    EXPECT_TRUE(seeds_is_locked(column, 2, 3, 0, 1, -1, 0, 0));
}

TEST(SeedsEngineTest, APixelWhoseLabelIsNotInTheRingLeavesForAFiniteCost)
{
    // Labels   0 0 1 1 1     colours   light light dark dark dark
    //          0 2 1 1 2               light dark  dark dark light
    //          0 0 1 1 1               light light dark dark dark
    // Superpixel 2 is the dark pixel (1, 1) and a light one far off: its
    // mean is away from (1, 1), and no pixel of the ring around the pair
    // (1, 1)-(2, 1) carries it, so its cost is infinite.
    const uint32_t light = pack(200, 200, 200), dark = pack(40, 40, 40);
    const std::vector<int32_t> labels = {0, 0, 1, 1, 1, 0, 2, 1, 1, 2, 0, 0, 1, 1, 1};
    std::vector<uint32_t> pixels(15);
    for (size_t p = 0; p < 15; ++p)
        pixels[p] = labels[p] == 0 ? light : dark;
    pixels[9] = light;
    SeedsEngine engine(5, 3, 3, 2, 0);
    engine.setup(pixels.data(), 1, 1, 1);
    SeedsEngine::Level& top = engine.grids[0];
    top.block_map = labels;
    std::fill(top.pixels.begin(), top.pixels.end(), 0);
    for (int32_t l : labels)
        ++top.pixels[size_t(l)];
    engine.sum_label_colours();
    ASSERT_EQ(engine.pair_ring_count_h(1, 1, 2), 0);
    engine.exchange_pixels();
    EXPECT_EQ(engine.inq_labels()[6], 1);
    // Its far pixel, on the border, took its inner neighbour's label.
    EXPECT_EQ(top.pixels[2], 0);
}
