/*
 * Turns a rectangle of image pixels into on/off dots by comparing a repeated pattern with the
 * image's average under the same grid cell. apply_to_region picks the maps and passes them to
 * halftone, which splits the job into runs that stay within one cell, gets the cell's average and
 * sends the run row by row through halftone_row. There threshold decides the dot's value and the
 * weights blend it over the image. Tolerance, modes and weights are plain fields read without a
 * lock, so they must be set before jobs start and stay unchanged while they run.
 */
#include "operations/tile/HalftoneInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeKernelWalk.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

namespace {

template <class T>
constexpr uint32_t top_of()
{
    return sizeof(T) == 1 ? 255u : 65535u;
}

// (max(c0, min(c1, c2)) + min(c0, c1, c2)) / 2: the first term is not the
// largest of the three.
inline uint32_t lightness_of(uint32_t c0, uint32_t c1, uint32_t c2)
{
    // The order of the arguments matters: (200, 100, 50) gives (200 + 50) / 2 = 125, while (50,
    // 100, 200) gives (100 + 50) / 2 = 75.
    const uint32_t lo12 = std::min(c1, c2);
    return (std::max(c0, lo12) + std::min(c0, lo12)) / 2;
}

// Runs of a job's span along one axis: the first up to the next cell edge,
// then whole cells, then the rest.
struct Runs {
    int first = 0;
    int full = 0;
    int rem = 0;
    int count = 0;

    // Needs span > 0, cell > 0 and origin >= 0, which halftone checks first. With span 20, origin
    // 5 and cell 8, first is 3, full 2, rem 1 and count 4, so the runs start at 0, 3, 11 and 19
    // with lengths 3, 8, 8 and 1.
    Runs(int span, int origin, int cell)
    {
        // An origin on a cell edge makes the first run a whole cell; the min stops a job that ends
        // inside its first cell from running past its span.
        first = std::min(cell - origin % cell, span);
        const int rest = span - first;
        full = rest / cell;
        rem = rest % cell;
        count = full + (first > 0 ? 1 : 0) + (rem > 0 ? 1 : 0);
    }
    int start(int k, int cell) const { return k == 0 ? 0 : first + (k - 1) * cell; }
    int length(int k, int cell) const { return k == 0 ? first : (k == count - 1 && rem > 0 ? rem : cell); }
};

} // namespace

template <class T, class W>
HalftoneInternalTyped<T, W>::HalftoneInternalTyped(int colour_channels_0_, int colour_channels_1_, float opacity)
    : colour_channels_0(colour_channels_0_), colour_channels_1(colour_channels_1_)
{
    set_opacity(opacity);
}

template <class T, class W>
void HalftoneInternalTyped<T, W>::set_tolerance(float t)
{
    const float v = t * static_cast<float>(top_of<T>()) * 0.5f;
    // The test v > 0 sends negative values and NaN to 0, and the min bounds the value before the
    // conversion to int.
    tolerance = v > 0.0f ? static_cast<int>(std::min(v, static_cast<float>(top_of<T>()))) : 0;
}

template <class T, class W>
void HalftoneInternalTyped<T, W>::set_opacity(float opacity)
{
    // Opacity must lie in 0 to 1, since a negative product has no defined conversion to the
    // unsigned W. Truncating both weights can lose a step: 0.3 gives 179 and 76, which sum to 255.
    base_weight = static_cast<W>((1.0 - static_cast<double>(opacity)) * 256.0);
    blend_weight = static_cast<W>(static_cast<double>(opacity) * 256.0);
}

template <class T, class W>
T HalftoneInternalTyped<T, W>::threshold(uint32_t v, uint32_t t) const
{
    constexpr int64_t m = top_of<T>();
    const int64_t vv = background_mode == halftone_monitor ? m - int64_t(v) : int64_t(v);
    const int64_t tt = t;
    const int64_t d = tolerance;
    // The hard edge needs its own branch, as the ramp below would divide by zero. A value equal to
    // the level is off.
    if (d == 0)
        return static_cast<T>(vv < tt ? m : 0);
    // From tt - d to tt + d the result falls linearly from full scale to 0. With m = 255, tt = 100
    // and d = 10, a value of 95 gives 255 - 5 * 255 / 20 = 192.
    if (vv < tt - d)
        return static_cast<T>(m);
    if (vv > tt + d)
        return 0;
    // At 16 bits the product passes 2^31.
    const int64_t r = m - (vv - tt + d) * m / (2 * d);
    return static_cast<T>(std::clamp<int64_t>(r, 0, m));
}

template <class T, class W>
void HalftoneInternalTyped<T, W>::cell_average(const ZGeneralPixelMap& image, int x, int y, int cw, int ch,
                                               uint32_t c[3]) const
{
    const int step = colour_channels_0 == 3 ? 4 : 1;
    const int xa = std::max(x, 0);
    const int ya = std::max(y, 0);
    // The cell may start before the map or end after it, so it is clipped here; 64 bits keep x +
    // cw from overflowing.
    const int xb = static_cast<int>(std::min<int64_t>(int64_t(x) + cw, image.inq_width()));
    const int yb = static_cast<int>(std::min<int64_t>(int64_t(y) + ch, image.inq_height()));
    // 64-bit sums: a large 16-bit cell passes 2^32.
    uint64_t s0 = 0, s1 = 0, s2 = 0;
    for (int r = ya; r < yb; ++r) {
        const T* p = merge_walk::pixel_at<T>(image, xa, r);
        if (step == 4) {
            for (int i = 0; i < xb - xa; ++i, p += 4) {
                s0 += p[0];
                s1 += p[1];
                s2 += p[2];
            }
        } else {
            for (int i = 0; i < xb - xa; ++i)
                s0 += p[i];
        }
    }
    // A grey image repeats its sum for the other two channels, because a colour pattern is
    // compared with c[0] to c[2].
    if (step == 1)
        s1 = s2 = s0;
    // The divisor is the unclipped area: an 8 x 8 cell of value 200 with 4 columns inside the map
    // averages 100. halftone has already turned away empty cells, so it is not zero.
    const uint64_t area = uint64_t(cw) * uint64_t(ch);
    c[0] = static_cast<uint32_t>(s0 / area);
    c[1] = static_cast<uint32_t>(s1 / area);
    c[2] = static_cast<uint32_t>(s2 / area);
}

template <class T, class W>
template <bool Colour>
void HalftoneInternalTyped<T, W>::halftone_row(int n, const T* mask, const T* pattern, uint32_t lightness,
                                               const uint32_t c[3], T* out, const T* image) const
{
    constexpr int mask_shift = sizeof(T) == 1 ? 8 : 16;
    const int step_i = colour_channels_0 == 3 ? 4 : 1;
    const int step_p = colour_channels_1 == 3 ? 4 : 1;
    // For a one-channel picture the offsets stay 0, so its one value is read three times when the
    // other picture is in colour.
    const int i1 = step_i == 4 ? 1 : 0, i2 = step_i == 4 ? 2 : 0;
    const int p1 = step_p == 4 ? 1 : 0, p2 = step_p == 4 ? 2 : 0;
    const bool bw = output_mode == halftone_black_and_white;
    const uint32_t w0 = static_cast<uint32_t>(base_weight);
    const uint32_t w1 = static_cast<uint32_t>(blend_weight);
    for (int i = 0; i < n; ++i, image += step_i, pattern += step_p) {
        uint32_t w = w1;
        uint32_t wi = w0;
        if (mask) {
            // The image gets whatever is left of 256, so base_weight plays no part under a mask. A
            // mask value of 0 gives wi = 256 and returns the image value unchanged.
            w = (static_cast<uint32_t>(mask[i]) * w1) >> mask_shift;
            wi = 256 - w;
        }
        if constexpr (Colour) {
            T* o = out + 4 * i;
            const uint32_t g[3] = {image[0], image[i1], image[i2]};
            uint32_t r[3];
            if (bw) {
                r[0] = r[1] = r[2] = threshold(lightness_of(pattern[0], pattern[p1], pattern[p2]), lightness);
            } else {
                r[0] = threshold(pattern[0], c[0]);
                r[1] = threshold(pattern[p1], c[1]);
                r[2] = threshold(pattern[p2], c[2]);
            }
            // The two weights add up to at most 256, so even 16-bit values fit in 32 bits before
            // the shift.
            for (int k = 0; k < 3; ++k)
                o[k] = static_cast<T>((wi * g[k] + w * r[k]) >> 8);
            o[3] = step_i == 4 ? image[3] : static_cast<T>(top_of<T>());
        } else {
            const uint32_t r = bw ? threshold(pattern[0] / 2u, lightness) : threshold(pattern[0], c[0]);
            out[i] = static_cast<T>((wi * image[0] + w * r) >> 8);
        }
    }
}

template <class T, class W>
void HalftoneInternalTyped<T, W>::halftone(const ZGeneralPixelMap& image, const ZIntRect& ir,
                                           const ZGeneralPixelMap* mask, const ZIntRect& mr,
                                           const ZGeneralPixelMap& pattern, ZGeneralPixelMap& out,
                                           const ZIntPoint& out_pos, const ZIntPoint& tile_origin) const
{
    using merge_walk::fits;
    using merge_walk::pixel_at;
    const int cw = pattern.inq_width();
    const int ch = pattern.inq_height();
    const int wj = ir.x1 - ir.x0;
    const int hj = ir.y1 - ir.y0;
    // A cell size of zero would divide by zero in Runs and cell_average, and a negative origin
    // would give negative remainders, so such jobs write nothing.
    if (cw <= 0 || ch <= 0 || wj <= 0 || hj <= 0 || tile_origin.x < 0 || tile_origin.y < 0)
        return;
    const int px = static_cast<int>(sizeof(T));
    const bool colour = colour_channels_0 == 3 || colour_channels_1 == 3;
    // The pixel sizes must match the channel counts given to the constructor. The pattern has no
    // rectangle to check, as its whole size is the cell.
    if (!fits(image, ir.x0, ir.y0, wj, hj, px * (colour_channels_0 == 3 ? 4 : 1)) ||
        pattern.inq_bytes_per_pixel() != px * (colour_channels_1 == 3 ? 4 : 1) ||
        !fits(out, out_pos.x, out_pos.y, wj, hj, px * (colour ? 4 : 1)) ||
        (mask && !fits(*mask, mr.x0, mr.y0, wj, hj, px)))
        return;
    const Runs cols(wj, tile_origin.x, cw);
    const Runs rows(hj, tile_origin.y, ch);
    for (int v = 0; v < rows.count; ++v) {
        const int b = rows.start(v, ch);
        const int bl = rows.length(v, ch);
        // Map row where the cell begins, which may lie above the job: with ir.y0 and tile_origin.y
        // both 13 and a cell of 8, the first run's cell begins at 13 - 5 = 8. Averaging from there
        // lets jobs that share a cell agree on its level.
        const int cell_y = ir.y0 + b - (tile_origin.y + b) % ch;
        const int pattern_y = v == 0 ? tile_origin.y % ch : 0;
        for (int u = 0; u < cols.count; ++u) {
            const int a = cols.start(u, cw);
            const int al = cols.length(u, cw);
            const int cell_x = ir.x0 + a - (tile_origin.x + a) % cw;
            uint32_t c[3];
            cell_average(image, cell_x, cell_y, cw, ch, c);
            const uint32_t lightness = output_mode == halftone_black_and_white ? lightness_of(c[0], c[1], c[2]) : 0;
            // Later runs start on a cell edge, so just the first can begin inside the pattern.
            // Runs also end at the edge, which keeps the pattern reads within its width.
            const int pattern_x = u == 0 ? tile_origin.x % cw : 0;
            for (int k = 0; k < bl; ++k) {
                const T* irow = pixel_at<T>(image, ir.x0 + a, ir.y0 + b + k);
                T* orow = const_cast<T*>(pixel_at<T>(out, out_pos.x + a, out_pos.y + b + k));
                const T* mrow = mask ? pixel_at<T>(*mask, mr.x0 + a, mr.y0 + b + k) : nullptr;
                const T* prow = pixel_at<T>(pattern, pattern_x, pattern_y + k);
                if (colour)
                    halftone_row<true>(al, mrow, prow, lightness, c, orow, irow);
                else
                    halftone_row<false>(al, mrow, prow, lightness, c, orow, irow);
            }
        }
    }
}

template <class T, class W>
void HalftoneInternalTyped<T, W>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                  ZGeneralPixelMap* const* output_maps,
                                                  const ZIntPoint& output_position, const ZIntPoint& tile_origin, int)
{
    if (!input_maps[0] || !input_maps[1] || !output_maps[0])
        return;
    const ZGeneralPixelMap* mask = has_mask ? input_maps[2] : nullptr;
    // A mask that is switched on but null stops the job, instead of letting the blend cover the
    // full rectangle.
    if (has_mask && !mask)
        return;
    halftone(*input_maps[0], input_rects[0], mask, has_mask ? input_rects[2] : ZIntRect(), *input_maps[1],
             *output_maps[0], output_position, tile_origin);
}

// The templates are defined in this file and the header declares these two pairs extern, so a
// further pair needs a line in both places. W has to hold 256, the weight at full opacity.
template class HalftoneInternalTyped<uint8_t, uint16_t>;
template class HalftoneInternalTyped<uint16_t, uint32_t>;
