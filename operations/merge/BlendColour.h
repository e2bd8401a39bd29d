// The colour arithmetic of the "Hue", "Saturation" and "Luminosity" blends,
// on colours of three channels held in an unsigned sum type S (32 bits for
// 8-bit pixels, 64 bits for 16-bit ones). The first colour is the
// background, the second the blend colour; the third receives the result
// and must be neither of the others. Everything is unsigned integer
// arithmetic with truncating divisions, so the merge, tile, sparkle and
// place-and-merge kernels that call these once per pixel agree to the unit.
#pragma once

// Indices of the smallest, middle and largest channel. Of equal values the
// higher index is the extreme one; a grey colour gives (2, 1, 0).
template <class S>
inline void order_channels(const S c[3], int* i_min, int* i_mid, int* i_max)
{
    if (c[2] == c[0] && c[0] == c[1]) {
        *i_min = 2;
        *i_mid = 1;
        *i_max = 0;
        return;
    }
    const S lo = c[0] < c[1] ? (c[0] < c[2] ? c[0] : c[2]) : (c[1] < c[2] ? c[1] : c[2]);
    const S hi = c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]);
    *i_min = c[2] == lo ? 2 : (c[1] == lo ? 1 : 0);
    *i_max = c[2] == hi ? 2 : (c[1] == hi ? 1 : 0);
    *i_mid = 3 - *i_min - *i_max;
}

// The background's smallest and largest values laid out in the blend
// colour's channel order, the middle one where the blend's middle lies.
template <class S>
inline void blend_hue(S /*top*/, const S base[3], const S blend[3], S result[3])
{
    int b_min = -1, b_mid = -1, b_max = -1;
    order_channels(blend, &b_min, &b_mid, &b_max);
    const S range = blend[b_max] - blend[b_min];
    const S offset = blend[b_mid] - blend[b_min];
    const S lo = base[0] < base[1] ? (base[0] < base[2] ? base[0] : base[2]) : (base[1] < base[2] ? base[1] : base[2]);
    const S hi = base[0] > base[1] ? (base[0] > base[2] ? base[0] : base[2]) : (base[1] > base[2] ? base[1] : base[2]);
    if (range == 0) {
        result[0] = result[1] = result[2] = (lo + hi) / 2;
        return;
    }
    result[b_min] = lo;
    result[b_max] = hi;
    result[b_mid] = lo + (hi - lo) * offset / range;
}

// The background's hue and lightness with the blend colour's saturation.
template <class S>
inline void blend_saturation(S top, const S base[3], const S blend[3], S result[3])
{
    int i_min = -1, i_mid = -1, i_max = -1;
    order_channels(base, &i_min, &i_mid, &i_max);
    const S d = base[i_max] - base[i_min];
    if (d == 0) {
        result[0] = base[0];
        result[1] = base[1];
        result[2] = base[2];
        return;
    }
    const S light = base[i_min] + base[i_max];
    const S q_lo = blend[0] < blend[1] ? (blend[0] < blend[2] ? blend[0] : blend[2])
                                       : (blend[1] < blend[2] ? blend[1] : blend[2]);
    const S q_hi = blend[0] > blend[1] ? (blend[0] > blend[2] ? blend[0] : blend[2])
                                       : (blend[1] > blend[2] ? blend[1] : blend[2]);
    const S light_q = q_lo + q_hi;
    const S chroma_q = q_hi - q_lo;
    const S den_q = light_q <= top ? light_q : 2 * top - light_q;
    const S den = light <= top ? light : 2 * top - light;
    const S s = den_q == 0 ? 0 : den * chroma_q / den_q;
    const S v = (light + s) / 2;
    result[i_max] = v;
    result[i_min] = v - s;
    result[i_mid] = s != 0 ? (base[i_mid] - base[i_min]) * s / d + (v - s) : v - s;
}

// The background's proportions scaled to the blend colour's channel sum; a
// channel above the top spills half its excess into the others.
template <class S>
inline void blend_luminosity(S top, const S base[3], const S blend[3], S result[3])
{
    const S sum_q = blend[0] + blend[1] + blend[2];
    const S sum_p = base[0] + base[1] + base[2];
    S r[3];
    if (sum_p == 0) {
        r[0] = r[1] = r[2] = sum_q / 3;
    } else {
        r[0] = base[0] * sum_q / sum_p;
        r[1] = base[1] * sum_q / sum_p;
        r[2] = base[2] * sum_q / sum_p;
    }
    if (r[0] > top) {
        const S h = (r[0] - top) / 2;
        r[1] += h;
        r[2] += h;
        r[0] = top;
    }
    if (r[1] > top) {
        S h = (r[1] - top) / 2;
        r[0] += h;
        r[1] = top;
        if (r[0] > top) {
            h += r[0] - top;
            r[0] = top;
        }
        r[2] += h;
    }
    if (r[2] > top) {
        S h = (r[2] - top) / 2;
        r[0] += h;
        r[2] = top;
        if (r[0] > top) {
            h += r[0] - top;
            r[0] = top;
        }
        r[1] += h;
        if (r[1] > top) {
            r[0] += r[1] - top;
            r[1] = top;
        }
    }
    result[0] = r[0];
    result[1] = r[1];
    result[2] = r[2];
}
