#include "operations/colour/FilterInternal.h"

#include "operations/colour/FilterModes.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace filter_modes;

namespace {

// A colour component as a channel value: times M, truncated toward zero.
// Derived components stay within -1 .. 1; anything further out (a damaged
// value) is held where the arithmetic cannot overflow.
template <class S>
S component_value(double v, double top)
{
    if (!(v == v))
        return 0;
    v = std::clamp(v, -4.0, 4.0);
    return static_cast<S>(v * top);
}

} // namespace

template <class T, class S, class U>
FilterInternalTyped<T, S, U>::FilterInternalTyped(int n, float opacity) : layout_code(n * 256 + n)
{
    set_opacity(opacity);
}

template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::set_opacity(float opacity)
{
    if (!(opacity == opacity))
        opacity = 0.0f;
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    inverse_weight = static_cast<S>(static_cast<int>((1.0f - opacity) * 256));
    opacity_weight = static_cast<S>(static_cast<int>(opacity * 256));
}

template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::set_colour(const ZF_Pixel& c)
{
    const double top = static_cast<double>(DepthOf<T>::type::M);
    colour[0] = component_value<S>(c.blue, top);
    colour[1] = component_value<S>(c.green, top);
    colour[2] = component_value<S>(c.red, top);
}

template <class T, class S, class U>
bool FilterInternalTyped<T, S, U>::are_tables_current() const
{
    return tables_built && table_type == filter_type && table_weights[0] == inverse_weight &&
           table_weights[1] == opacity_weight && table_colour[0] == colour[0] && table_colour[1] == colour[1] &&
           table_colour[2] == colour[2];
}

template <class T, class S, class U>
template <template <class> class Mode>
void FilterInternalTyped<T, S, U>::build_tables()
{
    using D = typename DepthOf<T>::type;
    using W = typename D::W;
    const W wi = inverse_weight;
    const W wo = opacity_weight;
    for (int c = 0; c < 3; ++c) {
        value_tables[c].resize(static_cast<size_t>(D::M) + 1);
        blend_tables[c].resize(static_cast<size_t>(D::M) + 1);
        const W cc = colour[c];
        for (W x = 0; x <= D::M; ++x) {
            const W f = Mode<D>::f(x, cc);
            value_tables[c][static_cast<size_t>(x)] = f;
            const W v = (x * wi + f * wo) >> 8;
            blend_tables[c][static_cast<size_t>(x)] = static_cast<T>(v < 0 ? 0 : (v > D::M ? D::M : v));
        }
    }
    tables_built = true;
}

template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::prepare(int64_t n_pixels)
{
    tables_built = false;
    // At 16 bits the tables hold 3 x 65,536 entries: worth it only for
    // areas at least that large.
    if (sizeof(T) > 1 && n_pixels < 3 * 65536)
        return;
    switch (filter_type) {
    case filter_normal: build_tables<Normal>(); break;
    case filter_add: build_tables<Add>(); break;
    case filter_subtract: build_tables<Subtract>(); break;
    case filter_subtract_from: build_tables<SubtractFrom>(); break;
    case filter_multiply: build_tables<Multiply>(); break;
    case filter_screen: build_tables<Screen>(); break;
    case filter_overlay: build_tables<Overlay>(); break;
    case filter_hard_light: build_tables<HardLight>(); break;
    case filter_colour_burn: build_tables<ColourBurn>(); break;
    case filter_colour_dodge: build_tables<ColourDodge>(); break;
    case filter_divide: build_tables<Divide>(); break;
    case filter_darken: build_tables<Darken>(); break;
    case filter_lighten: build_tables<Lighten>(); break;
    case filter_exclusion: build_tables<Exclusion>(); break;
    case filter_changes: build_tables<Changes>(); break;
    case filter_changes_away: build_tables<ChangesAway>(); break;
    case filter_inverse_changes: build_tables<InverseChanges>(); break;
    case filter_extrapolate: build_tables<Extrapolate>(); break;
    case filter_extrapolate_away: build_tables<ExtrapolateAway>(); break;
    case filter_combine: build_tables<Combine>(); break;
    case filter_scalar_light: build_tables<ScalarLight>(); break;
    default:
        return;
    }
    table_type = filter_type;
    table_weights[0] = inverse_weight;
    table_weights[1] = opacity_weight;
    for (int c = 0; c < 3; ++c)
        table_colour[c] = colour[c];
}

template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint&, int)
{
    if (!input_maps[0] || !output_maps[0] || input_rects[0].is_empty())
        return;
    if (use_mask) {
        if (!input_maps[1])
            return;
        dispatch<true>(*input_maps[0], input_rects[0], input_maps[1], input_rects[1], *output_maps[0],
                       output_position);
    } else {
        dispatch<false>(*input_maps[0], input_rects[0], nullptr, ZIntRect(), *output_maps[0], output_position);
    }
}

template <class T, class S, class U>
template <bool Masked>
void FilterInternalTyped<T, S, U>::dispatch(const ZGeneralPixelMap& src, const ZIntRect& rect,
                                            const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                            ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const
{
#define CH(Mode) filter_channels<Mode, Masked>(src, rect, mask, mask_rect, dst, out_pos)
#define CO(Mode) filter_colours<Mode, Masked>(src, rect, mask, mask_rect, dst, out_pos)
    switch (filter_type) {
    case filter_normal: CH(Normal); break;
    case filter_add: CH(Add); break;
    case filter_subtract: CH(Subtract); break;
    case filter_subtract_from: CH(SubtractFrom); break;
    case filter_multiply: CH(Multiply); break;
    case filter_screen: CH(Screen); break;
    case filter_overlay: CH(Overlay); break;
    case filter_hard_light: CH(HardLight); break;
    case filter_colour_burn: CH(ColourBurn); break;
    case filter_colour_dodge: CH(ColourDodge); break;
    case filter_divide: CH(Divide); break;
    case filter_darken: CH(Darken); break;
    case filter_lighten: CH(Lighten); break;
    case filter_exclusion: CH(Exclusion); break;
    case filter_changes: CH(Changes); break;
    case filter_changes_away: CH(ChangesAway); break;
    case filter_inverse_changes: CH(InverseChanges); break;
    case filter_extrapolate: CH(Extrapolate); break;
    case filter_extrapolate_away: CH(ExtrapolateAway); break;
    case filter_combine: CH(Combine); break;
    case filter_saturate: CO(Saturate); break;
    case filter_enhance_colour: CO(EnhanceColour); break;
    case filter_vibrance: CO(Vibrance); break;
    case filter_set_hue: CO(SetHue); break;
    case filter_set_saturation: CO(SetSaturation); break;
    case filter_set_luminosity: CO(SetLuminosity); break;
    case filter_scalar_light: CH(ScalarLight); break;
    case filter_vibrance2: CO(Vibrance2); break;
    case filter_vibrance3: CO(Vibrance3); break;
    default:
        // The base-colour types run as Add and Scalar Light; nothing else
        // has a kernel.
        break;
    }
#undef CH
#undef CO
}

namespace {

// The blended, clamped value of one channel. Unmasked: (x Wi + f Wo) >> 8;
// masked: w = (m Wo) >> mask shift, then (x (256 - w) + f w) >> 8.
template <class D>
inline typename D::W blend_clamped(typename D::W v)
{
    return v < 0 ? 0 : (v > D::M ? D::M : v);
}

} // namespace

template <class T, class S, class U>
template <template <class> class Mode, bool Masked>
void FilterInternalTyped<T, S, U>::filter_channels(const ZGeneralPixelMap& src, const ZIntRect& rect,
                                                   const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                                   ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const
{
    using D = typename DepthOf<T>::type;
    using W = typename D::W;
    using F = Mode<D>;
    const int width = rect.inq_width();
    const W wi = inverse_weight;
    const W wo = opacity_weight;
    const W c0 = colour[0], c1 = colour[1], c2 = colour[2];
    if (are_tables_current()) {
        filter_by_tables<Masked>(src, rect, mask, mask_rect, dst, out_pos);
        return;
    }
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        const T* m = Masked ? reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + row)) + mask_rect.x0 : nullptr;
        if (layout_code == 257) {
            const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + rect.x0;
            T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + out_pos.x;
            for (int k = 0; k < width; ++k) {
                const W x = s[k];
                const W f = F::f(x, c0);
                W v;
                if (Masked) {
                    const W w = (static_cast<W>(m[k]) * wo) >> D::mask_shift;
                    v = (x * (256 - w) + f * w) >> 8;
                } else {
                    v = (x * wi + f * wo) >> 8;
                }
                d[k] = static_cast<T>(blend_clamped<D>(v));
            }
        } else if (layout_code == 771) {
            const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + static_cast<size_t>(rect.x0) * 4;
            T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + static_cast<size_t>(out_pos.x) * 4;
            for (int k = 0; k < width; ++k, s += 4, d += 4) {
                const W x0 = s[0], x1 = s[1], x2 = s[2];
                const W f0 = F::f(x0, c0), f1 = F::f(x1, c1), f2 = F::f(x2, c2);
                if (Masked) {
                    const W w = (static_cast<W>(m[k]) * wo) >> D::mask_shift;
                    const W iw = 256 - w;
                    d[0] = static_cast<T>(blend_clamped<D>((x0 * iw + f0 * w) >> 8));
                    d[1] = static_cast<T>(blend_clamped<D>((x1 * iw + f1 * w) >> 8));
                    d[2] = static_cast<T>(blend_clamped<D>((x2 * iw + f2 * w) >> 8));
                } else {
                    d[0] = static_cast<T>(blend_clamped<D>((x0 * wi + f0 * wo) >> 8));
                    d[1] = static_cast<T>(blend_clamped<D>((x1 * wi + f1 * wo) >> 8));
                    d[2] = static_cast<T>(blend_clamped<D>((x2 * wi + f2 * wo) >> 8));
                }
                d[3] = s[3];
            }
        }
    }
}

template <class T, class S, class U>
template <bool Masked>
void FilterInternalTyped<T, S, U>::filter_by_tables(const ZGeneralPixelMap& src, const ZIntRect& rect,
                                                    const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                                    ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const
{
    using D = typename DepthOf<T>::type;
    using W = typename D::W;
    const int width = rect.inq_width();
    const W wo = opacity_weight;
    const int n = layout_code == 771 ? 3 : (layout_code == 257 ? 1 : 0);
    if (n == 0)
        return;
    const int step = n == 3 ? 4 : 1;
    const T* b0 = blend_tables[0].data();
    const T* b1 = blend_tables[n == 3 ? 1 : 0].data();
    const T* b2 = blend_tables[n == 3 ? 2 : 0].data();
    const int64_t* v[3] = {value_tables[0].data(), value_tables[n == 3 ? 1 : 0].data(),
                           value_tables[n == 3 ? 2 : 0].data()};
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + static_cast<size_t>(rect.x0) * step;
        T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + static_cast<size_t>(out_pos.x) * step;
        if (!Masked) {
            if (n == 3) {
                for (int k = 0; k < width; ++k, s += 4, d += 4) {
                    d[0] = b0[s[0]];
                    d[1] = b1[s[1]];
                    d[2] = b2[s[2]];
                    d[3] = s[3];
                }
            } else {
                for (int k = 0; k < width; ++k)
                    d[k] = b0[s[k]];
            }
            continue;
        }
        const T* m = reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + row)) + mask_rect.x0;
        for (int k = 0; k < width; ++k, s += step, d += step) {
            const W w = (static_cast<W>(m[k]) * wo) >> D::mask_shift;
            const W iw = 256 - w;
            for (int c = 0; c < n; ++c) {
                const W x = s[c];
                const W r = (x * iw + static_cast<W>(v[c][x]) * w) >> 8;
                d[c] = static_cast<T>(r < 0 ? 0 : (r > D::M ? D::M : r));
            }
            if (n == 3)
                d[3] = s[3];
        }
    }
}

template <class T, class S, class U>
template <template <class> class Mode, bool Masked>
void FilterInternalTyped<T, S, U>::filter_colours(const ZGeneralPixelMap& src, const ZIntRect& rect,
                                                  const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                                  ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const
{
    using D = typename DepthOf<T>::type;
    using W = typename D::W;
    using F = Mode<D>;
    const int width = rect.inq_width();
    const W wi = inverse_weight;
    const W wo = opacity_weight;
    const W c[3] = {colour[0], colour[1], colour[2]};
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        const T* m = Masked ? reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + row)) + mask_rect.x0 : nullptr;
        if (layout_code == 257) {
            const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + rect.x0;
            T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + out_pos.x;
            for (int k = 0; k < width; ++k) {
                const W x = s[k];
                const W f = F::grey(x, c);
                W v;
                if (Masked) {
                    const W w = (static_cast<W>(m[k]) * wo) >> D::mask_shift;
                    v = (x * (256 - w) + f * w) >> 8;
                } else {
                    v = (x * wi + f * wo) >> 8;
                }
                d[k] = static_cast<T>(blend_clamped<D>(v));
            }
        } else if (layout_code == 771) {
            const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + static_cast<size_t>(rect.x0) * 4;
            T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + static_cast<size_t>(out_pos.x) * 4;
            for (int k = 0; k < width; ++k, s += 4, d += 4) {
                const W p[3] = {s[0], s[1], s[2]};
                W f[3];
                F::pixel(p, c, f);
                W a = wi, b = wo;
                if (Masked) {
                    b = (static_cast<W>(m[k]) * wo) >> D::mask_shift;
                    a = 256 - b;
                }
                for (int i = 0; i < 3; ++i)
                    d[i] = static_cast<T>(blend_clamped<D>((p[i] * a + f[i] * b) >> 8));
                d[3] = s[3];
            }
        }
    }
}

template class FilterInternalTyped<uint8_t, int16_t, uint16_t>;
template class FilterInternalTyped<uint16_t, int64_t, uint64_t>;
