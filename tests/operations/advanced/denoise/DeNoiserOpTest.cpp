// De Noiser as an operation: its level cost, its tiles, what it computes at
// coarse levels, what it keeps (alpha) and drops (selections), what it
// invalidates, and a cancelled render.
#include "operations/advanced/denoise/DeNoiserOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace {

// Connects a picture source to a DeNoiserOp in a small OperationNet, then compares rendered
// pixels, area validity and progress reports with expected values. The fixture gives each test its
// own net, and add_denoiser wires the operation in. noisy_picture supplies input that varies in
// colour and alpha, while difference_from_direct_filter runs NonLocalMeansSettings on the same
// original as the reference. The cost and tiling tests need no picture and question the operation
// directly. Rendered areas stay valid until something invalidates them, so the order of renders
// and changes within a test matters.
class DeNoiserOpTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture, net included, before calling SetUp, and runs the test
    // body afterwards, so this comes before the first add_operation.
    void SetUp() override { register_advanced_test_kinds(); }

    // With a null source the input stays unconnected, which is enough for tests that only set
    // parameters. The cast is unchecked and relies on the de_noiser id producing a DeNoiserOp.
    DeNoiserOp* add_denoiser(PixelMapOperation* source)
    {
        auto* op = static_cast<DeNoiserOp*>(net.add_operation(OpTypeIds::de_noiser, 5, 0, nullptr));
        if (source)
            op->set_input(source, 0, 0);
        return op;
    }

    OperationNet net{"DeNoise", 100};
};

std::unique_ptr<ZGeneralPixelMap> noisy_picture(int w, int h, int type)
{
    auto map = make_pattern(w, h, type, 4);
    // A smooth ramp under the pattern's noise, and a varied alpha.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // 257 maps the 8-bit range exactly onto 16 bits (255 * 257 = 65535), so both depths
            // hold the same picture.
            const int full = type == bgra16 ? 257 : 1;
            // The noise is cut to at most 255 / 4 = 63 and the ramp ends below 150, so the sum
            // stays under 213 and cannot overflow the channel.
            put(*map, x, y, 1, (sample(*map, x, y, 1) / full / 4 + x * 150 / w) * full);
            // Alpha runs from 50 to 249, never 0 or 255, so a render that cleared it or made it
            // opaque would show up.
            put(*map, x, y, 3, ((x + y) % 200 + 50) * full);
        }
    return map;
}

// The largest channel difference between a rendered picture and the filter
// run directly on the original with the operation's default settings but the
// given search radius; INT_MAX when the direct run fails.
int difference_from_direct_filter(const ZGeneralPixelMap& rendered, const ZGeneralPixelMap& original,
                                  int search_radius)
{
    NonLocalMeansSettings settings;
    // These values must follow the operation's defaults. If a default changes there but not here,
    // the comparisons fail although the filter is right.
    settings.set_parameters(search_radius, 4, 0.15, 0.6, 1.0);
    const int w = original.inq_width();
    const int h = original.inq_height();
    ZGeneralPixelMap expected(w, h, original.inq_pixel_type());
    // INT_MAX exceeds the tolerance of 1 used by the callers, so a failed reference run fails the
    // test instead of passing as "no difference".
    if (!settings.apply(&original, original.inq_rect(), &expected, ZIntPoint(0, 0)))
        return std::numeric_limits<int>::max();
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(sample(rendered, x, y, c) - sample(expected, x, y, c)));
    return worst;
}

} // namespace

// Each radius is halved once per level, rounding down, before the product is squared. Radii 20 and
// 20 at level 2 become 5 and 5, giving 25 * 25 = 625; 3 and 4 become 0 and 1, whose product 0 is
// raised to a cost of 1.
TEST_F(DeNoiserOpTest, LevelCostIsTheSquaredProductOfTheScaledRadiiAtLeastOne)
{
    DeNoiserOp* op = add_denoiser(nullptr);
    struct Row {
        int search, filter, level;
        float cost;
    };
    for (const Row& row : {Row{3, 4, 0, 144.0f}, Row{3, 4, 1, 4.0f}, Row{3, 4, 2, 1.0f}, Row{20, 20, 2, 625.0f},
                           Row{20, 1, 0, 400.0f}, Row{20, 1, 1, 1.0f}, Row{1, 1, 5, 1.0f}}) {
        net.set_parameter(op->search_radius_parameter(), row.search);
        net.set_parameter(op->filter_size_parameter(), row.filter);
        EXPECT_EQ(op->inq_level_cost(row.level), row.cost) << row.search << " " << row.filter << " " << row.level;
    }
}

TEST_F(DeNoiserOpTest, LargeAreasAreCutIntoTilesWithoutGapsOrOverlaps)
{
    EXPECT_EQ(DeNoiserOp::tile_area(999, 1001), (std::vector<ZIntRect>{ZIntRect(0, 0, 999, 1001)}));
    // Exactly 1,000,000 pixels still fit in one tile.
    EXPECT_EQ(DeNoiserOp::tile_area(1000, 1000), (std::vector<ZIntRect>{ZIntRect(0, 0, 1000, 1000)}));
    EXPECT_EQ(DeNoiserOp::tile_area(2000, 1000),
              (std::vector<ZIntRect>{ZIntRect(0, 0, 1000, 1000), ZIntRect(1000, 0, 2000, 1000)}));
    // 4,031,000 pixels give three columns by two rows, listed row by row. The column edges are i *
    // 4031 / 3 rounded down, 1343 and 2687, so the widths differ by at most one pixel.
    const std::vector<ZIntRect> wide = DeNoiserOp::tile_area(4031, 1000);
    ASSERT_EQ(wide.size(), 6u);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(wide[3 * j].x0, 0);
        EXPECT_EQ(wide[3 * j].x1, 1343);
        EXPECT_EQ(wide[3 * j + 1].x0, 1343);
        EXPECT_EQ(wide[3 * j + 1].x1, 2687);
        EXPECT_EQ(wide[3 * j + 2].x0, 2687);
        EXPECT_EQ(wide[3 * j + 2].x1, 4031);
        EXPECT_EQ(wide[3 * j].y0, j * 500);
        EXPECT_EQ(wide[3 * j].y1, (j + 1) * 500);
    }
    for (const auto& [w, h] : {std::pair<int, int>{1, 1}, {1000, 1}, {1500, 1500}, {3001, 2999}, {6000, 4000},
                               {1, 2000000}, {4031, 1000}}) {
        // One counter per pixel: a gap leaves 0 and an overlap gives 2. A tile reaching past the
        // right edge would count into the next row and also show as 2.
        std::vector<int> hits(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        for (const ZIntRect& t : DeNoiserOp::tile_area(w, h)) {
            EXPECT_LE(static_cast<int64_t>(t.x1 - t.x0) * (t.y1 - t.y0), 2 * DeNoiserOp::tile_pixels);
            for (int y = t.y0; y < t.y1; ++y)
                for (int x = t.x0; x < t.x1; ++x)
                    ++hits[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        }
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int n) { return n == 1; })) << w << "x" << h;
    }
}

TEST_F(DeNoiserOpTest, FiltersAtLevelZeroAndCopiesWhereTheSearchRadiusVanishes)
{
    for (int type : {bgra8, bgra16}) {
        PixelMapOperation* source = add_map_source(net, noisy_picture(96, 80, type).release());
        DeNoiserOp* op = add_denoiser(source);
        auto input = render(net, source);
        ASSERT_TRUE(input);
        const ZGeneralPixelMap& original = *input;

        // Level 2 first (afterwards it would be derived from level 0): 2^2 >
        // "Search Radius" 3, a plain copy of the input there.
        auto coarse = render(net, op, 2);
        auto input_coarse = render(net, source, 2);
        ASSERT_TRUE(coarse && input_coarse);
        EXPECT_TRUE(same_pixels(*coarse, *input_coarse)) << type;

        // Level 0: the filter with the operation's settings, alpha kept.
        auto filtered = render(net, op, 0);
        ASSERT_TRUE(filtered);
        // Vectorised sums may differ in the last bit with the buffers' placing.
        EXPECT_LE(difference_from_direct_filter(*filtered, original, 3), 1) << type;
        // Guards against a plain copy, which could otherwise pass the alpha check below.
        EXPECT_FALSE(same_pixels(*filtered, original));
        for (int y = 0; y < 80; y += 7)
            for (int x = 0; x < 96; x += 5)
                ASSERT_EQ(sample(*filtered, x, y, 3), sample(original, x, y, 3));
    }
}

TEST_F(DeNoiserOpTest, OutputCarriesNoSelections)
{
    auto picture = noisy_picture(40, 30, bgra8);
    auto mask = make_grey(40, 30, grey8, [](int x, int) { return x < 20 ? 255 : 0; });
    PixelMapOperation* source = add_map_source(net, picture.release(), {{7, mask.release()}});
    // Without a selection on the source, the empty list expected from the de-noiser would prove
    // nothing.
    ASSERT_FALSE(source->inq_output(0)->inq_selection_ids().isEmpty());
    DeNoiserOp* op = add_denoiser(source);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_TRUE(op->inq_output(0)->inq_selection_ids().isEmpty());
    EXPECT_EQ(op->inq_output(0)->inq_n_channels(), 4);
    EXPECT_EQ(op->inq_output(0)->inq_tag(), 0);
}

TEST_F(DeNoiserOpTest, AnySliderOrInputPixelInvalidatesTheWholeOutput)
{
    PixelMapOperation* source = add_map_source(net, noisy_picture(64, 48, bgra8).release());
    DeNoiserOp* op = add_denoiser(source);
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    const OutputAreaMap whole(out->inq_rect());
    // Two opposite corners stand for the whole output. The rectangles are in full-size coordinates
    // at each level, just as render_levels passes the same whole area for each.
    auto all_stale = [&] {
        for (int level = 0; level < 3; ++level)
            if (out->is_area_valid(level, OutputAreaMap(ZIntRect(60, 44, 64, 48))) ||
                out->is_area_valid(level, OutputAreaMap(ZIntRect(0, 0, 4, 4))))
                return false;
        return true;
    };
    auto render_levels = [&] {
        for (int level = 0; level < 3; ++level)
            ASSERT_NE(net.render_output(level, op, 0, whole, nullptr), nullptr);
    };

    // Rendering at the start of each round makes the areas valid again, so the staleness found
    // comes from this round's slider alone. The first two parameters are int and the other three
    // float, which the unchecked casts depend on. The new values 2 and 0.3 differ from all the
    // defaults, so each call is a real change.
    for (int p = 0; p < 5; ++p) {
        render_levels();
        Parameter* parameter = op->inq_parameter(p);
        if (p < 2)
            net.set_parameter(static_cast<ParameterTyped<int>*>(parameter), 2);
        else
            net.set_parameter(static_cast<ParameterTyped<float>*>(parameter), 0.3f);
        EXPECT_TRUE(all_stale()) << p;
    }
    render_levels();
    // One input pixel in a corner reaches the far corner too.
    source->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 1, 1)), 0, 0);
    EXPECT_TRUE(all_stale());
}

TEST_F(DeNoiserOpTest, CancelledRenderLeavesTheAreaToComputeAgain)
{
    PixelMapOperation* source = add_map_source(net, noisy_picture(120, 90, bgra8).release());
    DeNoiserOp* op = add_denoiser(source);
    auto input = render(net, source);
    ASSERT_TRUE(input);
    const ZGeneralPixelMap& original = *input;
    // A radius of 6 gives 56 search offsets, so there is plenty of work left when the cancel
    // comes.
    net.set_parameter(op->search_radius_parameter(), 6);

    struct Canceller : RenderProgress {
        std::atomic<int> questions{0};
        std::atomic<int> reports{0};
        // Answers no four times and yes from the fifth question on. The counter is atomic because
        // the filter's runners may ask from several threads.
        bool is_cancel_requested() override { return ++questions > 4; }
        void set_progress(double) override { ++reports; }
    } canceller;
    const OutputAreaMap whole(op->inq_output(0)->inq_rect());
    EXPECT_EQ(net.render_output(0, op, 0, whole, &canceller), nullptr);
    // Shows that the null result came after the cancel was given, not from an earlier failure.
    EXPECT_GT(canceller.questions.load(), 4);
    EXPECT_FALSE(op->inq_output(0)->is_area_valid(0, whole));

    // Rendered again without stopping: the whole filter's result.
    auto filtered = render(net, op, 0);
    ASSERT_TRUE(filtered);
    EXPECT_LE(difference_from_direct_filter(*filtered, original, 6), 1);
}

TEST_F(DeNoiserOpTest, ReportsProgressPerTile)
{
    PixelMapOperation* source = add_map_source(net, make_filled(1200, 900, bgra8, 50, 60, 70, 255).release());
    DeNoiserOp* op = add_denoiser(source);
    // Radius 1 leaves just two search offsets, which fixes the number of steps the fractions below
    // rely on.
    net.set_parameter(op->search_radius_parameter(), 1);
    net.set_parameter(op->filter_size_parameter(), 1);
    struct Recorder : RenderProgress {
        std::vector<double> fractions;
        bool is_cancel_requested() override { return false; }
        void set_progress(double f) override { fractions.push_back(f); }
    } recorder;
    const OutputAreaMap whole(op->inq_output(0)->inq_rect());
    ASSERT_NE(net.render_output(0, op, 0, whole, &recorder), nullptr);
    // 1,080,000 pixels: two tiles of two search offsets each, reported as
    // each offset and each tile is done within the de-noiser's half of the
    // render (the source took the first half), never going back.
    ASSERT_FALSE(recorder.fractions.empty());
    EXPECT_DOUBLE_EQ(recorder.fractions.front(), 0.5);
    EXPECT_DOUBLE_EQ(recorder.fractions.back(), 1.0);
    // is_sorted accepts equal neighbours, so the same fraction may be reported twice.
    EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
    // Two tiles of two offsets make four steps of 0.5 / 4 = 0.125 above 0.5. These fractions are
    // exact in binary, so find can compare them with plain equality.
    for (const double halfway : {0.625, 0.75, 0.875})
        EXPECT_NE(std::find(recorder.fractions.begin(), recorder.fractions.end(), halfway), recorder.fractions.end())
            << halfway;
}
