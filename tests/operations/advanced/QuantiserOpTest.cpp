// Quantiser: where its limits fall in a histogram, how a pixel is drawn
// (limits, white, the styles, damaged settings), the histogram level, more
// areas, and both depths giving the same masks.
#include "operations/advanced/QuantiserOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using quantiser::bins;

// With every bin equal there is no dip to find, so a test that changes one or two bins knows that
// those alone decide where a limit goes.
std::vector<int32_t> flat_histogram(int32_t value = 100)
{
    return std::vector<int32_t>(bins, value);
}

// The nine slots hold the limits of eight areas, the largest n that fits: n areas have n + 1
// limits, the first 0 and the last 769. Slots start at -1, which is no valid limit, and the unused
// ones are cut off so that a whole vector can be compared.
std::vector<int32_t> limits_of(const std::vector<int32_t>& h, int n, float tweak)
{
    std::vector<int32_t> t(9, -1);
    quantiser::find_limits(h.data(), n, tweak, t.data());
    t.resize(static_cast<size_t>(n) + 1);
    return t;
}

// A picture whose pixels have the brightness sums of the list, in order.
std::unique_ptr<ZGeneralPixelMap> shades(const std::vector<int>& sums, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(static_cast<int>(sums.size()), 1, type);
    // At 16 bits, 255 * 257 is 65535 and any b * 257 has b in its high byte, so both depths stand
    // for the same shade.
    const int full = type == bgra16 ? 257 : 1;
    for (size_t i = 0; i < sums.size(); ++i) {
        const int s = sums[i];
        // Blue is filled first, then green, then red: a sum of 400 becomes 255, 145, 0. Sums must
        // lie in 0 to 765, or red leaves its range.
        const int b = std::min(s, 255), g = std::min(s - b, 255), r = s - b - g;
        put(*map, static_cast<int>(i), 0, 0, b * full);
        put(*map, static_cast<int>(i), 0, 1, g * full);
        put(*map, static_cast<int>(i), 0, 2, r * full);
        put(*map, static_cast<int>(i), 0, 3, 255 * full);
    }
    return map;
}

class QuantiserOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_advanced_test_kinds(); }

    QuantiserOp* add_quantiser(PixelMapOperation* source)
    {
        // The cast is unchecked, so it relies on the net building a QuantiserOp for this id. A
        // null source leaves the input unconnected.
        auto* op = static_cast<QuantiserOp*>(net.add_operation(OpTypeIds::quantiser, 5, 0, nullptr));
        if (source)
            op->set_input(source, 0, 0);
        return op;
    }

    OperationNet net{"Quantise", 100};
};

} // namespace

TEST(QuantiserLimitsTest, TwoAreasFullyTweakedSitNextToTheMiddle)
{
    auto h = flat_histogram();
    // Both bins dip below the flat 100 and the lower one takes the limit: 40 at bin 192 beats 50
    // at 191. Once 192 is raised to 60, bin 191 is the deeper.
    h[191] = 50;
    h[192] = 40;
    EXPECT_EQ(limits_of(h, 2, 1.0f), (std::vector<int32_t>{0, 192, 769}));
    h[192] = 60;
    EXPECT_EQ(limits_of(h, 2, 1.0f), (std::vector<int32_t>{0, 191, 769}));
    // The rest of the histogram plays no part.
    h[150] = 0;
    EXPECT_EQ(limits_of(h, 2, 1.0f)[1], 191);
}

TEST(QuantiserLimitsTest, UntweakedWindowsSpanTheirWholeShare)
{
    // Two areas: bins 1 .. 382 are searched, 0 and 383 are not.
    for (const auto& [dip, limit] : {std::pair<int, int>{1, 1}, {382, 382}, {0, 1}, {383, 1}, {200, 200}}) {
        // A fresh histogram for each case keeps the previous dip out. A dip at 0 or 383 lies
        // outside the window, which then looks flat, and the first bin searched, 1, is the answer.
        auto h = flat_histogram();
        h[static_cast<size_t>(dip)] = 0;
        EXPECT_EQ(limits_of(h, 2, 0.0f)[1], limit) << dip;
    }
    // The deepest dip below the highest bin seen so far wins, the first of
    // equals.
    auto h = flat_histogram();
    // Bin 100 sets the highest value at 500. Bin 101 then lies 200 below it, the flat bins from
    // 102 on lie 400 below, and bin 300 lies 410 below, so 300 wins, although the sharpest single
    // step down is right after the peak.
    h[100] = 500;
    h[101] = 300;
    h[300] = 90;
    EXPECT_EQ(limits_of(h, 2, 0.0f)[1], 300);

    // Eight areas: windows of 94 bins around 48, 144, ..., 624.
    for (int k = 0; k < 7; ++k) {
        // Window k runs from c - 47 to c + 46: bins 1 to 94 for k = 0 and 97 to 190 for k = 1.
        // Bins 95 and 96 belong to neither, so a zero at c + 47 must not become limit k + 1.
        const int c = 48 + 96 * k;
        for (const auto& [dip, found] : {std::pair<int, bool>{c - 47, true}, {c + 46, true}, {c + 47, false}}) {
            auto g = flat_histogram();
            g[static_cast<size_t>(dip)] = 0;
            const auto t = limits_of(g, 8, 0.0f);
            EXPECT_EQ(t[static_cast<size_t>(k) + 1] == dip, found) << k << " " << dip;
            EXPECT_EQ(t[0], 0);
            EXPECT_EQ(t[8], 769);
        }
    }
}

TEST(QuantiserKernelTest, PixelsFallIntoTheAreaOfTheirLowerLimit)
{
    // Limits are set by hand, so no histogram is needed. Area a takes the sums from thresholds[a]
    // up to, but not including, thresholds[a + 1]; 769 lies above the largest sum, 765, which
    // keeps white in the last area.
    QuantiserInternalTyped<uint8_t> k(3);
    k.thresholds[0] = 0;
    k.thresholds[1] = 100;
    k.thresholds[2] = 400;
    k.thresholds[3] = 769;
    // The sums sit on both sides of each limit: 99 and 100, 399 and 400, with black and white at
    // the ends.
    auto picture = shades({0, 99, 100, 399, 400, 765}, bgra8);
    ZGeneralPixelMap out(6, 1, grey8);
    const std::vector<std::vector<int>> expected{
        {255, 255, 0, 0, 0, 0}, {0, 0, 255, 255, 0, 0}, {0, 0, 0, 0, 255, 255}};
    for (int a = 0; a < 3; ++a) {
        k.area_index = a;
        k.quantise_region(*picture, picture->inq_rect(), out, ZIntPoint(0, 0));
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(sample(out, x, 0), expected[static_cast<size_t>(a)][static_cast<size_t>(x)]) << a << " " << x;
    }
    // The styles: inside and outside values, 8 and 16 bits.
    QuantiserInternalTyped<uint16_t> k16(3);
    // The 16-bit kernel takes the same limits unscaled: they count in 8-bit brightness sums at
    // either depth.
    std::copy(std::begin(k.thresholds), std::end(k.thresholds), std::begin(k16.thresholds));
    auto picture16 = shades({0, 99, 100, 399, 400, 765}, bgra16);
    ZGeneralPixelMap out16(6, 1, grey16);
    // Each pair is the value inside the area, then the value outside, indexed by output_mode. The
    // mid grey is half of full white, truncated: 127 and 32767.
    const int values[4][2] = {{255, 0}, {0, 255}, {255, 127}, {0, 127}};
    const int values16[4][2] = {{65535, 0}, {0, 65535}, {65535, 32767}, {0, 32767}};
    for (int mode = 0; mode < 4; ++mode) {
        k.output_mode = k16.output_mode = mode;
        k.area_index = k16.area_index = 1;
        k.quantise_region(*picture, picture->inq_rect(), out, ZIntPoint(0, 0));
        k16.quantise_region(*picture16, picture16->inq_rect(), out16, ZIntPoint(0, 0));
        std::set<int> seen;
        for (int x = 0; x < 6; ++x) {
            // Area 1 covers sums 100 to 399, which are the pixels at positions 2 and 3.
            const bool inside = x == 2 || x == 3;
            EXPECT_EQ(sample(out, x, 0), values[mode][inside ? 0 : 1]) << mode;
            EXPECT_EQ(sample(out16, x, 0), values16[mode][inside ? 0 : 1]) << mode;
            seen.insert(sample(out, x, 0));
        }
        if (mode == 2)
            EXPECT_EQ(seen, (std::set<int>{255, 127}));
    }
    // Damaged settings clear the mask.
    for (const auto& [method, mode] : {std::pair<int, int>{0, 4}, {0, -1}, {1, 0}}) {
        // The mask still holds style 3 here, with 127 outside the area, so zeros in the first case
        // show that it is cleared and not just left as it was. Styles 4 and -1 lie outside 0 to 3;
        // the last case has a valid style but an unknown method.
        k.method = method;
        k.output_mode = mode;
        k.quantise_region(*picture, picture->inq_rect(), out, ZIntPoint(0, 0));
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(sample(out, x, 0), 0) << method << " " << mode;
    }
}

TEST(QuantiserKernelTest, HistogramCountsShadesAndSmoothsThem)
{
    QuantiserInternalTyped<uint16_t> k(2);
    std::vector<int> sums(3000, 300);
    auto picture = shades(sums, bgra16);
    k.calc_histogram(*picture);
    EXPECT_TRUE(k.histogram_ready);
    // A spike of 3000 spread over 33 bins, symmetric, highest in the middle.
    EXPECT_EQ(k.histogram[300 - 17], 0);
    // Bin 283 is 17 away from the spike and stays empty, so the spread reaches 16 bins to either
    // side.
    EXPECT_GT(k.histogram[300], k.histogram[290]);
    EXPECT_EQ(k.histogram[290], k.histogram[310]);
    int64_t total = 0;
    for (int i = 0; i < bins; ++i)
        total += k.histogram[i];
    // Smoothing moves counts between bins without adding any; the margin of 40 leaves room for
    // rounding in the 33 bins.
    EXPECT_NEAR(static_cast<double>(total), 3000.0, 40.0);
    // An unknown method computes nothing but counts as done.
    QuantiserInternalTyped<uint8_t> other(2);
    other.method = 1;
    other.calc_histogram(*shades(sums, bgra8));
    other.calc_thresholds();
    EXPECT_TRUE(other.histogram_ready && other.thresholds_ready);
    EXPECT_EQ(other.histogram[300], 0);
}

TEST_F(QuantiserOpTest, HistogramLevelMeasuresAboutAHundredPixels)
{
    // The cases fit halving for as long as the smaller side keeps at least 100 pixels: 199 would
    // fall to 99 and stays at level 0, 200 gives 100 at level 1, and 4000 gives 125 at level 5 but
    // 62 at level 6.
    for (const auto& [w, h, level] : {std::tuple<int, int, int>{100, 100, 0}, {50, 80, 0}, {199, 199, 0},
                                      {200, 200, 1}, {6000, 4000, 5}, {1, 1, 0}})
        EXPECT_EQ(QuantiserOp::histogram_level_for_size(w, h), level) << w << "x" << h;
}

TEST_F(QuantiserOpTest, AreasSplitThePictureAndBothDepthsAgree)
{
    // A fixed seed gives the same low bytes on every run, so a failure can be repeated.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> low(0, 255);
    // Small enough for the histogram to be taken at level 0, where the low
    // bytes play no part.
    const int w = 180, h = 120;
    auto p8 = make_pattern(w, h, bgra8, 9);
    ZGeneralPixelMap p16(w, h, bgra16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                put(p16, x, y, c, sample(*p8, x, y, c) * 256 + low(rng));
    std::vector<std::unique_ptr<ZGeneralPixelMap>> masks[2];
    for (int d = 0; d < 2; ++d) {
        PixelMapOperation* source = add_map_source(net, d == 0 ? p8->clone() : p16.clone());
        QuantiserOp* op = add_quantiser(source);
        EXPECT_EQ(op->inq_max_n_outputs(), 2);
        // The area count is changed after the operation is connected, so the ports must grow from
        // two to five on a live operation.
        net.set_parameter(op->areas_parameter(), 5);
        // Five ports, five maps, limits for five areas.
        EXPECT_EQ(op->inq_max_n_outputs(), 5);
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(op->inq_output(i), nullptr) << i;
            masks[d].push_back(render_output_image(net, op, i));
            ASSERT_TRUE(masks[d].back()) << i;
        }
        ASSERT_NE(op->inq_kernel(), nullptr);
        // The closing limit sits at index n, here 5, and the limits before it must rise.
        EXPECT_EQ(op->inq_kernel()->thresholds[5], 769);
        EXPECT_LT(op->inq_kernel()->thresholds[3], op->inq_kernel()->thresholds[4]);
    }
    // Every pixel in exactly one area; 16 bits on the high bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each area starts where the one before it ends, so the areas neither overlap nor
            // leave gaps and exactly one mask is white. The factor 257 carries 255 to 65535 and
            // leaves 0 at 0.
            int n = 0;
            for (int i = 0; i < 5; ++i) {
                const int v = sample(*masks[0][static_cast<size_t>(i)], x, y);
                n += v == 255;
                ASSERT_EQ(sample(*masks[1][static_cast<size_t>(i)], x, y), v * 257) << x << "," << y;
            }
            ASSERT_EQ(n, 1) << x << "," << y;
        }
}

TEST_F(QuantiserOpTest, ChangesInvalidateEveryOutputAndRedoWhatIsStale)
{
    // release() gives up the test's ownership of the map, which passes to the source helper.
    PixelMapOperation* source = add_map_source(net, make_pattern(64, 64, bgra8, 3).release());
    QuantiserOp* op = add_quantiser(source);
    auto first = render_output_image(net, op, 1);
    ASSERT_TRUE(first);
    // The pointer is kept across all later changes, so the test also needs the operation to hold
    // on to this one kernel while its flags are cleared and set.
    QuantiserInternal* k = op->inq_kernel();
    ASSERT_TRUE(k->histogram_ready && k->thresholds_ready);
    const OutputAreaMap corner(ZIntRect(0, 0, 2, 2));

    // The style only changes how an area is drawn. All masks go stale, but the histogram and the
    // limits stay usable.
    net.set_parameter(op->output_mode_parameter(), 1);
    EXPECT_FALSE(op->inq_output(0)->is_area_valid(0, corner));
    EXPECT_FALSE(op->inq_output(1)->is_area_valid(0, corner));
    EXPECT_TRUE(k->histogram_ready && k->thresholds_ready);
    auto inverted = render_output_image(net, op, 1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(sample(*inverted, x, y), 255 - sample(*first, x, y));

    // The tweak narrows the windows in which limits are searched, so the limits must be found
    // again, while the counted pixels are the same. At 1.0 with two areas only bins 191 and 192
    // remain.
    net.set_parameter(op->tweak_parameter(), 1.0f);
    EXPECT_TRUE(k->histogram_ready);
    EXPECT_FALSE(k->thresholds_ready);
    ASSERT_TRUE(render_output_image(net, op, 0));
    EXPECT_TRUE(k->thresholds[1] == 191 || k->thresholds[1] == 192) << k->thresholds[1];

    // One changed pixel alters the histogram of the whole picture and may move a limit, so masks
    // go stale even in the far corner.
    source->invalidate_output(OutputAreaMap(ZIntRect(5, 5, 6, 6)), 0, 0);
    EXPECT_FALSE(k->histogram_ready || k->thresholds_ready);
    EXPECT_FALSE(op->inq_output(1)->is_area_valid(0, OutputAreaMap(ZIntRect(60, 60, 64, 64))));
}
