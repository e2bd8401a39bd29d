/*
 * Computes the expected output of one tile-blended pixel in plain integer arithmetic.
 * tile_reference_pixel turns opacity and mask into two weights in 256ths, gets F from
 * tile_reference_blend, mixes it with the base, and clamps where tile_reference_limited says so.
 * No state is kept between calls.
 */
#include "tests/operations/tile/support/TileReference.h"

#include "operations/merge/BlendColour.h"

#include <algorithm>

namespace {

// Rounds towards minus infinity, where plain division would truncate towards zero: -1 gives -1,
// not 0.
int64_t floor_div256(int64_t v)
{
    return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

} // namespace

// Each listed mode can yield F outside 0..m, as when mode 1 makes 400 from 200 + 200 at 8 bits.
bool tile_reference_limited(int mode)
{
    switch (mode) {
    case 1:
    case 2:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20:
    case 21:
    case 25:
        return true;
    default:
        return false;
    }
}

Px3 tile_reference_blend(int mode, int64_t m, const Px3& bp, const Px3& tp)
{
    const bool wide = m == 65535;
    Px3 f{};
    const int64_t mx = std::max({bp[0], bp[1], bp[2]});
    const int64_t mn = std::min({bp[0], bp[1], bp[2]});
    // These modes need all three channels at once, so they return before the per-channel loop.
    if (mode >= 22 && mode <= 24) {
        const uint64_t base[3] = {uint64_t(bp[0]), uint64_t(bp[1]), uint64_t(bp[2])};
        const uint64_t tile[3] = {uint64_t(tp[0]), uint64_t(tp[1]), uint64_t(tp[2])};
        uint64_t r[3];
        if (mode == 22)
            blend_hue<uint64_t>(m, base, tile, r);
        else if (mode == 23)
            blend_saturation<uint64_t>(m, base, tile, r);
        else
            blend_luminosity<uint64_t>(m, base, tile, r);
        return Px3{int64_t(r[0]), int64_t(r[1]), int64_t(r[2])};
    }
    for (int c = 0; c < 3; ++c) {
        const int64_t b = bp[c];
        const int64_t t = tp[c];
        int64_t v = 0;
        switch (mode) {
        case 0: v = t; break;
        case 1: v = b + t; break;
        case 2: v = b - t; break;
        case 3: v = b * t / m; break;
        case 4: v = m - (m - b) * (m - t) / m; break;
        case 5: v = b >= (wide ? 32768 : 128) ? m - 2 * (m - b) * (m - t) / m : 2 * b * t / m; break;
        case 6: v = t >= (wide ? 32768 : 128) ? m - 2 * (m - b) * (m - t) / m : 2 * b * t / m; break;
        // The zero test avoids a division by zero; mode 8 tests t == m for the same reason.
        case 7: v = t == 0 ? 0 : m - std::min((m - b) * m / t, m); break;
        case 8: v = t == m ? m : std::min(b * m / (m - t), m); break;
        case 9: v = std::min(b * m / std::max<int64_t>(t, wide ? 1040 : 4), m); break;
        case 10: v = std::min(b, t); break;
        case 11: v = std::max(b, t); break;
        case 12: v = (m - (m - b) * (m - t) / m) - b * t / m; break;
        case 13: v = (b - t + m) / 2; break;
        case 14: v = 2 * t + b - m; break;
        case 15: v = 16 * t - 15 * b; break;
        case 16: v = 17 * b - 16 * t; break;
        case 17: v = b > t ? b - t : t - b; break;
        // The + 1 keeps the divisor above zero when b is 0 and t is m.
        case 18: v = b * t * m / (b * t + (m - b) * (m - t) + 1); break;
        case 19: v = mx - (mx - b) * (m - t) / (wide ? 16384 : 64); break;
        case 20: v = mn + (b - mn) * t / (wide ? 16384 : 64); break;
        // With m 255, mx 200, mn 100, b 100 and t 155: a is 355, inner 78, v 92.
        case 21: {
            const int64_t a = mx - mn + m;
            const int64_t inner = (mx - b) * (m - t) / (wide ? 32768 : 128);
            v = mx - a * inner / (wide ? 65536 : 256);
            break;
        }
        case 25:
            if (wide)
                v = t >= 32767 ? b * 32767 / (65536 - t) : 2 * b * t / m;
            else
                v = t >= 127 ? b * 127 / (256 - t) : 2 * b * t / m;
            break;
        default: break;
        }
        f[c] = v;
    }
    return f;
}

Px3 tile_reference_pixel(int mode, int64_t m, const Px3& b, const Px3& t, int64_t w0, int64_t w1, int64_t mask)
{
    int64_t wb = w0;
    int64_t wt = w1;
    // A negative mask leaves w0 and w1 as passed. Otherwise w0 is ignored and the weights sum to
    // 256.
    if (mask >= 0) {
        wt = (mask * w1) >> (m == 65535 ? 16 : 8);
        wb = 256 - wt;
    }
    const Px3 f = tile_reference_blend(mode, m, b, t);
    Px3 out{};
    for (int c = 0; c < 3; ++c) {
        // Clamping follows the mix: at equal weights, b 200 and F 400 give 300, then 255; clamping
        // F first would give 227.
        int64_t v = floor_div256(b[c] * wb + f[c] * wt);
        if (tile_reference_limited(mode))
            v = std::clamp<int64_t>(v, 0, m);
        out[c] = v;
    }
    return out;
}
