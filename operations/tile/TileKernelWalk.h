// The definitions of TileInternalTyped: the tile grid lookup, the one row
// walk all 26 modes share (plain and through the mask) and the dispatch by
// mode. Included only by the two files that instantiate the kernels.
//
// The blend values are merge's functors (BlendModes.h): every Tile mode
// computes what the Merge mode of the same number does. Only the mask
// weighting differs from merge's: the base always takes 256 - C.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeKernelWalk.h"
#include "operations/tile/TileInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>

namespace tile_walk {

// n pixels of one run that shares one tile row. Layout is the
// MergeLayoutCode; a grey input takes part with its value in all three
// colour channels.
template <class T, class Mode, bool Masked, int Layout>
void blend_run(const T* a, const T* t, const T* m, T* o, int n, uint32_t w0, uint32_t w1)
{
    using namespace merge_walk;
    // A colour picture takes four channels per pixel and a grey one a single channel, and these
    // steps carry the pointers from pixel to pixel. For a colour base under a grey tile Layout is
    // 256 * 3 + 1 = 769: 769 >> 8 is 3, so step_a is 4, and 769 & 255 is 1, so step_t is 1.
    constexpr int step_a = (Layout >> 8) == 3 ? 4 : 1;
    constexpr int step_t = (Layout & 255) == 3 ? 4 : 1;
    constexpr int step_o = Layout == merge_layout_grey_grey ? 1 : 4;
    // Counts the blended channels only; alpha is written separately at the end of the loop.
    constexpr int n_out = Layout == merge_layout_grey_grey ? 1 : 3;
    constexpr uint32_t top = BlendDepth<T>::top;
    constexpr BlendShape shape = Mode::shape;

    // A masked run cannot go this way: its weights change from pixel to pixel, while this call
    // takes one pair for the whole run.
    if constexpr (!Masked && Layout == merge_layout_colour_colour && blends_flat<Mode>()) {
        // Channel by channel over the run, alpha put back from the base.
        blend_row_flat<T, Mode, 0>(a, t, nullptr, nullptr, o, n, w0, w1);
        return;
    }
    for (int i = 0; i < n; ++i, a += step_a, t += step_t, o += step_o) {
        uint32_t wa = w0;
        uint32_t wb = w1;
        if constexpr (Masked) {
            // Where the mask is 0, wb is 0 and wa is 256, so the base keeps its full weight.
            // Deriving wa from wb instead of w0 holds the sum at 256 for every mask value.
            wb = (static_cast<uint32_t>(m[i]) * w1) >> BlendDepth<T>::mask_shift;
            wa = 256 - wb;
        }
        uint32_t av[3];
        uint32_t tv[3];
        // For a grey picture index c would reach into the neighbouring pixels, hence the fixed 0.
        for (int c = 0; c < 3; ++c) {
            av[c] = a[step_a == 4 ? c : 0];
            tv[c] = t[step_t == 4 ? c : 0];
        }
        // The shape is a compile-time property of the mode, so one branch is built per
        // instantiation. Channel modes get each value from the same channel of both pictures;
        // pixel modes need all three channels at once and therefore fill f first.
        if constexpr (shape == BlendShape::channel_unsigned) {
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_unsigned<T, Mode>(wa, av[c], wb, Mode::value(av[c], tv[c]));
        } else if constexpr (shape == BlendShape::channel_signed) {
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_signed<T, Mode>(wa, av[c], wb,
                                           Mode::value(static_cast<int32_t>(av[c]), static_cast<int32_t>(tv[c])));
        } else if constexpr (shape == BlendShape::pixel_unsigned) {
            // Filled for all three channels even when the output is grey; then only f[0] is
            // stored.
            uint32_t f[3];
            Mode::pixel(av, tv, f);
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_unsigned<T, Mode>(wa, av[c], wb, f[c]);
        } else {
            // The mode names its own result type here, because the uint32_t of the branch above
            // could not hold a negative value.
            typename Mode::Sum f[3];
            Mode::pixel(av, tv, f);
            for (int c = 0; c < n_out; ++c)
                o[c] = mix_signed<T, Mode>(wa, av[c], wb, f[c]);
        }
        // Opacity and mask do not touch alpha, and the tile's alpha is not used: a colour base
        // hands its own on, and a grey base, having none, gives top.
        if constexpr (Layout != merge_layout_grey_grey)
            o[3] = step_a == 4 ? a[3] : static_cast<T>(top);
    }
}

// Cuts each output row at the tile boundaries, so that blend_run can step through plain memory
// without a modulo per pixel. With a width of 250, tiles 100 wide and tile_origin.x 30, the runs
// are columns 0 to 69, 70 to 169 and 170 to 249. tile_blend has to have checked all the rectangles
// before, as nothing here tests a bound.
template <class T, class W, class Mode, bool Masked, int Layout>
void blend_rows(const TileInternalTyped<T, W>& kernel, const ZGeneralPixelMap& base_map, const ZIntRect& base_rect,
                const ZGeneralPixelMap& tile1, const ZGeneralPixelMap* tile2, const ZGeneralPixelMap* mask_map,
                const ZIntRect* mask_rect, ZGeneralPixelMap& out_map, const ZIntPoint& out_pos,
                const ZIntPoint& tile_origin)
{
    using merge_walk::pixel_at;
    // These must agree with the steps in blend_run: they turn column j into an offset for the
    // start of each run.
    constexpr int step_a = (Layout >> 8) == 3 ? 4 : 1;
    constexpr int step_o = Layout == merge_layout_grey_grey ? 1 : 4;
    const int width = base_rect.x1 - base_rect.x0;
    const int rows = base_rect.y1 - base_rect.y0;
    const uint32_t w0 = static_cast<uint32_t>(kernel.base_weight);
    const uint32_t w1 = static_cast<uint32_t>(kernel.blend_weight);
    for (int k = 0; k < rows; ++k) {
        const T* a = pixel_at<T>(base_map, base_rect.x0, base_rect.y0 + k);
        T* o = const_cast<T*>(pixel_at<T>(out_map, out_pos.x, out_pos.y + k));
        // The mask rectangle's corner lies on the base rectangle's corner, so both advance by the
        // same k and j.
        const T* m = Masked ? pixel_at<T>(*mask_map, mask_rect->x0, mask_rect->y0 + k) : nullptr;
        const int tile_row = tile_origin.y + k;
        int next_boundary = 0;
        for (int j = 0; j < width;) {
            // The pointer starts inside the tile at the column that falls on j, not at the tile's
            // left edge, and next_boundary comes back as the first column of the next cell.
            const T* t = kernel.fetch_tile_row(j, tile_row, tile1, tile2, tile_origin.x, next_boundary);
            const int end = next_boundary < width ? next_boundary : width;
            // Null means the cell asks for a second tile that was not passed in; the remaining
            // rows are then left unwritten.
            if (!t)
                return;
            // The mask has one channel per pixel, so j is its offset as it stands, while base and
            // output need their channel steps.
            blend_run<T, Mode, Masked, Layout>(a + static_cast<std::ptrdiff_t>(j) * step_a, t,
                                               Masked ? m + j : nullptr, o + static_cast<std::ptrdiff_t>(j) * step_o,
                                               end - j, w0, w1);
            // The loop moves on each time: with a positive tile width and an origin that is not
            // negative, the next boundary lies beyond j.
            j = end;
        }
    }
}

} // namespace tile_walk

template <class T, class W>
TileInternalTyped<T, W>::TileInternalTyped(int colour_channels_0, int colour_channels_1, float opacity)
{
    // The base's channel count goes into the high part and the tile's into the low byte;
    // tile_blend takes them apart again with >> 8 and & 255.
    layout_code = 256 * colour_channels_0 + colour_channels_1;
    set_opacity(opacity);
}

// Turns the opacity into weights out of 256, each cut to a whole number: 0.5 gives 128 and 128,
// 0.3 gives 179 for the base and 76 for the blend. The opacity must lie between 0 and 1, because W
// is unsigned and converting a negative product to it is undefined.
template <class T, class W>
void TileInternalTyped<T, W>::set_opacity(float opacity)
{
    base_weight = static_cast<W>((1.0 - static_cast<double>(opacity)) * 256.0);
    blend_weight = static_cast<W>(static_cast<double>(opacity) * 256.0);
}

// Finds the grid cell and the place inside it for one output column. With tiles 100 wide, origin_x
// 30 and column 80, x is 110, so the cell is 1, the tile column 10 and next_boundary 2 * 100 - 30
// = 170. Column and row sums must not be negative, since / and % round toward zero and would give
// negative places in the tile.
template <class T, class W>
const T* TileInternalTyped<T, W>::fetch_tile_row(int column, int tile_row, const ZGeneralPixelMap& tile1,
                                                 const ZGeneralPixelMap* tile2, int origin_x,
                                                 int& next_boundary) const
{
    const int w = tile1.inq_width();
    const int h = tile1.inq_height();
    const int x = origin_x + column;
    const int c = x / w;
    const int u = x % w;
    const int r = tile_row / h;
    const int v = tile_row % h;
    // Counted like column, from the left edge of the output area, so the caller can compare it
    // with its width directly.
    next_boundary = (c + 1) * w - origin_x;
    // The cell's column and row alone go into the choice beside the method, so a cell gets the
    // same picture whichever area is being computed.
    const ZGeneralPixelMap* source = uses_second_tile(tiling_method, c, r) ? tile2 : &tile1;
    if (!source)
        return nullptr;
    return merge_walk::pixel_at<T>(*source, u, v);
}

template <class T, class W>
template <class Mode, bool Masked>
void TileInternalTyped<T, W>::tile_blend(const ZGeneralPixelMap& base_map, const ZIntRect& base_rect,
                                         const ZGeneralPixelMap& tile1, const ZGeneralPixelMap* tile2,
                                         const ZGeneralPixelMap* mask_map, const ZIntRect* mask_rect,
                                         ZGeneralPixelMap& out_map, const ZIntPoint& output_origin,
                                         const ZIntPoint& tile_origin) const
{
    using namespace merge_walk;
    const int n = base_rect.x1 - base_rect.x0;
    const int rows = base_rect.y1 - base_rect.y0;
    // A negative origin is refused because fetch_tile_row divides by the tile size and relies on
    // sums of zero or more.
    if (n <= 0 || rows <= 0 || tile_origin.x < 0 || tile_origin.y < 0)
        return;
    const int n0 = layout_code >> 8;
    const int n1 = layout_code & 255;
    const int px = static_cast<int>(sizeof(T));
    // A colour tile is stored with four channels: 4 bytes per pixel at 8 bits and 8 at 16 bits,
    // against 1 and 2 for grey.
    const int tile_bpp = px * (n1 == 3 ? 4 : 1);
    // An empty tile has no grid; the operation treats it as a missing input.
    if (tile1.inq_width() <= 0 || tile1.inq_height() <= 0 || tile1.inq_bytes_per_pixel() != tile_bpp)
        return;
    // The second tile has to match the first in size and format, as fetch_tile_row works out the
    // place from the first tile's size and then reads the second one there.
    if (tiling_method != tiling_first_only &&
        (!tile2 || tile2->inq_width() != tile1.inq_width() || tile2->inq_height() != tile1.inq_height() ||
         tile2->inq_bytes_per_pixel() != tile_bpp))
        return;
    const int out_channels = layout_code == merge_layout_grey_grey ? 1 : 4;
    // All rectangles are checked before the first pixel is written, so a bad one leaves the output
    // untouched. The test of Masked comes first because mask_map and mask_rect are null in an
    // unmasked call.
    const bool inside = fits(base_map, base_rect.x0, base_rect.y0, n, rows, px * (n0 == 3 ? 4 : 1)) &&
                        fits(out_map, output_origin.x, output_origin.y, n, rows, px * out_channels) &&
                        (!Masked || (mask_map && fits(*mask_map, mask_rect->x0, mask_rect->y0, n, rows, px)));
    if (!inside)
        return;
#define ORVENNA_TILE_ROWS(L)                                                                                      \
    tile_walk::blend_rows<T, W, Mode, Masked, L>(*this, base_map, base_rect, tile1, tile2, mask_map, mask_rect, \
                                                 out_map, output_origin, tile_origin)
    // Turns the run-time layout into a template argument, which lets blend_run settle its steps
    // and channel counts while compiling.
    switch (layout_code) {
    case merge_layout_grey_grey:
        ORVENNA_TILE_ROWS(merge_layout_grey_grey);
        break;
    case merge_layout_grey_colour:
        ORVENNA_TILE_ROWS(merge_layout_grey_colour);
        break;
    case merge_layout_colour_grey:
        ORVENNA_TILE_ROWS(merge_layout_colour_grey);
        break;
    case merge_layout_colour_colour:
        ORVENNA_TILE_ROWS(merge_layout_colour_colour);
        break;
    default:
        break;
    }
#undef ORVENNA_TILE_ROWS
}

template <class T, class W>
void TileInternalTyped<T, W>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                              ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_origin,
                                              const ZIntPoint& tile_origin, int)
{
    // Slot 0 is the base, 1 the first tile, 2 the second tile and 3 the mask.
    if (!input_maps[0] || !input_maps[1] || !output_maps[0])
        return;
    // A mask that was announced but not delivered stops the job; blending on would change pixels
    // outside the selection.
    if (has_mask && !input_maps[3])
        return;
    const ZGeneralPixelMap& base = *input_maps[0];
    const ZGeneralPixelMap& tile1 = *input_maps[1];
    // May be null here: tile_blend insists on it only when the tiling method uses two tiles.
    const ZGeneralPixelMap* tile2 = input_maps[2];
    ZGeneralPixelMap& out = *output_maps[0];
    using namespace merge_blend;
// The mask decision is made once per job and becomes a template argument. input_rects[3] is
// touched only with a mask, so the array need not have a fourth entry otherwise.
#define ORVENNA_TILE_MODE(value, Mode)                                                                             \
    case value:                                                                                                    \
        if (has_mask)                                                                                              \
            tile_blend<Mode<T>, true>(base, input_rects[0], tile1, tile2, input_maps[3], &input_rects[3], out,    \
                                      output_origin, tile_origin);                                                 \
        else                                                                                                       \
            tile_blend<Mode<T>, false>(base, input_rects[0], tile1, tile2, nullptr, nullptr, out, output_origin,   \
                                       tile_origin);                                                               \
        break
    switch (merge_type) {
        ORVENNA_TILE_MODE(merge_normal, Normal);
        ORVENNA_TILE_MODE(merge_add, Add);
        ORVENNA_TILE_MODE(merge_subtract, Subtract);
        ORVENNA_TILE_MODE(merge_multiply, Multiply);
        ORVENNA_TILE_MODE(merge_screen, Screen);
        ORVENNA_TILE_MODE(merge_overlay, Overlay);
        ORVENNA_TILE_MODE(merge_hard_light, HardLight);
        ORVENNA_TILE_MODE(merge_colour_burn, ColourBurn);
        ORVENNA_TILE_MODE(merge_colour_dodge, ColourDodge);
        ORVENNA_TILE_MODE(merge_divide, Divide);
        ORVENNA_TILE_MODE(merge_darken, Darken);
        ORVENNA_TILE_MODE(merge_lighten, Lighten);
        ORVENNA_TILE_MODE(merge_exclusion, Exclusion);
        ORVENNA_TILE_MODE(merge_changes, Changes);
        ORVENNA_TILE_MODE(merge_inverse_changes, InverseChanges);
        ORVENNA_TILE_MODE(merge_extrapolate, Extrapolate);
        ORVENNA_TILE_MODE(merge_extrapolate_away, ExtrapolateAway);
        ORVENNA_TILE_MODE(merge_difference, Difference);
        ORVENNA_TILE_MODE(merge_combine, Combine);
        ORVENNA_TILE_MODE(merge_saturate, Saturate);
        ORVENNA_TILE_MODE(merge_enhance_colour, EnhanceColour);
        ORVENNA_TILE_MODE(merge_vibrance, Vibrance);
        ORVENNA_TILE_MODE(merge_hue, Hue);
        ORVENNA_TILE_MODE(merge_saturation, Saturation);
        ORVENNA_TILE_MODE(merge_luminosity, Luminosity);
        ORVENNA_TILE_MODE(merge_scalar_light, ScalarLight);
    default:
        // Not a blend mode: the job leaves its pixels as they were.
        break;
    }
#undef ORVENNA_TILE_MODE
}
