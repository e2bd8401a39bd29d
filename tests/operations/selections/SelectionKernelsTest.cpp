// The pixel rules of the selection kinds, run on their kernels directly.
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/selections/SelectionVisualiserOp.h"

#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One band over whole maps.
void run(PMOInternal& kernel, std::vector<ZGeneralPixelMap*> ins, ZGeneralPixelMap& out,
         ZIntPoint level_position = ZIntPoint(0, 0))
{
    std::vector<ZIntRect> rects;
    // Each input needs a rectangle at the same index. A null map, which stands for a missing mask,
    // has no size to ask for, so its rectangle takes the size of the output.
    for (ZGeneralPixelMap* m : ins)
        rects.emplace_back(0, 0, m ? m->inq_width() : out.inq_width(), m ? m->inq_height() : out.inq_height());
    ZGeneralPixelMap* outs[1] = {&out};
    kernel.apply_to_region(ins.data(), rects.data(), outs, ZIntPoint(0, 0), level_position, 0);
}

// The colour arguments run blue, green, red, as the pixels are stored, while hue_and_saturation
// below takes red first. The answer is the mask value the kernel writes for a single pixel of that
// colour.
int select_one(MakeColourSelectionInternalTyped<uint8_t>& k, int b, int g, int r)
{
    auto in = make_filled(1, 1, bgra8, b, g, r);
    ZGeneralPixelMap out(1, 1, grey8);
    run(k, {in.get()}, out);
    return sample(out, 0, 0);
}

// The reference is black, so the squared distance d2 of a pixel is simply b² + g² + r². Full
// selection holds up to the inner radius of 12, and the ramp then falls to nothing over the next
// 25 steps.
TEST(MakeColourSelectionKernelTest, DefaultsAtEightBits)
{
    MakeColourSelectionInternalTyped<uint8_t> k;
    k.set_parameters(0.0, 0.0, 0.0, 1.0, 0.1f, 0.5f, 0);
    EXPECT_EQ(k.inner, 12);
    EXPECT_EQ(k.soft, 25);
    EXPECT_EQ(select_one(k, 0, 0, 11), 255);  // d2 121
    EXPECT_EQ(select_one(k, 0, 0, 12), 255);  // d2 144: ramp at t = 0
    // 10² + 10² + 20² = 600 lies between 12² = 144 and 37² = 1369, so the pixel is on the ramp and
    // gets a partial value.
    EXPECT_EQ(select_one(k, 10, 10, 20), 133); // d2 600
    // 37 is inner plus soft, 12 + 25: the far end of the ramp is already unselected.
    EXPECT_EQ(select_one(k, 0, 37, 0), 0);    // d2 1369
    MakeColourSelectionInternalTyped<uint16_t> wide;
    wide.set_parameters(0.0, 0.0, 0.0, 1.0, 0.1f, 0.5f, 0);
    EXPECT_EQ(wide.inner, 3276);
    EXPECT_EQ(wide.soft, 6553);
    // "Area" 0 selects nothing, not even the colour itself.
    k.set_parameters(0.0, 0.0, 0.0, 1.0, 0.0f, 0.5f, 0);
    EXPECT_EQ(select_one(k, 0, 0, 0), 0);
    // "Softness" 0: a hard edge at the radius.
    k.set_parameters(0.0, 0.0, 0.0, 1.0, 0.1f, 0.0f, 0);
    // 0.1 of 255 is 25.5, cut to a radius of 25. Distance 24 is inside, and a pixel exactly at the
    // radius is outside.
    EXPECT_EQ(select_one(k, 0, 0, 24), 255);
    EXPECT_EQ(select_one(k, 0, 0, 25), 0);
}

TEST(MakeColourSelectionKernelTest, HueAndItsWrap)
{
    using K = MakeColourSelectionInternalTyped<uint8_t>;
    struct Case {
        int r, g, b, hue, sat;
    };
    // The hue circle has 252 steps with the primaries 84 apart. Pure red is 252 rather than 0, and
    // a grey, which has no hue, reports 0 for both hue and saturation. The fourth and fifth
    // colours lie on either side of red and serve the wrap checks below.
    const Case cases[] = {{255, 0, 0, 252, 255}, {0, 255, 0, 84, 255}, {0, 0, 255, 168, 255},
                          {255, 60, 0, 10, 255}, {255, 0, 12, 250, 255}, {90, 90, 90, 0, 0}};
    for (const Case& c : cases) {
        int h = -1, s = -1;
        K::hue_and_saturation(c.r, c.g, c.b, h, s);
        EXPECT_EQ(h, c.hue) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.sat);
    }
    // Reference hue 10: hue 250 is 12 steps away (wrapped), within a hard
    // radius of 13 but not of 12.
    K k;
    // The extra half step keeps the product with 255 clear of a whole number, so that cutting it
    // to an integer gives 13 whatever the float rounding does.
    const float area13 = 13.5f / 255.0f;
    // The reference is given blue, green, red as fractions: 0, 60.5/255 and 1 stand for the colour
    // (255, 60, 0) of the table, whose hue is 10. The last argument, 2, makes the hue radius
    // decide here, where the test above passed 0 and measured colour distance.
    k.set_parameters(0.0, 60.5 / 255.0, 1.0, 1.0, area13, 0.0f, 2);
    ASSERT_EQ(k.ref_hue, 10);
    EXPECT_EQ(k.hue_inner, 13);
    // Blue 12, green 0, red 255 has hue 250. The direct way from 10 is 240 steps, the way round is
    // 252 - 240 = 12, and 12 is below the radius of 13.
    EXPECT_EQ(select_one(k, 12, 0, 255), 255);
    k.set_parameters(0.0, 60.5 / 255.0, 1.0, 1.0, 12.5f / 255.0f, 0.0f, 2);
    // With a radius of 12 the same pixel lies exactly on the edge, which counts as outside.
    EXPECT_EQ(select_one(k, 12, 0, 255), 0);
    // Hue 136 is 126 steps away.
    int h = 0, s = 0;
    // 136 - 10 = 126 is half the circle, the largest distance two hues can have. A radius of 127
    // therefore takes in this opposite hue and a radius of 126 just leaves it out.
    K::hue_and_saturation(0, 194, 255, h, s);
    ASSERT_EQ(h, 136);
    k.set_parameters(0.0, 60.5 / 255.0, 1.0, 1.0, 127.5f / 255.0f, 0.0f, 2);
    EXPECT_EQ(select_one(k, 255, 194, 0), 255);
    k.set_parameters(0.0, 60.5 / 255.0, 1.0, 1.0, 126.5f / 255.0f, 0.0f, 2);
    EXPECT_EQ(select_one(k, 255, 194, 0), 0);
}

TEST(CombineSelectionsKernelTest, WeightedSums)
{
    struct Case {
        const char* what;
        int type, n, value;
        double amount;
        int expected;
    };
    // A weight is the amount times 255, cut to an integer, and the weighted sum is shifted down by
    // 8 bits, so one full object falls just short of full: 255 * 255 >> 8 = 254. Half gives 255 *
    // 127 >> 8 = 126, and 0.003 * 255 = 0.765 becomes weight 0. Three masks at 200 reach 597 and
    // are clamped. In the last case the products add up to 4,261,413,375, which is beyond a signed
    // 32-bit integer.
    const Case cases[] = {
        {"one full object", grey8, 1, 255, 1.0, 254},
        {"amount 0.5", grey8, 1, 255, 0.5, 126},
        {"three at 200 clamp", grey8, 3, 200, 1.0, 255},
        {"below 1/255 weighs nothing", grey8, 1, 255, 0.003, 0},
        {"16-bit one full object", grey16, 1, 65535, 1.0, 65279},
        {"16-bit 255 full objects", grey16, 255, 65535, 1.0, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The depth picks the typed kernel, and the weights and the run then go through the common
        // base, so both depths share the rest of the loop.
        std::unique_ptr<CombineSelectionsInternal> k;
        if (c.type == grey16)
            k.reset(new CombineSelectionsInternalTyped<uint16_t>);
        else
            k.reset(new CombineSelectionsInternalTyped<uint8_t>);
        // This vector owns the masks and ins only borrows them. Growing it moves the pointers but
        // not the maps, so the addresses already in ins stay valid.
        std::vector<std::unique_ptr<ZGeneralPixelMap>> masks;
        std::vector<ZGeneralPixelMap*> ins;
        std::vector<int> weights;
        for (int i = 0; i < c.n; ++i) {
            masks.push_back(make_filled(3, 2, c.type, c.value, 0, 0));
            ins.push_back(masks.back().get());
            weights.push_back(static_cast<int>(c.amount * 255.0));
        }
        k->set_weights(c.n, weights.data());
        ZGeneralPixelMap out(3, 2, c.type);
        run(*k, ins, out);
        EXPECT_EQ(sample(out, 2, 1), c.expected);
    }
}

TEST(SelectionVisualiserKernelTest, WorkedExamples)
{
    auto image = make_filled(1, 1, bgra8, 90, 120, 150);
    auto mask = make_filled(1, 1, grey8, 255, 0, 0);
    SelectionVisualiserInternalTyped<uint8_t> k(3, 1, 1.0f);
    // 769 is 3 * 256 + 1, the two channel counts given to the constructor packed into one number.
    EXPECT_EQ(k.inq_layout(), 769);
    ZGeneralPixelMap out(1, 1, bgra8);
    run(k, {image.get(), mask.get()}, out);
    // The view starts as the red overlay, and opacity 1 shows it unmixed. Blue and green drop to
    // two thirds, 90 to 60 and 120 to 80, while red gets a third of the mask on top: 85 + 100 =
    // 185.
    EXPECT_EQ(sample(out, 0, 0, 0), 60);
    EXPECT_EQ(sample(out, 0, 0, 1), 80);
    EXPECT_EQ(sample(out, 0, 0, 2), 185);
    EXPECT_EQ(sample(out, 0, 0, 3), 255);
    k.set_opacity(0.6f);
    // 0.4 and 0.6 of 256 are each cut to an integer, so the weights add up to 255 here, not 256.
    // Blue becomes (60 * 153 + 90 * 102) >> 8 = 71.
    EXPECT_EQ(k.inq_image_weight(), 102);
    EXPECT_EQ(k.inq_overlay_weight(), 153);
    run(k, {image.get(), mask.get()}, out);
    EXPECT_EQ(sample(out, 0, 0, 0), 71);
    EXPECT_EQ(sample(out, 0, 0, 1), 95);
    EXPECT_EQ(sample(out, 0, 0, 2), 170);

    auto grey = make_filled(1, 1, bgra8, 200, 200, 200);
    auto half = make_filled(1, 1, grey8, 128, 0, 0);
    // The kernel still holds opacity 0.6 from above, which would mix the plain image into the next
    // two results.
    k.set_opacity(1.0f);
    k.set_type(VisualisationType::black_background);
    run(k, {grey.get(), half.get()}, out);
    // 200 * 128 / 255 = 100. The white background below adds what the mask leaves open: 100 + 255
    // - 128 = 227.
    EXPECT_EQ(sample(out, 0, 0, 0), 100);
    k.set_type(VisualisationType::white_background);
    run(k, {grey.get(), half.get()}, out);
    EXPECT_EQ(sample(out, 0, 0, 0), 227);

    // 16-bit background product needs more than 31 bits.
    SelectionVisualiserInternalTyped<uint16_t> wide(3, 1, 1.0f);
    wide.set_type(VisualisationType::black_background);
    auto wide_image = make_filled(1, 1, bgra16, 65535, 65535, 65535);
    auto wide_mask = make_filled(1, 1, grey16, 65535, 0, 0);
    ZGeneralPixelMap wide_out(1, 1, bgra16);
    run(wide, {wide_image.get(), wide_mask.get()}, wide_out);
    EXPECT_EQ(sample(wide_out, 0, 0, 0), 65535);
}

TEST(SelectionVisualiserKernelTest, EveryValuePairOfTheSixViews)
{
    // Every 8-bit channel value against every mask value, for the six views
    // in the two-colour and one-channel layouts, at an ordinary opacity and
    // at one whose weights leave the 32-bit range of the fast rows.
    auto image = std::make_unique<ZGeneralPixelMap>(256, 256, bgra8);
    // The column is the channel value and the row is the mask value, so one picture holds all
    // 65536 pairs and pixel (c, m) answers for the pair c, m.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int ch = 0; ch < 4; ++ch)
                put(*image, x, y, ch, ch == 3 ? 255 : x);
    auto mask = make_grey(256, 256, grey8, [](int, int y) { return y; });
    auto grey_image = make_grey(256, 256, grey8, [](int x, int) { return x; });
    // Opacities 0 and 1 put the whole weight of 256 on one side.
    for (float opacity : {0.0f, 0.6f, 1.0f, 1000.0f}) {
        // The loop, and the test for the three overlays further down, rely on the numeric order of
        // the view constants: overlays first, then the backgrounds, then the mask alone. The
        // dashed edge depends on neighbouring pixels and has its own test.
        for (int type = VisualisationType::red_overlay; type <= VisualisationType::only_mask; ++type) {
            for (const bool colour : {true, false}) {
                SelectionVisualiserInternalTyped<uint8_t> k(colour ? 3 : 1, 1, opacity);
                k.set_type(type);
                ZGeneralPixelMap out(256, 256, colour ? bgra8 : grey8);
                run(k, {colour ? image.get() : grey_image.get(), mask.get()}, out);
                // The weights are read back from the kernel, so this test checks the blending and
                // not how an opacity turns into weights.
                const int64_t wi = k.inq_image_weight(), wo = k.inq_overlay_weight();
                // Channel index of the tinted colour in blue, green, red order. A one-channel
                // picture has only index 0, so there only the blue overlay adds the mask.
                const int tint = type == VisualisationType::red_overlay     ? 2
                                 : type == VisualisationType::green_overlay ? 1
                                                                            : 0;
                int wrong = 0;
                for (int m = 0; m < 256; ++m)
                    for (int c = 0; c < 256; ++c)
                        for (int ch = 0; ch < (colour ? 3 : 1); ++ch) {
                            // The start value m is already the answer for the view of the mask
                            // alone, which none of the branches below changes.
                            int64_t v = m;
                            if (type <= VisualisationType::blue_overlay)
                                v = ch == tint ? std::min<int64_t>(255, m / 3 + (2 * c) / 3) : (2 * c) / 3;
                            else if (type == VisualisationType::black_background)
                                v = (c * m) / 255;
                            else if (type == VisualisationType::white_background)
                                v = (c * m) / 255 + 255 - m;
                            // The cast keeps the low eight bits without clamping, so a blend
                            // pushed outside 0 to 255 by extreme weights must wrap in the kernel
                            // in the same way.
                            const auto expected = static_cast<uint8_t>((v * wo + c * wi) >> 8);
                            // Mismatches are counted and reported once per setting, as a single
                            // wrong rule could otherwise print many thousands of lines.
                            wrong += sample(out, c, m, ch) != expected;
                        }
                EXPECT_EQ(wrong, 0) << type << " " << colour << " " << opacity;
            }
        }
    }
}

TEST(SelectionVisualiserKernelTest, RowsLongerThanOneRunAreShownWhole)
{
    // Rows are shown a run of pixels at a time: a 700-pixel row starting at
    // an odd column crosses several runs and ends inside one.
    const int w = 700;
    auto image = std::make_unique<ZGeneralPixelMap>(w + 3, 2, bgra8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w + 3; ++x)
            for (int ch = 0; ch < 4; ++ch)
                put(*image, x, y, ch, (x * 7 + ch * 31 + y * 13) % 256);
    // 7 and 11 are odd, so neither pattern repeats within 256 columns, and a run read from a
    // slightly wrong column gives different values.
    auto mask = make_grey(w + 3, 2, grey8, [](int x, int y) { return (x * 11 + y) % 256; });
    SelectionVisualiserInternalTyped<uint8_t> k(3, 1, 0.3f);
    k.set_type(VisualisationType::green_overlay);
    ZGeneralPixelMap out(w, 2, bgra8);
    ZGeneralPixelMap* ins[2] = {image.get(), mask.get()};
    // The helper above starts its rectangles at 0, so the kernel is called directly here. Output
    // column x comes from input column x + 3, which is why the expected values below use x + 3.
    const ZIntRect rects[2] = {ZIntRect(3, 0, w + 3, 2), ZIntRect(3, 0, w + 3, 2)};
    ZGeneralPixelMap* outs[1] = {&out};
    k.apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    const int64_t wi = k.inq_image_weight(), wo = k.inq_overlay_weight();
    int wrong = 0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t m = (((x + 3) * 11 + y) % 256);
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t c = ((x + 3) * 7 + ch * 31 + y * 13) % 256;
                const int64_t v = ch == 1 ? std::min<int64_t>(255, m / 3 + (2 * c) / 3) : (2 * c) / 3;
                wrong += sample(out, x, y, ch) != static_cast<uint8_t>((v * wo + c * wi) >> 8);
            }
            // Alpha is taken from the image unblended, which the varied alpha values of the
            // pattern make visible.
            wrong += sample(out, x, y, 3) != sample(*image, x + 3, y, 3);
        }
    EXPECT_EQ(wrong, 0);
}

TEST(SelectionVisualiserKernelTest, OneChannelLayoutsAndDashedEdge)
{
    auto image = make_filled(1, 1, grey8, 90, 0, 0);
    auto mask = make_filled(1, 1, grey8, 255, 0, 0);
    SelectionVisualiserInternalTyped<uint8_t> both_grey(1, 1, 1.0f);
    ZGeneralPixelMap out(1, 1, grey8);
    run(both_grey, {image.get(), mask.get()}, out);
    EXPECT_EQ(sample(out, 0, 0), 60); // red overlay only darkens
    both_grey.set_type(VisualisationType::blue_overlay);
    run(both_grey, {image.get(), mask.get()}, out);
    // Blue is index 0, the one channel there is, so the mask is added: 255 / 3 + 2 * 90 / 3 = 85 +
    // 60 = 145.
    EXPECT_EQ(sample(out, 0, 0), 145);

    // A square mask: its border pixels are dashed, by their place.
    const int n = 24;
    auto picture = make_filled(n, n, bgra8, 10, 20, 30);
    auto square = make_grey(n, n, grey8, [](int x, int y) { return x >= 4 && x < 20 && y >= 4 && y < 20 ? 255 : 0; });
    SelectionVisualiserInternalTyped<uint8_t> k(3, 1, 1.0f);
    k.set_type(VisualisationType::dashed_edge);
    ZGeneralPixelMap dashed(n, n, bgra8);
    run(k, {picture.get(), square.get()}, dashed, ZIntPoint(0, 0));
    EXPECT_EQ(sample(dashed, 10, 10, 0), 10); // inside, not on the edge
    EXPECT_EQ(sample(dashed, 2, 2, 0), 10);   // outside
    EXPECT_EQ(sample(dashed, 4, 4, 0), 255);  // (4 + 4) has bit 3
    EXPECT_EQ(sample(dashed, 4, 5, 0), 255);
    EXPECT_EQ(sample(dashed, 4, 12, 0), 0);   // 16: bit 3 clear
    // Panned by 8 pixels the pattern moves with the picture.
    run(k, {picture.get(), square.get()}, dashed, ZIntPoint(8, 0));
    // The pan is added to the place before the bit is looked at: 4 + 4 + 8 = 16 has bit 3 clear,
    // so the pixel that was white is now black.
    EXPECT_EQ(sample(dashed, 4, 4, 0), 0);
    // Another layout writes nothing.
    SelectionVisualiserInternalTyped<uint8_t> other(1, 1, 1.0f);
    other.set_type(VisualisationType::dashed_edge);
    ZGeneralPixelMap untouched(1, 1, grey8);
    // A marker value that would show if the kernel wrote to the output.
    put(untouched, 0, 0, 0, 7);
    run(other, {image.get(), mask.get()}, untouched);
    EXPECT_EQ(sample(untouched, 0, 0), 7);
}

TEST(SelectionVisualiserAllKernelTest, WorkedExampleAndAlphas)
{
    SelectionVisualiserAllInternalTyped<uint8_t> k;
    k.set_greyscale_weight(static_cast<int>(0.6 * 256.0));
    k.set_selection_colours(1, 0, static_cast<int>(0.6 * 256.0));
    k.set_n_masks(1);
    // Alpha is 9 on purpose: this kernel writes an opaque 255 whatever the image had.
    auto image = make_filled(1, 1, bgra8, 100, 150, 200, 9);
    auto mask = make_filled(1, 1, grey8, 255, 0, 0);
    ZGeneralPixelMap out(1, 1, bgra8);
    run(k, {image.get(), mask.get()}, out);
    EXPECT_EQ(sample(out, 0, 0, 0), 80);
    EXPECT_EQ(sample(out, 0, 0, 1), 109);
    EXPECT_EQ(sample(out, 0, 0, 2), 223);
    EXPECT_EQ(sample(out, 0, 0, 3), 255);
    // A second mask that is 0 there leaves that colour as it was.
    k.set_selection_colours(2, 0, static_cast<int>(0.6 * 256.0));
    k.set_n_masks(2);
    auto empty = make_filled(1, 1, grey8, 0, 0, 0);
    run(k, {image.get(), mask.get(), empty.get()}, out);
    EXPECT_EQ(sample(out, 0, 0, 0), 80);
    EXPECT_EQ(sample(out, 0, 0, 1), 109);
    EXPECT_EQ(sample(out, 0, 0, 2), 223);

    // Not highlighted: alpha 2s/3 = 102; mask 128 gives a = 51.
    k.set_greyscale_weight(0);
    k.set_selection_colours(1, -1, 153);
    k.set_n_masks(1);
    // On a black image only the selection colour adds to the result, so each channel is that
    // colour times a, shifted down by 8 bits: 50 for red 255 and 8 for blue 43.
    auto black = make_filled(1, 1, bgra8, 0, 0, 0);
    auto half = make_filled(1, 1, grey8, 128, 0, 0);
    run(k, {black.get(), half.get()}, out);
    EXPECT_EQ(sample(out, 0, 0, 2), (255 * 51) >> 8);
    EXPECT_EQ(sample(out, 0, 0, 0), (43 * 51) >> 8);

    // Colours: the fixed ones alike at both depths; later ones repeatable.
    SelectionVisualiserAllInternalTyped<uint16_t> wide;
    wide.set_selection_colours(14, 0, 256);
    k.set_selection_colours(14, 0, 256);
    EXPECT_EQ(k.inq_colour(3), wide.inq_colour(3));
    EXPECT_EQ(k.inq_colour(0), QColor(255, 79, 43));
    // Fourteen colours were asked for, indices 0 to 13, so index 14 gives an invalid colour.
    EXPECT_FALSE(k.inq_colour(14).isValid());
    const QColor thirteenth = k.inq_colour(12);
    // Another highlighted selection and another opacity must leave the colours themselves alone,
    // or selections would change colour as the user picks one.
    k.set_selection_colours(14, 3, 100);
    EXPECT_EQ(k.inq_colour(12), thirteenth);
    // 16-bit: mask 32768 at alpha 153 gives a = 76.
    wide.set_greyscale_weight(0);
    // Selection 0 is the highlighted one, so it keeps the whole alpha of 153 and is not reduced to
    // two thirds as above.
    wide.set_selection_colours(1, 0, 153);
    wide.set_n_masks(1);
    auto wide_black = make_filled(1, 1, bgra16, 0, 0, 0);
    auto wide_half = make_filled(1, 1, grey16, 32768, 0, 0);
    ZGeneralPixelMap wide_out(1, 1, bgra16);
    run(wide, {wide_black.get(), wide_half.get()}, wide_out);
    EXPECT_EQ(sample(wide_out, 0, 0, 2), (65535 * 76) >> 8);
}

// Eight pixels at a time where the processor can: every pixel of long rows
// (with a tail past the last eight) is shown as that pixel alone, which the
// one-pixel row does by the plain rule, for the extreme weights and a usual
// one, masks of 0, 255 and in between, and a mask missing.
TEST(SelectionVisualiserAllKernelTest, LongRowsShowEachPixelAsAlone)
{
    // 45 is five groups of eight and a tail of five, so both ways through a row are used.
    const int n = 45;
    auto image = std::make_unique<ZGeneralPixelMap>(n, 1, bgra8);
    std::vector<std::unique_ptr<ZGeneralPixelMap>> masks;
    for (int k = 0; k < 3; ++k)
        masks.push_back(std::make_unique<ZGeneralPixelMap>(n, 1, grey8));
    for (int x = 0; x < n; ++x) {
        uint8_t* p = image->inq_row(0) + 4 * x;
        // The first three pixels put 0, 127 and 255 in the red channel, so that both ends of the
        // range are surely there.
        const int v[4] = {(x * 53) % 256, 255 - (x * 29) % 256, x < 3 ? 255 * x / 2 : (x * 97) % 256, 17};
        for (int c = 0; c < 4; ++c)
            p[c] = static_cast<uint8_t>(v[c]);
        masks[0]->inq_row(0)[x] = static_cast<uint8_t>(x % 3 == 0 ? 255 : (x * 41) % 256);
        masks[1]->inq_row(0)[x] = static_cast<uint8_t>(x % 4 == 0 ? 0 : 255 - (x * 13) % 256);
        masks[2]->inq_row(0)[x] = static_cast<uint8_t>(x % 2 == 0 ? 0 : x);
    }
    for (int grey : {0, 153, 256})
        for (int opacity : {0, 153, 256})
            for (int highlighted : {-1, 1}) {
                SelectionVisualiserAllInternalTyped<uint8_t> k;
                k.set_greyscale_weight(grey);
                k.set_selection_colours(4, highlighted, opacity);
                k.set_n_masks(4);
                ZGeneralPixelMap row(n, 1, bgra8);
                // The missing mask keeps its place in the list, so the last map is still the
                // fourth selection and has that colour.
                run(k, {image.get(), masks[0].get(), masks[1].get(), nullptr, masks[2].get()}, row);
                for (int x = 0; x < n; ++x) {
                    auto pixel = make_filled(1, 1, bgra8, 0, 0, 0);
                    std::copy_n(image->inq_row(0) + 4 * x, 4, pixel->inq_row(0));
                    std::vector<std::unique_ptr<ZGeneralPixelMap>> alone;
                    for (int m = 0; m < 3; ++m)
                        alone.push_back(make_filled(1, 1, grey8, masks[size_t(m)]->inq_row(0)[x], 0, 0));
                    ZGeneralPixelMap one(1, 1, bgra8);
                    // The same kernel with the same settings runs on the single pixel, with the
                    // null in the same position, so that the length of the row is the only
                    // difference between the two results.
                    run(k, {pixel.get(), alone[0].get(), alone[1].get(), nullptr, alone[2].get()}, one);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(sample(row, x, 0, c), sample(one, 0, 0, c))
                            << "pixel " << x << ", channel " << c << ", grey " << grey << ", opacity " << opacity;
                }
            }
}

} // namespace
