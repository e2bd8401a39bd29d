// The per-pixel formulas of the Filter kinds: how one channel value x of the
// picture combines with the fill component c of the same channel (the
// per-channel modes), and how a whole blue, green, red triple combines with
// the fill colour (the colour and saturation modes). The kernel
// (FilterInternal.h) walks the rows, applies the opacity and the Area mask
// and clamps; these only give the value f that it blends in.
//
// Everything is integer arithmetic in the wide signed type W of the depth:
// 32 bits for 8-bit channels (x c M reaches 2^24, more than a short holds)
// and 64 bits for 16-bit channels (x c M reaches 2^48). Inputs may lie
// outside 0 .. M only for the derived colours of "Set base color", which
// reach the "Add" formula alone.
#pragma once

#include <cstdint>

namespace filter_modes {

// The constants of one channel depth.
struct Depth8 {
    using W = int32_t;
    static constexpr W M = 255;
    static constexpr W half = 128;            // Overlay / Hard light branch
    static constexpr W scalar_knee = 127;     // Scalar Light branch and gain
    static constexpr W scalar_top = 256;      // Scalar Light denominator base
    static constexpr int saturate_shift = 6;  // Saturate, Enhance color
    static constexpr int vibrance_shift = 7;  // Vibrance, first step
    static constexpr int spread_shift = 8;    // Vibrance second step, Vibrance 2
    static constexpr int mask_shift = 8;      // mask times opacity weight
};

struct Depth16 {
    using W = int64_t;
    static constexpr W M = 65535;
    static constexpr W half = 32768;
    static constexpr W scalar_knee = 32767;
    static constexpr W scalar_top = 65536;
    static constexpr int saturate_shift = 14;
    static constexpr int vibrance_shift = 15;
    static constexpr int spread_shift = 16;
    static constexpr int mask_shift = 16;
};

template <class T>
struct DepthOf;
template <>
struct DepthOf<uint8_t> {
    using type = Depth8;
};
template <>
struct DepthOf<uint16_t> {
    using type = Depth16;
};

// ---- Per-channel modes: f(x, c) ----------------------------------------------------------

#define ORVENNA_FILTER_MODE(Name, Expr)                                                                      \
    template <class D>                                                                                       \
    struct Name {                                                                                            \
        using W = typename D::W;                                                                             \
        static inline W f(W x, W c)                                                                          \
        {                                                                                                    \
            constexpr W M = D::M;                                                                            \
            (void)M;                                                                                         \
            Expr                                                                                             \
        }                                                                                                    \
    };

ORVENNA_FILTER_MODE(Normal, { (void)x; return c; })
ORVENNA_FILTER_MODE(Add, { return x + c; })
ORVENNA_FILTER_MODE(Subtract, { return c - x; })
ORVENNA_FILTER_MODE(SubtractFrom, { return x - c; })
ORVENNA_FILTER_MODE(Multiply, { return x * c / M; })
ORVENNA_FILTER_MODE(Screen, { return M - (M - x) * (M - c) / M; })
ORVENNA_FILTER_MODE(Overlay, { return x >= D::half ? M - 2 * (M - x) * (M - c) / M : 2 * x * c / M; })
ORVENNA_FILTER_MODE(HardLight, { return c >= D::half ? M - 2 * (M - c) * (M - x) / M : 2 * c * x / M; })
ORVENNA_FILTER_MODE(ColourBurn, {
    if (c <= 0)
        return 0;
    const W q = (M - x) * M / c;
    return M - (q < M ? q : M);
})
ORVENNA_FILTER_MODE(ColourDodge, {
    if (c >= M)
        return M;
    const W q = x * M / (M - c);
    return q < M ? q : M;
})
ORVENNA_FILTER_MODE(Divide, {
    if (x <= 0)
        return M;
    const W q = c * M / x;
    return q < M ? q : M;
})
ORVENNA_FILTER_MODE(Darken, { return x < c ? x : c; })
ORVENNA_FILTER_MODE(Lighten, { return x > c ? x : c; })
ORVENNA_FILTER_MODE(Exclusion, { return M - x * c / M - (M - x) * (M - c) / M; })
ORVENNA_FILTER_MODE(Changes, { return (c - x + M) >> 1; })
ORVENNA_FILTER_MODE(ChangesAway, { return (x - c + M) >> 1; })
ORVENNA_FILTER_MODE(InverseChanges, { return x + 2 * c - M; })
ORVENNA_FILTER_MODE(Extrapolate, { return 16 * (x + c - M) + c; })
ORVENNA_FILTER_MODE(ExtrapolateAway, { return 16 * x - 15 * c; })
ORVENNA_FILTER_MODE(Combine, { return x * c * M / ((M - c) * (M - x) + x * c + 1); })
ORVENNA_FILTER_MODE(ScalarLight, {
    if (c >= D::scalar_knee) {
        // A component above 1 cannot come from a colour parameter; keep the
        // divisor positive all the same.
        const W d = D::scalar_top - c;
        return x * D::scalar_knee / (d > 0 ? d : 1);
    }
    return 2 * c * x / M;
})

#undef ORVENNA_FILTER_MODE

// ---- Channel order and the three "Set" functions ---------------------------------------

// Indices of the smallest, middle and largest value of a triple; ties go to
// the higher index, an all-equal triple gives (2, 1, 0).
template <class W>
inline void sort_channels(const W v[3], int& smallest, int& middle, int& largest)
{
    if (v[0] == v[1] && v[1] == v[2]) {
        smallest = 2;
        middle = 1;
        largest = 0;
        return;
    }
    const W lo = v[0] < v[1] ? (v[0] < v[2] ? v[0] : v[2]) : (v[1] < v[2] ? v[1] : v[2]);
    const W hi = v[0] > v[1] ? (v[0] > v[2] ? v[0] : v[2]) : (v[1] > v[2] ? v[1] : v[2]);
    smallest = v[2] == lo ? 2 : (v[1] == lo ? 1 : 0);
    largest = v[2] == hi ? 2 : (v[1] == hi ? 1 : 0);
    middle = 3 - smallest - largest;
}

// The pixel's minimum and maximum with the fill colour's channel order and
// relative middle position.
template <class W>
inline void set_hue(const W p[3], const W c[3], W out[3])
{
    int cmin, cmid, cmax;
    sort_channels(c, cmin, cmid, cmax);
    const W dc = c[cmax] - c[cmin];
    const W mc = c[cmid] - c[cmin];
    int pmin_i, pmid_i, pmax_i;
    sort_channels(p, pmin_i, pmid_i, pmax_i);
    const W pmin = p[pmin_i];
    const W pmax = p[pmax_i];
    if (dc == 0) {
        out[0] = out[1] = out[2] = (pmax + pmin) / 2;
        return;
    }
    out[cmin] = pmin;
    out[cmax] = pmax;
    out[cmid] = pmin + (pmax - pmin) * mc / dc;
}

// The pixel's channel order, middle position and max + min with the fill
// colour's HSL saturation.
template <class W, W M>
inline void set_saturation(const W p[3], const W c[3], W out[3])
{
    int pmin, pmid, pmax;
    sort_channels(p, pmin, pmid, pmax);
    const W dp = p[pmax] - p[pmin];
    if (dp == 0) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        return;
    }
    const W l2p = p[pmax] + p[pmin];
    int cmin, cmid, cmax;
    sort_channels(c, cmin, cmid, cmax);
    const W dc = c[cmax] - c[cmin];
    const W l2c = c[cmax] + c[cmin];
    const W denominator_c = l2c <= M ? l2c : 2 * M - l2c;
    const W denominator_p = l2p <= M ? l2p : 2 * M - l2p;
    const W k = denominator_c == 0 ? 0 : dc * denominator_p / denominator_c;
    const W new_max = (l2p + k) / 2;
    const W new_min = new_max - k;
    out[pmax] = new_max;
    out[pmin] = new_min;
    out[pmid] = k != 0 ? new_min + (p[pmid] - p[pmin]) * k / dp : new_min;
}

// The pixel's channel proportions with the fill colour's channel sum; what
// rises above M is spread over the other channels.
template <class W, W M>
inline void set_luminosity(const W p[3], const W c[3], W r[3])
{
    const W sp = p[0] + p[1] + p[2];
    const W sc = c[0] + c[1] + c[2];
    if (sp == 0) {
        r[0] = r[1] = r[2] = sc / 3;
    } else {
        r[0] = p[0] * sc / sp;
        r[1] = p[1] * sc / sp;
        r[2] = p[2] * sc / sp;
    }
    if (r[0] > M) {
        const W e = (r[0] - M) / 2;
        r[1] += e;
        r[2] += e;
        r[0] = M;
    }
    if (r[1] > M) {
        W e = (r[1] - M) / 2;
        r[0] += e;
        r[1] = M;
        if (r[0] > M) {
            e += r[0] - M;
            r[0] = M;
        }
        r[2] += e;
    }
    if (r[2] > M) {
        W e = (r[2] - M) / 2;
        r[0] += e;
        r[2] = M;
        if (r[0] > M) {
            e += r[0] - M;
            r[0] = M;
        }
        r[1] += e;
        if (r[1] > M) {
            r[0] += r[1] - M;
            r[1] = M;
        }
    }
}

// ---- Colour and saturation modes: all three channels at once ------------------------------
//
// pixel(p, c, f): f for blue, green, red of the pixel p with the fill colour
// c. grey(x, c): f for a one-channel value x.

template <class W>
inline W min3(const W p[3])
{
    return p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
}

template <class W>
inline W max3(const W p[3])
{
    return p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
}

template <class D>
struct Saturate {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3])
    {
        const W mx = max3(p);
        for (int i = 0; i < 3; ++i)
            f[i] = mx - (((mx - p[i]) * (D::M - c[i])) >> D::saturate_shift);
    }
    static inline W grey(W x, const W*) { return x; }
};

template <class D>
struct EnhanceColour {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3])
    {
        const W mn = min3(p);
        for (int i = 0; i < 3; ++i)
            f[i] = mn + ((c[i] * (p[i] - mn)) >> D::saturate_shift);
    }
    static inline W grey(W x, const W*) { return x; }
};

template <class D>
struct Vibrance {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3])
    {
        const W mx = max3(p);
        const W spread = mx - min3(p) + D::M;
        for (int i = 0; i < 3; ++i)
            f[i] = mx - (((((mx - p[i]) * (D::M - c[i])) >> D::vibrance_shift) * spread) >> D::spread_shift);
    }
    static inline W grey(W x, const W*) { return x; }
};

template <class D>
struct SetHue {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3]) { set_hue(p, c, f); }
    static inline W grey(W x, const W*) { return x; }
};

template <class D>
struct SetSaturation {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3]) { set_saturation<W, D::M>(p, c, f); }
    static inline W grey(W x, const W*) { return x; }
};

template <class D>
struct SetLuminosity {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3]) { set_luminosity<W, D::M>(p, c, f); }
    // The grey triple (x, x, x) takes the fill colour's channel sum.
    static inline W grey(W, const W* c) { return (c[0] + c[1] + c[2]) / 3; }
};

template <class D>
struct Vibrance2 {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W c[3], W f[3])
    {
        const W mx = max3(p);
        const W mn = min3(p);
        const W l = (mn + mx) >> 1;
        for (int i = 0; i < 3; ++i)
            f[i] = l + (((mx - mn + c[i]) * (p[i] - l)) >> D::spread_shift);
    }
    static inline W grey(W x, const W*) { return x; }
};

template <class D>
struct Vibrance3 {
    using W = typename D::W;
    static inline void pixel(const W p[3], const W*, W f[3])
    {
        W mx = max3(p);
        if (mx == 0)
            mx = 1;
        for (int i = 0; i < 3; ++i)
            f[i] = p[i] * p[i] / mx;
    }
    static inline W grey(W x, const W*) { return x; }
};

} // namespace filter_modes
