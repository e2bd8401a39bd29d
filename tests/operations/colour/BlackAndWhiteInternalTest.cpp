// Black And White kernels: the worked pixels, and every 8-bit colour (a
// million random 16-bit ones) against a reference written from the rule.
#include "operations/colour/BlackAndWhiteInternal.h"

#include "tests/operations/colour/support/ColourKernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

using namespace colour_test;

namespace {

// The members are filled by position in the brace initialisers of this file, so their order must
// stay brightness, colour, fuzziness. Brightness may go above 1, and the colour serves only for
// its hue.
struct Sample {
    float brightness, red, green, blue, fuzziness;
};

// The rule, step by step, for one pixel.
template <class T>
int reference_grey(int B, int G, int R, float saturated, const Sample* samples, int n, bool area)
{
    // The largest channel value at this depth. T decides only this scale; the arithmetic below is
    // the same for 8 and 16 bits.
    const float N = sizeof(T) == 1 ? 255.0f : 65535.0f;
    // Hue on a scale of six, picked by the smallest channel. Pure green gives 3 - 1 = 2, pure blue
    // 3 + 1 = 4 and pure red 5 + 1 = 6. Colours just past red towards yellow start again a little
    // above 0, while a grey returns exactly 0.
    auto hue = [](float r, float g, float b) {
        const float mx = std::max({r, g, b});
        const float mn = std::min({r, g, b});
        if (mx == mn)
            return 0.0f;
        // Comparing floats with == is exact here, because mn is a copy of one of the three. Where
        // two channels tie for the smallest, both branches agree: pure blue gives 4 through either
        // of the first two.
        if (r == mn)
            return 3.0f - (g - b) / (mx - mn);
        if (g == mn)
            return 5.0f - (b - r) / (mx - mn);
        return 1.0f - (r - g) / (mx - mn);
    };
    const float r = R / N, g = G / N, b = B / N;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float H = hue(r, g, b);
    // The equality test also catches black, where mx is 0 and the division would be 0 / 0.
    const float S = mx == mn ? 0.0f : (mx - mn) / mx;
    // Y starts from the grey that a fully saturated pixel gets when no sample matches. Samples can
    // only raise it, so their order does not matter.
    float Y = saturated * mx;
    for (int s = 0; s < n; ++s) {
        const float c = hue(samples[s].red, samples[s].green, samples[s].blue);
        // Fuzziness 0.5 gives 0.501 x 6 = 3.006. The 1.001 leaves 0.006 at fuzziness 1, so the
        // division by kappa below has no zero divisor.
        const float kappa = static_cast<float>((1.001 - static_cast<double>(samples[s].fuzziness)) * 6.0);
        // The second distance closes the circle at red. A pixel of hue 0.4 is 5.6 from a red
        // sample at 6, but 6.4 - 6 = 0.4 once shifted by a turn.
        const float d = std::min(std::fabs(H - c), std::fabs(H + 6.0f - c));
        // Kappa works in opposite directions in the two forms. At fuzziness 0.5 a sample reaches 1
        // / 3.006, about 0.33 of hue, without an Area, but 3.006 with one. A higher fuzziness
        // therefore widens the reach without an Area and narrows it with one.
        const float t = area ? d / kappa : kappa * d;
        if (t < 1.0f)
            Y = std::max(Y, static_cast<float>((1.0 - t) * samples[s].brightness * mx));
    }
    // Saturation mixes the pixel's own value with Y: a grey (S = 0) keeps its value, a pure colour
    // (S = 1) takes Y alone. The limit of 1 is needed because a sample's brightness of 2 can push
    // Y past full scale. The steps in double and the casts to float are part of the rule, since
    // the result is compared exactly.
    const float q = std::min(static_cast<float>((1.0 - S) * mx + static_cast<double>(S) * Y), 1.0f);
    // Truncated, not rounded, so a product just below a whole number loses a level.
    return static_cast<int>(q * N);
}

// T does not appear in the arguments and cannot be deduced, so callers name the depth themselves.
// With n = 0 the sample pointer is not touched.
template <class T>
void configure(BlackAndWhiteInternal& k, float saturated, const Sample* samples, int n)
{
    k.set_saturated_brightness(saturated);
    k.set_n_samples(n);
    for (int s = 0; s < n; ++s)
        k.set_sample(s, samples[s].brightness, samples[s].red, samples[s].green, samples[s].blue,
                     samples[s].fuzziness);
}

// Checks every pixel of an output against the reference (and the mask
// blend); returns the number of mismatches, reporting the first.
template <class T>
int count_mismatches(const ZGeneralPixelMap& in, const ZGeneralPixelMap* mask, const ZGeneralPixelMap& out,
                     float saturated, const Sample* samples, int n)
{
    const uint32_t M = sizeof(T) == 1 ? 255 : 65535;
    // The blend divides by 2^Q, not by M, so even a full mask darkens slightly: a grey of 85 comes
    // out as (255 x 85) >> 8 = 84.
    const int Q = sizeof(T) == 1 ? 8 : 16;
    int bad = 0;
    for (int y = 0; y < in.inq_height(); ++y)
        for (int x = 0; x < in.inq_width(); ++x) {
            const T* s = pixel<T>(in, x, y);
            const T* d = pixel<T>(out, x, y);
            // Channels are stored blue, green, red, the order the reference takes them in. The
            // presence of a mask also selects the distance form, so the caller's set_use_mask has
            // to agree with the mask it passes.
            const int grey = reference_grey<T>(s[0], s[1], s[2], saturated, samples, n, mask != nullptr);
            for (int c = 0; c < 3; ++c) {
                uint32_t expected = static_cast<uint32_t>(grey);
                if (mask) {
                    const uint32_t m = pixel<T>(*mask, x, y)[0];
                    // A zero mask is a case of its own: through the blend, 200 would become (255 x
                    // 200) >> 8 = 199 instead of staying 200. At 16 bits the sum is at most 65535
                    // x 65535, which still fits in 32 unsigned bits.
                    expected = m == 0 ? s[c] : ((M - m) * s[c] + m * expected) >> Q;
                }
                // The increment sits behind the comparison, so every mismatch is counted but only
                // the first one is printed.
                if (d[c] != expected && bad++ == 0)
                    ADD_FAILURE() << "pixel (" << int(s[0]) << ", " << int(s[1]) << ", " << int(s[2]) << ") channel "
                                  << c << ": " << int(d[c]) << " expected " << expected;
            }
            // This shares the counter with the colour channels, so it is printed only if nothing
            // has failed before it.
            if (d[3] != s[3] && bad++ == 0)
                ADD_FAILURE() << "the fourth channel is not the input's";
        }
    return bad;
}

// The hues are 6, about 2.17 and 3.75, and the fuzziness values give kappas of 3.006, 0.606 and
// 4.806, so narrow and wide reaches are both exercised. The brightness of 2 drives matching
// colours into the limit at full scale.
const Sample three_samples[3] = {
    {1.0f, 1.0f, 0.0f, 0.0f, 0.5f},
    {2.0f, 0.2f, 0.8f, 0.3f, 0.9f},
    {0.1f, 0.1f, 0.3f, 0.9f, 0.2f},
};

} // namespace

TEST(BlackAndWhiteInternal, WorkedPixels)
{
    BlackAndWhiteInternalTyped<uint8_t> k8;
    BlackAndWhiteInternalTyped<uint16_t> k16;
    k8.set_saturated_brightness(0.33333334f);
    k16.set_saturated_brightness(0.33333334f);
    // Arguments run blue, green, red, so this is pure red: saturation 1 and no sample, hence a
    // third of 255.
    EXPECT_EQ(k8.grey_of(0, 0, 255), 85);
    EXPECT_EQ(k16.grey_of(0, 0, 65535), 21845);
    EXPECT_EQ(k8.grey_of(255, 255, 255), 255);
    // Red has to sit at 6 and not at 0, because the distance to a sample adds a turn to the
    // pixel's hue and not to the sample's.
    EXPECT_FLOAT_EQ(BlackAndWhiteInternal::hue_of(1.0f, 0.0f, 0.0f), 6.0f);

    // Saturated brightness 1: every pixel becomes its largest channel, a
    // grey exactly itself at both depths.
    k8.set_saturated_brightness(1.0f);
    k16.set_saturated_brightness(1.0f);
    // Every level is tried, because dividing by N and multiplying back could land just under v,
    // and truncation would then give v - 1.
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(k8.grey_of(v, v, v), v);
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(k16.grey_of(v, v, v), v);
    EXPECT_EQ(k8.grey_of(10, 200, 30), 200);

    // A Brightness of 2 on a saturated pixel of value 0.8 is held at N.
    k8.set_saturated_brightness(0.33333334f);
    k8.set_n_samples(1);
    // Sample and pixel both have hue 6, so t is 0 and the full brightness applies: 2 x 0.8 = 1.6,
    // cut to 1.
    k8.set_sample(0, 2.0f, 1.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(k8.grey_of(0, 0, 204), 255);
    // The matching sample keeps pure red at its value.
    k8.set_sample(0, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(k8.grey_of(0, 0, 255), 255);
    // Hue 0.4 from red (6) is not matched: t = 3.006 x 0.4 > 1.
    EXPECT_EQ(k8.grey_of(0, 102, 255), 85);
}

// The count is held to 0 through 8 at both ends. The two set_sample calls use the indexes just
// outside 0 to 7 and have no expectation of their own.
TEST(BlackAndWhiteInternal, SampleCountsHeldToTheArrays)
{
    BlackAndWhiteInternalTyped<uint8_t> k;
    k.set_n_samples(11);
    EXPECT_EQ(k.n_samples, 8);
    k.set_n_samples(-3);
    EXPECT_EQ(k.n_samples, 0);
    k.set_sample(8, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f); // ignored, no write past the arrays
    k.set_sample(-1, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
}

TEST(BlackAndWhiteInternal, EveryColour8Bit)
{
    // One mask serves all chunks; the input and output pictures are likewise reused, with the
    // input refilled in place for each chunk.
    auto mask = mask_pattern(chunk_width, chunk_height, false);
    auto in = all_colours_chunk(0);
    auto out = output_like(*in);
    for (int area = 0; area < 2; ++area) {
        BlackAndWhiteInternalTyped<uint8_t> k;
        configure<uint8_t>(k, 0.4f, three_samples, 3);
        // Has to match the mask pointer handed to run_whole and count_mismatches, since the
        // reference takes its distance form from that pointer.
        k.set_use_mask(area == 1);
        int bad = 0;
        // The loop ends at the first chunk with a mismatch, so a broken kernel reports one pixel
        // instead of running through the remaining chunks.
        for (int c = 0; c < n_chunks && bad == 0; c += chunk_step) {
            fill_all_colours_chunk(*in, c);
            run_whole(k, *in, area ? mask.get() : nullptr, *out);
            bad += count_mismatches<uint8_t>(*in, area ? mask.get() : nullptr, *out, 0.4f, three_samples, 3);
        }
        EXPECT_EQ(bad, 0) << "area " << area;
    }
}

TEST(BlackAndWhiteInternal, RandomColours16Bit)
{
    // 1024 x 1024 gives 1,048,576 pixels, a sample of the 16-bit colours, which are too many to
    // visit one by one.
    auto in = random_colours16(1024, 1024, 5);
    auto mask = mask_pattern(1024, 1024, true);
    for (int area = 0; area < 2; ++area) {
        auto out = output_like(*in);
        BlackAndWhiteInternalTyped<uint16_t> k;
        configure<uint16_t>(k, 0.25f, three_samples, 3);
        k.set_use_mask(area == 1);
        run_whole(k, *in, area ? mask.get() : nullptr, *out);
        EXPECT_EQ(count_mismatches<uint16_t>(*in, area ? mask.get() : nullptr, *out, 0.25f, three_samples, 3), 0);
    }
}

TEST(BlackAndWhiteInternal, MaskZeroKeepsThePixel)
{
    ZGeneralPixelMap in(2, 1, bgra8), mask(2, 1, grey8), out(2, 1, bgra8);
    uint8_t* p = in.inq_row(0);
    const uint8_t px[8] = {10, 200, 30, 1, 250, 5, 100, 2};
    std::copy(px, px + 8, p);
    mask.inq_row(0)[0] = 0;
    mask.inq_row(0)[1] = 255;
    BlackAndWhiteInternalTyped<uint8_t> k;
    // At 1 the grey equals the largest channel, 200 for the first pixel and 250 for the second, so
    // the blend can be followed by hand.
    k.set_saturated_brightness(1.0f);
    k.set_use_mask(true);
    run_whole(k, in, &mask, out);
    // The grey of this pixel would be 200 in all three channels; finding 10, 200 and 30 shows that
    // the zero mask kept the input.
    EXPECT_EQ(out.inq_row(0)[0], 10);
    EXPECT_EQ(out.inq_row(0)[1], 200);
    EXPECT_EQ(out.inq_row(0)[2], 30);
    // A full mask: (0 x x + 255 x 250) >> 8 = 249.
    EXPECT_EQ(out.inq_row(0)[4], 249);
}

// The row form against the pixel loop through grey_of (the form before
// it), bit for bit: both depths, with and without an Area, no samples, the
// three above and eight extreme ones, over pictures of odd sizes with
// greys, ties, zeros and full scale.
TEST(BlackAndWhiteInternal, RowFormMatchesThePixelLoopBitForBit)
{
    Sample eight[8];
    for (int s = 0; s < 8; ++s) {
        const float t = float(s) / 7.0f;
        // Brightness runs from 0 to 2, blue cycles through 0, 0.5 and 1, and fuzziness alternates
        // between its ends, giving kappas of 6.006 and 0.006 by the reference's rule.
        eight[s] = {2.0f * t, t, 1.0f - t, (s % 3) / 2.0f, (s % 2) ? 1.0f : 0.0f};
    }
    struct Settings {
        float saturated;
        const Sample* samples;
        int n;
    };
    // Saturated brightness 0 leaves a pure colour black unless a sample matches it; 1 starts it at
    // its full value.
    const Settings settings[] = {{1.0f / 3.0f, nullptr, 0}, {0.4f, three_samples, 3}, {1.0f, eight, 8},
                                 {0.0f, eight, 8}};
    // Widths lie on both sides of 8 and go up to 4001, so a row form that works in blocks meets
    // rows shorter than a block, whole blocks and leftovers.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {7, 3}, {8, 2}, {9, 4}, {17, 5}, {33, 2}, {4001, 3}};
    // A fixed seed gives the same pictures on each run. The state carries on from one size to the
    // next, and unsigned overflow wraps by definition.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped. The 24
        // bits left still cover a 16-bit channel.
        return state >> 8;
    };
    for (const bool wide : {false, true})
        for (const auto& [w, h] : sizes) {
            ZGeneralPixelMap in(w, h, wide ? bgra16 : bgra8);
            const uint32_t full = wide ? 65535 : 255;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint32_t v[4];
                    for (uint32_t& c : v)
                        c = next() % (full + 1);
                    // Five draws in eight force a case that plain random colours seldom hit: a
                    // grey, a blue and green tie, a zero, a full channel, or black or white. The
                    // fourth channel stays random throughout.
                    switch (next() % 8) {
                    case 0: v[1] = v[2] = v[0]; break;
                    case 1: v[1] = v[0]; break;
                    case 2: v[next() % 3] = 0; break;
                    case 3: v[next() % 3] = full; break;
                    case 4: v[0] = v[1] = v[2] = (next() % 2) ? full : 0; break;
                    default: break;
                    }
                    for (int c = 0; c < 4; ++c) {
                        if (wide)
                            pixel_w<uint16_t>(in, x, y)[c] = uint16_t(v[c]);
                        else
                            pixel_w<uint8_t>(in, x, y)[c] = uint8_t(v[c]);
                    }
                }
            auto mask = mask_pattern(w, h, wide);
            for (const Settings& s : settings)
                for (int area = 0; area < 2; ++area) {
                    SCOPED_TRACE(::testing::Message() << (wide ? 16 : 8) << " bits, " << w << " x " << h << ", "
                                                      << s.n << " samples, saturated " << s.saturated
                                                      << (area ? ", area" : ""));
                    std::unique_ptr<BlackAndWhiteInternal> k;
                    if (wide)
                        k = std::make_unique<BlackAndWhiteInternalTyped<uint16_t>>();
                    else
                        k = std::make_unique<BlackAndWhiteInternalTyped<uint8_t>>();
                    k->set_saturated_brightness(s.saturated);
                    k->set_n_samples(s.n);
                    for (int i = 0; i < s.n; ++i)
                        k->set_sample(i, s.samples[i].brightness, s.samples[i].red, s.samples[i].green,
                                      s.samples[i].blue, s.samples[i].fuzziness);
                    k->set_use_mask(area == 1);
                    auto rows = output_like(in);
                    auto loop = output_like(in);
                    // Both forms run on the same kernel with only this switch changed, so a
                    // difference cannot come from the settings.
                    k->use_row_form = true;
                    run_whole(*k, in, area ? mask.get() : nullptr, *rows);
                    k->use_row_form = false;
                    run_whole(*k, in, area ? mask.get() : nullptr, *loop);
                    int bad = 0;
                    for (int y = 0; y < h; ++y) {
                        // Only the bytes that hold pixels are compared; anything a row has beyond
                        // them is left out.
                        const size_t bytes = size_t(w) * size_t(in.inq_bytes_per_pixel());
                        if (std::memcmp(rows->inq_row(y), loop->inq_row(y), bytes) != 0 && bad++ == 0)
                            ADD_FAILURE() << "row " << y << " differs";
                    }
                }
        }
}
