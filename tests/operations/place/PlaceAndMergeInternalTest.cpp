// The Place And Merge kernel's state and row frame: the opacity weights, the
// corner set-up, the fixed-point sampling, the mixes of the two mode
// families, the fades, the fourth channel and the worked blend values.
#include "tests/operations/place/support/PlaceKernelTestSupport.h"

#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace place_test;

namespace {

// Runs one pixel of the row frame with the source position held at (u, v):
// a one-pixel row whose span is (-1, 1) with the same position at both ends.
template <class T, class K, class Mode, bool Masked = false>
std::vector<T> pixel_at(const K& k, const ZGeneralPixelMap& placed, const std::vector<T>& base, double u, double v,
                        const ZGeneralPixelMap* mask = nullptr, const T* mask_row = nullptr)
{
    PlaceRowSpan span;
    span.xs = -1.0f;
    span.xe = 1.0f;
    span.ua = span.ub = u;
    span.va = span.vb = v;
    span.side_a_left = true;
    const int ch1 = static_cast<int>(base.size());
    const int ch2 = placed.inq_n_channels_of_map();
    std::vector<T> out(k.layout == merge_layout_grey_colour ? 4 : ch1, T(7));
    k.template merge_row<Mode, Masked>(span, 1, 0, ch1, ch2, placed, mask, base.data(), out.data(), mask_row);
    return out;
}

} // namespace

TEST(PlaceAndMergeInternal, OpacityWeightsTruncateInTheirOwnPrecision)
{
    struct Case {
        float opacity;
        uint32_t keep8, blend8;
        uint64_t keep16, blend16;
    };
    const Case cases[] = {{0.3f, 179, 76, 45875, 19660}, {0.0f, 256, 0, 65536, 0}, {1.0f, 0, 256, 0, 65536},
                          {-0.5f, 256, 0, 65536, 0},     {2.0f, 0, 256, 0, 65536}, {NAN, 256, 0, 65536, 0}};
    for (const Case& c : cases) {
        Place8 k8(3, 3, c.opacity);
        Place16 k16(3, 3, 0.5f);
        k16.set_opacity(c.opacity);
        EXPECT_EQ(k8.keep_weight, c.keep8) << c.opacity;
        EXPECT_EQ(k8.blend_weight, c.blend8) << c.opacity;
        EXPECT_EQ(k16.keep_weight, c.keep16) << c.opacity;
        EXPECT_EQ(k16.blend_weight, c.blend16) << c.opacity;
    }
    Place8 k(1, 3, 1.0f);
    EXPECT_EQ(k.layout, 259);
    EXPECT_EQ(k.merge_type, merge_normal);
    EXPECT_FALSE(k.has_area);
    EXPECT_FLOAT_EQ(k.feather_pixels, 1.5f);
    EXPECT_TRUE(k.source_rect.is_empty());
}

TEST(PlaceAndMergeInternal, CornerSetUpSortsLengthsAndFades)
{
    Place8 k(3, 3, 1.0f);
    // The output's own corners: the two top corners change places so that
    // C2 is the one above C0.
    k.set_corners(ZDoublePoint(0, 0), ZDoublePoint(100, 50), ZDoublePoint(100, 0), ZDoublePoint(0, 50), 200, 100, 0);
    EXPECT_EQ(k.corners[0].corner, 0);
    EXPECT_EQ(k.corners[1].corner, 1);
    EXPECT_EQ(k.corners[2].corner, 3);
    EXPECT_EQ(k.corners[3].corner, 2);
    EXPECT_TRUE(k.axis_aligned);
    EXPECT_FLOAT_EQ(k.bottom_length, 100.0f);
    EXPECT_FLOAT_EQ(k.left_length, 50.0f);
    EXPECT_EQ(k.first_edge_length, k.bottom_length);
    EXPECT_EQ(k.second_edge_length, k.left_length);
    EXPECT_FLOAT_EQ(k.feather_u, 3.0f);
    EXPECT_FLOAT_EQ(k.feather_v, 3.0f);
    EXPECT_DOUBLE_EQ(k.corners[1].u, 200 - 1e-5);
    EXPECT_DOUBLE_EQ(k.corners[3].v, 100 - 1e-5);

    // Bottom right lowest: it leads, and the first edge is the one to the
    // next lowest corner (Bottom left here).
    k.set_corners(ZDoublePoint(0, 10), ZDoublePoint(30, 40), ZDoublePoint(20, 0), ZDoublePoint(10, 50), 10, 10, 0);
    EXPECT_EQ(k.corners[0].corner, 1);
    EXPECT_EQ(k.corners[1].corner, 0);
    EXPECT_FALSE(k.axis_aligned);
    EXPECT_FLOAT_EQ(k.first_edge_length, static_cast<float>(std::hypot(20.0, 10.0)));

    // Level 2 divides the corner parameters by 4.
    k.set_corners(ZDoublePoint(400, 100), ZDoublePoint(800, 500), ZDoublePoint(800, 100), ZDoublePoint(400, 500),
                  50, 50, 2);
    EXPECT_DOUBLE_EQ(k.corners[0].x, 100.0);
    EXPECT_DOUBLE_EQ(k.corners[0].y, 25.0);

    // Rows that agree within 1e-5 keep the numbering order.
    k.set_corners(ZDoublePoint(0, 5), ZDoublePoint(10, 15), ZDoublePoint(10, 5 - 5e-6), ZDoublePoint(0, 15), 4, 4,
                  0);
    EXPECT_EQ(k.corners[0].corner, 0);
    EXPECT_EQ(k.corners[1].corner, 1);
}

TEST(PlaceAndMergeInternal, FrameWithoutLengthGetsNoFade)
{
    Place8 k(3, 3, 1.0f);
    k.set_corners(ZDoublePoint(5, 5), ZDoublePoint(5, 9), ZDoublePoint(5, 5), ZDoublePoint(5, 9), 10, 10, 0);
    EXPECT_EQ(k.feather_u, 0.0f);
    EXPECT_GT(k.feather_v, 0.0f);
    k.set_corners(ZDoublePoint(5, 5), ZDoublePoint(5, 5), ZDoublePoint(5, 5), ZDoublePoint(5, 5), 10, 10, 0);
    EXPECT_EQ(k.feather_u, 0.0f);
    EXPECT_EQ(k.feather_v, 0.0f);
}

// The own pixel's weight at the fraction f (of 256) and its neighbour's, by
// a placed row 10 | 200 | 90 sampled in column 1.
TEST(PlaceAndMergeInternal, SampleWeightsFollowTheHalfPixelRule)
{
    Place8 k(1, 1, 1.0f);
    k.source_rect = ZIntRect(0, 0, 3, 1);
    auto placed = make_map<uint8_t>(3, 1, false, [](int x, int, int) { return x == 0 ? 10 : x == 1 ? 200 : 90; });
    struct Case {
        int f;
        uint32_t own, other;
        int neighbour;
    };
    const Case cases[] = {{0, 127, 129, 10}, {127, 254, 2, 10}, {128, 255, 1, 90}, {255, 128, 128, 90}};
    for (const Case& c : cases) {
        const auto out = pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {0}, 1.0 + c.f / 256.0,
                                                                                 0.5);
        EXPECT_EQ(c.own + c.other, 256u);
        EXPECT_EQ(out[0], (200 * c.own + c.neighbour * c.other) >> 8) << c.f;
    }
    // At 16 bits the own weight reaches 65535 at most.
    Place16 k16(1, 1, 1.0f);
    k16.source_rect = ZIntRect(0, 0, 3, 1);
    auto p16 = make_map<uint16_t>(3, 1, false, [](int x, int, int) { return x == 1 ? 65535 : 0; });
    const auto o16 = pixel_at<uint16_t, Place16, merge_blend::Normal<uint16_t>>(k16, *p16, {0}, 1.5, 0.5);
    EXPECT_EQ(o16[0], (65535ull * 65535) >> 16);
}

TEST(PlaceAndMergeInternal, EdgeColumnsAndRowsUseThemselvesAsNeighbours)
{
    Place8 k(1, 1, 1.0f);
    k.source_rect = ZIntRect(0, 0, 2, 2);
    auto placed = make_map<uint8_t>(2, 2, false, [](int x, int y, int) { return 40 + 100 * x + 50 * y; });
    // The left half of the first pixel and the right half of the last one.
    EXPECT_EQ((pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {0}, 0.1, 0.1)[0]), 40);
    EXPECT_EQ((pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {0}, 1.9, 1.9)[0]), 190);
}

// Positions that a frame that is no parallelogram can give lie outside the
// placed map; they read its edge pixels.
TEST(PlaceAndMergeInternal, PositionsOutsideThePlacedMapAreHeldAtItsEdge)
{
    Place8 k(1, 1, 1.0f);
    k.source_rect = ZIntRect(0, 0, 3, 2);
    auto placed = make_map<uint8_t>(3, 2, false, [](int x, int y, int) { return 10 * x + 100 * y + 5; });
    const double far[][2] = {{-40.0, 0.5}, {1e9, 1.5}, {1.5, -3.0}, {1.5, 1e12}, {-1e300, 1e300}, {NAN, NAN}};
    const int expect[] = {5, 125, 15, 115, 105, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ((pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {0}, far[i][0], far[i][1])[0]),
                  expect[i])
            << i;
}

TEST(PlaceAndMergeInternal, ColourLayoutsPairChannelsAndCarryTheBaseAlpha)
{
    auto grey = make_map<uint8_t>(1, 1, false, [](int, int, int) { return 90; });
    auto colour = make_map<uint8_t>(1, 1, true, [](int, int, int c) { return 30 + 40 * c; });
    {
        Place8 k(3, 1, 1.0f); // grey over colour
        k.source_rect = ZIntRect(0, 0, 1, 1);
        const auto out = pixel_at<uint8_t, Place8, merge_blend::Darken<uint8_t>>(k, *grey, {50, 100, 150, 33}, 0.5, 0.5);
        EXPECT_EQ(out, (std::vector<uint8_t>{50, 90, 90, 33}));
    }
    {
        Place8 k(1, 3, 1.0f); // colour over grey: four-channel output, opaque
        k.source_rect = ZIntRect(0, 0, 1, 1);
        const auto out = pixel_at<uint8_t, Place8, merge_blend::Darken<uint8_t>>(k, *colour, {80}, 0.5, 0.5);
        EXPECT_EQ(out, (std::vector<uint8_t>{30, 70, 80, 255}));
    }
    {
        Place8 k(3, 3, 1.0f);
        k.source_rect = ZIntRect(0, 0, 1, 1);
        const auto out = pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *colour, {1, 2, 3, 44}, 0.5, 0.5);
        EXPECT_EQ(out, (std::vector<uint8_t>{30, 70, 110, 44}));
    }
    {
        Place8 k(3, 3, 1.0f);
        k.layout = 770; // no such layout: nothing is written
        const auto out = pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *colour, {1, 2, 3, 44}, 0.5, 0.5);
        EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7, 7}));
    }
}

// The plain kernels at opacity 1 pass the blend value itself: the worked
// values of the modes, run through the dispatch's functors.
TEST(PlaceAndMergeInternal, WorkedBlendValuesThroughThePlainFrame)
{
    struct Case {
        int mode;
        int base;
        int sample;
        float opacity;
        int expect;
    };
    const Case cases[] = {
        {merge_multiply, 100, 200, 1.0f, 78},  {merge_combine, 255, 255, 1.0f, 254},
        {merge_colour_burn, 200, 100, 1.0f, 115}, {merge_colour_dodge, 100, 100, 1.0f, 164},
        {merge_divide, 127, 128, 1.0f, 253},  {merge_screen, 100, 100, 1.0f, 161},
        {merge_subtract, 200, 50, 1.0f, 150}, {merge_subtract, 200, 50, 0.3f, 184},
        {merge_scalar_light, 255, 126, 1.0f, 252}, {merge_scalar_light, 255, 127, 1.0f, 251},
        {merge_scalar_light, 255, 128, 1.0f, 253}, {merge_normal, 255, 255, 0.3f, 254},
    };
    for (const Case& c : cases) {
        Place8 k(1, 1, c.opacity);
        k.merge_type = c.mode;
        set_box(k, -10, -10, 20, 20, 4, 4);
        k.feather_u = k.feather_v = 0.0f;
        k.source_rect = ZIntRect(0, 0, 4, 4);
        auto base = make_map<uint8_t>(4, 4, false, [&](int, int, int) { return c.base; });
        auto placed = make_map<uint8_t>(4, 4, false, [&](int, int, int) { return c.sample; });
        auto out = make_map<uint8_t>(4, 4, false, [](int, int, int) { return 0; });
        run(k, *base, *placed, nullptr, *out, whole(*base));
        EXPECT_EQ(*at<uint8_t>(*out, 1, 1), c.expect) << "mode " << c.mode;
    }
    // Vibrance of (200, 100, 50) with 128 in every channel: 44 in channel 1.
    Place8 k(3, 1, 1.0f);
    k.merge_type = merge_vibrance;
    set_box(k, -10, -10, 20, 20, 4, 4);
    k.feather_u = k.feather_v = 0.0f;
    k.source_rect = ZIntRect(0, 0, 4, 4);
    auto base = make_map<uint8_t>(4, 4, true, [](int, int, int c) { return c == 0 ? 200 : c == 1 ? 100 : c == 2 ? 50 : 9; });
    auto placed = make_map<uint8_t>(4, 4, false, [](int, int, int) { return 128; });
    auto out = make_map<uint8_t>(4, 4, true, [](int, int, int) { return 0; });
    run(k, *base, *placed, nullptr, *out, whole(*base));
    EXPECT_EQ(at<uint8_t>(*out, 1, 1)[1], 44);
    EXPECT_EQ(at<uint8_t>(*out, 1, 1)[3], 9);

    // 16 bits: Multiply 30000 x 40000.
    Place16 k16(1, 1, 1.0f);
    k16.merge_type = merge_multiply;
    set_box(k16, -10, -10, 20, 20, 4, 4);
    k16.feather_u = k16.feather_v = 0.0f;
    k16.source_rect = ZIntRect(0, 0, 4, 4);
    auto b16 = make_map<uint16_t>(4, 4, false, [](int, int, int) { return 30000; });
    auto p16 = make_map<uint16_t>(4, 4, false, [](int, int, int) { return 40000; });
    auto o16 = make_map<uint16_t>(4, 4, false, [](int, int, int) { return 0; });
    run(k16, *b16, *p16, nullptr, *o16, whole(*b16));
    EXPECT_EQ(*at<uint16_t>(*o16, 2, 2), 18310);
}

// Masked Add over colour at full mask and opacity: 299 and 79999 clamp.
TEST(PlaceAndMergeInternal, MaskedAddClampsToFullScale)
{
    Place8 k(3, 3, 1.0f);
    k.source_rect = ZIntRect(0, 0, 1, 1);
    k.mask_frame = 0;
    auto placed = make_map<uint8_t>(1, 1, true, [](int, int, int) { return 100; });
    const uint8_t m8 = 255;
    auto out = pixel_at<uint8_t, Place8, merge_blend::Add<uint8_t>, true>(k, *placed, {200, 200, 200, 1}, 0.5, 0.5,
                                                                            placed.get(), &m8);
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 1}));
    // w = 255, k = 1 at 8 bits: below the clamp the sum is exact.
    auto low = pixel_at<uint8_t, Place8, merge_blend::Add<uint8_t>, true>(k, *placed, {20, 20, 20, 1}, 0.5, 0.5,
                                                                            placed.get(), &m8);
    EXPECT_EQ(low[0], (20 * 1 + 120 * 255) >> 8);

    Place16 k16(3, 3, 1.0f);
    k16.source_rect = ZIntRect(0, 0, 1, 1);
    k16.mask_frame = 0;
    auto p16 = make_map<uint16_t>(1, 1, true, [](int, int, int) { return 30000; });
    const uint16_t m16 = 65535;
    auto o16 = pixel_at<uint16_t, Place16, merge_blend::Add<uint16_t>, true>(k16, *p16, {50000, 50000, 50000, 3}, 0.5,
                                                                               0.5, p16.get(), &m16);
    EXPECT_EQ(o16, (std::vector<uint16_t>{65535, 65535, 65535, 3}));
}

// The family constants: which layouts take 255 - a (65535 - a) and where
// the layout-259 sample of the unsigned-mix masked kernels loses a step.
TEST(PlaceAndMergeInternal, MaskedMixConstantsFollowTheModeFamily)
{
    auto grey = make_map<uint8_t>(1, 1, false, [](int, int, int) { return 255; });
    auto colour = make_map<uint8_t>(1, 1, true, [](int, int, int) { return 255; });
    const uint8_t mask0 = 0;
    const uint8_t mask_full = 255;
    auto run_normal = [&](int c1, int c2, const std::vector<uint8_t>& base, uint8_t m) {
        Place8 k(c1, c2, 1.0f);
        k.source_rect = ZIntRect(0, 0, 1, 1);
        k.mask_frame = 0;
        const ZGeneralPixelMap& p = c2 == 3 ? *colour : *grey;
        return pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>, true>(k, p, base, 0.5, 0.5, &p, &m);
    };
    auto run_add = [&](int c1, int c2, const std::vector<uint8_t>& base, uint8_t m) {
        Place8 k(c1, c2, 1.0f);
        k.source_rect = ZIntRect(0, 0, 1, 1);
        k.mask_frame = 0;
        const ZGeneralPixelMap& p = c2 == 3 ? *colour : *grey;
        return pixel_at<uint8_t, Place8, merge_blend::Add<uint8_t>, true>(k, p, base, 0.5, 0.5, &p, &m);
    };
    // Mask 0: the base, or 255/256 of it where the base weighs 255 - a.
    EXPECT_EQ(run_normal(3, 3, {200, 200, 200, 0}, mask0)[0], 199);
    EXPECT_EQ(run_normal(3, 1, {200, 200, 200, 0}, mask0)[0], 200);
    EXPECT_EQ(run_normal(1, 1, {200}, mask0)[0], 200);
    EXPECT_EQ(run_add(1, 1, {200}, mask0)[0], 199);
    EXPECT_EQ(run_add(3, 3, {200, 200, 200, 0}, mask0)[0], 200);
    // Full mask over 0: Normal in 771 gives 254; a uniform 255 over grey
    // samples to 253 in the unsigned-mix masked kernels only.
    EXPECT_EQ(run_normal(3, 3, {0, 0, 0, 0}, mask_full)[0], 254);
    EXPECT_EQ(run_normal(1, 3, {0}, mask_full)[0], (253 * 255) >> 8);
    EXPECT_EQ(run_add(1, 3, {0}, mask_full)[0], (255 * 255) >> 8);
}

// Opacity 0 inside one fade zone: (b x M) >> S, one less than the base, at
// every base value; fade widths of 0 fade nothing.
TEST(PlaceAndMergeInternal, FadesEndOneStepShortOfTheBase)
{
    Place8 k(1, 1, 0.0f);
    k.source_rect = ZIntRect(0, 0, 8, 8);
    k.feather_u = 1.5f;
    k.feather_v = 0.0f;
    auto placed = make_map<uint8_t>(8, 8, false, [](int, int, int) { return 17; });
    for (int b = 1; b < 256; ++b) {
        const auto out = pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {uint8_t(b)}, 0.0, 4.5);
        ASSERT_EQ(out[0], b - 1) << b;
    }
    Place16 k16(1, 1, 0.0f);
    k16.source_rect = ZIntRect(0, 0, 8, 8);
    k16.feather_v = 2.0f;
    auto p16 = make_map<uint16_t>(8, 8, false, [](int, int, int) { return 17; });
    for (int b : {1, 2, 40000, 65535})
        EXPECT_EQ((pixel_at<uint16_t, Place16, merge_blend::Normal<uint16_t>>(k16, *p16, {uint16_t(b)}, 4.5, 0.5)[0]),
                  b - 1);
    // No fade at all with both widths 0, even at the very edge.
    k.feather_u = 0.0f;
    EXPECT_EQ((pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {200}, 0.0, 0.0)[0]), 200);
}

// The fades run on the position in the whole placed picture, also when the
// map handed to the kernel starts inside it: no fade at the map's own far
// edge, the ramp's share held in 0..M beyond the picture.
TEST(PlaceAndMergeInternal, FadesTestAndRampOnThePlacedPicturePosition)
{
    Place8 k(1, 1, 1.0f);
    k.feather_u = 4.0f;
    k.feather_v = 0.0f;
    // The map holds placed columns 2 .. 21 of a picture 40 wide.
    k.source_rect = ZIntRect(2, 0, 40, 6);
    auto placed = make_map<uint8_t>(20, 6, false, [](int, int, int) { return 250; });
    auto value = [&](double u) {
        return pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>>(k, *placed, {10}, u, 3.5)[0];
    };
    EXPECT_EQ(value(21.5), 250); // the map's last column, mid-picture
    // Near edge: share trunc(3 / 4 x 255) = 191 of the blend.
    EXPECT_EQ(value(3.0), (250 * 191 + 10 * 64) >> 8);
    // Far edge of the picture: the base's share grows to 255 and no further.
    EXPECT_EQ(value(39.0), (250 * (255 - 191) + 10 * 191) >> 8);
    EXPECT_EQ(value(1e6), (250 * 0 + 10 * 255) >> 8);
}

TEST(PlaceAndMergeInternal, SpanEndsAreOutsideAndAnInvertedSpanCopies)
{
    Place8 k(3, 3, 1.0f);
    k.source_rect = ZIntRect(0, 0, 4, 4);
    auto placed = make_map<uint8_t>(4, 4, true, [](int, int, int) { return 200; });
    std::vector<uint8_t> base(4 * 6);
    for (int i = 0; i < 6; ++i) {
        base[4 * i] = base[4 * i + 1] = base[4 * i + 2] = uint8_t(i);
        base[4 * i + 3] = uint8_t(100 + i);
    }
    auto run_span = [&](float xs, float xe) {
        PlaceRowSpan span{xs, xe, 1.5, 1.5, 2.5, 1.5, true};
        std::vector<uint8_t> out(4 * 6, 9);
        const int first_x = 10;
        k.merge_row<merge_blend::Normal<uint8_t>, false>(span, 6, first_x, 4, 4, *placed, nullptr, base.data(),
                                                         out.data(), nullptr);
        return out;
    };
    const auto out = run_span(11.0f, 14.0f); // columns 12 and 13 inside
    for (int i = 0; i < 6; ++i) {
        const bool inside = i == 2 || i == 3;
        EXPECT_EQ(out[4 * i], inside ? 200 : i) << i;
        EXPECT_EQ(out[4 * i + 3], 100 + i) << i;
    }
    const auto none = run_span(14.0f, 11.0f);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(none[4 * i], i);
    const auto huge = run_span(-1e30f, 1e30f);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(huge[4 * i], 200);
}

// A mask that moves with the placed picture is sampled at the same position
// from its own origin, its taps held in its own map.
TEST(PlaceAndMergeInternal, MaskOfThePlacedPictureIsSampledFromItsOwnOrigin)
{
    Place8 k(1, 1, 1.0f);
    k.source_rect = ZIntRect(0, 0, 8, 8);
    k.mask_frame = 1;
    auto placed = make_map<uint8_t>(8, 8, false, [](int, int, int) { return 200; });
    // The mask map holds mask columns 4 .. 5: 0 then 255.
    k.mask_rect = ZIntRect(4, 0, 8, 8);
    auto mask = make_map<uint8_t>(2, 8, false, [](int x, int, int) { return x == 0 ? 0 : 255; });
    auto value = [&](double u) {
        return pixel_at<uint8_t, Place8, merge_blend::Normal<uint8_t>, true>(k, *placed, {100}, u, 3.5, mask.get())[0];
    };
    EXPECT_EQ(value(4.5), 100);                  // mask 0
    EXPECT_EQ(value(5.5), (100 * 1 + 200 * 255) >> 8); // mask 255
    EXPECT_EQ(value(7.5), (100 * 1 + 200 * 255) >> 8); // held at the mask's last column
    EXPECT_EQ(value(0.5), 100);                  // held at its first
}

// Bands may be cut anywhere: a turned, faded frame run through the job area
// on eight threads claiming pieces gives the pixels of one call over the
// whole picture, plain and masked, at both depths.
template <class T, class K>
void expect_place_claimed_as_one_call(bool masked)
{
    const int w = 101, h = 67;
    const int top = sizeof(T) == 1 ? 255 : 65535;
    auto base = make_map<T>(w, h, true, [&](int x, int y, int c) { return (x * 37 + y * 91 + c * 53) % (top + 1); });
    auto placed = make_map<T>(23, 17, true, [&](int x, int y, int c) { return (x * 997 + y * 31 + c) % (top + 1); });
    auto mask = make_map<T>(w, h, false, [&](int x, int y, int) { return (x * y * 13) % (top + 1); });
    K k(3, 3, 0.6f);
    k.set_corners(ZDoublePoint(12.5, 60.25), ZDoublePoint(90.0, 8.5), ZDoublePoint(95.5, 55.0), ZDoublePoint(7.0, 11.0),
                  23, 17, 0);
    k.set_source_rect(ZIntRect(0, 0, 23, 17));
    k.set_mask_rect(ZIntRect(0, 0, w, h));
    k.set_merge_type(merge_overlay);
    k.set_has_area(masked);
    k.set_mask_frame(masked ? 0 : -1);

    kernel_run_test::expect_claimed_pieces_as_one_call(
        k, {base.get(), placed.get(), masked ? mask.get() : nullptr}, {false, true, false}, colour_type<T>());
}

TEST(PlaceAndMergeInternal, ClaimedPiecesGiveThePixelsOfOneCall)
{
    for (bool masked : {false, true}) {
        expect_place_claimed_as_one_call<uint8_t, Place8>(masked);
        expect_place_claimed_as_one_call<uint16_t, Place16>(masked);
    }
}
