// The smart brush's dab painters at 8 and 16 bits: the plain kernel dab,
// the colour-aware dab with kernel and coarse weights, the no-build-up rule,
// and the half-resolution mode with its fill.
#include "selection/brush/BrushSegmentationEngine.h"

#include "tests/selection/support/BrushEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>


namespace {

struct DabTest : ::testing::TestWithParam<int> {
};

TEST_P(DabTest, PlainDabAtFullStrengthRaisesCentreTo254Scaled)
{
    DabEngine e(40, 40, GetParam());
    e.engine->strength = 255;
    e.dab(20, 20, false);
    EXPECT_EQ(e.at(20, 20), e.wide() ? 65025 : 254);
    // Outside the rectangle nothing moved.
    EXPECT_EQ(e.at(2, 2), 0);
}

TEST_P(DabTest, RepeatedDabsDoNotBuildUpAndOverlapsKeepTheStronger)
{
    DabEngine e(40, 40, GetParam());
    e.engine->strength = 100;
    e.dab(20, 20, false);
    const int once_centre = e.at(20, 20);
    const int once_side = e.at(23, 20);
    e.dab(20, 20, false);
    EXPECT_EQ(e.at(20, 20), once_centre);
    EXPECT_EQ(e.at(23, 20), once_side);
    // A second dab three pixels away: each pixel keeps the larger of the two.
    e.dab(23, 20, false);
    EXPECT_EQ(e.at(23, 20), once_centre);
    EXPECT_EQ(e.at(20, 20), once_centre);
    EXPECT_GE(e.at(22, 20), once_side);
}

TEST_P(DabTest, AddingDabNeverLowersAValueAndRemovingNeverRaisesOne)
{
    DabEngine e(40, 40, GetParam());
    e.engine->strength = 40;
    const int high = e.full() - 3;
    e.set(e.mask, 20, 20, high);
    e.dab(20, 20, false);
    EXPECT_EQ(e.at(20, 20), high);
    e.dab(20, 20, true);
    EXPECT_EQ(e.at(20, 20), high);

    e.engine->set_adding(0);
    e.set(e.saved, 10, 10, e.full());
    e.set(e.mask, 10, 10, 5);
    e.dab(10, 10, false);
    EXPECT_EQ(e.at(10, 10), 5);
}

TEST_P(DabTest, SmartDabWithLearningOffCapsKernelWeightAt128)
{
    DabEngine e(40, 40, GetParam());
    e.engine->strength = 255;
    const int p = e.likelihood();
    ASSERT_GT(p, 127);
    e.engine->learning = false;
    e.dab(20, 20, true);
    const uint32_t m = uint32_t(e.full());
    const int w128 = int((m * p * 128) / (uint32_t(p) * 128 + (255 - p) * 127));
    EXPECT_EQ(e.at(20, 20), (w128 * 255) >> 8);
    if (!e.wide())
        EXPECT_EQ(w128, p);
    // With learning the centre weight 255 pushes further.
    e.engine->learning = true;
    e.dab(20, 20, true);
    EXPECT_GT(e.at(20, 20), (w128 * 255) >> 8);
}

TEST_P(DabTest, CoarseWeight255SetsFullEvenAtStrength0And254DoesNot)
{
    DabEngine e(40, 40, GetParam());
    e.engine->strength = 0;
    e.coarse(255);
    e.dab(20, 20, true);
    EXPECT_EQ(e.at(20, 20), e.full());
    EXPECT_EQ(e.at(16, 23), e.full());

    DabEngine f(40, 40, GetParam());
    f.engine->strength = 0;
    f.coarse(254);
    f.dab(20, 20, true);
    EXPECT_EQ(f.at(20, 20), 0);
    f.engine->strength = 255;
    f.dab(20, 20, true);
    const int p = f.likelihood();
    const uint32_t m = uint32_t(f.full());
    const int w = int((m * p * 254) / (uint32_t(p) * 254 + (255 - p) * 1));
    EXPECT_EQ(f.at(20, 20), (w * 255) >> 8);
}

TEST_P(DabTest, EmptyRectanglePaintsNothing)
{
    DabEngine e(40, 40, GetParam());
    e.engine->strength = 255;
    ZIntRect none(20, 20, 20, 30);
    e.engine->paint_plain_dab<uint8_t>(none, ZIntPoint(15, 15));
    e.engine->paint_smart_dab<uint8_t>(none, ZIntPoint(15, 15));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(e.at(x, y), 0);
}

TEST_P(DabTest, CoarseWeightIsBilinearInsideBlocks)
{
    DabEngine e(40, 40, GetParam());
    e.engine->graph_level = 2;
    e.engine->graph_rect = ZIntRect(8, 8, 20, 20);
    e.engine->graph_map.resize(3, 3, grey8);
    e.engine->graph_map.clear();
    e.engine->graph_map.inq_row(0)[1] = 200;
    // Left corner of the block, its middle, and the last partial block.
    EXPECT_EQ(e.engine->inq_coarse_weight(12, 8), 200);
    EXPECT_EQ(e.engine->inq_coarse_weight(10, 8), 100);
    EXPECT_EQ(e.engine->inq_coarse_weight(12, 10), 100);
    EXPECT_EQ(e.engine->inq_coarse_weight(19, 19), 0);
}

// Every pixel of the plain dab against the rule written out pixel by pixel:
// e = kernel x strength (scaled to the mask), and where e is not 0 the
// stroke's start value moved by e, clamped, merged without build-up. Random
// masks, odd radii and boxes cut by the edges reach every tail of the rows.
TEST_P(DabTest, PlainDabMatchesThePerPixelRuleBitForBit)
{
    std::mt19937 random(7);
    for (const double size : {9.0, 37.0, 70.0}) {
        for (const int adding : {1, 0}) {
            for (const int strength : {1, 37, 200, 255}) {
                DabEngine e(83, 61, GetParam());
                e.engine->set_brush(size, 0.5, 1.0, false, false);
                e.engine->set_adding(adding);
                e.engine->strength = strength;
                std::uniform_int_distribution<int> value(0, e.full());
                for (int y = 0; y < 61; ++y)
                    for (int x = 0; x < 83; ++x) {
                        e.set(e.mask, x, y, value(random));
                        e.set(e.saved, x, y, value(random));
                    }
                DabEngine expected(83, 61, GetParam());
                expected.mask.copy_from(e.mask);
                const int r = e.engine->brush_radius;
                const int cx = 5 + int(random() % 73);
                const int cy = 3 + int(random() % 55);
                ZIntRect box(cx - r, cy - r, cx + r, cy + r);
                box.intersect(e.engine->inq_mask_rect());
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x) {
                        const int k = e.engine->brush_kernel->inq_row(y - (cy - r))[x - (cx - r)];
                        const int d = (k * strength) >> (e.wide() ? 0 : 8);
                        if (d == 0)
                            continue;
                        const int start = e.at_map(e.saved, x, y);
                        const int cur = e.at(x, y);
                        expected.set(expected.mask, x, y,
                                     adding ? std::max(cur, std::min(start + d, e.full()))
                                            : std::min(cur, std::max(start - d, 0)));
                    }
                e.dab(cx, cy, false);
                for (int y = 0; y < 61; ++y)
                    for (int x = 0; x < 83; ++x)
                        ASSERT_EQ(e.at(x, y), expected.at(x, y))
                            << "at " << x << ", " << y << ", size " << size << ", adding " << adding
                            << ", strength " << strength;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MaskTypes, DabTest, ::testing::Values(int(grey8), int(grey16)));

TEST(DabPainting, TinyStrengthTimesWeightBelow256LeavesThePixel)
{
    DabEngine e(40, 40, grey8);
    e.engine->strength = 1;
    e.dab(20, 20, false);
    EXPECT_EQ(e.at(20, 20), 0);
    // At 16 bits the same dab moves the pixel by 255.
    DabEngine f(40, 40, grey16);
    f.engine->strength = 1;
    f.dab(20, 20, false);
    EXPECT_EQ(f.at(20, 20), 255);
}

// Half resolution: 4,000,000 image pixels stay at full resolution, one more
// computes only the even positions and fills the odd ones from them.
struct HalfResolutionTest : ::testing::TestWithParam<int> {
};

TEST_P(HalfResolutionTest, AreaThresholdAndFillBetweenFullNeighbours)
{
    {
        DabEngine e(2000, 2000, GetParam());
        e.coarse(255);
        e.dab(1001, 1001, true);
        EXPECT_EQ(e.at(1001, 1001), e.full());
        EXPECT_EQ(e.at(1000, 1001), e.full());
    }
    DabEngine e(97561, 41, GetParam());
    e.coarse(255);
    e.dab(1001, 20, true);
    const int between = e.wide() ? 65279 : 254;
    EXPECT_EQ(e.at(1000, 20), e.full());
    EXPECT_EQ(e.at(1001, 20), between);
    EXPECT_EQ(e.at(1000, 21), between);
    EXPECT_EQ(e.at(1001, 21), (127 * between + 128 * between) >> 8);
    // A pixel at odd x and y far from the rectangle is untouched.
    EXPECT_EQ(e.at(2001, 21), 0);
}

TEST_P(HalfResolutionTest, RightEdgeColumnCopiesItsLeftNeighbour)
{
    // A mask of even width, the dab reaching its right edge.
    DabEngine e(100000, 41, GetParam());
    e.coarse(255);
    e.dab(99998, 20, true);
    EXPECT_EQ(e.at(99998, 20), e.full());
    EXPECT_EQ(e.at(99999, 20), e.full());
    EXPECT_EQ(e.at(99997, 20), e.wide() ? 65279 : 254);
}

INSTANTIATE_TEST_SUITE_P(MaskTypes, HalfResolutionTest, ::testing::Values(int(grey8), int(grey16)));

} // namespace
