// Posterize: the level table, the kernels over every colour against a
// reference, and the kind in a net.
#include "operations/colour/PosterizeOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The nearest of the L levels 0, N/n ... N, in integers (no ties occur:
// N is odd).
int reference_level(int v, int levels, int full)
{
    // L levels have L - 1 steps between them. At least two levels are required, since one would
    // make the divisors below zero.
    const int64_t n = levels - 1;
    // Adding full before dividing by 2 * full rounds to the nearest step. With 4 levels, 43 gives
    // (258 + 255) / 510 = 1 and 42 gives 507 / 510 = 0.
    const int64_t q = (2 * static_cast<int64_t>(v) * n + full) / (2 * static_cast<int64_t>(full));
    // The step is turned back into a sample by a truncating division: step 1 of 3 levels is 255 /
    // 2 = 127, not 128.
    return static_cast<int>(q * full / n);
}

TEST(PosterizeKernelTest, LevelTableAtEightBits)
{
    PosterizeInternalTyped<uint8_t> k(3);
    struct Case {
        int levels, value, expected;
    };
    // The values sit in pairs on both sides of a threshold: with 4 levels the result changes
    // between 42 and 43, 127 and 128, 212 and 213. A rounding error of one would show up here.
    const Case cases[] = {{4, 0, 0},     {4, 42, 0},    {4, 43, 85},    {4, 127, 85},  {4, 128, 170},
                          {4, 212, 170}, {4, 213, 255}, {4, 255, 255},  {3, 63, 0},    {3, 64, 127},
                          {3, 191, 127}, {3, 192, 255}, {2, 127, 0},    {2, 128, 255}, {256, 77, 77}};
    for (const Case& c : cases) {
        // One kernel serves all the cases, so each call must rebuild the whole table and leave
        // nothing of the previous count.
        k.set_levels(c.levels);
        EXPECT_EQ(k.table[c.value], c.expected) << "L " << c.levels << " value " << c.value;
    }
    k.set_levels(256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(k.table[i], i) << "256 levels are the identity";
    k.set_levels(4);
    // The set reduces the 256 entries to the distinct outputs, so a stray level anywhere in the
    // table would appear in it.
    std::set<int> values(k.table, k.table + 256);
    EXPECT_EQ(values, (std::set<int>{0, 85, 170, 255}));
    // Out-of-range counts never divide by zero.
    k.set_levels(0);
    // A count of 0 gives the results of two levels: 100 falls below the threshold between 127 and
    // 128, and 200 lies above it.
    EXPECT_EQ(k.table[100], 0);
    EXPECT_EQ(k.table[200], 255);
}

TEST(PosterizeKernelTest, EveryColourMatchesTheReferenceMaskedAndUnmasked)
{
    for (int levels : {4}) {
        SCOPED_TRACE(levels);
        auto in8 = make_colour_sweep8();
        auto mask8 = make_sweep_mask(in8->inq_width(), in8->inq_height(), grey8, 5);
        auto in16 = make_colour_sweep16(17);
        auto mask16 = make_sweep_mask(in16->inq_width(), in16->inq_height(), grey16, 6);
        for (int wide = 0; wide < 2; ++wide) {
            ZGeneralPixelMap& in = wide ? *in16 : *in8;
            ZGeneralPixelMap& mask = wide ? *mask16 : *mask8;
            const int full = wide ? 65535 : 255;
            // Held through the untyped base so that both depths share the checks below.
            std::unique_ptr<PosterizeInternal> k;
            if (wide)
                k.reset(new PosterizeInternalTyped<uint16_t>(3));
            else
                k.reset(new PosterizeInternalTyped<uint8_t>(3));
            k->set_levels(levels);
            for (int masked = 0; masked < 2; ++masked) {
                SCOPED_TRACE(wide * 2 + masked);
                ZGeneralPixelMap out(in.inq_width(), in.inq_height(), in.inq_pixel_type());
                // The output starts as 0xA5 bytes, so a sample the kernel skips keeps that pattern
                // and is compared with the reference like any other.
                std::memset(out.inq_data(), 0xA5, static_cast<size_t>(out.inq_row_stride()) * out.inq_height());
                // The flag and the mask argument of the next call must agree, as the flag tells
                // the kernel to use the mask.
                k->use_mask = masked != 0;
                run_bands(*k, in, masked ? &mask : nullptr, out);
                int failures = 0;
                // The count of failures is tested once per row and the row is finished first. Four
                // mismatches at most are reported in each run, since the increment comes before
                // the comparison with 5.
                for (int y = 0; y < in.inq_height() && failures < 5; ++y)
                    for (int x = 0; x < in.inq_width(); ++x) {
                        // Read in unmasked runs as well, where it serves the failure message but
                        // has no part in the expected value.
                        const int m = channel(mask, x, y, 0);
                        for (int c = 0; c < 3; ++c) {
                            const int v = channel(in, x, y, c);
                            const int f = reference_level(v, levels, full);
                            const int expected = masked ? reference_blend(f, v, m, wide) : f;
                            if (channel(out, x, y, c) != expected && ++failures < 5)
                                ADD_FAILURE() << x << "," << y << " c" << c << " v " << v << " m " << m << ": "
                                              << channel(out, x, y, c) << " != " << expected;
                        }
                        // The fourth channel is neither quantised nor blended, so it must equal
                        // the input even where the mask is partial.
                        if (channel(out, x, y, 3) != channel(in, x, y, 3) && ++failures < 5)
                            ADD_FAILURE() << "channel 3 is not the input's at " << x << "," << y;
                    }
            }
        }
    }
}

TEST(PosterizeKernelTest, OneChannelPicturesUseTheSameTable)
{
    auto in = first_channel_of(*make_colour_sweep16(3));
    auto mask = make_sweep_mask(in->inq_width(), in->inq_height(), grey16, 4);
    PosterizeInternalTyped<uint16_t> k(1);
    // Five levels at 16 bits are 0, 16383, 32767, 49151 and 65535, the inner ones cut down from
    // quarters of 65535.
    k.set_levels(5);
    for (int masked = 0; masked < 2; ++masked) {
        ZGeneralPixelMap out(in->inq_width(), in->inq_height(), grey16);
        k.use_mask = masked != 0;
        run_bands(k, *in, masked ? mask.get() : nullptr, out);
        // Every seventh row is compared, and the first mismatch ends the test.
        for (int y = 0; y < in->inq_height(); y += 7)
            for (int x = 0; x < in->inq_width(); ++x) {
                const int v = channel(*in, x, y, 0);
                const int f = reference_level(v, 5, 65535);
                ASSERT_EQ(channel(out, x, y, 0), masked ? reference_blend(f, v, channel(*mask, x, y, 0), true) : f);
            }
    }
}

TEST(PosterizeKernelTest, OtherLayoutsWriteNothing)
{
    auto in = make_filled(4, 4, bgra8, 100, 100, 100);
    ZGeneralPixelMap out(4, 4, bgra8);
    std::memset(out.inq_data(), 9, static_cast<size_t>(out.inq_row_stride()) * 4);
    PosterizeInternalTyped<uint8_t> k(0);
    // With two levels a sample of 100 would become 0. The 9 found afterwards therefore shows that
    // the kernel, built for 0 channels, wrote nothing there, and not that it wrote an equal value.
    k.set_levels(2);
    run_bands(k, *in, nullptr, out, 1);
    EXPECT_EQ(channel(out, 1, 1, 0), 9);
}

class PosterizeOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_colour_test_kinds(); }
    OperationNet net{"Posterize", 100};
};

TEST_F(PosterizeOpTest, KindRowAndParameters)
{
    // The id is spelled as a number and not as OpTypeIds::posterize, so the test fails if the
    // registered number changes.
    MetaPixelMapOperation* meta = OpRegistry::instance().find(45);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaPosterizeOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Posterize"));
    EXPECT_EQ(meta->inq_secondary_id(), 61);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("color")});
    EXPECT_EQ(meta->inq_n_parameters(), 2);
    EXPECT_EQ(meta->inq_parameter(0)->inq_name(), QStringLiteral("Area"));
    EXPECT_EQ(meta->inq_parameter(0)->inq_help(), QStringLiteral("Choose an area to limit this effect"));
    // The cast is unchecked and relies on parameter 1 being an integer parameter; a change of its
    // type must be followed here.
    const auto* levels = static_cast<const MetaParameterTyped<int>*>(meta->inq_parameter(1));
    EXPECT_EQ(levels->inq_name(), QStringLiteral("Levels"));
    EXPECT_EQ(levels->inq_default(), 4);
    EXPECT_EQ(levels->inq_minimum(), 2);
    EXPECT_EQ(levels->inq_maximum(), 256);
    // No count is neutral at both depths: 256 levels keep an 8-bit picture as it is but still
    // reduce a 16-bit one.
    EXPECT_FALSE(levels->checks_neutral());
    EXPECT_EQ(meta->inq_parameter(2), nullptr);
    // Created outside a net, so the test itself has to delete the operation, which the unique_ptr
    // does.
    std::unique_ptr<PixelMapOperation> op(meta->create_operation());
    EXPECT_TRUE(AreaLimitedOperation::is_area_limited(op.get()));
    EXPECT_EQ(op->inq_parameter(2), nullptr);
}

TEST_F(PosterizeOpTest, QuantisesInANetAndRebuildsOnlyOnChange)
{
    PixelMapOperation* source = add_map_source(net, make_pattern(32, 16, bgra8).release());
    auto* op = static_cast<PosterizeOp*>(net.add_operation(OpTypeIds::posterize, 1, 0, nullptr));
    net.set_input(op, source, 0, 0);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // The source is rendered on its own to get the samples that the output is compared with.
    auto in = render(net, source);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample(*out, x, y, c), reference_level(sample(*in, x, y, c), 4, 255));
        }
    // After a render the parameter must no longer count as changed, or the level table would be
    // rebuilt for an unchanged count.
    EXPECT_FALSE(op->levels_parameter()->has_changed(0));

    net.set_parameter(op->levels_parameter(), 256);
    auto same = render(net, op);
    ASSERT_TRUE(same);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample(*same, x, y, c), sample(*in, x, y, c)) << "256 levels leave an 8-bit picture";
}

TEST_F(PosterizeOpTest, StoredLevelsOutsideTheRangeAreClampedOnRead)
{
    auto* op = static_cast<PosterizeOp*>(net.add_operation(OpTypeIds::posterize, 1, 0, nullptr));
    for (const auto& [stored, read] : {std::pair<int, int>{-5, 2}, {1, 2}, {1000000, 256}, {9, 9}}) {
        // Converted to unsigned so that the shifts are well defined for negative values: -5
        // becomes 0xFFFFFFFB.
        const uint32_t u = static_cast<uint32_t>(stored);
        // The stream holds the highest byte first, so -5 is written as FF FF FF FB.
        const char bytes[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
        const ZData data(QByteArray(bytes, 4));
        ZRMemory stream(data);
        // Reading from a stream goes past the net's set_parameter, so the limits have to be
        // applied by the read itself: -5 and 1 become 2, 1000000 becomes 256, and 9 stays.
        op->levels_parameter()->read(stream);
        EXPECT_EQ(op->levels_parameter()->inq_value(), read) << stored;
    }
}

} // namespace
