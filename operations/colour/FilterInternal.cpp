/*
 * Mixes every pixel of a rectangle with the result of a filter mode applied to one fixed fill
 * colour, weighted by an opacity and, if wanted, by a mask. The weights and the colour are set
 * first, and prepare may then turn a per-channel mode into lookup tables. apply_to_region chooses
 * the masked or plain build, and dispatch turns filter_type into a mode class. Modes that treat
 * channels separately go to the channel loop, which uses the tables only while they match the
 * current settings. Modes that need the whole pixel go to the colour loop, which hands hue,
 * saturation and luminosity to faster row forms when it can.
 */
#include "operations/colour/FilterInternal.h"

#include "operations/colour/FilterModes.h"
#include "operations/core/kernels/WideRows.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

using namespace filter_modes;

namespace {

// A colour component as a channel value: times M, truncated toward zero.
// Derived components stay within -1 .. 1; anything further out (a damaged
// value) is held where the arithmetic cannot overflow.
template <class S>
S component_value(double v, double top)
{
    // Only a NaN differs from itself. It has to be caught here because std::clamp would pass it on
    // and converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    v = std::clamp(v, -4.0, 4.0);
    // With top = 255, 0.5 gives 127.5 and so 127, and -0.5 gives -127. The limit of 4 gives at
    // most 1020, which fits a 16-bit S.
    return static_cast<S>(v * top);
}

// ---- Row forms of the colour types --------------------------------------------------------
//
// Set Hue, Set Saturation and Set Luminosity in 32-bit lanes, written so
// that the compiler vectorizes them (and built a second time for AVX2,
// chosen at run time). Every quotient is a correctly rounded float (8-bit
// channels) or double (16-bit) division truncated toward zero, which is
// the integer quotient because dividend + divisor stays below 2^24 or
// 2^53; every other term stays well inside 32 bits. The results equal the
// general pixel loop's bit for bit.

#define ORVENNA_ROW_INLINE __attribute__((always_inline)) inline

// The blend of the general loop: (x a + f b) >> 8, clamped.
template <class T, bool Masked>
struct RowBlend {
    static constexpr int32_t M = sizeof(T) == 1 ? 255 : 65535;
    // Weights in 256ths for the pixel's own value (wi) and for the filtered one (wo), used as they
    // stand only without a mask.
    int32_t wi, wo;
    // Under a mask the two weights add up to exactly 256, so wi is not used. A full 8-bit mask at
    // full opacity gives b = (255 x 256) >> 8 = 255 and a = 1, so a trace of the pixel's own value
    // remains; the general loop does the same, and the two must stay equal.
    ORVENNA_ROW_INLINE void weights(const T* m, int k, int32_t& a, int32_t& b) const
    {
        a = wi;
        b = wo;
        if (Masked) {
            b = (static_cast<int32_t>(m[k]) * wo) >> (sizeof(T) == 1 ? 8 : 16);
            a = 256 - b;
        }
    }
    // For x = 200, f = 100 and equal weights of 128 this gives 38400 >> 8 = 150. The clamp comes
    // after the shift, so f itself may lie outside 0 .. M.
    static ORVENNA_ROW_INLINE T put(int32_t x, int32_t f, int32_t a, int32_t b)
    {
        return static_cast<T>(std::clamp((x * a + f * b) >> 8, 0, M));
    }
};

// The products decide the type. At 8 bits the largest, a channel times a channel sum, is 255 x 765
// = 195,075, which a float holds exactly; at 16 bits it is about 1.3 x 10^10, too large for a
// float's 24 bits and for a 32-bit integer, so it needs a double.
template <class T>
using RowQuotient = std::conditional_t<sizeof(T) == 1, float, double>;

// Set Hue: the fill colour's channel order and proportions are fixed for
// the run, so each pixel needs only its lowest and highest channel.
// Channel i takes the lowest, the highest or the middle value lo + (hi -
// lo) x mc / dc (0 <= mc <= dc); a grey fill puts (hi + lo) / 2 in every
// channel, the middle value with mc / dc = 1 / 2. Any fill colour.
template <class T, bool Masked>
struct SetHueRow {
    RowBlend<T, Masked> blend;
    int32_t role_lo[3], role_mid[3], role_hi[3]; // all ones where channel i takes that value
    int32_t mc, dc;

    // Everything that depends on the fill is worked out once here. A fill of 20, 80, 140 gives mc
    // = 60 and dc = 120, so the middle channel of every pixel lands halfway between its extremes.
    template <class W>
    SetHueRow(const W c[3], W wi, W wo)
    {
        blend.wi = static_cast<int32_t>(wi);
        blend.wo = static_cast<int32_t>(wo);
        int cmin, cmid, cmax;
        filter_modes::sort_channels(c, cmin, cmid, cmax);
        // A spread of 0 means a grey fill. The lowest and highest roles are then switched off and
        // all three channels take the middle role; otherwise tied indexes would decide which
        // channel gets which value.
        const W d = c[cmax] - c[cmin];
        for (int i = 0; i < 3; ++i) {
            role_lo[i] = d != 0 && i == cmin ? -1 : 0;
            role_hi[i] = d != 0 && i == cmax ? -1 : 0;
            role_mid[i] = d == 0 || i == cmid ? -1 : 0;
        }
        mc = d == 0 ? 1 : static_cast<int32_t>(c[cmid] - c[cmin]);
        dc = d == 0 ? 2 : static_cast<int32_t>(d);
    }

    // With a fill of 20, 80, 140, a pixel 10, 50, 200 has lo = 10, hi = 200 and mid = 10 + 190 x
    // 60 / 120 = 105, and so becomes 10, 105, 200 before blending. Its own middle value of 50
    // plays no part.
    ORVENNA_ROW_INLINE void operator()(const T* s, T* d, const T* m, int width) const
    {
        using Q = RowQuotient<T>;
        const Q qm = static_cast<Q>(mc), qd = static_cast<Q>(dc);
        for (int k = 0; k < width; ++k) {
            const int32_t p[3] = {s[4 * k], s[4 * k + 1], s[4 * k + 2]};
            const int32_t lo = std::min(p[0], std::min(p[1], p[2]));
            const int32_t hi = std::max(p[0], std::max(p[1], p[2]));
            // Multiplying before dividing keeps the product an exact integer, so that only the one
            // division rounds. dc is never 0, because the constructor puts 2 there for a grey
            // fill.
            const int32_t mid = lo + static_cast<int32_t>(static_cast<Q>(hi - lo) * qm / qd);
            int32_t a, b;
            blend.weights(m, k, a, b);
            for (int i = 0; i < 3; ++i) {
                // The role words are all ones or all zeros, so the ANDs and ORs select one of the
                // three values without a branch, which would hinder vectorizing.
                const int32_t f = (lo & role_lo[i]) | (mid & role_mid[i]) | (hi & role_hi[i]);
                d[4 * k + i] = blend.put(p[i], f, a, b);
            }
            // The fourth channel takes no part in the filter or the blend and is copied as it is.
            d[4 * k + 3] = s[4 * k + 3];
        }
    }
};

// Set Saturation for fill colours within 0 .. M: with the pixel's spread
// dp = hi - lo and k its new spread, every channel becomes new_min + (x -
// lo) x k / dp, which puts new_max in the highest and new_min in the
// lowest channel whichever of tied channels the general loop picks.
template <class T, bool Masked>
struct SetSaturationRow {
    static constexpr int32_t M = RowBlend<T, Masked>::M;
    RowBlend<T, Masked> blend;
    // dc over denominator_c is the fill's saturation: its spread over the widest spread possible
    // at the same hi + lo. A fill of 50, 100, 150 gives 100 / 200; one of 150, 200, 250 has hi +
    // lo = 400 and gives 100 / (510 - 400). For channels within 0 .. M, dc never exceeds
    // denominator_c, which keeps the new channels in range too.
    int32_t dc, denominator_c;

    template <class W>
    SetSaturationRow(const W c[3], W wi, W wo)
    {
        blend.wi = static_cast<int32_t>(wi);
        blend.wo = static_cast<int32_t>(wo);
        const W lo = filter_modes::min3(c), hi = filter_modes::max3(c);
        dc = static_cast<int32_t>(hi - lo);
        const W l2c = hi + lo;
        denominator_c = static_cast<int32_t>(l2c <= M ? l2c : 2 * M - l2c);
    }

    // Keeps the pixel's hi + lo, to within rounding, and gives it the fill's saturation. With a
    // fill of 50, 100, 150, a pixel 100, 120, 140 has denominator_p = 240, so spread = 100 x 240 /
    // 200 = 120, new_min = 180 - 120 = 60, and the channels become 60, 120 and 180.
    ORVENNA_ROW_INLINE void operator()(const T* s, T* d, const T* m, int width) const
    {
        using Q = RowQuotient<T>;
        const Q qdc = static_cast<Q>(dc);
        // A fill without saturation (denominator 0) gives every pixel k = 0.
        const Q qden = static_cast<Q>(denominator_c == 0 ? 1 : denominator_c);
        // Together with the divisor of 1 this turns the quotient for a black or white fill into 0
        // instead of a division by zero. Each channel then becomes half of hi + lo, a grey.
        const Q qscale = denominator_c == 0 ? Q(0) : Q(1);
        for (int k = 0; k < width; ++k) {
            const int32_t p[3] = {s[4 * k], s[4 * k + 1], s[4 * k + 2]};
            const int32_t lo = std::min(p[0], std::min(p[1], p[2]));
            const int32_t hi = std::max(p[0], std::max(p[1], p[2]));
            const int32_t dp = hi - lo;
            const int32_t l2p = hi + lo;
            const int32_t denominator_p = l2p <= M ? l2p : 2 * M - l2p;
            const int32_t spread = static_cast<int32_t>(qdc * qscale * static_cast<Q>(denominator_p) / qden);
            const int32_t new_min = ((l2p + spread) >> 1) - spread;
            // A grey pixel divides by 1 instead of 0. Its spread need not be 0: with a fill
            // saturation of 1/2, a grey of 100 gives spread = 100 and new_min = 50, and the
            // correction below adds the missing 50 so that it stays 100.
            const Q qdp = static_cast<Q>(dp == 0 ? 1 : dp);
            // A grey pixel keeps its value: every channel is lo there and
            // the quotient 0, so the correction is lo - new_min. (The
            // quotients are taken for every pixel and only integers are
            // chosen between, which keeps the loop free of branches.)
            const int32_t grey = dp == 0 ? lo - new_min : 0;
            int32_t a, b;
            blend.weights(m, k, a, b);
            for (int i = 0; i < 3; ++i) {
                const int32_t moved =
                    new_min + static_cast<int32_t>(static_cast<Q>(p[i] - lo) * static_cast<Q>(spread) / qdp);
                d[4 * k + i] = blend.put(p[i], moved + grey, a, b);
            }
            d[4 * k + 3] = s[4 * k + 3];
        }
    }
};

// Set Luminosity for fill colours within 0 .. M: the channels scaled to
// the fill's channel sum, what passes M spread over the others in the
// general loop's order, written as selections.
template <class T, bool Masked>
struct SetLuminosityRow {
    static constexpr int32_t M = RowBlend<T, Masked>::M;
    RowBlend<T, Masked> blend;
    // Sum of the fill's three channels, the only thing this mode takes from the fill; at most 3 M
    // for fills within range.
    int32_t sc;

    template <class W>
    SetLuminosityRow(const W c[3], W wi, W wo)
    {
        blend.wi = static_cast<int32_t>(wi);
        blend.wo = static_cast<int32_t>(wo);
        sc = static_cast<int32_t>(c[0] + c[1] + c[2]);
    }

    // Scaling to an equal sum keeps the pixel's proportions until a channel passes M. With sc =
    // 450, a pixel 200, 50, 50 becomes 300, 75, 75; blue's excess of 45 is halved to 22, which
    // gives 255, 97, 97. The odd unit is dropped, so the sum may end slightly below sc.
    ORVENNA_ROW_INLINE void operator()(const T* s, T* d, const T* m, int width) const
    {
        using Q = RowQuotient<T>;
        const Q qsc = static_cast<Q>(sc);
        // The share each channel gets where a black pixel offers no proportions to scale; 450
        // gives 150 to each.
        const int32_t third = sc / 3;
        for (int k = 0; k < width; ++k) {
            const int32_t p[3] = {s[4 * k], s[4 * k + 1], s[4 * k + 2]};
            const int32_t sp = p[0] + p[1] + p[2];
            // A black pixel (every channel 0, so every quotient 0) takes a
            // third of the fill's sum; only integers are chosen between.
            const Q qsp = static_cast<Q>(sp == 0 ? 1 : sp);
            const int32_t black = sp == 0 ? third : 0;
            // A pixel with a single non-zero channel puts the whole of sc into it, up to 3 M, so
            // the steps below must be ready to pass on as much as 2 M.
            int32_t r0 = static_cast<int32_t>(static_cast<Q>(p[0]) * qsc / qsp) + black;
            int32_t r1 = static_cast<int32_t>(static_cast<Q>(p[1]) * qsc / qsp) + black;
            int32_t r2 = static_cast<int32_t>(static_cast<Q>(p[2]) * qsc / qsp) + black;
            // Blue past M: half the excess to each other channel.
            int32_t e = std::max(r0 - M, 0) >> 1;
            r1 += e;
            r2 += e;
            r0 = std::min(r0, M);
            // Green past M: half to blue, and what blue cannot take, with
            // the other half, to red.
            e = std::max(r1 - M, 0) >> 1;
            r0 += e;
            r1 = std::min(r1, M);
            // From 250, 275, 100, half the excess of 20 lifts blue to 260. Blue keeps 255, its
            // surplus of 5 joins the other 10, and red ends at 115, so the sum of 625 is kept.
            e += std::max(r0 - M, 0);
            r0 = std::min(r0, M);
            r2 += e;
            // Red past M: half to blue, the rest to green, and green's
            // excess back to blue.
            e = std::max(r2 - M, 0) >> 1;
            r0 += e;
            r2 = std::min(r2, M);
            e += std::max(r0 - M, 0);
            r0 = std::min(r0, M);
            r1 += e;
            // Blue needs no further limit here. Green can only be above M if red has just been cut
            // to M, and with a sum of at most 3 M that leaves no more than M for blue.
            r0 += std::max(r1 - M, 0);
            r1 = std::min(r1, M);
            int32_t a, b;
            blend.weights(m, k, a, b);
            d[4 * k] = blend.put(p[0], r0, a, b);
            d[4 * k + 1] = blend.put(p[1], r1, a, b);
            d[4 * k + 2] = blend.put(p[2], r2, a, b);
            d[4 * k + 3] = s[4 * k + 3];
        }
    }
};

#undef ORVENNA_ROW_INLINE

// The rows of one band of four-channel pixels; strides in channels.
template <class T>
struct RowSpan {
    const T* s;
    T* d;
    // Null when there is no mask; m_stride is then 0 and the row forms built without a mask never
    // read it.
    const T* m;
    size_t s_stride, d_stride, m_stride;
    int width, height;
};

template <class T, class Row>
void run_rows_plain(const RowSpan<T>& a, const Row& row)
{
    // A missing mask is passed on as a plain null, because adding an offset to a null pointer is
    // undefined.
    for (int y = 0; y < a.height; ++y)
        row(a.s + y * a.s_stride, a.d + y * a.d_stride, a.m ? a.m + y * a.m_stride : nullptr, a.width);
}

#if ORVENNA_WIDE_ROWS
// The same loops built for AVX2.
template <class T, class Row>
__attribute__((target("avx2"))) void run_rows_avx2(const RowSpan<T>& a, const Row& row)
{
    // The row bodies are forced inline, so they are compiled into this function and take on its
    // AVX2 target; as ordinary calls they would keep the default instruction set. Running this on
    // a processor without AVX2 would stop on an illegal instruction, so it must only be reached
    // through the check in run_rows.
    for (int y = 0; y < a.height; ++y)
        row(a.s + y * a.s_stride, a.d + y * a.d_stride, a.m ? a.m + y * a.m_stride : nullptr, a.width);
}
#endif

template <class T, class Row>
void run_rows(const RowSpan<T>& a, const Row& row)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows()) {
        run_rows_avx2(a, row);
        return;
    }
#endif
    run_rows_plain(a, row);
}

} // namespace

// The code is 257 for n = 1 and 771 for n = 3, the two layouts the loops know. Any other n leaves
// the output untouched.
template <class T, class S, class U>
FilterInternalTyped<T, S, U>::FilterInternalTyped(int n, float opacity) : layout_code(n * 256 + n)
{
    set_opacity(opacity);
}

template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::set_opacity(float opacity)
{
    // A NaN opacity counts as 0, since it would pass through the clamp and make the integer
    // conversion undefined.
    if (!(opacity == opacity))
        opacity = 0.0f;
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    // Both weights are truncated separately, so they can add up to 255 instead of 256: an opacity
    // of 0.3 gives 179 and 76. An unmasked value of 200 that the mode leaves alone then becomes
    // (200 x 255) >> 8 = 199. Opacities 0 and 1 give exactly 256 and 0.
    inverse_weight = static_cast<S>(static_cast<int>((1.0f - opacity) * 256));
    opacity_weight = static_cast<S>(static_cast<int>(opacity * 256));
}

template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::set_colour(const ZF_Pixel& c)
{
    const double top = static_cast<double>(DepthOf<T>::type::M);
    // Colour components are stored blue, green, red to match the channel order of the pixels.
    // One-channel maps use colour[0] alone in the per-channel modes.
    colour[0] = component_value<S>(c.blue, top);
    colour[1] = component_value<S>(c.green, top);
    colour[2] = component_value<S>(c.red, top);
}

// Guards against tables that outlived their settings. If the opacity, colour or type changes after
// prepare, this turns false and the channel loop computes each pixel directly, so the result stays
// right and only the speed suffers.
template <class T, class S, class U>
bool FilterInternalTyped<T, S, U>::are_tables_current() const
{
    return tables_built && table_type == filter_type && table_weights[0] == inverse_weight &&
           table_weights[1] == opacity_weight && table_colour[0] == colour[0] && table_colour[1] == colour[1] &&
           table_colour[2] == colour[2];
}

// Two tables per channel are needed: blend_tables holds finished values for the fixed weights,
// while value_tables holds the bare mode result, since under a mask the weight changes from pixel
// to pixel.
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
        // x counts in W, not in T: a T would wrap from M back to 0 and the loop would never end.
        for (W x = 0; x <= D::M; ++x) {
            const W f = Mode<D>::f(x, cc);
            // Stored without a clamp, as a mode may leave 0 .. M. Only the blended value may be
            // clamped, or the masked result would differ from the direct loop.
            value_tables[c][static_cast<size_t>(x)] = f;
            const W v = (x * wi + f * wo) >> 8;
            blend_tables[c][static_cast<size_t>(x)] = static_cast<T>(v < 0 ? 0 : (v > D::M ? D::M : v));
        }
    }
    tables_built = true;
}

// Belongs after the settings and before the regions, because the tables are built from the type,
// weights and colour of this moment. Calling it is a matter of speed only: without tables the
// channel loop still works.
template <class T, class S, class U>
void FilterInternalTyped<T, S, U>::prepare(int64_t n_pixels)
{
    // Cleared first so that each early return below leaves the tables marked as unusable.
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
    // Modes that look at all three channels together end up here, as a table indexed by one
    // channel cannot hold their result.
    default:
        return;
    }
    // Records what the tables were built from, for are_tables_current to compare with.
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
    // The second input is the mask. If one is asked for but absent, nothing is written, rather
    // than filtering the whole area unmasked.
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
// CH is for modes with a function of one channel, CO for modes with a function of the whole pixel.
// Both make mode and mask template arguments, so the choice is made once per region and not per
// pixel. A new per-channel mode needs a case here and, to gain tables, one in prepare.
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
    // Checked once per region, before any row. Both ways use the same formulas, so they give the
    // same pixels.
    if (are_tables_current()) {
        filter_by_tables<Masked>(src, rect, mask, mask_rect, dst, out_pos);
        return;
    }
    for (int y = rect.y0; y < rect.y1; ++y) {
        // Source, mask and output each have their own origin, so rows are counted from the top of
        // the rectangle and added to each start.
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
                    // The shift brings the product back to 0 .. 255, whatever the depth of the
                    // mask.
                    const W w = (static_cast<W>(m[k]) * wo) >> D::mask_shift;
                    v = (x * (256 - w) + f * w) >> 8;
                } else {
                    v = (x * wi + f * wo) >> 8;
                }
                d[k] = static_cast<T>(blend_clamped<D>(v));
            }
        } else if (layout_code == 771) {
            // Colour pixels take four channels each, so x positions are multiplied by 4; the mask
            // has one value per pixel and is not.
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
    // With one channel these point at the first table again, merely to be valid; the loops then
    // read only the first.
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
                    // Every value a T can hold has an entry, so the lookup needs no range check.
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
                // The same sum as in the direct loop, with the mode's result looked up instead of
                // computed.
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
    if (layout_code == 771 && use_fast_rows) {
        // Known when the template is built, so for other modes the whole fast path drops out.
        constexpr bool hue = std::is_same_v<F, SetHue<D>>;
        constexpr bool saturation = std::is_same_v<F, SetSaturation<D>>;
        constexpr bool luminosity = std::is_same_v<F, SetLuminosity<D>>;
        // Saturation and luminosity take their row forms for fill colours
        // within 0 .. M, the only ones a colour parameter gives.
        const bool in_range = c[0] >= 0 && c[0] <= D::M && c[1] >= 0 && c[1] <= D::M && c[2] >= 0 && c[2] <= D::M;
        // Hue takes any fill, as its results lie between the pixel's own extremes. The other two
        // rely on fills within range for their limits and 32-bit sums, and otherwise go on to the
        // general loop.
        if (hue || ((saturation || luminosity) && in_range)) {
            // Row strides are divided by sizeof(T) because the row forms step in channels, not
            // bytes. Taking the first row's address needs a non-empty rectangle, which
            // apply_to_region has made sure of.
            RowSpan<T> a{reinterpret_cast<const T*>(src.inq_row(rect.y0)) + static_cast<size_t>(rect.x0) * 4,
                         reinterpret_cast<T*>(dst.inq_row(out_pos.y)) + static_cast<size_t>(out_pos.x) * 4,
                         nullptr,
                         static_cast<size_t>(src.inq_row_stride()) / sizeof(T),
                         static_cast<size_t>(dst.inq_row_stride()) / sizeof(T),
                         0,
                         width,
                         rect.inq_height()};
            if (Masked) {
                a.m = reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0)) + mask_rect.x0;
                a.m_stride = static_cast<size_t>(mask->inq_row_stride()) / sizeof(T);
            }
            // if constexpr builds only the row form that belongs to this mode.
            if constexpr (hue)
                run_rows(a, SetHueRow<T, Masked>(c, wi, wo));
            else if constexpr (saturation)
                run_rows(a, SetSaturationRow<T, Masked>(c, wi, wo));
            else if constexpr (luminosity)
                run_rows(a, SetLuminosityRow<T, Masked>(c, wi, wo));
            return;
        }
    }
    // The reference for the row forms: whatever changes in the blend or in those three modes must
    // change in both places.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        const T* m = Masked ? reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + row)) + mask_rect.x0 : nullptr;
        if (layout_code == 257) {
            const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + rect.x0;
            T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + out_pos.x;
            for (int k = 0; k < width; ++k) {
                const W x = s[k];
                // A one-channel pixel has no hue or saturation of its own, so the mode supplies a
                // separate function, which still gets all three fill components.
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
                // Copied out first because the mode needs all three channels at once, and the
                // blend below needs the original values again.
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

// The member templates are defined in this file, so another channel type needs its own line here
// or it will not link.
template class FilterInternalTyped<uint8_t, int16_t, uint16_t>;
template class FilterInternalTyped<uint16_t, int64_t, uint64_t>;
