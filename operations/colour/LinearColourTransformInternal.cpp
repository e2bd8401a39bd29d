/*
 * Multiplies each pixel by a 3 x 3 integer matrix and, with a mask, blends the result with the
 * source pixel. set_channel_colour must have filled the matrix before apply_to_region runs, since
 * it starts as all zeros. apply_to_region checks the pixel formats, lines up the rows of input,
 * mask and output, and leaves the arithmetic to transform_row.
 */
#include "operations/colour/LinearColourTransformInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

namespace {

template <class T>
constexpr bool is_wide = sizeof(T) == 2;

// A product of a colour component and N, truncated; components outside
// 0 to 1 are held at its ends, so no entry is negative or above N.
template <class W>
W entry(float component, float n)
{
    const float c = std::clamp(component, 0.0f, 1.0f);
    return static_cast<W>(c * n);
}

template <class T, class W, bool Masked>
void transform_row(const T* s, const T* m, T* d, int w, const W (&mx)[3][3])
{
    constexpr W N = is_wide<T> ? 65535 : 255;
    constexpr int shift = is_wide<T> ? 16 : 8;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
        // Alpha is copied ahead of the mask test, so pixels skipped below get theirs too.
        d[3] = s[3];
        W mv = 0;
        if (Masked) {
            mv = m[x];
            // Keeps unselected pixels exact: the blend divides by a shift, and 200 * 255 >> 8
            // would give 199.
            if (mv == 0) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                continue;
            }
        }
        const W b = s[0];
        const W g = s[1];
        const W r = s[2];
        for (int c = 0; c < 3; ++c) {
            // Can reach 3 x N when several inputs feed one output. An identity row gives b * 255 /
            // 255 = b, so unchanged colours come through exactly.
            const W v = (b * mx[0][c] + g * mx[1][c] + r * mx[2][c]) / N;
            if (!Masked) {
                d[c] = static_cast<T>(std::min(v, N));
            } else {
                // v enters the blend unlimited; only the result is held at N. At 8 bits, v = 600,
                // mv = 128 and s[c] = 100 give 76800 + 12700 = 89500, above 65535, so 255 is
                // stored.
                const W t = v * mv + static_cast<W>(s[c]) * (N - mv);
                if constexpr (is_wide<T>)
                    d[c] = static_cast<T>(std::min<W>(t >> shift, N));
                else
                    d[c] = t > 65535 ? static_cast<T>(255) : static_cast<T>(t >> shift);
            }
        }
    }
}

} // namespace

template <class T, class W>
void LinearColourTransformInternalTyped<T, W>::set_channel_colour(int k, float red, float green, float blue)
{
    if (k < 0 || k > 2)
        return;
    constexpr float N = is_wide<T> ? 65535.0f : 255.0f;
    // Input channel k (red, green, blue) is row 2 - k in channel order.
    W* row = matrix[2 - k];
    // The columns run blue, green, red because transform_row uses the column as the output
    // channel's position in memory. A component of 0.5 becomes 127 at 8 bits.
    row[0] = entry<W>(blue, N);
    row[1] = entry<W>(green, N);
    row[2] = entry<W>(red, N);
}

template <class T, class W>
void LinearColourTransformInternalTyped<T, W>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                               const ZIntRect* input_rects,
                                                               ZGeneralPixelMap* const* output_maps,
                                                               const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out || in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    const ZGeneralPixelMap* mask = use_mask ? input_maps[1] : nullptr;
    // A mask that is wanted but absent or of the wrong depth stops the call with the output
    // untouched, rather than changing the whole picture.
    if (use_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    for (int y = 0; y < r.inq_height(); ++y) {
        // Each map has its own origin: input_rects[0] for the picture, input_rects[1] for the mask
        // and output_position for the output. The width and height come from input_rects[0] alone,
        // so the other two must cover as much.
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        if (mask)
            transform_row<T, W, true>(
                s, reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0, d, w, matrix);
        else
            transform_row<T, W, false>(s, nullptr, d, w, matrix);
    }
}

// W must hold the sum of three products: 3 x 255 x 255 fits 32 bits, 3 x 65535 x 65535 does not.
template class LinearColourTransformInternalTyped<uint8_t, uint32_t>;
template class LinearColourTransformInternalTyped<uint16_t, uint64_t>;
