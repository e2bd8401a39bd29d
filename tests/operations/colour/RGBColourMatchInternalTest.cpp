// RGB Color Match kernels and histogram matching: sampling, histograms,
// match tables, the colour spaces' pixel rules, and every 8-bit colour (a
// million random 16-bit ones) against the rules with random tables.
#include "operations/colour/RGBColourMatchInternal.h"

#include "tests/operations/colour/support/ColourKernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

using namespace colour_test;

namespace {

template <class T>
void identity_tables(RGBColourMatchInternalTyped<T>& k)
{
    // Tables have one entry per sample value, so the highest index still fits T when it is stored
    // as an entry.
    constexpr int L = colour_match::Depth<T>::length;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < L; ++i)
            k.inq_channel_table_for_write(c)[i] = static_cast<T>(i);
}

template <class T>
void random_tables(RGBColourMatchInternalTyped<T>& k, uint32_t seed)
{
    constexpr int L = colour_match::Depth<T>::length;
    // A fixed seed gives the same tables on each run, so a mismatch can be reproduced.
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < L; ++i)
            k.inq_channel_table_for_write(c)[i] = static_cast<T>(rng());
}

std::array<int, 3> one_pixel(RGBColourMatchInternalTyped<uint8_t>& k, int b, int g, int r)
{
    ZGeneralPixelMap in(1, 1, bgra8), out(1, 1, bgra8);
    in.inq_row(0)[0] = static_cast<uint8_t>(b);
    in.inq_row(0)[1] = static_cast<uint8_t>(g);
    in.inq_row(0)[2] = static_cast<uint8_t>(r);
    // Runs without a mask, so the caller must not have switched the kernel's mask on.
    run_whole(k, in, nullptr, out);
    return {out.inq_row(0)[0], out.inq_row(0)[1], out.inq_row(0)[2]};
}

// The pixel rules for one pixel: B', G', R' after mask and limits.
template <class T>
std::array<int64_t, 3> reference(const T* p, const T* const* t, int space, const T* mask)
{
    // N is the full sample value, H the middle that colour differences are centred on, and S the
    // shift that stands in for a division by N: 255, 127 and 8, or 65535, 32767 and 16.
    const int64_t N = sizeof(T) == 1 ? 255 : 65535;
    const int64_t H = sizeof(T) == 1 ? 127 : 32767;
    const int S = sizeof(T) == 1 ? 8 : 16;
    // Widened to 64 bits because a product of two 16-bit samples can exceed a signed 32-bit
    // integer, and differences may be negative.
    const int64_t B = p[0], G = p[1], R = p[2];
    auto lim = [N](int64_t v) { return std::clamp<int64_t>(v, 0, N); };
    std::array<int64_t, 3> x = {B, G, R};
    // A zero mask returns the input untouched. The blend formula would lose a level instead: (255
    // * 200) >> 8 = 199.
    if (mask && *mask == 0)
        return x;
    // No mask counts as a full one, and a full mask skips the blend below, so unmasked results
    // lose nothing to the shift.
    const int64_t m = mask ? *mask : N;
    if (space == 1) {
        const int64_t V = (B + G + R) / 3;
        // The factor 3/4 keeps the index inside the table. Blue 255 with green and red 0 has V =
        // 85 and gives 170 * 3 / 4 + 127 = 254; blue 0 with the others at 255 has V = 170 and
        // gives 0.
        const int64_t c1 = (B - V) * 3 / 4 + H;
        const int64_t c2 = (G - V) * 3 / 4 + H;
        const int64_t v = t[0][V];
        // Takes the middle off again and undoes the 3/4. Both divisions truncate, so even identity
        // tables can shift a colour slightly.
        const int64_t b = v + (4 * t[1][c1] - 4 * H) / 3;
        const int64_t g = v + (4 * t[2][c2] - 4 * H) / 3;
        // Red has no table in this space. It is what remains of three times the value, so it also
        // takes up the rounding of the other two.
        const int64_t r = 3 * v - b - g;
        const std::array<int64_t, 3> f = {b, g, r};
        std::array<int64_t, 3> o;
        // Table results can push a channel below 0 or above N, so each one is limited here, after
        // the blend where there is one.
        for (int c = 0; c < 3; ++c)
            o[c] = m == N ? lim(f[c]) : lim((f[c] * m + (N - m) * x[c]) >> S);
        return o;
    }
    // Outside space 1 the tables run red, green, blue while the samples run blue, green, red,
    // hence the reversed indices.
    const std::array<int64_t, 3> f = {t[2][B], t[1][G], t[0][R]};
    std::array<int64_t, 3> o;
    for (int c = 0; c < 3; ++c) {
        if (space == 2 && mask) {
            // The mask saturates at half its range, and the weights add up to H, so the shift is
            // one less. Mask values 127 and 255 thus give the same result at 8 bits.
            const int64_t m2 = std::min(m, H);
            o[c] = (m2 * f[c] + (H - m2) * x[c]) >> (S - 1);
        } else {
            o[c] = m == N ? f[c] : (f[c] * m + (N - m) * x[c]) >> S;
        }
    }
    return o;
}

template <class T>
int count_mismatches(const RGBColourMatchInternalTyped<T>& k, const ZGeneralPixelMap& in,
                     const ZGeneralPixelMap* mask, const ZGeneralPixelMap& out, int space)
{
    // The tables are read back from the kernel, so the reference works with the very entries the
    // kernel used.
    const T* t[3] = {k.inq_channel_table(0), k.inq_channel_table(1), k.inq_channel_table(2)};
    int bad = 0;
    for (int y = 0; y < in.inq_height(); ++y)
        for (int x = 0; x < in.inq_width(); ++x) {
            const T* s = pixel<T>(in, x, y);
            const T* d = pixel<T>(out, x, y);
            const auto e = reference<T>(s, t, space, mask ? pixel<T>(*mask, x, y) : nullptr);
            // The counter goes up on each mismatch, but only the first one is reported, which
            // keeps a broken kernel from flooding the log.
            for (int c = 0; c < 3; ++c)
                if (d[c] != e[c] && bad++ == 0)
                    ADD_FAILURE() << "space " << space << " pixel (" << int(s[0]) << ", " << int(s[1]) << ", "
                                  << int(s[2]) << ") channel " << c << ": " << int(d[c]) << " expected " << e[c];
            if (d[3] != s[3] && bad++ == 0)
                ADD_FAILURE() << "the fourth channel is not the input's";
        }
    return bad;
}

std::vector<int> cumulative(std::vector<int> h)
{
    std::partial_sum(h.begin(), h.end(), h.begin());
    return h;
}

} // namespace

TEST(RGBColourMatchInternal, SamplingStep)
{
    // The figures agree with the square root of width * height / 65536, cut to an integer and at
    // least 1: 1024 x 1024 gives 4, and 24 million pixels give 19.1, hence 19. An empty picture
    // also gives 1, so a loop using the step still advances.
    EXPECT_EQ(colour_match::sampling_step(125, 94), 1);
    EXPECT_EQ(colour_match::sampling_step(1024, 1024), 4);
    EXPECT_EQ(colour_match::sampling_step(6000, 4000), 19);
    EXPECT_EQ(colour_match::sampling_step(0, 0), 1);
}

TEST(RGBColourMatchInternal, HistogramsOfAPicture)
{
    // A 16 x 8 picture: left half value 40, right half 200 in every channel.
    ZGeneralPixelMap pic(16, 8, bgra8), mask(16, 8, grey8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = pixel_w<uint8_t>(pic, x, y);
            p[0] = p[1] = p[2] = x < 8 ? 40 : 200;
            mask.inq_row(y)[x] = x < 8 ? 128 : 127; // the left half only counts
        }
    std::vector<int> h[3];
    // Filled with -5 so that a build which adds to the old contents instead of replacing them
    // gives wrong totals.
    for (auto& v : h)
        v.assign(256, -5);
    build_cumulative_histograms<uint8_t>(pic, nullptr, h[0].data(), h[1].data(), h[2].data(), 256, 0, true);
    // Smoothing keeps about the count; the halves split it evenly.
    EXPECT_NEAR(h[0][255], 128, 8);
    // Level 120 lies between the two values 40 and 200, so the cumulative count there holds the 64
    // pixels of the left half, out of 128 in all.
    EXPECT_NEAR(h[0][120], 64, 6);
    EXPECT_EQ(h[0][0], 0);
    build_cumulative_histograms<uint8_t>(pic, &mask, h[0].data(), h[1].data(), h[2].data(), 256, 0, true);
    // In space 0 a mask of 128 counts and 127 does not, so level 120 has already reached the
    // total.
    EXPECT_NEAR(h[0][120], h[0][255], 2);
    // Space 2 counts a mask above a third of its range: both halves.
    build_cumulative_histograms<uint8_t>(pic, &mask, h[0].data(), h[1].data(), h[2].data(), 256, 2, true);
    // A third of 255 is 85, so 127 passes as well and the right half is back in the total.
    EXPECT_NEAR(h[0][120], 64, 6);

    // A mask that selects nothing gives flat histograms: ones before
    // smoothing, so every cumulative step is about 1.
    std::fill(mask.inq_data(), mask.inq_data() + 16 * 8, uint8_t(0));
    build_cumulative_histograms<uint8_t>(pic, &mask, h[0].data(), h[1].data(), h[2].data(), 256, 1, true);
    // 256 bins of about one each add up to 256 at the end and to 128 at level 127.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(h[c][255], 256, 4);
        EXPECT_NEAR(h[c][127], 128, 4);
    }
    // An empty picture gives the same, at 16 bits too.
    ZGeneralPixelMap empty(0, 0, bgra16);
    std::vector<int> w[3];
    for (auto& v : w)
        v.assign(65536, 0);
    build_cumulative_histograms<uint16_t>(empty, nullptr, w[0].data(), w[1].data(), w[2].data(), 65536, 0, true);
    // The total must be positive before it serves as the divisor in the next check.
    EXPECT_GT(w[0][65535], 0);
    EXPECT_NEAR(static_cast<double>(w[0][32767]) / w[0][65535], 0.5, 0.01);
}

TEST(RGBColourMatchInternal, MatchTables)
{
    std::mt19937 rng(2);
    std::vector<int> counts(256);
    // The added 1 leaves no bin empty, so the cumulative curve rises at every level and each level
    // has one match. An empty bin would make two levels share a count.
    for (int& c : counts)
        c = static_cast<int>(rng() % 50) + 1;
    const std::vector<int> d = cumulative(counts);
    std::vector<uint8_t> t(256);

    // The same histogram on both sides: the identity where it rises.
    build_match_table<uint8_t>(d.data(), 256, d.data(), 256, t.data(), 256, 0.0f);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t[k], k);
    // Weight 1 (Fade 0) leaves every level.
    std::vector<int> flat(256);
    for (int i = 0; i < 256; ++i)
        flat[i] = 10 * i;
    // The two curves differ, so the identity can come from the weight alone.
    build_match_table<uint8_t>(flat.data(), 256, d.data(), 256, t.data(), 256, 1.0f);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t[k], k);
    // Half way: the mean of the matched level and the level, truncated.
    std::vector<uint8_t> pure(256);
    build_match_table<uint8_t>(flat.data(), 256, d.data(), 256, pure.data(), 256, 0.0f);
    build_match_table<uint8_t>(flat.data(), 256, d.data(), 256, t.data(), 256, 0.5f);
    // The sum is cut and not rounded: a matched level of 11 at level 4 would give 7.5 and be
    // stored as 7.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t[k], static_cast<int>(pure[k] * 0.5 + k * 0.5));
    // Totals near 2^31 on both sides: the scaled counts need 64 bits.
    std::vector<int> big(256);
    // The last entry is 256 * 8000000 = 2048000000, just under the int limit of 2147483647, so the
    // histogram itself does not overflow.
    for (int i = 0; i < 256; ++i)
        big[i] = (i + 1) * 8000000;
    build_match_table<uint8_t>(big.data(), 256, big.data(), 256, t.data(), 256, 0.0f);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t[k], k);
    // A source without a positive total gives the identity.
    std::vector<int> zero(256, 0);
    build_match_table<uint8_t>(zero.data(), 256, d.data(), 256, t.data(), 256, 0.0f);
    EXPECT_EQ(t[200], 200);

    // Between lengths: a 256-bin source in a 16-bit table gives 256 x j;
    // a 65536-bin source in an 8-bit table j / 256.
    std::vector<int> d16(65536), s16(65536);
    for (int i = 0; i < 65536; ++i)
        d16[i] = s16[i] = i + 1;
    std::vector<uint16_t> t16(65536);
    std::vector<int> s8(256);
    // Each of the 256 bins holds 256 counts, which makes the total 65536, equal to that of the
    // 16-bit side.
    for (int i = 0; i < 256; ++i)
        s8[i] = (i + 1) * 256;
    build_match_table<uint16_t>(s8.data(), 256, d16.data(), 65536, t16.data(), 65536, 0.0f);
    EXPECT_EQ(t16[0], 0);
    EXPECT_EQ(t16[65535] % 256, 0);
    // The highest source bin is 255, and 255 * 256 = 65280, so the table stops short of 65535.
    EXPECT_EQ(t16[65535], 65280);
    std::vector<int> d8(256);
    for (int i = 0; i < 256; ++i)
        d8[i] = i + 1;
    build_match_table<uint8_t>(s16.data(), 65536, d8.data(), 256, t.data(), 256, 0.0f);
    EXPECT_EQ(t[255], 255);
    // One level of play is allowed on each side, while the top entry above has to be exact.
    EXPECT_LE(t[100], 101);
    EXPECT_GE(t[100], 99);
}

TEST(RGBColourMatchInternal, ValueGreenBlueWithIdentityTables)
{
    RGBColourMatchInternalTyped<uint8_t> k;
    identity_tables(k);
    k.set_colour_space(1);
    EXPECT_EQ(one_pixel(k, 101, 100, 100), (std::array<int, 3>{100, 100, 100}));
    // V is 100. Blue goes 10 * 3 / 4 = 7, then 28 / 3 = 9, giving 109; green stays at 100; red is
    // 300 - 109 - 100 = 91.
    EXPECT_EQ(one_pixel(k, 110, 100, 90), (std::array<int, 3>{109, 100, 91}));
    // V is 85. Blue and green go -85 * 3 / 4 = -63, then -252 / 3 = -84, giving 1 each; red is 255
    // - 2 = 253.
    EXPECT_EQ(one_pixel(k, 0, 0, 255), (std::array<int, 3>{1, 1, 253}));
    k.set_colour_space(0);
    // Space 0 looks up each channel by itself, so identity tables return the colour unchanged.
    EXPECT_EQ(one_pixel(k, 101, 100, 100), (std::array<int, 3>{101, 100, 100}));
}

TEST(RGBColourMatchInternal, HalfRangeMaskOfSpaceTwo)
{
    RGBColourMatchInternalTyped<uint8_t> k;
    identity_tables(k);
    // Table 0 belongs to red, so the constant 200 is expected at bytes 2 and 6 of the output row,
    // while blue keeps its identity table.
    for (int i = 0; i < 256; ++i)
        k.inq_channel_table_for_write(0)[i] = 200;
    k.set_colour_space(2);
    k.set_use_mask(true);
    ZGeneralPixelMap in(2, 1, bgra8), mask(2, 1, grey8), out(2, 1, bgra8);
    std::fill(in.inq_data(), in.inq_data() + 8, uint8_t(10));
    mask.inq_row(0)[0] = 127;
    mask.inq_row(0)[1] = 255;
    run_whole(k, in, &mask, out);
    // The weight is 127 with a shift by 7: 25400 >> 7 = 198. Even at full strength the table's 200
    // is not quite reached.
    EXPECT_EQ(out.inq_row(0)[2], 200 * 127 / 128);
    EXPECT_EQ(out.inq_row(0)[6], 200 * 127 / 128);
    // Blue maps 10 to itself, yet the blend still costs a level: 1270 >> 7 = 9.
    EXPECT_EQ(out.inq_row(0)[0], 10 * 127 / 128);
}

TEST(RGBColourMatchInternal, EveryColour8Bit)
{
    auto mask = mask_pattern(chunk_width, chunk_height, false);
    auto in = all_colours_chunk(0);
    auto out = output_like(*in);
    const int cases[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}}; // space, masked
    for (const auto& cs : cases) {
        RGBColourMatchInternalTyped<uint8_t> k;
        // The seed depends on the space alone, so the masked and the unmasked run of a space use
        // the same tables.
        random_tables(k, 40 + cs[0]);
        k.set_colour_space(cs[0]);
        k.set_use_mask(cs[1] == 1);
        ZGeneralPixelMap* m = cs[1] ? mask.get() : nullptr;
        int bad = 0;
        // Space 0 depends on each channel alone: a quarter of the colours
        // reaches every table entry.
        const int chunks = cs[0] == 1 ? n_chunks / chunk_step : 4;
        // Stops after the first chunk with a mismatch, as the later ones would add no new
        // information.
        for (int c = 0; c < chunks && bad == 0; ++c) {
            // The chunk numbers are spread evenly over the whole range and not taken from its
            // start.
            fill_all_colours_chunk(*in, c * (n_chunks / chunks));
            run_whole(k, *in, m, *out);
            bad += count_mismatches<uint8_t>(k, *in, m, *out, cs[0]);
        }
        EXPECT_EQ(bad, 0) << "space " << cs[0] << " masked " << cs[1];
    }
}

TEST(RGBColourMatchInternal, RandomColours16Bit)
{
    auto in = random_colours16(1024, 1024, 31);
    auto mask = mask_pattern(1024, 1024, true);
    for (int space = 0; space < 3; ++space)
        for (int masked = 0; masked < 2; ++masked) {
            // Without a mask the rule for space 2 is the plain table lookup of space 0, which is
            // already covered.
            if (space == 2 && !masked)
                continue;
            auto out = output_like(*in);
            RGBColourMatchInternalTyped<uint16_t> k;
            random_tables(k, 70 + space);
            k.set_colour_space(space);
            k.set_use_mask(masked == 1);
            ZGeneralPixelMap* m = masked ? mask.get() : nullptr;
            run_whole(k, *in, m, *out);
            EXPECT_EQ(count_mismatches<uint16_t>(k, *in, m, *out, space), 0) << "space " << space;
        }
}

TEST(RGBColourMatchInternal, HistogramState)
{
    RGBColourMatchInternalTyped<uint8_t> k;
    EXPECT_EQ(k.inq_histogram_state(), RGBColourMatchInternal::no_statistics);
    k.mark_histograms_stale();
    // Marking as stale applies to histograms that exist; a kernel without any stays at
    // no_statistics.
    EXPECT_EQ(k.inq_histogram_state(), RGBColourMatchInternal::no_statistics);
    ZGeneralPixelMap pic(4, 4, bgra8);
    std::fill(pic.inq_data(), pic.inq_data() + pic.inq_row_stride() * 4, uint8_t(90));
    k.compute_target_histograms(pic, nullptr);
    EXPECT_EQ(k.inq_histogram_state(), RGBColourMatchInternal::current);
    // Once histograms have been computed, the same call does move the state, from current to
    // stale.
    k.mark_histograms_stale();
    EXPECT_EQ(k.inq_histogram_state(), RGBColourMatchInternal::stale);
}
