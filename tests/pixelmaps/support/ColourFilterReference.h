/*
 * Computes expected filter results as weighted means in two passes, horizontal then vertical, with
 * integer weights and truncating divisions. in_place_filter overwrites its map and takes a fresh
 * copy for each pass; rect_smooth keeps the first pass in a band map and writes the second to a
 * destination. Both take their weights from kernel, and rect_smooth adjusts them in rect_weight
 * for the mask and, in two members, for colour distance.
 */
#pragma once
// Naive references for the colour filters of NeighbourhoodFilter: each
// follows the filter's description step by step (a full working copy, one
// window per pixel, 64-bit sums), slow and obvious, for comparing the
// optimised filters with on random maps.

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace colour_filter_reference {

using pixel_map_test::sample;

// w(k) = trunc(exp(-1.5 (k - R)^2 / sigma^2) * S) for k = 0 .. 2R.
inline std::vector<int64_t> kernel(double sigma, double scale)
{
    // Sigma must be positive, since it also divides the exponent. Sigma 2 with scale 1000 gives r
    // = 2 and the weights 223, 687, 1000, 687, 223.
    const int r = static_cast<int>(std::ceil(sigma));
    std::vector<int64_t> w(static_cast<size_t>(2 * r + 1));
    for (int k = 0; k <= 2 * r; ++k)
        w[static_cast<size_t>(k)] =
            static_cast<int64_t>(std::exp(-1.5 * double(k - r) * double(k - r) / (sigma * sigma)) * scale);
    return w;
}

enum class Member { alpha_masked, colour, edge_preserving, sparse };

// One member of the in-place family on a bgra8 (T = uint8_t) or bgra16 map.
template <class T>
void in_place_filter(ZGeneralPixelMap& m, double sigma, double scale, Member member, int softness = 0)
{
    const int r = static_cast<int>(std::ceil(sigma));
    const std::vector<int64_t> w = kernel(sigma, scale);
    const int width = m.inq_width(), height = m.inq_height();
    // With r = 12 the 25 taps are walked in steps of 3. The walk starts at the clipped end of the
    // window, so the centre itself can be skipped: centre 5 reads 0, 3, 6 and so on.
    const int step = member == Member::sparse ? std::max(1, (2 * r + 1) / 8) : 1;
    const int channels = member == Member::sparse ? 4 : 3;
    for (int pass = 0; pass < 2; ++pass) {
        ZGeneralPixelMap t(m);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (member == Member::alpha_masked && sample<T>(t, x, y, 3) == 0)
                    continue;
                const int centre = pass == 0 ? x : y;
                const int last = std::min((pass == 0 ? width : height) - 1, centre + r);
                uint64_t sum[4] = {0, 0, 0, 0}, sum_w = 0;
                for (int i = std::max(0, centre - r); i <= last; i += step) {
                    const int tx = pass == 0 ? i : x, ty = pass == 0 ? y : i;
                    if (member == Member::alpha_masked && sample<T>(t, tx, ty, 3) == 0)
                        continue;
                    int64_t wk = w[static_cast<size_t>(i - centre + r)];
                    if (member == Member::edge_preserving) {
                        // Starting at softness keeps the divisor above zero where the colours
                        // match, so this member needs a positive softness; the default of 0 suits
                        // only the others.
                        int64_t dist = softness;
                        for (int c = 0; c < 3; ++c) {
                            // On 16-bit maps, with softness 100, a difference of 2570 in one
                            // channel gives d = 10 and dist = 200, which halves the weight.
                            const int64_t d = (int(sample<T>(t, tx, ty, c)) - int(sample<T>(t, x, y, c))) / 257;
                            dist += d * d;
                        }
                        wk = wk * softness / dist;
                    }
                    for (int c = 0; c < channels; ++c)
                        sum[c] += static_cast<uint64_t>(wk) * sample<T>(t, tx, ty, c);
                    sum_w += static_cast<uint64_t>(wk);
                }
                // Except for sparse, the centre is itself a tap of weight trunc(scale), so a scale
                // of at least 1 keeps sum_w above zero.
                for (int c = 0; c < channels; ++c)
                    sample<T>(m, x, y, c) = static_cast<T>(sum[c] / sum_w);
            }
    }
}

} // namespace colour_filter_reference

namespace colour_filter_reference {

// The digits give the channel width, and T in rect_smooth must match it.
enum class RectMember { masked8, masked16, grey8, grey16, triangle8, triangle16, ramp8, ramp16 };

inline bool is_wide(RectMember m)
{
    return m == RectMember::masked16 || m == RectMember::grey16 || m == RectMember::triangle16 ||
           m == RectMember::ramp16;
}

// Middling masks weigh most: 126 gives 126, 127 gives 129, and 255 falls to 1. The 16-bit members
// divide by 257 first to reach this range.
inline int64_t tri(int64_t m)
{
    return m <= 126 ? m : 256 - m;
}

// The kernel scale of a member.
inline double rect_scale(RectMember member, int r, int softness)
{
    // This must stay the tap stride of rect_smooth: r = 40 gives u = 2 and r / u = 20. The masked
    // scales carry softness as a factor because rect_weight divides by it at equal colours.
    const int u = r / 32 + 1;
    switch (member) {
    case RectMember::masked8: return 1000.0 * softness / (r / u);
    case RectMember::masked16: return 4.0 * 1000.0 * softness / (r / u);
    case RectMember::grey8: return 4000000.0 / r;
    case RectMember::grey16: return 15000.0 / r;
    case RectMember::triangle8:
    case RectMember::ramp8: return 9000000.0 / r;
    default: return 35000.0 / r;
    }
}

// The weight of a tap: kernel weight wk, mask m, the tap's red and the
// centre's c.
inline int64_t rect_weight(RectMember member, int64_t wk, int64_t m, int64_t softness, int64_t red, int64_t c)
{
    switch (member) {
    // The division comes first and its truncation shows in the result: wk = 1000, a divisor of 300
    // and a tri of 100 give 300, not 333.
    case RectMember::masked8: return wk / (softness + (red - c) * (red - c)) * tri(m);
    case RectMember::masked16: {
        const int64_t d = (red - c) / 257;
        return tri(m / 257) * (wk / (softness + d * d)) / 257;
    }
    // The weight rises with the mask up to 126 and is flat beyond: for wk = 1000, m = 126 gives
    // 492 and any larger m gives 498.
    case RectMember::grey8: return (m <= 126 ? m * wk : wk * 255 / 2) / 256;
    case RectMember::grey16: return (m <= 32766 ? m * wk : wk * 65535 / 2) / 65536;
    case RectMember::triangle8: return tri(m) * wk;
    case RectMember::triangle16: return tri(m / 257) * wk;
    case RectMember::ramp8: return m * wk / 256;
    default: return m * wk / 65536;
    }
}

// One member of the rectangle smoothing, step by step: a band map T (and T2
// for the grey family) over the rectangle's rows grown by R, then the
// destination.
template <class T>
void rect_smooth(ZGeneralPixelMap& held, RectMember member, double sigma, int softness, const ZGeneralPixelMap& src,
                 const ZIntRect& rect, const ZGeneralPixelMap* mask, ZIntPoint mask_origin, ZIntPoint dst)
{
    const bool grey = member == RectMember::grey8 || member == RectMember::grey16;
    const bool alpha_family = !grey && member != RectMember::masked8 && member != RectMember::masked16;
    const bool masked = member == RectMember::masked8 || member == RectMember::masked16;
    const int lanes = grey ? 1 : 3;
    const int64_t threshold = is_wide(member) ? 16384 : 64;
    int width = src.inq_width(), height = src.inq_height();
    if (mask) {
        width = std::min(width, mask->inq_width());
        height = std::min(height, mask->inq_height());
    }
    const int r = static_cast<int>(std::ceil(sigma));
    const int u = r / 32 + 1;
    const std::vector<int64_t> w = kernel(sigma, rect_scale(member, r, softness));
    // The vertical pass reads rows beyond the rectangle, so they are smoothed too: rows 10 to 20
    // with r = 4 need band rows 6 to 24, ends exclusive.
    const int ey0 = std::max(0, rect.y0 - r), ey1 = std::min(height, rect.y1 + r);
    ZGeneralPixelMap band(rect.x1 - rect.x0, ey1 - ey0, src.inq_pixel_type());
    ZGeneralPixelMap band2(rect.x1 - rect.x0, ey1 - ey0, src.inq_pixel_type());
    auto mask_value = [&](int x, int y) -> int64_t {
        if (alpha_family)
            return sample<T>(src, x, y, 3);
        // The rectangle's top left corner falls on mask_origin; the masked and grey members need a
        // non-null mask.
        return sample<T>(*mask, x - rect.x0 + mask_origin.x, y - rect.y0 + mask_origin.y);
    };
    auto tb = [&](int x, int y, int c) -> T& { return sample<T>(band, x - rect.x0, y - ey0, c); };
    auto band_mask = [&](int x, int y) -> T& { return grey ? sample<T>(band2, x - rect.x0, y - ey0) : tb(x, y, 3); };

    for (int y = ey0; y < ey1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x) {
            const int64_t m0 = mask_value(x, y);
            uint64_t sum[3] = {0, 0, 0}, sum_m = 0, sum_w = 0;
            if (m0 != 0) {
                const int64_t c = grey ? 0 : sample<T>(src, x, y, 2);
                for (int t = std::max(0, x - r); t <= std::min(width - 1, x + r); t += u) {
                    const int64_t m = mask_value(t, y);
                    // This drops the centre as well when its mask is weak, so an 8-bit pixel with
                    // mask 1 to 63 takes the mean of its stronger neighbours alone.
                    if (m < threshold)
                        continue;
                    const int64_t red = grey ? 0 : sample<T>(src, t, y, 2);
                    const uint64_t wt = static_cast<uint64_t>(
                        rect_weight(member, w[static_cast<size_t>(t - x + r)], m, softness, red, c));
                    for (int ch = 0; ch < lanes; ++ch)
                        sum[ch] += wt * sample<T>(src, t, y, ch);
                    sum_m += wt * static_cast<uint64_t>(m);
                    sum_w += wt;
                }
            }
            // The sum stays zero if the centre's mask is 0, if no tap reaches the threshold, or if
            // the weights truncate to 0.
            if (sum_w != 0) {
                for (int ch = 0; ch < lanes; ++ch)
                    tb(x, y, ch) = static_cast<T>(sum[ch] / sum_w);
                band_mask(x, y) = static_cast<T>(sum_m / sum_w);
            } else {
                for (int ch = 0; ch < lanes; ++ch)
                    tb(x, y, ch) = sample<T>(src, x, y, ch);
                band_mask(x, y) = static_cast<T>(m0);
            }
        }

    for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x) {
            const int dx = x - rect.x0 + dst.x, dy = y - rect.y0 + dst.y;
            // Only whether m0 is zero matters in this pass, and the band agrees with the original
            // mask on that: the first pass keeps a 0, and a mean of taps at or above the threshold
            // cannot become 0.
            const int64_t m0 = masked ? mask_value(x, y) : grey ? band_mask(x, y) : sample<T>(src, x, y, 3);
            uint64_t sum[3] = {0, 0, 0}, sum_w = 0;
            if (m0 != 0) {
                const int64_t c = grey ? 0 : sample<T>(src, x, y, 2);
                for (int t = std::max(0, y - r); t <= std::min(height - 1, y + r); t += u) {
                    const int64_t m = band_mask(x, t);
                    if (m < threshold)
                        continue;
                    const int64_t red = grey ? 0 : tb(x, t, 2);
                    const uint64_t wt = static_cast<uint64_t>(
                        rect_weight(member, w[static_cast<size_t>(t - y + r)], m, softness, red, c));
                    for (int ch = 0; ch < lanes; ++ch)
                        sum[ch] += wt * tb(x, t, ch);
                    sum_w += wt;
                }
            }
            // Without weight the horizontal result stands. Where the mask is 0 that is the source
            // pixel, so such pixels are copied unchanged.
            for (int ch = 0; ch < lanes; ++ch)
                sample<T>(held, dx, dy, ch) = sum_w != 0 ? static_cast<T>(sum[ch] / sum_w) : tb(x, y, ch);
            // The smoothed alpha in the band serves only to weigh taps; the destination gets the
            // source's own. The masked members leave the destination's alpha alone.
            if (alpha_family)
                sample<T>(held, dx, dy, 3) = sample<T>(src, x, y, 3);
        }
}

} // namespace colour_filter_reference
