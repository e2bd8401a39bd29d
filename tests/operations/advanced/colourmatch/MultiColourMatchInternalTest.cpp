// The Multi Color Match kernels: copying before any pairing, the weighted
// shifts of the three nearest samples (weights, rounding, clamping, the
// mask blend, the fourth channel), the bucket search against a brute-force
// search, and the matcher steps that fill the tables.
#include "operations/advanced/colourmatch/MultiColourMatchInternal.h"

#include "operations/advanced/colourmatch/ColourSampling.h"
#include "tests/operations/colour/support/ColourKernelTestSupport.h"
#include "tests/operations/colour/support/ColourTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace colour_test;

namespace {

using MatchKernel8 = MultiColourMatchInternalTyped<uint8_t, int32_t>;
using MatchKernel16 = MultiColourMatchInternalTyped<uint16_t, int64_t>;
constexpr int samples_n = MultiColourMatchInternal::sample_count;

// Gives the kernel these samples and shifts (the rest of the 512 at far,
// without shift) and files them, as a pairing would leave it.
template <class K>
void set_tables(K& k, const std::vector<ColourSample>& samples, const std::vector<ColourSample>& shifts,
                ColourSample far)
{
    for (int i = 0; i < samples_n; ++i) {
        k.samples[i] = i < int(samples.size()) ? samples[i] : far;
        k.shifts[i] = i < int(shifts.size()) ? shifts[i] : ColourSample{0, 0, 0};
    }
    if (k.is_16bit())
        build_brightness_buckets16(k.buckets, k.samples, MultiColourMatchInternal::n_buckets, samples_n);
    else
        build_brightness_buckets8(k.buckets, k.samples, MultiColourMatchInternal::n_buckets, samples_n);
    k.index_buckets();
    k.match_state = MultiColourMatchInternal::matched;
}

std::unique_ptr<ZGeneralPixelMap> one_pixel(int b, int g, int r, int a)
{
    auto map = std::make_unique<ZGeneralPixelMap>(1, 1, bgra8);
    uint8_t* p = map->inq_row(0);
    p[0] = uint8_t(b);
    p[1] = uint8_t(g);
    p[2] = uint8_t(r);
    p[3] = uint8_t(a);
    return map;
}

std::vector<uint8_t> run_pixel(MatchKernel8& k, int b, int g, int r)
{
    auto in = one_pixel(b, g, r, 31);
    auto out = output_like(*in);
    run_whole(k, *in, nullptr, *out);
    const uint8_t* p = out->inq_row(0);
    return {p[0], p[1], p[2], p[3]};
}

std::vector<ColourSample> random_samples(std::mt19937& rng, int top)
{
    std::uniform_int_distribution<int> v(0, top);
    std::vector<ColourSample> s(samples_n);
    for (ColourSample& c : s)
        c = ColourSample{v(rng), v(rng), v(rng)};
    return s;
}

} // namespace

TEST(MultiColourMatchInternalTest, BeforeAnyPairingEveryChannelIsCopied)
{
    MatchKernel8 k8;
    EXPECT_EQ(k8.match_state, MultiColourMatchInternal::unmatched);
    EXPECT_EQ(k8.n_samples, 512);
    for (const ColourSample& s : k8.shifts)
        ASSERT_EQ(s, (ColourSample{0, 0, 0}));
    auto in8 = all_colours_chunk(3);
    auto out8 = output_like(*in8);
    run_whole(k8, *in8, nullptr, *out8);
    EXPECT_TRUE(out8->is_similar(*in8, 0));

    MatchKernel16 k16;
    auto in16 = random_colours16(300, 200, 9);
    auto out16 = output_like(*in16);
    run_whole(k16, *in16, nullptr, *out16);
    EXPECT_TRUE(out16->is_similar(*in16, 0));
}

TEST(MultiColourMatchInternalTest, ZeroOpacityLeavesPixelsAndTheMaskBlendNeverReachesFullValue)
{
    std::mt19937 rng(3);
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        std::unique_ptr<MultiColourMatchInternal> k;
        std::unique_ptr<ZGeneralPixelMap> in;
        if (wide) {
            k = std::make_unique<MatchKernel16>();
            in = random_colours16(256, 64, 5);
        } else {
            k = std::make_unique<MatchKernel8>();
            in = all_colours_chunk(7);
        }
        const std::vector<ColourSample> source = random_samples(rng, wide ? 65535 : 255);
        k->prepare_match(*in, nullptr, source.data());
        ASSERT_EQ(k->match_state, MultiColourMatchInternal::matched);
        k->update_mapping(source.data(), 0.0f, 0.0f);
        for (const ColourSample& s : k->shifts)
            ASSERT_EQ(s, (ColourSample{0, 0, 0}));

        auto out = output_like(*in);
        run_whole(*k, *in, nullptr, *out);
        EXPECT_TRUE(out->is_similar(*in, 0));

        auto mask = mask_pattern(in->inq_width(), in->inq_height(), wide);
        k->use_area_mask = true;
        run_whole(*k, *in, mask.get(), *out);
        const int64_t full = wide ? 65535 : 255;
        const int shift = wide ? 16 : 8;
        for (int y = 0; y < in->inq_height(); y += 3)
            for (int x = 0; x < in->inq_width(); x += 5) {
                const int64_t m = wide ? *pixel<uint16_t>(*mask, x, y) : *pixel<uint8_t>(*mask, x, y);
                for (int c = 0; c < 4; ++c) {
                    const int64_t v = wide ? pixel<uint16_t>(*in, x, y)[c] : pixel<uint8_t>(*in, x, y)[c];
                    const int64_t o = wide ? pixel<uint16_t>(*out, x, y)[c] : pixel<uint8_t>(*out, x, y)[c];
                    const int64_t expected = c == 3 || m == 0 ? v : (v * full) >> shift;
                    ASSERT_EQ(o, expected) << x << "," << y << " channel " << c << " mask " << m;
                }
            }
    }
}

TEST(MultiColourMatchInternalTest, NearestSamplesWeighByInverseDistance)
{
    const ColourSample far{250, 250, 250};
    struct Case {
        const char* what;
        std::vector<ColourSample> samples;
        std::vector<ColourSample> shifts;
        ColourSample pixel;
        ColourSample expected;
    };
    const Case cases[] = {
        // d = 0, 1, 3: weights 1024, 512, 256 out of 1792.
        {"weights", {{100, 100, 100}, {101, 100, 100}, {101, 101, 101}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, -40}},
         {100, 100, 100}, {100 + 10240 / 1792, 100 + 10240 / 1792, 100 - 10240 / 1792}},
        // Two samples at 612 weigh 1 each: -7 / 2 is -3, not -4.
        {"rounding", {{74, 56, 50}, {26, 44, 50}}, {{-3, 0, 0}, {-4, 0, 0}}, {50, 50, 50}, {47, 50, 50}},
        // Far beyond full scale either way.
        {"clamping", {{5, 5, 250}}, {{-300, 0, 300}}, {5, 5, 250}, {0, 5, 255}},
        // Samples at 1200 weigh nothing.
        {"too far", {{20, 20, 20}, {20, 20, 21}}, {{90, 90, 90}, {90, 90, 90}}, {0, 0, 0}, {0, 0, 0}},
        // Nothing within 32767: no sample is kept at all.
        {"nothing near", {{200, 0, 0}}, {{90, 90, 90}}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MatchKernel8 k;
        set_tables(k, c.samples, c.shifts, far);
        const std::vector<uint8_t> out = run_pixel(k, c.pixel.blue, c.pixel.green, c.pixel.red);
        EXPECT_EQ(out, (std::vector<uint8_t>{uint8_t(c.expected.blue), uint8_t(c.expected.green),
                                             uint8_t(c.expected.red), 31}));
    }
    // A sample that is no nearer than 32767 is never kept, even as the only
    // one: (181, 2, 1) is at 32766 from black, (128, 0, 0) at 32768 from
    // (0, 128, 0) in the same bucket.
    MatchKernel8 k;
    set_tables(k, {{181, 2, 1}}, {{0, 0, 0}}, far);
    EXPECT_EQ(k.find_nearest(0, 0, 0).index[0], 0);
    EXPECT_EQ(k.find_nearest(0, 0, 0).distance[0], 32766);
    set_tables(k, {{128, 0, 0}}, {{0, 0, 0}}, far);
    EXPECT_EQ(k.find_nearest(0, 128, 0).index[0], -1);
    EXPECT_EQ(k.find_nearest(0, 128, 0).distance[0], 32768);
}

TEST(MultiColourMatchInternalTest, At16BitsAWeightedMeanJustBelowAWholeNumberIsTruncated)
{
    // Samples at 16-bit distances 0, 1 and 2 of a colour widened from 8
    // bits weigh 1024, 512 and 341 (1877 in all); their shifts sum to
    // 1877 x 30000 + 1876 in blue and the negative of 1877 x 30000 + 1876 in
    // green, so the means lie 1 / 1877 short of 30001 and -30001. The colour
    // is met three times, twice after its nearest samples were kept, over
    // two runs.
    const int32_t c = 128 * 257;
    MatchKernel16 k;
    set_tables(k, {{c, c, c}, {c + 256, c, c}, {c, c + 363, c}},
               {{29999, -30002, 0}, {30003, -29997, 0}, {30004, -30004, 0}}, {65535, 65535, 65535});
    const auto found = k.find_nearest(c, c, c);
    ASSERT_EQ(std::vector<int64_t>(found.distance, found.distance + 3), (std::vector<int64_t>{0, 1, 2}));
    ZGeneralPixelMap in(3, 1, bgra16);
    const uint16_t colours[3][4] = {{c, c, c, 9}, {2570, 0, 0, 9}, {c, c, c, 9}};
    for (int x = 0; x < 3; ++x)
        std::copy(colours[x], colours[x] + 4, pixel_w<uint16_t>(in, x, 0));
    const int64_t blue = (1024 * 29999 + 512 * 30003 + 341 * 30004) / 1877;
    const int64_t green = (1024 * -30002 + 512 * -29997 + 341 * -30004) / 1877;
    ASSERT_EQ(blue, 30000);
    ASSERT_EQ(green, -30000);
    auto out = output_like(in);
    for (int run = 0; run < 2; ++run) {
        run_whole(k, in, nullptr, *out);
        for (const int x : {0, 2}) {
            const uint16_t* o = pixel<uint16_t>(*out, x, 0);
            EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{int(c + blue), int(c + green), c, 9}))
                << "run " << run << " pixel " << x;
        }
    }
}

TEST(MultiColourMatchInternalTest, SearchStartsInTheBucketOfTheColoursSum)
{
    const struct {
        bool wide;
        int b, g, r;
        int bucket;
    } cases[] = {{false, 0, 0, 23, 0},      {false, 0, 0, 24, 1},        {false, 255, 255, 255, 31},
                 {false, 8, 8, 8, 1},       {true, 0, 0, 6143, 0},       {true, 0, 1, 6143, 1},
                 {true, 65535, 65535, 65535, 31}};
    for (const auto& c : cases) {
        const int got = c.wide ? MatchKernel16::home_bucket(c.b, c.g, c.r) : MatchKernel8::home_bucket(c.b, c.g, c.r);
        EXPECT_EQ(got, c.bucket) << c.b << " " << c.g << " " << c.r;
    }
    // At 16 bits distances are in units of 2^16 while the ring bound is
    // not: once three samples are found in rings 0 and 1 the search ends,
    // and a nearer sample two rings away is missed.
    MatchKernel16 k;
    set_tables(k, {{6143, 0, 0}, {6143, 1, 0}, {6143, 0, 1}, {0, 12290, 0}}, {}, {65535, 65535, 65535});
    const auto found = k.find_nearest(0, 6143, 0);
    EXPECT_EQ(found.index[0], 0);
    EXPECT_NE(found.index[0], 3);
    // With fewer than three found it goes on and finds it.
    set_tables(k, {{6143, 0, 0}, {0, 12290, 0}}, {}, {65535, 65535, 65535});
    EXPECT_EQ(k.find_nearest(0, 6143, 0).index[0], 1);
}

TEST(MultiColourMatchInternalTest, OnATieTheSampleMetFirstKeepsTheBetterRank)
{
    // In one bucket the entry earlier in the list wins: two samples on the
    // colour itself, then two at distance 1 of which only the first is kept.
    const std::vector<ColourSample> same_bucket = {{100, 100, 100}, {100, 100, 100}, {101, 100, 100}, {99, 100, 100}};
    MatchKernel8 k8;
    set_tables(k8, same_bucket, {}, {250, 250, 250});
    const auto f8 = k8.find_nearest(100, 100, 100);
    EXPECT_EQ(std::vector<int>(f8.index, f8.index + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(f8.distance, f8.distance + 3), (std::vector<int32_t>{0, 0, 1}));
    // The same at 16 bits, the distance 257^2 >> 16 = 1.
    std::vector<ColourSample> wide_bucket = same_bucket;
    for (ColourSample& c : wide_bucket)
        c = ColourSample{c.blue * 257, c.green * 257, c.red * 257};
    MatchKernel16 k16;
    set_tables(k16, wide_bucket, {}, {65535, 65535, 65535});
    const auto f16 = k16.find_nearest(25700, 25700, 25700);
    EXPECT_EQ(std::vector<int>(f16.index, f16.index + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<int64_t>(f16.distance, f16.distance + 3), (std::vector<int64_t>{0, 0, 1}));

    // Across buckets the ring's darker side is searched first: (100, 100,
    // 100) starts in bucket 12 (empty); sample 1 in bucket 11 and sample 0 in
    // bucket 13 are both at 57, and sample 1 ranks first.
    set_tables(k8, {{105, 104, 104}, {95, 96, 96}, {110, 110, 110}}, {}, {250, 250, 250});
    const auto across = k8.find_nearest(100, 100, 100);
    EXPECT_EQ(std::vector<int>(across.index, across.index + 3), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(std::vector<int32_t>(across.distance, across.distance + 3), (std::vector<int32_t>{57, 57, 300}));
}

TEST(MultiColourMatchInternalTest, BucketSearchFindsWhatABruteForceSearchFinds)
{
#ifdef ORVENNA_SANITIZE
    constexpr int pixels = 1 << 15;
#else
    constexpr int pixels = 1 << 20;
#endif
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        std::mt19937 rng(wide ? 21 : 20);
        const int top = wide ? 65535 : 255;
        const int width = wide ? 6144 : 24;
        const int shift = wide ? 16 : 0;
        const int64_t start = wide ? (int64_t(1) << 31) : 32768;
        // Samples crowd the middle buckets (some hold more than 32).
        std::normal_distribution<double> middle(top / 2.0, top / 6.0);
        std::vector<ColourSample> samples(samples_n);
        for (ColourSample& c : samples)
            for (int32_t* v : {&c.blue, &c.green, &c.red})
                *v = std::clamp(int(middle(rng)), 0, top);
        MatchKernel8 k8;
        MatchKernel16 k16;
        MultiColourMatchInternal& k = wide ? static_cast<MultiColourMatchInternal&>(k16) : k8;
        if (wide)
            set_tables(k16, samples, {}, {});
        else
            set_tables(k8, samples, {}, {});
        // The samples a search may meet: the first 32 entries of each bucket.
        std::vector<bool> candidate(samples_n, false);
        int crowded = 0;
        for (int b = 0; b < MultiColourMatchInternal::n_buckets; ++b) {
            for (int e = 0; e < 64 && k.buckets[b * 64 + e] >= 0; ++e) {
                if (e < 32)
                    candidate[k.buckets[b * 64 + e]] = true;
                crowded += e == 32 ? 1 : 0;
            }
        }
        EXPECT_GT(crowded, 0);

        std::uniform_int_distribution<int> value(0, top);
        int exact = 0;
        for (int p = 0; p < pixels; ++p) {
            const int b = value(rng), g = value(rng), r = value(rng);
            int64_t distance[3];
            int index[3];
            if (wide) {
                const auto f = k16.find_nearest(b, g, r);
                std::copy(f.distance, f.distance + 3, distance);
                std::copy(f.index, f.index + 3, index);
            } else {
                const auto f = k8.find_nearest(b, g, r);
                std::copy(f.distance, f.distance + 3, distance);
                std::copy(f.index, f.index + 3, index);
            }
            auto distance_to = [&](int s) {
                const int64_t db = b - samples[s].blue, dg = g - samples[s].green, dr = r - samples[s].red;
                return (db * db + dg * dg + dr * dr) >> shift;
            };
            for (int q = 0; q < 3; ++q) {
                if (index[q] < 0) {
                    ASSERT_EQ(distance[q], start);
                    continue;
                }
                ASSERT_TRUE(candidate[index[q]]);
                ASSERT_EQ(distance[q], distance_to(index[q]));
                if (q > 0) {
                    ASSERT_LE(distance[q - 1], distance[q]);
                }
            }
            // Every candidate nearer than the third found lies in a ring the
            // bound let the search leave out.
            const int home = (b + g + r) / width;
            bool all_found = true;
            for (int s = 0; s < samples_n; ++s) {
                if (!candidate[s] || distance_to(s) >= distance[2] || std::count(index, index + 3, s) > 0)
                    continue;
                all_found = false;
                const int ring = std::abs((samples[s].blue + samples[s].green + samples[s].red) / width - home);
                const int64_t edge = int64_t(width) * (ring - 1);
                ASSERT_GE(edge * edge, distance[2]) << "pixel " << b << "," << g << "," << r << " sample " << s;
            }
            exact += all_found ? 1 : 0;
        }
        // The bound is a shortcut that rarely matters at 8 bits.
        if (!wide) {
            EXPECT_GT(exact, pixels * 9 / 10);
        }
    }
}

namespace {

// Runs k over picture in bands for each opacity, twice (the second run
// reads the shifts the first one entered), and checks every pixel of the
// rows it looks at against the weighted mean of the shifts of the samples
// the search finds for its colour.
template <class T, class D>
void expect_nearest_samples_shifts(MultiColourMatchInternalTyped<T, D>& k, ZGeneralPixelMap& picture,
                                   const std::vector<ColourSample>& source, std::initializer_list<float> opacities,
                                   int row_step)
{
    const int64_t top = sizeof(T) == 1 ? 255 : 65535;
    auto out = output_like(picture);
    for (const float opacity : opacities)
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(testing::Message() << opacity << ", run " << run);
            if (run == 0)
                k.update_mapping(source.data(), 0.2f, opacity);
            run_bands(k, picture, nullptr, *out, 5);
            for (int y = 0; y < picture.inq_height(); y += row_step)
                for (int x = 0; x < picture.inq_width(); ++x) {
                    const T* p = pixel<T>(picture, x, y);
                    const auto found = k.find_nearest(p[0], p[1], p[2]);
                    int64_t sum[3] = {0, 0, 0}, total = 0;
                    for (int q = 0; q < 3; ++q) {
                        if (found.index[q] < 0)
                            continue;
                        const int64_t w = 1024 / (int64_t(found.distance[q]) + 1);
                        const ColourSample& s = k.shifts[found.index[q]];
                        sum[0] += w * s.blue;
                        sum[1] += w * s.green;
                        sum[2] += w * s.red;
                        total += w;
                    }
                    total = std::max<int64_t>(total, 1);
                    const T* o = pixel<T>(*out, x, y);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(o[c], std::clamp<int64_t>(p[c] + sum[c] / total, 0, top))
                            << x << "," << y << " " << c;
                    ASSERT_EQ(o[3], p[3]);
                }
        }
}

} // namespace

TEST(MultiColourMatchInternalTest, EveryPixelMovesByItsNearestSamplesShiftsAlsoAfterAChange)
{
    // Every colour of a chunk, in bands, against the weighted mean of the
    // shifts of the samples the search finds; then again after the shifts
    // changed, so no band keeps what it worked out before, and with shifts
    // beyond a byte (Opacity 3), which the kernel mixes another way.
    MatchKernel8 k;
    auto picture = all_colours_chunk(4);
    std::vector<ColourSample> source(samples_n);
    ASSERT_TRUE(k.sample_source(*all_colours_chunk(9), nullptr, source.data()));
    k.prepare_match(*picture, nullptr, source.data());
    expect_nearest_samples_shifts(k, *picture, source, {1.0f, 0.5f, 3.0f}, 1 + 2 * chunk_step);
}

TEST(MultiColourMatchInternalTest, At16BitsWidenedAndOtherColoursMoveByTheirNearestSamplesShifts)
{
    // A 16-bit picture whose colours repeat every 17 rows, so that bands
    // meet colours other bands met: a third of the colours widened from 8
    // bits (each channel a byte times 257), a third with only red off that
    // (a colour of its own, not its byte colour's), a third at random. Run
    // at shifts beyond a byte, within one (Opacity 0.003) and beyond 16
    // bits (Opacity 5), each mixed another way.
    MatchKernel16 k;
    auto picture = random_colours16(173, 68, 12);
    for (int y = 0; y < picture->inq_height(); ++y)
        for (int x = 0; x < picture->inq_width(); ++x) {
            uint16_t* p = pixel_w<uint16_t>(*picture, x, y);
            const uint16_t* from = pixel<uint16_t>(*picture, x, y % 17);
            for (int c = 0; c < 3; ++c)
                p[c] = x % 3 == 2 ? from[c] : static_cast<uint16_t>((from[c] >> 8) * 257);
            if (x % 3 == 1)
                p[2] = static_cast<uint16_t>(p[2] ^ 0x40);
        }
    std::vector<ColourSample> source(samples_n);
    ASSERT_TRUE(k.sample_source(*random_colours16(120, 90, 13), nullptr, source.data()));
    k.prepare_match(*picture, nullptr, source.data());
    expect_nearest_samples_shifts(k, *picture, source, {1.0f, 0.5f, 0.003f, 1.0f, 5.0f}, 1);
    int32_t largest = 0;
    for (const ColourSample& s : k.shifts)
        largest = std::max({largest, std::abs(s.blue), std::abs(s.green), std::abs(s.red)});
    EXPECT_GT(largest, 65535);
}

namespace {

// Runs two kernels paired alike over picture, one taking the AVX2 rows
// where the processor has them and one kept to the plain rows, and expects
// the same bytes: over forty changes of the shifts (the entries' tags go
// round), each run twice (the second run reads the shifts the first one
// entered), in one to four bands; then against the nearest samples'
// shifts.
template <class K>
void expect_wide_rows_as_plain(ZGeneralPixelMap& picture, const std::vector<ColourSample>& source)
{
    K wide, plain;
    plain.use_wide_rows = false;
    wide.prepare_match(picture, nullptr, source.data());
    plain.prepare_match(picture, nullptr, source.data());
    auto out_wide = output_like(picture);
    auto out_plain = output_like(picture);
    const size_t row_bytes = size_t(picture.inq_width()) * picture.inq_bytes_per_pixel();
    for (int change = 0; change < 40; ++change) {
        // Opacity 3 takes some shifts beyond the channel's range.
        const float opacity = change % 10 == 9 ? 3.0f : change % 2 == 0 ? 0.7f : 0.3f + 0.01f * change;
        wide.update_mapping(source.data(), 0.2f, opacity);
        plain.update_mapping(source.data(), 0.2f, opacity);
        for (int run = 0; run < 2; ++run) {
            run_bands(wide, picture, nullptr, *out_wide, 1 + (change + run) % 4);
            run_bands(plain, picture, nullptr, *out_plain, 1 + change % 3);
            for (int y = 0; y < picture.inq_height(); ++y)
                ASSERT_EQ(std::memcmp(out_wide->inq_row(y), out_plain->inq_row(y), row_bytes), 0)
                    << "change " << change << ", run " << run << ", row " << y;
        }
    }
    // And after the tags went round, shifts of a value not met before.
    expect_nearest_samples_shifts(wide, picture, source, {0.55f}, 1);
}

} // namespace

TEST(MultiColourMatchInternalTest, WideRowsGiveThePlainRowsBytes)
{
    // 173 pixels a row (21 groups of eight and 5 more), the rows' colours
    // repeating every 7 rows so that later rows find the entries earlier
    // ones made. At 16 bits the first 104 pixels of a row are widened from
    // 8 bits, the rest a third widened, a third with red off that and a
    // third at random, so that groups of eight take either way.
    auto base = random_colours16(173, 45, 21);
    auto picture8 = std::make_unique<ZGeneralPixelMap>(173, 45, bgra8);
    auto picture16 = std::make_unique<ZGeneralPixelMap>(173, 45, bgra16);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 173; ++x) {
            const uint16_t* from = pixel<uint16_t>(*base, x, y % 7);
            uint16_t* wide = pixel_w<uint16_t>(*picture16, x, y);
            uint8_t* narrow = pixel_w<uint8_t>(*picture8, x, y);
            for (int c = 0; c < 4; ++c) {
                narrow[c] = static_cast<uint8_t>(from[c] >> 8);
                wide[c] = x < 104 || x % 3 != 2 ? static_cast<uint16_t>((from[c] >> 8) * 257) : from[c];
            }
            if (x >= 104 && x % 3 == 1)
                wide[2] = static_cast<uint16_t>(wide[2] ^ 0x40);
        }
    std::vector<ColourSample> source(samples_n);
    {
        SCOPED_TRACE("8 bits");
        MatchKernel8 sampler;
        ASSERT_TRUE(sampler.sample_source(*random_colours16(120, 90, 13), nullptr, source.data()));
        expect_wide_rows_as_plain<MatchKernel8>(*picture8, source);
    }
    {
        SCOPED_TRACE("16 bits");
        MatchKernel16 sampler;
        ASSERT_TRUE(sampler.sample_source(*random_colours16(120, 90, 13), nullptr, source.data()));
        expect_wide_rows_as_plain<MatchKernel16>(*picture16, source);
    }
}

TEST(MultiColourMatchInternalTest, IdenticalSidesPairEachSampleWithItself)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        std::unique_ptr<MultiColourMatchInternal> k;
        std::unique_ptr<ZGeneralPixelMap> picture;
        if (wide) {
            k = std::make_unique<MatchKernel16>();
            picture = random_colours16(200, 150, 4);
        } else {
            k = std::make_unique<MatchKernel8>();
            picture = all_colours_chunk(2);
        }
        std::vector<ColourSample> source(samples_n);
        ASSERT_TRUE(k->sample_source(*picture, nullptr, source.data()));
        k->prepare_match(*picture, nullptr, source.data());
        ASSERT_EQ(k->match_state, MultiColourMatchInternal::matched);
        for (int i = 0; i < samples_n; ++i) {
            ASSERT_EQ(k->samples[i], source[i]);
            ASSERT_EQ(k->matches[i], i);
        }
        k->update_mapping(source.data(), 0.0f, 1.0f);
        for (const ColourSample& s : k->shifts)
            ASSERT_EQ(s, (ColourSample{0, 0, 0}));
    }
}

TEST(MultiColourMatchInternalTest, OpacityRescalesAndAnUnchangedNoiseReductionDoesNothing)
{
    MatchKernel8 k;
    auto picture = all_colours_chunk(5);
    auto other = all_colours_chunk(11);
    std::vector<ColourSample> source(samples_n);
    ASSERT_TRUE(k.sample_source(*other, nullptr, source.data()));
    // update_mapping before any pairing does nothing.
    k.update_mapping(source.data(), 0.5f, 1.0f);
    EXPECT_EQ(k.last_noise_reduction, -1.0f);
    k.prepare_match(*picture, nullptr, source.data());
    k.update_mapping(source.data(), 0.4f, 1.0f);
    const std::vector<int32_t> matches(k.matches, k.matches + samples_n);
    const std::vector<ColourSample> targets(k.targets, k.targets + samples_n);
    int moved = 0;
    for (int i = 0; i < samples_n; ++i)
        moved += k.shifts[i] != ColourSample{0, 0, 0} ? 1 : 0;
    EXPECT_GT(moved, samples_n / 2);

    k.update_mapping(source.data(), 0.4f, 0.3f);
    EXPECT_EQ(std::vector<int32_t>(k.matches, k.matches + samples_n), matches);
    EXPECT_EQ(std::vector<ColourSample>(k.targets, k.targets + samples_n), targets);
    for (int i = 0; i < samples_n; ++i) {
        const ColourSample& t = k.targets[k.matches[i]];
        const ColourSample& s = k.samples[i];
        ASSERT_EQ(k.shifts[i], (ColourSample{int32_t(float(t.blue - s.blue) * 0.3f),
                                             int32_t(float(t.green - s.green) * 0.3f),
                                             int32_t(float(t.red - s.red) * 0.3f)}))
            << i;
    }

    // The same values again: nothing is recomputed.
    k.targets[0] = ColourSample{-9, -9, -9};
    k.shifts[0] = ColourSample{-8, -8, -8};
    k.update_mapping(source.data(), 0.4f, 0.3f);
    EXPECT_EQ(k.targets[0], (ColourSample{-9, -9, -9}));
    EXPECT_EQ(k.shifts[0], (ColourSample{-8, -8, -8}));
    // Back to 0 smooths again: the targets are the source colours.
    k.update_mapping(source.data(), 0.0f, 0.3f);
    EXPECT_EQ(std::vector<ColourSample>(k.targets, k.targets + samples_n), source);
    // A new source forces a smoothing at unchanged values.
    k.targets[0] = ColourSample{-9, -9, -9};
    ASSERT_TRUE(k.sample_source(*other, nullptr, source.data()));
    k.update_mapping(source.data(), 0.0f, 0.3f);
    EXPECT_EQ(k.targets[0], source[0]);
}

TEST(MultiColourMatchInternalTest, SourceSamplesComeInTheKernelsDepth)
{
    ZGeneralPixelMap white8(32, 16, bgra8);
    ZGeneralPixelMap white16(32, 16, bgra16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = white8.inq_row(y) + 4 * x;
            p[0] = 255, p[1] = 1, p[2] = 0, p[3] = 255;
            uint16_t* q = reinterpret_cast<uint16_t*>(white16.inq_row(y)) + 4 * x;
            q[0] = 65535, q[1] = 257, q[2] = 255, q[3] = 65535;
        }
    std::vector<ColourSample> source(samples_n);
    MatchKernel16 k16;
    ASSERT_TRUE(k16.sample_source(white8, nullptr, source.data()));
    EXPECT_EQ(source[100], (ColourSample{65535, 257, 0}));
    MatchKernel8 k8;
    ASSERT_TRUE(k8.sample_source(white16, nullptr, source.data()));
    EXPECT_EQ(source[100], (ColourSample{255, 1, 0}));
}

TEST(MultiColourMatchInternalTest, APictureAreaThatSelectsNothingLeavesThePictureAlone)
{
    MatchKernel8 k;
    auto picture = all_colours_chunk(1);
    std::vector<ColourSample> source(samples_n, ColourSample{0, 0, 0});
    ZGeneralPixelMap empty(picture->inq_width(), picture->inq_height(), grey8);
    for (int y = 0; y < empty.inq_height(); ++y)
        std::fill(empty.inq_row(y), empty.inq_row(y) + empty.inq_width(), uint8_t(100));
    k.prepare_match(*picture, &empty, source.data());
    EXPECT_EQ(k.match_state, MultiColourMatchInternal::unmatched);
    k.update_mapping(source.data(), 0.0f, 1.0f);
    k.use_area_mask = true;
    auto out = output_like(*picture);
    run_whole(k, *picture, &empty, *out);
    EXPECT_TRUE(out->is_similar(*picture, 0));
    // Nor does a source that selects nothing give colours.
    const std::vector<ColourSample> before = source;
    EXPECT_FALSE(k.sample_source(*picture, &empty, source.data()));
    EXPECT_EQ(source, before);
}
