// Multi Color Match as an operation: its sample levels, the record of its
// source samples (layout, depths, damaged records), rendering with and
// without a source or an area, and end to end: one photo recoloured from
// another, saved without the source and read again, and undo.
#include "operations/advanced/colourmatch/MultiColourMatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/colour/support/ColourMatchTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/operations/core/support/LevelPainterSource.h"

#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace colour_test;

namespace {

// The record is one count followed by three ints per sample, so with 512 samples a full record has
// 1 + 3 * 512 = 1537 ints.
constexpr int op_samples_n = MultiColourMatchOp::sample_count;

// The mean L*a*b* colour of a bgra8 picture (OpenCV's 8-bit scale).
cv::Scalar lab_mean(const ZGeneralPixelMap& map)
{
    // This Mat only wraps the map's own bytes and copies nothing, so the map must outlive it. The
    // row stride is passed because a row may be longer than width * 4 bytes.
    const cv::Mat bgra(map.inq_height(), map.inq_width(), CV_8UC4, map.inq_data(),
                       static_cast<size_t>(map.inq_row_stride()));
    cv::Mat bgr, lab;
    // Alpha is dropped first, so it has no part in the mean. The fourth element of the returned
    // Scalar stays 0.
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    return cv::mean(lab);
}

// Straight-line distance over the first three channels. On OpenCV's 8-bit scale L runs 0-255
// instead of 0-100, so a lightness difference weighs about 2.55 times as much as in true L*a*b*;
// the offset of 128 on a and b cancels out. Use it to compare distances with each other, not as a
// standard colour difference.
double lab_distance(const cv::Scalar& a, const cv::Scalar& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A picture with smooth colour gradients: red across, green down.
std::unique_ptr<ZGeneralPixelMap> gradient(int w, int h, int type, int blue)
{
    auto map = make_filled(w, h, type, 0, 0, 0);
    // 257 maps full scale to full scale (255 * 257 = 65535) and leaves the 8-bit value in the high
    // byte: 200 * 257 = 51400, and 51400 >> 8 is 200 again. The record checks rely on this.
    const int scale = type == bgra16 ? 257 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            put(*map, x, y, 0, blue * scale);
            // Integer division keeps the ramp below its end value: with h = 64 the last row gets
            // 40 + 150 * 63 / 64 = 187. Blue is constant over the picture, which lets tests
            // predict the blue of a sample wherever it was taken.
            put(*map, x, y, 1, (40 + 150 * y / h) * scale);
            put(*map, x, y, 2, (30 + 180 * x / w) * scale);
        }
    return map;
}

class MultiColourMatchOpTest : public ::testing::Test {
protected:
    // Runs before each test in the same process, so the registration has to stand being repeated.
    // The fixture's net is a member and is built before this call, so kinds are registered only
    // after the net exists but before a test adds operations to it.
    void SetUp() override { register_advanced_test_kinds(); }

    // Input 0 is the picture to recolour and input 1 the one the colours come from. A null
    // argument leaves that input unconnected, which is how tests get an operation without a source
    // or without a picture. The static_cast is unchecked and relies on the type id making this
    // class.
    MultiColourMatchOp* add_match(PixelMapOperation* target, PixelMapOperation* source)
    {
        auto* op =
            static_cast<MultiColourMatchOp*>(net.add_operation(OpTypeIds::multi_colour_match, 5, 0, nullptr));
        if (target)
            op->set_input(target, 0, 0);
        if (source)
            op->set_input(source, 1, 0);
        return op;
    }

    OperationNet net{"Match", 100};
};

} // namespace

TEST_F(MultiColourMatchOpTest, SampleLevels)
{
    // The expected levels fit an area rule: the highest level at which w * h / 4^level is still at
    // least 512 * 512 = 262144. 6000 x 4000 gives 24000000 / 64 = 375000 at level 3 and only 93750
    // at level 4. 1023 x 1025 is one pixel short of 1024 x 1024 and so stays at 0. 60000 x 60000
    // is 3.6 billion pixels, more than a signed 32-bit int holds, so the product needs a wider
    // type.
    const struct {
        int w, h, level;
    } cases[] = {{6000, 4000, 3}, {4000, 3000, 2}, {1024, 1024, 1}, {1023, 1025, 0},
                 {512, 512, 0},   {1, 1, 0},       {0, 0, 0},       {60000, 60000, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(MultiColourMatchOp::sample_level_for_size(c.w, c.h), c.level) << c.w << "x" << c.h;
}

TEST_F(MultiColourMatchOpTest, TheFactoryMakesTheOperationWithItsParameters)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::multi_colour_match);
    ASSERT_NE(meta, nullptr);
    // create_operation returns a bare pointer that the caller owns here, as the operation is made
    // outside a net.
    std::unique_ptr<PixelMapOperation> made(meta->create_operation());
    auto* op = dynamic_cast<MultiColourMatchOp*>(made.get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->inq_meta(), meta);
    EXPECT_EQ(op->inq_parameter(0), op->source_area_parameter());
    EXPECT_EQ(op->inq_parameter(1), op->target_area_parameter());
    EXPECT_EQ(op->inq_parameter(2), op->noise_reduction_parameter());
    EXPECT_EQ(op->inq_parameter(3), op->opacity_parameter());
    // Asking for a parameter past the last one gives null, which also pins the number of
    // parameters at four.
    EXPECT_EQ(op->inq_parameter(4), nullptr);
    EXPECT_EQ(op->inq_area_parameter(), op->target_area_parameter());
    EXPECT_EQ(op->noise_reduction_parameter()->inq_value(), 0.0f);
    EXPECT_EQ(op->opacity_parameter()->inq_value(), 1.0f);
    EXPECT_FALSE(op->is_input_local(1));
    EXPECT_TRUE(op->is_input_local(0));
    // The input count depends on the state: a fresh operation reports one, while the area test
    // below, with a source connected, expects two.
    EXPECT_EQ(op->inq_n_inputs(), 1);
    EXPECT_FALSE(op->is_source_samples_valid());
    // The kernel does not exist until a render; the sample levels are -1 as long as no picture is
    // connected.
    EXPECT_EQ(op->inq_kernel(), nullptr);
    EXPECT_EQ(op->inq_target_sample_level(), -1);
    EXPECT_EQ(op->inq_source_sample_level(), -1);
    // The sample array is readable and zeroed even when it holds nothing, and black is a legal
    // colour, so code must ask is_source_samples_valid() instead of looking at the values.
    for (int i = 0; i < op_samples_n; ++i)
        ASSERT_EQ(op->inq_source_samples()[i], (ColourSample{0, 0, 0}));
    // Without samples (and without a kernel) the record is one zero count.
    EXPECT_EQ(ints_of(record_of(*op)), (std::vector<int32_t>{0}));
}

TEST_F(MultiColourMatchOpTest, WithoutSourceOrSamplesThePictureIsUnchanged)
{
    PixelMapOperation* target = add_map_source(net, make_pattern(60, 40, bgra8, 3).release());
    MultiColourMatchOp* op = add_match(target, nullptr);
    auto out = render(net, op);
    auto in = render(net, target);
    ASSERT_TRUE(out && in);
    EXPECT_TRUE(same_pixels(*out, *in));
    // Rendering makes the kernel even when there is nothing to pair. Its state, not its presence,
    // tells whether colours will be shifted.
    ASSERT_NE(op->inq_kernel(), nullptr);
    EXPECT_EQ(op->inq_kernel()->match_state, MultiColourMatchInternal::unmatched);
}

TEST_F(MultiColourMatchOpTest, RecolouringFollowsTheSourceAndTheRecordHoldsItsSamples)
{
    for (const int depth : {bgra8, bgra16}) {
        SCOPED_TRACE(depth == bgra16 ? "16-bit" : "8-bit");
        // A net of its own for each depth, so no samples or pairs carry over from the 8-bit round
        // to the 16-bit one.
        OperationNet local("Depth", 100);
        PixelMapOperation* target = add_map_source(local, gradient(96, 64, depth, 40).release());
        // The source: the same gradients, bluer and with more red.
        auto bluer = gradient(96, 64, depth, 200);
        PixelMapOperation* source = add_map_source(local, bluer.release());
        auto* op = static_cast<MultiColourMatchOp*>(local.add_operation(OpTypeIds::multi_colour_match, 5, 0, nullptr));
        op->set_input(target, 0, 0);
        op->set_input(source, 1, 0);
        auto out = render(local, op);
        auto in = render(local, target);
        ASSERT_TRUE(out && in);
        // The samples are taken during the render above; before it the operation has none. In
        // memory they keep the depth of the pictures, and only the record reduces them to 8 bits.
        ASSERT_TRUE(op->is_source_samples_valid());
        EXPECT_EQ(op->is_source_samples_16bit(), depth == bgra16);
        EXPECT_EQ(op->inq_kernel()->match_state, MultiColourMatchInternal::matched);
        const int scale = depth == bgra16 ? 257 : 1;
        // Blue moves from 40 to about 200 (pixels whose nearest samples lie
        // past the 32 entries a bucket offers keep theirs); green follows
        // its own; the fourth channel stays.
        double blue = 0.0;
        int moved = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                blue += sample(*out, x, y, 0);
                // 150 lies well between the old blue of 40 and the new 200, so it separates
                // recoloured pixels from those left as they were.
                moved += sample(*out, x, y, 0) > 150 * scale ? 1 : 0;
                ASSERT_NEAR(sample(*out, x, y, 1), sample(*in, x, y, 1), 12 * scale) << x << "," << y;
                ASSERT_EQ(sample(*out, x, y, 3), sample(*in, x, y, 3));
            }
        EXPECT_GT(moved, 96 * 64 * 2 / 3);
        // If a share f of the pixels reaches 200 and the rest stay at 40, the mean is 40 + 160 *
        // f. A mean above 150 therefore needs f above 0.6875, slightly stricter than the two
        // thirds asked for above.
        EXPECT_GT(blue / (96 * 64), 150.0 * scale);

        // The record: 512 samples on the 0-255 scale.
        const std::vector<int32_t> ints = ints_of(record_of(*op));
        ASSERT_EQ(ints.size(), size_t(1 + 3 * op_samples_n));
        EXPECT_EQ(ints[0], op_samples_n);
        for (int i = 0; i < op_samples_n; ++i) {
            const ColourSample& s = op->inq_source_samples()[i];
            // Ints for sample i start at 1 + 3 * i, in the order blue, green, red. Blue is 200 at
            // both depths because the source's blue is constant and its 16-bit form has 200 as its
            // high byte.
            ASSERT_EQ(ints[1 + 3 * i], depth == bgra16 ? s.blue >> 8 : s.blue) << i;
            ASSERT_EQ(ints[2 + 3 * i], depth == bgra16 ? s.green >> 8 : s.green) << i;
            ASSERT_EQ(ints[3 + 3 * i], depth == bgra16 ? s.red >> 8 : s.red) << i;
            ASSERT_EQ(ints[1 + 3 * i], 200);
        }

        // No effect at Opacity 0; undo brings the recoloured bytes back.
        local.set_parameter(op->opacity_parameter(), 0.0f);
        auto faded = render(local, op);
        ASSERT_TRUE(faded);
        EXPECT_TRUE(same_pixels(*faded, *in));
        local.undo();
        auto again = render(local, op);
        ASSERT_TRUE(again);
        EXPECT_TRUE(same_pixels(*again, *out));
    }
}

TEST_F(MultiColourMatchOpTest, SixteenBitSamplesAreStoredByTheirHighByte)
{
    // A 16-bit source of one colour (65535, 257, 255) on a 16-bit picture.
    PixelMapOperation* target = add_map_source(net, gradient(40, 30, bgra16, 9).release());
    // The three values probe the shift by 8 bits: 65535 becomes 255, 257 becomes 1, and 255, just
    // below 256, becomes 0.
    PixelMapOperation* source = add_map_source(net, make_filled(40, 30, bgra16, 65535, 257, 255).release());
    MultiColourMatchOp* op = add_match(target, source);
    ASSERT_TRUE(render(net, op));
    ASSERT_TRUE(op->is_source_samples_16bit());
    // Any index would do, since the source has one colour throughout.
    EXPECT_EQ(op->inq_source_samples()[7], (ColourSample{65535, 257, 255}));
    const std::vector<int32_t> ints = ints_of(record_of(*op));
    ASSERT_EQ(ints.size(), size_t(1 + 3 * op_samples_n));
    for (int i = 0; i < op_samples_n; ++i)
        ASSERT_EQ(std::vector<int32_t>(ints.begin() + 1 + 3 * i, ints.begin() + 4 + 3 * i),
                  (std::vector<int32_t>{255, 1, 0}));

    // Read into an operation on a 16-bit picture without a source, the
    // values widen by 257: full scale stays full scale.
    MultiColourMatchOp* other = add_match(nullptr, nullptr);
    const ZData data = record_of(*op);
    ZRMemory in(data);
    ASSERT_TRUE(other->read_data(in));
    // Reading alone leaves the samples 8-bit. They are widened at the render, when the depth of
    // the picture is known.
    EXPECT_FALSE(other->is_source_samples_16bit());
    EXPECT_EQ(other->inq_source_samples()[7], (ColourSample{255, 1, 0}));
    other->set_input(target, 0, 0);
    ASSERT_TRUE(render(net, other));
    EXPECT_TRUE(other->is_source_samples_16bit());
    // 255 * 257 = 65535 and 1 * 257 = 257 come back exactly, but the red of 255 was stored as 0
    // and stays 0: a 16-bit source loses its low bytes in the record.
    EXPECT_EQ(other->inq_source_samples()[7], (ColourSample{65535, 257, 0}));
}

TEST_F(MultiColourMatchOpTest, DamagedRecordsAreRefused)
{
    // A full valid record: the count, then 1536 values that cycle through 0-255, so both ends of
    // the allowed range occur.
    std::vector<int32_t> good{op_samples_n};
    for (int i = 0; i < 3 * op_samples_n; ++i)
        good.push_back(i % 256);
    std::vector<int32_t> short_record = good;
    short_record.pop_back();
    std::vector<int32_t> too_high = good;
    // Index 0 is the count, so index 100 is the blue of sample 33, and 256 is the first value
    // above the range. Index 7 below is the blue of sample 2.
    too_high[100] = 256;
    std::vector<int32_t> negative = good;
    negative[7] = -1;
    const struct {
        const char* name;
        std::vector<int32_t> ints;
    } cases[] = {
        {"count 511", {511, 1, 2, 3}}, {"count 513", {513}},      {"count -512", {-512}}, {"huge count", {1 << 30}},
        {"short values", short_record}, {"value 256", too_high}, {"value -1", negative}, {"empty", {}},
    };
    for (const auto& c : cases) {
        MultiColourMatchOp* op = add_match(nullptr, nullptr);
        // Valid samples beforehand: a damaged record leaves none.
        const ZData before = bytes_of(good);
        ZRMemory first(before);
        ASSERT_TRUE(op->read_data(first));
        ASSERT_TRUE(op->is_source_samples_valid());
        const ZData data = bytes_of(c.ints);
        ZRMemory r(data);
        EXPECT_FALSE(op->read_data(r)) << c.name;
        EXPECT_FALSE(op->is_source_samples_valid()) << c.name;
        // The state after a refusal is the same as having no samples, so saving then writes the
        // zero count and nothing of the damaged data.
        EXPECT_EQ(ints_of(record_of(*op)), (std::vector<int32_t>{0})) << c.name;
    }
    // Count 0 is no damage: no samples.
    MultiColourMatchOp* op = add_match(nullptr, nullptr);
    const ZData zero = bytes_of({0});
    ZRMemory z(zero);
    // The return value tells whether the record was well formed, not whether samples are there;
    // callers need the valid flag for that.
    EXPECT_TRUE(op->read_data(z));
    EXPECT_FALSE(op->is_source_samples_valid());
    // A good record without a picture (so without a kernel) is written back
    // as it was read: saving does not lose it.
    const ZData data = bytes_of(good);
    ZRMemory r(data);
    ASSERT_TRUE(op->read_data(r));
    EXPECT_EQ(op->inq_kernel(), nullptr);
    EXPECT_EQ(ints_of(record_of(*op)), good);
    const ZData again = record_of(*op);
    ASSERT_EQ(again.inq_size(), 4 * (1 + 3 * op_samples_n));
    // Comparing raw bytes also covers how the ints are laid out, which a comparison of decoded
    // values could miss. The size is 4 * 1537 = 6148 bytes.
    EXPECT_EQ(std::memcmp(again.inq_data(), data.inq_data(), static_cast<size_t>(again.inq_size())), 0);
}

TEST_F(MultiColourMatchOpTest, SamplingLevelsFollowTheSizesAndTheRequest)
{
    // 4000 x 3000 samples at level 2: a computation at any level asks for
    // the target whole at its sampling level (and the source at its own);
    // the net makes the drawn level of them as well.
    PixelMapOperation* big = add_map_source(net, gradient(4000, 3000, bgra8, 60).release());
    PixelMapOperation* source = add_map_source(net, gradient(1024, 1024, bgra8, 180).release());
    MultiColourMatchOp* op = add_match(big, source);
    // The levels are known as soon as the inputs are connected, before a render.
    EXPECT_EQ(op->inq_target_sample_level(), 2);
    EXPECT_EQ(op->inq_source_sample_level(), 1);
    const ZIntRect part(100, 100, 300, 200);
    // Level 3 is coarser and level 0 finer than both sampling levels, so the request has to be
    // moved in either direction.
    for (const int level : {3, 0}) {
        // map_input_area changes the level and the area in place, so each call gets fresh copies.
        // The area stays in full-size pixels whatever the level: at level 2 the whole picture is
        // still 4000 x 3000.
        int l = level;
        OutputAreaMap area(part);
        op->map_input_area(0, l, area);
        EXPECT_EQ(l, 2);
        EXPECT_EQ(area.bounds, ZIntRect(0, 0, 4000, 3000));
        l = level;
        OutputAreaMap from(part);
        op->map_input_area(1, l, from);
        EXPECT_EQ(l, 1);
        EXPECT_EQ(from.bounds, ZIntRect(0, 0, 1024, 1024));
    }
    // This render pairs the samples, so the checks on the unpaired state have to come before it.
    // At level 3 the width is 4000 / 8 = 500.
    auto out = render(net, op, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->inq_width(), 500);
    ASSERT_TRUE(op->is_source_samples_valid());
    EXPECT_EQ(op->inq_kernel()->match_state, MultiColourMatchInternal::matched);
    EXPECT_NEAR(sample(*out, 250, 180, 0), 180, 6);
    // Once paired, a request passes through and the source is not needed.
    int l = 3;
    OutputAreaMap area(part);
    op->map_input_area(0, l, area);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(area.bounds, part);
    OutputAreaMap from(part);
    op->map_input_area(1, l, from);
    EXPECT_TRUE(from.bounds.is_empty());
}

TEST_F(MultiColourMatchOpTest, TheLevelDrawnFirstDoesNotChangeTheColoursPaired)
{
    // 1024 x 1024 on both sides: sampled at level 1. One net draws the whole
    // picture at level 0 first, the other at level 1: both pair the same
    // samples and shift them alike. The same with pictures that render each
    // level themselves (as the segmentation's masks and a removal stage do
    // upstream), whose level 1 is not the average of their level 0: the
    // samples come from their own render of the sampling level.
    const auto painted = [](int seed) {
        // The seed is captured by value because the inner function is used after painted() has
        // returned. For seed 7 and k = 0 the first four pixels at level 0 are 143, 105, 96 and
        // 158, mean 125.5, while level 1 paints 168 there. Samples taken from a reduced level 0
        // would therefore differ from those of a real level 1 render.
        return [seed](int x, int y, int level, int k) {
            if (k == 3)
                return 255;
            const int stripe = (x + y) % 2 == 0 ? 50 : 0;
            return std::min(255, 30 + seed * 9 + k * 40 + stripe + 25 * level + (x * (5 + seed) + y * 3) % 53);
        };
    };
    for (const bool each_level : {false, true}) {
        SCOPED_TRACE(each_level ? "rendering each level" : "reduced levels");
        // Two nets are needed because an operation keeps its pairs once made: a second draw in the
        // same net would reuse those of the first.
        struct Drawn {
            OperationNet net{"Level", 100};
            MultiColourMatchOp* op = nullptr;
        };
        auto draw = [&](Drawn& d, int level) {
            PixelMapOperation* target = each_level
                                            ? add_level_painter(d.net, 1024, 1024, painted(7))
                                            : add_map_source(d.net, make_pattern(1024, 1024, bgra8, 7).release());
            PixelMapOperation* source = each_level
                                            ? add_level_painter(d.net, 1024, 1024, painted(11))
                                            : add_map_source(d.net, make_pattern(1024, 1024, bgra8, 11).release());
            d.op = static_cast<MultiColourMatchOp*>(d.net.add_operation(OpTypeIds::multi_colour_match, 5, 0, nullptr));
            d.op->set_input(target, 0, 0);
            d.op->set_input(source, 1, 0);
            // Nothing in the net has been rendered before this, so the level given here is the one
            // in use when the samples are taken.
            return render(d.net, d.op, level) != nullptr;
        };
        Drawn fine, fit;
        ASSERT_TRUE(draw(fine, 0));
        ASSERT_TRUE(draw(fit, 1));
        ASSERT_EQ(fine.op->inq_target_sample_level(), 1);
        ASSERT_EQ(fine.op->inq_source_sample_level(), 1);
        const MultiColourMatchInternal* a = fine.op->inq_kernel();
        const MultiColourMatchInternal* b = fit.op->inq_kernel();
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->match_state, MultiColourMatchInternal::matched);
        ASSERT_EQ(b->match_state, MultiColourMatchInternal::matched);
        // Source samples, then the kernel's samples, matches and shifts are compared separately,
        // so a failure shows at which step the two nets part.
        EXPECT_TRUE(std::equal(fine.op->inq_source_samples(), fine.op->inq_source_samples() + op_samples_n,
                               fit.op->inq_source_samples()));
        EXPECT_TRUE(std::equal(a->samples, a->samples + op_samples_n, b->samples));
        EXPECT_TRUE(std::equal(a->matches, a->matches + op_samples_n, b->matches));
        EXPECT_TRUE(std::equal(a->shifts, a->shifts + op_samples_n, b->shifts));
        // Both are drawn at level 0 now, since pictures of different levels have different sizes
        // and could not be compared.
        auto fine_picture = render(fine.net, fine.op, 0);
        auto fit_picture = render(fit.net, fit.op, 0);
        ASSERT_TRUE(fine_picture && fit_picture);
        EXPECT_TRUE(same_pixels(*fine_picture, *fit_picture));
    }
}

TEST_F(MultiColourMatchOpTest, TheAreaLimitsSamplingAndRecolouring)
{
    const int w = 80, h = 60;
    PixelMapOperation* picture = add_map_source(net, gradient(w, h, bgra8, 30).release());
    // The mask selects the left 40 of 80 columns, fully or not at all, so no pixel is partly
    // recoloured by a soft edge.
    PixelMapOperation* mask = add_map_source(net, make_grey(w, h, grey8, [](int x, int) { return x < 40 ? 255 : 0; })
                                                      .release());
    auto* area = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 2, 0, nullptr));
    area->set_input(picture, 0, 0);
    area->set_input(mask, 1, 0);
    const int id = area->id_parameter()->inq_value();
    // 0 stands for no area, so a selection with that id could not be chosen as a limit.
    ASSERT_NE(id, 0);
    PixelMapOperation* source = add_map_source(net, make_filled(w, h, bgra8, 220, 100, 100).release());
    MultiColourMatchOp* op = add_match(area, source);
    net.set_parameter(op->target_area_parameter(), id);
    // The id is kept because the target input carries this selection; with a picture that lacks it
    // the parameter falls back to 0, as checked at the end.
    ASSERT_EQ(op->target_area_parameter()->inq_value(), id);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    auto out = render(net, op);
    auto in = render(net, picture);
    ASSERT_TRUE(out && in);
    int inside = 0, recoloured = 0;
    double green = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(sample(*out, x, y, 3), sample(*in, x, y, 3)) << x << "," << y;
            if (x >= 40) {
                // Outside the area the bytes must be equal, not merely close: the shifts must not
                // reach there at all.
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(sample(*out, x, y, c), sample(*in, x, y, c)) << x << "," << y;
                continue;
            }
            // (v' x 255) >> 8 of the source's colour: blue 220 becomes 219.
            ++inside;
            // 220 * 255 / 256 is 219 in integers. The original blue is 30, so a pixel left alone
            // cannot count by accident. Four fifths of the 2400 selected pixels must hit the value
            // exactly; green is checked by its mean, near 99.
            recoloured += sample(*out, x, y, 0) == 220 * 255 / 256 ? 1 : 0;
            green += sample(*out, x, y, 1);
        }
    EXPECT_GT(recoloured, inside * 4 / 5);
    EXPECT_NEAR(green / inside, 100 * 255 / 256, 8);
    // A picture without that selection sets the area back to 0.
    PixelMapOperation* plain = add_map_source(net, make_pattern(w, h, bgra8, 6).release());
    // The area is reset by the change of input itself; no render happens in between.
    net.set_input(op, plain, 0, 0);
    EXPECT_EQ(op->target_area_parameter()->inq_value(), 0);
}

TEST_F(MultiColourMatchOpTest, PhotoRecolouredFromAnotherAndSavedWithoutIt)
{
    auto lake = wallpaper("summer_1am", "1280x800", 480);
    auto glow = wallpaper("EveningGlow", "1280x1024", 480);
    if (!lake || !glow)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // The map is handed over to the net below, so the copy is taken first. It serves for the
    // distance before matching and as the picture of the reloaded net.
    const ZGeneralPixelMap lake_copy(*lake);
    const cv::Scalar source_mean = lab_mean(*glow);
    PixelMapOperation* picture = add_map_source(net, lake.release());
    PixelMapOperation* source = add_map_source(net, glow.release());
    MultiColourMatchOp* op = add_match(picture, source);
    auto matched = render(net, op);
    ASSERT_TRUE(matched);
    const double before = lab_distance(lab_mean(lake_copy), source_mean);
    const double after = lab_distance(lab_mean(*matched), source_mean);
    // Makes sure the two photos differ enough for the halved distance below to mean something.
    EXPECT_GT(before, 10.0);
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;

    // Undo of an Opacity change restores the bytes.
    net.set_parameter(op->opacity_parameter(), 0.4f);
    auto changed = render(net, op);
    ASSERT_TRUE(changed);
    // Without a visible change here, the equality after undo would prove nothing.
    EXPECT_FALSE(same_pixels(*changed, *matched));
    net.undo();
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *matched));

    // Saved without the source, the net renders the same pixels from the
    // stored samples (the photo is 8-bit, so they are stored exactly).
    op->set_input(nullptr, 1, 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("recoloured.net"));
    save_operation_net(net, ZFilePath(path));
    OperationNetSet loaded = load_operation_net(ZFilePath(path));
    ASSERT_TRUE(loaded.main);
    MultiColourMatchOp* again = nullptr;
    for (PixelMapOperation* o : loaded.main->inq_operations()) {
        if (auto* m = dynamic_cast<MultiColourMatchOp*>(o))
            again = m;
        else if (o->inq_meta()->inq_n_inputs() == 0 && !o->inq_input(0))
            set_map_source(o, lake_copy.clone());
    }
    ASSERT_NE(again, nullptr);
    // Checked before rendering: with no source connected, valid samples can only have come from
    // the record.
    EXPECT_TRUE(again->is_source_samples_valid());
    auto reloaded = render(*loaded.main, again);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *matched));
}
