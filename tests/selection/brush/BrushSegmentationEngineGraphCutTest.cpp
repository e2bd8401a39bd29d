// The smart brush's graph cut of one dab: the arc capacities, the cut of a
// picture with an island, the 8- and 16-bit forms, the rectangle with no
// block at the working level and brushes too large for 32-bit weights.
#include "tests/selection/support/BrushEngineTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(BrushGraphCutWeights, TableAndArcCapacities)
{
    const struct {
        int index, weight;
    } table[] = {{0, 496}, {1, 494}, {255, 173}, {256, 172}, {511, 53}, {767, 9}, {871, 1}, {872, 0}, {1023, 0}};
    for (const auto& c : table)
        EXPECT_EQ(BrushSegmentationEngine::inq_edge_weight(c.index), c.weight) << c.index;
    const struct {
        int squared_difference, tolerance, capacity;
    } arcs[] = {{0, 6, 496}, {100, 10, 172}, {122, 6, 1}, {123, 6, 0}, {195075, 6, 0}};
    for (const auto& c : arcs)
        EXPECT_EQ(BrushSegmentationEngine::inq_arc_capacity(c.squared_difference, c.tolerance), c.capacity)
            << c.squared_difference << " / " << c.tolerance;
}

// A 64 x 64 picture at level 0: the inner grey in a disc of radius 7 around
// the centre and in an island 12 to 15 pixels right of it, the outer grey
// elsewhere; the island is already selected.
struct IslandCut {
    explicit IslandCut(int mask_type) : e(64, 64, mask_type)
    {
        e.paint_picture(ZIntRect(0, 0, 64, 64), DabEngine::outer_grey);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if ((x - 32) * (x - 32) + (y - 32) * (y - 32) <= 49)
                    e.paint_picture(ZIntRect(x, y, x + 1, y + 1), DabEngine::inner_grey);
        e.paint_picture(ZIntRect(44, 30, 48, 35), DabEngine::inner_grey);
        for (int y = 30; y < 35; ++y)
            for (int x = 44; x < 48; ++x)
                e.set(e.mask, x, y, e.full());
        e.engine->set_brush(20.0, 0.25, 1.0, true, true);
        e.engine->colour_tolerance = 10;
        e.engine->graph_level = 0;
        e.engine->step_rect = ZIntRect(32 - e.engine->brush_radius, 32 - e.engine->brush_radius,
                                       32 + e.engine->brush_radius, 32 + e.engine->brush_radius);
        e.engine->step_rect.intersect(e.engine->inq_mask_rect());
    }
    void cut(bool learning)
    {
        if (e.wide())
            e.engine->graph_cut_dab<uint16_t>(32, 32, 65535, learning);
        else
            e.engine->graph_cut_dab<uint8_t>(32, 32, 255, learning);
    }
    int result(int x, int y) const
    {
        const ZIntRect& r = e.engine->graph_rect;
        return e.engine->graph_map.inq_row(y - r.y0)[x - r.x0];
    }
    DabEngine e;
};

TEST(BrushGraphCut, IslandApartFromTheCentreGoesWhileLearningAndStaysWithShift)
{
    IslandCut c(grey8);
    ASSERT_EQ(c.e.engine->brush_radius, 23);
    c.cut(true);
    EXPECT_EQ(c.e.engine->graph_rect, ZIntRect(9, 9, 55, 55));
    EXPECT_EQ(c.result(32, 32), 255);
    EXPECT_EQ(c.result(36, 32), 255);
    EXPECT_EQ(c.result(45, 32), 0);
    // r_out = 18: far beyond it, even the blur leaves nothing.
    EXPECT_EQ(c.result(32, 53), 0);
    EXPECT_EQ(c.result(12, 32), 0);

    c.cut(false);
    EXPECT_EQ(c.result(32, 32), 255);
    EXPECT_GT(c.result(45, 32), 200);
    // Between the two only the blur's tails meet.
    EXPECT_LT(c.result(42, 32), 16);
}

TEST(BrushGraphCut, EightAndSixteenBitMasksGiveTheSameCutAtLevel0)
{
    std::mt19937 random(7);
    for (bool learning : {true, false}) {
        IslandCut narrow(grey8), wide(grey16);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const int m = int(random() % 256);
                narrow.e.set(narrow.e.mask, x, y, m);
                wide.e.set(wide.e.mask, x, y, 257 * m);
            }
        narrow.cut(learning);
        wide.cut(learning);
        const ZGeneralPixelMap& a = narrow.e.engine->graph_map;
        const ZGeneralPixelMap& b = wide.e.engine->graph_map;
        ASSERT_EQ(a.inq_width(), b.inq_width());
        ASSERT_EQ(a.inq_height(), b.inq_height());
        for (int y = 0; y < a.inq_height(); ++y)
            for (int x = 0; x < a.inq_width(); ++x)
                ASSERT_EQ(a.inq_row(y)[x], b.inq_row(y)[x]) << x << ", " << y << " learning " << learning;
    }
}

TEST(BrushGraphCut, RectangleWithoutBlocksAtTheLevelLeavesTheMaskAlone)
{
    DabEngine e(41, 40, grey8);
    e.engine->set_brush(5.0, 0.5, 1.0, true, true);
    e.engine->colour_tolerance = 10;
    e.engine->strength = 255;
    e.engine->graph_level = 2;
    // A sliver at the right edge narrower than a block of level 2.
    e.engine->step_rect = ZIntRect(40, 10, 41, 20);
    e.engine->graph_cut_dab<uint8_t>(40, 15, 255, true);
    EXPECT_EQ(e.engine->graph_rect, ZIntRect(40, 8, 41, 20));
    EXPECT_EQ(e.engine->graph_map.inq_width() * e.engine->graph_map.inq_height(), 0);
    e.engine->paint_smart_dab<uint8_t>(e.engine->step_rect, ZIntPoint(40 - 5, 15 - 5));
    for (int y = 10; y < 20; ++y)
        EXPECT_EQ(e.at(40, y), 0);
}

TEST(BrushGraphCut, DiscWeightsOfBrushesOver1448PixelsDoNotOverflow)
{
    // A uniform picture of the inner colour, nothing selected, a brush of
    // radius 1,500 cut at level 4. The nodes lean to the paint side while
    // 245 - bias > 1,024 d^2 / R^2 + 10 + bias, with the balance bias = 41
    // from all nodes of the disc: out to about 580 pixels, less the arcs'
    // smoothing. Weights wrapped at 32 bits beyond 1,448 pixels upset the
    // balance and the taken disc all but vanishes.
    DabEngine e(3008, 3008, grey8);
    e.engine->brush_radius = 1500;
    e.engine->detect_radius = 1;
    e.engine->colour_tolerance = 10;
    e.engine->graph_level = 4;
    e.engine->step_rect = e.engine->inq_mask_rect();
    e.engine->graph_cut_dab<uint8_t>(1504, 1504, 255, true);
    const ZGeneralPixelMap& map = e.engine->graph_map;
    ASSERT_EQ(map.inq_width(), 188);
    const uint8_t* row = map.inq_row(94);
    EXPECT_EQ(row[94], 255);
    EXPECT_EQ(row[94 + 24], 255); // 384 pixels out
    EXPECT_EQ(row[94 - 24], 255);
    EXPECT_EQ(row[94 + 36], 0); // 576 pixels out
}

TEST(BrushGraphCut, GridOfTheCutBordersDiscAndInnerCircle)
{
    DabEngine e(64, 64, grey8);
    e.engine->set_brush(20.0, 0.25, 1.0, true, true);
    ASSERT_EQ(e.engine->brush_radius, 23);
    ASSERT_EQ(e.engine->detect_radius, 5);
    e.engine->colour_tolerance = 10;
    e.engine->graph_level = 0;
    e.engine->step_rect = ZIntRect(0, 0, 46, 46);
    BrushSegmentationEngine::CutGrid grid;
    e.engine->build_cut_grid<uint8_t>(23, 23, 255, true, grid);
    ASSERT_EQ(grid.w, 46);
    auto node = [&](int x, int y) { return size_t(y) * 46 + x; };
    // The image's corner pixel has no arcs of its own; its inner neighbour's
    // arc toward it is set (equal colours: 496).
    for (int a = 0; a < 8; ++a)
        EXPECT_EQ(grid.arcs[node(0, 0) * 8 + a], 0);
    EXPECT_EQ(grid.arcs[node(1, 1) * 8 + 0], 496);
    EXPECT_EQ(grid.arcs[node(1, 1) * 8 + 7], 496);
    // Exactly at R: only the balance.
    const int64_t bias = -grid.source[node(0, 23)];
    EXPECT_EQ(grid.sink[node(0, 23)], bias);
    EXPECT_NE(bias, 0);
    // Exactly at the inner radius the bonus; one pixel further none.
    const int p = e.likelihood();
    EXPECT_EQ(grid.source[node(28, 23)], 1024 + p - bias);
    EXPECT_EQ(grid.sink[node(28, 23)], (1024 * 25) / 529 + 255 - p + bias);
    EXPECT_EQ(grid.source[node(29, 23)], p - bias);
}

} // namespace
