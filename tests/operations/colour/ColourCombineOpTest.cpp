// Color Combine: the weights, the worked pixels of both types at both
// depths, the four layouts, the mask, every 8-bit colour against the rule,
// and the kind in a net (inputs that do not match give no picture).
#include "operations/colour/ColourCombineOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourKernelTestSupport.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/core/support/StoredColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace colour_test;

namespace {

// The rule for one channel: A, B, C, the weights and an optional mask.
int64_t reference(int64_t a, int64_t b, int64_t c, bool ratio, int64_t wi, int64_t wo, const int64_t* mask, bool wide)
{
    // All terms are 64-bit because 65535 x 65535 = 4,294,836,225 is past a signed 32-bit int, and
    // the blend multiplies it by up to 256 more.
    const int64_t M = wide ? 65535 : 255;
    // The ratio divides by c + 1, so a black c divides by 1 and not by 0. The value is not clamped
    // here: a + b - c may be negative or above M and enters the blend that way.
    const int64_t v = ratio ? (a * b) / (c + 1) : a + b - c;
    int64_t s;
    if (mask) {
        // A masked pixel takes both weights from the mask, so wi has no part in it. The shift
        // matches the mask's depth and leaves w on the scale of 256: a full mask at wo = 256 gives
        // 255 at both depths, never 256.
        const int64_t w = (*mask * wo) >> (wide ? 16 : 8);
        s = (a * (256 - w) + v * w) >> 8;
    } else {
        // The two weights are cut down separately and may add up to 255: with 179 and 76, a = v =
        // 255 gives (255 x 255) >> 8 = 254.
        s = (a * wi + v * wo) >> 8;
    }
    // The clamp must follow the blend. Clamping v first would change each result in which an
    // out-of-range v is mixed with a.
    return std::clamp<int64_t>(s, 0, M);
}

// One pixel through an 8-bit or 16-bit kernel of layout 0x303.
template <class K, class T>
std::array<int, 3> combine(K& k, const std::array<int, 3>& a, const std::array<int, 3>& b, int mask = -1)
{
    // The width of T picks the pixel type of the maps, so K has to be the kernel of the same
    // depth.
    const int type = sizeof(T) == 1 ? bgra8 : bgra16;
    ZGeneralPixelMap in0(1, 1, type), in1(1, 1, type), out(1, 1, type),
        m(1, 1, sizeof(T) == 1 ? grey8 : grey16);
    for (int c = 0; c < 3; ++c) {
        pixel_w<T>(in0, 0, 0)[c] = static_cast<T>(a[c]);
        pixel_w<T>(in1, 0, 0)[c] = static_cast<T>(b[c]);
    }
    // The two marks differ, so a fourth channel of 77 in the output can only have been written by
    // the kernel; 7 would mean it was left alone.
    pixel_w<T>(in0, 0, 0)[3] = 77;
    pixel_w<T>(out, 0, 0)[3] = 7;
    // Any negative mask means no mask at all, while 0 is a real mask value that keeps A.
    if (mask >= 0)
        pixel_w<T>(m, 0, 0)[0] = static_cast<T>(mask);
    // Set on each call, so a kernel used for several pixels does not carry the mask switch over.
    // Its mode, colour and opacity do stay from call to call.
    k.use_mask = mask >= 0;
    run_whole2(k, in0, in1, mask >= 0 ? &m : nullptr, out);
    EXPECT_EQ(pixel<T>(out, 0, 0)[3], 77) << "the fourth channel is the first input's";
    return {pixel<T>(out, 0, 0)[0], pixel<T>(out, 0, 0)[1], pixel<T>(out, 0, 0)[2]};
}

using A3 = std::array<int, 3>;

} // namespace

// Each weight is cut down on a scale of 256 by itself: 0.3 gives 76.8 -> 76 and 0.7 gives 179.2 ->
// 179, in sum 255. At 0.02 they are 5.12 -> 5 and 250.88 -> 250. Only at opacity 1 is the sum of
// these three 256.
TEST(ColourCombineInternal, Weights)
{
    ColourCombineInternal8 k(3, 3, 0.3f);
    EXPECT_EQ(k.inverse_weight, 179);
    EXPECT_EQ(k.opacity_weight, 76);
    k.set_opacity(0.02f);
    EXPECT_EQ(k.inverse_weight, 250);
    EXPECT_EQ(k.opacity_weight, 5);
    k.set_opacity(1.0f);
    EXPECT_EQ(k.inverse_weight, 0);
    EXPECT_EQ(k.opacity_weight, 256);
    // Input 0's channel count times 256 plus input 1's: 3 x 256 + 3 = 771 (0x303), and 1 x 256 + 3
    // = 259 (0x103) below.
    EXPECT_EQ(k.layout_pair, 771);
    ColourCombineInternal16 w(1, 3, 0.3f);
    EXPECT_EQ(w.layout_pair, 259);
    // Components are cut down, not rounded: 0.5 x 65535 = 32767.5 gives 32767, and 0.25 x 65535 =
    // 16383.75 gives 16383.
    w.set_colour(ZF_Pixel(0.5, 1.0, 0.25, 1.0));
    EXPECT_EQ(w.colour_r, 32767);
    EXPECT_EQ(w.colour_g, 65535);
    EXPECT_EQ(w.colour_b, 16383);
}

// The kernels k and w are carried through the whole test, so each check depends on the mode,
// colour and opacity set last before it. Moving a block changes what it computes.
TEST(ColourCombineInternal, WorkedPixels)
{
    ColourCombineInternal8 k(3, 3, 1.0f);
    // With C = 0 the channels are 100 + 100 = 200, 200 + 100 = 300 held at 255, and 0 + 7 = 7.
    k.set_colour(ZF_Pixel(0, 0, 0, 1));
    // Replace with black adds and saturates.
    EXPECT_EQ((combine<ColourCombineInternal8, uint8_t>(k, {100, 200, 0}, {100, 100, 7})), (A3{200, 255, 7}));
    // Replace ratio with C = M: M x M / (M + 1) = M - 1.
    k.mode = colour_combine_replace_ratio;
    k.set_colour(ZF_Pixel(1, 1, 1, 1));
    // 255 x 255 / 256 = 65025 / 256, cut down to 254.
    EXPECT_EQ((combine<ColourCombineInternal8, uint8_t>(k, {255, 255, 255}, {255, 255, 255})), (A3{254, 254, 254}));
    ColourCombineInternal16 w(3, 3, 1.0f);
    w.mode = colour_combine_replace_ratio;
    w.set_colour(ZF_Pixel(1, 1, 1, 1));
    EXPECT_EQ((combine<ColourCombineInternal16, uint16_t>(w, {65535, 65535, 65535}, {65535, 65535, 65535})),
              (A3{65534, 65534, 65534}));
    // A black Original Color: the quotient 4,294,836,225 saturates.
    w.set_colour(ZF_Pixel(0, 0, 0, 1));
    // The third channel is the counterpart that stays in range: 1 x 3 / (0 + 1) = 3.
    EXPECT_EQ((combine<ColourCombineInternal16, uint16_t>(w, {65535, 65535, 1}, {65535, 65535, 3})),
              (A3{65535, 65535, 3}));
    // Opacity 0.3 with a mask: w = (m x 76) >> 8.
    k.mode = colour_combine_replace;
    k.set_colour(ZF_Pixel(0, 0, 0, 1));
    k.set_opacity(0.3f);
    // Mask 0 gives w = 0 and (100 x 256) >> 8 = 100, exactly A. The weight 179 of this opacity
    // must not be used here, or A would come out darker.
    EXPECT_EQ((combine<ColourCombineInternal8, uint8_t>(k, {100, 100, 100}, {50, 50, 50}, 0)), (A3{100, 100, 100}));
    // Full mask at opacity 1: w = 255, (A + 255 V) >> 8.
    k.set_opacity(1.0f);
    // V is 100 + 50 - 0 = 150 and the sum 38,350 >> 8 is 149, one short of V because w stops at
    // 255.
    EXPECT_EQ((combine<ColourCombineInternal8, uint8_t>(k, {100, 100, 100}, {50, 50, 50}, 255)),
              (A3{(100 + 255 * 150) >> 8, (100 + 255 * 150) >> 8, (100 + 255 * 150) >> 8}));
    // Replace below 0 is held at 0.
    k.set_colour(ZF_Pixel(1, 1, 1, 1));
    // V = 10 + 20 - 255 = -225. Opacity 1 still holds from the masked check above, and the missing
    // mask argument switches the mask off again.
    EXPECT_EQ((combine<ColourCombineInternal8, uint8_t>(k, {10, 10, 10}, {20, 20, 20})), (A3{0, 0, 0}));
}

// Runs the channel pairs 1+3, 3+1 and 1+1 and one unsupported pair over two pixels. Black as the
// colour makes each result a plain sum, which shows which byte of which input was read.
TEST(ColourCombineInternal, Layouts)
{
    // Input 0 one channel, input 1 colour: every channel starts from A.
    ZGeneralPixelMap grey(2, 1, grey8), colour(2, 1, bgra8), out(2, 1, bgra8);
    grey.inq_row(0)[0] = 50;
    grey.inq_row(0)[1] = 60;
    const uint8_t c[8] = {1, 2, 3, 4, 10, 20, 30, 40};
    std::copy(c, c + 8, colour.inq_row(0));
    ColourCombineInternal8 k(1, 3, 1.0f);
    k.set_colour(ZF_Pixel(0, 0, 0, 1));
    run_whole2(k, grey, colour, nullptr, out);
    // Both pixels are sampled: 50 + 1 = 51 and 50 + 3 = 53 in the first, and 60 + 30 = 90 at byte
    // 6, the third channel of the second.
    EXPECT_EQ(out.inq_row(0)[0], 51);
    EXPECT_EQ(out.inq_row(0)[2], 53);
    EXPECT_EQ(out.inq_row(0)[6], 90);
    // Input 0 colour, input 1 one channel.
    ColourCombineInternal8 k2(3, 1, 1.0f);
    k2.set_colour(ZF_Pixel(0, 0, 0, 1));
    run_whole2(k2, colour, grey, nullptr, out);
    // The same sums with the inputs exchanged: 2 + 50 = 52, and 10 + 60 = 70 at the second pixel's
    // first channel.
    EXPECT_EQ(out.inq_row(0)[1], 52);
    EXPECT_EQ(out.inq_row(0)[4], 70);
    // Two one-channel inputs use the blue component of the colour.
    ZGeneralPixelMap g_out(2, 1, grey8);
    ColourCombineInternal8 k3(1, 1, 1.0f);
    // Only blue is set, so taking another component would leave C at 0 and give 100 in the first
    // pixel. With blue it is 50 + 50 - 20 = 80, then 60 + 60 - 20 = 100.
    k3.set_colour(ZF_Pixel(0.0, 0.0, 20.0 / 255.0, 1));
    run_whole2(k3, grey, grey, nullptr, g_out);
    EXPECT_EQ(g_out.inq_row(0)[0], 80);
    EXPECT_EQ(g_out.inq_row(0)[1], 100);
    // Another pair writes nothing.
    ColourCombineInternal8 k4(2, 3, 1.0f);
    // The output still holds the previous run's values; the fill gives a known value that shows
    // whether the kernel wrote. The unsupported pair comes from the constructor's counts, as both
    // maps are ordinary colour maps.
    std::fill(out.inq_data(), out.inq_data() + 8, uint8_t(9));
    run_whole2(k4, colour, colour, nullptr, out);
    EXPECT_EQ(out.inq_row(0)[0], 9);
}

// Four passes cover both modes, without and then with the mask, and compare each pixel of the
// visited chunks with reference().
TEST(ColourCombineInternal, EveryColour8Bit)
{
    auto in0 = all_colours_chunk(0);
    auto in1 = all_colours_chunk(0);
    auto mask = mask_pattern(chunk_width, chunk_height, false);
    auto out = output_like(*in0);
    const ZF_Pixel colour(0.8, 0.3, 0.55, 1.0);
    for (int pass = 0; pass < 4; ++pass) {
        const bool ratio = pass % 2 == 1;
        const bool masked = pass >= 2;
        ColourCombineInternal8 k(3, 3, 0.7f);
        k.mode = ratio ? colour_combine_replace_ratio : colour_combine_replace;
        k.use_mask = masked;
        k.set_colour(colour);
        // Channels run blue, green, red while ZF_Pixel takes red first, hence the reversed order.
        // The casts cut down as the kernel does: 140, 76 and 204.
        const int64_t cc[3] = {static_cast<int>(0.55 * 255), static_cast<int>(0.3 * 255), static_cast<int>(0.8 * 255)};
        int bad = 0;
        // Stops after the first chunk with a mismatch, so one fault does not run through the
        // remaining chunks.
        for (int c = 0; c < n_chunks && bad == 0; c += chunk_step) {
            fill_all_colours_chunk(*in0, c);
            // Input 1: the colours of another chunk, reversed.
            fill_all_colours_chunk(*in1, n_chunks - 1 - c);
            run_whole2(k, *in0, *in1, masked ? mask.get() : nullptr, *out);
            for (int y = 0; y < chunk_height; ++y)
                for (int x = 0; x < chunk_width; ++x) {
                    const uint8_t* a = pixel<uint8_t>(*in0, x, y);
                    const uint8_t* b = pixel<uint8_t>(*in1, chunk_width - 1 - x, y);
                    (void)b;
                    const uint8_t* bb = pixel<uint8_t>(*in1, x, y);
                    const int64_t m = masked ? pixel<uint8_t>(*mask, x, y)[0] : 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        // Opacity 0.7 gives the weights 76 (0.3 x 256 = 76.8) and 179 (0.7 x 256 =
                        // 179.2), the inverse weight first.
                        const int64_t e = reference(a[ch], bb[ch], cc[ch], ratio, 76, 179, masked ? &m : nullptr, false);
                        // The increment is reached only on a mismatch, so bad counts them all
                        // while just the first is printed.
                        if (pixel<uint8_t>(*out, x, y)[ch] != e && bad++ == 0)
                            ADD_FAILURE() << "pass " << pass << " A " << int(a[ch]) << " B " << int(bb[ch]) << ": "
                                          << int(pixel<uint8_t>(*out, x, y)[ch]) << " expected " << e;
                    }
                    if (pixel<uint8_t>(*out, x, y)[3] != a[3] && bad++ == 0)
                        ADD_FAILURE() << "the fourth channel is not the first input's";
                }
        }
        EXPECT_EQ(bad, 0) << "pass " << pass;
    }
}

// The 16-bit counterpart, on random pairs. Opacity 0.45 gives the weights 140 (140.8) and 115
// (115.2).
TEST(ColourCombineInternal, RandomColours16Bit)
{
    auto in0 = random_colours16(1024, 1024, 3);
    auto in1 = random_colours16(1024, 1024, 4);
    auto mask = mask_pattern(1024, 1024, true);
    const ZF_Pixel colour(0.8, 0.3, 0.0, 1.0);
    // Blue is 0 on purpose or not, it makes the ratio divide by 1, so that channel sends products
    // far above 65535 into the blend.
    const int64_t cc[3] = {0, static_cast<int>(0.3 * 65535), static_cast<int>(0.8 * 65535)};
    for (int pass = 0; pass < 4; ++pass) {
        const bool ratio = pass % 2 == 1;
        const bool masked = pass >= 2;
        auto out = output_like(*in0);
        ColourCombineInternal16 k(3, 3, 0.45f);
        k.mode = ratio ? colour_combine_replace_ratio : colour_combine_replace;
        k.use_mask = masked;
        k.set_colour(colour);
        run_whole2(k, *in0, *in1, masked ? mask.get() : nullptr, *out);
        int bad = 0;
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int64_t m = masked ? pixel<uint16_t>(*mask, x, y)[0] : 0;
                    const int64_t e = reference(pixel<uint16_t>(*in0, x, y)[ch], pixel<uint16_t>(*in1, x, y)[ch], cc[ch],
                                                ratio, 140, 115, masked ? &m : nullptr, true);
                    if (pixel<uint16_t>(*out, x, y)[ch] != e && bad++ == 0)
                        ADD_FAILURE() << "pass " << pass << ": " << pixel<uint16_t>(*out, x, y)[ch] << " expected " << e;
                }
        EXPECT_EQ(bad, 0) << "pass " << pass;
    }
}

// ---- The kind in a net ---------------------------------------------------------------------

namespace {

// Gives each test a net of its own. The kinds are registered in SetUp, before a test body finds or
// adds an operation by its type id.
class ColourCombineOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_colour_test_kinds();
    }

    // The order matters: a becomes A, which supplies the fourth channel and remains where the mask
    // is 0. The cast is unchecked and relies on the id yielding a ColourCombineOp.
    ColourCombineOp* add_combine(PixelMapOperation* a, PixelMapOperation* b)
    {
        auto* op = static_cast<ColourCombineOp*>(net.add_operation(OpTypeIds::colour_combine, 5, 0, nullptr));
        op->set_input(a, 0, 0);
        op->set_input(b, 1, 0);
        return op;
    }

    OperationNet net{"Combine", 100};
};

} // namespace

TEST_F(ColourCombineOpTest, Kind)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::colour_combine);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaColourCombineOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Color Combine"));
    EXPECT_EQ(meta->inq_secondary_id(), 60);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("color")});
    EXPECT_EQ(meta->inq_n_inputs(), 2);
    EXPECT_TRUE(meta->requires_all_inputs());
    EXPECT_EQ(meta->inq_n_parameters(), 4);
    // Valid indexes are 0 to 3; one past either end gives null.
    EXPECT_EQ(meta->inq_parameter(4), nullptr);
    EXPECT_EQ(meta->inq_parameter(-1), nullptr);
    EXPECT_EQ(meta->inq_parameter(3)->inq_name(), QStringLiteral("Original Color"));
}

TEST_F(ColourCombineOpTest, CombinesInANet)
{
    PixelMapOperation* a = add_map_source(net, make_filled(30, 20, bgra8, 10, 20, 30).release());
    std::map<int, ZGeneralPixelMap*> sels;
    // The key 4 must agree in three places: this selection map, the component added to the net,
    // and the value given to the area parameter below.
    sels[4] = make_grey(30, 20, grey8, [](int x, int) { return x < 15 ? 255 : 0; }).release();
    net.add_component(QStringLiteral("left"), 4, false);
    PixelMapOperation* b = add_map_source(net, make_filled(30, 20, bgra8, 1, 2, 3).release(), sels);
    ColourCombineOp* op = add_combine(a, b);
    EXPECT_EQ(op->inq_n_inputs(), 2);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // The parameters as created give plain A + B: 10 + 1 = 11 and 30 + 3 = 33.
    EXPECT_EQ(sample(*out, 3, 3, 0), 11);
    EXPECT_EQ(sample(*out, 3, 3, 2), 33);

    net.set_parameter(op->area_parameter(), 4);
    // Choosing an area adds a third input, the mask, to the two pictures.
    EXPECT_EQ(op->inq_n_inputs(), 3);
    net.set_parameter(op->opacity_parameter(), 1.0f);
    out = render(net, op);
    ASSERT_TRUE(out);
    // Left: w = 255: (10 + 255 x 11) >> 8 = 10; right: mask 0 keeps A.
    EXPECT_EQ(sample(*out, 3, 3, 0), (10 + 255 * 11) >> 8);
    EXPECT_EQ(sample(*out, 25, 3, 2), 30);

    // Opacity within 0.01 of 0 has no effect (the net passes input 0
    // through where both pictures carry the same selections).
    net.set_parameter(op->area_parameter(), 0);
    EXPECT_TRUE(op->has_effect());
    net.set_parameter(op->opacity_parameter(), 0.005f);
    EXPECT_FALSE(op->has_effect());
}

// One operation has its second input exchanged in turn: another height, then another depth, both
// refused, then a map that differs only in its channel count, which is accepted. The last step
// also shows that a refusal does not stick.
TEST_F(ColourCombineOpTest, MismatchedInputsGiveNoPicture)
{
    PixelMapOperation* a = add_map_source(net, make_filled(30, 20, bgra8, 10, 20, 30).release());
    PixelMapOperation* b = add_map_source(net, make_filled(30, 21, bgra8, 1, 2, 3).release());
    ColourCombineOp* op = add_combine(a, b);
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_kernel(), nullptr);
    PixelMapOperation* c = add_map_source(net, make_filled(30, 20, bgra16, 1, 2, 3).release());
    op->set_input(c, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    PixelMapOperation* d = add_map_source(net, make_grey(30, 20, grey8, [](int, int) { return 9; }).release());
    op->set_input(d, 1, 0);
    // Must be an ASSERT, as the next line dereferences the output. One channel against four is a
    // valid layout, and the output has the colour input's four.
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_n_channels(), 4);
}

TEST_F(ColourCombineOpTest, StoredColourPastItsRangeIsClampedOrTakenForDamage)
{
    // An "Original Color" of white saved by the program, its fractions moved
    // in the file. Within the small margin a stored float has it combines as
    // white does; beyond, the value is damage and combines as the range's
    // minimum, black, does.
    const ZF_Pixel white(1.0, 1.0, 1.0, 1.0);
    const ZF_Pixel black(0.0, 0.0, 0.0, 1.0);
    // Adds the same two pictures to whichever net it gets, so the reference nets and the reread
    // nets can differ only in the operation.
    const auto combined = [](OperationNet& n, ColourCombineOp* op) {
        PixelMapOperation* a = add_map_source(n, make_filled(16, 8, bgra8, 200, 100, 50).release());
        PixelMapOperation* b = add_map_source(n, make_filled(16, 8, bgra8, 100, 60, 30).release());
        op->set_input(a, 0, 0);
        op->set_input(b, 1, 0);
        return render(n, op);
    };
    const auto reference = [&](const ZF_Pixel& colour) {
        OperationNet n("Combine", 100);
        auto* op = static_cast<ColourCombineOp*>(n.add_operation(OpTypeIds::colour_combine, 5, 0, nullptr));
        n.set_parameter(op->opacity_parameter(), 1.0f);
        n.set_parameter(op->colour_parameter(), colour);
        return combined(n, op);
    };
    const auto as_white = reference(white);
    const auto as_black = reference(black);
    ASSERT_TRUE(as_white && as_black);
    // Without this difference the comparisons below would prove nothing. In the first channel
    // white gives 200 + 100 - 255 = 45 and black gives 300, held at 255.
    ASSERT_FALSE(same_pixels(*as_white, *as_black));

    // The flag says which reference the result must equal. The margin ends between 0x10080000,
    // still white, and 0x10106666, already black.
    const std::pair<uint32_t, bool> cases[] = {
        {0x10000000u, true}, {0x10080000u, true}, {0x10106666u, false}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
    for (const auto& [fraction, stays_white] : cases) {
        SCOPED_TRACE(fraction);
        OperationNet saved("Combine", 100);
        auto* op = static_cast<ColourCombineOp*>(saved.add_operation(OpTypeIds::colour_combine, 5, 0, nullptr));
        saved.set_parameter(op->opacity_parameter(), 1.0f);
        saved.set_parameter(op->colour_parameter(), white);
        OperationNet loaded("Combine", 100);
        int n_replaced = 0;
        ASSERT_EQ(stored_colour_test::reread_with_white_replaced(saved, loaded, fraction, n_replaced), 0);
        // Exactly one stored colour must have been changed; with none, the cases that stay white
        // would pass on the untouched value.
        ASSERT_EQ(n_replaced, 1);
        // The net was saved without sources, so operation 0 is the combine. The pictures are added
        // only after the reread.
        ASSERT_EQ(loaded.inq_n_operations(), 1);
        const auto out = combined(loaded, static_cast<ColourCombineOp*>(loaded.inq_operation(0)));
        ASSERT_TRUE(out);
        EXPECT_TRUE(same_pixels(*out, stays_white ? *as_white : *as_black));
    }
}
