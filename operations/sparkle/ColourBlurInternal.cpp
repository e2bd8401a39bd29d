#include "operations/sparkle/ColourBlurInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeTypes.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstring>

namespace {

template <class T>
constexpr int channel_max()
{
    return sizeof(T) == 1 ? 255 : 65535;
}

// Mask values at or below this skip the point: the paste would be too faint
// to see and the colour is not worth reading.
template <class T>
constexpr int faint_mask()
{
    return sizeof(T) == 1 ? 3 : 1023;
}

// The smallest multiple of step at or above v (v >= 0).
int grid_at_or_above(int v, int step)
{
    return (v + step - 1) / step * step;
}

template <class T>
inline const T* pixel_at(const ZGeneralPixelMap& map, int x, int y)
{
    return reinterpret_cast<const T*>(map.inq_row(y) + static_cast<std::ptrdiff_t>(x) * map.inq_bytes_per_pixel());
}

inline bool inside(const ZGeneralPixelMap& map, int x, int y)
{
    return x >= 0 && y >= 0 && x < map.inq_width() && y < map.inq_height();
}

} // namespace

template <class T, class A>
ColourBlurInternalTyped<T, A>::ColourBlurInternalTyped(int layout_0, int layout_1, int n_workers)
    : ColourBlurInternal(layout_0, layout_1)
{
    // The pastes blend into the output, which is a colour map unless both
    // inputs are grey.
    const int out_layout = layout_code == merge_layout_grey_grey ? 1 : 3;
    const int n = std::max(1, n_workers);
    blends.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        blends.push_back(std::make_unique<MergeInternalTyped<T, A>>(out_layout, layout_1, 1.0f));
}

template <class T, class A>
ColourBlurInternalTyped<T, A>::~ColourBlurInternalTyped() = default;

template <class T, class A>
void ColourBlurInternalTyped<T, A>::set_colour(double blue, double green, double red, double)
{
    constexpr double m = channel_max<T>();
    target[0] = static_cast<int>(blue * m);
    target[1] = static_cast<int>(green * m);
    target[2] = static_cast<int>(red * m);
}

template <class T, class A>
void ColourBlurInternalTyped<T, A>::set_merge_type(int value)
{
    merge_type = value;
    for (auto& b : blends)
        b->set_merge_type(value);
}

template <class T, class A>
void ColourBlurInternalTyped<T, A>::set_threshold(float t)
{
    const int64_t root = static_cast<int64_t>(t * static_cast<float>(channel_max<T>()) + 1.0f);
    // A negative threshold cannot come from the parameter's range; keep the
    // divisor positive all the same.
    squared_threshold = std::max<int64_t>(1, root * root);
}

template <class T, class A>
int ColourBlurInternalTyped<T, A>::strength(int blue, int green, int red, int m) const
{
    if (masked && m <= faint_mask<T>())
        return 0;
    const int64_t db = blue - target[0];
    const int64_t dg = green - target[1];
    const int64_t dr = red - target[2];
    const int64_t d2 = dr * dr + dg * dg + db * db;
    const int64_t q = d2 / squared_threshold;
    int64_t v = fade_weight / (q + 1);
    if (masked)
        v = v * m / channel_max<T>();
    return static_cast<int>(v);
}

template <class T, class A>
void ColourBlurInternalTyped<T, A>::copy_base(const ZGeneralPixelMap& in, const ZIntRect& rect,
                                              ZGeneralPixelMap& out, const ZIntPoint& at) const
{
    const int n = rect.x1 - rect.x0;
    const int rows = rect.y1 - rect.y0;
    if (n <= 0 || rows <= 0)
        return;
    const int in_channels = (layout_code >> 8) == 3 ? 4 : 1;
    const int out_channels = layout_code == merge_layout_grey_grey ? 1 : 4;
    if (in.inq_bytes_per_pixel() != in_channels * static_cast<int>(sizeof(T)) ||
        out.inq_bytes_per_pixel() != out_channels * static_cast<int>(sizeof(T)))
        return;
    for (int k = 0; k < rows; ++k) {
        const T* a = pixel_at<T>(in, rect.x0, rect.y0 + k);
        T* o = const_cast<T*>(pixel_at<T>(out, at.x, at.y + k));
        switch (layout_code) {
        case merge_layout_grey_grey:
        case merge_layout_colour_grey:
        case merge_layout_colour_colour:
            // The fourth channel comes along: the output's alpha is the
            // picture's.
            std::memcpy(o, a, static_cast<size_t>(n) * in_channels * sizeof(T));
            break;
        case merge_layout_grey_colour:
            for (int j = 0; j < n; ++j, o += 4) {
                o[0] = o[1] = o[2] = a[j];
                o[3] = static_cast<T>(channel_max<T>());
            }
            break;
        default:
            break;
        }
    }
}

template <class T, class A>
void ColourBlurInternalTyped<T, A>::paste_sparkles(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap& out, const ZIntPoint& at,
                                                   const ZIntPoint& level_position,
                                                   MergeInternalTyped<T, A>& blend) const
{
    const ZGeneralPixelMap* in0 = input_maps[0];
    ZGeneralPixelMap* in1 = input_maps[1];
    const ZGeneralPixelMap* mask = masked ? input_maps[2] : nullptr;
    // The colour test reads three channels of input 0: only a four-channel
    // picture has them.
    if (!in0 || !in1 || (layout_code >> 8) != 3 || in0->inq_bytes_per_pixel() != 4 * static_cast<int>(sizeof(T)))
        return;
    if (masked && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    if (fade_weight <= 16)
        return;
    const int w = in1->inq_width();
    const int h = in1->inq_height();
    if (w <= 0 || h <= 0)
        return;
    const int hw = (w + 1) / 2;
    const int hh = (h + 1) / 2;

    // The job in picture pixels of the level.
    const ZIntRect& r0 = input_rects[0];
    const int px0 = level_position.x;
    const int py0 = level_position.y;
    const int px1 = px0 + (r0.x1 - r0.x0);
    const int py1 = py0 + (r0.y1 - r0.y0);
    // Picture pixel -> map pixel.
    const int in_dx = r0.x0 - px0;
    const int in_dy = r0.y0 - py0;
    const int out_dx = at.x - px0;
    const int out_dy = at.y - py0;
    const int mask_dx = mask ? input_rects[2].x0 - px0 : 0;
    const int mask_dy = mask ? input_rects[2].y0 - py0 : 0;

    // Grid points whose paste lies inside the picture and reaches into the
    // job: a paste centred on (x, y) covers [x - hw, x - hw + w) x
    // [y - hh, y - hh + h).
    const int y_first = grid_at_or_above(std::max(hh, py0 + hh - h + 1), step);
    const int y_end = std::min(picture_height - hh - 1, py1 + hh);
    const int x_first = grid_at_or_above(std::max(hw, px0 + hw - w + 1), step);
    const int x_end = std::min(picture_width - hw - 1, px1 + hw);

    ZGeneralPixelMap* blend_inputs[4] = {&out, in1, nullptr, nullptr};
    ZGeneralPixelMap* blend_outputs[1] = {&out};
    for (int y = y_first; y < y_end; y += step) {
        const int fy0 = y - hh;
        const int cy0 = std::max(fy0, py0);
        const int cy1 = std::min(fy0 + h, py1);
        for (int x = x_first; x < x_end; x += step) {
            const int mx = x + in_dx;
            const int my = y + in_dy;
            // The supported area keeps every grid point the job needs inside
            // the maps; a point outside them is not read.
            if (!inside(*in0, mx, my))
                continue;
            int m = channel_max<T>();
            if (mask) {
                if (!inside(*mask, x + mask_dx, y + mask_dy))
                    continue;
                m = *pixel_at<T>(*mask, x + mask_dx, y + mask_dy);
            }
            const T* p = pixel_at<T>(*in0, mx, my);
            const int v = strength(p[0], p[1], p[2], m);
            if (v <= 16)
                continue;
            const int fx0 = x - hw;
            const int cx0 = std::max(fx0, px0);
            const int cx1 = std::min(fx0 + w, px1);
            if (cx0 >= cx1 || cy0 >= cy1)
                continue;
            blend.set_weights(static_cast<A>(256 - v), static_cast<A>(v));
            // In place: the output is the blend's base and its output.
            const ZIntRect rects[4] = {ZIntRect(cx0 + out_dx, cy0 + out_dy, cx1 + out_dx, cy1 + out_dy),
                                       ZIntRect(cx0 - fx0, cy0 - fy0, cx1 - fx0, cy1 - fy0), ZIntRect(),
                                       ZIntRect()};
            blend.apply_to_region(blend_inputs, rects, blend_outputs, ZIntPoint(rects[0].x0, rects[0].y0),
                                  ZIntPoint(0, 0), 0);
        }
    }
}

template <class T, class A>
void ColourBlurInternalTyped<T, A>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position,
                                                    const ZIntPoint& level_position, int thread_index)
{
    if (!input_maps[0] || !output_maps[0])
        return;
    ZGeneralPixelMap& out = *output_maps[0];
    copy_base(*input_maps[0], input_rects[0], out, output_position);
    if (thread_index >= 0 && thread_index < static_cast<int>(blends.size())) {
        paste_sparkles(input_maps, input_rects, out, output_position, level_position,
                       *blends[static_cast<size_t>(thread_index)]);
        return;
    }
    // A worker beyond the pool the kernel was made for gets a blend kernel of
    // its own rather than share one.
    MergeInternalTyped<T, A> own(layout_code == merge_layout_grey_grey ? 1 : 3, layout_code & 255, 1.0f);
    own.set_merge_type(merge_type);
    paste_sparkles(input_maps, input_rects, out, output_position, level_position, own);
}

template class ColourBlurInternalTyped<uint8_t, uint16_t>;
template class ColourBlurInternalTyped<uint16_t, uint32_t>;
