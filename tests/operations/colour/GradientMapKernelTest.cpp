// The Gradient Map kernels: tables from the stops, flattening, the slope
// limit, the histograms, and every pixel mode against a reference.
#include "operations/colour/GradientMapOp.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "tests/operations/colour/support/ColourTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

QColor rgba(int r, int g, int b, int a = 255)
{
    QColor c;
    c.setRgb(r, g, b, a);
    return c;
}

// The slope limit written the plain way, one entry at a time.
std::vector<int> reference_slope_limit(std::vector<int> table)
{
    const int n = static_cast<int>(table.size());
    // Holds the steps between neighbours. d[0] has no neighbour below it and is never added back,
    // so any excess that is spread into it is lost and the table's first entry stays as it was.
    std::vector<int> d(static_cast<size_t>(n), 0);
    for (int k = 1; k < n; ++k)
        d[k] = table[k] - table[k - 1];
    // Hands out the excess r by raising steps below 8 up to 8, nearest first, until r is used up
    // or the table ends. Falling steps take more: a step of -5 can absorb 13.
    auto spread = [&](int from, int to, int step, int& r) {
        for (int m = from; m != to && r != 0; m += step)
            if (d[m] < 8) {
                const int a = std::min(8 - d[m], r);
                d[m] += a;
                r -= a;
            }
    };
    // Every step above 8 is cut to 8 and its excess handed to other steps. No step is raised past
    // 8, so after the walk none is larger than 8.
    for (int k = 0; k < n; ++k) {
        if (d[k] <= 8)
            continue;
        const int x = d[k] - 8;
        d[k] = 8;
        // Half of the excess goes backward first. A step of 20 has an excess of 12 and sends 6
        // back.
        int r = x / 2;
        spread(k, -1, -1, r);
        // What found no room behind joins the other half going forward, and x - x / 2 keeps the
        // odd unit: 13 splits into 6 and 7. The last pass tries backward once more, and anything
        // still left is dropped.
        r += x - x / 2;
        spread(k, n, 1, r);
        spread(k, -1, -1, r);
    }
    // The table maps a range onto itself, so the highest value equals the last index, 255 or
    // 65535.
    const int top = n - 1;
    // The entries are summed up again from the first one. Each sum builds on the clamped entry
    // before it, so a clamp at either end also shifts the entries that follow.
    for (int k = 1; k < n; ++k)
        table[k] = std::clamp(table[k - 1] + d[k], 0, top);
    return table;
}

// The gradient map's tables built here from scratch from their formulas: histograms
// h (cumulative, 256 bins each; null: no flattening).
std::vector<int> reference_table(const ZGradientStops& given, int t, int full, float flatten, const int32_t* h,
                                 float opacity, bool luminance)
{
    const ZGradientStops stops = given.isEmpty() ? MetaGradientMapOp::default_gradient() : given;
    const int n = stops.size();
    std::vector<int> table(static_cast<size_t>(full) + 1);
    // i is the stop at or after the current position and j the one before it. Both only move
    // forward, which works because the position never falls as e grows: the linear part rises and
    // the histograms are cumulative.
    int i = 0, j = 0;
    for (int e = 0; e <= full; ++e) {
        float g = 0.0f;
        // Without flattening h is not read, so callers may pass null.
        if (flatten != 0.0f) {
            // The last bin of a cumulative histogram is the number of pixels counted. With none
            // counted, the linear position replaces the rank and the division by total is avoided.
            const float total = static_cast<float>(h[255]);
            if (total == 0.0f)
                g = static_cast<float>(e) / static_cast<float>(full);
            else if (full == 255)
                g = static_cast<float>(h[e]) / total;
            else {
                // 16-bit entries outnumber the 256 bins, so the rank is interpolated between two
                // bins. Entry 300 lies in bin 1 with weight 44 / 256 = 0.17 toward bin 2. The
                // upper bin is held at 255 to stay inside the histogram.
                const int b = e >> 8;
                const int b1 = std::min(b + 1, 255);
                const float w = static_cast<float>(e - 256 * b) * 0.00390625f;
                g = static_cast<float>(double(float(h[b]) / total) * (1.0 - w) + double(float(h[b1]) / total) * w);
            }
        }
        // Mixes the entry's linear position with its rank: flatten 0 leaves the position alone,
        // and 1 uses the rank alone. The casts between float and double matter here, because the
        // result is later cut to an integer.
        const float l =
            static_cast<float>((1.0 - flatten) * double(float(e) / float(full)) + double(g) * double(flatten));
        // Stops when stop i is at or beyond l, leaving j one stop behind. A move happens only past
        // a stop that lies below l, so the two stops used for a blend are never at the same
        // position and their distance is not 0.
        while (i < n - 1 && l > stops[i].first) {
            j = i;
            ++i;
        }
        // Reached only beyond the last stop, where i can go no further. Moving j onto i makes the
        // colour constant from there on.
        if (j < n - 1 && l > stops[i].first)
            ++j;
        auto c = [&](int s) {
            return t == 0 ? stops[s].second.blueF() : t == 1 ? stops[s].second.greenF() : stops[s].second.redF();
        };
        double v;
        // The indices are equal before the first stop, after the last one and with a single stop.
        // The colour is then taken as it is.
        if (i == j)
            v = c(j) * full;
        else {
            // w is 0 at stop j and 1 at stop i. Its casts are part of the expected result:
            // rounding differently could move a value across a whole number, and the cast to int
            // below would then give a neighbouring entry.
            const float w = float(double(float(double(l) - stops[j].first)) / (stops[i].first - stops[j].first));
            v = (c(i) * w + (1.0 - w) * c(j)) * full;
        }
        table[e] = std::clamp(static_cast<int>(v), 0, full);
    }
    // The slope is limited before the opacity is mixed in, so the limit applies to the pure
    // gradient and not to the mixture.
    table = reference_slope_limit(table);
    // Luminance mode applies the opacity to each pixel through a weight, so mixing it in here as
    // well would count it twice. In the other modes the table holds the mixture: 200 at entry 10
    // with opacity 0.5 becomes 105.
    if (!luminance)
        for (int k = 0; k <= full; ++k)
            table[k] = static_cast<int>(table[k] * double(opacity) + k * (1.0 - double(opacity)));
    return table;
}

// Creates a kernel that still needs build_tables. Channels 0 to 2 read one channel for all
// outputs, 3 reads each output's own, 4 reads the largest of the three and 5 the luminance. The
// channel is chosen before the tables are built because luminance tables leave out the opacity.
template <class T>
std::unique_ptr<GradientMapInternalTyped<T>> make_kernel(int layout, int channel, float flatten = 0.0f,
                                                          int flatten_method = 0)
{
    auto k = std::make_unique<GradientMapInternalTyped<T>>(layout);
    k->flatten_amount = flatten;
    k->flatten_method = flatten_method;
    k->set_mapping_channel(channel);
    return k;
}

TEST(GradientMapKernelTest, DefaultGradientTables)
{
    auto k8 = make_kernel<uint8_t>(3, 3);
    k8->build_tables(MetaGradientMapOp::default_gradient(), 1.0f);
    for (int t = 0; t < 3; ++t)
        for (int e = 0; e < 256; ++e)
            ASSERT_EQ(k8->tables[t][e], e) << "identity at 8 bits";
    EXPECT_TRUE(k8->tables_ready);
    // The weight counts in 256ths, so full opacity is 256 and not 255.
    EXPECT_EQ(k8->opacity_weight, 256);

    auto k16 = make_kernel<uint16_t>(3, 3);
    k16->build_tables(MetaGradientMapOp::default_gradient(), 1.0f);
    // Counts the entries that land one below their index, and separately those that are off in any
    // other way.
    int below = 0, other = 0;
    for (int e = 0; e < 65536; ++e) {
        const int v = k16->tables[2][e];
        below += v == e - 1;
        other += v != e && v != e - 1;
    }
    // At 16 bits the float position often falls just short of a whole number and is cut down by
    // one. The exact count pins the rounding, so reordering the casts in the table code is likely
    // to change it.
    EXPECT_EQ(below, 32895);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(k16->tables[2][1], 0);
    EXPECT_EQ(k16->tables[2][2], 1);
}

TEST(GradientMapKernelTest, EmptyStopListMapsAsTheDefaultGradient)
{
    // The 16-bit tables are compared because they show differences in rounding that the 8-bit
    // tables hide.
    auto empty = make_kernel<uint16_t>(3, 3);
    empty->build_tables(ZGradientStops{}, 1.0f);
    auto plain = make_kernel<uint16_t>(3, 3);
    plain->build_tables(MetaGradientMapOp::default_gradient(), 1.0f);
    for (int t = 0; t < 3; ++t)
        EXPECT_TRUE(std::equal(empty->tables[t], empty->tables[t] + 65536, plain->tables[t]));
}

TEST(GradientMapKernelTest, SingleStopAndOpacity)
{
    auto k = make_kernel<uint8_t>(3, 3);
    // With one stop there is nothing to blend, so all entries hold its colour and the position 0.3
    // has no influence.
    k->build_tables(ZGradientStops{qMakePair(0.3, rgba(200, 100, 50))}, 1.0f);
    EXPECT_EQ(k->tables[2][0], 200);
    EXPECT_EQ(k->tables[1][255], 100);
    EXPECT_EQ(k->tables[0][128], 50);
    // Building again on the same kernel replaces its tables. With opacity 0.5 red becomes the mean
    // of 200 and the index: 100, 105, 164 and 227, the last cut down from 227.5.
    k->build_tables(ZGradientStops{qMakePair(0.3, rgba(200, 100, 50))}, 0.5f);
    for (int e : {0, 10, 128, 255})
        EXPECT_EQ(k->tables[2][e], static_cast<int>(200 * 0.5 + e * 0.5)) << e;
    EXPECT_EQ(k->opacity_weight, 128);
}

TEST(GradientMapKernelTest, SteepJumpIsSpreadToStepsOfEight)
{
    // The colour goes from black to white within 1 / 255 of the range. That is about one entry at
    // 8 bits and 257 entries at 16 bits, where each step would still be about 255.
    const ZGradientStops jump{qMakePair(0.5, rgba(0, 0, 0)), qMakePair(0.5 + 1.0 / 255.0, rgba(255, 255, 255))};
    for (int wide = 0; wide < 2; ++wide) {
        std::vector<int> table;
        if (wide) {
            auto k = make_kernel<uint16_t>(3, 3);
            k->build_tables(jump, 1.0f);
            table.assign(k->tables[0], k->tables[0] + 65536);
        } else {
            auto k = make_kernel<uint8_t>(3, 3);
            k->build_tables(jump, 1.0f);
            table.assign(k->tables[0], k->tables[0] + 256);
        }
        // Only rises are measured, since the limit does not apply to falling steps.
        int steepest = 0;
        for (size_t e = 1; e < table.size(); ++e)
            steepest = std::max(steepest, table[e] - table[e - 1]);
        EXPECT_LE(steepest, 8) << wide;
        EXPECT_EQ(steepest, 8) << wide;
        EXPECT_EQ(table.front(), 0);
    }
}

TEST(GradientMapKernelTest, SlopeLimitMatchesThePlainWalk)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        // Rounds alternate between the two table sizes, giving 20 of each.
        const int n = round % 2 ? 65536 : 256;
        const int full = n - 1;
        std::vector<int> table(static_cast<size_t>(n));
        // Flat runs, jumps up and down, ramps.
        int v = std::uniform_int_distribution<int>(0, full)(rng);
        for (int e = 0; e < n; ++e) {
            // About 3 in 100 entries jump to a random value, 47 rise by 0 to 12, which is often
            // more than the limit of 8, and the rest repeat the value before. The flat runs leave
            // room to absorb the excess.
            const int pick = std::uniform_int_distribution<int>(0, 99)(rng);
            if (pick < 3)
                v = std::uniform_int_distribution<int>(0, full)(rng);
            else if (pick < 50)
                v = std::min(full, v + std::uniform_int_distribution<int>(0, 12)(rng));
            table[e] = v;
        }
        // The reference takes its table by value, so the same unchanged input is then copied for
        // the real function.
        const std::vector<int> expected = reference_slope_limit(table);
        if (n == 256) {
            std::vector<uint8_t> t8(table.begin(), table.end());
            limit_table_slope(t8.data(), n);
            ASSERT_TRUE(std::equal(t8.begin(), t8.end(), expected.begin())) << round;
        } else {
            std::vector<uint16_t> t16(table.begin(), table.end());
            limit_table_slope(t16.data(), n);
            ASSERT_TRUE(std::equal(t16.begin(), t16.end(), expected.begin())) << round;
        }
    }
}

TEST(GradientMapKernelTest, FlatteningWithNothingCountedIsTheLinearMap)
{
    // A histogram of an empty Area counts nothing: no division by zero, the
    // rank of a value is the value itself.
    auto k = make_kernel<uint16_t>(3, 3, 1.0f);
    // A flatten amount of 1 relies on the rank alone, and no histogram was computed here. The
    // tables must equal those of the kernel without flattening.
    k->build_tables(MetaGradientMapOp::default_gradient(), 1.0f);
    auto plain = make_kernel<uint16_t>(3, 3);
    plain->build_tables(MetaGradientMapOp::default_gradient(), 1.0f);
    EXPECT_TRUE(std::equal(k->tables[1], k->tables[1] + 65536, plain->tables[1]));
}

TEST(GradientMapKernelTest, HistogramsCountByModeAndMask)
{
    // Four pixels (B, G, R): mask values 200, 127, 0, 255.
    auto picture = std::make_unique<ZGeneralPixelMap>(4, 1, bgra8);
    const int px[4][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
            set_channel(*picture, x, 0, c, px[x][c]);
    auto mask = std::make_unique<ZGeneralPixelMap>(4, 1, grey8);
    const int mv[4] = {200, 127, 0, 255};
    for (int x = 0; x < 4; ++x)
        set_channel(*mask, x, 0, 0, mv[x]);
    PixelMapContainer pc(picture.release(), true);
    PixelMapContainer mc(mask.release(), true);

    // The histograms are cumulative, so the count of one bin is its value less that of the bin
    // below. Bin 0 has none below it.
    auto count_at = [](const int32_t* h, int bin) { return h[bin] - (bin ? h[bin - 1] : 0); };

    auto k = make_kernel<uint8_t>(3, 3, 1.0f, 0);
    k->compute_histogram(&pc, &mc);
    EXPECT_TRUE(k->histogram_ready);
    EXPECT_EQ(k->histograms[0][255], 2) << "mask 127 counts in neither histogram";
    // Bin 10 is the blue and bin 120 the red of the first and last pixel, the two with mask values
    // 200 and 255.
    EXPECT_EQ(count_at(k->histograms[0], 10), 1);
    EXPECT_EQ(count_at(k->histograms[2], 120), 1);
    k->invert_mask = true;
    k->compute_histogram(&pc, &mc);
    // Turned round, only the pixel with mask 0 counts, and its green is 80. A total of 1 and not 3
    // also shows that each run starts counting from zero.
    EXPECT_EQ(k->histograms[1][255], 1);
    EXPECT_EQ(count_at(k->histograms[1], 80), 1);

    // Luminance without a mask: one shared value; with a mask and "Change
    // everything" the channels stay apart.
    auto lum = make_kernel<uint8_t>(3, 5, 1.0f, 0);
    lum->compute_histogram(&pc, nullptr);
    // Luminance weighs red 3, green 6 and blue 1 in tenths: (90 + 120 + 10) / 10 = 22. All three
    // histograms get this same bin.
    EXPECT_EQ(count_at(lum->histograms[0], (3 * 30 + 6 * 20 + 10) / 10), 1);
    EXPECT_EQ(count_at(lum->histograms[2], (3 * 30 + 6 * 20 + 10) / 10), 1);
    lum->compute_histogram(&pc, &mc);
    EXPECT_EQ(count_at(lum->histograms[0], 10), 1);
    EXPECT_EQ(count_at(lum->histograms[2], 30), 1);
}

// The gradient map of one pixel written out plainly, from the reference tables.
struct Reference {
    std::vector<int> tb, tg, tr;
    int full;
    int mode;       // 0 channel, 1 brightness, 2 luminance
    int sources[3]; // blue, green, red output read positions
    int flatten_method;
    // Opacity in 256ths, used in luminance mode only; in the other modes the tables already
    // contain it.
    int weight;

    void apply(const int in[3], int m, bool masked, int out[3]) const
    {
        const std::vector<int>* t[3] = {&tb, &tg, &tr};
        // The blend divides by 256 or 65536 with a shift, not by full. A white result over a white
        // pixel therefore comes out as 254 at 8 bits, whatever the mask.
        const int shift = full == 255 ? 8 : 16;
        auto blend = [&](int f, int x) {
            // The two weights add up to full, so the sum is at most 65535 * 65535. That fits an
            // unsigned 32-bit integer but would overflow a signed one.
            return int((uint32_t(f) * uint32_t(m) + uint32_t(full - m) * uint32_t(x)) >> shift);
        };
        if (mode == 2) {
            const int lum = (in[0] + 3 * in[2] + 6 * in[1]) / 10;
            // The mask scales the weight and not the result. A full mask with weight 256 gives
            // 255, so even there a small share of the input remains.
            const int w = masked ? int((uint32_t(m) * uint32_t(weight)) >> shift) : weight;
            for (int c = 0; c < 3; ++c)
                out[c] = (in[c] * (256 - w) + (*t[c])[lum] * w) >> 8;
            return;
        }
        // Scales all three channels by one factor, which keeps their proportions. The factor is
        // the first table's value at the brightest channel over that channel: red 100, green 50
        // with u = 200 become 200 and 100. The 1 in the maximum prevents a division by zero on
        // black, and 64 bits hold the 16-bit products.
        if (flatten_method == 2 && mode == 0) {
            const int64_t r = in[sources[2]], g = in[sources[1]], b = in[sources[0]];
            const int64_t top = std::max<int64_t>({r, g, b, 1});
            const int64_t u = tb[top];
            const int f[3] = {int(std::min<int64_t>(full, b * u / top)), int(std::min<int64_t>(full, g * u / top)),
                              int(std::min<int64_t>(full, r * u / top))};
            for (int c = 0; c < 3; ++c)
                out[c] = masked ? blend(f[c], in[c]) : f[c];
            return;
        }
        const int top = std::max({in[0], in[1], in[2]});
        // All three outputs take the same value from the first table, which makes the pixel grey.
        // For black, the unmasked case reads entry 1 and the masked case entry 0.
        if (flatten_method == 2 && mode == 1) {
            for (int c = 0; c < 3; ++c)
                out[c] = masked ? blend(tb[top], in[c]) : tb[std::max(top, 1)];
            return;
        }
        for (int c = 0; c < 3; ++c) {
            // Brightness mode reads all three tables at the largest channel; channel mode reads
            // each table at the channel chosen for that output.
            const int v = mode == 1 ? top : in[sources[c]];
            out[c] = masked ? blend((*t[c])[v], in[c]) : (*t[c])[v];
        }
    }
};

// One combination of modes for the sweep. The flatten amount stays 0 in all of them, so
// flatten_method selects just the path each pixel takes, and full_sweep decides whether the 8-bit
// picture is used whole or cropped.
struct SweepCase {
    int channel;
    int flatten_method;
    float opacity;
    int mask_mode; // 0 none, 1 mask, 2 inverted
    bool full_sweep;
};

class GradientMapSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(GradientMapSweepTest, EveryPixelMatchesTheReference)
{
    const SweepCase& sc = GetParam();
    // The outer stops lie inside the range, at 0.1 and 0.8, so the constant ends are tested as
    // well. The last stop's alpha of 128 must make no difference, since the reference reads only
    // red, green and blue.
    const ZGradientStops stops{qMakePair(0.1, rgba(20, 40, 200)), qMakePair(0.45, rgba(250, 10, 90)),
                               qMakePair(0.8, rgba(30, 255, 60, 128))};
    auto in8 = make_colour_sweep8();
    // Most cases use a 256 by 256 part to save time. The size test keeps the crop inside the
    // sweep; a smaller sweep is used whole.
    if (!sc.full_sweep && in8->inq_width() >= 1256 && in8->inq_height() >= 2256) {
        auto crop = std::make_unique<ZGeneralPixelMap>(*in8, ZIntRect(1000, 2000, 1256, 2256));
        // The new map is complete before the assignment destroys the old sweep, so the crop's
        // source still exists while it is being copied.
        in8 = std::make_unique<ZGeneralPixelMap>(*crop);
    }
    auto in16 = make_colour_sweep16(23);
    for (int wide = 0; wide < 2; ++wide) {
        SCOPED_TRACE(wide);
        ZGeneralPixelMap& in = wide ? *in16 : *in8;
        const int full = wide ? 65535 : 255;
        auto mask = make_sweep_mask(in.inq_width(), in.inq_height(), wide ? grey16 : grey8, 9);
        std::unique_ptr<GradientMapInternal> k;
        if (wide)
            k = make_kernel<uint16_t>(3, sc.channel, 0.0f, sc.flatten_method);
        else
            k = make_kernel<uint8_t>(3, sc.channel, 0.0f, sc.flatten_method);
        k->use_mask = sc.mask_mode != 0;
        k->invert_mask = sc.mask_mode == 2;
        k->build_tables(stops, sc.opacity);
        Reference ref;
        ref.full = full;
        ref.mode = sc.channel == 4 ? 1 : sc.channel == 5 ? 2 : 0;
        const int s = sc.channel;
        // A single mapping channel feeds all three outputs; otherwise each output reads its own.
        // Modes 1 and 2 do not use these positions.
        if (s <= 2)
            ref.sources[0] = ref.sources[1] = ref.sources[2] = s;
        else
            ref.sources[0] = 0, ref.sources[1] = 1, ref.sources[2] = 2;
        ref.flatten_method = sc.flatten_method;
        // Cut down to a whole number: 0.6 gives 153 of 256, and 0.5 gives exactly 128.
        ref.weight = static_cast<int>(sc.opacity * 256.0);
        const bool lum = ref.mode == 2;
        ref.tb = reference_table(stops, 0, full, 0.0f, nullptr, sc.opacity, lum);
        ref.tg = reference_table(stops, 1, full, 0.0f, nullptr, sc.opacity, lum);
        ref.tr = reference_table(stops, 2, full, 0.0f, nullptr, sc.opacity, lum);
        ZGeneralPixelMap out(in.inq_width(), in.inq_height(), in.inq_pixel_type());
        run_bands(*k, in, sc.mask_mode ? mask.get() : nullptr, out);
        // The first four mismatches are reported in detail and the loop ends after the row with
        // the fifth, so a broken kernel does not flood the log. The test has failed by then in any
        // case.
        int failures = 0;
        for (int y = 0; y < in.inq_height() && failures < 5; ++y)
            for (int x = 0; x < in.inq_width(); ++x) {
                const int px[3] = {channel(in, x, y, 0), channel(in, x, y, 1), channel(in, x, y, 2)};
                int m = channel(*mask, x, y, 0);
                // The reference knows nothing of inversion, so the mask value is turned round
                // before it is passed in.
                if (sc.mask_mode == 2)
                    m = full - m;
                int expected[3];
                ref.apply(px, m, sc.mask_mode != 0, expected);
                for (int c = 0; c < 3; ++c)
                    if (channel(out, x, y, c) != expected[c] && ++failures < 5)
                        ADD_FAILURE() << x << "," << y << " c" << c << " in " << px[0] << "/" << px[1] << "/" << px[2]
                                      << " m " << m << ": " << channel(out, x, y, c) << " != " << expected[c];
            }
    }
}

// Covers single, separate, brightness and luminance mapping with and without masks. The case with
// channel 5 and method 2 checks that luminance takes precedence over the proportional path, as it
// does in the reference.
INSTANTIATE_TEST_SUITE_P(
    Modes, GradientMapSweepTest,
    ::testing::Values(SweepCase{3, 0, 1.0f, 0, true}, SweepCase{3, 0, 0.6f, 1, true}, SweepCase{0, 0, 1.0f, 0, false},
                      SweepCase{2, 0, 0.7f, 2, false}, SweepCase{4, 0, 1.0f, 0, false},
                      SweepCase{4, 1, 0.8f, 1, false}, SweepCase{5, 0, 0.5f, 0, true}, SweepCase{5, 2, 0.5f, 1, false},
                      SweepCase{3, 2, 1.0f, 0, false}, SweepCase{0, 2, 0.9f, 1, false}, SweepCase{4, 2, 1.0f, 0, false},
                      SweepCase{4, 2, 1.0f, 2, false}));

TEST(GradientMapKernelTest, OneChannelPicturesColourAllThree)
{
    auto grey = first_channel_of(*make_colour_sweep16(5));
    auto mask = make_sweep_mask(grey->inq_width(), grey->inq_height(), grey16, 2);
    auto k = make_kernel<uint16_t>(1, 3);
    // Red falls while blue rises and green stays 0, so a mix-up of the three tables would show.
    const ZGradientStops stops{qMakePair(0.0, rgba(255, 0, 0)), qMakePair(1.0, rgba(0, 0, 255))};
    k->build_tables(stops, 1.0f);
    for (int masked = 0; masked < 2; ++masked) {
        k->use_mask = masked != 0;
        ZGeneralPixelMap out(grey->inq_width(), grey->inq_height(), bgra16);
        // Clearing the output first means the values checked below must come from the kernel,
        // including the fourth channel.
        out.clear();
        run_bands(*k, *grey, masked ? mask.get() : nullptr, out);
        // Every thirteenth row is enough here and keeps the number of assertions down.
        for (int y = 0; y < grey->inq_height(); y += 13)
            for (int x = 0; x < grey->inq_width(); ++x) {
                const int v = channel(*grey, x, y, 0);
                const int m = channel(*mask, x, y, 0);
                for (int c = 0; c < 3; ++c) {
                    // The expected value comes from the kernel's own tables, so this test covers
                    // the lookup and the blend, not how the tables are built.
                    const int f = k->tables[c][v];
                    // The one grey value serves as the input of all three channels in the blend,
                    // so where the mask takes away the effect the pixel stays grey.
                    ASSERT_EQ(channel(out, x, y, c), masked ? reference_blend(f, v, m, true) : f);
                }
                ASSERT_EQ(channel(out, x, y, 3), 65535) << "a grey picture comes out opaque";
            }
    }
}

} // namespace
