// A slow, literal statement of what each Place And Merge mode does to one
// pixel: the blend value from the base and the sampled placed value, and
// the final mix with the opacity or alpha weight. Everything is int64_t
// arithmetic in the order the mode is described in, with no shared code
// with the kernels, so a kernel and this can only agree by being right.
#pragma once

#include <algorithm>
#include <cstdint>

namespace place_ref {

struct Depth {
    int64_t m;     // full scale
    int64_t u;     // weight unit
    int shift;     // log2 of u
    int64_t half;  // 127 or 32767
    int gain;      // the Saturate / Enhance Color shift: 6 or 14
};

inline Depth depth8() { return Depth{255, 256, 8, 127, 6}; }
inline Depth depth16() { return Depth{65535, 65536, 16, 32767, 14}; }

inline bool is_clamped(int type)
{
    switch (type) {
    case 1: case 2: case 14: case 15: case 16: case 19: case 20: case 21: case 25:
        return true;
    default:
        return false;
    }
}

inline bool is_pixel_mode(int type)
{
    return type >= 19 && type <= 24;
}

// floor for a positive divisor.
inline int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && (a < 0))
        --q;
    return q;
}

// Channel modes: the blend value of base b and sample s.
inline int64_t channel_value(int type, int64_t b, int64_t s, const Depth& d)
{
    const int64_t m = d.m;
    switch (type) {
    case 0: return s;
    case 1: return b + s;
    case 2: return b - s;
    case 3: return b * s / m;
    case 4: return m - (m - b) * (m - s) / m;
    case 5: return b <= d.half ? 2 * b * s / m : m - 2 * (m - b) * (m - s) / m;
    case 6: return s <= d.half ? 2 * b * s / m : m - 2 * (m - b) * (m - s) / m;
    case 7: return s == 0 ? 0 : m - std::min<int64_t>((m - b) * m / s, m);
    case 8: return s == m ? m : std::min<int64_t>(b * m / (m - s), m);
    case 9: return s == 0 ? m : std::min<int64_t>(b * m / s, m);
    case 10: return std::min(b, s);
    case 11: return std::max(b, s);
    case 12: return m - (m - b) * (m - s) / m - b * s / m;
    case 13: return (b - s + m) / 2;
    case 14: return b + 2 * s - m;
    case 15: return 16 * s - 15 * b;
    case 16: return 17 * b - 16 * s;
    case 17: return b < s ? s - b : b - s;
    case 18: return m * b * s / ((m - b) * (m - s) + b * s + 1);
    case 25: return s < d.half ? 2 * b * s / m : d.half * b / (m + 1 - s);
    default: return 0;
    }
}

inline void order(const int64_t c[3], int& lo, int& mid, int& hi)
{
    if (c[0] == c[1] && c[1] == c[2]) {
        lo = 2;
        mid = 1;
        hi = 0;
        return;
    }
    const int64_t mn = std::min({c[0], c[1], c[2]});
    const int64_t mx = std::max({c[0], c[1], c[2]});
    lo = c[2] == mn ? 2 : (c[1] == mn ? 1 : 0);
    hi = c[2] == mx ? 2 : (c[1] == mx ? 1 : 0);
    mid = 3 - lo - hi;
}

// Whole-pixel modes: base colour B and sample colour A give R.
inline void pixel_value(int type, const int64_t B[3], const int64_t A[3], int64_t R[3], const Depth& d)
{
    const int64_t m = d.m;
    const int64_t hi = std::max({B[0], B[1], B[2]});
    const int64_t lo = std::min({B[0], B[1], B[2]});
    switch (type) {
    case 19:
        for (int k = 0; k < 3; ++k)
            R[k] = hi - (((hi - B[k]) * (m - A[k])) >> d.gain);
        return;
    case 20:
        for (int k = 0; k < 3; ++k)
            R[k] = lo + (((B[k] - lo) * A[k]) >> d.gain);
        return;
    case 21:
        for (int k = 0; k < 3; ++k) {
            const int64_t q = ((hi - B[k]) * (m - A[k])) >> (d.gain + 1);
            R[k] = hi - ((q * (hi - lo + m)) >> d.shift);
        }
        return;
    case 22: {
        int alo, amid, ahi;
        order(A, alo, amid, ahi);
        if (A[ahi] == A[alo]) {
            R[0] = R[1] = R[2] = (lo + hi) / 2;
            return;
        }
        R[alo] = lo;
        R[ahi] = hi;
        R[amid] = lo + ((hi - lo) * (A[amid] - A[alo])) / (A[ahi] - A[alo]);
        return;
    }
    case 23: {
        if (hi == lo) {
            R[0] = B[0];
            R[1] = B[1];
            R[2] = B[2];
            return;
        }
        int blo, bmid, bhi;
        order(B, blo, bmid, bhi);
        const int64_t amn = std::min({A[0], A[1], A[2]});
        const int64_t amx = std::max({A[0], A[1], A[2]});
        const int64_t lb = lo + hi;
        const int64_t la = amn + amx;
        const int64_t ra = amx - amn;
        const int64_t da = la <= m ? la : 2 * m - la;
        const int64_t db = lb <= m ? lb : 2 * m - lb;
        const int64_t n = da == 0 ? 0 : (ra * db) / da;
        const int64_t nhi = (lb + n) / 2;
        const int64_t nlo = nhi - n;
        R[bhi] = nhi;
        R[blo] = nlo;
        R[bmid] = n == 0 ? nlo : nlo + ((B[bmid] - lo) * n) / (hi - lo);
        return;
    }
    case 24: {
        const int64_t sa = A[0] + A[1] + A[2];
        const int64_t sb = B[0] + B[1] + B[2];
        int64_t r[3];
        if (sb == 0) {
            r[0] = r[1] = r[2] = sa / 3;
        } else {
            for (int k = 0; k < 3; ++k)
                r[k] = B[k] * sa / sb;
        }
        if (r[0] > m) {
            const int64_t e = (r[0] - m) / 2;
            r[1] += e;
            r[2] += e;
            r[0] = m;
        }
        if (r[1] > m) {
            int64_t e = (r[1] - m) / 2;
            r[0] += e;
            r[1] = m;
            if (r[0] > m) {
                e += r[0] - m;
                r[0] = m;
            }
            r[2] += e;
        }
        if (r[2] > m) {
            int64_t e = (r[2] - m) / 2;
            r[0] += e;
            r[2] = m;
            if (r[0] > m) {
                e += r[0] - m;
                r[0] = m;
            }
            r[1] += e;
            if (r[1] > m) {
                r[0] += r[1] - m;
                r[1] = m;
            }
        }
        R[0] = r[0];
        R[1] = r[1];
        R[2] = r[2];
        return;
    }
    default:
        R[0] = R[1] = R[2] = 0;
    }
}

// The blend values of one pixel under a layout (257, 259, 769, 771): base
// channels b[] (b[0] alone for a grey base), samples s[] (s[0] alone for a
// grey placed picture). Returns the number of written channels.
inline int blend_pixel(int type, int layout, const int64_t b[3], const int64_t s[3], int64_t r[3], const Depth& d)
{
    const bool base_colour = (layout >> 8) == 3;
    const bool placed_colour = (layout & 255) == 3;
    int64_t B[3], A[3];
    for (int k = 0; k < 3; ++k) {
        B[k] = base_colour ? b[k] : b[0];
        A[k] = placed_colour ? s[k] : s[0];
    }
    if (is_pixel_mode(type)) {
        pixel_value(type, B, A, r, d);
    } else {
        for (int k = 0; k < 3; ++k)
            r[k] = channel_value(type, B[k], A[k], d);
    }
    return layout == 257 ? 1 : 3;
}

// The final mix without a mask, by the opacity weights.
inline int64_t mix_plain(int type, int64_t b, int64_t r, int64_t keep, int64_t weight, const Depth& d)
{
    const int64_t sum = b * keep + r * weight;
    if (!is_clamped(type))
        return sum >> d.shift;
    return std::clamp<int64_t>(floor_div(sum, d.u), 0, d.m);
}

// The final mix with a mask, by the alpha weight a.
inline int64_t mix_masked(int type, int layout, int64_t b, int64_t r, int64_t a, const Depth& d)
{
    if (!is_clamped(type)) {
        const int64_t k = layout == 771 ? d.m : d.u;
        return (b * (k - a) + r * a) >> d.shift;
    }
    const int64_t k = layout == 257 ? d.m : d.u;
    return std::clamp<int64_t>(floor_div(b * (k - a) + r * a, d.u), 0, d.m);
}

} // namespace place_ref
