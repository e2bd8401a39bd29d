/*
 * Checks how a MipPyramid builds, caches and refreshes reduced levels of a pixel map, using
 * hand-worked values and a serial reference average. Level 0 is the caller's map itself, so a map
 * is declared before its pyramid and changed directly. A coarser level is computed when first
 * asked for, from the nearest finer level that exists at that moment; the order of inq_level calls
 * therefore decides the expected values, and several tests start a fresh pyramid for this reason.
 * Direct writes to the map reach existing levels only after update_area, or after
 * invalidate_levels and a new request.
 */
#include "pixelmaps/mip/MipPyramid.h"

#include "tests/pixelmaps/support/MipReferenceReduction.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/colour/ZImageBuffer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace pixel_map_test;

namespace {

// Takes the values row by row, so pixel (x, y) is values[y * w + x]; the vector must hold at least
// w * h entries, each within 0 .. 255 to survive the cast.
ZGeneralPixelMap make_grey8(int w, int h, const std::vector<int>& values)
{
    ZGeneralPixelMap m(w, h, grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            byte_at(m, x, y) = static_cast<uint8_t>(values[static_cast<size_t>(y * w + x)]);
    return m;
}

// The map of the pyramid's rule from level s to level d.
ReductionRule pyramid_rule(int d, int s)
{
    ReductionRule rule;
    // Needs d >= s. One level apart gives blocks of 2 x 2, three levels apart 8 x 8.
    rule.block = 1 << (d - s);
    // The lower bound of 1 serves blocks under 8, where the division gives 0. Up to block 8 each
    // pixel counts; block 16 takes every second and block 32 every fourth, so a full block never
    // gives more than 8 samples per axis.
    rule.step = std::max(1, rule.block / 8);
    rule.round_up = true;
    return rule;
}

// T must be the sample type of the maps: uint8_t for grey8 and bgra8, uint16_t for grey16 and
// bgra16. The two values in the message are computed only on a mismatch, at the position the
// search has left in x, y and c.
template <class T>
void expect_level_matches(const ZGeneralPixelMap& source, const ZGeneralPixelMap& level, const ReductionRule& rule)
{
    int x = 0, y = 0, c = 0;
    const bool bad =
        find_reference_mismatch<T>(source, level, rule, reduced_channels(level.inq_pixel_type()), x, y, c);
    EXPECT_FALSE(bad) << "first mismatch at (" << x << ", " << y << ") channel " << c << ": got "
                      << sample<T>(level, x, y, c) << ", reference " << reference_average<T>(source, rule, x, y, c);
}

} // namespace

TEST(MipPyramidTest, LevelCountsAndSizesFollowTheHalvingRule)
{
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> sizes;
    };
    // Both sides halve, rounding up, and the pyramid ends at the first level where either side is
    // 1: 5 x 3 gives 3 x 2, then 2 x 1. A map that already has a side of 1 keeps level 0 alone,
    // however long the other side is.
    const Case cases[] = {
        {640, 480, {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 8}, {5, 4}, {3, 2}, {2, 1}}},
        {5, 3, {{5, 3}, {3, 2}, {2, 1}}},
        {1, 100, {{1, 100}}},
        {100, 1, {{100, 1}}},
        {1, 1, {{1, 1}}},
        {7, 2, {{7, 2}, {4, 1}}},
    };
    for (const Case& c : cases) {
        ZGeneralPixelMap map(c.w, c.h, grey8);
        map.clear();
        MipPyramid pyramid(&map, true, false);
        // A wrong count must end the test here: requests past the end are clamped, so the size
        // checks below would look at the last level again.
        ASSERT_EQ(pyramid.inq_n_levels(), static_cast<int>(c.sizes.size())) << c.w << " x " << c.h;
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            const ZGeneralPixelMap* level = pyramid.inq_level(static_cast<int>(k));
            EXPECT_EQ(level->inq_width(), c.sizes[k].first) << c.w << " x " << c.h << " level " << k;
            EXPECT_EQ(level->inq_height(), c.sizes[k].second) << c.w << " x " << c.h << " level " << k;
            EXPECT_EQ(level->inq_pixel_type(), grey8);
        }
    }

    // With the second argument false there is only level 0, and a request for level 3 falls back
    // to the map. Its pixels are never read, so they stay unset.
    ZGeneralPixelMap map(640, 480, bgra8);
    MipPyramid single(&map, false, false);
    EXPECT_EQ(single.inq_n_levels(), 1);
    EXPECT_EQ(single.inq_level(3), &map);
}

TEST(MipPyramidTest, LevelRequestsAreClamped)
{
    ZGeneralPixelMap map(16, 8, grey8);
    fill_noise(map, 1);
    MipPyramid pyramid(&map, true, false);
    ASSERT_EQ(pyramid.inq_n_levels(), 4);
    EXPECT_EQ(pyramid.inq_level(-3), &map);
    EXPECT_EQ(pyramid.inq_level(0), &map);
    EXPECT_EQ(pyramid.inq_level(99), pyramid.inq_level(3));
    EXPECT_EQ(pyramid.inq_level(3)->inq_width(), 2);
    EXPECT_EQ(pyramid.inq_level(3)->inq_height(), 1);

    // A width of 1 leaves no coarser level, so the highest request is clamped to level 0 as well.
    ZGeneralPixelMap thin(1, 40, grey8);
    MipPyramid thin_pyramid(&thin, true, false);
    EXPECT_EQ(thin_pyramid.inq_level(5), &thin);
}

TEST(MipPyramidTest, FiveByThreeReducesWithClippedLastColumnAndRow)
{
    ZGeneralPixelMap map = make_grey8(5, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150});
    MipPyramid pyramid(&map, true, false);
    // Level 1 has to exist before level 2 is asked for. Reduced straight from level 0, the first
    // pixel of level 2 would be 900 / 12 = 75 instead of 88.
    const ZGeneralPixelMap* l1 = pyramid.inq_level(1);
    // A cut block is divided by the pixels it really covers: (10 + 20 + 60 + 70) / 4 = 40 for a
    // full one, (50 + 100) / 2 = 75 in the last column, (110 + 120) / 2 = 115 in the last row and
    // 150 / 1 in the corner.
    const int expected1[2][3] = {{40, 60, 75}, {115, 135, 150}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(byte_at(*l1, x, y), expected1[y][x]) << x << ", " << y;
    // Level 2 from level 1: (40 + 60 + 115 + 135) / 4 = 87.5 -> 88; (75 + 150) / 2 = 112.5 -> 113.
    const ZGeneralPixelMap* l2 = pyramid.inq_level(2);
    EXPECT_EQ(byte_at(*l2, 0, 0), 88);
    EXPECT_EQ(byte_at(*l2, 1, 0), 113);
}

TEST(MipPyramidTest, AveragesRoundUp)
{
    // The averages are 5 / 4 and 1 / 4. Rounding to nearest would give 1 and 0, so the expected 2
    // and 1 hold only if any remainder rounds up.
    ZGeneralPixelMap ones = make_grey8(2, 2, {1, 1, 1, 2});
    ZGeneralPixelMap zeros = make_grey8(2, 2, {0, 0, 0, 1});
    ZGeneralPixelMap remainder = make_grey8(3, 2, {0, 0, 1, 0, 0, 2});
    MipPyramid a(&ones, true, false);
    MipPyramid b(&zeros, true, false);
    MipPyramid c(&remainder, true, false);
    EXPECT_EQ(byte_at(*a.inq_level(1), 0, 0), 2);
    EXPECT_EQ(byte_at(*b.inq_level(1), 0, 0), 1);
    EXPECT_EQ(byte_at(*c.inq_level(1), 1, 0), 2); // 1 and 2 under the last column
}

// Each level asked for in a fresh pyramid is reduced straight from level 0
// (the nearest existing finer level), for every reduced pixel type and for
// odd sizes whose last blocks are cut by the edge.
TEST(MipPyramidTest, DirectLevelsEqualTheReferenceBoxAverageOfLevelZero)
{
    for (int type : {grey8, grey16, bgra8, bgra16}) {
        for (auto size : {std::pair<int, int>(300, 201), std::pair<int, int>(257, 130)}) {
            ZGeneralPixelMap map(size.first, size.second, type);
            fill_noise(map, static_cast<unsigned>(type * 31 + size.first));
            // Serves only to tell the number of levels; none of its coarser levels is requested.
            MipPyramid pyramid(&map, true, false);
            for (int level = 1; level < pyramid.inq_n_levels(); ++level) {
                MipPyramid fresh(&map, true, false);
                SCOPED_TRACE(testing::Message() << "type " << type << " size " << size.first << " x "
                                                << size.second << " level " << level);
                const ZGeneralPixelMap* result = fresh.inq_level(level);
                if (type == grey8 || type == bgra8)
                    expect_level_matches<uint8_t>(map, *result, pyramid_rule(level, 0));
                else
                    expect_level_matches<uint16_t>(map, *result, pyramid_rule(level, 0));
            }
        }
    }
}

// Asked in order, every level comes from the one before it.
TEST(MipPyramidTest, ChainedLevelsEqualTheReferenceOfTheirFinerLevel)
{
    ZGeneralPixelMap map(333, 199, bgra8);
    fill_noise(map, 5);
    MipPyramid pyramid(&map, true, false);
    for (int level = 1; level < pyramid.inq_n_levels(); ++level) {
        SCOPED_TRACE(level);
        // Fetching the finer level first makes it the source of the next one, so each step is a 2
        // x 2 average with step 1. For level 1 the finer level is the map itself.
        const ZGeneralPixelMap* finer = pyramid.inq_level(level - 1);
        expect_level_matches<uint8_t>(*finer, *pyramid.inq_level(level), pyramid_rule(level, level - 1));
    }
}

TEST(MipPyramidTest, LargeStepsSampleAnEightByEightGrid)
{
    // Odd columns and rows are 255, the rest 0: a 16 x 16 box sampled every
    // second pixel starting at its corner sees only zeros.
    ZGeneralPixelMap map(32, 32, grey8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            byte_at(map, x, y) = (x % 2 || y % 2) ? 255 : 0;
    MipPyramid pyramid(&map, true, false);
    // Level 4 must be asked for before level 3. With level 3 in place it would be averaged from
    // that level's 192s and the skipped pixels would not show.
    const ZGeneralPixelMap* l4 = pyramid.inq_level(4);
    ASSERT_EQ(l4->inq_width(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(byte_at(*l4, x, y), 0);
    // Level 3 (block 8) uses every pixel: 48 of the 64 are 255.
    EXPECT_EQ(byte_at(*pyramid.inq_level(3), 0, 0), (48 * 255 + 63) / 64);
}

TEST(MipPyramidTest, UpdateAreaRefreshesEveryExistingLevel)
{
    ZGeneralPixelMap map = make_grey8(5, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150});
    MipPyramid pyramid(&map, true, false);
    // The results are dropped on purpose: the calls only bring both levels into being, since the
    // update refreshes levels that exist.
    pyramid.inq_level(1);
    pyramid.inq_level(2);
    // A constant map averages to the same constant in full and in cut blocks, so one expected
    // value fits each pixel of both levels.
    fill_bytes(map, 200);
    pyramid.update_area(map.inq_rect());
    for (int level = 1; level < 3; ++level) {
        const ZGeneralPixelMap* m = pyramid.inq_level(level);
        for (int y = 0; y < m->inq_height(); ++y)
            for (int x = 0; x < m->inq_width(); ++x)
                EXPECT_EQ(byte_at(*m, x, y), 200) << level << ": " << x << ", " << y;
    }
}

TEST(MipPyramidTest, PartialUpdateMatchesAFreshPyramid)
{
    ZGeneralPixelMap map(203, 150, bgra16);
    fill_noise(map, 11);
    MipPyramid pyramid(&map, true, false);
    pyramid.inq_level(1);
    pyramid.inq_level(3); // level 2 stays absent: level 3 refreshes from level 1
    // The edges do not fall on block borders, so the update has to widen the rectangle outwards.
    // At level 3, columns 37 .. 120 touch blocks 4 .. 15, and block 4 also averages the unchanged
    // columns 32 .. 36.
    const ZIntRect changed(37, 21, 121, 99);
    ZGeneralPixelMap patch(changed.inq_width(), changed.inq_height(), bgra16);
    fill_noise(patch, 12);
    map.copy_area(patch, patch.inq_rect(), ZIntPoint(changed.x0, changed.y0));
    pyramid.update_area(changed);

    // Looks without creating; inq_level(2) would compute the missing level.
    EXPECT_EQ(pyramid.inq_level_map(2), nullptr);
    MipPyramid fresh(&map, true, false);
    // Gives level 3 the same source as in the updated pyramid. Reduced directly from level 0 it
    // would be rounded up once instead of twice and could differ.
    fresh.inq_level(1);
    EXPECT_TRUE(same_pixels(*pyramid.inq_level(1), *fresh.inq_level(1)));
    EXPECT_TRUE(same_pixels(*pyramid.inq_level(3), *fresh.inq_level(3)));
}

TEST(MipPyramidTest, InvalidatedLevelsAreRecomputedIntoTheSameMaps)
{
    ZGeneralPixelMap map(64, 64, grey8);
    fill_bytes(map, 10);
    MipPyramid pyramid(&map, true, false);
    ZGeneralPixelMap* l2 = pyramid.inq_level(2);
    EXPECT_EQ(byte_at(*l2, 3, 3), 10);
    fill_bytes(map, 90);
    EXPECT_EQ(byte_at(*pyramid.inq_level(2), 3, 3), 10); // still cached
    // Drops the computed state but keeps the allocated maps, so pointers handed out earlier stay
    // valid.
    pyramid.invalidate_levels();
    EXPECT_FALSE(pyramid.is_level_computed(2));
    // This request also triggers the recomputation, so it has to come before the pixel is read
    // through l2.
    EXPECT_EQ(pyramid.inq_level(2), l2);
    EXPECT_EQ(byte_at(*l2, 3, 3), 90);
}

TEST(MipPyramidTest, AllocateOnlyLeavesPixelsToTheCaller)
{
    ZGeneralPixelMap map(40, 40, grey8);
    fill_bytes(map, 77);
    // The third argument turns on allocate-only: a requested level gets its map and counts as
    // computed at once, without being averaged from the 77s.
    MipPyramid pyramid(&map, true, true);
    ZGeneralPixelMap* l1 = pyramid.inq_level(1);
    ASSERT_EQ(l1->inq_width(), 20);
    EXPECT_TRUE(pyramid.is_level_computed(1));
    fill_bytes(*l1, 3);
    EXPECT_EQ(pyramid.inq_level(1), l1);
    EXPECT_EQ(byte_at(*l1, 5, 5), 3); // handed out, never computed over

    // An explicit request computes even in allocate-only mode and leaves the mode on. The 3 read
    // below, not 77, shows which level was the source.
    pyramid.compute_level_now(2);
    EXPECT_TRUE(pyramid.is_allocate_only());
    // Level 2 comes from level 1, the nearest existing finer level.
    EXPECT_EQ(byte_at(*pyramid.inq_level(2), 0, 0), 3);
}

TEST(MipPyramidTest, UnreducedPixelTypesGetLevelsOfTheRightSizeOnly)
{
    ZGeneralPixelMap map(9, 6, single32);
    fill_bytes(map, 0x55);
    MipPyramid pyramid(&map, true, false);
    ZGeneralPixelMap* l1 = pyramid.inq_level(1);
    ASSERT_EQ(l1->inq_width(), 5);
    ASSERT_EQ(l1->inq_height(), 3);
    EXPECT_EQ(l1->inq_pixel_type(), single32);
    // A pattern unlike the map's 0x55 would reveal an update that carried the map's bytes into the
    // level.
    fill_bytes(*l1, 0xAA);
    pyramid.update_area(map.inq_rect());
    EXPECT_EQ(byte_at(*l1, 2, 1), 0xAA);
}

TEST(MipPyramidTest, AppendUnitLevelAddsOneAveragedPixel)
{
    ZGeneralPixelMap map = make_grey8(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    MipPyramid pyramid(&map, true, false);
    ASSERT_EQ(pyramid.inq_n_levels(), 2); // 4 x 2, 2 x 1
    // Kept to show that appending a level leaves the existing ones in their maps.
    ZGeneralPixelMap* coarsest = pyramid.inq_level(1);
    pyramid.append_unit_level();
    ASSERT_EQ(pyramid.inq_n_levels(), 3);
    EXPECT_EQ(pyramid.inq_level(1), coarsest);
    const ZGeneralPixelMap* unit = pyramid.inq_level(2);
    EXPECT_EQ(unit->inq_width(), 1);
    EXPECT_EQ(unit->inq_height(), 1);
    // Level 1 holds (1+2+5+6)/4 -> 4 (3.5 up) and (3+4+7+8)/4 -> 6 (5.5 up); their average is 5.
    EXPECT_EQ(byte_at(*unit, 0, 0), 5);

    // Level 0 is already a single pixel here, so there is nothing to append.
    ZGeneralPixelMap one(1, 1, grey8);
    MipPyramid single(&one, true, false);
    single.append_unit_level();
    EXPECT_EQ(single.inq_n_levels(), 1);
}

TEST(MipPyramidTest, LevelForWidthPicksTheCoarsestWideEnough)
{
    ZGeneralPixelMap map(1000, 800, grey8);
    map.clear();
    MipPyramid pyramid(&map, true, false);
    // Compares the map's width shifted right by the level, which truncates, with the requested
    // width; an exact match is wide enough. At 251 level 2 is one pixel short and level 1 is
    // taken, and a request wider than the map yields the map.
    EXPECT_EQ(pyramid.inq_level_for_width(250)->inq_width(), 250); // 1000 >> 2
    EXPECT_EQ(pyramid.inq_level_for_width(251)->inq_width(), 500);
    EXPECT_EQ(pyramid.inq_level_for_width(600), &map);
    EXPECT_EQ(pyramid.inq_level_for_width(2000), &map);
    // 1000 >> 9 is 1 but 1000 >> 10 is 0: level 9 (2 x 2), not the 1 x 1 level 10.
    ASSERT_EQ(pyramid.inq_n_levels(), 11);
    EXPECT_EQ(pyramid.inq_level_for_width(1), pyramid.inq_level(9));
}

// More than 64 rows run on the OpenMP threads; the rows must come out as the
// serial reference computes them.
TEST(MipPyramidTest, ParallelRowsEqualTheSerialReference)
{
    ZGeneralPixelMap map(190, 1031, grey8);
    fill_noise(map, 21);
    MipPyramid pyramid(&map, true, false);
    expect_level_matches<uint8_t>(map, *pyramid.inq_level(1), pyramid_rule(1, 0));
    // In the first pyramid level 1 would be the source of level 5. From level 0 the blocks are 32
    // x 32 with step 4, and the last of the 33 rows covers only 7 source rows.
    MipPyramid fresh(&map, true, false);
    expect_level_matches<uint8_t>(map, *fresh.inq_level(5), pyramid_rule(5, 0));
}

TEST(MipPyramidTest, ImageBufferPyramidViewsTheBufferPixels)
{
    // The level 0 map only views these pixels, so the buffer has to outlive the pyramid.
    ZImageBuffer buffer(ZImageFormat(6, 4, true));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 24; ++x)
            buffer.inq_pixels()[y * buffer.inq_row_stride() + x] = static_cast<uint8_t>(y * 10);
    MipPyramid pyramid(buffer, true, false);
    ZGeneralPixelMap* level0 = pyramid.inq_level(0);
    EXPECT_EQ(level0->inq_data(), buffer.inq_pixels());
    EXPECT_FALSE(level0->inq_owns_data());
    EXPECT_EQ(level0->inq_pixel_type(), bgra8);
    EXPECT_EQ(byte_at(*pyramid.inq_level(1), 1, 1, 2), 25); // rows 20 and 30
}
