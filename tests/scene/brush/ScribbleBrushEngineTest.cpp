// The scribble brush engine: the brush size and the stroke steps, the band
// refinement's edge cases, the propagation up the mask levels, and the
// marking and filling against their recursive forms.
#include "scene/brush/ScribbleBrushEngine.h"

#include "tests/scene/brush/BrushTestScene.h"

#include "pixelmaps/mip/MipPyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace brush_test;
using TavikVisionLib::VMaxFlowSide;

namespace {

// Blue, green, red centred on cell (0, 0, 0) and on cell (1, 0, 0).
constexpr uint32_t colour_a = 0x080808u;
constexpr uint32_t colour_b = 0x080818u;

void fill_table(BrushColourTable& table, int value)
{
    for (int i = 0; i < BrushColourTable::n_cells; ++i)
        table.set_cell(i, uint8_t(value));
}

// The recursive forms of the marking and the fill, as references.
bool mark_recursive(ZGeneralPixelMap& s, const BrushCutGraph& g, int x, int y)
{
    uint8_t& v = s.inq_row(y)[x];
    if (v != 0)
        return false;
    if (g.is_sink_side(y * s.inq_width() + x)) {
        v = 127;
        return true;
    }
    v = 127;
    bool any = false;
    const int nx[4] = {-1, 1, 0, 0}, ny[4] = {0, 0, -1, 1};
    for (int k = 0; k < 4; ++k) {
        const int ax = x + nx[k], ay = y + ny[k];
        if (ax >= 0 && ax < s.inq_width() && ay >= 0 && ay < s.inq_height() && mark_recursive(s, g, ax, ay))
            any = true;
    }
    s.inq_row(y)[x] = any ? 127 : 223;
    return false;
}

void fill_recursive(ZGeneralPixelMap& m, const BrushCutGraph& g, int x, int y)
{
    uint8_t& v = m.inq_row(y)[x];
    if (v == 223 || v == 255 || v == 0 || g.is_sink_side(y * m.inq_width() + x))
        return;
    v = 223;
    const int nx[4] = {-1, 1, 0, 0}, ny[4] = {0, 0, -1, 1};
    for (int k = 0; k < 4; ++k) {
        const int ax = x + nx[k], ay = y + ny[k];
        if (ax >= 0 && ax < m.inq_width() && ay >= 0 && ay < m.inq_height())
            fill_recursive(m, g, ax, ay);
    }
}

// A graph over w x h nodes with random sides: random terminals, no arcs.
BrushCutGraph random_sides(int w, int h, std::mt19937& random)
{
    BrushCutGraph g(w * h);
    for (int i = 0; i < w * h; ++i)
        g.set_terminals(i, random() % 3 == 0 ? 0 : 10, 5);
    g.solve();
    return g;
}

}  // namespace

TEST(ScribbleBrushEngine, BrushRadiusFollowsTheStrokeSpeed)
{
    struct Case {
        double d;
        int64_t t;
        bool narrow;
        int expected;
    };
    const Case cases[] = {
        {0.0, 16, false, 1},        // s = 0.001 on a 1000-pixel picture
        {0.0, 16, true, 0},         // halved
        {500.0, 1, false, 1000},    // s capped at 1
        {500.0, 1, true, 500},      // the narrow flag caps it at 0.5
        {10.0, 100, false, 81},     // 10 x (10 / 1000 x 80 / 100) + 0.001
        {3.0, 10000, false, 1},     // a long pause: s close to 0.001
        {10.0, 0, false, 1000},     // no time passed counts as one millisecond
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScribbleBrushEngine::brush_radius(c.d, c.t, 1000, 600, c.narrow), c.expected) << c.d << " " << c.t;
    // Under 1000 pixels the first step's radius is 0.
    EXPECT_EQ(ScribbleBrushEngine::brush_radius(0.0, 0, 999, 700, false), 0);
}

TEST(ScribbleBrushEngine, StrokeGrowsAColourRegionAndAPauseMakesASmallStep)
{
    // A dark disc on a light ground; the stroke runs inside the disc.
    ZGeneralPixelMap image = picture(400, 300, [](int x, int y) {
        return (x - 200) * (x - 200) + (y - 150) * (y - 150) < 70 * 70 ? 0x204020u : 0xD0C8B0u;
    });
    ZGeneralPixelMap mask(400, 300, grey8);
    ManualClock clock;
    ScribbleBrushEngine engine(image, mask, clock.clock());
    const ZIntRect bounds(0, 0, 400, 300);
    // The first step of a picture under 1000 pixels: radius 0, nothing.
    EXPECT_TRUE(engine.start_stroke(170, 150, bounds, false).is_empty());
    EXPECT_EQ(bytes_of(mask), std::vector<uint8_t>(400 * 300, 32));
    ZIntRect grown;
    for (int i = 1; i <= 6; ++i) {
        clock.now += 30;
        grown.unite(engine.continue_stroke(170 + 10 * i, 150, bounds, false));
    }
    ASSERT_FALSE(grown.is_empty());
    int inside = 0, stray = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            if (at(mask, x, y) <= 127)
                continue;
            ++inside;
            const int r2 = (x - 200) * (x - 200) + (y - 150) * (y - 150);
            stray += r2 >= 72 * 72;
            ASSERT_TRUE(grown.contains(ZIntPoint(x, y))) << x << "," << y;
        }
    EXPECT_EQ(stray, 0);
    EXPECT_GT(inside, 5000);  // of the disc's 15,394
    // The first segment's path is fixed inside; the later steps found their
    // path inside already, so they changed nothing and drew no path.
    for (int x = 170; x <= 230; ++x)
        EXPECT_EQ(at(mask, x, 150), x <= 180 ? 255 : 223) << x;

    // After a long pause a step of two pixels cuts a tiny region.
    clock.now += 10000;
    engine.continue_stroke(120, 60, bounds, false);
    clock.now += 10000;
    const ZIntRect tiny = engine.continue_stroke(122, 61, bounds, false);
    EXPECT_LE(tiny.inq_width(), 4);
    EXPECT_LE(tiny.inq_height(), 4);
}

TEST(ScribbleBrushEngine, ReplayedStrokeGivesTheSameMask)
{
    ZGeneralPixelMap image = picture(500, 320, [](int x, int y) {
        return uint32_t(((x * 7) ^ (y * 3)) & 0x3F) * 0x010203u + (y > 160 + (x % 40) ? 0x404040u : 0u);
    });
    std::vector<uint8_t> masks[2];
    for (auto& out : masks) {
        ZGeneralPixelMap mask(500, 320, grey8);
        ManualClock clock;
        ScribbleBrushEngine engine(image, mask, clock.clock());
        engine.start_stroke(40, 200, ZIntRect(0, 0, 500, 320), false);
        for (int i = 1; i < 20; ++i) {
            clock.now += 12 + i % 5;
            engine.continue_stroke(40 + 20 * i, 200 + (i % 3) * 4, ZIntRect(0, 0, 500, 320), i % 4 == 0);
        }
        out = bytes_of(mask);
    }
    EXPECT_GT(std::count_if(masks[0].begin(), masks[0].end(), [](uint8_t v) { return v > 127; }), 1000);
    EXPECT_EQ(masks[0], masks[1]);
}

TEST(ScribbleBrushEngine, ChangedStepsReachEveryMaskLevel)
{
    ZGeneralPixelMap image = picture(300, 200, [](int x, int) { return x < 150 ? 0x102030u : 0xE0E0E0u; });
    ZGeneralPixelMap mask(300, 200, grey8);
    ManualClock clock;
    ScribbleBrushEngine engine(image, mask, clock.clock());
    engine.start_stroke(20, 100, ZIntRect(0, 0, 300, 200), false);
    clock.now += 20;
    const ZIntRect r = engine.continue_stroke(100, 100, ZIntRect(0, 0, 300, 200), false);
    ASSERT_FALSE(r.is_empty());
    MipPyramid& levels = engine.inq_mask_pyramid();
    for (int i = 1; i < levels.inq_n_levels(); ++i) {
        const ZGeneralPixelMap& level = *levels.inq_level(i);
        const ZGeneralPixelMap& finer = *levels.inq_level(i - 1);
        // The stroke's ends are fixed inside at every level.
        EXPECT_EQ(at(level, std::min(20 >> i, level.inq_width() - 1), std::min(100 >> i, level.inq_height() - 1)), 255);
        EXPECT_EQ(at(level, std::min(100 >> i, level.inq_width() - 1), std::min(100 >> i, level.inq_height() - 1)), 255);
        ZIntRect ri = r;
        ri.shift_right_clamped(i, level.inq_rect());
        for (int y = ri.y0; y < ri.y1; ++y)
            for (int x = ri.x0; x < ri.x1; ++x) {
                const int v = at(level, x, y);
                if (v == 0 || v == 255)
                    continue;
                const int x1 = std::min(2 * x + 1, finer.inq_width() - 1), y1 = std::min(2 * y + 1, finer.inq_height() - 1);
                const int least = std::min({at(finer, 2 * x, 2 * y), at(finer, x1, 2 * y), at(finer, 2 * x, y1), at(finer, x1, y1)});
                ASSERT_EQ(v, least) << "level " << i << " at " << x << "," << y;
            }
    }
}

TEST(ScribbleBrushEngine, MarkingAndFillMatchTheirRecursiveForms)
{
    std::mt19937 random(17);
    for (int trial = 0; trial < 300; ++trial) {
        const int w = 1 + int(random() % 14), h = 1 + int(random() % 14);
        const BrushCutGraph g = random_sides(w, h, random);
        ZGeneralPixelMap s(w, h, grey8), reference(w, h, grey8);
        ZGeneralPixelMap m(w, h, grey8), m_reference(w, h, grey8);
        const int codes[] = {0, 0, 0, 0, 255, 32, 80, 223};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                s.inq_row(y)[x] = reference.inq_row(y)[x] = uint8_t(random() % 6 == 0 ? 255 : 0);
                m.inq_row(y)[x] = m_reference.inq_row(y)[x] = uint8_t(codes[random() % 8]);
            }
        const int x = int(random() % unsigned(w)), y = int(random() % unsigned(h));
        ScribbleBrushEngine::mark_coarse_region(s, g, x, y);
        mark_recursive(reference, g, x, y);
        ASSERT_EQ(bytes_of(s), bytes_of(reference)) << trial;
        ScribbleBrushEngine::fill_fine_region(m, g, x, y);
        fill_recursive(m_reference, g, x, y);
        ASSERT_EQ(bytes_of(m), bytes_of(m_reference)) << trial;
    }
    // A whole 1000 x 1000 region in one go: no recursion to run out of stack.
    BrushCutGraph open(1000 * 1000);
    open.solve();
    ZGeneralPixelMap s = grey(1000, 1000, 0), m = grey(1000, 1000, 32);
    ScribbleBrushEngine::mark_coarse_region(s, open, 0, 0);
    ScribbleBrushEngine::fill_fine_region(m, open, 999, 999);
    EXPECT_EQ(at(s, 500, 500), 223);
    EXPECT_EQ(at(m, 0, 0), 223);
}

TEST(ScribbleBrushEngine, BandlessResultIsOnlyDoubledAndFixedPixelsStay)
{
    ZGeneralPixelMap image = picture(8, 8, [](int, int) { return colour_a; });
    ZGeneralPixelMap mask(8, 8, grey8);
    ScribbleBrushEngine engine(image, mask);
    // Level 1 (4 x 4) from a level-2 result of 2 x 2 without band.
    ZGeneralPixelMap* level1 = engine.inq_mask_pyramid().inq_level(1);
    level1->fill_grey_all(32);
    ZGeneralPixelMap scratch = grey(8, 8, 99);
    const uint8_t coarse[4] = {0, 223, 255, 0};
    for (int i = 0; i < 4; ++i)
        scratch.inq_row(i / 2)[i % 2] = coarse[i];
    std::vector<int> nodes;
    ZIntRect region(0, 0, 2, 2);
    engine.refine_level(1, region, scratch, 20);
    EXPECT_EQ(region, ZIntRect(0, 0, 4, 4));
    // Each value doubled; the 255 block, under a mask below 223 and next to
    // the coarse 223, joins as 223.
    const int expected[4][4] = {{0, 0, 223, 223}, {0, 0, 223, 223}, {223, 223, 0, 0}, {223, 223, 0, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(at(scratch, x, y), expected[y][x]) << x << "," << y;

    // At the working level the 223 pixels go into the mask, except where the
    // mask is fixed.
    mask.fill_grey_all(32);
    mask.inq_row(0)[2] = 0;
    mask.inq_row(1)[3] = 255;
    ZGeneralPixelMap fine = grey(8, 8, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            fine.inq_row(y)[x] = 223;
    region = ZIntRect(1, 0, 3, 2);
    EXPECT_EQ(engine.build_band_graph(fine, 0, ZIntRect(2, 0, 6, 4), 20, nodes).inq_no_nodes(), 0);
    engine.refine_level(0, region, fine, 20);
    EXPECT_EQ(region, ZIntRect(2, 0, 6, 4));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int want = (x == 2 && y == 0) ? 0 : (x == 3 && y == 1) ? 255 : (x >= 2 && x < 6 && y < 4) ? 223 : 32;
            EXPECT_EQ(at(mask, x, y), want) << x << "," << y;
        }
}

TEST(ScribbleBrushEngine, FreeBandNodesNeverCountInside)
{
    // Two columns of a colour the table calls certain inside beside two of
    // one it calls certain outside, tied by strong arcs: every cut costs the
    // same and all nodes end free.
    for (int m = 0; m < 2; ++m) {
        const int side = 4 << m;
        ZGeneralPixelMap image = picture(side, side, [&](int x, int) { return x < side / 2 ? colour_a : colour_b; });
        ZGeneralPixelMap mask(side, side, grey8);
        ScribbleBrushEngine engine(image, mask);
        fill_table(engine.inq_colour_table(), 0);
        engine.inq_colour_table().set_cell(0, 255);
        ZGeneralPixelMap& level = *engine.inq_mask_pyramid().inq_level(m);
        level.fill_grey_all(32);

        ZGeneralPixelMap band = grey(4, 4, 127);
        std::vector<int> nodes;
        BrushCutGraph g = engine.build_band_graph(band, m, ZIntRect(0, 0, 4, 4), 100, nodes);
        ASSERT_EQ(g.inq_no_nodes(), 16);
        g.solve();
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(g.inq_side(i), VMaxFlowSide::free) << i;

        ZGeneralPixelMap scratch = grey(4, 4, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                scratch.inq_row(y)[x] = 127;
        ZIntRect region(0, 0, 2, 2);
        engine.refine_level(m, region, scratch, 100);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if (m == 0)
                    EXPECT_EQ(at(mask, x, y), 32) << x << "," << y;  // not added
                else
                    EXPECT_EQ(at(scratch, x, y), 0) << x << "," << y;  // all agree on free: outside
    }
}

TEST(ScribbleBrushEngine, CoarseWidthOneDoublesToTwoColumns)
{
    ZGeneralPixelMap image = picture(8, 8, [](int, int) { return colour_a; });
    ZGeneralPixelMap mask(8, 8, grey8);
    ScribbleBrushEngine engine(image, mask);
    fill_table(engine.inq_colour_table(), 255);
    engine.inq_mask_pyramid().inq_level(1)->fill_grey_all(32);
    ZGeneralPixelMap scratch = grey(4, 4, 0);
    scratch.inq_row(0)[0] = 127;
    scratch.inq_row(1)[0] = 223;
    ZIntRect region(1, 0, 2, 2);
    engine.refine_level(1, region, scratch, 0);
    EXPECT_EQ(region, ZIntRect(2, 0, 4, 4));
    // Band above, fixed inside next to it below; the colour says inside.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(at(scratch, x, y), 223) << x << "," << y;
}
