/*
 * Blends a rectangle of a background with a result worked out from three pictures, row by row and
 * colour channel by colour channel. apply_to_region turns the combine type and the mask flag into
 * one instantiation of combine, which checks the rectangles, finds the row pointers and hands each
 * row to combine_row with the layout as a constant. The choice of type, mask and layout is thus
 * made outside the pixel loop. Weights, type, mask flag and layout must be set before a run, which
 * only reads them.
 */
#include "operations/tile/CombineInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeKernelWalk.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

namespace {

// The five results t, each with the signed type its weighted sum needs: a
// 16-bit ratio reaches 2^32 and its sum 2^40.
template <class T>
struct Replace {
    using Sum = int32_t;
    // The result may leave the pixel range and stays signed until combine_row clamps it: at 8 bits
    // a = 200, b = 20, c = 120 gives 300, which ends as 255 at full weight.
    static Sum value(uint32_t a, uint32_t b, uint32_t c) { return Sum(a) + Sum(c) - Sum(b); }
};

template <class T>
struct ReplaceRatio {
    using Sum = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
    static Sum value(uint32_t a, uint32_t b, uint32_t c)
    {
        // The added 1 keeps a zero b from dividing by zero. It also means that equal b and c can
        // lower a slightly: a = 200 with b = c = 100 gives 20000 / 101 = 198.
        if constexpr (sizeof(T) == 1)
            return static_cast<Sum>(a * c / (b + 1));
        else
            return static_cast<Sum>(uint64_t(a) * c / (uint64_t(b) + 1));
    }
};

template <class T>
struct MergeDifferences {
    using Sum = int32_t;
    static Sum value(uint32_t a, uint32_t b, uint32_t c)
    {
        // Where b + c equals top the background stays as it is. At 8 bits a = 100, b = 130, c =
        // 140 gives 100 + 2 x 15 = 130.
        constexpr Sum top = sizeof(T) == 1 ? 255 : 65535;
        return Sum(a) + 2 * (Sum(b) + Sum(c) - top);
    }
};

template <class T>
struct Minimum {
    using Sum = int32_t;
    static Sum value(uint32_t a, uint32_t b, uint32_t c) { return Sum(std::min({a, b, c})); }
};

template <class T>
struct Maximum {
    using Sum = int32_t;
    static Sum value(uint32_t a, uint32_t b, uint32_t c) { return Sum(std::max({a, b, c})); }
};

template <class T, class Type, bool Masked, int Layout>
void combine_row(const T* a, const T* b, const T* c, const T* m, T* o, int n, uint32_t w0, uint32_t w1)
{
    using Sum = typename Type::Sum;
    // A colour pixel takes four elements and a grey one takes one, so layout 769 (3 x 256 + 1)
    // steps a by 4 and b and c by 1.
    constexpr int step_a = (Layout >> 8) == 3 ? 4 : 1;
    constexpr int step_b = (Layout & 255) == 3 ? 4 : 1;
    constexpr int step_o = Layout == 257 ? 1 : 4;
    constexpr int n_out = Layout == 257 ? 1 : 3;
    constexpr Sum top = sizeof(T) == 1 ? 255 : 65535;
    constexpr int mask_shift = sizeof(T) == 1 ? 8 : 16;
    for (int i = 0; i < n; ++i, a += step_a, b += step_b, c += step_b, o += step_o) {
        Sum wa = static_cast<Sum>(w0);
        Sum wt = static_cast<Sum>(w1);
        if constexpr (Masked) {
            // The mask has one value per pixel, hence the plain index i. A full mask at full
            // opacity gives 255 x 256 >> 8 = 255, so wa is 1 and a trace of the background
            // remains.
            wt = static_cast<Sum>((static_cast<uint32_t>(m[i]) * w1) >> mask_shift);
            wa = 256 - wt;
        }
        for (int k = 0; k < n_out; ++k) {
            const uint32_t av = a[step_a == 4 ? k : 0];
            const Sum t = Type::value(av, b[step_b == 4 ? k : 0], c[step_b == 4 ? k : 0]);
            // Arithmetic shift: a negative sum rounds toward minus infinity.
            const Sum v = (t * wt + static_cast<Sum>(av) * wa) >> 8;
            // The clamp has to come before the narrowing cast, which would wrap: -6 would turn
            // into 250 at 8 bits.
            o[k] = static_cast<T>(v < 0 ? 0 : (v > top ? top : v));
        }
        if constexpr (Layout != 257)
            o[3] = step_a == 4 ? a[3] : static_cast<T>(top);
    }
}

} // namespace

template <class T, class W>
CombineInternalTyped<T, W>::CombineInternalTyped(int colour_channels_0, int colour_channels_1, float opacity)
{
    layout_code = 256 * colour_channels_0 + colour_channels_1;
    set_opacity(opacity);
}

template <class T, class W>
void CombineInternalTyped<T, W>::set_opacity(float opacity)
{
    // Each weight is cut down separately, so the two can sum to 255: opacity 0.3 gives 179 and 76.
    // Full opacity gives 256, which does not fit in a byte, so W must be wider. The opacity has to
    // lie in 0..1 because the weights are unsigned.
    base_weight = static_cast<W>((1.0 - static_cast<double>(opacity)) * 256.0);
    blend_weight = static_cast<W>(static_cast<double>(opacity) * 256.0);
}

template <class T, class W>
template <class Type, bool Masked>
void CombineInternalTyped<T, W>::combine(ZGeneralPixelMap* const* maps, const ZIntRect* rects, ZGeneralPixelMap& out,
                                         const ZIntPoint& out_pos) const
{
    using merge_walk::fits;
    using merge_walk::pixel_at;
    const ZIntRect& r0 = rects[0];
    const int n = r0.x1 - r0.x0;
    const int rows = r0.y1 - r0.y0;
    if (n <= 0 || rows <= 0)
        return;
    const int px = static_cast<int>(sizeof(T));
    const int bpp0 = px * ((layout_code >> 8) == 3 ? 4 : 1);
    const int bpp1 = px * ((layout_code & 255) == 3 ? 4 : 1);
    const int bpp_out = px * (layout_code == 257 ? 1 : 4);
    // The size comes from the first rectangle, and the others lend only their top left corner. If
    // one map fails the test, the whole job is dropped before a row pointer is formed.
    if (!fits(*maps[0], r0.x0, r0.y0, n, rows, bpp0) || !fits(*maps[1], rects[1].x0, rects[1].y0, n, rows, bpp1) ||
        !fits(*maps[2], rects[2].x0, rects[2].y0, n, rows, bpp1) || !fits(out, out_pos.x, out_pos.y, n, rows, bpp_out))
        return;
    if (Masked && !fits(*maps[3], rects[3].x0, rects[3].y0, n, rows, px))
        return;
    const uint32_t w0 = static_cast<uint32_t>(base_weight);
    const uint32_t w1 = static_cast<uint32_t>(blend_weight);
    for (int k = 0; k < rows; ++k) {
        const T* a = pixel_at<T>(*maps[0], r0.x0, r0.y0 + k);
        const T* b = pixel_at<T>(*maps[1], rects[1].x0, rects[1].y0 + k);
        const T* c = pixel_at<T>(*maps[2], rects[2].x0, rects[2].y0 + k);
        const T* m = Masked ? pixel_at<T>(*maps[3], rects[3].x0, rects[3].y0 + k) : nullptr;
        T* o = const_cast<T*>(pixel_at<T>(out, out_pos.x, out_pos.y + k));
        switch (layout_code) {
        case 257:
            combine_row<T, Type, Masked, 257>(a, b, c, m, o, n, w0, w1);
            break;
        case 259:
            combine_row<T, Type, Masked, 259>(a, b, c, m, o, n, w0, w1);
            break;
        case 769:
            combine_row<T, Type, Masked, 769>(a, b, c, m, o, n, w0, w1);
            break;
        case 771:
            combine_row<T, Type, Masked, 771>(a, b, c, m, o, n, w0, w1);
            break;
        default:
            return;
        }
    }
}

template <class T, class W>
void CombineInternalTyped<T, W>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                 ZGeneralPixelMap* const* output_maps,
                                                 const ZIntPoint& output_position, const ZIntPoint&, int)
{
    // The mask map is required only while the flag is set. Without a needed map the output is left
    // untouched.
    if (!input_maps[0] || !input_maps[1] || !input_maps[2] || !output_maps[0])
        return;
    if (has_mask && !input_maps[3])
        return;
    ZGeneralPixelMap& out = *output_maps[0];
#define ORVENNA_COMBINE_TYPE(value, Type)                                                   \
    case value:                                                                             \
        if (has_mask)                                                                       \
            combine<Type<T>, true>(input_maps, input_rects, out, output_position);          \
        else                                                                                \
            combine<Type<T>, false>(input_maps, input_rects, out, output_position);         \
        break
    switch (combine_type) {
        ORVENNA_COMBINE_TYPE(combine_replace, Replace);
        ORVENNA_COMBINE_TYPE(combine_replace_ratio, ReplaceRatio);
        ORVENNA_COMBINE_TYPE(combine_merge_differences, MergeDifferences);
        ORVENNA_COMBINE_TYPE(combine_minimum, Minimum);
        ORVENNA_COMBINE_TYPE(combine_maximum, Maximum);
    default:
        break;
    }
#undef ORVENNA_COMBINE_TYPE
}

// The template bodies are in this source only, so other sources rely on these two instantiations,
// which the header declares extern.
template class CombineInternalTyped<uint8_t, uint16_t>;
template class CombineInternalTyped<uint16_t, uint32_t>;
