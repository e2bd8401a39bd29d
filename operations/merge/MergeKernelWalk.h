// The definitions of MergeInternalTyped: the one walk every blend mode
// shares and the dispatch by mode and mask variant. Included only by the
// files that instantiate the kernel (this folder's for the merge kernels;
// tile and sparkle for their own weight types), so the templates are
// compiled where they are used and nowhere else.
//
// The walk chooses the layout case and the post-process once per job, so
// each row loop below is a straight loop over contiguous pixels with no
// dispatch inside: 26 modes x 3 variants x 4 layouts (x 2 where the mode
// renormalises) loops per depth.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/BlendModes.h"
#include "operations/merge/MergeInternal.h"
#include "operations/merge/NormalBlendAvx2.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace merge_walk {

// Channels 0 and 1 as a vector about the middle value: channel 2 completes
// it to the length of the middle value, or, when they are already longer,
// they are shortened to it and channel 2 sits at the middle. d^2 reaches
// 2^31 at 16 bits, so it is unsigned 64-bit with the 64-bit root.
template <class T>
inline void renormalise(T* o)
{
    constexpr int64_t h = BlendDepth<T>::half;
    constexpr uint64_t r2 = static_cast<uint64_t>(h * h);
    const int64_t d0 = static_cast<int64_t>(o[0]) - h;
    const int64_t d1 = static_cast<int64_t>(o[1]) - h;
    const uint64_t d2 = static_cast<uint64_t>(d0 * d0) + static_cast<uint64_t>(d1 * d1);
    if (d2 <= r2) {
        o[2] = static_cast<T>(int_sqrt64(static_cast<int64_t>(r2 - d2)) + h);
        return;
    }
    const int64_t s = int_sqrt64(static_cast<int64_t>(d2));
    o[0] = static_cast<T>(d0 * h / s + h);
    o[1] = static_cast<T>(d1 * h / s + h);
    o[2] = static_cast<T>(h);
}

template <class T, class Mode>
inline T mix_unsigned(uint32_t wa, uint32_t a, uint32_t wb, uint32_t f)
{
    return static_cast<T>((wa * a + wb * f) >> 8);
}

template <class T, class Mode>
inline T mix_signed(uint32_t wa, uint32_t a, uint32_t wb, typename Mode::Sum f)
{
    using Sum = typename Mode::Sum;
    const Sum s = (static_cast<Sum>(wa) * static_cast<Sum>(a) + static_cast<Sum>(wb) * f) >> 8;
    constexpr Sum top = BlendDepth<T>::top;
    return static_cast<T>(s < 0 ? 0 : (s > top ? top : s));
}

// The unsigned mix in the narrowest sums that hold it, for weights whose sum
// is at most 256 (8 bits: below 2^16) or 65536 (16 bits: two 16 x 16-bit
// products below 2^32): the same value as mix_unsigned, in lanes the
// vectoriser packs twice or four times as densely.
template <class T>
inline T mix_narrow(uint32_t wa, T a, uint32_t wb, uint32_t f)
{
    if constexpr (sizeof(T) == 1) {
        const uint16_t s = static_cast<uint16_t>(static_cast<uint16_t>(wa) * a + static_cast<uint16_t>(wb) * static_cast<uint16_t>(f));
        return static_cast<T>(s >> 8);
    } else {
        const uint32_t s = static_cast<uint32_t>(static_cast<uint16_t>(wa)) * a +
                           static_cast<uint32_t>(static_cast<uint16_t>(wb)) * static_cast<uint16_t>(f);
        return static_cast<T>(s >> 8);
    }
}

// One row: n pixels. Variant 0 mixes by the opacity weights, 1 by one mask,
// 2 by two masks. Layout is the MergeLayoutCode.
template <class T, class Mode, int Variant, int Layout, bool Renorm>
void blend_row(const T* a, const T* b, const T* m1, const T* m2, T* o, int n, uint32_t w0, uint32_t w1)
{
    constexpr int step_a = (Layout >> 8) == 3 ? 4 : 1;
    constexpr int step_b = (Layout & 255) == 3 ? 4 : 1;
    constexpr int step_o = Layout == merge_layout_grey_grey ? 1 : 4;
    constexpr int n_out = Layout == merge_layout_grey_grey ? 1 : 3;
    constexpr uint32_t top = BlendDepth<T>::top;
    constexpr uint32_t complement = Layout == merge_layout_colour_colour && Mode::renormalises ? 256 : 255;
    constexpr BlendShape shape = Mode::shape;

    for (int i = 0; i < n; ++i, a += step_a, b += step_b, o += step_o) {
        uint32_t wa = w0;
        uint32_t wb = w1;
        if constexpr (Variant == 1) {
            wb = (static_cast<uint32_t>(m1[i]) * w1) >> BlendDepth<T>::mask_shift;
            wa = complement - wb;
        } else if constexpr (Variant == 2) {
            // Two 16-bit masks and a weight of 256 need 64 bits.
            wb = static_cast<uint32_t>((static_cast<uint64_t>(m1[i]) * m2[i] * w1) >> (2 * BlendDepth<T>::mask_shift));
            wa = complement - wb;
        }
        uint32_t av[3];
        uint32_t bv[3];
        for (int c = 0; c < 3; ++c) {
            av[c] = a[step_a == 4 ? c : 0];
            bv[c] = b[step_b == 4 ? c : 0];
        }
        if constexpr (shape == BlendShape::channel_unsigned) {
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_unsigned<T, Mode>(wa, av[c], wb, Mode::value(av[c], bv[c]));
        } else if constexpr (shape == BlendShape::channel_signed) {
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_signed<T, Mode>(wa, av[c], wb,
                                           Mode::value(static_cast<int32_t>(av[c]), static_cast<int32_t>(bv[c])));
        } else if constexpr (shape == BlendShape::pixel_unsigned) {
            uint32_t f[3];
            Mode::pixel(av, bv, f);
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_unsigned<T, Mode>(wa, av[c], wb, f[c]);
        } else {
            typename Mode::Sum f[3];
            Mode::pixel(av, bv, f);
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_signed<T, Mode>(wa, av[c], wb, f[c]);
        }
        if constexpr (Layout != merge_layout_grey_grey)
            o[3] = step_a == 4 ? a[3] : static_cast<T>(top);
        if constexpr (Renorm)
            renormalise<T>(o);
    }
}

// Colour over colour for the modes that blend channel by channel in 32
// bits: the row is one run of channel values, so the compiler can take many
// at once. Alpha is blended like the others and then put back; mask weights
// are spread to every channel of a short run of pixels first.
template <class Mode>
constexpr bool blends_flat()
{
    if constexpr (Mode::shape == BlendShape::channel_unsigned)
        return true;
    else if constexpr (Mode::shape == BlendShape::channel_signed)
        return std::is_same_v<typename Mode::Sum, int32_t>;
    else
        return false;
}

template <class T, class Mode, int Variant>
void blend_row_flat(const T* a, const T* b, const T* m1, const T* m2, T* o, int n, uint32_t w0, uint32_t w1)
{
    constexpr int run = 128;
    constexpr uint32_t complement = Mode::renormalises ? 256 : 255;
    // The largest weight pair a pixel can take: the masks only scale the
    // blend weight down, and the base takes the complement of what is left.
    const uint32_t largest = Variant == 0 ? w0 + w1 : (w1 <= complement ? complement : UINT32_MAX);
    const bool narrow = w0 <= 65535 && w1 <= 65535 && largest <= (sizeof(T) == 1 ? 256u : 65536u);
    uint32_t wa[Variant == 0 ? 1 : 4 * run];
    uint32_t wb[Variant == 0 ? 1 : 4 * run];
    for (int start = 0; start < n; start += run) {
        const int len = n - start < run ? n - start : run;
        if constexpr (Variant != 0) {
            for (int i = 0; i < len; ++i) {
                uint32_t u;
                if constexpr (Variant == 1)
                    u = (static_cast<uint32_t>(m1[start + i]) * w1) >> BlendDepth<T>::mask_shift;
                else
                    u = static_cast<uint32_t>((static_cast<uint64_t>(m1[start + i]) * m2[start + i] * w1) >>
                                              (2 * BlendDepth<T>::mask_shift));
                for (int c = 0; c < 4; ++c) {
                    wb[4 * i + c] = u;
                    wa[4 * i + c] = complement - u;
                }
            }
        }
        const T* ar = a + 4 * start;
        const T* br = b + 4 * start;
        const int count = 4 * len;
        // The run is blended into a buffer of its own, which no input can
        // overlap, so the loop takes many channels at once even when the
        // output is the base; the base's fourth channels go back unblended.
        T mixed[4 * run];
        if constexpr (Mode::shape == BlendShape::channel_unsigned) {
            if (narrow) {
                for (int j = 0; j < count; ++j) {
                    const uint32_t x = Variant == 0 ? w0 : wa[j];
                    const uint32_t y = Variant == 0 ? w1 : wb[j];
                    mixed[j] = mix_narrow<T>(x, ar[j], y, Mode::value(ar[j], br[j]));
                }
            } else {
                for (int j = 0; j < count; ++j) {
                    const uint32_t x = Variant == 0 ? w0 : wa[j];
                    const uint32_t y = Variant == 0 ? w1 : wb[j];
                    mixed[j] = mix_unsigned<T, Mode>(x, ar[j], y, Mode::value(ar[j], br[j]));
                }
            }
        } else {
            for (int j = 0; j < count; ++j) {
                const uint32_t x = Variant == 0 ? w0 : wa[j];
                const uint32_t y = Variant == 0 ? w1 : wb[j];
                mixed[j] = mix_signed<T, Mode>(x, ar[j], y,
                                               Mode::value(static_cast<int32_t>(ar[j]), static_cast<int32_t>(br[j])));
            }
        }
        for (int i = 0; i < len; ++i)
            mixed[4 * i + 3] = ar[4 * i + 3];
        std::memcpy(o + 4 * start, mixed, static_cast<size_t>(count) * sizeof(T));
    }
}

// Whether n x rows pixels from (x, y) lie inside the map, with the pixel
// size the layout expects.
inline bool fits(const ZGeneralPixelMap& map, int x, int y, int n, int rows, int bytes_per_pixel)
{
    return map.inq_bytes_per_pixel() == bytes_per_pixel && x >= 0 && y >= 0 &&
           static_cast<int64_t>(x) + n <= map.inq_width() && static_cast<int64_t>(y) + rows <= map.inq_height();
}

template <class T>
inline const T* pixel_at(const ZGeneralPixelMap& map, int x, int y)
{
    return reinterpret_cast<const T*>(map.inq_row(y) + static_cast<std::ptrdiff_t>(x) * map.inq_bytes_per_pixel());
}

template <class T, class Mode, int Variant, int Layout, bool Renorm>
void blend_rows(const ZGeneralPixelMap& base_map, const ZIntRect& region, const ZGeneralPixelMap& second_map,
                const ZIntRect& second_rect, const ZGeneralPixelMap* area_map, const ZIntRect* area_rect,
                const ZGeneralPixelMap* area2_map, const ZIntRect* area2_rect, ZGeneralPixelMap& out_map,
                const ZIntPoint& out_pos, uint32_t w0, uint32_t w1)
{
    const int n = region.x1 - region.x0;
    const int rows = region.y1 - region.y0;
    // Normal by the opacity alone goes through AVX2 where the processor has
    // it; the rows come out the same either way.
    constexpr bool normal_flat = Layout == merge_layout_colour_colour && !Renorm && Variant == 0 &&
                                 std::is_same_v<Mode, merge_blend::Normal<T>>;
    const bool avx2 = normal_flat && merge_avx2::is_available() && merge_avx2::takes_weights(w0, w1);
    for (int i = 0; i < rows; ++i) {
        const T* m1 = Variant >= 1 ? pixel_at<T>(*area_map, area_rect->x0, area_rect->y0 + i) : nullptr;
        const T* m2 = Variant == 2 ? pixel_at<T>(*area2_map, area2_rect->x0, area2_rect->y0 + i) : nullptr;
        const T* a = pixel_at<T>(base_map, region.x0, region.y0 + i);
        const T* b = pixel_at<T>(second_map, second_rect.x0, second_rect.y0 + i);
        T* o = const_cast<T*>(pixel_at<T>(out_map, out_pos.x, out_pos.y + i));
        if constexpr (normal_flat) {
            if (avx2 && merge_avx2::is_clear(a, b, o, n)) {
                merge_avx2::normal_row(a, b, o, n, w0, w1);
                continue;
            }
        }
        if constexpr (Layout == merge_layout_colour_colour && !Renorm && blends_flat<Mode>())
            blend_row_flat<T, Mode, Variant>(a, b, m1, m2, o, n, w0, w1);
        else
            blend_row<T, Mode, Variant, Layout, Renorm>(a, b, m1, m2, o, n, w0, w1);
    }
}

} // namespace merge_walk

template <class T, class Acc>
MergeInternalTyped<T, Acc>::MergeInternalTyped(int colour_channels_0, int colour_channels_1, float opacity)
{
    set_layout(colour_channels_0, colour_channels_1);
    set_opacity(opacity);
}

template <class T, class Acc>
void MergeInternalTyped<T, Acc>::set_opacity(float opacity)
{
    base_weight = static_cast<Acc>((1.0 - static_cast<double>(opacity)) * 256.0);
    blend_weight = static_cast<Acc>(static_cast<double>(opacity) * 256.0);
}

template <class T, class Acc>
template <class Mode, int Variant>
void MergeInternalTyped<T, Acc>::walk(const ZGeneralPixelMap& base_map, const ZIntRect& region,
                                      const ZGeneralPixelMap& second_map, const ZIntRect& second_rect,
                                      const ZGeneralPixelMap* area_map, const ZIntRect* area_rect,
                                      const ZGeneralPixelMap* area2_map, const ZIntRect* area2_rect,
                                      ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const
{
    using namespace merge_walk;
    const int n = region.x1 - region.x0;
    const int rows = region.y1 - region.y0;
    if (n <= 0 || rows <= 0)
        return;
    const int n0 = layout_code >> 8;
    const int n1 = layout_code & 255;
    const int px = static_cast<int>(sizeof(T));
    const int out_channels = layout_code == merge_layout_grey_grey ? 1 : 4;
    // The operation hands over maps that cover the region (its copy mode
    // clips the second picture and the masks to their maps); a job that
    // would reach past one is a fault upstream and writes nothing.
    const bool inside = fits(base_map, region.x0, region.y0, n, rows, px * (n0 == 3 ? 4 : 1)) &&
                        fits(second_map, second_rect.x0, second_rect.y0, n, rows, px * (n1 == 3 ? 4 : 1)) &&
                        fits(out_map, out_pos.x, out_pos.y, n, rows, px * out_channels) &&
                        (Variant < 1 || fits(*area_map, area_rect->x0, area_rect->y0, n, rows, px)) &&
                        (Variant < 2 || fits(*area2_map, area2_rect->x0, area2_rect->y0, n, rows, px));
    assert(inside || (layout_code != 257 && layout_code != 259 && layout_code != 769 && layout_code != 771));
    if (!inside)
        return;

    const uint32_t w0 = static_cast<uint32_t>(base_weight);
    const uint32_t w1 = static_cast<uint32_t>(blend_weight);
    bool renorm = false;
    if (Mode::renormalises && layout_code == merge_layout_colour_colour) {
        if (post_process == merge_post_renormalise)
            renorm = true;
        else if (post_process != merge_post_none)
            return;
    }
#define ORVENNA_MERGE_ROWS(L, R)                                                                                   \
    blend_rows<T, Mode, Variant, L, R>(base_map, region, second_map, second_rect, area_map, area_rect, area2_map, \
                                       area2_rect, out_map, out_pos, w0, w1)
    switch (layout_code) {
    case merge_layout_grey_grey:
        ORVENNA_MERGE_ROWS(merge_layout_grey_grey, false);
        break;
    case merge_layout_grey_colour:
        ORVENNA_MERGE_ROWS(merge_layout_grey_colour, false);
        break;
    case merge_layout_colour_grey:
        ORVENNA_MERGE_ROWS(merge_layout_colour_grey, false);
        break;
    case merge_layout_colour_colour:
        if constexpr (Mode::renormalises) {
            if (renorm) {
                ORVENNA_MERGE_ROWS(merge_layout_colour_colour, true);
                break;
            }
        }
        ORVENNA_MERGE_ROWS(merge_layout_colour_colour, false);
        break;
    default:
        break;
    }
#undef ORVENNA_MERGE_ROWS
}

template <class T, class Acc>
template <class Mode>
void MergeInternalTyped<T, Acc>::merge(const ZGeneralPixelMap& base_map, const ZIntRect* region,
                                       const ZGeneralPixelMap& second_map, const ZIntRect& second_rect,
                                       ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const
{
    walk<Mode, 0>(base_map, region[0], second_map, second_rect, nullptr, nullptr, nullptr, nullptr, out_map, out_pos);
}

template <class T, class Acc>
template <class Mode>
void MergeInternalTyped<T, Acc>::merge_area(const ZGeneralPixelMap& base_map, const ZIntRect* region,
                                            const ZGeneralPixelMap& second_map, const ZIntRect& second_rect,
                                            const ZGeneralPixelMap& area_map, const ZIntRect& area_rect,
                                            ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const
{
    walk<Mode, 1>(base_map, region[0], second_map, second_rect, &area_map, &area_rect, nullptr, nullptr, out_map,
                  out_pos);
}

template <class T, class Acc>
template <class Mode>
void MergeInternalTyped<T, Acc>::merge_area2(const ZGeneralPixelMap& base_map, const ZIntRect* region,
                                             const ZGeneralPixelMap& second_map, const ZIntRect& second_rect,
                                             const ZGeneralPixelMap& area_map, const ZIntRect& area_rect,
                                             const ZGeneralPixelMap& area2_map, const ZIntRect& area2_rect,
                                             ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const
{
    walk<Mode, 2>(base_map, region[0], second_map, second_rect, &area_map, &area_rect, &area2_map, &area2_rect,
                  out_map, out_pos);
}

template <class T, class Acc>
template <template <class> class Mode>
void MergeInternalTyped<T, Acc>::run_mode(ZGeneralPixelMap* const* maps, const ZIntRect* rects,
                                          ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const
{
    using M = Mode<T>;
    if (use_area2 && use_area) {
        if (maps[2] && maps[3])
            merge_area2<M>(*maps[0], rects, *maps[1], rects[1], *maps[2], rects[2], *maps[3], rects[3], out_map,
                           out_pos);
    } else if (use_area || use_area2) {
        // Only "Area 2" in use: the operation serves its mask as map 2, and
        // the one-mask blend runs with it.
        if (maps[2])
            merge_area<M>(*maps[0], rects, *maps[1], rects[1], *maps[2], rects[2], out_map, out_pos);
    } else {
        merge<M>(*maps[0], rects, *maps[1], rects[1], out_map, out_pos);
    }
}

template <class T, class Acc>
void MergeInternalTyped<T, Acc>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                 ZGeneralPixelMap* const* output_maps,
                                                 const ZIntPoint& output_position, const ZIntPoint&, int)
{
    if (!input_maps[0] || !input_maps[1] || !output_maps[0])
        return;
    ZGeneralPixelMap& out = *output_maps[0];
    using namespace merge_blend;
#define ORVENNA_MERGE_MODE(value, Mode)                                 \
    case value:                                                         \
        run_mode<Mode>(input_maps, input_rects, out, output_position); \
        break
    switch (blend_mode) {
        ORVENNA_MERGE_MODE(merge_normal, Normal);
        ORVENNA_MERGE_MODE(merge_add, Add);
        ORVENNA_MERGE_MODE(merge_subtract, Subtract);
        ORVENNA_MERGE_MODE(merge_multiply, Multiply);
        ORVENNA_MERGE_MODE(merge_screen, Screen);
        ORVENNA_MERGE_MODE(merge_overlay, Overlay);
        ORVENNA_MERGE_MODE(merge_hard_light, HardLight);
        ORVENNA_MERGE_MODE(merge_colour_burn, ColourBurn);
        ORVENNA_MERGE_MODE(merge_colour_dodge, ColourDodge);
        ORVENNA_MERGE_MODE(merge_divide, Divide);
        ORVENNA_MERGE_MODE(merge_darken, Darken);
        ORVENNA_MERGE_MODE(merge_lighten, Lighten);
        ORVENNA_MERGE_MODE(merge_exclusion, Exclusion);
        ORVENNA_MERGE_MODE(merge_changes, Changes);
        ORVENNA_MERGE_MODE(merge_inverse_changes, InverseChanges);
        ORVENNA_MERGE_MODE(merge_extrapolate, Extrapolate);
        ORVENNA_MERGE_MODE(merge_extrapolate_away, ExtrapolateAway);
        ORVENNA_MERGE_MODE(merge_difference, Difference);
        ORVENNA_MERGE_MODE(merge_combine, Combine);
        ORVENNA_MERGE_MODE(merge_saturate, Saturate);
        ORVENNA_MERGE_MODE(merge_enhance_colour, EnhanceColour);
        ORVENNA_MERGE_MODE(merge_vibrance, Vibrance);
        ORVENNA_MERGE_MODE(merge_hue, Hue);
        ORVENNA_MERGE_MODE(merge_saturation, Saturation);
        ORVENNA_MERGE_MODE(merge_luminosity, Luminosity);
        ORVENNA_MERGE_MODE(merge_scalar_light, ScalarLight);
    default:
        // Not a blend mode: the job leaves its pixels as they were.
        break;
    }
#undef ORVENNA_MERGE_MODE
}
