// The HSV Color Match kernels: pixel bins against OpenCV's HSV on every
// 8-bit colour, the histogram sampling grid and prior, the hue matcher's
// rotation, the channel maps, and the pixel loop with and without the
// area mask at both depths.
#include "operations/advanced/HSVColourMatchInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/colour/HsvLookupTables.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourKernelTestSupport.h"
#include "tests/operations/colour/support/ColourTestSupport.h"

#include <gtest/gtest.h>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

using namespace colour_test;
using hsv_match::pixel_bins;

namespace {

template <class T>
std::unique_ptr<ZGeneralPixelMap> filled(int w, int h, int b, int g, int r, int a)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, sizeof(T) == 1 ? bgra8 : bgra16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            T* p = pixel_w<T>(*map, x, y);
            p[0] = static_cast<T>(b);
            p[1] = static_cast<T>(g);
            p[2] = static_cast<T>(r);
            p[3] = static_cast<T>(a);
        }
    return map;
}

struct Histograms {
    std::vector<int> hue = std::vector<int>(256);
    std::vector<int> saturation = std::vector<int>(256);
    std::vector<int> brightness;
    explicit Histograms(int n) : brightness(static_cast<size_t>(n)) {}
};

// The new colour of one pixel through the kernel's maps, as the pixel loop
// forms it (red, green, blue).
template <class T>
void expected_colour(const HSVColourMatchInternalTyped<T>& k, int r, int g, int b, int full, int out[3])
{
    const hsv_match::Bins bins = pixel_bins(r, g, b, static_cast<float>(full));
    const int v = k.inq_map(2)[std::max(r, std::max(g, b))];
    const uint8_t* rgb = inq_hsv_rgb_table()[k.inq_map(0)[bins.hue]] + 3 * k.inq_map(1)[bins.saturation];
    for (int c = 0; c < 3; ++c)
        out[c] = (rgb[c] * v) >> 8;
}

} // namespace

TEST(HSVColourMatchBinsTest, TellingColours)
{
    struct Case {
        int r, g, b;
        int hue, saturation;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},       {255, 255, 255, 0, 0},  {77, 77, 77, 0, 0},    {255, 0, 0, 252, 255},
        {255, 255, 0, 42, 255}, {0, 255, 0, 84, 255},  {0, 255, 255, 126, 255}, {0, 0, 255, 168, 255},
        {255, 0, 255, 210, 255}, {255, 128, 128, 252, 126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        const hsv_match::Bins b8 = pixel_bins(c.r, c.g, c.b, 255.0f);
        EXPECT_EQ(b8.hue, c.hue);
        EXPECT_EQ(b8.saturation, c.saturation);
        const hsv_match::Bins b16 = pixel_bins(c.r * 257, c.g * 257, c.b * 257, 65535.0f);
        EXPECT_EQ(b16.hue, c.hue);
        EXPECT_EQ(b16.saturation, c.saturation);
    }
    // A red whose green exceeds its blue lies just above 0, not near 252.
    EXPECT_LT(pixel_bins(255, 20, 0, 255.0f).hue, 10);
}

#ifdef ORVENNA_HAVE_OPENCV
TEST(HSVColourMatchBinsTest, HueFollowsOpenCvOnEveryColour)
{
    // OpenCV's full-range hue rounds a turn to 256 steps; our bins cut it
    // into 252. Scaled to 252 steps the two agree within one bin.
    cv::Mat bgr(256, 256, CV_8UC3);
    cv::Mat hsv;
#ifdef ORVENNA_SANITIZE
    const int red_step = 17;
#else
    const int red_step = 1;
#endif
    int64_t checked = 0;
    for (int r = 0; r < 256; r += red_step) {
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
                bgr.at<cv::Vec3b>(g, b) = cv::Vec3b(static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                                    static_cast<uint8_t>(r));
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                if (r == g && g == b)
                    continue;
                const int bin = pixel_bins(r, g, b, 255.0f).hue;
                ASSERT_LE(bin, 252);
                // Distance from OpenCV's hue to our bin [bin, bin + 1), round
                // the circle.
                const double theirs = hsv.at<cv::Vec3b>(g, b)[0] * 252.0 / 256.0;
                double d = std::max(0.0, std::fabs(theirs - (bin + 0.5)) - 0.5);
                d = std::min(d, std::max(0.0, 252.0 - std::fabs(theirs - (bin + 0.5)) - 0.5));
                ASSERT_LT(d, 1.0) << r << "," << g << "," << b << " bin " << bin << " opencv " << theirs;
                ++checked;
            }
    }
    EXPECT_GT(checked, 0);
}
#endif

TEST(HSVColourMatchHistogramTest, SamplingGridAndPrior)
{
    // Even columns and rows red, every other pixel green: a step of 2 sees
    // red only, a step of 1 both.
    struct Case {
        int w, h;
        int prior;
        bool sees_green;
    };
    const Case cases[] = {{512, 512, 327, false}, {300, 300, 450, true}, {256, 255, 326, true}};
    auto step = [](const Case& c) { return c.w == 512 ? 2 : 1; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto map = filled<uint8_t>(c.w, c.h, 0, 255, 0, 9);
        for (int y = 0; y < c.h; y += 2)
            for (int x = 0; x < c.w; x += 2) {
                pixel_w<uint8_t>(*map, x, y)[1] = 0;
                pixel_w<uint8_t>(*map, x, y)[2] = 255;
            }
        Histograms h(256);
        build_hsv_histograms<uint8_t>(*map, nullptr, h.hue.data(), h.saturation.data(), h.brightness.data(), 256);
        // A bin far from red and green keeps the smoothed flat prior.
        EXPECT_EQ(h.hue[168], c.prior);
        EXPECT_EQ(h.hue[84] > c.prior, c.sees_green);
        EXPECT_GT(h.hue[250], c.prior);
        // Saturation and brightness are cumulative: every sample sits in
        // the last saturation and brightness bin, smoothed down a little.
        const int samples = ((c.w + step(c) - 1) / step(c)) * ((c.h + step(c) - 1) / step(c));
        EXPECT_EQ(h.saturation[200], 0);
        EXPECT_EQ(h.brightness[200], 0);
        EXPECT_GE(h.saturation[255], samples);
        EXPECT_GE(h.brightness[255], samples);
    }
}

TEST(HSVColourMatchHistogramTest, MaskCountsAboveHalfAndAnEmptyMaskClearsEverything)
{
    for (int wide = 0; wide < 2; ++wide) {
        SCOPED_TRACE(wide);
        const int full = wide ? 65535 : 255;
        const int n = wide ? 65536 : 256;
        auto map = wide ? filled<uint16_t>(40, 30, 0, 0, full, 1) : filled<uint8_t>(40, 30, 0, 0, full, 1);
        auto mask = std::make_unique<ZGeneralPixelMap>(40, 30, wide ? grey16 : grey8);
        auto set_mask = [&](int v) {
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    if (wide)
                        *pixel_w<uint16_t>(*mask, x, y) = static_cast<uint16_t>(v);
                    else
                        *pixel_w<uint8_t>(*mask, x, y) = static_cast<uint8_t>(v);
                }
        };
        Histograms h(n);
        auto build = [&] {
            if (wide)
                build_hsv_histograms<uint16_t>(*map, mask.get(), h.hue.data(), h.saturation.data(),
                                               h.brightness.data(), n);
            else
                build_hsv_histograms<uint8_t>(*map, mask.get(), h.hue.data(), h.saturation.data(),
                                              h.brightness.data(), n);
        };
        // Exactly half scale is not above half: nothing counts, even the
        // prior goes.
        set_mask(full / 2);
        build();
        EXPECT_TRUE(std::all_of(h.hue.begin(), h.hue.end(), [](int v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(h.saturation.begin(), h.saturation.end(), [](int v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(h.brightness.begin(), h.brightness.end(), [](int v) { return v == 0; }));
        set_mask(full / 2 + 1);
        build();
        EXPECT_GT(h.hue[252], 0);
        EXPECT_GT(h.brightness[n - 1], 0);
    }
}

TEST(HSVColourMatchHueTest, RotationChoice)
{
    // A target without counts costs nothing under every rotation: 0 wins.
    std::vector<int> source(256, 0), zero(256, 0);
    source[40] = 500;
    EXPECT_EQ(hsv_match::best_hue_rotation(source.data(), 256, zero.data()), 0);
    // Both histograms repeat every half turn, so rotations s and s + 128
    // cost the same: the lower one is taken.
    std::vector<int> a(256, 1), b(256, 1);
    for (int k : {10, 138}) {
        a[k] = 900;
        b[k + 20] = 900;
    }
    const int best = hsv_match::best_hue_rotation(a.data(), 256, b.data());
    EXPECT_LT(best, 128);
    // Shifting both by the same turn keeps them aligned.
    std::vector<int> flat(256, 7);
    EXPECT_EQ(hsv_match::best_hue_rotation(flat.data(), 256, flat.data()), 0);
}

namespace {

// A floor of 10 with a bell of the given height around centre (sigma 8),
// round the hue circle.
std::vector<int> bump(int centre, double height)
{
    std::vector<int> h(256, 0);
    for (int k = 0; k < 252; ++k) {
        int d = std::abs(k - centre);
        d = std::min(d, 252 - d);
        h[k] = static_cast<int>(10 + height * std::exp(-d * d / 128.0));
    }
    return h;
}

} // namespace

TEST(HSVColourMatchHueTest, MapsMoveTargetHuesTowardsTheSource)
{
    // Target hues around green (84), source hues around cyan (126).
    const std::vector<int> source = bump(126, 1000);
    const std::vector<int> target = bump(84, 1000);
    uint8_t full[256], half[256], none[256];
    match_hue_histograms<uint8_t>(0.0f, source.data(), 256, target.data(), full);
    match_hue_histograms<uint8_t>(0.5f, source.data(), 256, target.data(), half);
    match_hue_histograms<uint8_t>(1.0f, source.data(), 256, target.data(), none);
    for (int k : {76, 84, 92}) {
        EXPECT_NEAR(full[k], k + 42, 4) << k;
        EXPECT_NEAR(half[k], k + 21, 4) << k;
    }
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(none[j], j) << j;
    // Without counts on either side the map is the identity, whatever the
    // weight: nothing divides by a zero total.
    std::vector<int> zero(256, 0);
    uint16_t identity[256];
    match_hue_histograms<uint16_t>(0.0f, zero.data(), 256, target.data(), identity);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(identity[j], j);
    match_hue_histograms<uint16_t>(0.0f, source.data(), 256, zero.data(), identity);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(identity[j], j);
}

TEST(HSVColourMatchHueTest, HugeCountsMatchAsSmallOnes)
{
    // The same shapes at 40000 times the counts: the scaled sums are the
    // same, and the rotation costs, which overflow 32 bits at this size,
    // rank the rotations as before.
    const std::vector<int> source = bump(200, 1000);
    const std::vector<int> target = bump(60, 1000);
    std::vector<int> big_source(256), big_target(256);
    for (int k = 0; k < 256; ++k) {
        big_source[k] = source[k] * 40000;
        big_target[k] = target[k] * 40000;
    }
    const int small_rotation = hsv_match::best_hue_rotation(source.data(), 256, target.data());
    const int big_rotation = hsv_match::best_hue_rotation(big_source.data(), 256, big_target.data());
    EXPECT_NEAR(big_rotation, small_rotation, 1);
    uint8_t small_map[256], big_map[256];
    match_hue_histograms<uint8_t>(0.0f, source.data(), 256, target.data(), small_map);
    match_hue_histograms<uint8_t>(0.0f, big_source.data(), 256, big_target.data(), big_map);
    EXPECT_NEAR(big_map[60], small_map[60], 2);
    EXPECT_NEAR(big_map[60], 200, 8);
}

TEST(HSVColourMatchChannelTest, SaturationNeverMoreThanDoubles)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        HSVColourMatchInternalTyped<uint8_t> k;
        // Random target measured from a random picture, a source piled at
        // full saturation.
        auto pic = filled<uint8_t>(64, 64, 0, 0, 0, 0);
        std::uniform_int_distribution<int> any(0, 255);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c)
                    pixel_w<uint8_t>(*pic, x, y)[c] = static_cast<uint8_t>(any(rng));
        k.measure_histograms(*pic, nullptr);
        EXPECT_EQ(k.measure_state, HSVColourMatchInternal::measured);
        std::vector<int> source(256);
        for (int i = 0; i < 256; ++i)
            source[i] = i < 250 ? 1 : 1000 * (i - 249);
        k.build_channel_map(1, 0.0f, source.data(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_LE(k.inq_map(1)[i], 2 * i) << i;
        EXPECT_EQ(k.inq_map(1)[0], 0);
        EXPECT_LE(k.inq_map(1)[1], 2);
        EXPECT_GT(k.inq_map(1)[128], 128);
    }
}

TEST(HSVColourMatchChannelTest, BrightnessMapsAcrossDepthsAndEmptySources)
{
    HSVColourMatchInternalTyped<uint16_t> k;
    auto pic = filled<uint16_t>(32, 32, 0, 0, 0, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            pixel_w<uint16_t>(*pic, x, y)[1] = static_cast<uint16_t>((x + 32 * y) * 64);
    k.measure_histograms(*pic, nullptr);
    // A flat 8-bit cumulative source: entries land on multiples of 256.
    std::vector<int> flat8(256);
    for (int i = 0; i < 256; ++i)
        flat8[i] = 10 * i;
    k.build_channel_map(2, 0.0f, flat8.data(), 256);
    for (int j = 0; j < 65536; j += 997)
        EXPECT_EQ(k.inq_map(2)[j] % 256, 0) << j;
    EXPECT_GT(k.inq_map(2)[65535], 60000);
    // Weight 1 keeps every level.
    k.build_channel_map(2, 1.0f, flat8.data(), 256);
    for (int j = 0; j < 65536; j += 991)
        EXPECT_EQ(k.inq_map(2)[j], j);
    // An empty source (of a depth without statistics) or one without
    // counts leaves brightness unchanged, without reading past it.
    std::vector<int> zeros(256, 0);
    for (const std::vector<int>* s : {&zeros}) {
        k.build_channel_map(2, 0.0f, s->data(), 256);
        for (int j = 0; j < 65536; j += 991)
            EXPECT_EQ(k.inq_map(2)[j], j);
    }
    k.build_channel_map(2, 0.0f, nullptr, 0);
    EXPECT_EQ(k.inq_map(2)[40000], 40000);
}

TEST(HSVColourMatchKernelTest, IdentityMapsStillQuantiseAndWhiteBecomes254)
{
    HSVColourMatchInternalTyped<uint8_t> k8;
    auto white8 = filled<uint8_t>(4, 2, 255, 255, 255, 33);
    auto out8 = output_like(*white8);
    run_whole(k8, *white8, nullptr, *out8);
    EXPECT_EQ(pixel<uint8_t>(*out8, 1, 1)[0], 254);
    EXPECT_EQ(pixel<uint8_t>(*out8, 1, 1)[2], 254);
    EXPECT_EQ(pixel<uint8_t>(*out8, 1, 1)[3], 33);

    HSVColourMatchInternalTyped<uint16_t> k16;
    auto white16 = filled<uint16_t>(4, 2, 65535, 65535, 65535, 4321);
    auto out16 = output_like(*white16);
    run_whole(k16, *white16, nullptr, *out16);
    EXPECT_EQ(pixel<uint16_t>(*out16, 3, 0)[1], 65279);
    EXPECT_EQ(pixel<uint16_t>(*out16, 3, 0)[3], 4321);
}

TEST(HSVColourMatchKernelTest, EveryColourThroughTheMapsWithAndWithoutTheMask)
{
    HSVColourMatchInternalTyped<uint8_t> k;
    // Non-trivial maps: hue turned by a sixth, saturation halved,
    // brightness darkened.
    for (int i = 0; i < 256; ++i) {
        k.inq_map_for_write(0)[i] = static_cast<uint8_t>((i + 42) % 252);
        k.inq_map_for_write(1)[i] = static_cast<uint8_t>(i / 2);
        k.inq_map_for_write(2)[i] = static_cast<uint8_t>(i * 3 / 4);
    }
    auto chunk = all_colours_chunk(0);
    auto mask = mask_pattern(chunk->inq_width(), chunk->inq_height(), false);
    auto out = output_like(*chunk);
    auto masked_out = output_like(*chunk);
    for (int c = 0; c < n_chunks; c += chunk_step) {
        fill_all_colours_chunk(*chunk, c);
        k.has_area = false;
        run_bands(k, *chunk, nullptr, *out);
        k.has_area = true;
        run_bands(k, *chunk, mask.get(), *masked_out);
        for (int y = 0; y < chunk->inq_height(); y += 3)
            for (int x = y % 7; x < chunk->inq_width(); x += 5) {
                const uint8_t* p = pixel<uint8_t>(*chunk, x, y);
                int e[3];
                expected_colour(k, p[2], p[1], p[0], 255, e);
                const uint8_t* o = pixel<uint8_t>(*out, x, y);
                ASSERT_EQ(o[2], e[0]);
                ASSERT_EQ(o[1], e[1]);
                ASSERT_EQ(o[0], e[2]);
                ASSERT_EQ(o[3], p[3]);
                const int m = *pixel<uint8_t>(*mask, x, y);
                const uint8_t* q = pixel<uint8_t>(*masked_out, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    const int old = p[2 - ch];
                    const int want = m == 0 ? old : m == 255 ? e[ch] : reference_blend(e[ch], old, m, false);
                    ASSERT_EQ(q[2 - ch], want) << "mask " << m;
                }
                ASSERT_EQ(q[3], p[3]);
            }
    }
}

TEST(HSVColourMatchKernelTest, MaskOf128At8BitsAndHalfScaleAt16Bits)
{
    HSVColourMatchInternalTyped<uint8_t> k8;
    k8.has_area = true;
    auto pic = filled<uint8_t>(3, 1, 40, 90, 200, 5);
    auto mask = std::make_unique<ZGeneralPixelMap>(3, 1, grey8);
    const uint8_t mv[3] = {0, 128, 255};
    for (int x = 0; x < 3; ++x)
        *pixel_w<uint8_t>(*mask, x, 0) = mv[x];
    auto out = output_like(*pic);
    run_whole(k8, *pic, mask.get(), *out);
    int e[3];
    expected_colour(k8, 200, 90, 40, 255, e);
    EXPECT_EQ(pixel<uint8_t>(*out, 0, 0)[2], 200);
    EXPECT_EQ(pixel<uint8_t>(*out, 1, 0)[2], (e[0] * 128 + 200 * 127) >> 8);
    EXPECT_EQ(pixel<uint8_t>(*out, 1, 0)[0], (e[2] * 128 + 40 * 127) >> 8);
    EXPECT_EQ(pixel<uint8_t>(*out, 2, 0)[1], e[1]);

    HSVColourMatchInternalTyped<uint16_t> k16;
    k16.has_area = true;
    auto pic16 = filled<uint16_t>(1, 1, 1000, 30000, 60000, 7);
    auto mask16 = std::make_unique<ZGeneralPixelMap>(1, 1, grey16);
    *pixel_w<uint16_t>(*mask16, 0, 0) = 32768;
    auto out16 = output_like(*pic16);
    run_whole(k16, *pic16, mask16.get(), *out16);
    expected_colour(k16, 60000, 30000, 1000, 65535, e);
    EXPECT_EQ(pixel<uint16_t>(*out16, 0, 0)[2], (uint64_t(e[0]) * 32768 + 60000ull * 32767) >> 16);
    EXPECT_EQ(pixel<uint16_t>(*out16, 0, 0)[3], 7);
}
