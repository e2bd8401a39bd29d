/*
 * Checks the filter kernels at 8 and 16 bits against worked values and a slow 64-bit reference.
 * The reference computes an unlimited filter result, channel by channel or from the whole colour,
 * then blends it with the input by opacity and mask and limits it last. The sweeps feed maps
 * through one runner that applies a kernel to a rectangle, then compare the output with the
 * reference pixel by pixel. The last test also runs one kernel twice, with its row forms on and
 * off, and demands identical output.
 */
#include "operations/colour/FilterInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// ---- A per-pixel reference written from the formulas, in 64 bits -----------------------------

using I = int64_t;

// Types whose result for one channel depends on the other two. They go to colour_reference; all
// other types are computed one channel at a time.
bool is_colour_type(int t)
{
    return t == 21 || t == 22 || t == 23 || t == 24 || t == 25 || t == 26 || t == 29 || t == 30;
}

// x is the pixel value, c the fill value and M full scale. Results may fall below 0 or above M:
// blend must see the overshoot and limits only the mixed value.
I per_channel(int type, I x, I c, I M)
{
    const bool wide = M == 65535;
    const I half = wide ? 32768 : 128;
    switch (type) {
    case 0: return c;
    case 1: return x + c;
    case 2: return c - x;
    case 3: return x - c;
    case 4: return x * c / M;
    case 5: return M - (M - x) * (M - c) / M;
    // The pixel decides between the two halves here, while type 7 makes the same test on the fill.
    case 6: return x >= half ? M - 2 * (M - x) * (M - c) / M : 2 * x * c / M;
    case 7: return c >= half ? M - 2 * (M - c) * (M - x) / M : 2 * c * x / M;
    // Guards the division for a zero fill; the next two types guard their own divisors, M - c and
    // x, in the same way.
    case 8: return c > 0 ? M - std::min(M, (M - x) * M / c) : 0;
    case 9: return c < M ? std::min(M, x * M / (M - c)) : M;
    case 10: return x > 0 ? std::min(M, c * M / x) : M;
    case 11: return std::min(x, c);
    case 12: return std::max(x, c);
    // The two products are truncated separately, which can differ by one from dividing their sum:
    // x = 100 and c = 101 give 255 - 39 - 93 = 123, where a single division would give 122.
    case 13: return M - x * c / M - (M - x) * (M - c) / M;
    // Adding M before halving keeps the difference from going negative; equal values land on 127
    // at 8 bits.
    case 14: return (c - x + M) >> 1;
    case 15: return (x - c + M) >> 1;
    case 16: return x + 2 * c - M;
    case 17: return 16 * (x + c - M) + c;
    case 18: return 16 * x - 15 * c;
    // The + 1 keeps the divisor above zero when one value is 0 and the other is full scale.
    case 19: return x * c * M / ((M - c) * (M - x) + x * c + 1);
    case 27:
        // The divisor 65536 - c is at least 1, so a full fill multiplies the pixel by 32767
        // without dividing by zero.
        if (wide)
            return c >= 32767 ? x * 32767 / (65536 - c) : 2 * c * x / 65535;
        return c >= 127 ? x * 127 / (256 - c) : 2 * c * x / 255;
    default: return x;
    }
}

// Finds which channels hold the smallest, middle and largest value. The three indices are always
// distinct, so writing through them fills a whole pixel.
void order(const I v[3], int& lo, int& mid, int& hi)
{
    // Three equal values need their own answer, as the tie rule below would name channel 2 both
    // smallest and largest.
    if (v[0] == v[1] && v[1] == v[2]) {
        lo = 2, mid = 1, hi = 0;
        return;
    }
    const I mn = std::min({v[0], v[1], v[2]});
    const I mx = std::max({v[0], v[1], v[2]});
    // On a tie the higher channel wins, for the smallest and the largest alike. A fill of (255, 0,
    // 0) in blue, green, red order gives lo = 2, hi = 0 and mid = 1.
    lo = v[2] == mn ? 2 : (v[1] == mn ? 1 : 0);
    hi = v[2] == mx ? 2 : (v[1] == mx ? 1 : 0);
    // The indices add up to 3, so the middle one is whatever the other two leave.
    mid = lo + hi == 1 ? 2 : (lo + hi == 2 ? 1 : 0);
}

// Pixel, fill and result are all in blue, green, red order. Every branch sets all three results,
// which may lie outside the range.
void colour_reference(int type, const I p[3], const I c[3], I M, I f[3])
{
    const bool wide = M == 65535;
    const I mx = std::max({p[0], p[1], p[2]});
    const I mn = std::min({p[0], p[1], p[2]});
    switch (type) {
    case 21:
        // Scales each channel's distance from the largest by (M - c) / 64 at 8 bits. A fill of 191
        // leaves the pixel alone, 255 lifts all channels to the largest, and smaller fills spread
        // them further apart.
        for (int i = 0; i < 3; ++i)
            f[i] = mx - (((mx - p[i]) * (M - c[i])) >> (wide ? 14 : 6));
        return;
    case 22:
        // The same idea measured from the smallest channel: a fill of 64 changes nothing and 0
        // flattens the pixel to its smallest value.
        for (int i = 0; i < 3; ++i)
            f[i] = mn + ((c[i] * (p[i] - mn)) >> (wide ? 14 : 6));
        return;
    case 23:
        // A second factor, from about 1 for a grey pixel to about 2 for the widest spread, makes
        // already colourful pixels move further. The first shift comes before the second product,
        // and the order affects the rounding.
        for (int i = 0; i < 3; ++i)
            f[i] = mx - ((((mx - p[i]) * (M - c[i])) >> (wide ? 15 : 7)) * (mx - mn + M) >> (wide ? 16 : 8));
        return;
    // Keeps the pixel's smallest and largest values but places them on the channels where the fill
    // has its own, with the middle one in the fill's proportion. Fill (50, 128, 204) over (10, 50,
    // 200) gives a middle of 10 + 190 x 78 / 154 = 106, so (10, 106, 200).
    case 24: {
        int a, b, d;
        order(c, a, b, d);
        const I dc = c[d] - c[a], mc = c[b] - c[a];
        int pa, pb, pd;
        order(p, pa, pb, pd);
        // A grey fill has no channel order and would divide by zero, so all channels take the
        // midpoint of the pixel's extremes, cut to an integer.
        if (dc == 0) {
            f[0] = f[1] = f[2] = static_cast<I>((p[pd] + p[pa]) * 0.5);
            return;
        }
        f[a] = p[pa];
        f[d] = p[pd];
        f[b] = p[pa] + (p[pd] - p[pa]) * mc / dc;
        return;
    }
    // Keeps the sum of the pixel's largest and smallest values and gives it the fill's relative
    // spread. A pure red fill over (10, 50, 200) has dc = DC = 255 and DP = 210, so k = 210 and
    // the extremes become 210 and 0; the middle is 40 x 210 / 190 = 44.
    case 25: {
        int a, b, d;
        order(p, a, b, d);
        const I dp = p[d] - p[a];
        // A grey pixel has no spread to rescale and is returned as it is; this also protects the
        // division by dp.
        if (dp == 0) {
            f[0] = p[0], f[1] = p[1], f[2] = p[2];
            return;
        }
        const I l2p = p[d] + p[a];
        const I cmax = std::max({c[0], c[1], c[2]}), cmin = std::min({c[0], c[1], c[2]});
        const I dc = cmax - cmin, l2c = cmax + cmin;
        // The largest spread possible at a given sum, shrinking towards both black and white. It
        // is 0 for a black or white fill, hence the test before the division.
        const I DC = l2c <= M ? l2c : 2 * M - l2c;
        const I DP = l2p <= M ? l2p : 2 * M - l2p;
        const I k = DC == 0 ? 0 : dc * DP / DC;
        const I hi = static_cast<I>((l2p + k) * 0.5);
        // Taken from hi, not computed on its own, so that the spread is exactly k even when l2p +
        // k is odd.
        const I lo = hi - k;
        f[d] = hi, f[a] = lo;
        f[b] = k != 0 ? lo + (p[b] - p[a]) * k / dp : lo;
        return;
    }
    // Scales the pixel so that its channel sum matches the fill's, then hands any excess over full
    // scale to the other channels.
    case 26: {
        const I sp = p[0] + p[1] + p[2], sc = c[0] + c[1] + c[2];
        I* r = f;
        // A black pixel cannot be scaled, so each channel gets a third of the fill's sum: (30, 60,
        // 90) gives 60.
        for (int i = 0; i < 3; ++i)
            r[i] = sp == 0 ? sc / 3 : p[i] * sc / sp;
        // The channels are checked in a fixed order, blue, green, red, and later steps see what
        // earlier ones added. Green and red may pass full scale here, because their own checks
        // follow.
        if (r[0] > M) {
            const I e = (r[0] - M) / 2;
            r[1] += e, r[2] += e, r[0] = M;
        }
        // Blue has already been checked, so if this share pushes it over again the surplus is
        // added to what red receives.
        if (r[1] > M) {
            I e = (r[1] - M) / 2;
            r[0] += e, r[1] = M;
            if (r[0] > M)
                e += r[0] - M, r[0] = M;
            r[2] += e;
        }
        // The last check has no later one to rely on. With (0, 0, 765) the excess is 510, so blue
        // and green get 255 each; anything green cannot hold goes back to blue, and blend limits
        // blue if that is too much.
        if (r[2] > M) {
            I e = (r[2] - M) / 2;
            r[0] += e, r[2] = M;
            if (r[0] > M)
                e += r[0] - M, r[0] = M;
            r[1] += e;
            if (r[1] > M)
                r[0] += r[1] - M, r[1] = M;
        }
        return;
    }
    // Stretches or shrinks each channel around the midpoint by (mx - mn + c) / 256 at 8 bits. The
    // product is negative below the midpoint and the shift rounds it down: (10, 50, 200) with fill
    // 0 has l = 105, and 10 becomes 105 - 71 = 34.
    case 29: {
        const I l = (mn + mx) >> 1;
        for (int i = 0; i < 3; ++i)
            f[i] = l + (((mx - mn + c[i]) * (p[i] - l)) >> (wide ? 16 : 8));
        return;
    }
    // The fill plays no part. The largest channel keeps its value and the others drop in
    // proportion, and the divisor of 1 covers a black pixel.
    case 30:
        for (int i = 0; i < 3; ++i)
            f[i] = p[i] * p[i] / (mx == 0 ? 1 : mx);
        return;
    default:
        f[0] = p[0], f[1] = p[1], f[2] = p[2];
    }
}

// Shares of input and filter result in 256ths.
struct Weights {
    I wi, wo;
};

// Both shares are truncated on their own, so they can add up to 255: opacity 0.3 gives 179 and 76.
Weights weights_of(float opacity)
{
    return {static_cast<I>((1 - opacity) * 256), static_cast<I>(opacity * 256)};
}

// Mixes input and filter result. With a mask the input share is 256 - mw, so mask 0 returns x
// exactly; without one, shares adding up to 255 can lower a pixel even where f equals x, such as
// 255 to 254 at opacity 0.3.
I blend(I x, I f, const Weights& w, bool masked, I m, I M)
{
    I v;
    if (masked) {
        // The opacity is folded into the mask first. Even a full mask at full opacity gives 255
        // and not 256, so a trace of the input remains.
        const I mw = (m * w.wo) >> (M == 65535 ? 16 : 8);
        v = (x * (256 - mw) + f * mw) >> 8;
    } else {
        v = (x * w.wi + f * w.wo) >> 8;
    }
    // Limiting belongs here and not before the mix. Adding 100 to 200 at opacity 0.3 gives (200 x
    // 179 + 300 x 76) >> 8 = 228, while limiting the 300 to 255 first would give 215.
    return std::clamp<I>(v, 0, M);
}

// The reference result of one colour pixel.
std::array<I, 3> reference_pixel(int type, const I p[3], const I c[3], const Weights& w, bool masked, I m, I M)
{
    // Left unset because both paths below write all three entries.
    I f[3];
    if (is_colour_type(type))
        colour_reference(type, p, c, M, f);
    else
        for (int i = 0; i < 3; ++i)
            f[i] = per_channel(type, p[i], c[i], M);
    return {blend(p[0], f[0], w, masked, m, M), blend(p[1], f[1], w, masked, m, M), blend(p[2], f[2], w, masked, m, M)};
}

// ---- Running the kernel ---------------------------------------------------------------------

template <class K>
void run(K& kernel, ZGeneralPixelMap& src, ZGeneralPixelMap* mask, ZGeneralPixelMap& dst, const ZIntRect& r)
{
    // A null mask is passed on in the second slot, with use_mask telling the kernel whether to
    // read it.
    ZGeneralPixelMap* inputs[2] = {&src, mask};
    ZIntRect rects[2] = {r, r};
    ZGeneralPixelMap* outputs[1] = {&dst};
    // Set on every run, so one kernel can serve masked and unmasked runs in turn.
    kernel.use_mask = mask != nullptr;
    // Both points are the corner of the rectangle, so results land at the coordinates they were
    // read from and callers can compare the maps position by position.
    kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(r.x0, r.y0), ZIntPoint(r.x0, r.y0), 0);
}

// The value one pixel of a kernel gives.
template <class K, class T>
std::array<int, 3> one_pixel(int type, float opacity, const ZF_Pixel& fill, std::array<int, 3> bgr, int mask = -1)
{
    // Wraps a single pixel in maps of its own. A mask of -1 means no mask at all, which differs
    // from mask 0, where the kernel runs but must keep the pixel.
    ZGeneralPixelMap src(1, 1, sizeof(T) == 1 ? bgra8 : bgra16);
    ZGeneralPixelMap dst(1, 1, src.inq_pixel_type());
    ZGeneralPixelMap m(1, 1, sizeof(T) == 1 ? grey8 : grey16);
    T* s = reinterpret_cast<T*>(src.inq_row(0));
    for (int i = 0; i < 3; ++i)
        s[i] = static_cast<T>(bgr[static_cast<size_t>(i)]);
    s[3] = 0;
    reinterpret_cast<T*>(m.inq_row(0))[0] = static_cast<T>(std::max(mask, 0));
    K kernel(3, opacity);
    kernel.filter_type = type;
    kernel.set_colour(fill);
    run(kernel, src, mask >= 0 ? &m : nullptr, dst, ZIntRect(0, 0, 1, 1));
    const T* d = reinterpret_cast<const T*>(dst.inq_row(0));
    return {d[0], d[1], d[2]};
}

// An 8-bit colour whose components come out exactly (a quarter level above
// the value, full scale exactly).
double level8(int v)
{
    // The conversion back to an integer truncates, so plain v / 255 could land a hair below v and
    // lose a level. The quarter is well clear of both neighbours.
    return v >= 255 ? 1.0 : (v + 0.25) / 255.0;
}

// Takes red first, whereas the pixel arrays in these tests are blue first.
ZF_Pixel rgb8(int r, int g, int b)
{
    return ZF_Pixel(level8(r), level8(g), level8(b), 1.0);
}

// ---- Worked values ----------------------------------------------------------------------------

TEST(FilterInternalTest, OpacityFoldsIntoTruncatedWeights)
{
    // The shares are cut, not rounded: 0.3 x 256 = 76.8 gives 76 and 0.7 x 256 = 179.2 gives 179.
    // The layout code checked below is 257 times the channel count passed in.
    const struct {
        float opacity;
        int inverse, weight;
    } cases[] = {{0.3f, 179, 76}, {1.0f, 0, 256}, {0.5f, 128, 128}, {0.0f, 256, 0}};
    for (const auto& c : cases) {
        FilterInternal8 k(3, c.opacity);
        EXPECT_EQ(k.inverse_weight, c.inverse) << c.opacity;
        EXPECT_EQ(k.opacity_weight, c.weight) << c.opacity;
        EXPECT_EQ(k.layout_code, 771);
    }
    EXPECT_EQ(FilterInternal16(1, 1.0f).layout_code, 257);
}

TEST(FilterInternalTest, WorkedPixels)
{
    using K = FilterInternal8;
    // The fill is given red first through rgb8, while in and out are blue first.
    struct Case {
        int type;
        float opacity;
        ZF_Pixel fill;
        std::array<int, 3> in, out;
    };
    const Case cases[] = {
        // "Normal" 200 over 100 at 0.3: (200 x 179 + 100 x 76) >> 8.
        {filter_normal, 0.3f, rgb8(100, 100, 100), {200, 200, 200}, {169, 169, 169}},
        {filter_add, 1.0f, rgb8(100, 100, 100), {200, 200, 200}, {255, 255, 255}},
        {filter_subtract, 1.0f, rgb8(100, 100, 100), {200, 200, 200}, {0, 0, 0}},
        {filter_changes, 1.0f, rgb8(90, 90, 90), {90, 90, 90}, {127, 127, 127}},
        // Scalar Light: c = 126 gives 252x / 255, 127 gives 127x / 129, 255
        // gives 127x.
        {filter_scalar_light, 1.0f, rgb8(127, 126, 255), {2, 200, 200}, {254, 197, 196}},
        {filter_extrapolate, 1.0f, rgb8(0, 0, 255), {255, 255, 0}, {255, 0, 0}},
        // Set Hue with a pure blue fill: green and red tie as the smallest
        // fill component, red counts as smallest.
        {filter_set_hue, 1.0f, rgb8(0, 0, 255), {10, 50, 200}, {200, 10, 10}},
        {filter_set_hue, 1.0f, rgb8(200, 10, 10), {10, 50, 200}, {10, 10, 200}},
        {filter_set_hue, 1.0f, rgb8(128, 128, 128), {0, 0, 255}, {127, 127, 127}},
        // Set Luminosity: white fill and (0, 0, 10) give 0, 0, 765 first.
        {filter_set_luminosity, 1.0f, rgb8(255, 255, 255), {0, 0, 10}, {255, 255, 255}},
        {filter_set_luminosity, 1.0f, rgb8(90, 60, 30), {0, 0, 0}, {60, 60, 60}},
        {filter_set_saturation, 1.0f, rgb8(128, 128, 128), {10, 50, 200}, {105, 105, 105}},
        {filter_vibrance3, 1.0f, rgb8(0, 0, 0), {100, 200, 50}, {50, 200, 12}},
        {filter_vibrance3, 1.0f, rgb8(0, 0, 0), {0, 0, 0}, {0, 0, 0}},
        {filter_saturate, 1.0f, rgb8(255, 255, 255), {10, 50, 200}, {200, 200, 200}},
        {filter_saturate, 1.0f, rgb8(191, 191, 191), {10, 50, 200}, {10, 50, 200}},
        {filter_enhance_colour, 1.0f, rgb8(0, 0, 0), {10, 50, 200}, {10, 10, 10}},
        {filter_enhance_colour, 1.0f, rgb8(64, 64, 64), {10, 50, 200}, {10, 50, 200}},
        // Types with no kernel of their own write nothing.
        {filter_set_base_colour, 1.0f, rgb8(0, 0, 0), {10, 50, 200}, {7, 7, 7}},
        {31, 1.0f, rgb8(0, 0, 0), {10, 50, 200}, {7, 7, 7}},
    };
    for (const Case& c : cases) {
        ZGeneralPixelMap src(1, 1, bgra8), dst(1, 1, bgra8);
        uint8_t* s = src.inq_row(0);
        uint8_t* d = dst.inq_row(0);
        // The output starts at 7 in every colour channel and 99 in the fourth, values that reveal
        // whether the kernel touched it.
        for (int i = 0; i < 3; ++i)
            s[i] = static_cast<uint8_t>(c.in[static_cast<size_t>(i)]), d[i] = 7;
        s[3] = 123;
        d[3] = 99;
        K k(3, c.opacity);
        k.filter_type = c.type;
        k.set_colour(c.fill);
        run(k, src, nullptr, dst, ZIntRect(0, 0, 1, 1));
        EXPECT_EQ((std::array<int, 3>{d[0], d[1], d[2]}), c.out) << "type " << c.type;
        // An expected (7, 7, 7) stands for an untouched pixel, so no case that does write may
        // expect that colour.
        const bool written = c.out != std::array<int, 3>{7, 7, 7};
        EXPECT_EQ(d[3], written ? 123 : 99) << "the fourth channel is the input's";
    }
}

TEST(FilterInternalTest, MaskWeightsNeverReachFullScale)
{
    using K = FilterInternal8;
    // Mask 255 at opacity 1: (x + 255 f) >> 8, not f.
    EXPECT_EQ((one_pixel<K, uint8_t>(filter_normal, 1.0f, rgb8(200, 200, 200), {0, 100, 255}, 255)),
              (std::array<int, 3>{199, 199, 200}));
    // Mask 0: the pixel exactly.
    EXPECT_EQ((one_pixel<K, uint8_t>(filter_add, 1.0f, rgb8(200, 200, 200), {0, 100, 255}, 0)),
              (std::array<int, 3>{0, 100, 255}));
    using K16 = FilterInternal16;
    // Fill and pixel are equal in every channel, so each difference is 0 and the result is 65535
    // >> 1 = 32767, cut down from the exact half.
    EXPECT_EQ((one_pixel<K16, uint16_t>(filter_changes, 1.0f, ZF_Pixel(1, 0, 1, 1), {65535, 0, 65535})),
              (std::array<int, 3>{32767, 32767, 32767}));
    // Scalar Light at full fill: 16-bit products past 2^31 still clamp.
    EXPECT_EQ((one_pixel<K16, uint16_t>(filter_scalar_light, 1.0f, ZF_Pixel(1, 1, 1, 1), {1, 0, 65535})),
              (std::array<int, 3>{32767, 0, 65535}));
}

TEST(FilterInternalTest, OneChannelMapsUseTheBlueComponent)
{
    ZGeneralPixelMap src(4, 1, grey8), dst(4, 1, grey8);
    const uint8_t in[4] = {0, 10, 128, 255};
    for (int i = 0; i < 4; ++i)
        src.inq_row(0)[i] = in[i];
    struct Case {
        int type;
        ZF_Pixel fill;
        std::array<int, 4> out;
    };
    // The add case works with the fill's blue of 50. The luminosity case needs the whole fill, (90
    // + 60 + 30) / 3 = 60 whatever the pixel, and the last two leave a single value alone, as
    // their formulas do for three equal channels.
    const Case cases[] = {
        {filter_add, rgb8(0, 0, 50), {50, 60, 178, 255}},
        {filter_set_luminosity, rgb8(90, 60, 30), {60, 60, 60, 60}},
        {filter_vibrance3, rgb8(90, 60, 30), {0, 10, 128, 255}},
        {filter_set_hue, rgb8(90, 60, 30), {0, 10, 128, 255}},
    };
    for (const Case& c : cases) {
        FilterInternal8 k(1, 1.0f);
        k.filter_type = c.type;
        k.set_colour(c.fill);
        run(k, src, nullptr, dst, ZIntRect(0, 0, 4, 1));
        const uint8_t* d = dst.inq_row(0);
        EXPECT_EQ((std::array<int, 4>{d[0], d[1], d[2], d[3]}), c.out) << "type " << c.type;
    }
}

// One kernel goes through a chain of single changes, so a result still taken from the old tables
// would show at once in the next value.
TEST(FilterInternalTest, TablesFollowTheSettingsTheyWerePreparedFor)
{
    ZGeneralPixelMap src(1, 1, bgra8), dst(1, 1, bgra8);
    uint8_t* s = src.inq_row(0);
    s[0] = s[1] = s[2] = 200;
    FilterInternal8 k(3, 1.0f);
    k.filter_type = filter_add;
    k.set_colour(rgb8(10, 10, 10));
    // Called with the settings already in place; everything changed after this point no longer
    // matches what was prepared.
    k.prepare(1);
    run(k, src, nullptr, dst, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(dst.inq_row(0)[0], 210);
    // Changed settings after the tables were made: the run computes afresh.
    k.set_colour(rgb8(20, 20, 20));
    run(k, src, nullptr, dst, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(dst.inq_row(0)[0], 220);
    // This type takes the fill from the pixel, 200 - 20 = 180.
    k.filter_type = filter_subtract_from;
    run(k, src, nullptr, dst, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(dst.inq_row(0)[0], 180);
    // Half of the input and half of the result: (200 x 128 + 180 x 128) >> 8 = 190.
    k.set_opacity(0.5f);
    run(k, src, nullptr, dst, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(dst.inq_row(0)[0], 190);
}

TEST(FilterInternalTest, DerivedColoursOutsideTheRangeWorkThroughAdd)
{
    // "Set base color" hands Add a negative component: every pixel moves
    // down by it, held at 0.
    FilterInternal8 k(3, 1.0f);
    k.filter_type = filter_add;
    // The half levels keep the truncation towards zero away from a boundary: red becomes -100 and
    // blue 30, so 40 turns into 0 and 70.
    k.set_colour(ZF_Pixel(-100.5 / 255.0, 0.0, 30.5 / 255.0, 1.0));
    ZGeneralPixelMap src(1, 1, bgra8), dst(1, 1, bgra8);
    uint8_t* s = src.inq_row(0);
    s[0] = 40, s[1] = 40, s[2] = 40;
    run(k, src, nullptr, dst, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(dst.inq_row(0)[0], 70);
    EXPECT_EQ(dst.inq_row(0)[2], 0);
}

// ---- Sweeps against the reference -------------------------------------------------------------

const int kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 29, 30};

// Every 8-bit colour once, spread over the 29 types in row bands; colours
// are placed by an odd multiplier so that every band sees the whole cube.
// The unmasked run and the masked run (mask varying per pixel) each use
// their own fill colour and opacity.
TEST(FilterInternalTest, EveryEightBitColourMatchesTheReference)
{
    // 4096 x 4096 is 2^24 pixels, one for each 24-bit colour.
    constexpr int W = 4096, H = 4096;
    ZGeneralPixelMap src(W, H, bgra8), dst(W, H, bgra8), mask(W, H, grey8);
    for (int y = 0; y < H; ++y) {
        uint8_t* s = src.inq_row(y);
        uint8_t* m = mask.inq_row(y);
        for (int x = 0; x < W; ++x) {
            // An odd factor is invertible modulo 2^24, so no colour is repeated or left out; an
            // even one would produce duplicates. The unsigned product may wrap, which does not
            // disturb the low 24 bits.
            const uint32_t i = (static_cast<uint32_t>(y * W + x) * 2654435761u) & 0xffffffu;
            s[4 * x] = static_cast<uint8_t>(i), s[4 * x + 1] = static_cast<uint8_t>(i >> 8);
            s[4 * x + 2] = static_cast<uint8_t>(i >> 16), s[4 * x + 3] = 0;
            m[x] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
        }
    }
    const int n_types = static_cast<int>(std::size(kTypes));
    // Rounded up so that the bands cover the map: 29 bands of 142 rows reach 4118, and the last
    // one is cut to the 120 rows from 3976.
    const int band = (H + n_types - 1) / n_types;
    for (const bool masked : {false, true}) {
        const float opacity = masked ? 0.8f : 0.63f;
        const ZF_Pixel fill = masked ? rgb8(200, 35, 128) : rgb8(17, 240, 91);
        // Reordered to blue first and truncated, giving the integers that rgb8 was built to hit.
        const I c[3] = {static_cast<I>(fill.blue * 255), static_cast<I>(fill.green * 255),
                        static_cast<I>(fill.red * 255)};
        const Weights w = weights_of(opacity);
        for (int t = 0; t < n_types; ++t) {
            const ZIntRect r(0, t * band, W, std::min(H, (t + 1) * band));
            FilterInternal8 k(3, opacity);
            k.filter_type = kTypes[t];
            k.set_colour(fill);
            // The pixel count of the band is passed after type and fill are set, because the
            // tables belong to those settings.
            k.prepare(int64_t(r.inq_width()) * r.inq_height());
            run(k, src, masked ? &mask : nullptr, dst, r);
            // Counted afresh for each type, so a broken type is reported at most three times and
            // does not hide the others.
            int bad = 0;
            for (int y = r.y0; y < r.y1 && bad < 3; ++y) {
                const uint8_t* s = src.inq_row(y);
                const uint8_t* d = dst.inq_row(y);
                const uint8_t* m = mask.inq_row(y);
                for (int x = 0; x < W && bad < 3; ++x) {
                    const I p[3] = {s[4 * x], s[4 * x + 1], s[4 * x + 2]};
                    const auto want = reference_pixel(kTypes[t], p, c, w, masked, m[x], 255);
                    if (d[4 * x] != want[0] || d[4 * x + 1] != want[1] || d[4 * x + 2] != want[2]) {
                        ++bad;
                        ADD_FAILURE() << "type " << kTypes[t] << (masked ? " masked" : "") << " pixel (" << p[0]
                                      << ", " << p[1] << ", " << p[2] << ") gave (" << int(d[4 * x]) << ", "
                                      << int(d[4 * x + 1]) << ", " << int(d[4 * x + 2]) << ") want (" << want[0]
                                      << ", " << want[1] << ", " << want[2] << ")";
                    }
                }
            }
        }
    }
}

// A million random 16-bit colours through every type, masked and not.
TEST(FilterInternalTest, SixteenBitColoursMatchTheReference)
{
    constexpr int W = 1000, H = 1000;
    ZGeneralPixelMap src(W, H, bgra16), dst(W, H, bgra16), mask(W, H, grey16);
    // A fixed seed makes a failing pixel reproducible.
    std::mt19937 rng(7);
    for (int y = 0; y < H; ++y) {
        auto* s = reinterpret_cast<uint16_t*>(src.inq_row(y));
        auto* m = reinterpret_cast<uint16_t*>(mask.inq_row(y));
        for (int x = 0; x < W; ++x) {
            for (int i = 0; i < 4; ++i)
                s[4 * x + i] = static_cast<uint16_t>(rng());
            // Some pixels at the ends of the range and some grey ones.
            if (x % 97 == 0)
                s[4 * x] = 0, s[4 * x + 1] = 65535;
            // Runs after the rule above and overrides it where both apply. That happens in column
            // 0, where the blue of 0 is copied to the other channels and the pixel becomes black.
            if (x % 89 == 0)
                s[4 * x + 1] = s[4 * x + 2] = s[4 * x];
            m[x] = static_cast<uint16_t>(rng());
        }
    }
    const int n_types = static_cast<int>(std::size(kTypes));
    // 29 bands of 35 rows reach 1015, so the last one keeps 20 rows.
    const int band = (H + n_types - 1) / n_types;
    for (const bool masked : {false, true}) {
        const float opacity = masked ? 0.9f : 0.41f;
        const ZF_Pixel fill(0.73, 0.02, 0.5, 1.0);
        const I c[3] = {static_cast<I>(fill.blue * 65535), static_cast<I>(fill.green * 65535),
                        static_cast<I>(fill.red * 65535)};
        const Weights w = weights_of(opacity);
        for (int t = 0; t < n_types; ++t) {
            const ZIntRect r(0, t * band, W, std::min(H, (t + 1) * band));
            // Rounding the band height up can leave nothing for the last types if the map is made
            // smaller.
            if (r.is_empty())
                continue;
            FilterInternal16 k(3, opacity);
            k.filter_type = kTypes[t];
            k.set_colour(fill);
            // Tabulated on every other type: both 16-bit paths are checked.
            if (t % 2 == 0)
                k.prepare(int64_t(1) << 30);
            run(k, src, masked ? &mask : nullptr, dst, r);
            int bad = 0;
            for (int y = r.y0; y < r.y1 && bad < 3; ++y) {
                const auto* s = reinterpret_cast<const uint16_t*>(src.inq_row(y));
                const auto* d = reinterpret_cast<const uint16_t*>(dst.inq_row(y));
                const auto* m = reinterpret_cast<const uint16_t*>(mask.inq_row(y));
                for (int x = 0; x < W && bad < 3; ++x) {
                    const I p[3] = {s[4 * x], s[4 * x + 1], s[4 * x + 2]};
                    const auto want = reference_pixel(kTypes[t], p, c, w, masked, m[x], 65535);
                    if (d[4 * x] != want[0] || d[4 * x + 1] != want[1] || d[4 * x + 2] != want[2]) {
                        ++bad;
                        ADD_FAILURE() << "16-bit type " << kTypes[t] << (masked ? " masked" : "") << " pixel ("
                                      << p[0] << ", " << p[1] << ", " << p[2] << ") gave (" << d[4 * x] << ", "
                                      << d[4 * x + 1] << ", " << d[4 * x + 2] << ") want (" << want[0] << ", "
                                      << want[1] << ", " << want[2] << ")";
                    }
                }
            }
        }
    }
}

// The per-channel types over every (pixel, fill) pair at 8 bits, at
// several opacities: the three channels carry three fill components.
TEST(FilterInternalTest, EveryChannelPairMatchesTheReference)
{
    // Column x holds the value x in all channels, and 86 rows of three fill components make 258
    // slots for the 256 fill values.
    ZGeneralPixelMap src(256, 86, bgra8), dst(256, 86, bgra8);
    for (int y = 0; y < 86; ++y)
        for (int x = 0; x < 256; ++x)
            for (int i = 0; i < 4; ++i)
                src.inq_row(y)[4 * x + i] = static_cast<uint8_t>(x);
    for (const int type : kTypes) {
        if (is_colour_type(type))
            continue;
        for (const float opacity : {1.0f, 0.3f}) {
          for (const bool tabulated : {false, true}) {
            const Weights w = weights_of(opacity);
            // Row y uses fill components 3y, 3y + 1, 3y + 2: every c once.
            for (int y = 0; y < 86; ++y) {
                FilterInternal8 k(3, opacity);
                k.filter_type = type;
                // The last row would ask for 255, 256 and 257, so the cap repeats 255.
                const int c0 = std::min(255, 3 * y), c1 = std::min(255, 3 * y + 1), c2 = std::min(255, 3 * y + 2);
                // The half level protects against truncation, and for 255 it yields a component
                // just above 1 that still converts to 255. c0 goes to blue, so it meets channel 0
                // of the pixel.
                k.set_colour(ZF_Pixel((c2 + 0.5) / 255.0, (c1 + 0.5) / 255.0, (c0 + 0.5) / 255.0, 1.0));
                if (tabulated)
                    k.prepare(256);
                run(k, src, nullptr, dst, ZIntRect(0, y, 256, y + 1));
                const uint8_t* d = dst.inq_row(y);
                for (int x = 0; x < 256; ++x) {
                    const int cs[3] = {c0, c1, c2};
                    for (int i = 0; i < 3; ++i) {
                        const I want = blend(x, per_channel(type, x, cs[i], 255), w, false, 0, 255);
                        // The assertion ends the whole test at the first wrong value, unlike the
                        // sweeps above, which gather a few per type.
                        ASSERT_EQ(d[4 * x + i], want)
                            << "type " << type << " x " << x << " c " << cs[i] << (tabulated ? " tabulated" : "");
                    }
                }
            }
          }
        }
    }
}

// Set Hue, Set Saturation and Set Luminosity have row forms of their own:
// bit for bit the general pixel loop's results (the form before them, kept
// in the kernel for the other types and taken with use_fast_rows off) and
// the reference's, at both depths, masked and not, over awkward pictures
// (greys, ties, zeros, full scale) of odd sizes, for fills with ties, grey,
// black, white and out-of-range (derived) components, and a band that
// starts inside the picture.
TEST(FilterInternalTest, RowFormsMatchThePixelLoopBitForBit)
{
    // Widths just below, at and just above 8, and just past 16 and 32, leave odd pixels over for a
    // row form that works in groups; 4001 gives a long row.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {7, 3}, {8, 2}, {9, 4}, {17, 5}, {33, 2}, {4001, 3}};
    const ZF_Pixel fills[] = {ZF_Pixel(0.8, 0.5, 0.2, 1.0),  ZF_Pixel(0.1, 0.9, 0.9, 1.0),
                              ZF_Pixel(0.4, 0.4, 0.4, 1.0),  ZF_Pixel(0.0, 0.0, 0.0, 1.0),
                              ZF_Pixel(1.0, 1.0, 1.0, 1.0),  ZF_Pixel(1.0, 0.0, 0.0, 1.0),
                              ZF_Pixel(0.3, 0.7, 0.3, 1.0),  ZF_Pixel(1.6, -0.4, 0.5, 1.0)};
    // Opacity 0 gives the filter result no share, so the input has to come back unchanged.
    const float opacities[] = {1.0f, 0.63f, 0.0f};
    std::mt19937 rng(11);
    for (const bool wide : {false, true}) {
        const I M = wide ? 65535 : 255;
        for (const auto& [w, h] : sizes) {
            // One spare column and row before the band.
            ZGeneralPixelMap src(w + 1, h + 1, wide ? bgra16 : bgra8), mask(w + 1, h + 1, wide ? grey16 : grey8);
            // Indexing by the map's own channel count lets the same helper write the four-channel
            // picture and the one-channel mask.
            auto put = [&](ZGeneralPixelMap& map, int x, int y, int i, I v) {
                if (wide)
                    reinterpret_cast<uint16_t*>(map.inq_row(y))[map.inq_n_channels_of_map() * x + i] = uint16_t(v);
                else
                    map.inq_row(y)[map.inq_n_channels_of_map() * x + i] = uint8_t(v);
            };
            auto get = [&](const ZGeneralPixelMap& map, int x, int y, int i) -> I {
                if (wide)
                    return reinterpret_cast<const uint16_t*>(map.inq_row(y))[map.inq_n_channels_of_map() * x + i];
                return map.inq_row(y)[map.inq_n_channels_of_map() * x + i];
            };
            // The bounds are inclusive so that the spare row and column hold data too; a kernel
            // that ignored the band's start would then read different colours.
            for (int y = 0; y <= h; ++y)
                for (int x = 0; x <= w; ++x) {
                    I v[4];
                    for (I& c : v)
                        c = I(rng() % uint32_t(M + 1));
                    // Five of the eight outcomes force greys, ties, zeros or full scale, which
                    // random values would rarely give, above all at 16 bits. The other three keep
                    // the random colour.
                    switch (rng() % 8) {
                    case 0: v[1] = v[2] = v[0]; break;
                    case 1: v[2] = v[1]; break;
                    case 2: v[rng() % 3] = 0; break;
                    case 3: v[rng() % 3] = M; break;
                    case 4: v[0] = v[1] = v[2] = (rng() % 2) ? M : 0; break;
                    default: break;
                    }
                    for (int i = 0; i < 4; ++i)
                        put(src, x, y, i, v[i]);
                    // A quarter of the mask values are 0 and a quarter full, since these ends are
                    // where a shortcut could differ from the general blend.
                    const uint32_t r = rng() % 4;
                    put(mask, x, y, 0, r == 0 ? 0 : r == 1 ? M : I(rng() % uint32_t(M + 1)));
                }
            const ZIntRect band(1, 1, w + 1, h + 1);
            for (const int type : {int(filter_set_hue), int(filter_set_saturation), int(filter_set_luminosity)})
                for (const ZF_Pixel& fill : fills)
                    for (const float opacity : opacities)
                        for (const bool masked : {false, true}) {
                            SCOPED_TRACE(::testing::Message()
                                         << (wide ? 16 : 8) << " bits, type " << type << ", " << w << " x " << h
                                         << ", fill " << fill.blue << "/" << fill.green << "/" << fill.red
                                         << ", opacity " << opacity << (masked ? ", masked" : ""));
                            // Separate outputs, so that neither run can pass on what the other one
                            // wrote.
                            ZGeneralPixelMap rows(w + 1, h + 1, src.inq_pixel_type());
                            ZGeneralPixelMap loop(w + 1, h + 1, src.inq_pixel_type());
                            std::unique_ptr<FilterInternal> k;
                            if (wide)
                                k = std::make_unique<FilterInternal16>(3, opacity);
                            else
                                k = std::make_unique<FilterInternal8>(3, opacity);
                            k->filter_type = type;
                            k->set_colour(fill);
                            k->use_fast_rows = true;
                            run(*k, src, masked ? &mask : nullptr, rows, band);
                            // The flag is the only thing changed between the two runs, so any
                            // difference comes from the row form itself.
                            k->use_fast_rows = false;
                            run(*k, src, masked ? &mask : nullptr, loop, band);
                            const I top = M;
                            // The limits of four times full scale do not bite for the fills used
                            // here: 1.6 gives 408 at 8 bits against a limit of 1020.
                            const I c[3] = {std::clamp<I>(I(fill.blue * double(top)), -4 * top, 4 * top),
                                            std::clamp<I>(I(fill.green * double(top)), -4 * top, 4 * top),
                                            std::clamp<I>(I(fill.red * double(top)), -4 * top, 4 * top)};
                            const Weights wt = weights_of(opacity);
                            // Shared by both comparisons below: three differences between the two
                            // forms already end the work on this combination, and the reference
                            // check is then skipped.
                            int bad = 0;
                            for (int y = 1; y <= h && bad < 3; ++y)
                                for (int x = 1; x <= w && bad < 3; ++x)
                                    for (int i = 0; i < 4; ++i) {
                                        // The fourth channel is compared as well, so both forms
                                        // have to treat it alike.
                                        if (get(rows, x, y, i) != get(loop, x, y, i) && ++bad <= 3)
                                            ADD_FAILURE() << "(" << x << ", " << y << ") channel " << i << ": "
                                                          << get(rows, x, y, i) << " != " << get(loop, x, y, i);
                                    }
                            // The reference holds for the fills a colour parameter gives.
                            if (fill.blue < 0 || fill.blue > 1 || fill.green < 0 || fill.green > 1)
                                continue;
                            // Not reached for the last fill, whose green is -0.4. For the others
                            // the reference confirms that the two forms are right and not merely
                            // equal to each other.
                            for (int y = 1; y <= h && bad < 3; ++y)
                                for (int x = 1; x <= w && bad < 3; ++x) {
                                    const I p[3] = {get(src, x, y, 0), get(src, x, y, 1), get(src, x, y, 2)};
                                    const auto want = reference_pixel(type, p, c, wt, masked, get(mask, x, y, 0), M);
                                    for (int i = 0; i < 3; ++i)
                                        if (get(rows, x, y, i) != want[size_t(i)] && ++bad <= 3)
                                            ADD_FAILURE() << "(" << x << ", " << y << ") channel " << i << ": "
                                                          << get(rows, x, y, i) << " != reference " << want[size_t(i)];
                                }
                        }
        }
    }
}

} // namespace
