// The span loops of the triangle samplers. One template walks the rows and
// spans of a triangle half for every sampler (walk_rows); a kernel per
// sampler family turns a span of sample positions into pixels, inlined into
// that walk, so a span costs one call and no virtual dispatch per pixel.
//
// Fixed point: sample positions carry 14 fraction bits and are stepped in
// 64 bits, so no span, however far its ends lie apart, overflows. Bilinear
// weights sum exactly to 16384, so a flat source comes out unchanged at every
// position (opaque stays opaque).
#include "pixelmaps/rendering/ZRenderTriangleSamplers.h"

#include "pixelmaps/rendering/BilinearCompositeAvx2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The map a span samples from.
struct SourceView {
    const uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;

    explicit SourceView(const ZGeneralPixelMap* map)
    {
        if (map) {
            data = map->inq_data();
            stride = map->inq_row_stride();
            width = map->inq_width();
            height = map->inq_height();
        }
    }
    const uint8_t* row(int64_t r) const { return data + static_cast<std::ptrdiff_t>(r) * stride; }
};

// rint, saturated to the 32-bit range: the per-pixel increments of a span
// narrower than a pixel may be steeper than 32 bits hold; such a span covers
// at most one pixel centre, whose sample then still lies between the two
// edges' source positions.
int64_t rint_saturated(double value)
{
    const double r = std::rint(value);
    if (!(r > static_cast<double>(INT32_MIN)))
        return INT32_MIN;
    if (!(r < static_cast<double>(INT32_MAX)))
        return INT32_MAX;
    return static_cast<int64_t>(r);
}

// ---- Nearest sampling ----------------------------------------------------------

template <int BPP>
inline void copy_nearest(uint8_t* d, const uint8_t* p)
{
    if constexpr (BPP == 1) {
        *d = *p;
    } else if constexpr (BPP == 2) {
        std::memcpy(d, p, 2);
    } else if constexpr (BPP == 4) {
        // A fully transparent source pixel does not overwrite.
        if (p[3] != 0)
            std::memcpy(d, p, 4);
    } else {
        if ((p[6] | p[7]) != 0)
            std::memcpy(d, p, 8);
    }
}

template <int BPP>
struct PointKernel {
    static constexpr int dst_bpp = BPP;
    // The 1-byte sampler serves masks: a triangle without source clears them
    // like the one-channel bilinear samplers do.
    static constexpr bool fills_null = BPP == 1;

    // A sample reads the one pixel that contains its position.
    static constexpr bool bilinear = false;

    template <bool checked>
    static void span(uint8_t* d, int n, int64_t u, int64_t v, int64_t du, int64_t dv, const SourceView& s)
    {
        const int64_t u_end = s.width * 16384;
        const int64_t v_end = s.height * 16384;
        for (int i = 0; i < n; ++i, d += BPP, u += du, v += dv) {
            if constexpr (checked) {
                if (u < 0 || v < 0 || u >= u_end || v >= v_end)
                    continue;
            }
            copy_nearest<BPP>(d, s.row(v >> 14) + (u >> 14) * BPP);
        }
    }

    static void fill_zero(uint8_t* d, int n) { std::memset(d, 0, static_cast<size_t>(n) * BPP); }
};

// ---- Bilinear sampling ------------------------------------------------------------

// The four neighbours of a sample and their weights (summing to 16384).
template <class S>
struct Tap {
    const S* p00;
    const S* p01;
    const S* p10;
    const S* p11;
    uint32_t w00;
    uint32_t w01;
    uint32_t w10;
    uint32_t w11;

    uint32_t sum(int c) const { return w00 * p00[c] + w01 * p01[c] + w10 * p10[c] + w11 * p11[c]; }
};

// The neighbours of the sample at (u, v) in a map of P channels of type S.
// The checked form refuses positions outside the map and clamps the
// neighbours of the border half pixels to the map.
template <class S, int P, bool checked>
inline bool bilinear_tap(int64_t u, int64_t v, const SourceView& s, Tap<S>& t)
{
    if constexpr (checked) {
        if (u < 0 || v < 0 || u >= s.width * 16384 || v >= s.height * 16384)
            return false;
    }
    const int64_t uc = u - 8192;
    const int64_t vc = v - 8192;
    int64_t c0 = uc >> 14;
    int64_t r0 = vc >> 14;
    int64_t c1 = c0 + 1;
    int64_t r1 = r0 + 1;
    const uint32_t fx = static_cast<uint32_t>(uc & 16383);
    const uint32_t fy = static_cast<uint32_t>(vc & 16383);
    if constexpr (checked) {
        c0 = std::max<int64_t>(c0, 0);
        r0 = std::max<int64_t>(r0, 0);
        c1 = std::min<int64_t>(c1, s.width - 1);
        r1 = std::min<int64_t>(r1, s.height - 1);
    }
    // Without the test the neighbours are (c0, r0) .. (c0 + 1, r0 + 1).
    const uint8_t* row0 = s.row(r0);
    if constexpr (checked) {
        const uint8_t* row1 = s.row(r1);
        t.p00 = reinterpret_cast<const S*>(row0) + c0 * P;
        t.p01 = reinterpret_cast<const S*>(row0) + c1 * P;
        t.p10 = reinterpret_cast<const S*>(row1) + c0 * P;
        t.p11 = reinterpret_cast<const S*>(row1) + c1 * P;
    } else {
        t.p00 = reinterpret_cast<const S*>(row0) + c0 * P;
        t.p01 = t.p00 + P;
        t.p10 = reinterpret_cast<const S*>(row0 + s.stride) + c0 * P;
        t.p11 = t.p10 + P;
    }
    // w11 rounded down, the others its complements, so that the four add up
    // to 16384 exactly.
    t.w11 = (fx * fy) >> 14;
    t.w01 = fx - t.w11;
    t.w10 = fy - t.w11;
    t.w00 = 16384 - fx - fy + t.w11;
    return true;
}

#if defined(__SSE2__)
// Four-channel bilinear samples in SSE2 (part of every x86-64 processor),
// for samples whose four neighbours lie inside the map: (c, r) and
// (c + 1, r) start at t.p00, (c, r + 1) and (c + 1, r + 1) at t.p10. Each
// pair of neighbours is one load whose channels are interleaved, so that one
// multiply-add per row weighs both pixels. The results equal the scalar
// sums exactly.

// The four weighted sums S (blue, green, red, alpha) of a bgra8 sample.
inline __m128i bilinear_sums(const Tap<uint8_t>& t)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.p00));
    __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.p10));
    top = _mm_unpacklo_epi8(_mm_unpacklo_epi8(top, _mm_srli_si128(top, 4)), zero);
    bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi8(bottom, _mm_srli_si128(bottom, 4)), zero);
    const __m128i top_weights = _mm_set1_epi32(static_cast<int>(t.w00 | (t.w01 << 16)));
    const __m128i bottom_weights = _mm_set1_epi32(static_cast<int>(t.w10 | (t.w11 << 16)));
    return _mm_add_epi32(_mm_madd_epi16(top, top_weights), _mm_madd_epi16(bottom, bottom_weights));
}

// The same for bgra16. The multiply-add is signed, so the samples are moved
// down by 32768 first; since the weights sum to 16384, adding
// 32768 * 16384 afterwards restores the sums.
inline __m128i bilinear_sums(const Tap<uint16_t>& t)
{
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.p00));
    __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.p10));
    top = _mm_xor_si128(_mm_unpacklo_epi16(top, _mm_srli_si128(top, 8)), flip);
    bottom = _mm_xor_si128(_mm_unpacklo_epi16(bottom, _mm_srli_si128(bottom, 8)), flip);
    const __m128i top_weights = _mm_set1_epi32(static_cast<int>(t.w00 | (t.w01 << 16)));
    const __m128i bottom_weights = _mm_set1_epi32(static_cast<int>(t.w10 | (t.w11 << 16)));
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(top, top_weights), _mm_madd_epi16(bottom, bottom_weights));
    return _mm_add_epi32(sum, _mm_set1_epi32(32768 * 16384));
}

// The rounding of finish(), four sums at once.
template <class S, class D>
inline __m128i finish4(__m128i sum)
{
    const __m128i half = _mm_set1_epi32(8192);
    if constexpr (sizeof(S) == sizeof(D))
        return _mm_srli_epi32(_mm_add_epi32(sum, half), 14);
    else if constexpr (sizeof(S) < sizeof(D))
        return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(sum, 8), sum), half), 14);
    else
        return _mm_srli_epi32(_mm_add_epi32(sum, half), 22);
}

// Stores four channel values (each within the range of D) as a pixel; with
// three channels the destination's channel 3 stays.
template <class D, int N>
inline void store4(uint8_t* d, __m128i values)
{
    if constexpr (sizeof(D) == 1) {
        const __m128i words = _mm_packs_epi32(values, values);
        uint32_t pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        if constexpr (N == 3) {
            uint32_t old;
            std::memcpy(&old, d, 4);
            pixel = (pixel & 0x00FFFFFFu) | (old & 0xFF000000u);
        }
        std::memcpy(d, &pixel, 4);
    } else {
        // No unsigned 32-to-16 pack in SSE2: pack signed around 32768.
        const __m128i shifted = _mm_sub_epi32(values, _mm_set1_epi32(32768));
        const __m128i words =
            _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(static_cast<short>(0x8000)));
        uint64_t pixel;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&pixel), words);
        if constexpr (N == 3) {
            uint64_t old;
            std::memcpy(&old, d, 8);
            pixel = (pixel & 0x0000FFFFFFFFFFFFull) | (old & 0xFFFF000000000000ull);
        }
        std::memcpy(d, &pixel, 8);
    }
}
#endif

// A weighted sum (weights summing to 16384) of samples of type S as a sample
// of type D: rounded; widened by x 257, or narrowed to the high byte of the
// rounded 16-bit value.
template <class S, class D>
inline D finish(uint32_t sum)
{
    if constexpr (sizeof(S) == sizeof(D))
        return static_cast<D>((sum + 8192) >> 14);
    else if constexpr (sizeof(S) < sizeof(D))
        return static_cast<D>((sum * 257u + 8192) >> 14);
    else
        return static_cast<D>((sum + 8192) >> 22);
}

// Bilinear without compositing: N channels of pixels of P channels each
// (Alpha: 1 of 1; BGRX: 3 of 4, channel 3 left alone; BGRZ: 4 of 4).
template <class S, class D, int N, int P>
struct BilinearKernel {
    static constexpr int dst_bpp = P * static_cast<int>(sizeof(D));
    static constexpr bool fills_null = P == 1;
    static constexpr bool bilinear = true;

    template <bool checked>
    static void span(uint8_t* d8, int n, int64_t u, int64_t v, int64_t du, int64_t dv, const SourceView& s)
    {
#if defined(__SSE2__)
        if constexpr (!checked && P == 4) {
            for (int i = 0; i < n; ++i, d8 += dst_bpp, u += du, v += dv) {
                Tap<S> t;
                bilinear_tap<S, 4, false>(u, v, s, t);
                store4<D, N>(d8, finish4<S, D>(bilinear_sums(t)));
            }
            return;
        }
#endif
        D* d = reinterpret_cast<D*>(d8);
        for (int i = 0; i < n; ++i, d += P, u += du, v += dv) {
            Tap<S> t;
            if (!bilinear_tap<S, P, checked>(u, v, s, t))
                continue;
            for (int c = 0; c < N; ++c)
                d[c] = finish<S, D>(t.sum(c));
        }
    }

    static void fill_zero(uint8_t* d, int n) { std::memset(d, 0, static_cast<size_t>(n) * dst_bpp); }
};

// Bilinear with the source's alpha composited over the destination (bgra8
// and bgra16 of the same depth).
template <class T>
struct CompositingKernel {
    static constexpr int dst_bpp = 4 * static_cast<int>(sizeof(T));
    static constexpr bool fills_null = false;
    static constexpr int bits = 8 * static_cast<int>(sizeof(T));
    static constexpr uint32_t max = (1u << bits) - 1;
    static constexpr uint32_t half = 1u << (bits - 1);
    // Sums of weight x alpha x colour need 64 bits at 16 bits per channel.
    using Wide = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    static constexpr bool bilinear = true;

    static void composite(T* d, const Tap<T>& t)
    {
        const uint32_t sa = t.sum(3);
        const uint32_t a = (sa + 8192) >> 14;
        if (a == max) {
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<T>((t.sum(c) + 8192) >> 14);
            d[3] = static_cast<T>(max);
            return;
        }
        if (a == 0)
            return;
        const Wide wa00 = static_cast<Wide>(t.w00) * t.p00[3];
        const Wide wa01 = static_cast<Wide>(t.w01) * t.p01[3];
        const Wide wa10 = static_cast<Wide>(t.w10) * t.p10[3];
        const Wide wa11 = static_cast<Wide>(t.w11) * t.p11[3];
        if (d[3] == 0) {
            // Nothing underneath: the alpha-weighted mean of the colours.
            for (int c = 0; c < 3; ++c) {
                const Wide s = wa00 * t.p00[c] + wa01 * t.p01[c] + wa10 * t.p10[c] + wa11 * t.p11[c];
                d[c] = static_cast<T>(s / sa);
            }
        } else {
            for (int c = 0; c < 3; ++c) {
                const Wide s = wa00 * t.p00[c] + wa01 * t.p01[c] + wa10 * t.p10[c] + wa11 * t.p11[c];
                const Wide under = (static_cast<Wide>(d[c]) * (max - a) + half) << 14;
                d[c] = static_cast<T>((under + s) >> (14 + bits));
            }
        }
        d[3] = static_cast<T>(a);
    }

    template <bool checked>
    static void span(uint8_t* d8, int n, int64_t u, int64_t v, int64_t du, int64_t dv, const SourceView& s)
    {
        if constexpr (!checked && sizeof(T) == 1) {
            // Opaque runs eight samples a step where the processor allows;
            // a step that holds a sample that is not opaque is composited
            // here, and so are the last samples of fewer than eight.
            if (n >= 8 && composite_avx2::is_available()) {
                int i = 0;
                while (n - i >= 8) {
                    i += composite_avx2::opaque_run_bgra8(d8 + 4 * i, n - i, u + i * du, v + i * dv, du, dv, s.data,
                                                          s.stride);
                    if (n - i < 8)
                        break;
                    samples<false>(d8 + 4 * i, 8, u + i * du, v + i * dv, du, dv, s);
                    i += 8;
                }
                d8 += 4 * i;
                n -= i;
                u += i * du;
                v += i * dv;
            }
        }
        samples<checked>(d8, n, u, v, du, dv, s);
    }

    // One sample after the other.
    template <bool checked>
    static void samples(uint8_t* d8, int n, int64_t u, int64_t v, int64_t du, int64_t dv, const SourceView& s)
    {
        T* d = reinterpret_cast<T*>(d8);
        for (int i = 0; i < n; ++i, d += 4, u += du, v += dv) {
            Tap<T> t;
            if (!bilinear_tap<T, 4, checked>(u, v, s, t))
                continue;
#if defined(__SSE2__)
            if constexpr (!checked) {
                // The opaque case, the usual one, is the plain bilinear
                // sample, whose alpha then rounds to the maximum.
                const __m128i values = finish4<T, T>(bilinear_sums(t));
                if (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(values, 12))) == max) {
                    store4<T, 4>(reinterpret_cast<uint8_t*>(d), values);
                    continue;
                }
            }
#endif
            composite(d, t);
        }
    }

    static void fill_zero(uint8_t*, int) {}
};

using PointSample1bpp = PointKernel<1>;
using PointSample2bpp = PointKernel<2>;
using PointSample4bpp = PointKernel<4>;
using PointSample8bpp = PointKernel<8>;
using BilinAlpha8 = BilinearKernel<uint8_t, uint8_t, 1, 1>;
using BilinAlpha16 = BilinearKernel<uint16_t, uint16_t, 1, 1>;
using BilinAlpha8to16 = BilinearKernel<uint8_t, uint16_t, 1, 1>;
using BilinAlpha16to8 = BilinearKernel<uint16_t, uint8_t, 1, 1>;
using BilinBGRA8 = CompositingKernel<uint8_t>;
using BilinBGRA16 = CompositingKernel<uint16_t>;
using BilinBGRX8 = BilinearKernel<uint8_t, uint8_t, 3, 4>;
using BilinBGRX16 = BilinearKernel<uint16_t, uint16_t, 3, 4>;
using BilinBGRX8to16 = BilinearKernel<uint8_t, uint16_t, 3, 4>;
using BilinBGRX16to8 = BilinearKernel<uint16_t, uint8_t, 3, 4>;
using BilinBGRZ8 = BilinearKernel<uint8_t, uint8_t, 4, 4>;
using BilinBGRZ16 = BilinearKernel<uint16_t, uint16_t, 4, 4>;
using BilinBGRZ8to16 = BilinearKernel<uint8_t, uint16_t, 4, 4>;
using BilinBGRZ16to8 = BilinearKernel<uint16_t, uint8_t, 4, 4>;

} // namespace

namespace {

// floor(a / b) and ceil(a / b) for b > 0.
int64_t floor_div(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

int64_t ceil_div(int64_t a, int64_t b)
{
    return a >= 0 ? (a + b - 1) / b : -(-a / b);
}

// Narrows [first, last), a run within 0 .. n - 1, to the indices i with
// lo <= p + i * d < hi; an empty result is [0, 0).
void keep_inside(int64_t p, int64_t d, int64_t lo, int64_t hi, int64_t& first, int64_t& last)
{
    int64_t i_lo = 0;
    int64_t i_hi = 0;
    if (d > 0) {
        i_lo = ceil_div(lo - p, d);
        i_hi = ceil_div(hi - p, d);
    } else if (d < 0) {
        i_lo = floor_div(p - hi, -d) + 1;
        i_hi = floor_div(p - lo, -d) + 1;
    } else if (p >= lo && p < hi) {
        return;
    } else {
        first = last = 0;
        return;
    }
    first = std::max(first, i_lo);
    last = std::min(last, i_hi);
    // No inner run: every sample takes the tested loop.
    if (last <= first)
        first = last = 0;
}

} // namespace

// Row and span stepping of every sampler. Column c of a row is drawn when
// left x < c + 0.5 <= right x: its centre lies strictly right of the left
// edge and not right of the right edge, so two triangles sharing an edge
// never both draw a pixel.
//
// Each span is split into the run of samples whose neighbours all lie inside
// the map, which the kernel reads without tests, and the samples before and
// after it, which take the tested loop. A triangle whose source vertices lie
// inside (checked false) normally needs no split; its spans are still
// verified, because stepping drifts by a few 1/16384 pixel per span and
// edge. A triangle at the border (checked true) keeps the fast loop for its
// inner samples, so a warp of a whole map runs at the inner loop's speed.
template <class Kernel, bool checked>
void ZGeneralPixelMap::WRenderTriangle::walk_rows(int first_row, int row_count, TriangleEdge& left,
                                                 TriangleEdge& right, const ZGeneralPixelMap* map)
{
    if (row_count <= 0)
        return;
    const SourceView s(map);
    // The positions read without tests: the pixel itself inside the map, or
    // for bilinear sampling all four neighbours.
    const int64_t u_lo = Kernel::bilinear ? 8192 : 0;
    const int64_t v_lo = u_lo;
    const int64_t u_hi = Kernel::bilinear ? (s.width - 1) * 16384 + 8192 : s.width * 16384;
    const int64_t v_hi = Kernel::bilinear ? (s.height - 1) * 16384 + 8192 : s.height * 16384;
    auto inside = [&](int64_t u, int64_t v) { return u >= u_lo && u < u_hi && v >= v_lo && v < v_hi; };

    const std::ptrdiff_t stride = destination->inq_row_stride();
    uint8_t* row = destination->inq_row(first_row);
    const int32_t x_lo = clip_x0 >> 14;
    const int32_t x_hi = clip_x1 >> 14;
    for (int i = 0; i < row_count; ++i, row += stride) {
        const int32_t f = std::max(TriangleEdge::half_up(left.x), x_lo);
        const int32_t e = std::min(x_hi, TriangleEdge::half_up(right.x));
        if (f < e) {
            uint8_t* out = row + static_cast<std::ptrdiff_t>(f) * Kernel::dst_bpp;
            const int n = e - f;
            if (map) {
                // f < e puts the edges at least a pixel centre apart, so the
                // division is safe.
                const double k = 16384.0 / (static_cast<double>(right.x) - static_cast<double>(left.x));
                const int64_t du = rint_saturated((static_cast<double>(right.u) - left.u) * k);
                const int64_t dv = rint_saturated((static_cast<double>(right.v) - left.v) * k);
                // From the left edge to the centre of column f, in pixels.
                const double m = static_cast<double>(static_cast<int64_t>(f) * 16384 - left.x + 8192) / 16384.0;
                const int64_t u = left.u + static_cast<int64_t>(std::rint(static_cast<double>(du) * m));
                const int64_t v = left.v + static_cast<int64_t>(std::rint(static_cast<double>(dv) * m));
                int64_t first = 0;
                int64_t last = n;
                if (checked || !inside(u, v) || !inside(u + du * (n - 1), v + dv * (n - 1))) {
                    keep_inside(u, du, u_lo, u_hi, first, last);
                    keep_inside(v, dv, v_lo, v_hi, first, last);
                }
                if (first > 0)
                    Kernel::template span<true>(out, static_cast<int>(first), u, v, du, dv, s);
                if (last > first)
                    Kernel::template span<false>(out + first * Kernel::dst_bpp, static_cast<int>(last - first),
                                                 u + first * du, v + first * dv, du, dv, s);
                if (last < n)
                    Kernel::template span<true>(out + last * Kernel::dst_bpp, static_cast<int>(n - last),
                                                u + last * du, v + last * dv, du, dv, s);
            } else if constexpr (Kernel::fills_null) {
                Kernel::fill_zero(out, n);
            }
        }
        left.step();
        right.step();
    }
}

#define Z_DEFINE_RENDER_TRIANGLE_SAMPLER(Name, Kernel)                                                         \
    void ZGeneralPixelMap::Name::render_rows(int first_row, int row_count, TriangleEdge& left,                  \
                                             TriangleEdge& right, const ZGeneralPixelMap* source)              \
    {                                                                                                          \
        walk_rows<Kernel, false>(first_row, row_count, left, right, source);                                   \
    }                                                                                                          \
    void ZGeneralPixelMap::Name::render_rows_checked(int first_row, int row_count, TriangleEdge& left,          \
                                                     TriangleEdge& right, const ZGeneralPixelMap* source)      \
    {                                                                                                          \
        walk_rows<Kernel, true>(first_row, row_count, left, right, source);                                    \
    }

Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample1bpp, PointSample1bpp)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample2bpp, PointSample2bpp)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample4bpp, PointSample4bpp)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample8bpp, PointSample8bpp)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha8, BilinAlpha8)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha16, BilinAlpha16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha8to16, BilinAlpha8to16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha16to8, BilinAlpha16to8)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRA8, BilinBGRA8)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRA16, BilinBGRA16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX8, BilinBGRX8)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX16, BilinBGRX16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX8to16, BilinBGRX8to16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX16to8, BilinBGRX16to8)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ8, BilinBGRZ8)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ16, BilinBGRZ16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ8to16, BilinBGRZ8to16)
Z_DEFINE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ16to8, BilinBGRZ16to8)

#undef Z_DEFINE_RENDER_TRIANGLE_SAMPLER
