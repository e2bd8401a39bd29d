// HSV Color Match as an operation: its statistics levels, its parameters
// and old records, the statistics record (layout, damaged records), map
// rebuilding after a fade change, sources of every depth, and end to end:
// the water of one photo recoloured from another.
#include "operations/advanced/HSVColourMatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/colour/support/ColourKernelTestSupport.h"
#include "tests/operations/colour/support/ColourMatchTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace colour_test;

namespace {

// Sizes are compared first, which keeps the indexing below in range and turns down the 65536-entry
// brightness vector of a 16-bit source. The cumulative entry k sums the counts before bin k, so
// with 10 per bin it starts at 0 and ends at 2550, not 2560.
bool is_flat_default(const HSVColourMatchOp& op)
{
    const std::vector<int>& h = op.inq_hue_histogram();
    const std::vector<int>& s = op.inq_saturation_cumulative();
    const std::vector<int>& b = op.inq_brightness_cumulative();
    if (h.size() != 256 || s.size() != 256 || b.size() != 256)
        return false;
    for (int k = 0; k < 256; ++k)
        if (h[k] != 10 || s[k] != 10 * k || b[k] != 10 * k)
            return false;
    return true;
}

// The normalised hue histogram (252 bins) of rows from y0 to y1 - 1 of a
// picture, grey pixels left out.
std::vector<double> hue_distribution(const ZGeneralPixelMap& map, int y0, int y1)
{
    // The slot at index 252 is spare: pixel_bins can return hue 252 for a pure red, and the modulo
    // below folds that onto bin 0, so the slot stays 0 and hue_distance need not read it.
    std::vector<double> h(253, 0.0);
    double n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < map.inq_width(); ++x) {
            const uint8_t* p = pixel<uint8_t>(map, x, y);
            const hsv_match::Bins b = hsv_match::pixel_bins(p[2], p[1], p[0], 255.0f);
            // A grey gets hue bin 0, the same bin as some reds, so counting greys would add a red
            // peak the picture does not have.
            if (b.saturation == 0)
                continue;
            h[b.hue % 252] += 1.0;
            n += 1.0;
        }
    // The lower bound of 1 keeps an all-grey picture from dividing by zero: its distribution is
    // all zeros rather than NaN.
    for (double& v : h)
        v /= std::max(n, 1.0);
    return h;
}

// Earth mover's distance between two hue distributions on the circle, in
// bins: the linear distance minimised over the cut point.
double hue_distance(const std::vector<double>& a, const std::vector<double>& b)
{
    // d[i] is the running surplus of a over b, which is the amount that has to cross from bin i to
    // bin i + 1 when the circle is cut before bin 0.
    std::vector<double> d(252);
    double c = 0;
    for (int i = 0; i < 252; ++i) {
        c += a[i] - b[i];
        d[i] = c;
    }
    // Cutting elsewhere subtracts one constant from every d[i], and the median is the constant
    // with the smallest sum of absolute differences. With all of a in bin 0 and all of b in bin
    // 251, d is 1 up to index 250 and then 0, the median is 1 and the total 1: one step over the
    // seam instead of 251. The copy is needed because nth_element reorders its input, although the
    // sum itself does not depend on order.
    std::vector<double> sorted = d;
    std::nth_element(sorted.begin(), sorted.begin() + 126, sorted.end());
    const double median = sorted[126];
    double total = 0;
    for (double v : d)
        total += std::fabs(v - median);
    return total;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty net of its own.
// SetUp registers the operation kinds before the test body runs, and add_match relies on that to
// create its operation by type id.
class HSVColourMatchOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_advanced_test_kinds(); }

    // Input 0 takes the picture to be recoloured and input 1 the one whose colours are wanted. A
    // null argument leaves that input unconnected, which several tests use to work with the
    // operation alone.
    HSVColourMatchOp* add_match(PixelMapOperation* target, PixelMapOperation* source)
    {
        auto* op = static_cast<HSVColourMatchOp*>(net.add_operation(OpTypeIds::hsv_colour_match, 5, 0, nullptr));
        if (target)
            op->set_input(target, 0, 0);
        if (source)
            op->set_input(source, 1, 0);
        return op;
    }

    OperationNet net{"Match", 100};
};

} // namespace

TEST_F(HSVColourMatchOpTest, StatisticsLevels)
{
    struct Case {
        int w, h, level;
    };
    // The expected levels fit one rule: the smallest level at which w * h / 4^level falls below
    // 40000. 200x200 is exactly 40000 and so needs level 1, while 199x199 is 39601 and stays at 0;
    // 1600x1600 still has 40000 at level 3 and goes to 4. The 60000x60000 case has 3.6 billion
    // pixels, more than a signed 32-bit product can hold.
    const Case cases[] = {{6000, 4000, 5}, {4000, 3000, 5}, {1600, 1600, 4}, {1000, 1000, 3}, {640, 480, 2},
                          {200, 200, 1},   {199, 199, 0},   {20, 10, 0},     {1, 1, 0},       {0, 0, 0},
                          {60000, 60000, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(HSVColourMatchOp::statistics_level_for_size(c.w, c.h), c.level) << c.w << "x" << c.h;
}

TEST_F(HSVColourMatchOpTest, ParametersAndTheFlatDefault)
{
    HSVColourMatchOp* op = add_match(nullptr, nullptr);
    // Five parameters are shown but eight are stored: the three legacy amounts exist in the stored
    // list alone, so that old records can still be read into them.
    EXPECT_EQ(op->PixelMapOperation::inq_n_parameters(), 5);
    EXPECT_EQ(op->inq_n_stored_parameters(), 8);
    EXPECT_EQ(op->inq_stored_parameter(0), op->source_area_parameter());
    EXPECT_EQ(op->inq_stored_parameter(1), op->target_area_parameter());
    // The two lists number the fades differently. Index 2 is the first fade in the shown list but
    // the first legacy amount in the stored one, where the fades start at 5. Moving a stored index
    // would make existing records load into the wrong parameter.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(op->inq_stored_parameter(2 + k), op->legacy_parameter(k));
        EXPECT_EQ(op->inq_stored_parameter(5 + k), op->fade_parameter(k));
        EXPECT_EQ(op->inq_parameter(2 + k), op->fade_parameter(k));
        EXPECT_EQ(op->fade_parameter(k)->inq_value(), 1.0f);
        EXPECT_EQ(op->legacy_parameter(k)->inq_value(), 0.0f);
    }
    // 5, 6 and 7 are good stored indices but lie past the end of the shown list, so mixing up the
    // two numberings gives null here rather than a wrong parameter.
    for (int i : {5, 6, 7, -1})
        EXPECT_EQ(op->inq_parameter(i), nullptr) << i;
    EXPECT_EQ(op->inq_stored_parameter(8), nullptr);
    EXPECT_EQ(op->inq_area_parameter(), op->target_area_parameter());
    EXPECT_EQ(op->fade_parameter(HSVColourMatchOp::hue)->inq_meta()->inq_name(), QStringLiteral("Fade hue"));
    // An operation that never had a source still counts its statistics as valid: the flat default
    // takes the place of a measured picture, and it is what a record of this operation holds.
    EXPECT_TRUE(op->is_source_statistics_valid());
    EXPECT_TRUE(is_flat_default(*op));
    // Level -1 stands for nothing measured, which keeps it apart from level 0, a real level for
    // small pictures.
    EXPECT_EQ(op->inq_target_statistics_level(), -1);
    EXPECT_EQ(op->inq_source_statistics_level(), -1);
    EXPECT_FALSE(op->is_input_local(1));
    EXPECT_TRUE(op->is_input_local(0));
}

TEST_F(HSVColourMatchOpTest, OldRecordsTurnAmountsIntoFades)
{
    HSVColourMatchOp* op = add_match(nullptr, nullptr);
    op->legacy_parameter(HSVColourMatchOp::brightness)->set_value(0.25f);
    op->legacy_parameter(HSVColourMatchOp::hue)->set_value(0.0f);
    op->legacy_parameter(HSVColourMatchOp::saturation)->set_value(1.0f);
    // A record of version 4 carries amounts, which run the opposite way to fades, so each fade
    // becomes 1 - amount: 0.25 gives 0.75, 0 gives 1 and 1 gives 0.
    op->parameters_loaded(4);
    EXPECT_FLOAT_EQ(op->fade_parameter(HSVColourMatchOp::brightness)->inq_value(), 0.75f);
    EXPECT_FLOAT_EQ(op->fade_parameter(HSVColourMatchOp::hue)->inq_value(), 1.0f);
    EXPECT_FLOAT_EQ(op->fade_parameter(HSVColourMatchOp::saturation)->inq_value(), 0.0f);
    // Records with the Fades keep them as read.
    op->fade_parameter(HSVColourMatchOp::hue)->set_value(0.5f);
    // The legacy hue amount is still 0 here, so converting again would push the fade to 1.0.
    // Keeping 0.5 shows that version 5 skips the conversion.
    op->parameters_loaded(5);
    EXPECT_FLOAT_EQ(op->fade_parameter(HSVColourMatchOp::hue)->inq_value(), 0.5f);
}

TEST_F(HSVColourMatchOpTest, RecordLayout)
{
    HSVColourMatchOp* op = add_match(nullptr, nullptr);
    // Valid statistics: 3 x (1 + 16) integers, 204 bytes. The flat hue
    // blocks are 10; cumulative block i is the mean of 10 k over its 16
    // entries, rounded up: 160 i + 75.
    std::vector<int32_t> hue(16, 10), cumulative;
    // Block i covers k from 16 i to 16 i + 15, whose mean is 16 i + 7.5; times 10 that is 160 i +
    // 75.
    for (int i = 0; i < 16; ++i)
        cumulative.push_back(160 * i + 75);
    const ZData written = record_of(*op);
    ASSERT_EQ(written.inq_size(), 204);
    const ZData expected = bytes_of(record({hue, cumulative, cumulative}));
    EXPECT_EQ(std::memcmp(written.inq_data(), expected.inq_data(), 204), 0);
    // Big-endian: the first count is 00 00 00 10, the last value 2475.
    EXPECT_EQ(written.inq_data()[3], 16);
    // The last value, 160 * 15 + 75 = 2475, is 0x09AB and fills the final two of the 204 bytes.
    EXPECT_EQ(written.inq_data()[202], 0x09);
    EXPECT_EQ(written.inq_data()[203], 0xAB);

    // Reading turns each block mean into 16 equal entries.
    const std::vector<int32_t> blocks = rising(16, 100);
    const ZData in = bytes_of(record({rising(16, 3), blocks, blocks}));
    ZRMemory r(in);
    EXPECT_TRUE(op->read_data(r));
    EXPECT_TRUE(op->is_source_statistics_valid());
    // Entry 15 is the last of block 0 and entry 16 the first of block 1, so this pair catches an
    // expansion that is off by one.
    EXPECT_EQ(op->inq_hue_histogram()[15], 3);
    EXPECT_EQ(op->inq_hue_histogram()[16], 6);
    EXPECT_EQ(op->inq_saturation_cumulative()[0], 100);
    EXPECT_EQ(op->inq_brightness_cumulative()[255], 1600);
    // The mean of 16 equal entries is the entry itself, so a record that was read is written back
    // unchanged. Precision is lost once, when measured statistics are first written, and not again
    // on later saves.
    EXPECT_EQ(ints_of(record_of(*op)), record({rising(16, 3), blocks, blocks}));

    // Three zero counts: 12 bytes, nothing valid, vectors kept.
    const ZData zeros = bytes_of({0, 0, 0});
    ZRMemory z(zeros);
    EXPECT_TRUE(op->read_data(z));
    EXPECT_FALSE(op->is_source_statistics_valid());
    // Entry 16 still holds the 200 read from block 1 of the record before. Whether statistics may
    // be used therefore rests on the valid flag, not on what the vectors contain.
    EXPECT_EQ(op->inq_saturation_cumulative()[16], 200);
    const ZData invalid = record_of(*op);
    EXPECT_EQ(invalid.inq_size(), 12);
    EXPECT_EQ(ints_of(invalid), (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(HSVColourMatchOpTest, DamagedRecordsAreRefusedAndMeasuredAgain)
{
    const std::vector<int32_t> good = rising(16, 100);
    std::vector<int32_t> falling = good;
    // The swap leaves 500 before 400. Every value is still positive and the count still right, so
    // the drop is the one fault in this block.
    std::swap(falling[3], falling[4]);
    std::vector<int32_t> negative(16, 5);
    negative[7] = -1;
    std::vector<int32_t> truncated = record({good, good, good});
    // The three counts stay correct and just the last value is missing, so the shortage shows only
    // at the very end of the record, after two complete blocks.
    truncated.pop_back();
    struct Case {
        const char* name;
        std::vector<int32_t> ints;
    };
    // Counts 7, 17 and 256 come with as many values as they announce, so the count itself has to
    // be refused and not merely a short read. In the huge case, 1 << 30 values of 4 bytes make
    // 2^32 bytes, a size that wraps to 0 in 32 bits.
    const Case cases[] = {
        {"count 7", record({good, rising(7, 3), good})},
        {"count 17", record({rising(17, 3), good, good})},
        {"count -1", {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1, 0, 0, 0}},
        {"count 256", record({std::vector<int32_t>(256, 1), good, good})},
        {"huge count", {1 << 30, 5, 6}},
        {"falling saturation", record({good, falling, good})},
        {"falling brightness", record({good, good, falling})},
        {"negative hue", record({negative, good, good})},
        {"short values", truncated},
        {"short counts", {16}},
        {"empty", {}},
    };
    // Each case needs a fresh operation: the vectors are flat only while nothing has been read
    // into them, and the flat check below is what shows that a refused record left no half-read
    // block behind.
    for (const Case& c : cases) {
        HSVColourMatchOp* op = add_match(nullptr, nullptr);
        const ZData data = bytes_of(c.ints);
        ZRMemory r(data);
        EXPECT_FALSE(op->read_data(r)) << c.name;
        EXPECT_FALSE(op->is_source_statistics_valid()) << c.name;
        // Nothing of the damaged record was taken.
        EXPECT_TRUE(is_flat_default(*op)) << c.name;
    }
    // A falling hue histogram is no fault: hues are not cumulative.
    HSVColourMatchOp* op = add_match(nullptr, nullptr);
    const ZData data = bytes_of(record({falling, good, good}));
    ZRMemory r(data);
    EXPECT_TRUE(op->read_data(r));
    EXPECT_TRUE(op->is_source_statistics_valid());
}

TEST_F(HSVColourMatchOpTest, NoSourceRecoloursTowardsTheFlatDefault)
{
    // A dull, nearly grey-blue target spreads its saturation and brightness
    // out over the flat distribution.
    auto pic = make_filled(48, 32, bgra8, 0, 0, 0);
    // On row 16, the one examined below, the largest channel runs from 106 to 147, a narrow band
    // in the middle of the range. Matched to a flat distribution, its dark end has to move down
    // and its bright end up.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            put(*pic, x, y, 0, 100 + x);
            put(*pic, x, y, 1, 90 + x / 2);
            put(*pic, x, y, 2, 90 + y);
        }
    // The copy is taken before release() hands the picture over, so the original pixels stay
    // available for comparison.
    ZGeneralPixelMap copy(*pic);
    PixelMapOperation* target = add_map_source(net, pic.release());
    HSVColourMatchOp* op = add_match(target, nullptr);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    int darker = 0, brighter = 0;
    for (int x = 0; x < 48; ++x) {
        const int before = std::max({sample(copy, x, 16, 0), sample(copy, x, 16, 1), sample(copy, x, 16, 2)});
        const int after = std::max({sample(*out, x, 16, 0), sample(*out, x, 16, 1), sample(*out, x, 16, 2)});
        // Each comparison adds 0 or 1. The margin of 20 levels keeps the small rounding losses of
        // the pixel loop from counting as a change.
        darker += after < before - 20;
        brighter += after > before + 20;
    }
    EXPECT_GT(darker, 5);
    EXPECT_GT(brighter, 5);
    // The fourth channel passes unchanged.
    EXPECT_EQ(sample(*out, 3, 3, 3), 255);
}

TEST_F(HSVColourMatchOpTest, FadeChangeRebuildsOnlyItsMap)
{
    PixelMapOperation* target = add_map_source(net, make_pattern(64, 48, bgra8, 3).release());
    PixelMapOperation* source = add_map_source(net, make_pattern(64, 48, bgra8, 9).release());
    HSVColourMatchOp* op = add_match(target, source);
    // Connecting a source drops the flat default at once, but the new histograms are measured
    // during the next render, so the flag is false in between.
    EXPECT_FALSE(op->is_source_statistics_valid());
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->is_source_statistics_valid());
    // The kernel's type follows the depth of the target, here 8 bits. The cast is unchecked, so a
    // test with a bgra16 target must cast to the uint16_t kernel instead.
    auto* kernel = static_cast<HSVColourMatchInternalTyped<uint8_t>*>(op->inq_kernel());
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->measure_state, HSVColourMatchInternal::measured);
    // The maps and the hue histogram are copied because the same kernel is kept over a fade change
    // and its arrays are rewritten in place; saved pointers would compare the new contents with
    // themselves.
    std::vector<uint8_t> before[3];
    for (int c = 0; c < 3; ++c)
        before[c].assign(kernel->inq_map(c), kernel->inq_map(c) + 256);
    const std::vector<int> hue = op->inq_hue_histogram();

    net.set_parameter(op->fade_parameter(HSVColourMatchOp::hue), 0.3f);
    ASSERT_TRUE(render(net, op));
    // The same kernel, still in the measured state, and an unchanged source histogram show that a
    // fade change reuses the statistics. Of the three maps, just the hue map is then expected to
    // differ.
    EXPECT_EQ(op->inq_kernel(), kernel);
    EXPECT_EQ(kernel->measure_state, HSVColourMatchInternal::measured);
    EXPECT_EQ(op->inq_hue_histogram(), hue);
    EXPECT_NE(std::vector<uint8_t>(kernel->inq_map(0), kernel->inq_map(0) + 256), before[0]);
    EXPECT_EQ(std::vector<uint8_t>(kernel->inq_map(1), kernel->inq_map(1) + 256), before[1]);
    EXPECT_EQ(std::vector<uint8_t>(kernel->inq_map(2), kernel->inq_map(2) + 256), before[2]);

    // All fades near 0: no effect, the input passes through.
    for (int c = 0; c < 3; ++c)
        net.set_parameter(op->fade_parameter(c), 0.005f);
    EXPECT_FALSE(op->has_effect());
    auto out = render(net, op);
    auto in = render(net, target);
    ASSERT_TRUE(out && in);
    // Identity maps alone could not promise this equality, since the pixel loop turns white into
    // 254 even with them. The input has to go round the kernel altogether.
    EXPECT_TRUE(same_pixels(*out, *in));
    // Raised again, the outputs are built anew with a new kernel.
    net.set_parameter(op->fade_parameter(0), 1.0f);
    EXPECT_TRUE(op->has_effect());
    ASSERT_NE(op->inq_kernel(), nullptr);
    // No render has run since the fade was raised, so a new kernel has not measured yet, whereas
    // the old one had. The state is checked instead of the address because a new object may be
    // given the address of a freed one.
    EXPECT_EQ(op->inq_kernel()->measure_state, HSVColourMatchInternal::never_measured);
}

TEST_F(HSVColourMatchOpTest, SourcesOfEveryDepth)
{
    PixelMapOperation* target = add_map_source(net, make_pattern(48, 32, bgra16, 4).release());
    PixelMapOperation* wide = add_map_source(net, make_filled(48, 32, bgra16, 3000, 20000, 50000).release());
    HSVColourMatchOp* op = add_match(target, wide);
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(op->inq_brightness_cumulative().size(), 65536u);
    // The 65536 brightness levels are also stored as 16 block means, so the record has the same 3
    // * (1 + 16) = 51 integers as that of an 8-bit source.
    EXPECT_EQ(ints_of(record_of(*op)).size(), 51u);

    PixelMapOperation* narrow = add_map_source(net, make_filled(48, 32, bgra8, 12, 80, 200).release());
    op->set_input(narrow, 1, 0);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // The brightness vector follows the depth of the source, not that of the target, so it shrinks
    // to 256 entries while the kernel keeps working at 16 bits.
    EXPECT_EQ(op->inq_brightness_cumulative().size(), 256u);
    // The 8-bit source's brightness (largest channel 200) carried to 16 bits.
    EXPECT_NEAR(std::max({sample(*out, 10, 10, 0), sample(*out, 10, 10, 1), sample(*out, 10, 10, 2)}) / 257.0, 200,
                24);

    // A source of a depth without statistics: no brightness block, the
    // brightness left as it is, and nothing read past an empty vector.
    // The pixel maps know only 8 and 16 bits so far: a handle that reports
    // depth code 2 stands for the later ones.
    PixelMapOperation* other = add_map_source(net, make_filled(48, 32, bgra16, 0, 0, 0).release());
    other->set_output(0, new ZVirtualGeneralPixelMap(48, 32, 4, 2, 0, nullptr));
    // If the handle reported another depth, the checks below would pass or fail for a case they
    // are not about, so the test stops here.
    ASSERT_EQ(other->inq_output(0)->inq_depth(), 2);
    op->set_input(other, 1, 0);
    // The vector is already empty on connection, before any render. Code that reads it must go by
    // its size and not assume 256 or 65536 entries.
    EXPECT_TRUE(op->inq_brightness_cumulative().empty());
    auto plain = render(net, op);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(op->is_source_statistics_valid());
    const std::vector<int32_t> stored = ints_of(record_of(*op));
    // Hue and saturation take 17 integers each and brightness just its count of 0, which makes 35;
    // the three counts stand at 0, 17 and 34.
    ASSERT_EQ(stored.size(), 35u);
    EXPECT_EQ(stored[0], 16);
    EXPECT_EQ(stored[17], 16);
    EXPECT_EQ(stored[34], 0);
    // A map carried over from 8 bits would hold multiples of 256 only. The step of 4099 lands on
    // varied low bytes, so such a map could not pass for the identity.
    auto* kernel = static_cast<HSVColourMatchInternalTyped<uint16_t>*>(op->inq_kernel());
    for (int j = 0; j < 65536; j += 4099)
        EXPECT_EQ(kernel->inq_map(2)[j], j);
}

TEST_F(HSVColourMatchOpTest, TargetAreaLimitsTheChange)
{
    std::map<int, ZGeneralPixelMap*> sels;
    // Selection 3 covers the left 20 of the 40 columns. It is handed to the target's source
    // operation along with the picture and made known to the net under the same number; the area
    // parameter refers to it by that number.
    sels[3] = make_grey(40, 30, grey8, [](int x, int) { return x < 20 ? 255 : 0; }).release();
    net.add_component(QStringLiteral("left"), 3, false);
    PixelMapOperation* target = add_map_source(net, make_pattern(40, 30, bgra8, 5).release(), sels);
    PixelMapOperation* source = add_map_source(net, make_filled(40, 30, bgra8, 20, 220, 60).release());
    HSVColourMatchOp* op = add_match(target, source);
    net.set_parameter(op->target_area_parameter(), 3);
    // Choosing an area adds no input: the selection arrives with the target on input 0.
    EXPECT_EQ(op->inq_n_inputs(), 2);
    auto in = render(net, target);
    auto out = render(net, op);
    ASSERT_TRUE(in && out);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(sample(*out, 30, 10, c), sample(*in, 30, 10, c));
    // Inside, brightness follows the source's one colour (the largest
    // channel 220); hue keeps some of its own, the source's hue histogram
    // holding a flat prior.
    for (int y = 2; y < 30; y += 9)
        for (int x = 1; x < 20; x += 6)
            EXPECT_NEAR(std::max({sample(*out, x, y, 0), sample(*out, x, y, 1), sample(*out, x, y, 2)}), 220, 24)
                << x << "," << y;

    // A target without that selection sets the area back to 0.
    PixelMapOperation* plain = add_map_source(net, make_pattern(40, 30, bgra8, 6).release());
    net.set_input(op, plain, 0, 0);
    // The area is reset by the new connection itself, with no render in between. Otherwise the
    // parameter would keep naming a selection the target does not have.
    EXPECT_EQ(op->target_area_parameter()->inq_value(), 0);
}

TEST_F(HSVColourMatchOpTest, WaterRecolouredFromAnotherPhoto)
{
    auto lake = wallpaper("summer_1am", "1280x800", 480);
    auto glow = wallpaper("EveningGlow", "1280x1024", 480);
    if (!lake || !glow)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const int w = lake->inq_width();
    const int h = lake->inq_height();
    // The water: the rows below the horizon, about two thirds down.
    const int horizon = h * 70 / 100;
    const ZGeneralPixelMap lake_copy(*lake);
    PixelMapOperation* picture = add_map_source(net, lake.release());
    PixelMapOperation* mask =
        add_map_source(net, make_grey(w, h, grey8, [&](int, int y) { return y >= horizon ? 255 : 0; }).release());
    // This operation turns the mask picture into a selection on the lake. The match takes it as
    // its target, and so receives picture and selection through one input.
    auto* water = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 2, 0, nullptr));
    water->set_input(picture, 0, 0);
    water->set_input(mask, 1, 0);
    const int id = water->id_parameter()->inq_value();
    ASSERT_NE(id, 0);
    PixelMapOperation* source = add_map_source(net, glow.release());
    HSVColourMatchOp* op = add_match(water, source);
    net.set_parameter(op->target_area_parameter(), id);
    // The parameter falls back to 0 when the target lacks the selection. The match would then not
    // be limited to the water, and the comparisons below would fail for a misleading reason.
    ASSERT_EQ(op->target_area_parameter()->inq_value(), id);

    auto matched = render(net, op);
    auto source_pixels = render(net, source);
    ASSERT_TRUE(matched && source_pixels);
    // Above the water nothing changes, to the byte.
    for (int y = 0; y < horizon; y += 3)
        for (int x = 0; x < w; x += 2)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(sample(*matched, x, y, c), sample(lake_copy, x, y, c)) << x << "," << y;
    // The water's hues move towards the source's.
    const std::vector<double> target_hues = hue_distribution(lake_copy, horizon, h);
    const std::vector<double> source_hues = hue_distribution(*source_pixels, 0, source_pixels->inq_height());
    const std::vector<double> matched_hues = hue_distribution(*matched, horizon, h);
    const double before = hue_distance(target_hues, source_hues);
    const double after = hue_distance(matched_hues, source_hues);
    // The two photos must differ clearly to begin with; if their hues were already close, the
    // relative bound on the next line would prove little.
    EXPECT_GT(before, 10.0);
    EXPECT_LT(after, 0.75 * before) << before << " -> " << after;

    // Undo restores the pixels.
    net.set_parameter(op->fade_parameter(HSVColourMatchOp::hue), 0.4f);
    auto changed = render(net, op);
    ASSERT_TRUE(changed);
    // The edit must visibly change the picture, or the equality after undo would hold even if undo
    // did nothing.
    EXPECT_FALSE(same_pixels(*changed, *matched));
    net.undo();
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *matched));

    // Through a net file the statistics travel as block means; with the
    // source left out, a file read and written again renders the same
    // pixels, close to the measured match.
    op->set_input(nullptr, 1, 0);
    // The pictures stand in the order in which their operations were added, lake first and mask
    // second, because the loop below deals them out in that order. The pointers own nothing, so
    // lake_copy and mask_copy must outlive both round trips.
    std::vector<const ZGeneralPixelMap*> pictures{&lake_copy, nullptr};
    auto mask_copy = render(net, mask);
    ASSERT_TRUE(mask_copy);
    pictures[1] = mask_copy.get();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Saves a net, loads it, gives the map sources their pixels again and renders the match. The
    // loaded set is returned so that its net stays alive, since the second trip saves from the net
    // the first one loaded.
    auto round_trip = [&](OperationNet& from, const QString& name, std::unique_ptr<ZGeneralPixelMap>& pixels) {
        const QString path = dir.filePath(name);
        save_operation_net(from, ZFilePath(path));
        OperationNetSet loaded = load_operation_net(ZFilePath(path));
        EXPECT_TRUE(loaded.main);
        // The checks in this lambda are EXPECTs followed by plain ifs because a GoogleTest ASSERT
        // returns without a value and would not compile in a lambda that returns one.
        if (!loaded.main)
            return loaded;
        HSVColourMatchOp* again = nullptr;
        size_t next = 0;
        for (PixelMapOperation* o : loaded.main->inq_operations()) {
            // A map source is recognised by having no inputs. The bound on next stops after lake
            // and mask, so a further source gets no picture. Clones are handed out because the
            // same pictures serve both trips.
            if (o->inq_type_id() == OpTypeIds::hsv_colour_match)
                again = static_cast<HSVColourMatchOp*>(o);
            else if (o->inq_input(0) == nullptr && o->inq_meta()->inq_n_inputs() == 0 && next < pictures.size())
                set_map_source(o, pictures[next++]->clone());
        }
        EXPECT_NE(again, nullptr);
        if (again) {
            // No source is connected in the loaded net, so valid statistics here can only have
            // come from the record.
            EXPECT_TRUE(again->is_source_statistics_valid());
            EXPECT_EQ(again->target_area_parameter()->inq_value(), id);
            pixels = render(*loaded.main, again);
        }
        return loaded;
    };
    std::unique_ptr<ZGeneralPixelMap> first, second;
    OperationNetSet once = round_trip(net, QStringLiteral("once.net"), first);
    ASSERT_TRUE(once.main && first);
    OperationNetSet twice = round_trip(*once.main, QStringLiteral("twice.net"), second);
    ASSERT_TRUE(twice.main && second);
    // Exact equality is right between two reloaded nets, as taking block means a second time
    // changes nothing. Against the directly measured match the pixels may differ, so the next
    // check compares hue distances instead.
    EXPECT_TRUE(same_pixels(*first, *second));
    const double reloaded = hue_distance(hue_distribution(*first, horizon, h), source_hues);
    EXPECT_LT(reloaded, 0.75 * before);
    for (int x = 0; x < w; x += 7)
        EXPECT_EQ(sample(*first, x, horizon / 2, 1), sample(lake_copy, x, horizon / 2, 1));
}
