// The definitions of the Place And Merge kernel's templates: the band walk,
// the band routine and the row-kernel frame. Included only by the two files
// that instantiate the kernel (and by tests and benchmarks that drive the
// frame with modes of their own), so the heavy templates stay out of every
// other translation unit.
//
// Fixed point, per depth (U the weight unit, S its shift, M full scale):
//   8 bits:  U = 256,   S = 8,  M = 255,   half-pixel constants 127 / 383
//   16 bits: U = 65536, S = 16, M = 65535, half-pixel constants 32767 / 98303
// The own pixel of a sample weighs f + 127 (f the fraction in 1/U below the
// middle) or 383 - f (above it), so its weight never reaches U; the
// neighbour towards the position takes the rest of K (U, or U - 1 in the
// one exception below).
//
// Reads stay inside every map whatever the corners: sample columns and rows
// are held in the placed map (and the mask map), fractions in 0 .. U - 1,
// fade shares in 0 .. M, and a frame without area covers no row.
#pragma once

#include "operations/core/kernels/WideRows.h"
#include "operations/merge/BlendModes.h"
#include "operations/place/PlaceAndMergeInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace place_frame {

template <class T>
struct Depth {
    static constexpr uint32_t unit = sizeof(T) == 1 ? 256u : 65536u;
    static constexpr int shift = sizeof(T) == 1 ? 8 : 16;
    static constexpr uint32_t top = sizeof(T) == 1 ? 255u : 65535u;
    static constexpr uint32_t low = sizeof(T) == 1 ? 127u : 32767u;
    static constexpr uint32_t high = sizeof(T) == 1 ? 383u : 98303u;
    // Products of a channel value and a weight, exact at the depth.
    using Wide = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    using Signed = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
};

template <class Mode, class = void>
struct ClampedMix {
    static constexpr bool value =
        Mode::shape == BlendShape::channel_signed || Mode::shape == BlendShape::pixel_signed;
};
template <class Mode>
struct ClampedMix<Mode, std::void_t<decltype(Mode::place_clamped_mix)>> {
    static constexpr bool value = Mode::place_clamped_mix;
};

template <class Mode>
constexpr bool is_pixel_mode = Mode::shape == BlendShape::pixel_unsigned || Mode::shape == BlendShape::pixel_signed;

// The signed sum a clamped mode's value is mixed in: the mode's own where it
// names one and it is wide enough, 64 bits at 16 bits.
template <class T, class Mode, class = void>
struct MixSum {
    using type = typename Depth<T>::Signed;
};
template <class T, class Mode>
struct MixSum<T, Mode, std::void_t<typename Mode::Sum>> {
    using type = std::conditional_t<(sizeof(typename Mode::Sum) > sizeof(typename Depth<T>::Signed)),
                                    typename Mode::Sum, typename Depth<T>::Signed>;
};

// One axis of a sample position: the pixel that holds it, its fraction in
// 1/U and the neighbour on the side of the position. Positions outside the
// map are held at its first or last pixel.
struct Tap {
    int own;
    int next;
    uint32_t frac;
};

template <class T>
inline Tap axis_tap(double p, int size)
{
    constexpr uint32_t u = Depth<T>::unit;
    int own;
    uint32_t f;
    if (!(p >= 0.0)) {
        own = 0;
        f = 0;
    } else if (p >= static_cast<double>(size)) {
        own = size - 1;
        f = u - 1;
    } else {
        own = static_cast<int>(p);
        f = static_cast<uint32_t>((p - own) * u);
        if (f > u - 1)
            f = u - 1;
    }
    int next;
    if (f <= Depth<T>::low)
        next = own > 0 ? own - 1 : own;
    else
        next = own < size - 1 ? own + 1 : own;
    return {own, next, f};
}

// The sample positions and taps of a run of a span's pixels, worked out
// ahead of the pixels so that the loop over them is free of the position
// arithmetic's latency and may be vectorised: pixel x of the span lies at
// t = (x - xs) / len of its length (in float), at u = su + t du and
// v = sv + t dv (in double), and takes axis_tap's taps there.
struct SpanTaps {
    static constexpr int chunk = 64;
    double u[chunk];
    double v[chunk];
    int u_own[chunk];
    int u_next[chunk];
    uint32_t u_frac[chunk];
    int v_own[chunk];
    int v_next[chunk];
    uint32_t v_frac[chunk];
};

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PLACE_SPAN_TAPS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PLACE_SPAN_TAPS_CLONES
#endif

// The taps of pixel j of a span from its position (taps.u[j], taps.v[j]).
template <class T>
inline __attribute__((always_inline)) void span_taps_of(SpanTaps& taps, int j, double ox, double oy, int pw, int ph)
{
    const Tap tu = axis_tap<T>(taps.u[j] - ox, pw);
    const Tap tv = axis_tap<T>(taps.v[j] - oy, ph);
    taps.u_own[j] = tu.own;
    taps.u_next[j] = tu.next;
    taps.u_frac[j] = tu.frac;
    taps.v_own[j] = tv.own;
    taps.v_next[j] = tv.next;
    taps.v_frac[j] = tv.frac;
}

template <class T>
PLACE_SPAN_TAPS_CLONES void span_taps(SpanTaps& taps, int x0, int count, float xs, float len, double su, double du,
                                      double sv, double dv, double ox, double oy, int pw, int ph)
{
    for (int j = 0; j < count; ++j) {
        const float x = static_cast<float>(x0 + j);
        const float t = (x - xs) / len;
        taps.u[j] = su + static_cast<double>(t) * du;
        taps.v[j] = sv + static_cast<double>(t) * dv;
    }
    for (int j = 0; j < count; ++j)
        span_taps_of<T>(taps, j, ox, oy, pw, ph);
}

#if ORVENNA_WIDE_ROWS
// span_taps four pixels at a time: the same single-precision fraction of
// the span and double-precision positions (multiplied, then added, as the
// plain loop does), and axis_tap's cases as lane masks.
template <class T>
__attribute__((target("avx2"))) void span_taps_avx2(SpanTaps& taps, int x0, int count, float xs, float len,
                                                    double su, double du, double sv, double dv, double ox, double oy,
                                                    int pw, int ph)
{
    constexpr uint32_t unit = Depth<T>::unit;
    const __m128 start = _mm_set1_ps(xs);
    const __m128 length = _mm_set1_ps(len);
    // The taps of four positions p in a map of size pixels.
    const auto axis = [](__m256d p, int size, int* own_out, int* next_out, uint32_t* frac_out)
                          __attribute__((target("avx2"), always_inline)) {
        const __m256d at_or_above = _mm256_cmp_pd(p, _mm256_setzero_pd(), _CMP_GE_OQ);
        const __m256d beyond = _mm256_cmp_pd(p, _mm256_set1_pd(static_cast<double>(size)), _CMP_GE_OQ);
        // Positions before the map (or not a number) become 0, whose taps
        // are theirs; those beyond it are replaced below.
        const __m256d held = _mm256_and_pd(p, _mm256_andnot_pd(beyond, at_or_above));
        const __m128i whole = _mm256_cvttpd_epi32(held);
        const __m256d part =
            _mm256_mul_pd(_mm256_sub_pd(held, _mm256_cvtepi32_pd(whole)), _mm256_set1_pd(static_cast<double>(unit)));
        const __m128i frac = _mm_min_epi32(_mm256_cvttpd_epi32(part), _mm_set1_epi32(static_cast<int>(unit - 1)));
        // The 64-bit lane masks as 32-bit ones.
        const __m128i past = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(beyond), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        const __m128i last = _mm_set1_epi32(size - 1);
        const __m128i own = _mm_blendv_epi8(whole, last, past);
        const __m128i f = _mm_blendv_epi8(frac, _mm_set1_epi32(static_cast<int>(unit - 1)), past);
        const __m128i down = _mm_add_epi32(own, _mm_cmpgt_epi32(own, _mm_setzero_si128()));
        const __m128i up = _mm_sub_epi32(own, _mm_cmpgt_epi32(last, own));
        const __m128i upper = _mm_cmpgt_epi32(f, _mm_set1_epi32(static_cast<int>(Depth<T>::low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(own_out), own);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(next_out), _mm_blendv_epi8(down, up, upper));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frac_out), f);
    };
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128 x = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0 + j), _mm_setr_epi32(0, 1, 2, 3)));
        const __m256d t = _mm256_cvtps_pd(_mm_div_ps(_mm_sub_ps(x, start), length));
        const __m256d u = _mm256_add_pd(_mm256_set1_pd(su), _mm256_mul_pd(t, _mm256_set1_pd(du)));
        const __m256d v = _mm256_add_pd(_mm256_set1_pd(sv), _mm256_mul_pd(t, _mm256_set1_pd(dv)));
        _mm256_storeu_pd(taps.u + j, u);
        _mm256_storeu_pd(taps.v + j, v);
        axis(_mm256_sub_pd(u, _mm256_set1_pd(ox)), pw, taps.u_own + j, taps.u_next + j, taps.u_frac + j);
        axis(_mm256_sub_pd(v, _mm256_set1_pd(oy)), ph, taps.v_own + j, taps.v_next + j, taps.v_frac + j);
    }
    for (; j < count; ++j) {
        const float t = (static_cast<float>(x0 + j) - xs) / len;
        taps.u[j] = su + static_cast<double>(t) * du;
        taps.v[j] = sv + static_cast<double>(t) * dv;
        span_taps_of<T>(taps, j, ox, oy, pw, ph);
    }
}
#endif

// The fade share trunc(q x M), q computed by the caller in double, held in
// 0 .. M (a position outside the placed picture lies beyond the fade).
template <class T>
inline uint32_t fade_share(double q)
{
    const double k = q * Depth<T>::top;
    if (!(k > 0.0))
        return 0;
    if (k >= Depth<T>::top)
        return Depth<T>::top;
    return static_cast<uint32_t>(k);
}

} // namespace place_frame

template <class T, class Acc>
template <class Covered, class Uncovered>
void PlaceAndMergeInternalTyped<T, Acc>::walk_band(const ZIntRect& region, const ZIntPoint& level_pos,
                                                   Covered&& covered, Uncovered&& uncovered) const
{
    const int rows = region.y1 - region.y0;
    if (rows <= 0)
        return;
    const int ex = level_pos.x - region.x0;
    const int ey = level_pos.y - region.y0;
    const PlaceCorner& c0 = corners[0];
    const PlaceCorner& c1 = corners[1];
    const PlaceCorner& c2 = corners[2];
    const PlaceCorner& c3 = corners[3];
    const float y0 = static_cast<float>(c0.y - ey);
    const float y1 = static_cast<float>(c1.y - ey);
    const float y2 = static_cast<float>(c2.y - ey);
    const float y3 = static_cast<float>(c3.y - ey);
    const double x1d = c1.x - ex;
    const double x2d = c2.x - ex;
    const float xmin = static_cast<float>(std::min(x1d, x2d));
    const float xmax = static_cast<float>(std::max(x1d, x2d));
    const bool side = c2.x > c1.x;
    const float l1 = first_edge_length;
    const float l2 = second_edge_length;

    // A frame of no width, height or length (or corners beyond any number)
    // meets no row: this keeps 0/0 out of the fractions below.
    const bool spans_rows = l1 > 0.0f && l2 > 0.0f && y3 > y0 && std::isfinite(l1) && std::isfinite(l2) &&
                          std::isfinite(y0) && std::isfinite(y3) && std::isfinite(xmin) && std::isfinite(xmax);

    for (int k = 0; k < rows; ++k) {
        const float yc = static_cast<float>(region.y0 + k) + 0.5f;
        if (!spans_rows || yc < y0 || yc > y3) {
            uncovered(k);
            continue;
        }
        float a, sa, b, sb;
        PlaceRowSpan span;
        bool middle = false;
        if (yc >= y0 && yc < y1) {
            a = y1 - yc;
            const float fa = a / (y1 - y0);
            sa = fa * l1;
            b = y2 - yc;
            const float fb = b / (y2 - y0);
            sb = fb * l2;
            const double ga = static_cast<float>(1.0 - static_cast<double>(fa));
            const double gb = static_cast<float>(1.0 - static_cast<double>(fb));
            span.ua = c0.u + (c1.u - c0.u) * ga;
            span.va = c0.v + (c1.v - c0.v) * ga;
            span.ub = c0.u + (c2.u - c0.u) * gb;
            span.vb = c0.v + (c2.v - c0.v) * gb;
        } else if (yc >= y1 && yc <= y2) {
            if (!(y3 - y1 > 0.0f) || !(y2 - y0 > 0.0f)) {
                uncovered(k);
                continue;
            }
            middle = true;
            a = yc - y1;
            const float fa = a / (y3 - y1);
            sa = fa * l2;
            b = y2 - yc;
            const float fb = b / (y2 - y0);
            sb = fb * l2;
            const double ga = fa;
            const double gb = static_cast<float>(1.0 - static_cast<double>(fb));
            span.ua = c1.u + (c2.u - c0.u) * ga;
            span.va = c1.v + (c2.v - c0.v) * ga;
            span.ub = c0.u + (c2.u - c0.u) * gb;
            span.vb = c0.v + (c2.v - c0.v) * gb;
        } else if (yc > y2 && yc <= y3) {
            a = yc - y1;
            const float fa = a / (y3 - y1);
            sa = fa * l2;
            b = yc - y2;
            const float fb = b / (y3 - y2);
            sb = fb * l1;
            const double ga = static_cast<float>(1.0 - static_cast<double>(fa));
            const double gb = static_cast<float>(1.0 - static_cast<double>(fb));
            span.ua = c3.u + (c1.u - c3.u) * ga;
            span.va = c3.v + (c1.v - c3.v) * ga;
            span.ub = c3.u + (c2.u - c3.u) * gb;
            span.vb = c3.v + (c2.v - c3.v) * gb;
        } else {
            // Two sorted rows out of order within the sort's tolerance: the
            // row is still written, as a copy.
            uncovered(k);
            continue;
        }
        if (middle && axis_aligned) {
            span.xs = xmin - 1.0f;
            span.xe = xmax;
        } else {
            const float sl = side ? sa : sb;
            const float dl = side ? a : b;
            const float sr = side ? sb : sa;
            const float dr = side ? b : a;
            const float rl = std::max(0.0f, sl * sl - dl * dl);
            const float rr = std::max(0.0f, sr * sr - dr * dr);
            span.xs = xmin + static_cast<float>(std::sqrt(static_cast<double>(rl)));
            span.xe = xmax - static_cast<float>(std::sqrt(static_cast<double>(rr)));
        }
        span.side_a_left = side;
        covered(k, span);
    }
}

namespace place_frame {

// A row the frame misses: the base as it is, or, for a grey base under a
// colour output, its value in the three colour channels and full scale in
// the fourth.
template <class T>
inline void copy_row(const T* base, T* out, int n, int layout, int base_channels, int out_channels)
{
    if (n <= 0)
        return;
    if (layout != merge_layout_grey_colour) {
        std::memcpy(out, base, sizeof(T) * static_cast<size_t>(n) * base_channels);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const T g = base[i * base_channels];
        T* o = out + i * out_channels;
        o[0] = g;
        o[1] = g;
        o[2] = g;
        o[3] = static_cast<T>(Depth<T>::top);
    }
}

} // namespace place_frame

template <class T, class Acc>
template <class Mode, bool Masked>
void PlaceAndMergeInternalTyped<T, Acc>::place_band(const ZGeneralPixelMap& base, const ZIntRect* region,
                                                    const ZGeneralPixelMap& placed, const ZGeneralPixelMap* mask,
                                                    ZGeneralPixelMap& out, const ZIntPoint& out_pos,
                                                    const ZIntPoint& level_pos) const
{
    const ZIntRect& r0 = region[0];
    const int n = r0.x1 - r0.x0;
    const int ch1 = base.inq_n_channels_of_map();
    const int ch2 = placed.inq_n_channels_of_map();
    const int och = layout == merge_layout_grey_colour ? ch2 : ch1;
    const int lay = layout;
    auto base_row = [&](int k) {
        return reinterpret_cast<const T*>(base.inq_row(r0.y0 + k)) + static_cast<ptrdiff_t>(r0.x0) * ch1;
    };
    auto out_row = [&](int k) {
        return reinterpret_cast<T*>(out.inq_row(out_pos.y + k)) + static_cast<ptrdiff_t>(out_pos.x) * och;
    };
    walk_band(
        r0, level_pos,
        [&](int k, const PlaceRowSpan& span) {
            const T* mask_row = nullptr;
            if (Masked && mask_frame == 0) {
                const int my = std::min(std::max(region[2].y0 + k, 0), mask->inq_height() - 1);
                mask_row = reinterpret_cast<const T*>(mask->inq_row(my)) + region[2].x0;
            }
            merge_row<Mode, Masked>(span, n, r0.x0, ch1, ch2, placed, mask, base_row(k), out_row(k), mask_row);
        },
        [&](int k) { place_frame::copy_row<T>(base_row(k), out_row(k), n, lay, ch1, och); });
}

namespace place_frame {

// The row kernel's constants of one mode, mask variant and layout.
template <class T, class Mode, bool Masked, int Layout>
struct RowConstants {
    static constexpr bool clamped = ClampedMix<Mode>::value;
    // The unsigned-mix masked kernels sample a colour picture over a grey
    // base with K = U - 1 and an upper-half own weight one lower.
    static constexpr bool k_short = Masked && !clamped && Layout == merge_layout_grey_colour;
    static constexpr uint32_t k = k_short ? Depth<T>::unit - 1 : Depth<T>::unit;
    static constexpr uint32_t high_u = k_short ? Depth<T>::high - 1 : Depth<T>::high;
    static constexpr uint32_t high_v = Depth<T>::high;
    // The base's weight in the masked mix is K_m - w.
    static constexpr uint32_t k_mix =
        Masked && ((!clamped && Layout == merge_layout_colour_colour) || (clamped && Layout == merge_layout_grey_grey))
            ? Depth<T>::unit - 1
            : Depth<T>::unit;
    static constexpr bool colour_out = Layout != merge_layout_grey_grey;
    static constexpr bool colour_sample = Layout == merge_layout_grey_colour || Layout == merge_layout_colour_colour;
    static constexpr bool colour_base = Layout == merge_layout_colour_grey || Layout == merge_layout_colour_colour;
};

// Bilinear sample of channel c at taps (tu, tv) with own weights (wu, wv).
template <class T, uint32_t K>
inline uint32_t sample(const uint8_t* data, ptrdiff_t stride, int channels, int c, const Tap& tu, const Tap& tv,
                       uint32_t wu, uint32_t wv)
{
    using W = typename Depth<T>::Wide;
    constexpr int s = Depth<T>::shift;
    constexpr uint32_t m = Depth<T>::top;
    const T* row_a = reinterpret_cast<const T*>(data + tv.own * stride);
    const T* row_b = reinterpret_cast<const T*>(data + tv.next * stride);
    const ptrdiff_t ia = static_cast<ptrdiff_t>(tu.own) * channels + c;
    const ptrdiff_t ib = static_cast<ptrdiff_t>(tu.next) * channels + c;
    const uint32_t ha = static_cast<uint32_t>((W(row_a[ia]) * wu + W(row_a[ib]) * (K - wu)) >> s) & m;
    const uint32_t hb = static_cast<uint32_t>((W(row_b[ia]) * wu + W(row_b[ib]) * (K - wu)) >> s) & m;
    return static_cast<uint32_t>((W(ha) * wv + W(hb) * (K - wv)) >> s) & m;
}

// The own weight of a tap: f + low below the middle, high - f above it.
template <class T, uint32_t High>
inline uint32_t own_weight(uint32_t frac)
{
    return frac <= Depth<T>::low ? frac + Depth<T>::low : High - frac;
}

// The placed picture's samples of a run of a span's pixels, channel by
// channel (only the first for a grey picture), worked out ahead of the
// pixels' blends from their taps.
struct SpanSamples {
    uint32_t value[3][SpanTaps::chunk];
};

template <class T, uint32_t K, uint32_t HighU, uint32_t HighV, bool Colour>
inline void sample_span(const SpanTaps& taps, int count, const uint8_t* data, ptrdiff_t stride, int channels,
                        SpanSamples& out)
{
    for (int j = 0; j < count; ++j) {
        const Tap tu{taps.u_own[j], taps.u_next[j], taps.u_frac[j]};
        const Tap tv{taps.v_own[j], taps.v_next[j], taps.v_frac[j]};
        const uint32_t wu = own_weight<T, HighU>(tu.frac);
        const uint32_t wv = own_weight<T, HighV>(tv.frac);
        out.value[0][j] = sample<T, K>(data, stride, channels, 0, tu, tv, wu, wv);
        if constexpr (Colour) {
            out.value[1][j] = sample<T, K>(data, stride, channels, 1, tu, tv, wu, wv);
            out.value[2][j] = sample<T, K>(data, stride, channels, 2, tu, tv, wu, wv);
        }
    }
}

#if ORVENNA_WIDE_ROWS
// Whether sample_span_bgra8_avx2 can address every pixel of a map of these
// rows with 32-bit offsets.
inline bool fits_wide_offsets(ptrdiff_t stride, int height)
{
    return stride > 0 && height > 0 && static_cast<int64_t>(stride) * height < (int64_t(1) << 31);
}

// sample_span for an 8-bit four-channel picture, eight pixels at a time:
// the four neighbours of eight pixels gathered as whole pixels, and each
// channel's two products of a pass summed at once in 32-bit lanes (every
// product and sum stays below 255 x 256).
template <uint32_t K, uint32_t HighU, uint32_t HighV>
__attribute__((target("avx2"))) void sample_span_bgra8_avx2(const SpanTaps& taps, int count, const uint8_t* data,
                                                            ptrdiff_t stride, SpanSamples& out)
{
    const __m256i low = _mm256_set1_epi32(static_cast<int>(Depth<uint8_t>::low));
    const __m256i bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i k = _mm256_set1_epi32(static_cast<int>(K));
    const __m256i rows = _mm256_set1_epi32(static_cast<int>(stride));
    const auto load = [](const auto* p) __attribute__((target("avx2"), always_inline)) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    };
    // The own weight in the low half of each lane, the neighbour's in the
    // high half.
    const auto weights = [&](__m256i frac, uint32_t high) __attribute__((target("avx2"), always_inline)) {
        const __m256i above = _mm256_cmpgt_epi32(frac, low);
        const __m256i below_own = _mm256_add_epi32(frac, low);
        const __m256i above_own = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(high)), frac);
        const __m256i own = _mm256_blendv_epi8(below_own, above_own, above);
        return _mm256_or_si256(own, _mm256_slli_epi32(_mm256_sub_epi32(k, own), 16));
    };
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i wu = weights(load(taps.u_frac + j), HighU);
        const __m256i wv = weights(load(taps.v_frac + j), HighV);
        const __m256i row_a = _mm256_mullo_epi32(load(taps.v_own + j), rows);
        const __m256i row_b = _mm256_mullo_epi32(load(taps.v_next + j), rows);
        const __m256i own = _mm256_slli_epi32(load(taps.u_own + j), 2);
        const __m256i next = _mm256_slli_epi32(load(taps.u_next + j), 2);
        const auto gather = [data](__m256i at) __attribute__((target("avx2"), always_inline)) {
            return _mm256_i32gather_epi32(reinterpret_cast<const int*>(data), at, 1);
        };
        // One row's pass: channel c's own and neighbour values paired in a
        // lane, weighed and summed.
        const auto across = [&](__m256i row, __m256i h[3]) __attribute__((target("avx2"), always_inline)) {
            const __m256i a = gather(_mm256_add_epi32(row, own));
            const __m256i b = gather(_mm256_add_epi32(row, next));
            const __m256i first = _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
            const __m256i second = _mm256_blend_epi16(_mm256_srli_epi32(a, 16), b, 0xAA);
            h[0] = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_and_si256(first, bytes), wu), 8);
            h[1] = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_srli_epi16(first, 8), wu), 8);
            h[2] = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_and_si256(second, bytes), wu), 8);
        };
        __m256i ha[3], hb[3];
        across(row_a, ha);
        across(row_b, hb);
        for (int c = 0; c < 3; ++c) {
            const __m256i v = _mm256_madd_epi16(_mm256_or_si256(ha[c], _mm256_slli_epi32(hb[c], 16)), wv);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.value[c] + j), _mm256_srli_epi32(v, 8));
        }
    }
    for (; j < count; ++j) {
        const Tap tu{taps.u_own[j], taps.u_next[j], taps.u_frac[j]};
        const Tap tv{taps.v_own[j], taps.v_next[j], taps.v_frac[j]};
        const uint32_t wu = own_weight<uint8_t, HighU>(tu.frac);
        const uint32_t wv = own_weight<uint8_t, HighV>(tv.frac);
        for (int c = 0; c < 3; ++c)
            out.value[c][j] = sample<uint8_t, K>(data, stride, 4, c, tu, tv, wu, wv);
    }
}
#endif

} // namespace place_frame

namespace place_frame {

// The per-layout row loop; see merge_row.
template <class T, class Acc, class Mode, bool Masked, int Layout>
struct RowLoop {
    using C = RowConstants<T, Mode, Masked, Layout>;
    using D = Depth<T>;
    using W = typename D::Wide;

    static void run(const PlaceAndMergeInternalTyped<T, Acc>& kn, const PlaceRowSpan& span, int n, int first_x,
                    int base_channels, int placed_channels, const ZGeneralPixelMap& placed,
                    const ZGeneralPixelMap* mask, const T* base_row, T* out_row, const T* mask_row)
    {
        constexpr uint32_t m = D::top;
        constexpr int s = D::shift;
        const int out_channels = Layout == merge_layout_grey_colour ? placed_channels : base_channels;

        // The positions at the left and right end of the span.
        const double su = span.side_a_left ? span.ua : span.ub;
        const double sv = span.side_a_left ? span.va : span.vb;
        const double du = (span.side_a_left ? span.ub : span.ua) - su;
        const double dv = (span.side_a_left ? span.vb : span.va) - sv;
        const float xs = span.xs;
        const float xe = span.xe;
        const float len = static_cast<float>(std::fabs(static_cast<double>(xe - xs)));

        // Pixels first_x + i with xs < x < xe are inside; the bounds are
        // found once, in double, and then tested exactly as floats so that
        // a column on a span end stays outside.
        int i_begin = n, i_end = n;
        if (xs < xe) {
            const double lo = std::floor(static_cast<double>(xs)) + 1.0 - first_x;
            const double hi = std::ceil(static_cast<double>(xe)) - first_x;
            i_begin = static_cast<int>(std::min(std::max(lo, 0.0), static_cast<double>(n)));
            i_end = static_cast<int>(std::min(std::max(hi, 0.0), static_cast<double>(n)));
            while (i_begin > 0 && static_cast<float>(first_x + i_begin - 1) > xs)
                --i_begin;
            while (i_begin < i_end && !(static_cast<float>(first_x + i_begin) > xs))
                ++i_begin;
            while (i_end > i_begin && !(static_cast<float>(first_x + i_end - 1) < xe))
                --i_end;
            while (i_end < n && static_cast<float>(first_x + i_end) < xe)
                ++i_end;
            if (i_end < i_begin)
                i_end = i_begin;
        }

        auto copy_pixel = [&](int i) {
            const T* b = base_row + static_cast<ptrdiff_t>(i) * base_channels;
            T* o = out_row + static_cast<ptrdiff_t>(i) * out_channels;
            if constexpr (Layout == merge_layout_grey_grey) {
                o[0] = b[0];
            } else if constexpr (Layout == merge_layout_grey_colour) {
                o[0] = b[0];
                o[1] = b[0];
                o[2] = b[0];
                o[3] = static_cast<T>(m);
            } else {
                o[0] = b[0];
                o[1] = b[1];
                o[2] = b[2];
                o[3] = b[3];
            }
        };
        if constexpr (Layout == merge_layout_grey_colour) {
            for (int i = 0; i < i_begin; ++i)
                copy_pixel(i);
            for (int i = i_end; i < n; ++i)
                copy_pixel(i);
        } else {
            // The base and the output share the pixel layout here.
            std::memcpy(out_row, base_row, sizeof(T) * static_cast<size_t>(i_begin) * base_channels);
            std::memcpy(out_row + static_cast<ptrdiff_t>(i_end) * base_channels,
                        base_row + static_cast<ptrdiff_t>(i_end) * base_channels,
                        sizeof(T) * static_cast<size_t>(n - i_end) * base_channels);
        }
        if (i_begin >= i_end)
            return;

        const double ox = kn.source_rect.x0;
        const double oy = kn.source_rect.y0;
        const int pw = placed.inq_width();
        const int ph = placed.inq_height();
        // The far fades run to the placed picture's own far edges, which are
        // those of the map when the map holds the whole picture.
        const double full_w = kn.source_rect.x1 > 0 ? kn.source_rect.x1 : ox + pw;
        const double full_h = kn.source_rect.y1 > 0 ? kn.source_rect.y1 : oy + ph;
        const float fu = kn.feather_u;
        const float fv = kn.feather_v;
        const bool fade_u = fu > 0.0f;
        const bool fade_v = fv > 0.0f;
        const double limit_u = static_cast<float>(full_w - fu);
        const double limit_v = static_cast<float>(full_h - fv);
        const uint8_t* pdata = placed.inq_data();
        const ptrdiff_t pstride = placed.inq_row_stride();

        const uint8_t* mdata = nullptr;
        ptrdiff_t mstride = 0;
        int mw = 0, mh = 0;
        double mox = 0.0, moy = 0.0;
        const bool mask_sampled = Masked && kn.mask_frame == 1;
        if (mask_sampled) {
            mdata = mask->inq_data();
            mstride = mask->inq_row_stride();
            mw = mask->inq_width();
            mh = mask->inq_height();
            mox = kn.mask_rect.x0;
            moy = kn.mask_rect.y0;
        }
        const W blend_weight = static_cast<W>(kn.blend_weight);
        const W keep_weight = static_cast<W>(kn.keep_weight);

        // The taps four pixels at a time where the processor can, and the
        // samples eight at a time where the picture is an 8-bit colour one.
        bool wide_taps = false;
        bool wide_samples = false;
#if ORVENNA_WIDE_ROWS
        wide_taps = kn.use_wide_rows && has_avx2_rows();
        if constexpr (std::is_same_v<T, uint8_t> && C::colour_sample)
            wide_samples = wide_taps && placed_channels == 4 && fits_wide_offsets(pstride, ph);
#endif
        SpanTaps taps;
        SpanSamples samples;
        for (int i = i_begin; i < i_end; ++i) {
            const int j = (i - i_begin) % SpanTaps::chunk;
            if (j == 0) {
                const int count = std::min(SpanTaps::chunk, i_end - i);
#if ORVENNA_WIDE_ROWS
                if (wide_taps)
                    span_taps_avx2<T>(taps, first_x + i, count, xs, len, su, du, sv, dv, ox, oy, pw, ph);
                else
#endif
                    span_taps<T>(taps, first_x + i, count, xs, len, su, du, sv, dv, ox, oy, pw, ph);
#if ORVENNA_WIDE_ROWS
                if (wide_samples) {
                    if constexpr (std::is_same_v<T, uint8_t>)
                        sample_span_bgra8_avx2<C::k, C::high_u, C::high_v>(taps, count, pdata, pstride, samples);
                } else
#endif
                    sample_span<T, C::k, C::high_u, C::high_v, C::colour_sample>(taps, count, pdata, pstride,
                                                                               placed_channels, samples);
            }
            const T* b = base_row + static_cast<ptrdiff_t>(i) * base_channels;
            T* o = out_row + static_cast<ptrdiff_t>(i) * out_channels;
            const double u = taps.u[j];
            const double v = taps.v[j];
            const Tap tu{taps.u_own[j], taps.u_next[j], taps.u_frac[j]};
            const Tap tv{taps.v_own[j], taps.v_next[j], taps.v_frac[j]};
            const uint32_t wu = own_weight<T, C::high_u>(tu.frac);
            const uint32_t wv = own_weight<T, C::high_v>(tv.frac);
            uint32_t smp[3];
            smp[0] = samples.value[0][j];
            if constexpr (C::colour_sample) {
                smp[1] = samples.value[1][j];
                smp[2] = samples.value[2][j];
            } else {
                smp[1] = smp[0];
                smp[2] = smp[0];
            }
            uint32_t bas[3];
            if constexpr (C::colour_base) {
                bas[0] = b[0];
                bas[1] = b[1];
                bas[2] = b[2];
            } else {
                bas[0] = b[0];
                bas[1] = b[0];
                bas[2] = b[0];
            }

            // The pixel's blend weight w and the base's weight.
            W wgt, keep;
            if constexpr (Masked) {
                uint32_t mv;
                if (mask_sampled) {
                    // The mask's own taps, with the placed picture's fractions.
                    const Tap mu = axis_tap<T>(u - mox, mw);
                    const Tap mvt = axis_tap<T>(v - moy, mh);
                    Tap au{mu.own, mu.own, tu.frac};
                    Tap av{mvt.own, mvt.own, tv.frac};
                    if (tu.frac <= D::low)
                        au.next = au.own > 0 ? au.own - 1 : au.own;
                    else
                        au.next = au.own < mw - 1 ? au.own + 1 : au.own;
                    if (tv.frac <= D::low)
                        av.next = av.own > 0 ? av.own - 1 : av.own;
                    else
                        av.next = av.own < mh - 1 ? av.own + 1 : av.own;
                    mv = sample<T, C::k>(mdata, mstride, 1, 0, au, av, wu, wv);
                } else {
                    mv = mask_row[i];
                }
                wgt = (W(mv) * blend_weight) >> s;
                keep = W(C::k_mix) - wgt;
            } else {
                wgt = blend_weight;
                keep = keep_weight;
            }

            // The channel loops below are unrolled: as loops, the
            // compiler kept their values in memory.
            constexpr int nc = C::colour_out ? 3 : 1;
            uint32_t res[3];
            if constexpr (C::clamped) {
                using Sum = typename MixSum<T, Mode>::type;
                Sum val[3];
                if constexpr (is_pixel_mode<Mode>) {
                    int32_t f[3];
                    Mode::pixel(bas, smp, f);
                    val[0] = f[0];
                    val[1] = f[1];
                    val[2] = f[2];
                } else {
                    #pragma GCC unroll 3
                    for (int c = 0; c < nc; ++c)
                        val[c] = static_cast<Sum>(
                            Mode::value(static_cast<int32_t>(bas[c]), static_cast<int32_t>(smp[c])));
                }
                #pragma GCC unroll 3
                for (int c = 0; c < nc; ++c) {
                    const Sum mixed = (static_cast<Sum>(bas[c]) * static_cast<Sum>(keep) +
                                       val[c] * static_cast<Sum>(wgt)) >> s;
                    res[c] = mixed < 0 ? 0u : mixed > static_cast<Sum>(m) ? m : static_cast<uint32_t>(mixed);
                }
            } else {
                uint32_t val[3];
                if constexpr (is_pixel_mode<Mode>) {
                    Mode::pixel(bas, smp, val);
                } else {
                    #pragma GCC unroll 3
                    for (int c = 0; c < nc; ++c)
                        val[c] = Mode::value(bas[c], smp[c]);
                }
                #pragma GCC unroll 3
                for (int c = 0; c < nc; ++c)
                    res[c] = static_cast<uint32_t>((W(bas[c]) * keep + W(val[c]) * wgt) >> s) & m;
            }

            // The fades towards the base at the placed picture's four edges,
            // tested and ramped on the position in the whole placed picture.
            if (fade_u && u < fu) {
                const uint32_t k = fade_share<T>(u / fu);
                #pragma GCC unroll 3
                for (int c = 0; c < nc; ++c)
                    res[c] = static_cast<uint32_t>((W(res[c]) * k + W(bas[c]) * (m - k)) >> s);
            }
            if (fade_v && v < fv) {
                const uint32_t k = fade_share<T>(v / fv);
                #pragma GCC unroll 3
                for (int c = 0; c < nc; ++c)
                    res[c] = static_cast<uint32_t>((W(res[c]) * k + W(bas[c]) * (m - k)) >> s);
            }
            if (fade_u && u > limit_u) {
                const uint32_t k = fade_share<T>((u - limit_u) / fu);
                #pragma GCC unroll 3
                for (int c = 0; c < nc; ++c)
                    res[c] = static_cast<uint32_t>((W(res[c]) * (m - k) + W(bas[c]) * k) >> s);
            }
            if (fade_v && v > limit_v) {
                const uint32_t k = fade_share<T>((v - limit_v) / fv);
                #pragma GCC unroll 3
                for (int c = 0; c < nc; ++c)
                    res[c] = static_cast<uint32_t>((W(res[c]) * (m - k) + W(bas[c]) * k) >> s);
            }

            o[0] = static_cast<T>(res[0]);
            if constexpr (C::colour_out) {
                o[1] = static_cast<T>(res[1]);
                o[2] = static_cast<T>(res[2]);
                o[3] = C::colour_base ? b[3] : static_cast<T>(m);
            }
        }
    }
};

} // namespace place_frame

template <class T, class Acc>
template <class Mode, bool Masked>
void PlaceAndMergeInternalTyped<T, Acc>::merge_row(const PlaceRowSpan& span, int n, int first_x, int base_channels,
                                                   int placed_channels, const ZGeneralPixelMap& placed,
                                                   const ZGeneralPixelMap* mask, const T* base_row, T* out_row,
                                                   const T* mask_row) const
{
    if (n <= 0)
        return;
    using namespace place_frame;
    switch (layout) {
    case merge_layout_grey_grey:
        RowLoop<T, Acc, Mode, Masked, merge_layout_grey_grey>::run(*this, span, n, first_x, base_channels,
                                                                  placed_channels, placed, mask, base_row,
                                                                  out_row, mask_row);
        break;
    case merge_layout_grey_colour:
        RowLoop<T, Acc, Mode, Masked, merge_layout_grey_colour>::run(*this, span, n, first_x, base_channels,
                                                                    placed_channels, placed, mask, base_row,
                                                                    out_row, mask_row);
        break;
    case merge_layout_colour_grey:
        RowLoop<T, Acc, Mode, Masked, merge_layout_colour_grey>::run(*this, span, n, first_x, base_channels,
                                                                    placed_channels, placed, mask, base_row,
                                                                    out_row, mask_row);
        break;
    case merge_layout_colour_colour:
        RowLoop<T, Acc, Mode, Masked, merge_layout_colour_colour>::run(*this, span, n, first_x, base_channels,
                                                                      placed_channels, placed, mask, base_row,
                                                                      out_row, mask_row);
        break;
    default:
        break;
    }
}

namespace place_frame {

// The pixel type a map must have to take part as a layout side: 3 colour
// (four channels of T), 1 grey.
template <class T>
inline bool map_fits(const ZGeneralPixelMap* map, int colour_code)
{
    if (!map || !map->inq_data())
        return false;
    const int type = map->inq_pixel_type();
    if (colour_code == 3)
        return type == (sizeof(T) == 1 ? bgra8 : bgra16);
    if (colour_code == 1)
        return type == (sizeof(T) == 1 ? grey8 : grey16);
    return false;
}

} // namespace place_frame

// Runs the band routine of the mode for the region, masked or plain; the
// callers (the mode dispatch of the two depths) have checked the maps.
template <class T, class Acc>
template <class MaskedMode, class PlainMode>
void PlaceAndMergeInternalTyped<T, Acc>::run_mode(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                  ZGeneralPixelMap& out, const ZIntPoint& output_position,
                                                  const ZIntPoint& level_position, bool masked) const
{
    if (masked)
        place_band<MaskedMode, true>(*input_maps[0], input_rects, *input_maps[1], input_maps[2], out, output_position,
                               level_position);
    else
        place_band<PlainMode, false>(*input_maps[0], input_rects, *input_maps[1], nullptr, out, output_position,
                                level_position);
}

template <class T, class Acc>
int PlaceAndMergeInternalTyped<T, Acc>::inq_region_plan(ZGeneralPixelMap* const* input_maps,
                                                        const ZIntRect* input_rects,
                                                        ZGeneralPixelMap* const* output_maps,
                                                        const ZIntPoint& output_position) const
{
    using namespace place_frame;
    if (merge_type < 0 || merge_type >= merge_type_count)
        return plan_nothing;
    if (layout != merge_layout_grey_grey && layout != merge_layout_grey_colour &&
        layout != merge_layout_colour_grey && layout != merge_layout_colour_colour)
        return plan_nothing;
    if (!input_maps || !input_rects || !output_maps)
        return plan_nothing;
    const int c1 = layout >> 8;
    const int c2 = layout & 255;
    const int co = (c1 == 3 || c2 == 3) ? 3 : 1;
    const ZGeneralPixelMap* base = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!map_fits<T>(base, c1) || !map_fits<T>(out, co))
        return plan_nothing;
    const ZIntRect& r = input_rects[0];
    const int n = r.x1 - r.x0;
    const int rows = r.y1 - r.y0;
    if (n <= 0 || rows <= 0)
        return plan_nothing;
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > base->inq_width() || r.y1 > base->inq_height())
        return plan_nothing;
    if (output_position.x < 0 || output_position.y < 0 || output_position.x + n > out->inq_width() ||
        output_position.y + rows > out->inq_height())
        return plan_nothing;
    // Without a placed picture to sample the region is the base.
    const ZGeneralPixelMap* placed = input_maps[1];
    if (!map_fits<T>(placed, c2) || placed->inq_width() <= 0 || placed->inq_height() <= 0)
        return plan_copy;
    if (!has_area || (mask_frame != 0 && mask_frame != 1))
        return plan_plain;
    // A mask the region cannot read counts as outside the Area: the base.
    const ZGeneralPixelMap* mask = input_maps[2];
    if (!map_fits<T>(mask, 1) || mask->inq_width() <= 0 || mask->inq_height() <= 0)
        return plan_copy;
    if (mask_frame == 0 && (input_rects[2].x0 < 0 || input_rects[2].x0 + n > mask->inq_width()))
        return plan_copy;
    return plan_masked;
}

template <class T, class Acc>
void PlaceAndMergeInternalTyped<T, Acc>::copy_region(const ZGeneralPixelMap& base, const ZIntRect& region,
                                                     ZGeneralPixelMap& out, const ZIntPoint& out_pos) const
{
    const int n = region.x1 - region.x0;
    const int ch1 = base.inq_n_channels_of_map();
    const int och = out.inq_n_channels_of_map();
    for (int k = 0; k < region.y1 - region.y0; ++k) {
        const T* b = reinterpret_cast<const T*>(base.inq_row(region.y0 + k)) + static_cast<ptrdiff_t>(region.x0) * ch1;
        T* o = reinterpret_cast<T*>(out.inq_row(out_pos.y + k)) + static_cast<ptrdiff_t>(out_pos.x) * och;
        place_frame::copy_row<T>(b, o, n, layout, ch1, och);
    }
}
