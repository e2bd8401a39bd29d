// Scan-line region growing: the three forms on drawn cases, against
// cv::floodFill on random masks, and on regions that need more waiting seeds
// or larger coordinates than a small fixed ring would hold.
#include "selection/brush/RegionGrowing.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A drawing, one string per row: '#' a source pixel at or above the
// threshold, 'x' a target pixel already at the fill value, anything else
// open. Maps are grey8 (source grey16 on request) with the drawing's size.
struct Drawing {
    ZGeneralPixelMap target;
    ZGeneralPixelMap source;

    // The first row sets the width, so the list must not be empty and no later row may be shorter.
    // In grey16 the values become 51400 and 2570, on either side of a threshold of 100 * 257 =
    // 25700, just as 200 and 10 lie around 100.
    Drawing(const std::vector<std::string>& rows, int source_type = grey8)
        : target(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), grey8),
          source(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), source_type)
    {
        for (int y = 0; y < target.inq_height(); ++y) {
            for (int x = 0; x < target.inq_width(); ++x) {
                const char c = rows[y][x];
                target.inq_row(y)[x] = c == 'x' ? 255 : 0;
                const int s = c == '#' ? 200 : 10;
                if (source_type == grey16)
                    reinterpret_cast<uint16_t*>(source.inq_row(y))[x] = static_cast<uint16_t>(257 * s);
                else
                    source.inq_row(y)[x] = static_cast<uint8_t>(s);
            }
        }
    }

    // The target as a drawing: '*' newly filled, the input's other marks.
    std::vector<std::string> result(const std::vector<std::string>& rows) const
    {
        // Starting from the input keeps its walls and 'x' marks. A wall pixel that was wrongly
        // filled turns into '*' too, so the comparison shows it.
        std::vector<std::string> out = rows;
        for (int y = 0; y < target.inq_height(); ++y)
            for (int x = 0; x < target.inq_width(); ++x)
                if (target.inq_row(y)[x] != 0 && rows[y][x] != 'x')
                    out[y][x] = '*';
        return out;
    }
};

struct GrowCase {
    const char* name;
    std::vector<std::string> rows;
    int seed_x;
    int seed_y;
    int fill_value;
    int step;
    std::vector<std::string> expected;
    int count;
};

class ThresholdGrowing : public ::testing::TestWithParam<GrowCase> {};

TEST_P(ThresholdGrowing, FillsTheDrawnArea)
{
    const GrowCase& c = GetParam();
    for (int type : {grey8, grey16}) {
        Drawing d(c.rows, type);
        int count;
        if (type == grey16)
            count = grow_region_below_thresholds<uint16_t>(d.target, d.source, c.seed_x, c.seed_y, 100 * 257,
                                                           static_cast<uint8_t>(c.fill_value), c.step);
        else
            count = grow_region_below_thresholds<uint8_t>(d.target, d.source, c.seed_x, c.seed_y, 100,
                                                          static_cast<uint8_t>(c.fill_value), c.step);
        EXPECT_EQ(count, c.count) << c.name;
        // result() looks for non-zero pixels, so after a fill with 0 it could not tell a written
        // pixel from an untouched one; there the count alone decides.
        if (c.fill_value == 255) {
            EXPECT_EQ(d.result(c.rows), c.expected) << c.name;
        }
    }
}

// A blocked seed gets one more chance, at its right neighbour: from (2, 1) the fill starts at (3,
// 1) and goes round the wall to (5, 2), 6 pixels. In the second case (3, 0) and (4, 0) are both
// walls, and the open (5, 0) is not tried. With step 2, seed (1, 1) in a 5 x 5 map reaches x and y
// in {1, 3}, 4 pixels. Tests are named by index because googletest takes no spaces or punctuation
// in a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdGrowing,
    ::testing::Values(
        GrowCase{"blocked seed, open right neighbour",
                 {"..#...", "..#.#.", "..###."}, 2, 1, 255, 1,
                 {"..#***", "..#*#*", "..###*"}, 6},
        GrowCase{"blocked seed and right neighbour", {"...##.", "......"}, 3, 0, 255, 1,
                 {"...##.", "......"}, 0},
        GrowCase{"fill value 0 fills nothing", {"....", "...."}, 1, 1, 0, 1, {"....", "...."}, 0},
        GrowCase{"already filled pixels stop the fill", {"..x...", "..x...", "..x..."}, 4, 1, 255, 1,
                 {"..x***", "..x***", "..x***"}, 9},
        GrowCase{"comb: runs touching the span in one pixel",
                 {"......#", ".#.#.#.", ".#.#.#.", "##.##.#"}, 0, 0, 255, 1,
                 {"******#", "*#*#*#.", "*#*#*#.", "##*##.#"}, 13},
        GrowCase{"spiral reached round its turns",
                 {".......", ".#####.", ".#...#.", ".#.#.#.", ".#.#...", ".#.####", "......."}, 2, 2, 255, 1,
                 {"*******", "*#####*", "*#***#*", "*#*#*#*", "*#*#***", "*#*####", "*******"}, 32},
        GrowCase{"seed on the last row", {"#..#", "....", ".##."}, 0, 2, 255, 1,
                 {"#**#", "****", "*##*"}, 8},
        GrowCase{"seed on row 0", {"...", "###", "..."}, 2, 0, 255, 1, {"***", "###", "..."}, 3},
        GrowCase{"one pixel wide", {".", ".", "#", "."}, 0, 0, 255, 1, {"*", "*", "#", "."}, 2},
        GrowCase{"step 2 keeps to the seed's lattice",
                 {".....", ".....", ".....", ".....", "....."}, 1, 1, 255, 2,
                 {".....", ".*.*.", ".....", ".*.*.", "....."}, 4},
        GrowCase{"step 2 crosses no wall of its lattice",
                 {".....", ".....", "#####", ".....", "....."}, 0, 0, 255, 2,
                 {"*.*.*", ".....", "#####", ".....", "....."}, 3},
        GrowCase{"seed outside the map is refused", {"...", "..."}, 3, 0, 255, 1, {"...", "..."}, 0},
        GrowCase{"negative seed is refused", {"...", "..."}, 0, -1, 255, 1, {"...", "..."}, 0}),
    [](const ::testing::TestParamInfo<GrowCase>& info) { return "case" + std::to_string(info.index); });

TEST(RegionGrowing, ThresholdFormFillsPartialValuesBelowTheFill)
{
    Drawing d({"....", "...."});
    // A target pixel is open while it is below the fill value, not only at 0: this 100 is raised
    // to 200 and counted among the 8.
    d.target.inq_row(0)[1] = 100;
    EXPECT_EQ(grow_region_below_thresholds<uint8_t>(d.target, d.source, 0, 0, 100, 200, 1), 8);
    EXPECT_EQ(d.target.inq_row(0)[1], 200);
    // A pixel already above the fill value is a wall.
    d.target.inq_row(1)[1] = 250;
    // Five pixels still hold 200 from the first fill, which is below 220. With the two reset here
    // they make 7; the 250 is left out.
    d.target.inq_row(0)[1] = 0;
    d.target.inq_row(0)[0] = 0;
    EXPECT_EQ(grow_region_below_thresholds<uint8_t>(d.target, d.source, 0, 0, 100, 220, 1), 7);
    EXPECT_EQ(d.target.inq_row(1)[1], 250);
}

// A view onto a larger map keeps that map's stride.
TEST(RegionGrowing, ViewsUseTheirParentsStride)
{
    // The maps differ in width, so stepping a view by its own width of 10, or by the other map's
    // stride, lands on wrong pixels.
    ZGeneralPixelMap big_target(20, 10, grey8);
    ZGeneralPixelMap big_source(30, 10, grey8);
    big_target.clear();
    big_source.clear();
    // Row 5 of the big source is row 3 of its view, which starts at row 2. The wall leaves view
    // rows 0 to 2 open, 10 pixels each, hence the 30.
    big_source.fill_grey(200, ZIntRect(0, 5, 30, 6));
    ZGeneralPixelMap target(big_target, ZIntRect(5, 2, 15, 8));
    ZGeneralPixelMap source(big_source, ZIntRect(10, 2, 20, 8));
    EXPECT_EQ(grow_region_below_thresholds<uint8_t>(target, source, 0, 0, 100, 255, 1), 30);
    // The last pixel of the filled part. The next checks take the wall row, the column just right
    // of the view and the row just above it, which must all stay 0.
    EXPECT_EQ(big_target.inq_row(4)[14], 255);
    EXPECT_EQ(big_target.inq_row(5)[10], 0);
    EXPECT_EQ(big_target.inq_row(4)[15], 0);
    EXPECT_EQ(big_target.inq_row(1)[10], 0);
}

std::vector<std::string> value_map_rows(const ZGeneralPixelMap& m)
{
    std::vector<std::string> out;
    for (int y = 0; y < m.inq_height(); ++y) {
        std::string row;
        for (int x = 0; x < m.inq_width(); ++x)
            row += m.inq_row(y)[x] == 255 ? '*' : m.inq_row(y)[x] == 128 ? 'o' : '.';
        out.push_back(row);
    }
    return out;
}

ZGeneralPixelMap value_map(const std::vector<std::string>& rows)
{
    ZGeneralPixelMap m(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), grey8);
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x)
            m.inq_row(y)[x] = rows[y][x] == 'o' ? 128 : rows[y][x] == '*' ? 255 : 0;
    return m;
}

TEST(RegionGrowing, FloodFillValueKeepsTheConnectedPart)
{
    ZGeneralPixelMap m = value_map({"oo..o", ".o..o", ".ooo.", "....o"});
    // Six pixels join the seed by their sides. The 'o' at (4, 1) and (4, 3) touch (3, 2) only at a
    // corner, so the 4-connected fill leaves them.
    flood_fill_value(m, 1, 1, 255, 128);
    EXPECT_EQ(value_map_rows(m), (std::vector<std::string>{"**..o", ".*..o", ".***.", "....o"}));

    // A seed outside is clamped, each coordinate on its own: (9, -3) -> (4, 0).
    flood_fill_value(m, 9, -3, 255, 128);
    EXPECT_EQ(value_map_rows(m), (std::vector<std::string>{"**..*", ".*..*", ".***.", "....o"}));

    // Equal values change nothing (and end).
    flood_fill_value(m, 4, 3, 128, 128);
    // With the fill equal to the searched value, a filled pixel would still match, so nothing
    // would mark it as done.
    EXPECT_EQ(m.inq_row(3)[4], 128);
    // A seed on a pixel of another value: the span starts one to its right.
    flood_fill_value(m, 3, 3, 255, 128);
    EXPECT_EQ(m.inq_row(3)[4], 255);
}

// Records what the predicate form asks: accepted where the source is below
// 100, and every near-border flag it was handed.
template <class M, class S>
struct RecordingPredicate : RegionGrowPredicate<M, S> {
    int margin = 0;
    int width = 0;
    int height = 0;
    int calls = 0;
    // Set once and not cleared again: a single clear flag given too near an edge is enough to fail
    // the test.
    bool unsafe_flag = false;
    int64_t corner_sum = 0;

    bool accepts(const M*, const S* source, int x, int y, int stride, bool near_border) override
    {
        ++calls;
        // A clear flag promises the margin square lies inside the map; read
        // its corners through the stride as a predicate would.
        if (!near_border) {
            if (x - margin < 0 || y - margin < 0 || x + margin >= width || y + margin >= height)
                unsafe_flag = true;
            else
                corner_sum += source[-margin * stride - margin] + source[margin * stride + margin];
        }
        return *source < (sizeof(S) == 2 ? 100 * 257 : 100);
    }
};

template <class M, class S>
void predicate_case()
{
    const std::vector<std::string> rows = {"........", "...##...", "...#....", "...#....", "........",
                                           "######..", "........"};
    // Only x 2 to 5 and y 2 to 4, 12 of the 56 pixels, have the whole 5 x 5 square inside the map,
    // so the near-border flag has to take both values.
    const int w = 8, h = 7, margin = 2;
    ZGeneralPixelMap mark(w, h, sizeof(M) == 2 ? grey16 : grey8);
    ZGeneralPixelMap source(w, h, sizeof(S) == 2 ? grey16 : grey8);
    mark.clear();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int s = rows[y][x] == '#' ? 200 : 10;
            if (sizeof(S) == 2)
                reinterpret_cast<uint16_t*>(source.inq_row(y))[x] = static_cast<uint16_t>(257 * s);
            else
                source.inq_row(y)[x] = static_cast<uint8_t>(s);
        }
    RecordingPredicate<M, S> predicate;
    predicate.margin = margin;
    predicate.width = w;
    predicate.height = h;
    const M fill = static_cast<M>(sizeof(M) == 2 ? 65535 : 255);
    // A seed in the corner moves in to (2, 2): pixels nearer the edge are
    // still reached from it.
    grow_region_by_predicate<M, S>(mark, source, 0, 0, fill, predicate, margin);
    EXPECT_FALSE(predicate.unsafe_flag);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const M v = reinterpret_cast<const M*>(mark.inq_row(y))[x];
            // Everything open above the wall of row 5 is connected; below it
            // only through columns 6 and 7.
            EXPECT_EQ(v == fill, rows[y][x] != '#') << x << "," << y;
        }
    // Marked pixels are not asked again.
    const int calls = predicate.calls;
    // (4, 4) is at least 2 pixels from each edge, so it is not moved, and the first run has
    // already filled it.
    grow_region_by_predicate<M, S>(mark, source, 4, 4, fill, predicate, margin);
    EXPECT_EQ(predicate.calls, calls);
}

TEST(RegionGrowing, PredicateFormAllTypePairs)
{
    predicate_case<uint8_t, uint8_t>();
    predicate_case<uint8_t, uint16_t>();
    predicate_case<uint16_t, uint8_t>();
    predicate_case<uint16_t, uint16_t>();
}

TEST(RegionGrowing, PredicateFormRefusesAMapSmallerThanItsMargin)
{
    // A margin of 2 needs 2 * 2 + 1 = 5 columns for even one pixel with its square inside; 4 are
    // too few, although 9 rows are enough. The seed has nowhere to move to.
    ZGeneralPixelMap mark(4, 9, grey8);
    ZGeneralPixelMap source(4, 9, grey8);
    mark.clear();
    source.clear();
    RecordingPredicate<uint8_t, uint8_t> predicate;
    grow_region_by_predicate<uint8_t, uint8_t>(mark, source, 1, 1, 255, predicate, 2);
    EXPECT_EQ(predicate.calls, 0);
    EXPECT_EQ(mark.inq_row(1)[1], 0);
}

// The 4-connected area of 0 around the seed, both ways.
void compare_with_opencv(const ZGeneralPixelMap& walls, int seed_x, int seed_y)
{
    const int w = walls.inq_width();
    const int h = walls.inq_height();
    ZGeneralPixelMap target(w, h, grey8);
    target.clear();
    // A threshold of 1 makes 0 open and 1 a wall. The seed must be open: floodFill follows the
    // seed's own value, so from a wall it would collect walls.
    const int count = grow_region_below_thresholds<uint8_t>(target, walls, seed_x, seed_y, 1, 255, 1);

    cv::Mat image(h, w, CV_8UC1, walls.inq_data(), static_cast<size_t>(walls.inq_row_stride()));
    cv::Mat copy = image.clone();
    // floodFill wants a zeroed mask one pixel larger on each side; image pixel (x, y) is mask
    // pixel (x + 1, y + 1).
    cv::Mat cv_mask = cv::Mat::zeros(h + 2, w + 2, CV_8UC1);
    // Both differences are 0 and the range is fixed, so only pixels equal to the seed match. The
    // mask receives 255, the value the target gets, so rows can be compared bytewise.
    const int cv_count = cv::floodFill(copy, cv_mask, cv::Point(seed_x, seed_y), cv::Scalar(0), nullptr,
                                       cv::Scalar(0), cv::Scalar(0),
                                       4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    // ASSERT returns from this helper only; a caller's loop goes on to its next mask.
    ASSERT_EQ(count, cv_count);
    for (int y = 0; y < h; ++y) {
        const uint8_t* ours = target.inq_row(y);
        const uint8_t* theirs = cv_mask.ptr<uint8_t>(y + 1) + 1;
        ASSERT_EQ(std::memcmp(ours, theirs, static_cast<size_t>(w)), 0) << "row " << y;
    }
}

// Random walls (source 1) of several densities; blotches of walls make long
// winding borders.
ZGeneralPixelMap random_walls(int w, int h, double density, std::mt19937& rng)
{
    ZGeneralPixelMap walls(w, h, grey8);
    // One draw per pixel, in row order, from the caller's engine. The standard fixes the engine's
    // numbers but not the distribution's, so another standard library may build other walls.
    std::bernoulli_distribution wall(density);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            walls.inq_row(y)[x] = wall(rng) ? 1 : 0;
    return walls;
}

TEST(RegionGrowing, RandomMasksMatchFloodFill)
{
    std::mt19937 rng(72);
    // Six maps for each density. Near 0.41 walls the open pixels of a large random map stop
    // forming one area across it, so the list covers both wide areas and small pockets.
    for (double density : {0.1, 0.3, 0.4, 0.45, 0.55}) {
        for (int round = 0; round < 6; ++round) {
            const int w = 1 + static_cast<int>(rng() % 200);
            const int h = 1 + static_cast<int>(rng() % 150);
            ZGeneralPixelMap walls = random_walls(w, h, density, rng);
            const int sx = static_cast<int>(rng() % w);
            const int sy = static_cast<int>(rng() % h);
            // The drawn position may be a wall, which compare_with_opencv() cannot start from.
            walls.inq_row(sy)[sx] = 0;
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " density " << density);
            compare_with_opencv(walls, sx, sy);
        }
    }
}

TEST(RegionGrowing, LargeMapMatchesFloodFill)
{
    std::mt19937 rng(4000);
    // 12 million pixels. At 0.35 the walls are still too few to cut the open pixels into small
    // pockets, so the area around the middle is likely to be very large.
    ZGeneralPixelMap walls = random_walls(4000, 3000, 0.35, rng);
    walls.inq_row(1500)[2000] = 0;
    compare_with_opencv(walls, 2000, 1500);
}

// Row 0 open, below it open columns between walls: the span of row 0 queues
// one seed per column, 15,000 waiting at once.
TEST(RegionGrowing, ManyWaitingSeedsFillCompletely)
{
    // Even columns are open below row 0 and odd ones are walls, so each open column joins the rest
    // only through row 0, and a dropped seed would lose its 3 pixels.
    const int w = 30000, h = 4;
    ZGeneralPixelMap walls(w, h, grey8);
    walls.clear();
    for (int y = 1; y < h; ++y)
        for (int x = 1; x < w; x += 2)
            walls.inq_row(y)[x] = 1;
    ZGeneralPixelMap target(w, h, grey8);
    target.clear();
    const int open = w + (h - 1) * (w / 2);
    EXPECT_EQ(grow_region_below_thresholds<uint8_t>(target, walls, 0, 0, 1, 255, 1), open);
    EXPECT_EQ(target.inq_row(h - 1)[w - 2], 255);
    compare_with_opencv(walls, w - 1, 0);
}

// Coordinates past 32,767 in both directions.
TEST(RegionGrowing, CoordinatesBeyondSixteenBits)
{
    // Once wide and once tall, so x and y each pass the limit in turn; 39998 kept in a signed
    // 16-bit field would turn into -25538.
    for (const auto& size : {std::pair<int, int>(40000, 3), std::pair<int, int>(3, 40000)}) {
        ZGeneralPixelMap walls(size.first, size.second, grey8);
        walls.clear();
        ZGeneralPixelMap target(size.first, size.second, grey8);
        target.clear();
        // Starting near the far corner puts the large coordinate in the seed itself, and (0, 0) is
        // reached only by coming all the way back.
        const int sx = size.first - 2;
        const int sy = size.second - 2;
        EXPECT_EQ(grow_region_below_thresholds<uint8_t>(target, walls, sx, sy, 1, 255, 1),
                  size.first * size.second);
        EXPECT_EQ(target.inq_row(0)[0], 255);

        ZGeneralPixelMap values(size.first, size.second, grey8);
        values.fill_grey_all(128);
        flood_fill_value(values, sx, sy, 255, 128);
        EXPECT_EQ(values.inq_row(0)[0], 255);
        EXPECT_EQ(values.inq_row(size.second - 1)[size.first - 1], 255);
    }
}

} // namespace
