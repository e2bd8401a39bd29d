// The smart brush's fill regions: the search level and margin, the regions
// found in scan order and their size limit, the threshold search, removing
// mode, the fill into 8- and 16-bit masks checked against a brute-force
// grow-and-dilate, the marker position, and the mask's polarity restored
// when the work between the inversions fails.
#include "selection/brush/BrushSegmentationEngine.h"
#include "selection/brush/MaskInversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// An engine over a mask alone (no picture) with a given detection radius.
struct FillEngine {
    FillEngine(int width, int height, int type = grey8, int detect_radius = 2)
        : mask(width, height, type), saved(width, height, type)
    {
        mask.clear();
        saved.clear();
        engine = std::make_unique<BrushSegmentationEngine>(&mask, &saved, nullptr);
        engine->set_adding(1);
        engine->detect_radius = detect_radius;
    }
    bool wide() const { return mask.inq_pixel_type() == grey16; }
    int at(int x, int y) const
    {
        return wide() ? reinterpret_cast<const uint16_t*>(mask.inq_row(y))[x] : mask.inq_row(y)[x];
    }
    // v is an 8-bit value; a 16-bit mask takes 257 v.
    void set(int x, int y, int v)
    {
        if (wide())
            reinterpret_cast<uint16_t*>(mask.inq_row(y))[x] = static_cast<uint16_t>(257 * v);
        else
            mask.inq_row(y)[x] = static_cast<uint8_t>(v);
    }
    void fill(int x0, int y0, int x1, int y1, int v)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, v);
    }
    std::vector<int> values() const
    {
        std::vector<int> v;
        for (int y = 0; y < mask.inq_height(); ++y)
            for (int x = 0; x < mask.inq_width(); ++x)
                v.push_back(at(x, y));
        return v;
    }

    ZGeneralPixelMap mask;
    ZGeneralPixelMap saved;
    std::unique_ptr<BrushSegmentationEngine> engine;
};

// A 60 x 60 selection: a ring of 255 over [10, 50) enclosing the hole
// [20, 40), with soft values: 30 in the hole, isolated 200s in the ring (one
// within 3 pixels of the hole) and 77s outside it.
void draw_ring(FillEngine& e)
{
    e.fill(10, 10, 50, 50, 255);
    e.fill(20, 20, 40, 40, 0);
    e.set(25, 27, 30);
    e.set(31, 33, 30);
    e.set(15, 30, 200);
    e.set(44, 12, 200);
    e.set(18, 30, 200);
    e.set(3, 5, 77);
    e.set(55, 52, 77);
}

TEST(BrushFill, SearchLevelAndMarginFollowTheMaskSize)
{
    const struct {
        int width, height, detect_radius;
        int level, margin;
    } cases[] = {
        {4000, 3000, 40, 3, 6}, // 500 x 375 = 187,500 pixels
        {512, 512, 40, 0, 41},
        {1025, 512, 8, 1, 5},
        // One row: the pyramid has level 0 only, and the search stops there.
        {600000, 1, 3, 0, 4},
    };
    for (const auto& c : cases) {
        FillEngine e(c.width, c.height, grey8, c.detect_radius);
        e.engine->prepare_stroke();
        EXPECT_EQ(e.engine->fill_level, c.level) << c.width << " x " << c.height;
        EXPECT_EQ(e.engine->fill_margin, c.margin) << c.width << " x " << c.height;
    }
}

TEST(BrushFill, EmptySelectionIsOneRegionWithoutThresholdSearch)
{
    FillEngine e(100, 80);
    e.engine->prepare_stroke();
    EXPECT_EQ(e.engine->n_fill_regions, 1);
    EXPECT_EQ(e.engine->fill_threshold, 128);
    EXPECT_EQ(e.engine->fill_seed[0], ZIntPoint(3, 3));
    // The whole inner rectangle, and not the border band.
    const ZGeneralPixelMap& r = e.engine->fill_region[0];
    EXPECT_EQ(r.inq_row(3)[3], 255);
    EXPECT_EQ(r.inq_row(76)[96], 255);
    EXPECT_EQ(r.inq_row(2)[50], 0);
    EXPECT_EQ(r.inq_row(40)[97], 0);
}

TEST(BrushFill, RingAroundAHoleGivesTwoRegionsInScanOrder)
{
    FillEngine e(60, 60);
    draw_ring(e);
    const std::vector<int> before = e.values();
    e.engine->prepare_stroke();
    ASSERT_EQ(e.engine->n_fill_regions, 2);
    // The isolated 200s never join the hole to the outside: 255 still splits.
    EXPECT_EQ(e.engine->fill_threshold, 255);
    EXPECT_EQ(e.engine->fill_seed[0], ZIntPoint(3, 3));
    EXPECT_EQ(e.engine->fill_seed[1], ZIntPoint(20, 20));
    const ZGeneralPixelMap& outside = e.engine->fill_region[0];
    const ZGeneralPixelMap& hole = e.engine->fill_region[1];
    EXPECT_EQ(outside.inq_row(5)[3], 255);
    EXPECT_EQ(outside.inq_row(30)[30], 0);
    EXPECT_EQ(hole.inq_row(30)[30], 255);
    EXPECT_EQ(hole.inq_row(27)[25], 255);
    EXPECT_EQ(hole.inq_row(5)[3], 77);
    EXPECT_EQ(hole.inq_row(30)[15], 200);
    EXPECT_EQ(e.values(), before);
}

TEST(BrushFill, SmallHolesAreNoCandidatesAndOnlyFourRegionsAreFound)
{
    // 100 x 100: the limit is 25 pixels. A 5 x 5 hole is no candidate, a
    // 6 x 5 one is; the grid of walls leaves six areas of which four count.
    FillEngine small(100, 100, grey8, 0);
    small.fill(0, 0, 100, 100, 255);
    small.fill(10, 10, 15, 15, 0);
    small.fill(40, 40, 46, 45, 0);
    small.engine->prepare_stroke();
    EXPECT_EQ(small.engine->n_fill_regions, 1);
    EXPECT_EQ(small.engine->fill_seed[0], ZIntPoint(40, 40));

    FillEngine six(100, 100, grey8, 0);
    six.fill(0, 48, 100, 52, 255);
    six.fill(30, 0, 32, 100, 255);
    six.fill(60, 0, 62, 100, 255);
    six.engine->prepare_stroke();
    ASSERT_EQ(six.engine->n_fill_regions, 4);
    const ZIntPoint seeds[4] = {{1, 1}, {32, 1}, {62, 1}, {1, 52}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(six.engine->fill_seed[i], seeds[i]) << i;
}

TEST(BrushFill, RemovingFindsTheSelectedPartsAndLeavesTheMask)
{
    FillEngine e(60, 60);
    draw_ring(e);
    e.fill(52, 52, 59, 59, 255);
    e.engine->set_adding(0);
    const std::vector<int> before = e.values();
    e.engine->prepare_stroke();
    ASSERT_EQ(e.engine->n_fill_regions, 2);
    EXPECT_EQ(e.engine->fill_seed[0], ZIntPoint(10, 10));
    EXPECT_EQ(e.engine->fill_seed[1], ZIntPoint(52, 52));
    // Own polarity, the region cleared.
    const ZGeneralPixelMap& ring = e.engine->fill_region[0];
    EXPECT_EQ(ring.inq_row(12)[12], 0);
    EXPECT_EQ(ring.inq_row(55)[55], 255);
    EXPECT_EQ(ring.inq_row(30)[30], 0);
    EXPECT_EQ(e.values(), before);
}

TEST(BrushFill, ThresholdSearchThatMatchesNothingKeepsTheResultAt128)
{
    // At 128 a wall of 130 splits left from right and a wall of 127 on the
    // left is open: two regions. From 255 to 135 the 130s open too (one
    // region); from 127 down the 127s close (three).
    FillEngine e(100, 100, grey8, 0);
    e.fill(50, 0, 51, 100, 130);
    e.fill(0, 25, 50, 26, 127);
    e.engine->prepare_stroke();
    ASSERT_EQ(e.engine->n_fill_regions, 2);
    EXPECT_EQ(e.engine->fill_threshold, 128);
    EXPECT_EQ(e.engine->fill_region[0].inq_row(60)[10], 255);
    EXPECT_EQ(e.engine->fill_region[0].inq_row(60)[70], 0);
    EXPECT_EQ(e.engine->fill_region[1].inq_row(60)[70], 255);
}

// What the fill of a region should give: the 4-connected pixels below the
// threshold from the seed within the inset, widened by the margin in rows
// and columns, set to full; everything else as it was.
std::vector<int> expected_fill(const FillEngine& e, int region, int full)
{
    const int w = e.mask.inq_width();
    const int h = e.mask.inq_height();
    const int m = e.engine->fill_margin;
    const int t = e.engine->fill_threshold & 0xFF;
    std::vector<uint8_t> in(size_t(w) * h, 0);
    std::deque<ZIntPoint> todo{e.engine->fill_seed[region]};
    while (!todo.empty()) {
        const ZIntPoint p = todo.front();
        todo.pop_front();
        if (p.x < m || p.y < m || p.x >= w - m || p.y >= h - m || in[size_t(p.y) * w + p.x])
            continue;
        if ((e.at(p.x, p.y) >> (e.wide() ? 8 : 0)) >= t)
            continue;
        in[size_t(p.y) * w + p.x] = 1;
        todo.insert(todo.end(), {{p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}});
    }
    std::vector<int> out = e.values();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -m; dy <= m; ++dy)
                for (int dx = -m; dx <= m; ++dx) {
                    const int xx = x + dx;
                    const int yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h && in[size_t(yy) * w + xx])
                        out[size_t(y) * w + x] = full;
                }
    return out;
}

TEST(BrushFill, AddingFillSetsTheWidenedRegionAndKeepsEveryOtherValue)
{
    for (int type : {grey8, grey16}) {
        FillEngine e(60, 60, type);
        draw_ring(e);
        e.engine->prepare_stroke();
        ASSERT_EQ(e.engine->fill_level, 0);
        ASSERT_EQ(e.engine->fill_margin, 3);
        const int full = type == grey8 ? 255 : 65535;
        const std::vector<int> expected = expected_fill(e, 1, full);
        e.engine->apply_fill_region(1);
        EXPECT_EQ(e.values(), expected) << (type == grey8 ? "grey8" : "grey16");
        // The 200 within the margin of the hole became full, the others not.
        EXPECT_EQ(e.at(18, 30), full);
        EXPECT_EQ(e.at(15, 30), 200 * full / 255);
        EXPECT_EQ(e.at(3, 5), 77 * full / 255);
    }
}

TEST(BrushFill, RemovingFillClearsTheSameRegionAndNothingElse)
{
    FillEngine adding(60, 60);
    draw_ring(adding);
    adding.engine->prepare_stroke();
    adding.engine->apply_fill_region(1);

    FillEngine removing(60, 60);
    draw_ring(removing);
    removing.mask.invert();
    removing.engine->set_adding(0);
    removing.engine->prepare_stroke();
    ASSERT_EQ(removing.engine->n_fill_regions, 2);
    removing.engine->apply_fill_region(1);
    const std::vector<int> a = adding.values();
    const std::vector<int> r = removing.values();
    ASSERT_EQ(a.size(), r.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(r[i], 255 - a[i]) << i;
}

// A 128 x 128 mask at level 0 whose region map of region 0 holds 255 over
// the given 8 x 8 cells (coarse pixels of level 3) and 0 elsewhere.
struct MarkerCase {
    std::vector<ZIntPoint> cells;
    ZIntPoint marker;
};

TEST(BrushFill, MarkerSitsOnTheNearestCoarseMaximumTiesToLowerRowThenColumn)
{
    const MarkerCase cases[] = {
        // One maximum: its centre, wherever the weighted centre lies.
        {{{5, 9}}, {5 * 8 + 4, 9 * 8 + 4}},
        // Same row, centre (6, 6) between: the lower column.
        {{{3, 6}, {9, 6}}, {3 * 8 + 4, 6 * 8 + 4}},
        // Same column: the lower row.
        {{{6, 9}, {6, 3}}, {6 * 8 + 4, 3 * 8 + 4}},
        // Diagonal ties at Chebyshev distance 2 from (6, 6): row 4 first.
        {{{8, 8}, {4, 8}, {8, 4}}, {8 * 8 + 4, 4 * 8 + 4}},
    };
    for (const MarkerCase& c : cases) {
        FillEngine e(128, 128);
        e.engine->n_fill_regions = 1;
        e.engine->fill_level = 0;
        ZGeneralPixelMap& r = e.engine->fill_region[0];
        r.resize(128, 128, grey8);
        r.clear();
        for (const ZIntPoint& cell : c.cells)
            r.fill_grey(255, ZIntRect(cell.x * 8, cell.y * 8, cell.x * 8 + 8, cell.y * 8 + 8));
        // A lesser addition that pulls the centre but is no maximum.
        if (c.cells.size() == 1)
            r.fill_grey(100, ZIntRect(100, 0, 128, 16));
        int x = -1;
        int y = -1;
        e.engine->inq_fill_point(0, x, y);
        EXPECT_EQ(ZIntPoint(x, y), c.marker) << c.cells.size();
    }
}

TEST(BrushFill, MarkerFallsBackToTheSeedWhenTheRegionAddsNothing)
{
    // The region map is empty where the mask is selected: S < 0.
    FillEngine e(128, 128);
    e.fill(0, 0, 128, 128, 255);
    e.engine->n_fill_regions = 1;
    e.engine->fill_level = 2;
    e.engine->fill_seed[0] = ZIntPoint(7, 5);
    e.engine->fill_region[0].resize(32, 32, grey8);
    e.engine->fill_region[0].clear();
    int x = -1;
    int y = -1;
    e.engine->inq_fill_point(0, x, y);
    EXPECT_EQ(ZIntPoint(x, y), ZIntPoint(28, 20));
}

TEST(BrushFill, MarkerInRemovingModeOnATinyMaskChangesNothing)
{
    FillEngine e(6, 5, grey16, 0);
    e.fill(0, 0, 3, 5, 255);
    e.engine->set_adding(0);
    e.engine->prepare_stroke();
    ASSERT_EQ(e.engine->n_fill_regions, 1);
    const std::vector<int> before = e.values();
    const ZGeneralPixelMap region_before(e.engine->fill_region[0]);
    int x = -1;
    int y = -1;
    e.engine->inq_fill_point(0, x, y);
    EXPECT_EQ(e.values(), before);
    const ZGeneralPixelMap& region = e.engine->fill_region[0];
    for (int yy = 0; yy < 5; ++yy)
        for (int xx = 0; xx < 6; ++xx)
            EXPECT_EQ(region.inq_row(yy)[xx], region_before.inq_row(yy)[xx]);
}

TEST(BrushFill, FailureBetweenTheInversionsLeavesTheMaskAsItWas)
{
    for (int type : {grey8, grey16}) {
        FillEngine e(40, 30, type);
        e.fill(5, 5, 20, 20, 255);
        e.set(30, 10, 77);
        const std::vector<int> before = e.values();
        try {
            MaskInversion inverted(e.mask, true);
            EXPECT_NE(e.values(), before);
            throw std::runtime_error("out of memory");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(e.values(), before);
        {
            MaskInversion untouched(e.mask, false);
            EXPECT_EQ(e.values(), before);
        }
    }
}

} // namespace
