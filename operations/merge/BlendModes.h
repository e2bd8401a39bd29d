// The blend value of each of the 26 merge modes, as small functors over the
// channel type T (uint8_t or uint16_t). The kernels of merge, tile, sparkle
// and place-and-merge walk their pixels once (MergeKernelWalk.h) and ask the
// mode for its value, then mix it with the background by the opacity or
// mask weight on a scale of 256.
//
// What a mode says of itself:
// - renormalises: in the colour-over-colour layout its masked mix takes the
//   base weight 256 - u (else 255 - u, in every layout) and the
//   "Renormalise" post-process follows the mix; the other modes never look
//   at the post-process.
// - shape: per channel or whole pixel (the value of one channel depends on
//   the other two), unsigned (the value lies in 0..M and the mix needs no
//   clamp) or signed (the value may leave 0..M; the mix is formed signed in
//   Sum, shifted arithmetically and clamped).
//
// Widths: every product is formed in a type that holds it exactly at both
// depths (32 bits where 16-bit products still fit, 64 bits elsewhere), so a
// kernel may keep its opacity weights in any type that holds 256.
#pragma once

#include "operations/merge/BlendColour.h"

#include <cstdint>
#include <type_traits>

enum class BlendShape { channel_unsigned, channel_signed, pixel_unsigned, pixel_signed };

template <class T>
struct BlendDepth {
    static constexpr uint32_t top = sizeof(T) == 1 ? 255u : 65535u;
    // The middle the renormalisation, Overlay and Scalar Light measure from.
    static constexpr uint32_t half = sizeof(T) == 1 ? 127u : 32767u;
    // One mask value times a weight of 256 is brought back to 256 by this.
    static constexpr int mask_shift = sizeof(T) == 1 ? 8 : 16;
    // The colour functions' sum type.
    using ColourSum = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
};

namespace merge_blend {

// floor(x / M) without a division, so the loops vectorize: exact for every
// x up to 65534 at 8 bits and below 2^32 - 1 at 16 bits, which covers every
// product of two channel values (and twice one of them below the middle).
template <class T>
inline uint32_t div_top(uint32_t x)
{
    if constexpr (sizeof(T) == 1)
        return (x + 1 + (x >> 8)) >> 8;
    else
        return static_cast<uint32_t>((uint64_t(x) + 1 + (x >> 16)) >> 16);
}

template <class T>
struct Normal {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t, uint32_t b) { return b; }
};

template <class T>
struct Add {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::channel_signed;
    using Sum = int32_t;
    static int32_t value(int32_t a, int32_t b) { return a + b; }
};

// The unclamped difference is mixed, so a partial opacity takes a share of
// the blend from the background.
template <class T>
struct Subtract {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::channel_signed;
    using Sum = int32_t;
    static int32_t value(int32_t a, int32_t b) { return a - b; }
};

template <class T>
struct Multiply {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return div_top<T>(a * b); }
};

template <class T>
struct Screen {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        return m - div_top<T>((m - a) * (m - b));
    }
};

// Darkens (2ab / M) where the tested value is at most the middle, lightens
// (the complement of the same on the complements) above it.
template <class T>
inline uint32_t overlay_value(uint32_t a, uint32_t b, uint32_t tested)
{
    constexpr uint32_t m = BlendDepth<T>::top;
    if (tested <= BlendDepth<T>::half)
        return div_top<T>(2 * a * b);
    return m - div_top<T>(2 * (m - a) * (m - b));
}

template <class T>
struct Overlay {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return overlay_value<T>(a, b, a); }
};

template <class T>
struct HardLight {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return overlay_value<T>(a, b, b); }
};

template <class T>
struct ColourBurn {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        if (b == 0)
            return 0;
        const uint32_t t = (m - a) * m / b;
        return t < m ? m - t : 0;
    }
};

template <class T>
struct ColourDodge {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        if (b >= m)
            return m;
        const uint32_t q = a * m / (m - b);
        return q < m ? q : m;
    }
};

// The divisor floor keeps dark blends from dividing by (nearly) zero; at 16
// bits it is 1040, not 4 x 257.
template <class T>
struct Divide {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        constexpr uint32_t floor = sizeof(T) == 1 ? 4u : 1040u;
        const uint32_t q = a * m / (b > floor ? b : floor);
        return q < m ? q : m;
    }
};

template <class T>
struct Darken {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return b < a ? b : a; }
};

template <class T>
struct Lighten {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return b > a ? b : a; }
};

// Screen less multiply, each quotient truncated on its own.
template <class T>
struct Exclusion {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        return (m - div_top<T>((m - a) * (m - b))) - div_top<T>(a * b);
    }
};

// Half the signed difference, lifted to the middle of the range.
template <class T>
struct Changes {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return (a + BlendDepth<T>::top - b) >> 1; }
};

template <class T>
struct InverseChanges {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::channel_signed;
    using Sum = int32_t;
    static int32_t value(int32_t a, int32_t b) { return a + 2 * b - static_cast<int32_t>(BlendDepth<T>::top); }
};

template <class T>
struct Extrapolate {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::channel_signed;
    using Sum = int32_t;
    static int32_t value(int32_t a, int32_t b) { return 16 * b - 15 * a; }
};

template <class T>
struct ExtrapolateAway {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::channel_signed;
    using Sum = int32_t;
    static int32_t value(int32_t a, int32_t b) { return 17 * a - 16 * b; }
};

template <class T>
struct Difference {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b) { return a < b ? b - a : a - b; }
};

// The value whose odds are the product of the two inputs' odds; the numerator
// passes 2^32 at 16 bits, so it is formed in 64 bits at both depths.
template <class T>
struct Combine {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t a, uint32_t b)
    {
        constexpr uint64_t m = BlendDepth<T>::top;
        const uint64_t num = m * a * b;
        const uint64_t den = (m - a) * (m - b) + uint64_t(a) * b + 1;
        return static_cast<uint32_t>(num / den);
    }
};

// Enhance Color, Saturate and Vibrance scale each channel's distance from
// the pixel's smallest (or largest) channel by a gain the blend value sets.
template <class T>
struct ColourGainShifts {
    static constexpr int gain = sizeof(T) == 1 ? 6 : 14;
    static constexpr int spread = sizeof(T) == 1 ? 8 : 16;
};

template <class T>
inline void pixel_extremes(const uint32_t c[3], uint32_t& lo, uint32_t& hi)
{
    lo = c[0] < c[1] ? c[0] : c[1];
    lo = c[2] < lo ? c[2] : lo;
    hi = c[0] > c[1] ? c[0] : c[1];
    hi = c[2] > hi ? c[2] : hi;
}

template <class T>
struct Saturate {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::pixel_signed;
    using Sum = int32_t;
    static void pixel(const uint32_t c[3], const uint32_t b[3], int32_t f[3])
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        uint32_t lo, hi;
        pixel_extremes<T>(c, lo, hi);
        for (int k = 0; k < 3; ++k)
            f[k] = static_cast<int32_t>(hi) -
                   static_cast<int32_t>(((hi - c[k]) * (m - b[k])) >> ColourGainShifts<T>::gain);
    }
};

template <class T>
struct EnhanceColour {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::pixel_signed;
    using Sum = int32_t;
    static void pixel(const uint32_t c[3], const uint32_t b[3], int32_t f[3])
    {
        uint32_t lo, hi;
        pixel_extremes<T>(c, lo, hi);
        for (int k = 0; k < 3; ++k)
            f[k] = static_cast<int32_t>(lo + (((c[k] - lo) * b[k]) >> ColourGainShifts<T>::gain));
    }
};

// Saturate's gain, halved for a pixel without spread and full for a spread
// of full scale; truncated twice, in this order.
template <class T>
struct Vibrance {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::pixel_signed;
    using Sum = int32_t;
    static void pixel(const uint32_t c[3], const uint32_t b[3], int32_t f[3])
    {
        constexpr uint64_t m = BlendDepth<T>::top;
        uint32_t lo, hi;
        pixel_extremes<T>(c, lo, hi);
        const uint64_t spread = hi - lo + m;
        for (int k = 0; k < 3; ++k) {
            const uint64_t g = (uint64_t(hi - c[k]) * (m - b[k])) >> (ColourGainShifts<T>::gain + 1);
            f[k] = static_cast<int32_t>(hi) - static_cast<int32_t>((g * spread) >> ColourGainShifts<T>::spread);
        }
    }
};

// The whole-pixel modes that take one of the colour functions of
// BlendColour.h: the channels are widened to the function's sum type, whose
// base x blend products pass 2^32 at 16 bits.
template <class T, class Colour>
struct ColourFunctionMode {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::pixel_unsigned;
    static void pixel(const uint32_t a[3], const uint32_t b[3], uint32_t f[3])
    {
        using S = typename BlendDepth<T>::ColourSum;
        const S base[3] = {a[0], a[1], a[2]};
        const S blend[3] = {b[0], b[1], b[2]};
        S r[3];
        Colour::apply(static_cast<S>(BlendDepth<T>::top), base, blend, r);
        f[0] = static_cast<uint32_t>(r[0]);
        f[1] = static_cast<uint32_t>(r[1]);
        f[2] = static_cast<uint32_t>(r[2]);
    }
};

struct HueColour {
    template <class S>
    static void apply(S top, const S base[3], const S blend[3], S r[3]) { blend_hue<S>(top, base, blend, r); }
};
struct SaturationColour {
    template <class S>
    static void apply(S top, const S base[3], const S blend[3], S r[3]) { blend_saturation<S>(top, base, blend, r); }
};
struct LuminosityColour {
    template <class S>
    static void apply(S top, const S base[3], const S blend[3], S r[3]) { blend_luminosity<S>(top, base, blend, r); }
};

template <class T>
struct Hue : ColourFunctionMode<T, HueColour> {};
template <class T>
struct Saturation : ColourFunctionMode<T, SaturationColour> {};
template <class T>
struct Luminosity : ColourFunctionMode<T, LuminosityColour> {};

// The blend value as a light level: 0 gives black, just above the middle
// leaves the background, full scale multiplies it by the middle value. The
// lit value reaches 2^31 at 16 bits and is mixed in 64 bits.
template <class T>
struct ScalarLight {
    static constexpr bool renormalises = false;
    static constexpr BlendShape shape = BlendShape::channel_signed;
    using Sum = int64_t;
    static int64_t value(int32_t a, int32_t b)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        constexpr uint32_t h = BlendDepth<T>::half;
        const uint32_t ua = static_cast<uint32_t>(a);
        const uint32_t ub = static_cast<uint32_t>(b);
        if (ub >= h)
            return static_cast<int64_t>(h * ua / (m + 1 - ub));
        return static_cast<int64_t>(2 * ua * ub / m);
    }
};

} // namespace merge_blend
