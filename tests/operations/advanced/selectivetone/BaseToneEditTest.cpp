// The tone edits: which clusters a selection takes, how a change spreads to
// the clusters around it, the colour-and-contrast and swatch changes, the
// stored records and the preview.
#include "operations/advanced/selectivetone/BaseToneEdit.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/system/ZRandom.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/colour/support/ColourMatchTestSupport.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cmath>

using namespace colour_test;

namespace {

// Sizes the palettes below and bounds the cluster ids. The tests also use plain numbers, such as
// 400 for an unused cluster and 512 for the first id out of range, so they rely on this being 512.
constexpr int n = BaseToneEdit::n_clusters;

// Takes the place of the owner an edit reports to. The counter shows which calls ask for a new
// output: setting the falloff does, while the marking and spreading before it do not. Edits in one
// test may share an owner, so the counter is their sum.
class CountingOwner : public ToneEditOwner {
public:
    // 255 stands for 8-bit palettes and 65535 for 16-bit ones. Where a test also hands a maximum
    // to spread_change or apply_to_palette, it is the same number.
    explicit CountingOwner(int max = 255) : max(max) {}
    void refresh_output() override { ++refreshes; }
    int inq_max_value() const override { return max; }
    int max;
    int refreshes = 0;
};

// The edits get pointers into these arrays and look at them again on later calls. A test can
// therefore rewrite output between two calls, and the palette has to outlive its edits. A
// cluster's shift is its output colour minus its source colour.
struct Palette {
    int32_t buckets[128 * 64];
    ColourSample source[n];
    ColourSample output[n];

    // Unused clusters are black.
    Palette()
    {
        // A negative entry ends a row of 64, so every row starts out empty.
        std::fill(buckets, buckets + 128 * 64, -1);
        std::fill(source, source + n, ColourSample{0, 0, 0});
        std::fill(output, output + n, ColourSample{0, 0, 0});
    }
};

// Returns the stored selection as bytes: the number of clusters, their ids in the order they were
// marked, then the falloff.
ZData write_selection_of(const BaseToneEdit& e)
{
    ZData d;
    ZWMemory out(d);
    e.write_selection(out);
    return d;
}

// Returns the stored settings as bytes. Their layout depends on the kind of edit behind the
// reference, down to no bytes at all for a gradient edit.
ZData write_settings_of(const BaseToneEdit& e)
{
    ZData d;
    ZWMemory out(d);
    e.write_settings(out);
    return d;
}

// Lets a float stand in a list of integers when records are compared. Copying the bytes keeps the
// exact pattern, so 4.5 becomes 0x40900000, where a cast to int would give 4.
int32_t float_bits(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

} // namespace

// The distances are squared sums over the three channels: 3 x 12^2 = 432 is refused and 121 + 144
// + 144 = 409 is taken. Cluster 3 is 144 + 121 + 100 = 365 from cluster 2 but 529 + 529 + 484 =
// 1542 from cluster 0, so it can come in only after cluster 2.
TEST(BaseToneEditTest, AnAdditionNeedsASelectedClusterCloserThan432)
{
    Palette p;
    p.source[0] = {100, 100, 100};
    p.source[1] = {112, 112, 112}; // 432 from cluster 0
    p.source[2] = {111, 112, 112}; // 409
    p.source[3] = {123, 123, 122}; // 411 from cluster 2, 1540 from 0
    CountingOwner owner;
    GradientToneEdit edit(p.buckets, p.source, p.output, &owner);
    EXPECT_TRUE(edit.mark_cluster(1, true)) << "an empty selection takes any cluster";
    EXPECT_TRUE(edit.mark_cluster(1, false));
    EXPECT_FALSE(edit.has_clusters());
    EXPECT_TRUE(edit.mark_cluster(0, true));
    // Makes the nearest clusters valid first; without this the check after the refused addition
    // would pass for the wrong reason.
    edit.spread_change(255);
    ASSERT_TRUE(edit.is_nearest_valid());
    EXPECT_FALSE(edit.mark_cluster(1, true)) << "exactly 432 is not near enough";
    EXPECT_FALSE(edit.is_nearest_valid()) << "a refused addition still makes the nearest clusters stale";
    EXPECT_TRUE(edit.mark_cluster(2, true));
    EXPECT_TRUE(edit.mark_cluster(3, true)) << "near the second cluster is enough";
    // Marking a selected cluster again must not store it twice, as the single 0 in the list below
    // confirms.
    EXPECT_TRUE(edit.mark_cluster(0, true)) << "a selected cluster is accepted again";
    EXPECT_TRUE(edit.mark_cluster(77, false)) << "removing an unselected cluster changes nothing";
    EXPECT_EQ(edit.inq_clusters(), (std::vector<int>{0, 2, 3}));
    // Cluster 3 stays selected although its only near neighbour goes: nearness is asked for when a
    // cluster is added, not kept up afterwards.
    EXPECT_TRUE(edit.mark_cluster(2, false));
    EXPECT_EQ(edit.inq_clusters(), (std::vector<int>{0, 3})) << "removal keeps the order of the rest";
    EXPECT_FALSE(edit.mark_cluster(512, true));
    EXPECT_FALSE(edit.mark_cluster(-1, true));
}

// The reach is the length of the shift divided by the falloff, here 80 / 8 = 10, and the share
// falls evenly to zero over it. Distance 5 gets 1 - 5 / 10 of 80, which is 40, and distance 2 gets
// 1 - 2 / 10 of 80, which is 64.
TEST(BaseToneEditTest, TheChangeSpreadsByDistanceOverTheFalloff)
{
    Palette p;
    p.source[0] = {100, 100, 100};
    p.source[1] = {100, 103, 104}; // distance 5
    p.source[2] = {100, 106, 108}; // distance 10
    p.source[3] = {100, 100, 102}; // distance 2
    // Starting from equal palettes means no cluster has moved, so the line after it gives the
    // selected cluster the one shift there is to spread.
    std::copy(p.source, p.source + n, p.output);
    p.output[0] = {180, 100, 100}; // shifted by 80
    CountingOwner owner;
    GradientToneEdit edit(p.buckets, p.source, p.output, &owner);
    ASSERT_TRUE(edit.mark_cluster(0, true));
    edit.spread_change(255);
    EXPECT_EQ(p.output[1], (ColourSample{140, 103, 104})) << "half the shift at half the reach";
    EXPECT_EQ(p.output[2], (ColourSample{100, 106, 108})) << "nothing from 80 / 8 on";
    EXPECT_EQ(p.output[3], (ColourSample{164, 100, 102}));
    // Black is about 173 away from cluster 0, far past the reach of 10.
    EXPECT_EQ(p.output[400], (ColourSample{0, 0, 0})) << "black lies beyond every reach";
    EXPECT_EQ(edit.inq_nearest(1), 0);

    // Falloff 0 carries the whole shift; a selected cluster that did not
    // move carries nothing.
    std::copy(p.source, p.source + n, p.output);
    p.output[0] = {180, 100, 100};
    edit.set_falloff(0.0f);
    // One refresh in total: it comes from set_falloff, as marking and the first spread asked for
    // none.
    EXPECT_EQ(owner.refreshes, 1);
    edit.spread_change(255);
    EXPECT_EQ(p.output[2], (ColourSample{180, 106, 108}));
    EXPECT_EQ(p.output[400], (ColourSample{80, 0, 0}));
    std::copy(p.source, p.source + n, p.output);
    // Shift and falloff are both 0 here, so a reach of shift / falloff has no value. The clusters
    // must come through unchanged all the same.
    edit.spread_change(255);
    EXPECT_EQ(p.output[2], p.source[2]);

    // Pure black against a selection of pure white: exactly 3 x 255^2
    // apart, it has no nearest cluster and stays.
    Palette q;
    q.source[0] = {255, 255, 255};
    std::copy(q.source, q.source + n, q.output);
    q.output[0] = {0, 0, 0};
    GradientToneEdit white(q.buckets, q.source, q.output, &owner);
    white.set_falloff(0.0f);
    ASSERT_TRUE(white.mark_cluster(0, true));
    white.spread_change(255);
    // This is the telling check. The colour below could not show a wrong neighbour, because a full
    // shift of -255 on black would be limited to 0 again.
    EXPECT_EQ(white.inq_nearest(1), -1);
    EXPECT_EQ(q.output[1], (ColourSample{0, 0, 0}));

    // Spread values stay within 0 .. max.
    Palette r;
    r.source[0] = {250, 250, 250};
    r.source[1] = {252, 250, 250};
    std::copy(r.source, r.source + n, r.output);
    r.output[0] = {255, 255, 255};
    r.output[1] = {252, 250, 250};
    GradientToneEdit bright(r.buckets, r.source, r.output, &owner);
    ASSERT_TRUE(bright.mark_cluster(0, true));
    // Written after the edit was built, and seen by it through the pointer. The blue shift becomes
    // 205 and the reach about 25.6, so cluster 1 at distance 2 gets about 189 of it: 252 + 189 =
    // 441, limited to 255, where a wrap to 8 bits would give 185.
    r.output[0] = {255 + 200, 255, 255};
    bright.spread_change(255);
    EXPECT_EQ(r.output[1].blue, 255) << "no wrap from bright to dark";
}

// Marking goes by the source colours, while the mean and the changes are taken from the output
// colours. That is why the sources can sit 1 apart while the outputs range from 50 to 200.
TEST(BaseToneEditTest, ContrastAndColourMoveTheSelectionAroundItsMean)
{
    Palette p;
    // Source colours close together (so that all can be selected); output
    // colours with blue values 128, 200, 50, 134 (mean 128).
    for (int i = 0; i < 4; ++i)
        p.source[i] = {128 + i, 128, 128};
    const int32_t blues[4] = {128, 200, 50, 134};
    CountingOwner owner;
    ColourContrastToneEdit edit(p.buckets, p.source, p.output, &owner);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(edit.mark_cluster(i, true));
    // Each apply_to_palette works on the output colours it finds and overwrites them, so every
    // case has to start from fresh ones. The whole palette is copied to undo what was spread to
    // other clusters as well.
    auto reset = [&] {
        std::copy(p.source, p.source + n, p.output);
        for (int i = 0; i < 4; ++i)
            p.output[i] = {blues[i], 128, 128};
    };
    reset();
    // The arguments are blue, green, red, amount and contrast. Amount 0 with contrast 256 is the
    // neutral setting, yet the integer steps lose a little: 200 comes out as 198 and 50 as 49. The
    // exact values below pin that rounding.
    edit.set_parameters(128, 128, 128, 0, 256);
    edit.apply_to_palette(255);
    EXPECT_EQ(p.output[0], (ColourSample{127, 127, 127}));
    EXPECT_EQ(p.output[1], (ColourSample{198, 127, 127}));
    EXPECT_EQ(p.output[2], (ColourSample{49, 127, 127}));
    EXPECT_EQ(p.output[3], (ColourSample{132, 127, 127}));

    // Contrast 512 doubles the spread; the values that leave the range are
    // first shifted by -E / 3 together, then limited.
    reset();
    // Around the mean of 128, blue 200 goes to about 128 + 2 x 72 = 272 and blue 50 to about 128 -
    // 2 x 78 = -28, so both ends of the range are passed at once.
    edit.set_parameters(128, 128, 128, 0, 512);
    edit.apply_to_palette(255);
    EXPECT_EQ(p.output[1].blue, 255);
    EXPECT_EQ(p.output[2].blue, 0);
    for (int i = 0; i < 4; ++i)
        for (int32_t c : {p.output[i].blue, p.output[i].green, p.output[i].red})
            EXPECT_TRUE(c >= 0 && c <= 255);

    // Full amount of pure red: the selection takes it.
    reset();
    // Amount 255 is the full amount. The bounds leave 1 for integer rounding. Green and red start
    // equal in the four clusters, so contrast has no differences to stretch in the two channels
    // checked.
    edit.set_parameters(0, 0, 255, 255, 256);
    edit.apply_to_palette(255);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(p.output[i].red, 254) << i;
        EXPECT_LE(p.output[i].green, 1) << i;
    }

    // A channel that is 0 in every selected cluster stays 0 without a
    // target there, and takes the target with one.
    for (int i = 0; i < 4; ++i)
        p.output[i] = {0, 10, 20};
    // Blue has a mean of 0 here, the case where scaling by the mean has nothing to work from. It
    // is tried with amount 0 and then, below, with the full amount towards 200.
    edit.set_parameters(0, 128, 128, 0, 256);
    edit.apply_to_palette(255);
    EXPECT_EQ(p.output[0].blue, 0);
    for (int i = 0; i < 4; ++i)
        p.output[i] = {0, 10, 20};
    edit.set_parameters(200, 128, 128, 255, 256);
    edit.apply_to_palette(255);
    EXPECT_GT(p.output[0].blue, 100);

    // An empty selection changes nothing.
    ColourContrastToneEdit empty(p.buckets, p.source, p.output, &owner);
    std::copy(p.source, p.source + n, p.output);
    empty.apply_to_palette(255);
    EXPECT_TRUE(std::equal(p.output, p.output + n, p.source));
}

// The outputs are averaged per channel and brought to the 255 scale: (100 + 110) / 2 = 105, and at
// 16 bits 105 x 257 / 257 = 105 again. The sources stay black, so the two clusters are at distance
// 0 and can both be selected.
TEST(BaseToneEditTest, AFinishedStrokeTakesTheMeanColourOnThe255Scale)
{
    for (const int max : {255, 65535}) {
        SCOPED_TRACE(max);
        const int s = max == 255 ? 1 : 257;
        Palette p;
        p.output[0] = {100 * s, 20 * s, 30 * s};
        p.output[1] = {110 * s, 40 * s, 60 * s};
        CountingOwner owner(max);
        ColourContrastToneEdit edit(p.buckets, p.source, p.output, &owner);
        ASSERT_TRUE(edit.mark_cluster(0, true));
        ASSERT_TRUE(edit.mark_cluster(1, true));
        edit.stroke_finished();
        EXPECT_EQ(std::vector<int32_t>(edit.inq_colour(), edit.inq_colour() + 3), (std::vector<int32_t>{105, 30, 45}));
        edit.set_parameters(1, 2, 3, 1, 300);
        // Once parameters have been set, here with amount 1 and contrast 300, a finished stroke
        // must leave the chosen colour alone.
        edit.stroke_finished();
        EXPECT_EQ(std::vector<int32_t>(edit.inq_colour(), edit.inq_colour() + 3), (std::vector<int32_t>{1, 2, 3}));
    }
}

TEST(BaseToneEditTest, ASwatchGivesTheSelectionItsNearestColoursByStrength)
{
    Palette p;
    for (int i = 0; i < 4; ++i)
        p.source[i] = {60 + 2 * i, 60, 60};
    // A swatch picture of 512 pixels, all one warm colour.
    ZGeneralPixelMap picture(32, 16, bgra8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // Four bytes to a pixel, in the order blue, green, red, alpha.
            uint8_t* px = picture.inq_row(y) + 4 * x;
            px[0] = 20;
            px[1] = 90;
            px[2] = 220;
            px[3] = 255;
        }
    CountingOwner owner;
    SwatchMatchToneEdit edit(p.buckets, p.source, p.output, &owner);
    EXPECT_FALSE(edit.has_swatch());
    EXPECT_EQ(edit.inq_reserved(), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(edit.mark_cluster(i, true));
    std::copy(p.source, p.source + n, p.output);
    // Applying without a swatch has to be harmless, since clusters can be marked before one is
    // set.
    edit.apply_to_palette(255);
    EXPECT_TRUE(std::equal(p.output, p.output + n, p.source)) << "nothing before a swatch";

    ZGeneralPixelMap grey(8, 8, grey8);
    // This map differs from the good one in both type and size. After the refusal the edit must
    // still report that it has no swatch.
    EXPECT_FALSE(edit.set_swatch(grey));
    EXPECT_FALSE(edit.has_swatch());
    ASSERT_TRUE(edit.set_swatch(picture));
    EXPECT_TRUE(edit.has_swatch());
    // With a single colour in the swatch, each selected cluster has the same nearest colour, and
    // the starting strength of 1 takes it over in full.
    edit.apply_to_palette(255);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.output[i], (ColourSample{20, 90, 220}));
    // Cluster 4 is black and about 104 from the selection. The shift of (-40, 30, 160) is about
    // 168 long and reaches only 168 / 8 = 21.
    EXPECT_EQ(p.output[4], (ColourSample{0, 0, 0}));

    // Half strength mixes; strength 0 keeps the clusters but still spreads
    // what earlier edits moved them by.
    std::copy(p.source, p.source + n, p.output);
    // Halfway between source and swatch: (60 + 20) / 2 = 40, (60 + 90) / 2 = 75 and (60 + 220) / 2
    // = 140.
    edit.set_strength(0.5f);
    edit.apply_to_palette(255);
    EXPECT_EQ(p.output[0], (ColourSample{40, 75, 140}));
    std::copy(p.source, p.source + n, p.output);
    for (int i = 0; i < 4; ++i)
        p.output[i].red += 30;
    // An unselected cluster about 2.2 from clusters 0 and 1. Their red shift of 30 reaches 30 / 8
    // = 3.75, so roughly 12 of it should arrive here.
    p.source[9] = {61, 60, 62};
    p.output[9] = p.source[9];
    edit.set_strength(0.0f);
    edit.apply_to_palette(255);
    EXPECT_EQ(p.output[0], (ColourSample{60, 60, 90}));
    EXPECT_GT(p.output[9].red, 62) << "the earlier change spreads";

    // Strength beyond 1 extrapolates only up to the range's ends.
    std::copy(p.source, p.source + n, p.output);
    // Source plus three times the difference: 60 - 120 = -60 is limited to 0, 60 + 90 = 150 stays,
    // and 60 + 480 = 540 is limited to 255.
    edit.set_strength(3.0f);
    edit.apply_to_palette(255);
    EXPECT_EQ(p.output[0], (ColourSample{0, 150, 255}));

    // A 16-bit picture takes an 8-bit swatch widened by 257.
    Palette w;
    for (int i = 0; i < 4; ++i)
        w.source[i] = {15420 + 2 * i, 15420, 15420};
    std::copy(w.source, w.source + n, w.output);
    CountingOwner wide_owner(65535);
    SwatchMatchToneEdit wide(w.buckets, w.source, w.output, &wide_owner);
    ASSERT_TRUE(wide.mark_cluster(0, true));
    ASSERT_TRUE(wide.set_swatch(picture));
    wide.apply_to_palette(65535);
    EXPECT_EQ(w.output[0], (ColourSample{20 * 257, 90 * 257, 220 * 257}));
}

// Records are compared as integers, so order and exact bits both count. Cluster 2 is marked before
// cluster 0 to tell marking order from sorted order.
TEST(BaseToneEditTest, RecordsAreExactAndDamagedOnesRefused)
{
    Palette p;
    for (int i = 0; i < 3; ++i)
        p.source[i] = {50 + i, 50, 50};
    CountingOwner owner;
    ColourContrastToneEdit edit(p.buckets, p.source, p.output, &owner);
    ASSERT_TRUE(edit.mark_cluster(2, true));
    ASSERT_TRUE(edit.mark_cluster(0, true));
    edit.set_falloff(4.5f);
    edit.set_parameters(10, 20, 30, 40, 300);
    EXPECT_EQ(ints_of(write_selection_of(edit)), (std::vector<int32_t>{2, 2, 0, float_bits(4.5f)}));
    // Contrast and amount come first in the record, then blue, green and red, unlike the argument
    // order of set_parameters.
    EXPECT_EQ(ints_of(write_settings_of(edit)), (std::vector<int32_t>{300, 40, 10, 20, 30}));

    ColourContrastToneEdit copy(p.buckets, p.source, p.output, &owner);
    const ZData selection = write_selection_of(edit);
    const ZData settings = write_settings_of(edit);
    ZRMemory in_selection(selection);
    ZRMemory in_settings(settings);
    EXPECT_TRUE(copy.read_selection(in_selection));
    EXPECT_TRUE(copy.read_settings(in_settings));
    EXPECT_EQ(copy.inq_clusters(), (std::vector<int>{2, 0})) << "the selection keeps its order";
    EXPECT_EQ(copy.inq_falloff(), 4.5f);
    EXPECT_TRUE(write_settings_of(copy) == settings);

    // A swatch edit without a swatch: the byte 0, the strength and the
    // reserved value, nine bytes; a gradient edit writes nothing.
    SwatchMatchToneEdit swatch(p.buckets, p.source, p.output, &owner);
    const ZData nine = write_settings_of(swatch);
    // Asserted rather than expected, because the next lines index into these bytes: 1 for the
    // flag, 4 for the strength, 4 for the reserved value.
    ASSERT_EQ(nine.inq_size(), 9);
    EXPECT_EQ(nine.inq_data()[0], 0);
    EXPECT_EQ(ints_of(ZData(nine.inq_data() + 1, 8)), (std::vector<int32_t>{float_bits(1.0f), 0}));
    GradientToneEdit gradient(p.buckets, p.source, p.output, &owner);
    EXPECT_EQ(write_settings_of(gradient).inq_size(), 0);

    // Damaged selections: ids out of range (read to the record's end),
    // counts beyond 512 or the bytes, and a record cut short.
    const struct {
        // The integers of one record, and whether the reader should still get through it to its
        // end. In the fourth record the count of 3 uses up the falloff's bits as an id, which
        // leaves no falloff to read. The count 2147483647 would overflow if multiplied by 4 in 32
        // bits.
        std::vector<int32_t> ints;
        bool whole;
    } bad[] = {
        {{2, 5, 512, float_bits(8.0f)}, true},
        {{1, -1, float_bits(8.0f)}, true},
        {{513, 0, float_bits(8.0f)}, false},
        {{3, 1, 2, float_bits(8.0f)}, false},
        {{2147483647, 1}, false},
        {{-4}, false},
    };
    for (const auto& b : bad) {
        GradientToneEdit target(p.buckets, p.source, p.output, &owner);
        const ZData bytes = bytes_of(b.ints);
        ZRMemory in(bytes);
        // Starts as the opposite of the expected answer, so a read that leaves the flag unset
        // fails.
        bool whole = !b.whole;
        EXPECT_FALSE(target.read_selection(in, &whole)) << b.ints[0];
        EXPECT_EQ(whole, b.whole) << b.ints[0];
        // A refused selection may leave some ids behind, but none that would index outside the
        // palettes.
        for (int id : target.inq_clusters())
            EXPECT_TRUE(id >= 0 && id < n);
    }

    // A swatch colour out of range refuses the settings, read to their end.
    std::vector<int32_t> colours(3 * n, 100);
    colours[7] = 70000;
    ZData damaged;
    {
        // The inner scope ends the writer before the bytes are read. The byte 1 announces a
        // swatch, so 3 x 512 colour values follow before the strength and the reserved value.
        ZWMemory out(damaged);
        out.write_uint8(1);
        for (int32_t c : colours)
            out.write_int32(c);
        out.write_float(1.0f);
        out.write_int32(0);
    }
    ZRMemory in(damaged);
    EXPECT_FALSE(swatch.read_settings(in));
    // Refused, yet read in full: the stream is still good and stands at the record's end, and the
    // bad colours have not become a swatch.
    EXPECT_TRUE(in.is_good());
    EXPECT_TRUE(in.is_at_end());
    EXPECT_FALSE(swatch.has_swatch());
}

// The left disc shows the source colour and the right one the output colour, each placed in a
// 64-pixel square at its end of the icon.
TEST(BaseToneEditTest, TheIconDrawsEachClusterBeforeAndAfter)
{
    Palette p;
    p.source[5] = {0, 0, 255};   // red
    p.output[5] = {255, 0, 0};   // blue
    CountingOwner owner;
    GradientToneEdit edit(p.buckets, p.source, p.output, &owner);
    const QImage empty = edit.make_icon();
    ASSERT_FALSE(empty.isNull());
    ASSERT_GE(empty.width(), 128);
    ASSERT_EQ(empty.height(), 64);
    // The edit picture, untouched, for an empty selection.
    const QImage resource =
        QImage(QStringLiteral(":/Orvenna/Resources/empty_transform.png")).convertToFormat(empty.format());
    EXPECT_EQ(empty, resource);

    ASSERT_TRUE(edit.mark_cluster(5, true));
    const QImage icon = edit.make_icon();
    // Repeats the icon's own random sequence from seed 1. The vertical position is drawn before
    // the horizontal one; swapping the two would move the expected discs.
    ZRandom random(1);
    const double cy = random.next_double() * 64.0;
    const double cx = random.next_double() * 64.0;
    const double rx = icon.width() - 64 + cx;
    // Discs of radius 0.9 x 64 = 57.6: pixels wholly within 57 of the
    // centre are the cluster's colour, pixels wholly beyond 58.2 the
    // picture's; some of each lie within a pixel of the edge.
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Leaves out the right disc with a margin, as it may overlap the area checked for the
            // left one.
            if (std::hypot(x + 0.5 - rx, y + 0.5 - cy) < 59.0)
                continue;
            // A pixel's corner is up to 0.71 from its middle, so 57 - 0.71 = 56.29 and 58.2 + 0.71
            // = 58.91. The pixels between are blended at the edge and not checked.
            if (d <= 56.29) {
                ASSERT_EQ(icon.pixelColor(x, y), QColor(255, 0, 0)) << x << "," << y;
                // Counts pixels just inside the edge, as its partner below does just outside. Both
                // must be found, or a disc of another radius might go unnoticed.
                inside += d >= 55.5;
            } else if (d >= 58.91) {
                ASSERT_EQ(icon.pixel(x, y), empty.pixel(x, y)) << x << "," << y;
                outside += d <= 59.5;
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    EXPECT_EQ(icon.pixelColor(static_cast<int>(rx), static_cast<int>(cy)), QColor(0, 0, 255));
}
