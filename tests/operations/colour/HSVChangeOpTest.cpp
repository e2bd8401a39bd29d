// Hue Saturation Brightness: the sample matching, the tone curves, the
// pixel rule over every colour against a reference, and the kind with its
// 67 parameters.
#include "operations/colour/HSVChangeOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "tests/operations/colour/ToneReference.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// The hue-saturation colour of hue h (252 per turn) and saturation s at
// full value, red, green, blue truncated from x 255.
void reference_colour(int h, int s, int rgb[3])
{
    // Without saturation the hue has no say, and full value is white.
    if (s == 0) {
        rgb[0] = rgb[1] = rgb[2] = 255;
        return;
    }
    // A turn has six sectors of 42 steps. Hue 21 at saturation 255 gives f = 0.5 in sector 0, so t
    // is 0.5 and the colour 255, 127, 0. Hue 252 gives 6 and is taken back to sector 0.
    float f = float(h) / 252.0f * 6.0f;
    if (f >= 6.0f)
        f -= 6.0f;
    const int i = int(std::floor(f));
    const float frac = f - float(i);
    const float sat = float(s) / 255.0f;
    const float p = 1 - sat, q = 1 - frac * sat, t = 1 - (1 - frac) * sat;
    float r, g, b;
    switch (i) {
    case 0: r = 1; g = t; b = p; break;
    case 1: r = q; g = 1; b = p; break;
    case 2: r = p; g = 1; b = t; break;
    case 3: r = p; g = q; b = 1; break;
    case 4: r = t; g = p; b = 1; break;
    default: r = 1; g = p; b = q; break;
    }
    rgb[0] = int(r * 255.0f);
    rgb[1] = int(g * 255.0f);
    rgb[2] = int(b * 255.0f);
}

// The field order matters, as the tests fill samples by position: three colour channels from 0 to
// 1, the fuzziness, then the five adjustments.
struct Sample {
    float r, g, b, fuzziness, hue, saturation, brightness, gamma, contrast;
};

// The defaults change nothing. Clipping and detail start at 0.5 and not 0, which is harmless
// because they shape the curve only together with the other tone values.
struct Settings {
    float hue = 0, saturation = 0, brightness = 0, gamma = 0, contrast = 0, exposure = 0, clipping = 0.5f,
          detail = 0.5f, vibrance = 0;
    std::vector<Sample> samples;
};

// The HSV change written out plainly for one pixel at a time, as the
// operation is meant to work, without the kernel's tables or shortcuts.
class Reference {
public:
    Reference(const Settings& s, int N) : s(s), N(N)
    {
        // One entry for each value from 0 to N, hence N + 1.
        tone.resize(size_t(N) + 1);
        for (int i = 0; i <= N; ++i)
            tone[size_t(i)] = tone_reference::hsv_tone_entry(i, N, s.brightness, s.gamma, s.contrast, s.exposure,
                                                             s.clipping, s.detail);
        for (const Sample& x : s.samples) {
            std::vector<int> t(size_t(N) + 1);
            // A sample has no exposure or highlight values of its own, so its curve is built with
            // zeros for them.
            for (int i = 0; i <= N; ++i)
                t[size_t(i)] = tone_reference::hsv_tone_entry(i, N, x.brightness, x.gamma, x.contrast, 0, 0, 0);
            sample_tone.push_back(t);
            const double f = x.fuzziness;
            // The width multiplies the hue distance, so a larger one means a narrower match.
            // Fuzziness 0.5 gives 126 and 1 gives 0, which matches every hue; below 0.1 the other
            // formula climbs steeply, to 2268 at 0.
            width.push_back(int(f < 0.1 ? 22.68 / (f + 0.01) : (1 - f) * 252));
            const float r = x.r * 255, g = x.g * 255, b = x.b * 255;
            const int mx = int(std::max({r, g, b})), mn = int(std::min({r, g, b}));
            int c = 0;
            if (mx != mn) {
                // The smallest channel picks the sector pair, and ties go to the earlier branch.
                // For pure red, green is smallest and the centre is 210 + 42 = 252, not 0. A grey
                // keeps centre 0.
                if (r <= g && r <= b)
                    c = 126 - 42 * int(g - b) / (mx - mn);
                else if (g <= b)
                    c = 210 - 42 * int(b - r) / (mx - mn);
                else
                    c = 42 - 42 * int(r - g) / (mx - mn);
            }
            centre.push_back(c);
        }
    }

    void apply(const int in[3], int m, bool masked, int out[3]) const
    {
        // A pixel the mask leaves out is copied exactly. Passing it through the calculation could
        // cost it a level.
        if (masked && m == 0) {
            for (int c = 0; c < 3; ++c)
                out[c] = in[c];
            return;
        }
        const int B = in[0], G = in[1], R = in[2];
        const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
        int H = 0, S0 = 0;
        if (mx != mn) {
            if (R == mn)
                H = 3 * 42 - 42 * (G - B) / (mx - mn);
            else if (G == mn)
                H = 5 * 42 - 42 * (B - R) / (mx - mn);
            else
                H = 42 - 42 * (R - G) / (mx - mn);
            // Inside this branch the largest channel is above the smallest and so above 0, which
            // keeps the division valid.
            S0 = 255 * (mx - mn) / mx;
        }
        int V = tone[size_t(mx)];
        int S = S0 + floor_shift(int(s.saturation * 255.0) * S0, 8);
        // Vibrance works on the saturation already changed by the line before, and with its
        // square, so the two steps cannot be swapped.
        S = S + floor_shift(int(s.vibrance * 255.0) * S * S, 16);
        H += int(s.hue * 252.0);
        // Under a mask the reach doubles: a sample of width 126 acts up to 43 hue steps away
        // without a mask and up to 86 with one.
        const int L = masked ? 10922 : 5461;
        for (size_t k = 0; k < s.samples.size(); ++k) {
            // The wrap is tried only by adding a turn to the pixel's hue. A hue of 10 is 12 steps
            // from a centre of 250, but a hue of 251 counts as 250 steps from a centre of 1.
            const int D = std::min(std::abs(H - centre[k]), std::abs(H + 252 - centre[k]));
            const int P = D * width[k];
            if (P >= L)
                continue;
            // At the centre the weight equals the pixel's original saturation, and it falls to 0
            // at the edge of the reach. A grey has weight 0, so samples cannot shift its hue or
            // saturation.
            const int w = (L - P) * S0 / L;
            // Hue, saturation and value carry over into the next round, so the second sample is
            // matched against the hue the first one left and the order of samples matters.
            H += floor_shift(int(s.samples[k].hue * 252.0) * w, 8);
            S += floor_shift(int(s.samples[k].saturation * 255.0) * w, 8);
            // The weights add up to 255 while the shift divides by 256, so the value stays within
            // the table but even a neutral sample in reach can lower it: 255 becomes 255 * 255 >>
            // 8 = 254.
            V = floor_shift((255 - w) * V + w * sample_tone[k][size_t(V)], 8);
        }
        // The remainder of a negative number is negative, so a turn is added and the remainder
        // taken again: -10 becomes 242.
        H = ((H % 252) + 252) % 252;
        S = std::clamp(S, 0, 255);
        int rgb[3];
        reference_colour(H, S, rgb);
        // Back to blue, green, red, the order of the input. The shift by 8 costs white a level,
        // 255 * 255 >> 8 = 254.
        const int result[3] = {(rgb[2] * V) >> 8, (rgb[1] * V) >> 8, (rgb[0] * V) >> 8};
        for (int c = 0; c < 3; ++c)
            out[c] = masked ? reference_blend(result[c], in[c], m, N == 65535) : result[c];
    }

private:
    // Rounds down for negative numbers too, as an arithmetic right shift does: -300 over 256 gives
    // -2, where integer division would give -1.
    static int floor_shift(int v, int bits) { return int(std::floor(double(v) / double(1 << bits))); }

    Settings s;
    int N;
    std::vector<int> tone;
    std::vector<std::vector<int>> sample_tone;
    std::vector<int> width, centre;
};

// Sets up a kernel of depth T from the same settings the reference takes, so that both can be run
// on one picture.
template <class T>
std::unique_ptr<HSVChangeInternalTyped<T>> kernel_for(const Settings& s)
{
    auto k = std::make_unique<HSVChangeInternalTyped<T>>();
    k->set_global_adjustments(s.hue, s.saturation, s.brightness, s.gamma, s.contrast, s.exposure, s.clipping,
                              s.detail, s.vibrance);
    k->set_n_samples(int(s.samples.size()));
    for (size_t i = 0; i < s.samples.size(); ++i) {
        const Sample& x = s.samples[i];
        k->set_sample_adjustments(int(i), x.hue, x.saturation, x.brightness, x.gamma, x.contrast);
        k->set_sample_colour(int(i), x.r, x.g, x.b, x.fuzziness);
    }
    return k;
}

TEST(HSVChangeKernelTest, MatchWidthAndHueCentres)
{
    HSVChangeInternalTyped<uint8_t> k;
    struct Case {
        float fuzziness;
        int width;
    };
    // The value 0.1f is slightly more than 0.1 once widened to double, so it takes the linear
    // formula: 0.9 * 252 = 226.8, cut to 226. Just below, 22.68 / 0.109 gives 208.
    for (const Case c : {Case{0.0f, 2268}, Case{0.5f, 126}, Case{1.0f, 0}, Case{0.1f, 226}, Case{0.099f, 208}}) {
        k.set_sample_colour(0, 1, 0, 0, c.fuzziness);
        EXPECT_EQ(k.match_width[0], c.width) << c.fuzziness;
    }
    struct Hue {
        float r, g, b;
        int centre;
    };
    // The six pure colours lie 42 steps apart, from yellow at 42 to red at 252. Grey has no hue
    // and gets 0.
    for (const Hue h : {Hue{1, 1, 0, 42}, Hue{0, 1, 0, 84}, Hue{0, 1, 1, 126}, Hue{0, 0, 1, 168}, Hue{1, 0, 1, 210},
                        Hue{1, 0, 0, 252}, Hue{0.5f, 0.5f, 0.5f, 0}}) {
        k.set_sample_colour(3, h.r, h.g, h.b, 0.5f);
        EXPECT_EQ(k.hue_centre[3], h.centre) << h.r << h.g << h.b;
    }
    k.set_n_samples(12);
    EXPECT_EQ(k.n_samples, 8) << "the count never indexes past the sample arrays";
    k.set_n_samples(-3);
    EXPECT_EQ(k.n_samples, 0);
}

TEST(HSVChangeKernelTest, HueDistanceWrapsFromBelowOnly)
{
    // A sample of fuzziness 1 (width 0) acts on every hue; with a narrow
    // width the distance decides. Hue 10 is 12 steps from 250; hue 251 is
    // 250 steps from 1.
    auto run_one = [](int b, int g, int r, int centre, int width) {
        HSVChangeInternalTyped<uint8_t> k;
        k.set_global_adjustments(0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0);
        k.set_n_samples(1);
        // A hue change of 0.5 is 126 steps, so a sample in reach moves the colour visibly, while
        // the neutral whole-picture values add nothing of their own.
        k.set_sample_adjustments(0, 0.5f, 0, 0, 0, 0);
        // Centre and width are written straight into the kernel, which allows pairs that no sample
        // colour and fuzziness would produce.
        k.hue_centre[0] = centre;
        k.match_width[0] = width;
        ZGeneralPixelMap in(1, 1, bgra8), out(1, 1, bgra8);
        set_channel(in, 0, 0, 0, b);
        set_channel(in, 0, 0, 1, g);
        set_channel(in, 0, 0, 2, r);
        run_bands(k, in, nullptr, out, 1);
        return std::array<int, 3>{channel(out, 0, 0, 0), channel(out, 0, 0, 1), channel(out, 0, 0, 2)};
    };
    // The width of 100000 puts the sample out of reach of every pixel at least one step from
    // centre 0, so this is the result without a sample. It would not serve for a pixel of hue 0.
    auto unchanged = [&](int b, int g, int r) { return run_one(b, g, r, 0, 100000); };
    // Blue 0, green 60, red 252: hue 42 - 42 * 192 / 252 = 10.
    EXPECT_NE(run_one(0, 60, 252, 250, 300), unchanged(0, 60, 252)) << "12 steps x 300 < 5461: acts";
    EXPECT_EQ(run_one(0, 60, 252, 250, 456), unchanged(0, 60, 252)) << "12 x 456 = 5472: out of reach";
    // Blue 6, green 0, red 252: hue 210 + 42 * 246 / 252 = 251, 250 steps
    // from a centre of 1 (not 2 through the wrap).
    EXPECT_EQ(run_one(6, 0, 252, 1, 22), unchanged(6, 0, 252)) << "250 x 22 = 5500";
    // Here the sample barely acts: the weight is (5461 - 5250) * 255 / 5461 = 9, which moves the
    // hue by 126 * 9 >> 8 = 4 steps.
    EXPECT_NE(run_one(6, 0, 252, 1, 21), unchanged(6, 0, 252)) << "250 x 21 = 5250";
}

TEST(HSVChangeKernelTest, FullTurnHueLetsTheKernelRun)
{
    Settings s;
    // A full turn is an offset of 252 steps, which the wrap brings back to the same hue. The
    // setting still counts as a change, so what remains visible is the kernel's own rounding.
    s.hue = 1.0f;
    for (int wide = 0; wide < 2; ++wide) {
        ZGeneralPixelMap in(2, 1, wide ? bgra16 : bgra8), out(2, 1, wide ? bgra16 : bgra8);
        const int full = wide ? 65535 : 255;
        for (int c = 0; c < 3; ++c) {
            set_channel(in, 0, 0, c, full);
            set_channel(in, 1, 0, c, c == 2 ? full : 0);
        }
        std::unique_ptr<HSVChangeInternal> k;
        if (wide)
            k = kernel_for<uint16_t>(s);
        else
            k = kernel_for<uint8_t>(s);
        run_bands(*k, in, nullptr, out, 1);
        // The product with the colour table is divided by 256: 255 * 255 >> 8 = 254 and 65535 *
        // 255 >> 8 = 65279.
        EXPECT_EQ(channel(out, 0, 0, 0), wide ? 65279 : 254) << "white";
        EXPECT_EQ(channel(out, 1, 0, 2), wide ? 65279 : 254) << "red keeps its hue";
        EXPECT_EQ(channel(out, 1, 0, 1), 0);
    }
}

TEST(HSVChangeKernelTest, ToneCurveEdges)
{
    std::vector<uint8_t> t8(256);
    build_hsv_tone_table(t8.data(), 255, 0, 0, 0, 0, 0.3f, 0.9f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t8[size_t(i)], i) << "neutral whatever the highlight values";
    std::vector<uint16_t> t16(65536);
    // The arguments after N are brightness, gamma, contrast, exposure, clipping and detail, so
    // this is exposure 1, which doubles. Entry 24575 is 0.375 of full scale and gives 49150; above
    // that the curve bends, as twice 40000 would already pass 65535.
    build_hsv_tone_table(t16.data(), 65535, 0, 0, 0, 1, 0.5f, 0.5f);
    EXPECT_EQ(t16[24575], 49150) << "doubles up to 0.375";
    EXPECT_GT(t16[40000], 49151);
    EXPECT_LT(t16[60000], 65535);
    build_hsv_tone_table(t16.data(), 65535, 0, 0, 0, 1, 0.0f, 0.5f);
    EXPECT_EQ(t16[40000], 65535) << "without clipping control it clips";
    // Negative exposure halves 204 to 102 but bends near the top, where 255 comes down only to
    // 238.
    build_hsv_tone_table(t8.data(), 255, 0, 0, 0, -0.5f, 0.5f, 0.5f);
    EXPECT_EQ(t8[204], 102);
    EXPECT_EQ(t8[255], int(255 * std::pow(0.5, 0.1) + 0.5));
    // Gamma -1 is the edge where even entry 0 comes out at full scale.
    build_hsv_tone_table(t8.data(), 255, 0, -1, 0, 0, 0.5f, 0.5f);
    EXPECT_EQ(t8[0], 255);
    for (int N : {255, 65535}) {
        // For N = 255 only the first 256 entries of the 16-bit table are filled, and the loop
        // reads no further.
        build_hsv_tone_table(t16.data(), N, 0.7f, 0.4f, -0.6f, 0.8f, 0.4f, 0.2f);
        for (int i = 0; i <= N; ++i)
            ASSERT_EQ(t16[size_t(i)], tone_reference::hsv_tone_entry(i, N, 0.7f, 0.4f, -0.6f, 0.8f, 0.4f, 0.2f)) << i;
    }
}

// Every whole-picture value is away from neutral. The three samples cover the three kinds of
// match: an ordinary fuzziness of 0.3, one of 0.05 below the 0.1 threshold, and 1.0, which reaches
// all hues, so that their effects overlap.
Settings busy_settings()
{
    Settings s;
    s.hue = 0.1f;
    s.saturation = 0.3f;
    s.brightness = 0.2f;
    s.gamma = -0.2f;
    s.contrast = 0.4f;
    s.exposure = 0.3f;
    s.clipping = 0.5f;
    s.detail = 0.4f;
    s.vibrance = -0.4f;
    s.samples = {{1.0f, 0.2f, 0.1f, 0.3f, 0.2f, -0.5f, 0.6f, 0.3f, -0.2f},
                 {0.1f, 0.6f, 0.9f, 0.05f, -0.3f, 0.7f, -0.4f, 0.0f, 0.5f},
                 {0.3f, 0.9f, 0.2f, 1.0f, 0.05f, 0.1f, 0.2f, -0.1f, 0.1f}};
    return s;
}

TEST(HSVChangeKernelTest, EveryColourMatchesTheReference)
{
    const Settings s = busy_settings();
    for (int wide = 0; wide < 2; ++wide) {
        SCOPED_TRACE(wide);
        const int N = wide ? 65535 : 255;
        auto in = wide ? make_colour_sweep16(41) : make_colour_sweep8();
        auto mask = make_sweep_mask(in->inq_width(), in->inq_height(), wide ? grey16 : grey8, 8);
        const Reference ref(s, N);
        std::unique_ptr<HSVChangeInternal> k;
        if (wide)
            k = kernel_for<uint16_t>(s);
        else
            k = kernel_for<uint8_t>(s);
        for (int masked = 0; masked < 2; ++masked) {
            // Has to agree with the mask handed to run_bands, since the expected reach differs
            // with and without one.
            k->set_use_mask(masked != 0);
            ZGeneralPixelMap out(in->inq_width(), in->inq_height(), in->inq_pixel_type());
            run_bands(*k, *in, masked ? mask.get() : nullptr, out);
            // Rows stop once five mismatches are counted, and only the first four are printed, so
            // a broken kernel does not flood the log.
            int failures = 0;
            for (int y = 0; y < in->inq_height() && failures < 5; ++y)
                for (int x = 0; x < in->inq_width(); ++x) {
                    const int px[3] = {channel(*in, x, y, 0), channel(*in, x, y, 1), channel(*in, x, y, 2)};
                    int expected[3];
                    // The mask value is passed even when unmasked; the reference then ignores it.
                    ref.apply(px, channel(*mask, x, y, 0), masked != 0, expected);
                    for (int c = 0; c < 3; ++c)
                        if (channel(out, x, y, c) != expected[c] && ++failures < 5)
                            ADD_FAILURE() << x << "," << y << " c" << c << " in " << px[0] << "/" << px[1] << "/"
                                          << px[2] << ": " << channel(out, x, y, c) << " != " << expected[c];
                }
        }
    }
}

// The kernel's pixel loop as it stood before the eight-pixel rows, one
// pixel at a time over the whole picture: the reference of the bit-exact
// check below.
template <class T>
void previous_hsb(const HSVChangeInternalTyped<T>& k, const ZGeneralPixelMap& in, const ZGeneralPixelMap* mask,
                  ZGeneralPixelMap& out)
{
    // M is the full scale of the depth and Q its number of bits, so the blend weighs by M but
    // divides by M + 1.
    constexpr uint32_t M = HSVChangeInternalTyped<T>::N;
    constexpr int Q = sizeof(T) == 1 ? 8 : 16;
    const int32_t reach = mask ? 10922 : 5461;
    for (int y = 0; y < in.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in.inq_row(y));
        T* d = reinterpret_cast<T*>(out.inq_row(y));
        const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
        for (int x = 0; x < in.inq_width(); ++x) {
            const T* p = s + 4 * x;
            T* q = d + 4 * x;
            const int32_t b = p[0], g = p[1], r = p[2];
            // Alpha is copied before the mask is looked at, because the branch for a mask value of
            // 0 writes the three colours and leaves.
            q[3] = p[3];
            uint32_t mv = 0;
            if (mask) {
                mv = m[x];
                if (mv == 0) {
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    continue;
                }
            }
            const int32_t top = std::max(r, std::max(g, b));
            const int32_t bottom = std::min(r, std::min(g, b));
            int32_t hue = 0;
            if (top != bottom) {
                if (r == bottom)
                    hue = 42 * 3 - 42 * (g - b) / (top - bottom);
                else if (g == bottom)
                    hue = 42 * 5 - 42 * (b - r) / (top - bottom);
                else
                    hue = 42 - 42 * (r - g) / (top - bottom);
            }
            const int32_t s0 = top == bottom ? 0 : 255 * (top - bottom) / top;
            int32_t value = k.tone_table[top];
            // The change may be negative, and the expected results rely on the shift rounding
            // down, as floor_shift() does in the reference.
            int32_t sat = s0 + ((k.saturation_change * s0) >> 8);
            sat = sat + ((k.vibrance * sat * sat) >> 16);
            hue += k.hue_offset;
            for (int j = 0; j < k.n_samples; ++j) {
                const int32_t c = k.hue_centre[j];
                const int32_t distance = std::min(std::abs(hue - c), std::abs(hue + 252 - c));
                const int32_t reached = distance * k.match_width[j];
                if (reached >= reach)
                    continue;
                const int32_t weight = (reach - reached) * s0 / reach;
                hue += (k.sample_hue_offset[j] * weight) >> 8;
                sat += (k.sample_saturation_change[j] * weight) >> 8;
                value = ((255 - weight) * value + weight * int32_t(k.sample_tone_table[j][value])) >> 8;
            }
            hue %= 252;
            if (hue < 0)
                hue += 252;
            // Hue and saturation must be inside 0 to 251 and 0 to 255 before the lookup: the hue
            // picks a row of the table and the saturation a triple of bytes within it.
            sat = std::clamp(sat, 0, 255);
            const uint8_t* rgb = k.hsv_table[hue] + 3 * sat;
            const uint32_t rr = (uint32_t(rgb[0]) * uint32_t(value)) >> 8;
            const uint32_t gg = (uint32_t(rgb[1]) * uint32_t(value)) >> 8;
            const uint32_t bb = (uint32_t(rgb[2]) * uint32_t(value)) >> 8;
            if (mask) {
                // The sum is at most M * M, and 65535 * 65535 = 4,294,836,225 still fits an
                // unsigned 32-bit number. In signed arithmetic it would overflow.
                q[2] = T(((M - mv) * p[2] + mv * rr) >> Q);
                q[1] = T(((M - mv) * p[1] + mv * gg) >> Q);
                q[0] = T(((M - mv) * p[0] + mv * bb) >> Q);
            } else {
                q[2] = T(rr);
                q[1] = T(gg);
                q[0] = T(bb);
            }
        }
    }
}

// Random channels with greys, ties, zeros and full scale mixed in.
std::unique_ptr<ZGeneralPixelMap> awkward_picture(int width, int height, bool wide, uint32_t seed)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, wide ? bgra16 : bgra8);
    const int full = wide ? 65535 : 255;
    // The sequence depends only on the seed, so a failing picture comes out the same on the next
    // run.
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return state >> 8;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v[4];
            for (int& c : v)
                c = int(next() % uint32_t(full + 1));
            // Five of the eight cases force an edge value and the other three leave the pixel
            // random. Alpha stays random throughout, so a wrongly written alpha shows.
            switch (next() % 8) {
            case 0: v[1] = v[2] = v[0]; break;             // grey
            case 1: v[1] = v[0]; break;                    // a tie
            case 2: v[next() % 3] = 0; break;
            case 3: v[next() % 3] = full; break;
            case 4: v[0] = v[1] = v[2] = (next() % 2) ? full : 0; break;
            default: break;
            }
            for (int c = 0; c < 4; ++c)
                set_channel(*map, x, y, c, v[c]);
        }
    return map;
}

// The expected picture is made from the kernel's own tables, so this test judges the pixel loop
// alone; whether the tables are right is left to the tests above.
TEST(HSVChangeKernelTest, RowsMatchThePreviousPixelLoopBitForBit)
{
    Settings extremes;
    extremes.hue = 1.0f;
    extremes.saturation = -1.0f;
    extremes.vibrance = 1.0f;
    extremes.brightness = 3.0f;
    extremes.contrast = 4.0f;
    extremes.exposure = 5.0f;
    extremes.clipping = 1.0f;
    extremes.detail = 1.0f;
    Settings crowded;
    crowded.hue = -1.0f;
    crowded.saturation = 1.0f;
    crowded.vibrance = -1.0f;
    crowded.gamma = 5.0f;
    crowded.contrast = -1.5f;
    crowded.exposure = -1.0f;
    for (int i = 0; i < 8; ++i) {
        const float t = float(i) / 7.0f;
        // Fuzziness 0 gives width 2268, so these samples reach only 2 hue steps without a mask and
        // 4 with one. The second kind, with fuzziness 1, has width 0 and acts on every hue, so all
        // eight apply to each pixel in turn.
        const Sample strong{t, 1 - t, 0.5f * t, 0, (i % 2) ? 1.0f : -1.0f, (i % 3) ? 1.0f : -1.0f, 3.0f - t,
                            5.0f * t - 1, 4.0f};
        const Sample everywhere{1 - t, t, 0.3f, 1.0f, 0.3f - t, t - 0.5f, -3.0f, -1.0f, -1.5f};
        extremes.samples.push_back(strong);
        crowded.samples.push_back(everywhere);
    }
    const Settings table[] = {Settings(), busy_settings(), extremes, crowded};
    // The widths lie around multiples of eight: shorter than one group, exactly one, and groups
    // with a remainder, up to 4001 = 500 * 8 + 1.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {7, 3}, {8, 2}, {9, 4}, {17, 5}, {31, 2}, {4001, 3}};
    for (int wide = 0; wide < 2; ++wide)
        for (size_t t = 0; t < std::size(table); ++t)
            for (const auto& [w, h] : sizes)
                for (int masked = 0; masked < 2; ++masked) {
                    SCOPED_TRACE(::testing::Message() << (wide ? 16 : 8) << " bits, settings " << t << ", " << w
                                                      << " x " << h << (masked ? ", masked" : ""));
                    // The seed comes from the size and the settings, so each combination gets its
                    // own picture while the masked and unmasked runs share one.
                    auto in = awkward_picture(w, h, wide != 0, uint32_t(w * 131 + h * 7 + t));
                    auto mask = make_sweep_mask(w, h, wide ? grey16 : grey8, uint32_t(w + t));
                    std::unique_ptr<HSVChangeInternal> k;
                    if (wide)
                        k = kernel_for<uint16_t>(table[t]);
                    else
                        k = kernel_for<uint8_t>(table[t]);
                    k->set_use_mask(masked != 0);
                    ZGeneralPixelMap expected(w, h, in->inq_pixel_type());
                    if (wide)
                        previous_hsb(static_cast<HSVChangeInternalTyped<uint16_t>&>(*k), *in,
                                     masked ? mask.get() : nullptr, expected);
                    else
                        previous_hsb(static_cast<HSVChangeInternalTyped<uint8_t>&>(*k), *in,
                                     masked ? mask.get() : nullptr, expected);
                    // Runs the same kernel with wide rows on and off. Both ways must match the
                    // expected picture to the last bit, alpha included.
                    for (const bool rows : {true, false}) {
                        k->use_wide_rows = rows;
                        ZGeneralPixelMap out(w, h, in->inq_pixel_type());
                        run_bands(*k, *in, masked ? mask.get() : nullptr, out);
                        EXPECT_TRUE(same_pixels(out, expected)) << (rows ? "rows" : "pixel by pixel");
                    }
                }
}

class HSVChangeOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_colour_test_kinds(); }
    OperationNet net{"HSB", 100};
};

// The 67 parameters are 11 for the whole picture and 8 samples of 7. The kind describes all of
// them, while an operation shows only those of the samples its count includes.
TEST_F(HSVChangeOpTest, KindParametersGroupsAndStoredOrder)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(46);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaHSVChangeOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Hue Saturation Brightness"));
    EXPECT_EQ(meta->inq_secondary_id(), 62);
    EXPECT_EQ(meta->inq_accepted_input_types(0), 4);
    EXPECT_EQ(meta->inq_n_parameters(), 11);
    EXPECT_EQ(meta->inq_group_name(0), QStringLiteral("Color 1"));
    EXPECT_EQ(meta->inq_group_name(7), QStringLiteral("Color 8"));
    EXPECT_TRUE(meta->is_count_parameter(meta->inq_parameter(10)));
    EXPECT_FALSE(meta->is_count_parameter(meta->inq_parameter(9)));
    // Index 66 is the last parameter of the last sample, and its extra value 7 is that sample's
    // number counted from 0.
    EXPECT_EQ(meta->inq_parameter(66)->inq_name(), QStringLiteral("Contrast"));
    EXPECT_EQ(meta->inq_parameter(66)->inq_extra_value(), 7);
    EXPECT_EQ(meta->inq_parameter(67), nullptr);
    // Sample parameters start at 11 with the colour, so 12 is the fuzziness of the first one.
    const auto* fuzz = static_cast<const MetaParameterTyped<float>*>(meta->inq_parameter(12));
    EXPECT_EQ(fuzz->slider_minimum, 0.1f);
    EXPECT_EQ(fuzz->slider_maximum, 0.5f);

    std::unique_ptr<PixelMapOperation> owned(meta->create_operation());
    auto* op = static_cast<HSVChangeOp*>(owned.get());
    EXPECT_EQ(op->inq_n_parameters(), 11);
    EXPECT_EQ(op->inq_n_parameter_groups(), 1);
    op->count_parameter()->set_value(3);
    // 11 + 3 * 7 = 32 parameters, in one group for the whole picture and one for each of the three
    // samples. Groups 0 to 2 are then active and group 3 is not.
    EXPECT_EQ(op->inq_n_parameters(), 32);
    EXPECT_EQ(op->inq_n_parameter_groups(), 4);
    EXPECT_TRUE(op->is_parameter_group_active(2));
    EXPECT_FALSE(op->is_parameter_group_active(3));
    EXPECT_EQ(op->inq_max_n_parameters(), 67);
    // All 67 are stored even though the count is 3 here, so the record does not change its length
    // with the count.
    ASSERT_EQ(op->inq_n_stored_parameters(), 67);

    // The stored order: Area, the five whole-picture tone values, the count,
    // the samples, then the four added later.
    std::vector<Parameter*> expected{op->inq_parameter(0), op->inq_parameter(5), op->inq_parameter(6),
                                     op->inq_parameter(7), op->inq_parameter(8), op->inq_parameter(9),
                                     op->inq_parameter(10)};
    for (int i = 11; i < 67; ++i)
        expected.push_back(op->inq_parameter(i));
    for (int i = 1; i <= 4; ++i)
        expected.push_back(op->inq_parameter(i));
    for (int j = 0; j < 67; ++j)
        EXPECT_EQ(op->inq_stored_parameter(j), expected[size_t(j)]) << j;
    // 7 leading parameters and 56 of the samples put the first of the later four at index 63.
    EXPECT_EQ(op->inq_stored_parameter(63)->inq_name(), QStringLiteral("Exposure"));
    EXPECT_EQ(op->inq_stored_parameter(67), nullptr);
    // With 67 different entries the stored order leaves none out and repeats none.
    std::set<Parameter*> distinct(expected.begin(), expected.end());
    EXPECT_EQ(distinct.size(), 67u);
}

// A sample's tables are built when a render finds it active. Change flags alone cannot decide
// that, as a new kernel starts without tables while the flags may already be settled.
TEST_F(HSVChangeOpTest, SamplesComeAndGoWithTheirTables)
{
    PixelMapOperation* source = add_map_source(net, make_pattern(24, 16, bgra8).release());
    auto* op = static_cast<HSVChangeOp*>(net.add_operation(OpTypeIds::hsv_change, 1, 0, nullptr));
    net.set_input(op, source, 0, 0);
    EXPECT_FALSE(op->has_effect()) << "no samples, whole-picture values at 0";
    net.set_parameter(op->global_parameter(2), 0.8f);
    EXPECT_FALSE(op->has_effect()) << "highlight values are not part of the test";

    int counted = 0;
    QObject::connect(op, &PixelMapOperation::n_parameters_changed, [&counted] { ++counted; });
    net.set_parameter(op->count_parameter(), 1);
    // One change of the count gives exactly one signal.
    EXPECT_EQ(counted, 1);
    net.set_parameter(op->colour_parameter(0), ZF_Pixel(1, 0, 0, 1));
    // A hue, saturation or tone value must differ from 0 before a sample counts as an effect; here
    // one value of sample 0 is set to 0.3.
    net.set_parameter(op->sample_parameter(0, 1), 0.3f);
    EXPECT_TRUE(op->has_effect());
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_kernel()->has_sample_tables(0));
    EXPECT_FALSE(op->inq_kernel()->has_sample_tables(1));

    // Sample 1 was never active: its flags are still set from creation.
    net.set_parameter(op->count_parameter(), 2);
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_kernel()->has_sample_tables(1));

    // Sample 1's flags are clear now. It goes, a new picture brings a new
    // kernel, and it comes back: the new kernel builds its tables anyway.
    net.set_parameter(op->count_parameter(), 1);
    ASSERT_TRUE(render(net, op));
    set_map_source(source, make_pattern(24, 16, bgra8, 4).release());
    ASSERT_TRUE(render(net, op));
    // The new kernel has seen only sample 0 so far, which sets up the case where sample 1 returns
    // with settled flags.
    EXPECT_FALSE(op->inq_kernel()->has_sample_tables(1));
    net.set_parameter(op->count_parameter(), 2);
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->inq_kernel()->has_sample_tables(1));
}

TEST_F(HSVChangeOpTest, StoredSampleCountIsClamped)
{
    auto* op = static_cast<HSVChangeOp*>(net.add_operation(OpTypeIds::hsv_change, 1, 0, nullptr));
    // A count above 8 or below 0 is brought into range on reading, so a damaged record cannot give
    // more than 11 + 8 * 7 = 67 parameters.
    for (const auto& [stored, read] : {std::pair<int, int>{99, 8}, {-4, 0}, {5, 5}}) {
        // Converted to unsigned before it is split into bytes, high byte first: -4 is stored as FF
        // FF FF FC.
        const uint32_t u = uint32_t(stored);
        const char bytes[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
        const ZData data(QByteArray(bytes, 4));
        ZRMemory stream(data);
        op->count_parameter()->read(stream);
        EXPECT_EQ(op->count_parameter()->inq_value(), read);
        EXPECT_LE(op->inq_n_parameters(), 67);
    }
}

} // namespace
