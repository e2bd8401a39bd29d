// Tone: the tables against the chain written out, the edge cases of the
// controls, the statistics, the pixel pass over every colour, and the kind
// in a net.
#include "operations/colour/BrightenOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/ToneReference.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using tone_reference::Tone;

// The three-element arrays run blue, green, red, as the kernel's tables do. The means and their
// flag are not copied, because they reach the kernel through set_means.
ToneSettings to_settings(const Tone& t)
{
    ToneSettings s;
    s.brightness = t.b;
    s.gamma = t.g;
    s.contrast = t.c;
    s.linear_contrast = t.lc;
    s.exposure = t.e;
    s.recovery = t.r;
    s.flash_recovery = t.fr;
    s.fill_light = t.fl;
    s.blacks = t.bl;
    s.brightness_blue = t.bk[0];
    s.brightness_green = t.bk[1];
    s.brightness_red = t.bk[2];
    s.variation = t.va;
    s.exposure_blue = t.ek[0];
    s.exposure_green = t.ek[1];
    s.exposure_red = t.ek[2];
    s.colour_space_gamma = t.gamma;
    s.highlight_clipping = t.hc;
    s.highlight_detail = t.hd;
    s.highlights = t.hi;
    s.lights = t.li;
    s.darks = t.da;
    s.shadows = t.sh;
    s.dehaze = t.dh;
    return s;
}

// The means go in ahead of the parameters, so both are known by the time the tests read the
// tables, which they do with no further call. Without statistics in the Tone, the kernel keeps the
// means it was built with.
template <class T>
std::unique_ptr<BrightenInternalTyped<T>> kernel_for(const Tone& t, int layout = 3)
{
    auto k = std::make_unique<BrightenInternalTyped<T>>(layout);
    if (t.stats)
        k->set_means(t.means[0], t.means[1], t.means[2]);
    k->set_parameters(to_settings(t));
    return k;
}

// A busy setting that reaches every step of the chain.
Tone busy_tone(int N)
{
    // The colour channels get different values, so a table built with another channel's setting
    // would show up as a mismatch.
    Tone t;
    t.b = 0.4;
    t.g = 0.3;
    t.c = 0.5;
    t.lc = 0.2;
    t.e = 0.6;
    t.r = 0.7;
    t.fr = 0.5;
    t.fl = 0.4;
    t.bl = 0.8;
    t.bk[0] = -0.3;
    t.bk[1] = 0.2;
    t.bk[2] = 0.5;
    t.va = 0.9;
    t.ek[0] = 1.3;
    t.ek[1] = 0.8;
    t.ek[2] = 1.0;
    t.gamma = 2.2;
    t.hc = 0.6;
    t.hd = 0.3;
    t.hi = 0.2;
    t.li = -0.3;
    t.da = 0.25;
    t.sh = -0.2;
    t.dh = 0.1;
    t.stats = true;
    // Means are in channel units and therefore scale with the depth: 85, 127 and 170 for 8 bits.
    t.means[0] = N / 3;
    t.means[1] = N / 2;
    t.means[2] = 2 * N / 3;
    return t;
}

template <class T>
void expect_tables_match(const Tone& t)
{
    // N is the largest channel value and also the last valid index, so each table has N + 1
    // entries and the loop includes N.
    constexpr int N = BrightenInternalTyped<T>::N;
    auto k = kernel_for<T>(t);
    // The counter is raised inside the condition, after the comparison fails, so at most four
    // entries are printed even if a whole table of 65536 is off.
    int mismatches = 0;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i <= N; ++i)
            if (k->tables[c][i] != tone_reference::tone_entry(t, i, c, N) && ++mismatches < 5)
                ADD_FAILURE() << "channel " << c << " entry " << i << ": " << int(k->tables[c][i])
                              << " != " << tone_reference::tone_entry(t, i, c, N);
}

TEST(BrightenKernelTest, TablesFollowTheChain)
{
    expect_tables_match<uint8_t>(Tone());
    expect_tables_match<uint16_t>(Tone());
    expect_tables_match<uint8_t>(busy_tone(255));
    expect_tables_match<uint16_t>(busy_tone(65535));
}

// Equality is demanded entry by entry, so a rounding error of one level at either depth fails.
TEST(BrightenKernelTest, DefaultsAreTheIdentity)
{
    auto k8 = kernel_for<uint8_t>(Tone());
    auto k16 = kernel_for<uint16_t>(Tone());
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(k8->tables[c][i], i);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(k16->tables[c][i], i);
    }
}

TEST(BrightenKernelTest, ExposureAndDehazeEdges)
{
    {
        // E = 2, knee 0.75: up to 0.375 doubles, brighter approaches the top
        // without clipping.
        Tone t;
        // The factor is one plus the setting: 1 doubles, and -0.5 in the next block halves.
        t.e = 1;
        auto k = kernel_for<uint16_t>(t);
        // The last doubled entry is 0.375 x 65535 = 24575.6, cut to 24575. Steps of 7 sample that
        // range.
        for (int i = 0; i <= 24575; i += 7)
            ASSERT_EQ(k->tables[2][i], 2 * i) << i;
        // Less than the later entry plus one means not greater, so the curve may stay level but
        // must not fall. The index is held at 65535 for the last step.
        for (int i = 24577; i < 65535; i += 61)
            ASSERT_LT(k->tables[2][i], k->tables[2][i + 61 > 65535 ? 65535 : i + 61] + 1);
        EXPECT_LT(k->tables[2][50000], 65535) << "no clipping below the top";
        // 49150 is twice 24575, the output at the knee, so this entry lies on the bent part of the
        // curve.
        EXPECT_GT(k->tables[2][50000], 49150) << "above the knee";
    }
    {
        Tone t;
        t.e = -0.5;
        auto k = kernel_for<uint8_t>(t);
        EXPECT_EQ(k->tables[0][204], 102) << "0.8 is halved";
        EXPECT_EQ(k->tables[0][100], 50);
        // Plain halving would leave 128 at the top. The bend above 0.8 ends at 255 x 0.574 + 0.5,
        // cut to 146.
        EXPECT_EQ(k->tables[0][255], int(255 * std::pow(0.5, 0.8) + 0.5)) << "the top ends near 0.574";
    }
    {
        Tone t;
        t.dh = 1;
        auto k = kernel_for<uint8_t>(t);
        // 63 / 255 is just under a quarter. Together with the top at 0.75, cut to 191, this fits a
        // curve moved down by a quarter and held at 0.
        for (int i = 0; i <= 63; ++i)
            ASSERT_EQ(k->tables[1][i], 0) << i;
        EXPECT_EQ(k->tables[1][255], int(255 * 0.75 + 0.5));
    }
    {
        Tone t;
        // The largest Blacks value the kind allows. Entry 1 has to be held at 0 and not wrap round
        // to a bright value, while white stays in place.
        t.bl = 5;
        auto k = kernel_for<uint8_t>(t);
        EXPECT_EQ(k->tables[0][1], 0) << "a reversed slope pushes the first values below black";
        EXPECT_EQ(k->tables[0][255], 255);
    }
    {
        Tone t;
        t.g = -1;
        auto k = kernel_for<uint8_t>(t);
        // Even entry 0 turns white, because zero to the power 0 is 1.
        EXPECT_EQ(k->tables[0][0], 255) << "gamma at its minimum raises everything to the power 0";
        EXPECT_EQ(k->tables[0][77], 255);
    }
}

TEST(BrightenKernelTest, StatisticsCountThroughTheMask)
{
    // Eight pixels of one colour. Raising the blue of a single one makes the mean show which
    // pixels were counted.
    auto picture = make_filled(4, 2, bgra16, 1000, 2000, 3000);
    set_channel(*picture, 0, 0, 0, 5000);
    // The two values sit on either side of half scale: 32768 counts and 32767 does not, which
    // leaves the two pixels of column 0.
    auto mask = make_grey(4, 2, grey16, [](int x, int) { return x == 0 ? 32768 : x == 1 ? 32767 : 0; });
    PixelMapContainer pc(picture.release(), true);
    PixelMapContainer mc(mask.release(), true);
    BrightenInternalTyped<uint16_t> k(3);
    k.compute_statistics(&pc, &mc);
    EXPECT_TRUE(k.stats_ready);
    EXPECT_EQ(k.means[0], (5000 + 1000) / 2) << "only the column at half or above counts";
    EXPECT_EQ(k.means[2], 3000);
    // Without a mask all eight pixels count: (5000 + 7 x 1000) / 8 = 1500.
    k.compute_statistics(&pc, nullptr);
    EXPECT_EQ(k.means[0], (5000 + 7 * 1000) / 8);

    // No pixel counts here, so there is no total to divide. The mean falls back to 65535 / 2, cut
    // to 32767.
    auto empty = make_grey(4, 2, grey16, [](int, int) { return 0; });
    PixelMapContainer ec(empty.release(), true);
    k.compute_statistics(&pc, &ec);
    EXPECT_EQ(k.means[1], 32767) << "nothing counted: the middle";
}

TEST(BrightenKernelTest, EveryColourThroughItsChannelTable)
{
    for (int wide = 0; wide < 2; ++wide) {
        SCOPED_TRACE(wide);
        const int N = wide ? 65535 : 255;
        auto in = wide ? make_colour_sweep16(31) : make_colour_sweep8();
        auto mask = make_sweep_mask(in->inq_width(), in->inq_height(), wide ? grey16 : grey8, 3);
        const Tone t = busy_tone(N);
        // The chain is worked out once for each channel value; the loop over the pixels then only
        // looks results up.
        std::vector<int> ref[3];
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i <= N; ++i)
                ref[c].push_back(tone_reference::tone_entry(t, i, c, N));
        std::unique_ptr<BrightenInternal> k;
        if (wide)
            k = kernel_for<uint16_t>(t);
        else
            k = kernel_for<uint8_t>(t);
        for (int masked = 0; masked < 2; ++masked) {
            // The same kernel runs both passes, so its tables have to serve with and without a
            // mask.
            k->use_mask = masked != 0;
            ZGeneralPixelMap out(in->inq_width(), in->inq_height(), in->inq_pixel_type());
            run_bands(*k, *in, masked ? mask.get() : nullptr, out);
            int failures = 0;
            for (int y = 0; y < in->inq_height() && failures < 5; ++y)
                for (int x = 0; x < in->inq_width(); ++x) {
                    const int m = channel(*mask, x, y, 0);
                    for (int c = 0; c < 3; ++c) {
                        const int v = channel(*in, x, y, c);
                        int expected = ref[c][v];
                        // For these pictures a zero mask returns the input exactly. One-channel
                        // pictures are blended there as well, as the next test shows.
                        if (masked)
                            expected = m == 0 ? v : reference_blend(expected, v, m, wide);
                        if (channel(out, x, y, c) != expected && ++failures < 5)
                            ADD_FAILURE() << x << "," << y << " c" << c << ": " << channel(out, x, y, c)
                                          << " != " << expected;
                    }
                }
        }
    }
}

TEST(BrightenKernelTest, OneChannelPicturesUseRedPlainAndBlueMasked)
{
    Tone t;
    // Blue and red pull in opposite directions, so their tables differ and the output tells which
    // one was used.
    t.bk[0] = 0.8;  // blue
    t.bk[2] = -0.8; // red
    auto k = kernel_for<uint8_t>(t, 1);
    auto grey = make_grey(256, 1, grey8, [](int x, int) { return x; });
    // Odd columns have a zero mask and even ones a partial mask of 200, so both cases are met in
    // one row.
    auto mask = make_grey(256, 1, grey8, [](int x, int) { return x % 2 ? 0 : 200; });
    ZGeneralPixelMap out(256, 1, grey8);
    run_bands(*k, *grey, nullptr, out, 1);
    // Channel 2, red, is expected without a mask; the masked pass below expects channel 0, blue.
    for (int x = 0; x < 256; ++x)
        ASSERT_EQ(channel(out, x, 0, 0), tone_reference::tone_entry(t, x, 2, 255));
    k->use_mask = true;
    run_bands(*k, *grey, mask.get(), out, 1);
    for (int x = 0; x < 256; ++x) {
        const int m = channel(*mask, x, 0, 0);
        // Blended also where the mask is 0: x >= 1 loses one level there.
        ASSERT_EQ(channel(out, x, 0, 0), reference_blend(tone_reference::tone_entry(t, x, 0, 255), x, m, false));
    }
    // Column 101 has a zero mask, yet (255 x 101) >> 8 = 100, so the level is lost even where
    // nothing is selected.
    EXPECT_EQ(channel(out, 101, 0, 0), 100);
}

class BrightenOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_colour_test_kinds(); }

    // The source is connected through the net and not on the operation directly. The cast relies
    // on the type id being registered for this class.
    BrightenOp* add_tone(PixelMapOperation* source)
    {
        auto* op = static_cast<BrightenOp*>(net.add_operation(OpTypeIds::brighten, 1, 0, nullptr));
        net.set_input(op, source, 0, 0);
        return op;
    }

    // A new net for each test; operations are added to it only after SetUp has registered the
    // kinds.
    OperationNet net{"Tone", 100};
};

TEST_F(BrightenOpTest, KindRowAndParameters)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(21);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaBrightenOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Tone"));
    EXPECT_EQ(meta->inq_secondary_id(), 36);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("histogram")});
    // An assertion and not an expectation, since the rows below index the parameters up to 24.
    ASSERT_EQ(meta->inq_n_parameters(), 25);
    // One expected row of the parameter table. The slider range can be narrower than the allowed
    // one: Blacks goes to 5 but its slider stops at 2. The last member tells whether the parameter
    // takes part in the test for a neutral setting.
    struct Row {
        int index;
        const char* name;
        float def, lo, hi, slider_lo, slider_hi;
        bool checks;
    };
    const Row rows[] = {{1, "Brightness", 0, -3, 3, -3, 3, true},
                        {4, "Linear Contrast", 0, -1, 3, -1, 3, true},
                        {8, "Blacks", 0, 0, 5, 0, 2, true},
                        {12, "Flash Recovery", 0, 0, 2, 0, 2, true},
                        {13, "Variation", 0, -1.5f, 4, -1.5f, 4, true},
                        {16, "Exposure (blue)", 1, 0, 8, 0, 8, true},
                        {17, "Color Space Gamma", 1, 0.1f, 8, 1, 3, false},
                        {19, "Highlight Clipping Detail", 0.5f, 0, 1, 0, 1, false},
                        {24, "Dehaze", 0, 0, 1, 0, 1, true}};
    for (const Row& r : rows) {
        // The cast is unchecked, so a row may name only parameters that hold a float.
        const auto* m = static_cast<const MetaParameterTyped<float>*>(meta->inq_parameter(r.index));
        ASSERT_TRUE(m) << r.index;
        EXPECT_EQ(m->inq_name(), QString::fromLatin1(r.name));
        EXPECT_EQ(m->inq_default(), r.def) << r.name;
        EXPECT_EQ(m->inq_minimum(), r.lo) << r.name;
        EXPECT_EQ(m->inq_maximum(), r.hi) << r.name;
        EXPECT_EQ(m->slider_minimum, r.slider_lo) << r.name;
        EXPECT_EQ(m->slider_maximum, r.slider_hi) << r.name;
        EXPECT_EQ(m->checks_neutral(), r.checks) << r.name;
    }
    EXPECT_EQ(meta->inq_parameter(17)->inq_help(),
              QStringLiteral("Use this to set the gamma value of your color space.  Set to 2.2 for sRGB"));
    EXPECT_EQ(meta->inq_parameter(25), nullptr);
}

TEST_F(BrightenOpTest, DefaultsPassThroughAndVariationWatchesThePicture)
{
    PixelMapOperation* source = add_map_source(net, make_pattern(40, 30, bgra8).release());
    BrightenOp* op = add_tone(source);
    EXPECT_FALSE(op->has_effect()) << "the highlight and gamma values are not part of the test";
    // Highlight clipping only shapes what other controls do, so moving it alone leaves the
    // operation without effect.
    net.set_parameter(op->tone_parameter(18), 0.9f);
    EXPECT_FALSE(op->has_effect());

    net.set_parameter(op->tone_parameter(1), 0.5f);
    EXPECT_TRUE(op->has_effect());
    ASSERT_TRUE(render(net, op));

    // Variation 0: a changed pixel invalidates only itself.
    std::vector<ZIntRect> seen;
    // The list is captured by reference and keeps filling through later parameter changes, which
    // is why it is cleared before the second check.
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&seen](int, ZIntRect r) { seen.push_back(r); });
    op->input_invalidated(0, -1, OutputAreaMap(ZIntRect(3, 3, 4, 4)));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(3, 3, 4, 4));

    // Variation on: the means depend on every pixel.
    net.set_parameter(op->tone_parameter(13), 1.0f);
    ASSERT_TRUE(render(net, op));
    // The means have to exist first, or finding them stale after the invalidation would prove
    // nothing.
    ASSERT_TRUE(op->inq_kernel()->stats_ready);
    seen.clear();
    // The same 4 x 4 change as before now spreads to all 40 x 30 pixels, because one pixel moves
    // the means and the means feed every output value. The old means are dropped at the same
    // moment.
    op->input_invalidated(0, -1, OutputAreaMap(ZIntRect(3, 3, 4, 4)));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(0, 0, 40, 30));
    EXPECT_FALSE(op->inq_kernel()->stats_ready);
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_kernel()->stats_ready) << "the next computation gathers new means";
}

TEST_F(BrightenOpTest, AreaChangeMakesTheMeansStaleAndEmptyAreaLeavesThemOut)
{
    std::map<int, ZGeneralPixelMap*> sels;
    // Keys 5 and 6 match the components added below. The first selects the left 40 columns, the
    // second nothing.
    sels[5] = make_grey(160, 120, grey8, [](int x, int) { return x < 40 ? 255 : 0; }).release();
    sels[6] = make_grey(160, 120, grey8, [](int, int) { return 0; }).release();
    net.add_component(QStringLiteral("sky"), 5, false);
    net.add_component(QStringLiteral("none"), 6, false);
    PixelMapOperation* source = add_map_source(net, make_pattern(160, 120, bgra8).release(), sels);
    BrightenOp* op = add_tone(source);
    // With Variation at 0 no means would be needed, so the checks on stats_ready depend on this
    // setting.
    net.set_parameter(op->tone_parameter(13), 2.0f);
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_kernel()->stats_ready);
    // The means cover only selected pixels, so choosing another Area makes them stale at once,
    // before any rendering.
    net.set_parameter(op->area_parameter(), 5);
    EXPECT_FALSE(op->inq_kernel()->stats_ready);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_TRUE(op->inq_kernel()->stats_ready);
    // The source is rendered as well, to give the unchanged values for the comparison.
    auto in = render(net, source);
    // Outside the Area every channel loses at most one level.
    for (int y = 0; y < 120; ++y)
        for (int x = 40; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(std::abs(sample(*out, x, y, c) - sample(*in, x, y, c)), 1);

    // Component 6 selects nothing. Rendering still has to give a picture, but the means stay
    // unready.
    net.set_parameter(op->area_parameter(), 6);
    ASSERT_TRUE(render(net, op));
    EXPECT_FALSE(op->inq_kernel()->stats_ready) << "an empty Area gives no means";
}

} // namespace
