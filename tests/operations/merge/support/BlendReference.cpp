/*
 * Works out the expected value of one blended pixel in integer steps. ref_blend first makes a
 * blend colour, channel by channel or, for modes 19 to 24, from all three channels at once. It
 * then mixes that with the background by weights out of 256, clamps to 0..m and may renormalise
 * the result. ref_weights turns an opacity into the two weights a caller puts in RefSetup. No
 * state is kept between calls.
 */
#include "tests/operations/merge/support/BlendReference.h"

#include <algorithm>
#include <cmath>

namespace {

using A3 = std::array<int64_t, 3>;

int64_t isqrt(int64_t n)
{
    // The double root can be one off for a large n, so the two loops settle it on the exact floor.
    // n must not be negative.
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

int64_t floor_shift(int64_t v, int bits)
{
    // Floor division by 2^bits, for either sign.
    const int64_t d = int64_t(1) << bits;
    // Plain division rounds toward zero, so negatives are rounded up in size first: -1 by 8 bits
    // gives -((1 + 255) / 256) = -1, not 0.
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// With layout 771, a true result makes masked weights add up to 256 instead of 255 and lets the
// post process run.
bool renormalising(int mode)
{
    switch (mode) {
    case 1:  // Add
    case 2:  // Subtract
    case 14: // Inverse Changes
    case 15: // Extrapolate
    case 16: // Extrapolate away
    case 19: // Saturate
    case 20: // Enhance Color
    case 21: // Vibrance
    case 25: // Scalar Light
        return false;
    default:
        return true;
    }
}

// Results may leave 0..m, as with a + b; ref_blend clamps only after weighting, so clamping here
// would change partly opaque pixels.
int64_t channel_value(int mode, int64_t m, int64_t a, int64_t b)
{
    const int64_t h = (m - 1) / 2;
    switch (mode) {
    case 0:
        return b;
    case 1:
        return a + b;
    case 2:
        return a - b;
    case 3:
        return a * b / m;
    case 4:
        return m - (m - a) * (m - b) / m;
    case 5: // Overlay tests the background
        return a <= h ? 2 * a * b / m : m - 2 * (m - a) * (m - b) / m;
    case 6: // Hard light tests the blend
        return b <= h ? 2 * a * b / m : m - 2 * (m - a) * (m - b) / m;
    case 7:
        if (b == 0)
            return 0;
        // For m = 255, a = 200, b = 100: 55 * 255 / 100 = 140, giving 115. The cap at m keeps the
        // result from going below 0.
        return m - std::min<int64_t>((m - a) * m / b, m);
    case 8:
        if (b >= m)
            return m;
        return std::min<int64_t>(a * m / (m - b), m);
    case 9:
        return std::min<int64_t>(m, a * m / std::max<int64_t>(b, m == 255 ? 4 : 1040));
    case 10:
        return std::min(a, b);
    case 11:
        return std::max(a, b);
    case 12:
        // Each product is divided on its own; joining them in one division would round
        // differently.
        return (m - (m - a) * (m - b) / m) - a * b / m;
    case 13:
        return (a - b + m) / 2;
    case 14:
        return a + 2 * b - m;
    case 15:
        return 16 * b - 15 * a;
    case 16:
        return 17 * a - 16 * b;
    case 17:
        return a > b ? a - b : b - a;
    case 18:
        // The + 1 keeps the divisor above zero when one input is 0 and the other m.
        return m * a * b / ((m - a) * (m - b) + a * b + 1);
    case 25:
        return b >= h ? h * a / (m + 1 - b) : 2 * a * b / m;
    default:
        return 0;
    }
}

// Indices of the smallest, middle and largest channel, ties to the higher
// index, a grey colour (2, 1, 0).
void ranks(const A3& c, int& lo, int& mid, int& hi)
{
    // Without this case the loop below would pick index 2 for both lo and hi, and mid would come
    // out as -1.
    if (c[0] == c[1] && c[1] == c[2]) {
        lo = 2;
        mid = 1;
        hi = 0;
        return;
    }
    lo = 0;
    hi = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] <= c[lo])
            lo = i;
        if (c[i] >= c[hi])
            hi = i;
    }
    mid = 3 - lo - hi;
}

// Keeps the smallest and largest value of base but hands them out in the channel order of blend.
// Base (10, 50, 110) with blend (200, 100, 0) gives (110, 60, 10), the middle being 10 + 100 * 100
// / 200.
A3 hue(const A3& base, const A3& blend)
{
    int lo, mid, hi;
    ranks(blend, lo, mid, hi);
    const int64_t bmin = *std::min_element(base.begin(), base.end());
    const int64_t bmax = *std::max_element(base.begin(), base.end());
    A3 r{};
    if (blend[hi] == blend[lo]) {
        r.fill((bmin + bmax) / 2);
        return r;
    }
    r[lo] = bmin;
    r[hi] = bmax;
    r[mid] = bmin + (bmax - bmin) * (blend[mid] - blend[lo]) / (blend[hi] - blend[lo]);
    return r;
}

A3 saturation(int64_t m, const A3& base, const A3& blend)
{
    int lo, mid, hi;
    ranks(base, lo, mid, hi);
    if (base[hi] == base[lo])
        return base;
    const int64_t lx = base[lo] + base[hi];
    const int64_t qmin = *std::min_element(blend.begin(), blend.end());
    const int64_t qmax = *std::max_element(blend.begin(), blend.end());
    const int64_t ly = qmin + qmax;
    auto f = [m](int64_t l) { return l <= m ? l : 2 * m - l; };
    // The spread of blend is rescaled to the lightness of base. With m = 255, lx = 250 and blend
    // running from 0 to 100, c = 100 * 250 / 100 = 250, so top is 250 and the lowest channel 0. An
    // all-0 or all-m blend has f(ly) = 0 and gives grey.
    const int64_t c = f(ly) == 0 ? 0 : (qmax - qmin) * f(lx) / f(ly);
    const int64_t top = (lx + c) / 2;
    A3 r{};
    r[hi] = top;
    r[lo] = top - c;
    r[mid] = c == 0 ? top - c : top - c + (base[mid] - base[lo]) * c / (base[hi] - base[lo]);
    return r;
}

// Scales base to the channel sum of blend, then shares out what passes m. At m = 255, base (200,
// 50, 50) and a blend sum of 450 give (300, 75, 75), then (255, 97, 97). The channels must be
// treated in this order, since each step changes what the next one sees.
A3 luminosity(int64_t m, const A3& base, const A3& blend)
{
    const int64_t sy = blend[0] + blend[1] + blend[2];
    const int64_t sx = base[0] + base[1] + base[2];
    A3 r{};
    for (int c = 0; c < 3; ++c)
        r[c] = sx == 0 ? sy / 3 : base[c] * sy / sx;
    if (r[0] > m) {
        const int64_t h = (r[0] - m) / 2;
        r[1] += h;
        r[2] += h;
        r[0] = m;
    }
    if (r[1] > m) {
        int64_t h = (r[1] - m) / 2;
        r[0] += h;
        r[1] = m;
        if (r[0] > m) {
            h += r[0] - m;
            r[0] = m;
        }
        r[2] += h;
    }
    if (r[2] > m) {
        int64_t h = (r[2] - m) / 2;
        r[0] += h;
        r[2] = m;
        if (r[0] > m) {
            h += r[0] - m;
            r[0] = m;
        }
        r[1] += h;
        if (r[1] > m) {
            r[0] += r[1] - m;
            r[1] = m;
        }
    }
    return r;
}

// Stretches each channel's distance from the smallest (mode 20) or largest channel by b. In mode
// 20 at 8 bits, c = 100, lo = 40 and b = 128 give 40 + (60 * 128 >> 6) = 160.
A3 gain(int mode, int64_t m, const A3& c, const A3& b)
{
    const int s = m == 255 ? 6 : 14;
    const int t = m == 255 ? 8 : 16;
    const int64_t lo = std::min({c[0], c[1], c[2]});
    const int64_t hi = std::max({c[0], c[1], c[2]});
    A3 f{};
    for (int k = 0; k < 3; ++k) {
        if (mode == 20)
            f[k] = lo + (((c[k] - lo) * b[k]) >> s);
        else if (mode == 19)
            f[k] = hi - (((hi - c[k]) * (m - b[k])) >> s);
        else
            f[k] = hi - (((((hi - c[k]) * (m - b[k])) >> (s + 1)) * (hi - lo + m)) >> t);
    }
    return f;
}

} // namespace

void ref_weights(float opacity, int64_t& w0, int64_t& w1)
{
    w0 = static_cast<int64_t>((1.0 - static_cast<double>(opacity)) * 256.0);
    w1 = static_cast<int64_t>(static_cast<double>(opacity) * 256.0);
}

bool ref_blend(const RefSetup& s, const A3& a, const A3& b, int64_t m1, int64_t m2, A3& out)
{
    const int64_t m = s.top;
    const bool renorm_mode = renormalising(s.mode);
    if (s.mode < 0 || s.mode > 25)
        return false;
    if (s.layout != 257 && s.layout != 259 && s.layout != 769 && s.layout != 771)
        return false;
    if (s.layout == 771 && renorm_mode && s.post != 0 && s.post != 1)
        return false;

    A3 f{};
    if (s.mode >= 22 && s.mode <= 24)
        f = s.mode == 22 ? hue(a, b) : (s.mode == 23 ? saturation(m, a, b) : luminosity(m, a, b));
    else if (s.mode >= 19 && s.mode <= 21)
        f = gain(s.mode, m, a, b);
    else
        for (int c = 0; c < 3; ++c)
            f[c] = channel_value(s.mode, m, a[c], b[c]);

    int64_t wa = s.w0;
    int64_t wb = s.w1;
    const int mask_bits = m == 255 ? 8 : 16;
    // A full 8-bit mask at w1 = 256 gives 255, not 256, so with a total of 256 the background
    // still keeps a weight of 1.
    if (s.masks == 1)
        wb = (m1 * s.w1) >> mask_bits;
    else if (s.masks == 2)
        wb = static_cast<int64_t>((static_cast<uint64_t>(m1) * static_cast<uint64_t>(m2) * static_cast<uint64_t>(s.w1)) >>
                                  (2 * mask_bits));
    if (s.masks > 0)
        wa = (s.layout == 771 && renorm_mode ? 256 : 255) - wb;
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp<int64_t>(floor_shift(wa * a[c] + wb * f[c], 8), 0, m);

    // Reads the channels as a vector centred on h and gives it length h. With h = 127, (200, 127)
    // has offsets 73 and 0, so channel 2 becomes isqrt(10800) + 127 = 230. If the first two are
    // already too long, they are shortened and channel 2 is set to h.
    if (s.layout == 771 && renorm_mode && s.post == 1) {
        const int64_t h = (m - 1) / 2;
        const int64_t d0 = out[0] - h;
        const int64_t d1 = out[1] - h;
        const int64_t d2 = d0 * d0 + d1 * d1;
        if (d2 <= h * h) {
            out[2] = isqrt(h * h - d2) + h;
        } else {
            const int64_t r = isqrt(d2);
            out[0] = d0 * h / r + h;
            out[1] = d1 * h / r + h;
            out[2] = h;
        }
    }
    return true;
}
