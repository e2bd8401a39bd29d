// Drawing skies into a photo, recolouring it, and splitting its sky into a
// smooth atmosphere and a cloud layer. Sky polynomials are on the 8-bit
// scale at both depths and meet 16-bit pixels times 257. Alpha is written
// only where the caller asks for the source's (the operation's output keeps
// the photo's alpha; writing it with the colours saves a pass).
#include "operations/sky/SkiesModel.h"

#include "foundation/system/ZRandom.h"
#include "operations/blur/ExactDivider.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace {

template <class T>
struct Scale;

template <>
struct Scale<uint8_t> {
    static constexpr double limit = 255.0;
    static constexpr double sky = 1.0;  // polynomial to pixel units
};

template <>
struct Scale<uint16_t> {
    static constexpr double limit = 65535.0;
    static constexpr double sky = 257.0;
};

// trunc(v) clamped to 0..limit: the conversion truncates toward zero as
// trunc does, without a call into the maths library.
template <class T>
inline T truncated(double v)
{
    constexpr int64_t limit = sizeof(T) == 2 ? 65535 : 255;
    const int64_t t = int64_t(std::clamp(v, -1.0, double(limit) + 1.0));
    return T(std::clamp<int64_t>(t, 0, limit));
}

// (r - 0.5) / 2 for 256 draws of the generator seeded with 3 (so within
// -0.25 .. 0.25): the same in every call, so tiles and threads meet without
// seams.
struct DitherTable {
    double values[256];
    DitherTable()
    {
        ZRandom random(3);
        for (double& d : values)
            d = (random.next_double() - 0.5) * 0.5;
    }
};

// Where each channel reads the dither table: (u a + v b) modulo 256.
constexpr double dither_u[3] = {23443.0, 29034.0, 97852.0};
constexpr double dither_v[3] = {12412.0, 92857.0, 23985.0};

inline int mask_at(const ZGeneralPixelMap* mask, int x, int y)
{
    if (mask->inq_pixel_type() == grey16)
        return reinterpret_cast<const uint16_t*>(mask->inq_row(y))[x];
    return mask->inq_row(y)[x];
}

struct RenderArgs {
    const SkyParams* new_params;
    const SkyParams* old_params;
    double strength;
    double gains[3];
    const ZGeneralPixelMap* src;
    int src_x, src_y;
    ZGeneralPixelMap* dst;
    int dst_x, dst_y;
    const ZGeneralPixelMap* mask;
    int mask_x, mask_y;
    int x0, y0, width, height;
    int extent, full_width, full_height;
    bool from_row_0;
    bool copy_alpha;
};

// Each channel times its gain, capped at the channel maximum, over a span of
// pixels, alpha read from a (the source's, or the destination's own to keep
// it): through a table for 8-bit channels, written a whole pixel at a time.
template <class T>
struct GainSpan;

template <>
struct GainSpan<uint8_t> {
    uint8_t table[3][256];
#if ORVENNA_WIDE_ROWS
    // The table as a multiplication: v times factor[k], shifted down by
    // 22, gives table[k][v] for every v (checked here, one gain at a time);
    // a gain that no factor meets keeps the table.
    static constexpr int shift = 22;
    int32_t factor[3] = {0, 0, 0};
    bool wide = false;
    bool wide_512 = false;
#endif
    explicit GainSpan(const double* gains)
    {
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v)
                table[k][v] = uint8_t(std::min(v * gains[k], 255.0));
#if ORVENNA_WIDE_ROWS
        wide = has_avx2_rows();
        for (int k = 0; k < 3 && wide; ++k) {
            // Gains lie within 0 .. 2, so that 255 times the factor keeps
            // to 31 bits; the truncated 2^22 multiple and the next one up.
            const double scaled = std::ldexp(gains[k], shift);
            bool found = false;
            if (scaled >= 0.0 && scaled < std::ldexp(1.0, 23))
                for (int32_t f : {int32_t(scaled), int32_t(scaled) + 1}) {
                    bool same = true;
                    for (int v = 0; v < 256 && same; ++v)
                        same = std::min((v * f) >> shift, 255) == table[k][v];
                    if (same) {
                        factor[k] = f;
                        found = true;
                        break;
                    }
                }
            wide = found;
        }
        wide_512 = wide && has_avx512_rows();
#endif
    }
    void apply(const uint8_t* s, const uint8_t* a, uint8_t* d, int n) const
    {
        int j = 0;
#if ORVENNA_WIDE_ROWS
        if (wide_512)
            j = apply_avx512(s, a, d, n);
        if (wide)
            j += apply_avx2(s + 4 * j, a + 4 * j, d + 4 * j, n - j);
#endif
        for (s += 4 * j, a += 4 * j, d += 4 * j; j < n; ++j, s += 4, a += 4, d += 4) {
            const uint32_t pixel = uint32_t(table[0][s[0]]) | uint32_t(table[1][s[1]]) << 8 |
                                   uint32_t(table[2][s[2]]) << 16 | uint32_t(a[3]) << 24;
            std::memcpy(d, &pixel, 4);
        }
    }
#if ORVENNA_WIDE_ROWS
    // Two pixels' channels (32 bits each) times their factors, shifted down.
    __attribute__((target("avx2"), always_inline)) static __m256i gained_two(__m256i channels, __m256i f)
    {
        return _mm256_srli_epi32(_mm256_mullo_epi32(channels, f), shift);
    }
    // Eight pixels a step, two in each register of 32-bit channels (alpha
    // times 0, then taken from a); the cap at 255 is the packing's
    // saturation. Answers where it stopped.
    __attribute__((target("avx2"))) int apply_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int n) const
    {
        const __m256i f = _mm256_setr_epi32(factor[0], factor[1], factor[2], 0, factor[0], factor[1], factor[2], 0);
        const __m256i alpha_bytes = _mm256_set1_epi32(int(0xff000000u));
        int j = 0;
        for (; j + 8 <= n; j += 8, s += 32, a += 32, d += 32) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                          hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
            // Pixels 0-1, 2-3, 4-5, 6-7 as 32-bit channels.
            const __m256i p0 = gained_two(_mm256_cvtepu8_epi32(lo), f),
                          p1 = gained_two(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)), f),
                          p2 = gained_two(_mm256_cvtepu8_epi32(hi), f),
                          p3 = gained_two(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)), f);
            // The packs work within 128-bit halves: pixels 0 1 4 5 | 2 3 6 7
            // after the first, put back in order by the permutation.
            const __m256i words = _mm256_packus_epi32(_mm256_permute2x128_si256(p0, p1, 0x20),
                                                      _mm256_permute2x128_si256(p0, p1, 0x31));
            const __m256i words2 = _mm256_packus_epi32(_mm256_permute2x128_si256(p2, p3, 0x20),
                                                       _mm256_permute2x128_si256(p2, p3, 0x31));
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words2), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i alpha = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(bytes, alpha, alpha_bytes));
        }
        return j;
    }
    // apply_avx2 in AVX-512, four pixels a step as sixteen 32-bit channels
    // (alpha times 0, then taken from a); the cap at 255 is the narrowing's
    // unsigned saturation.
    __attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) int apply_avx512(const uint8_t* s, const uint8_t* a,
                                                                               uint8_t* d, int n) const
    {
        const __m512i f = _mm512_setr_epi32(factor[0], factor[1], factor[2], 0, factor[0], factor[1], factor[2], 0,
                                            factor[0], factor[1], factor[2], 0, factor[0], factor[1], factor[2], 0);
        const __m128i alpha_bytes = _mm_set1_epi32(int(0xff000000u));
        int j = 0;
        for (; j + 4 <= n; j += 4, s += 16, a += 16, d += 16) {
            const __m512i channels = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_srli_epi32(_mm512_mullo_epi32(channels, f), shift));
            const __m128i alpha = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), alpha_bytes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(bytes, alpha));
        }
        return j;
    }
#endif
};

template <>
struct GainSpan<uint16_t> {
    double gains[3];
#if ORVENNA_WIDE_ROWS
    bool wide = has_avx2_rows();
    bool wide_512 = has_avx512_rows();
#endif
    explicit GainSpan(const double* g) : gains{g[0], g[1], g[2]} {}
    void apply(const uint16_t* s, const uint16_t* a, uint16_t* d, int n) const
    {
        int j = 0;
#if ORVENNA_WIDE_ROWS
        if (wide_512)
            j = apply_avx512(s, a, d, n);
        if (wide)
            j += apply_avx2(s + 4 * j, a + 4 * j, d + 4 * j, n - j);
#endif
        for (s += 4 * j, a += 4 * j, d += 4 * j; j < n; ++j, s += 4, a += 4, d += 4) {
            for (int k = 0; k < 3; ++k)
                d[k] = uint16_t(std::min(s[k] * gains[k], 65535.0));
            d[3] = a[3];
        }
    }
#if ORVENNA_WIDE_ROWS
    // Two pixels a step, each pixel's four channels in one register (alpha
    // times 0, then taken from a): the plain loop's product, cap and
    // truncation, lane for lane, both pixels stored at once. Answers where
    // it stopped.
    __attribute__((target("avx2"))) int apply_avx2(const uint16_t* s, const uint16_t* a, uint16_t* d, int n) const
    {
        const __m256d g = _mm256_setr_pd(gains[0], gains[1], gains[2], 0.0), top = _mm256_set1_pd(65535.0);
        int j = 0;
        for (; j + 2 <= n; j += 2, s += 8, a += 8, d += 8) {
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i p0 = _mm_cvtepu16_epi32(two), p1 = _mm_cvtepu16_epi32(_mm_srli_si128(two, 8));
            const __m128i o0 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(p0), g), top));
            const __m128i o1 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(p1), g), top));
            const __m128i alpha = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_blend_epi16(_mm_packus_epi32(o0, o1), alpha, 0x88));
        }
        return j;
    }
    // apply_avx2 four pixels a step, two in each register of eight doubles.
    __attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) int apply_avx512(const uint16_t* s, const uint16_t* a,
                                                                               uint16_t* d, int n) const
    {
        const __m512d g = _mm512_setr_pd(gains[0], gains[1], gains[2], 0.0, gains[0], gains[1], gains[2], 0.0),
                      top = _mm512_set1_pd(65535.0);
        int j = 0;
        for (; j + 4 <= n; j += 4, s += 16, a += 16, d += 16) {
            const __m512i channels = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
            const __m512d p01 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(channels)),
                          p23 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(channels, 1));
            const __m256i o01 = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_mul_pd(p01, g), top)),
                          o23 = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_mul_pd(p23, g), top));
            // The pack works within 128-bit halves: pixels 0 2 | 1 3, put
            // back in order by the permutation.
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(o01, o23), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i alpha = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blend_epi16(words, alpha, 0x88));
        }
        return j;
    }
#endif
};

// Pixels from .. end of a fully covered run: the new polynomial with its
// dither, per channel (pn: the row's polynomial in u, dv: the row's part of
// the dither index).
template <class T>
void sky_span(const double* us, const double (*pn)[4], const double* dv, const double* dither, const T* a, T* d,
              int from, int end)
{
    using S = Scale<T>;
    for (int x = from; x < end; ++x) {
        const double u = us[x];
        for (int k = 0; k < 3; ++k) {
            const double n = std::clamp(pn[k][0] + u * (pn[k][1] + u * (pn[k][2] + u * pn[k][3])), 0.0, 255.0);
            const int index = int(u * dither_u[k] + dv[k]) & 255;
            d[4 * x + k] = truncated<T>((n + dither[index]) * S::sky);
        }
        d[4 * x + 3] = a[4 * x + 3];
    }
}

#if ORVENNA_WIDE_ROWS
// Four pixels' blue, green and red (0 .. the channel's limit) written whole
// at d, alpha from a.
template <class T>
__attribute__((target("avx2"))) inline void store_four(const __m128i* bgr, const T* a, T* d)
{
    const __m128i b = bgr[0], g = bgr[1], r = bgr[2];
    if constexpr (sizeof(T) == 1) {
        const __m128i alpha =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), _mm_set1_epi32(int(0xff000000u)));
        const __m128i pixels =
            _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)), _mm_or_si128(_mm_slli_epi32(r, 16), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pixels);
    } else {
        // Each pixel is two words: blue and green, then red and alpha.
        const __m128 a01 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                     a23 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8)));
        const __m128i alpha = _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(a01, a23, _MM_SHUFFLE(3, 1, 3, 1))),
                                            _mm_set1_epi32(int(0xffff0000u)));
        const __m128i low = _mm_or_si128(b, _mm_slli_epi32(g, 16)), high = _mm_or_si128(r, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi32(low, high));
    }
}

// One channel of sky_span_avx2's four pixels, k its channel: every step is
// the plain loop's own double operation, in its order (no fused
// multiply-add), so the pixels are the same: the clamps as max and min (the
// plain clamp keeps -0, which the dither's sum turns into the same value),
// truncation toward zero as the plain conversion, and the final clamp to
// 0 .. limit before it, which is where the plain form's clamped truncation
// ends up too.
template <class T>
__attribute__((target("avx2"), always_inline)) inline __m128i sky_channel_four(__m256d u, const double* pn,
                                                                                __m256d u_du, double dv,
                                                                                const double* dither)
{
    using S = Scale<T>;
    const __m256d zero = _mm256_setzero_pd();
    __m256d n = _mm256_add_pd(_mm256_set1_pd(pn[2]), _mm256_mul_pd(u, _mm256_set1_pd(pn[3])));
    n = _mm256_add_pd(_mm256_set1_pd(pn[1]), _mm256_mul_pd(u, n));
    n = _mm256_add_pd(_mm256_set1_pd(pn[0]), _mm256_mul_pd(u, n));
    n = _mm256_min_pd(_mm256_max_pd(n, zero), _mm256_set1_pd(255.0));
    const __m256d at = _mm256_add_pd(u_du, _mm256_set1_pd(dv));
    const __m128i index = _mm_and_si128(_mm256_cvttpd_epi32(at), _mm_set1_epi32(255));
    // Four loads of the table rather than a gather: the gather is microcoded
    // on some processors and stalls the row there.
    const __m128d low =
        _mm_loadh_pd(_mm_load_sd(dither + _mm_cvtsi128_si32(index)), dither + _mm_extract_epi32(index, 1));
    const __m128d high =
        _mm_loadh_pd(_mm_load_sd(dither + _mm_extract_epi32(index, 2)), dither + _mm_extract_epi32(index, 3));
    const __m256d drawn = _mm256_set_m128d(high, low);
    if constexpr (sizeof(T) == 1) {
        // The scale is 1 and the dither within a quarter, so the sum lies in
        // -0.25 .. 255.25 and truncates into 0 .. 255 without the clamps.
        return _mm256_cvttpd_epi32(_mm256_add_pd(n, drawn));
    } else {
        // The scaled sum lies in -64.25 .. 65599.25: clamped after the
        // truncation (on the integer side, leaving the floating-point units
        // to the polynomials) it gives what clamping first gives.
        const __m256d value = _mm256_mul_pd(_mm256_add_pd(n, drawn), _mm256_set1_pd(S::sky));
        return _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(value), _mm_setzero_si128()),
                             _mm_set1_epi32(int(S::limit)));
    }
}

// sky_span four pixels at a time, up to the last whole four; answers where
// it stopped. The three channels are written out one after another so that
// they stay in registers up to the store.
template <class T>
__attribute__((target("avx2"))) int sky_span_avx2(const double* us, const double* const* u_du, const double (*pn)[4],
                                                  const double* dv, const double* dither, const T* a, T* d, int from,
                                                  int end)
{
    int x = from;
    for (; x + 4 <= end; x += 4) {
        const __m256d u = _mm256_loadu_pd(us + x);
        const __m128i out[3] = {sky_channel_four<T>(u, pn[0], _mm256_loadu_pd(u_du[0] + x), dv[0], dither),
                                sky_channel_four<T>(u, pn[1], _mm256_loadu_pd(u_du[1] + x), dv[1], dither),
                                sky_channel_four<T>(u, pn[2], _mm256_loadu_pd(u_du[2] + x), dv[2], dither)};
        store_four<T>(out, a + 4 * x, d + 4 * x);
    }
    return x;
}

// sky_span_avx2 eight pixels at a time in AVX-512, the same double steps
// in the same order (no fused multiply-add), the dither read from the
// 256-entry table one value at a time.
#define SKY_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))

// The product and the sum each rounded on its own, as written: AVX-512
// brings fused multiply-add, which the compiler may otherwise form from a
// product and a sum, and which rounds once.
SKY_AVX512 inline __m512d mul(__m512d a, __m512d b)
{
    return _mm512_mul_round_pd(a, b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
SKY_AVX512 inline __m512d add(__m512d a, __m512d b)
{
    return _mm512_add_round_pd(a, b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
SKY_AVX512 inline __m512d sub(__m512d a, __m512d b)
{
    return _mm512_sub_round_pd(a, b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
SKY_AVX512 inline __m512d div(__m512d a, __m512d b)
{
    return _mm512_div_round_pd(a, b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// p0 + u (p1 + u (p2 + u p3)) for eight values of u, step by step.
SKY_AVX512 inline __m512d polynomial_eight(__m512d u, const double* p)
{
    __m512d v = add(_mm512_set1_pd(p[2]), mul(u, _mm512_set1_pd(p[3])));
    v = add(_mm512_set1_pd(p[1]), mul(u, v));
    return add(_mm512_set1_pd(p[0]), mul(u, v));
}

template <class T>
SKY_AVX512 inline __m256i sky_channel_eight(__m512d u, const double* pn, __m512d u_du, double dv,
                                            const double* dither)
{
    using S = Scale<T>;
    const __m512d n =
        _mm512_min_pd(_mm512_max_pd(polynomial_eight(u, pn), _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    const __m512d at = add(u_du, _mm512_set1_pd(dv));
    const __m256i index = _mm256_and_si256(_mm512_cvttpd_epi32(at), _mm256_set1_epi32(255));
    // Eight loads of the table through the indices' copy in memory rather
    // than a gather: the gather is microcoded on some processors and holds
    // up the row there.
    alignas(32) int32_t at_index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at_index), index);
    const __m128d d01 = _mm_loadh_pd(_mm_load_sd(dither + at_index[0]), dither + at_index[1]);
    const __m128d d23 = _mm_loadh_pd(_mm_load_sd(dither + at_index[2]), dither + at_index[3]);
    const __m128d d45 = _mm_loadh_pd(_mm_load_sd(dither + at_index[4]), dither + at_index[5]);
    const __m128d d67 = _mm_loadh_pd(_mm_load_sd(dither + at_index[6]), dither + at_index[7]);
    const __m512d drawn =
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_set_m128d(d23, d01)), _mm256_set_m128d(d67, d45), 1);
    if constexpr (sizeof(T) == 1) {
        return _mm512_cvttpd_epi32(add(n, drawn));
    } else {
        const __m512d value = mul(add(n, drawn), _mm512_set1_pd(S::sky));
        return _mm256_min_epi32(_mm256_max_epi32(_mm512_cvttpd_epi32(value), _mm256_setzero_si256()),
                                _mm256_set1_epi32(int(S::limit)));
    }
}

// Eight pixels' blue, green and red (0 .. the channel's limit) written
// whole at d, alpha from a.
template <class T>
SKY_AVX512 inline void store_eight(const __m256i* bgr, const T* a, T* d)
{
    if constexpr (sizeof(T) == 1) {
        const __m256i alpha = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                               _mm256_set1_epi32(int(0xff000000u)));
        const __m256i pixels = _mm256_or_si256(_mm256_or_si256(bgr[0], _mm256_slli_epi32(bgr[1], 8)),
                                               _mm256_or_si256(_mm256_slli_epi32(bgr[2], 16), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), pixels);
    } else {
        // Each pixel is a quad word: blue and green below, red and alpha
        // above.
        const __m512i alpha = _mm512_and_si512(_mm512_loadu_si512(a), _mm512_set1_epi64(int64_t(0xffff000000000000u)));
        const __m512i low = _mm512_cvtepu32_epi64(_mm256_or_si256(bgr[0], _mm256_slli_epi32(bgr[1], 16)));
        const __m512i high = _mm512_slli_epi64(_mm512_cvtepu32_epi64(bgr[2]), 32);
        _mm512_storeu_si512(d, _mm512_or_si512(_mm512_or_si512(low, high), alpha));
    }
}

template <class T>
SKY_AVX512 int sky_span_avx512(const double* us, const double* const* u_du, const double (*pn)[4], const double* dv,
                               const double* dither, const T* a, T* d, int from, int end)
{
    int x = from;
    for (; x + 8 <= end; x += 8) {
        const __m512d u = _mm512_loadu_pd(us + x);
        const __m256i b = sky_channel_eight<T>(u, pn[0], _mm512_loadu_pd(u_du[0] + x), dv[0], dither);
        const __m256i g = sky_channel_eight<T>(u, pn[1], _mm512_loadu_pd(u_du[1] + x), dv[1], dither);
        const __m256i r = sky_channel_eight<T>(u, pn[2], _mm512_loadu_pd(u_du[2] + x), dv[2], dither);
        const __m256i out[3] = {b, g, r};
        store_eight<T>(out, a + 4 * x, d + 4 * x);
    }
    return x;
}

// Channel k of eight pixels as doubles.
template <class T>
SKY_AVX512 inline __m512d channel_eight(const T* p, int k)
{
    if constexpr (sizeof(T) == 1) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srlv_epi32(pixels, _mm256_set1_epi32(8 * k)),
                                                   _mm256_set1_epi32(255)));
    } else {
        const __m512i pixels = _mm512_loadu_si512(p);
        return _mm512_cvtepi64_pd(
            _mm512_and_si512(_mm512_srlv_epi64(pixels, _mm512_set1_epi64(16 * k)), _mm512_set1_epi64(65535)));
    }
}

// Eight mask values as doubles.
template <class M>
SKY_AVX512 inline __m512d mask_eight(const M* m)
{
    if constexpr (sizeof(M) == 1)
        return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m))));
    else
        return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m))));
}

// edge_span_avx2 eight pixels at a time in AVX-512: the same steps, each
// product, sum and quotient rounded on its own.
template <class T, class M>
SKY_AVX512 int edge_span_avx512(const double* us, const double (*pn)[4], const double (*po)[4], const double* gains,
                                bool follows, const M* mask, const T* s, const T* a, T* d, int from, int end)
{
    using S = Scale<T>;
    constexpr double mask_max = sizeof(M) == 2 ? 65535.0 : 255.0;
    const __m512d zero = _mm512_setzero_pd(), top = _mm512_set1_pd(255.0), limit = _mm512_set1_pd(S::limit),
                  scale = _mm512_set1_pd(S::sky), one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    int x = from;
    for (; x + 8 <= end; x += 8) {
        const __m512d u = _mm512_loadu_pd(us + x);
        const __m512d alpha = div(mask_eight(mask + x), _mm512_set1_pd(mask_max));
        const __m512d rest = sub(one, alpha);
        const __mmask8 unmix = _mm512_cmp_pd_mask(alpha, _mm512_set1_pd(0.1), _CMP_GT_OQ) &
                               _mm512_cmp_pd_mask(alpha, _mm512_set1_pd(0.9), _CMP_LT_OQ);
        const __m512d off = sub(alpha, half);
        const __m512d e = mul(mul(_mm512_set1_pd(4.0), off), off);
        const __mmask8 lean = _mm512_cmp_pd_mask(e, _mm512_set1_pd(0.05), _CMP_GT_OQ);
        __m256i out[3];
        for (int k = 0; k < 3; ++k) {
            const __m512d n = _mm512_min_pd(_mm512_max_pd(polynomial_eight(u, pn[k]), zero), top);
            const __m512d old = polynomial_eight(u, po[k]);
            const __m512d source = channel_eight(s + 4 * x, k);
            const __m512d g = _mm512_set1_pd(gains[k]);
            const __m512d sky = mul(mul(alpha, n), scale);
            const __m512d gained = _mm512_min_pd(mul(g, source), limit);
            __m512d front = div(mul(g, sub(source, mul(mul(alpha, old), scale))), rest);
            front = _mm512_min_pd(_mm512_max_pd(front, zero), limit);
            front = _mm512_mask_blend_pd(lean, front, add(mul(front, sub(one, e)), mul(gained, e)));
            const __m512d inside = add(sky, mul(rest, front));
            const __m512d outside = follows ? add(sky, mul(rest, gained)) : add(mul(source, rest), sky);
            const __m512d value = _mm512_mask_blend_pd(unmix, outside, inside);
            out[k] = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(value, zero), limit));
        }
        store_eight<T>(out, a + 4 * x, d + 4 * x);
    }
    return x;
}

// The pixels partly covered by the sky, from .. end, four at a time (follows:
// the strength is above 0, so the front follows the sky's change): the
// plain loop's steps in its order, lane by lane, each pixel's branch taken
// by a blend of both sides (none of them traps). Answers where it stopped.
template <class T, class M>
__attribute__((target("avx2"))) int edge_span_avx2(const double* us, const double (*pn)[4], const double (*po)[4],
                                                   const double* gains, bool follows, const M* mask, const T* s,
                                                   const T* a, T* d, int from, int end)
{
    using S = Scale<T>;
    constexpr double mask_max = sizeof(M) == 2 ? 65535.0 : 255.0;
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0), limit = _mm256_set1_pd(S::limit),
                  scale = _mm256_set1_pd(S::sky), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    int x = from;
    for (; x + 4 <= end; x += 4) {
        const __m256d u = _mm256_loadu_pd(us + x);
        const __m256d alpha = _mm256_div_pd(
            _mm256_setr_pd(double(mask[x]), double(mask[x + 1]), double(mask[x + 2]), double(mask[x + 3])),
            _mm256_set1_pd(mask_max));
        const __m256d rest = _mm256_sub_pd(one, alpha);
        const __m256d unmix = _mm256_and_pd(_mm256_cmp_pd(alpha, _mm256_set1_pd(0.1), _CMP_GT_OQ),
                                            _mm256_cmp_pd(alpha, _mm256_set1_pd(0.9), _CMP_LT_OQ));
        const __m256d off = _mm256_sub_pd(alpha, half);
        const __m256d e = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), off), off);
        const __m256d lean = _mm256_cmp_pd(e, _mm256_set1_pd(0.05), _CMP_GT_OQ);
        __m128i out[3];
        for (int k = 0; k < 3; ++k) {
            __m256d n = _mm256_add_pd(_mm256_set1_pd(pn[k][2]), _mm256_mul_pd(u, _mm256_set1_pd(pn[k][3])));
            n = _mm256_add_pd(_mm256_set1_pd(pn[k][1]), _mm256_mul_pd(u, n));
            n = _mm256_add_pd(_mm256_set1_pd(pn[k][0]), _mm256_mul_pd(u, n));
            n = _mm256_min_pd(_mm256_max_pd(n, zero), top);
            __m256d old = _mm256_add_pd(_mm256_set1_pd(po[k][2]), _mm256_mul_pd(u, _mm256_set1_pd(po[k][3])));
            old = _mm256_add_pd(_mm256_set1_pd(po[k][1]), _mm256_mul_pd(u, old));
            old = _mm256_add_pd(_mm256_set1_pd(po[k][0]), _mm256_mul_pd(u, old));
            const __m256d source = _mm256_setr_pd(double(s[4 * x + k]), double(s[4 * x + 4 + k]),
                                                  double(s[4 * x + 8 + k]), double(s[4 * x + 12 + k]));
            const __m256d g = _mm256_set1_pd(gains[k]);
            const __m256d sky = _mm256_mul_pd(_mm256_mul_pd(alpha, n), scale);
            const __m256d gained = _mm256_min_pd(_mm256_mul_pd(g, source), limit);
            // Inside 0.1 .. 0.9: the front unmixed from the old sky, leaning
            // on the source towards the ends.
            __m256d front = _mm256_div_pd(
                _mm256_mul_pd(g, _mm256_sub_pd(source, _mm256_mul_pd(_mm256_mul_pd(alpha, old), scale))), rest);
            front = _mm256_min_pd(_mm256_max_pd(front, zero), limit);
            front = _mm256_blendv_pd(
                front, _mm256_add_pd(_mm256_mul_pd(front, _mm256_sub_pd(one, e)), _mm256_mul_pd(gained, e)), lean);
            const __m256d inside = _mm256_add_pd(sky, _mm256_mul_pd(rest, front));
            const __m256d outside = follows ? _mm256_add_pd(sky, _mm256_mul_pd(rest, gained))
                                             : _mm256_add_pd(_mm256_mul_pd(source, rest), sky);
            const __m256d value = _mm256_blendv_pd(outside, inside, unmix);
            out[k] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(value, zero), limit));
        }
        store_four<T>(out, a + 4 * x, d + 4 * x);
    }
    return x;
}
#endif

// Pixels from .. end of s into d (not the same pixels): whole, or all but
// alpha.
template <class T>
inline void copy_span(const T* s, bool with_alpha, T* d, int from, int end)
{
    if (with_alpha)
        std::memcpy(d + 4 * from, s + 4 * from, sizeof(T) * 4 * size_t(end - from));
    else
        for (int x = from; x < end; ++x)
            d[4 * x] = s[4 * x], d[4 * x + 1] = s[4 * x + 1], d[4 * x + 2] = s[4 * x + 2];
}

#if ORVENNA_WIDE_ROWS
// run_end's scan 32 bytes at a time from end, up to the last whole step:
// the first position whose value differs, or where it stopped.
template <class M>
__attribute__((target("avx2"))) int run_end_avx2(const M* mask, int end, int width, M v)
{
    constexpr int per_step = int(32 / sizeof(M));
    const __m256i pattern = sizeof(M) == 2 ? _mm256_set1_epi16(short(v)) : _mm256_set1_epi8(char(v));
    for (; end + per_step <= width; end += per_step) {
        const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + end));
        // A 16-bit value that differs has at least one byte that differs.
        const uint32_t differ = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(values, pattern)));
        if (differ != 0)
            return end + int(unsigned(__builtin_ctz(differ)) / sizeof(M));
    }
    return end;
}
#endif

// The end of the run of mask value v that starts at from: the first later
// position whose value differs, or width. 32 bytes at a time where the
// processor offers AVX2 (wide), eight bytes at a time, then one value at a
// time.
template <class M>
inline int run_end(const M* mask, int from, int width, M v, bool wide)
{
    constexpr int per_word = int(8 / sizeof(M));
    int end = from + 1;
#if ORVENNA_WIDE_ROWS
    if (wide)
        end = run_end_avx2(mask, end, width, v);
#else
    (void)wide;
#endif
    uint64_t pattern = 0;
    for (int i = 0; i < per_word; ++i)
        pattern |= uint64_t(v) << (8 * sizeof(M) * size_t(i));
    for (uint64_t word; end + per_word <= width; end += per_word) {
        std::memcpy(&word, mask + end, sizeof word);
        if (word != pattern)
            break;
    }
    while (end < width && mask[end] == v)
        ++end;
    return end;
}

// The rows of render_sky on channel type T with a mask of type M (full sky
// everywhere without one). Each row goes by runs of uncovered, fully covered
// and partly covered pixels.
template <class T, class M>
void render_rows(const RenderArgs& r)
{
    using S = Scale<T>;
    const DitherTable dither;
    constexpr int mask_max = sizeof(M) == 2 ? 65535 : 255;
    const double fw = std::max(r.full_width, 1);
    const GainSpan<T> gain(r.gains);
#if ORVENNA_WIDE_ROWS
    const bool wide = has_avx2_rows();
    const bool wide_512 = has_avx512_rows();
    const bool scan_wide = wide;
#else
    const bool scan_wide = false;
#endif
    std::vector<double> us(size_t(std::max(r.width, 0)));
    for (int j = 0; j < r.width; ++j)
        us[size_t(j)] = double(r.x0 + j) / fw;
    // The column's part of each channel's dither index, the same in every
    // row: u times the channel's factor.
    std::vector<double> dither_columns(3 * us.size());
    const double* u_du[3];
    for (int k = 0; k < 3; ++k) {
        double* column = dither_columns.data() + size_t(k) * us.size();
        for (size_t j = 0; j < us.size(); ++j)
            column[j] = us[j] * dither_u[k];
        u_du[k] = column;
    }
    for (int i = 0; i < r.height; ++i) {
        const int y = r.y0 + i;
        const double v = r.from_row_0 ? double(y) / std::max(r.extent, 1)
                                      : double(r.full_height - y) / std::max(r.full_height - r.extent, 1);
        double pn[3][4], po[3][4], dv[3];
        for (int k = 0; k < 3; ++k) {
            r.new_params->inq_row_polynomial(k, v, pn[k]);
            r.old_params->inq_row_polynomial(k, v, po[k]);
            dv[k] = v * dither_v[k];
        }
        const T* s = reinterpret_cast<const T*>(r.src->inq_row(r.src_y + i)) + 4 * r.src_x;
        T* d = reinterpret_cast<T*>(r.dst->inq_row(r.dst_y + i)) + 4 * r.dst_x;
        const M* mask = r.mask ? reinterpret_cast<const M*>(r.mask->inq_row(r.mask_y + i)) + r.mask_x : nullptr;
        // Alpha comes from the source, or stays the destination's own.
        const T* alpha_from = r.copy_alpha ? s : d;
        int j = 0;
        while (j < r.width) {
            int m = mask ? mask[j] : mask_max;
            int end = j + 1;
            if (m == 0 || m == mask_max) {
                end = mask ? run_end(mask, j, r.width, M(m), scan_wide) : r.width;
            } else {
#if ORVENNA_WIDE_ROWS
                // A run of partly covered pixels, four at a time.
                if (wide) {
                    int edge_end = end;
                    while (edge_end < r.width && mask[edge_end] != 0 && mask[edge_end] != mask_max)
                        ++edge_end;
                    if (wide_512)
                        j = edge_span_avx512<T, M>(us.data(), pn, po, r.gains, r.strength != 0.0, mask, s,
                                                   alpha_from, d, j, edge_end);
                    j = edge_span_avx2<T, M>(us.data(), pn, po, r.gains, r.strength != 0.0, mask, s, alpha_from,
                                             d, j, edge_end);
                    if (j == edge_end)
                        continue;
                    m = mask[j];
                    end = j + 1;
                }
#endif
            }
            if (m == 0) {
                if (r.strength != 0.0)
                    gain.apply(s + 4 * j, alpha_from + 4 * j, d + 4 * j, end - j);
                else if (s != d)
                    copy_span(s, r.copy_alpha, d, j, end);
            } else if (m == mask_max) {
                int x = j;
#if ORVENNA_WIDE_ROWS
                if (wide_512)
                    x = sky_span_avx512<T>(us.data(), u_du, pn, dv, dither.values, alpha_from, d, x, end);
                if (wide)
                    x = sky_span_avx2<T>(us.data(), u_du, pn, dv, dither.values, alpha_from, d, x, end);
#endif
                sky_span<T>(us.data(), pn, dv, dither.values, alpha_from, d, x, end);
            } else {
                const double u = us[size_t(j)];
                const double a = double(m) / mask_max;
                for (int k = 0; k < 3; ++k) {
                    const double n =
                        std::clamp(pn[k][0] + u * (pn[k][1] + u * (pn[k][2] + u * pn[k][3])), 0.0, 255.0);
                    const double source = s[4 * j + k];
                    const double sky = a * n * S::sky;
                    double out;
                    if (a > 0.1 && a < 0.9) {
                        // Unmix the old sky out of the edge pixel to find what lies
                        // in front of it; towards the ends of the range lean on the
                        // source, where the unmixing is least sure.
                        const double old = po[k][0] + u * (po[k][1] + u * (po[k][2] + u * po[k][3]));
                        double front =
                            std::clamp(r.gains[k] * (source - a * old * S::sky) / (1.0 - a), 0.0, S::limit);
                        const double e = 4.0 * (a - 0.5) * (a - 0.5);
                        if (e > 0.05)
                            front = front * (1.0 - e) + std::min(r.gains[k] * source, S::limit) * e;
                        out = sky + (1.0 - a) * front;
                    } else if (r.strength != 0.0) {
                        out = sky + (1.0 - a) * std::min(r.gains[k] * source, S::limit);
                    } else {
                        out = source * (1.0 - a) + sky;
                    }
                    d[4 * j + k] = truncated<T>(out);
                }
                d[4 * j + 3] = alpha_from[4 * j + 3];
            }
            j = end;
        }
    }
}

template <class T>
void render_rows(const RenderArgs& r)
{
    if (r.mask && r.mask->inq_pixel_type() == grey16)
        render_rows<T, uint16_t>(r);
    else
        render_rows<T, uint8_t>(r);
}

template <class T>
void gain_rows(const double* gains, double strength, const ZGeneralPixelMap& src, int src_x, int src_y,
               ZGeneralPixelMap& dst, int dst_x, int dst_y, int width, int height, bool copy_alpha)
{
    const GainSpan<T> gain(gains);
    for (int i = 0; i < height; ++i) {
        const T* s = reinterpret_cast<const T*>(src.inq_row(src_y + i)) + 4 * src_x;
        T* d = reinterpret_cast<T*>(dst.inq_row(dst_y + i)) + 4 * dst_x;
        if (strength != 0.0)
            gain.apply(s, copy_alpha ? s : d, d, width);
        else if (s != d)
            copy_span(s, copy_alpha, d, 0, width);
    }
}

// ---- Cloud separation -------------------------------------------------------

// The fixed-point one of every opacity and pixel value.
constexpr int64_t S = 16448;

// a / b truncated toward zero, for b > 0: the quotient of the floating-point
// divider (pipelined, unlike the integer one), corrected by its remainder so
// that it is exact for every a and b of 64 bits this file divides.
inline int64_t div_trunc(int64_t a, int64_t b)
{
    int64_t q = int64_t(double(a) / double(b));
    const int64_t r = a - q * b;
    if (a >= 0) {
        if (r < 0)
            --q;
        else if (r >= b)
            ++q;
    } else {
        if (r > 0)
            ++q;
        else if (r <= -b)
            --q;
    }
    return q;
}

// n / d truncated toward zero for |n| < 2^31 through a divider of d.
inline int64_t div_trunc(int64_t n, const ExactDivider& d)
{
    return n >= 0 ? int64_t(d(uint32_t(n))) : -int64_t(d(uint32_t(-n)));
}

// Dividers of every value up to the scale S: the gradient's channel
// differences (up to 255) and the cloud opacities (257 to S) divide every
// pixel, so their multiplications are found once for the program's life.
const ExactDivider* scale_dividers()
{
    static const std::vector<ExactDivider> dividers = [] {
        std::vector<ExactDivider> d(size_t(S) + 1);
        for (int64_t i = 1; i <= S; ++i)
            d[size_t(i)] = ExactDivider(uint32_t(i));
        return d;
    }();
    return dividers.data();
}

// The local background's scale in a frame whose largest side is size: the
// smoothing radius in pixels, the side of a block (the background holds one
// pixel of each) and the blocks the smoothing reaches on each side.
struct BackgroundScale {
    double r;
    int64_t d;
    int64_t reach;
    explicit BackgroundScale(int size)
        : r(size / 70.0), d(std::max(1, int(r / 2))), reach(int64_t(std::ceil(r / double(d))))
    {
    }
    // The pixels around a part that its background reads: the blocks under
    // the part, the next one for the bilinear read, and those the smoothing
    // reaches from them.
    int64_t margin() const { return (reach + 1) * d; }
};

// The blocks of one axis whose background a part lo..hi (frame pixels)
// needs, in the frame's grid: from the part's first block less the reach to
// its last block's neighbour and the reach, cut to the frame's blocks
// (length pixels) and to the image's pixels (image_lo..image_hi, frame
// pixels). Every block that any part reads thus has the value a background
// of the whole frame would give it.
void needed_blocks(int64_t lo, int64_t hi, int64_t length, int64_t image_lo, int64_t image_hi,
                   const BackgroundScale& scale, int64_t& first, int64_t& last)
{
    const int64_t d = scale.d;
    first = std::max({lo / d - scale.reach, int64_t(0), (image_lo + d - 1) / d});
    last = std::min({(hi - 1) / d + 1 + scale.reach, (length - 1) / d, (image_hi - 1) / d});
}

struct CloudArgs {
    const ZGeneralPixelMap* image;
    ZIntRect rect;
    ZIntRect frame;
    const ZGeneralPixelMap* mask;
    const ZGeneralPixelMap* gradient;
    ZGeneralPixelMap* clouds;
    ZGeneralPixelMap* opacity;
    int size;
    int64_t cap, floor, bias;
    bool clamp_only;  // precision 0: clamp colours, never raise the opacity
};

template <class T>
void separate_rows(const CloudArgs& c)
{
    constexpr bool wide = sizeof(T) == 2;
    constexpr int64_t pixel_scale = wide ? 64 : S;  // channel to the S scale
    constexpr int64_t out_scale = wide ? 65535 : 255;
    const int64_t mask_max = c.mask && c.mask->inq_pixel_type() == grey16 ? 65535 : 255;
    const int width = c.rect.x1 - c.rect.x0, height = c.rect.y1 - c.rect.y0;

    // The background is laid in blocks from the frame's corner and read
    // over the part's surroundings only: a part of the picture gets what a
    // call over the whole frame would give it, however the picture is cut.
    const BackgroundScale scale(c.size);
    const double r = scale.r;
    const int64_t d = scale.d;
    const int64_t fx0 = c.frame.x0, fy0 = c.frame.y0;
    int64_t first_bx, last_bx, first_by, last_by;
    needed_blocks(c.rect.x0 - fx0, c.rect.x1 - fx0, c.frame.x1 - fx0, -fx0, c.image->inq_width() - fx0, scale,
                  first_bx, last_bx);
    needed_blocks(c.rect.y0 - fy0, c.rect.y1 - fy0, c.frame.y1 - fy0, -fy0, c.image->inq_height() - fy0, scale,
                  first_by, last_by);
    const int bw = int(std::max<int64_t>(last_bx - first_bx + 1, 1)),
              bh = int(std::max<int64_t>(last_by - first_by + 1, 1));
    ZGeneralPixelMap background;
    bool has_background = false;
    const ExactDivider* divide_by = scale_dividers();
    // The opacity of every sky likeness alpha0 at this call's bias.
    std::vector<int64_t> opacity_of;
    // Each column's block and place in it.
    std::vector<int> block_x(size_t(std::max(width, 0))), step_x(size_t(std::max(width, 0)));
    for (int j = 0; j < width; ++j) {
        const int64_t X = j + c.rect.x0 - fx0;
        block_x[size_t(j)] = int(std::clamp<int64_t>(X / d - first_bx, 0, bw - 1));
        step_x[size_t(j)] = int(X % d);
    }

    for (int i = 0; i < height; ++i) {
        const T* p = reinterpret_cast<const T*>(c.image->inq_row(c.rect.y0 + i)) + 4 * c.rect.x0;
        const T* g = reinterpret_cast<const T*>(c.gradient->inq_row(i));
        T* out = reinterpret_cast<T*>(c.clouds->inq_row(i));
        T* alpha = reinterpret_cast<T*>(c.opacity->inq_row(i));
        const int64_t Y = i + c.rect.y0 - fy0;
        const int by = int(std::clamp<int64_t>(Y / d - first_by, 0, bh - 1)), by1 = std::min(by + 1, bh - 1);
        const int64_t fy = Y % d;
        for (int j = 0; j < width; ++j, p += 4, g += 4, out += 4) {
            const int64_t m = c.mask ? mask_at(c.mask, j, i) : mask_max;
            if (m == 0) {
                out[0] = out[1] = out[2] = 0;
                alpha[j] = 0;
                continue;
            }
            if (!has_background) {
                // The local background: the picture reduced by blocks of d and
                // smoothed within its edges, read back bilinearly. (The
                // clamps only keep an image that holds no block within
                // bounds.)
                background.resize(bw, bh, bgra16);
                const int64_t last_x = c.image->inq_width() - 1, last_y = c.image->inq_height() - 1;
                for (int y = 0; y < bh; ++y) {
                    const T* src = reinterpret_cast<const T*>(
                        c.image->inq_row(int(std::clamp(fy0 + (first_by + y) * d, int64_t(0), last_y))));
                    uint16_t* b = reinterpret_cast<uint16_t*>(background.inq_row(y));
                    for (int x = 0; x < bw; ++x) {
                        const T* s = src + 4 * std::clamp(fx0 + (first_bx + x) * d, int64_t(0), last_x);
                        for (int k = 0; k < 4; ++k)
                            b[4 * x + k] = uint16_t(wide ? s[k] : s[k] * 257);
                    }
                }
                ColourNeighbourhoodFilter(&background).edge_preserving_smooth(r / double(d), 64);
                opacity_of.resize(size_t(S) + 1);
                for (int64_t a0 = 0; a0 <= S; ++a0)
                    opacity_of[size_t(a0)] = a0 * S / (((S - a0) * (255 - c.bias) + a0 * c.bias) / c.bias);
                has_background = true;
            }
            const int bx = block_x[size_t(j)], bx1 = std::min(bx + 1, bw - 1);
            const int64_t fx = step_x[size_t(j)];
            const uint16_t* l0 = reinterpret_cast<const uint16_t*>(background.inq_row(by));
            const uint16_t* l1 = reinterpret_cast<const uint16_t*>(background.inq_row(by1));

            int64_t P[3], Q[3], G[3];
            int64_t texture = 0;
            for (int k = 0; k < 3; ++k) {
                P[k] = int64_t(p[k]) * pixel_scale;
                G[k] = wide ? int64_t(g[k]) / 257 : int64_t(g[k]);
                // (n * 64 / d) / d truncated twice is n * 64 / d^2 truncated once.
                Q[k] = div_trunc((((d - fx) * l0[4 * bx + k] + fx * l0[4 * bx1 + k]) * (d - fy) +
                                  ((d - fx) * l1[4 * bx + k] + fx * l1[4 * bx1 + k]) * fy) *
                                     64,
                                 d * d);
                texture += std::abs(Q[k] - P[k]);
            }
            int64_t o = texture / 2056 - 24;
            if (o < 120) {
                // Close to its background: pulled toward it.
                o = std::max<int64_t>(o, 0);
                for (int k = 0; k < 3; ++k)
                    P[k] = (P[k] / 120) * o + (Q[k] / 120) * (120 - o);
            }
            // How far the pixel's colour differences follow the gradient's.
            // The divisors lie in floor..255 (floor at least 1).
            const int64_t V = (div_trunc(P[0] - P[1], divide_by[std::max(G[0] - G[1], c.floor)]) +
                               div_trunc(P[0] - P[2], divide_by[std::max(G[0] - G[2], c.floor)]) +
                               div_trunc(P[1] - P[2], divide_by[std::max(G[1] - G[2], c.floor)])) /
                              3;
            const int64_t a0 = std::clamp(S - V, int64_t(0), S);
            const int64_t a = opacity_of[size_t(a0)];
            int64_t am = mask_max == 255 ? a * m / 255 : a * m / 65535;
            const int64_t as = (am * 16191 + 4227136) / S;
            const int64_t rest = S - as;
            int64_t C[3];
            bool fits = true;
            for (int k = 0; k < 3; ++k) {
                C[k] = div_trunc(P[k] - rest * G[k], divide_by[as]);
                fits = fits && C[k] >= 0 && C[k] <= 255;
            }
            int64_t opacity;
            if (fits || c.clamp_only) {
                opacity = a * out_scale / S;
            } else {
                // Raise the opacity until the cloud colour fits the range.
                for (int k = 0; k < 3; ++k) {
                    if (C[k] < 0)
                        am = std::max(am, -div_trunc(P[k] - S * G[k], std::max<int64_t>(std::max(c.cap, G[k]), 1)));
                    else if (C[k] > 255)
                        am = std::max(am, div_trunc(P[k] - S * G[k], std::max<int64_t>(std::max(255 - G[k], c.cap), 1)));
                }
                const int64_t full = c.mask ? div_trunc(am * mask_max, m) : am;
                opacity = std::clamp(full, int64_t(1), S) * out_scale / S;
                const int64_t divisor = std::max<int64_t>(am, 1);
                for (int k = 0; k < 3; ++k)
                    C[k] = div_trunc(P[k] - (S - am) * G[k], divisor);
            }
            for (int k = 0; k < 3; ++k)
                out[k] = T(std::clamp(C[k], int64_t(0), int64_t(255)) * (wide ? 257 : 1));
            alpha[j] = T(opacity);
        }
    }
}

}  // namespace

void SkiesModel::render_sky(const SkyParams& new_params, const SkyParams& old_params, double strength,
                            const ZGeneralPixelMap& src, int src_x, int src_y, ZGeneralPixelMap& dst, int dst_x,
                            int dst_y, const ZGeneralPixelMap* mask, int mask_x, int mask_y, int x0, int y0,
                            int width, int height, int extent, int full_width, int full_height,
                            bool copy_alpha) const
{
    RenderArgs r{&new_params, &old_params, strength, {1.0, 1.0, 1.0}, &src, src_x, src_y, &dst, dst_x, dst_y,
                 mask, mask_x, mask_y, x0, y0, width, height, extent, full_width, full_height, sky_from_row_0,
                 copy_alpha};
    // How the sky changes, on average over the picture: the rest of the
    // picture follows it by the strength.
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                const double u = a * 0.25, v = b * 0.25;
                const double ratio = new_params.inq_colour(k, u, v) / std::max(old_params.inq_colour(k, u, v), 1.0);
                sum += std::clamp(ratio, 0.2, 2.0);
            }
        r.gains[k] = strength * (sum / 16.0) + (1.0 - strength);
    }
    if (dst.inq_pixel_type() == bgra16)
        render_rows<uint16_t>(r);
    else
        render_rows<uint8_t>(r);
}

void SkiesModel::render_fitted_sky(const SkyParams& new_params, const SkyParams& old_params, ZGeneralPixelMap& map,
                                   const ZGeneralPixelMap* mask, const ZIntRect& rect, int level, int extent,
                                   int full_width, int full_height) const
{
    render_sky(new_params, old_params, 0.0, map, 0, 0, map, 0, 0, mask, 0, 0, rect.x0, rect.y0, rect.x1 - rect.x0,
               rect.y1 - rect.y0, extent >> level, full_width >> level, full_height >> level);
}

void SkiesModel::apply_colour_gains(double gain_b, double gain_g, double gain_r, double strength,
                                    const ZGeneralPixelMap& src, int src_x, int src_y, ZGeneralPixelMap& dst,
                                    int dst_x, int dst_y, int width, int height, bool copy_alpha) const
{
    const double gains[3] = {strength * gain_b + (1.0 - strength), strength * gain_g + (1.0 - strength),
                             strength * gain_r + (1.0 - strength)};
    if (dst.inq_pixel_type() == bgra16)
        gain_rows<uint16_t>(gains, strength, src, src_x, src_y, dst, dst_x, dst_y, width, height, copy_alpha);
    else
        gain_rows<uint8_t>(gains, strength, src, src_x, src_y, dst, dst_x, dst_y, width, height, copy_alpha);
}

int SkiesModel::inq_cloud_margin(int size)
{
    return int(BackgroundScale(size).margin());
}

void SkiesModel::separate_clouds(const ZGeneralPixelMap& image, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                                 const ZGeneralPixelMap& gradient, ZGeneralPixelMap& clouds,
                                 ZGeneralPixelMap& opacity, int size) const
{
    separate_clouds(image, rect, mask, gradient, clouds, opacity, size, image.inq_rect());
}

void SkiesModel::separate_clouds(const ZGeneralPixelMap& image, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                                 const ZGeneralPixelMap& gradient, ZGeneralPixelMap& clouds,
                                 ZGeneralPixelMap& opacity, int size, const ZIntRect& frame) const
{
    if (rect.is_empty() || frame.is_empty())
        return;
    const int64_t p = std::clamp(precision, 0, 255);
    const int64_t cap = 255 - p;
    const double t = std::clamp(double(cloud_density), -1.0, 1.0) * 0.5 + 0.5;
    CloudArgs c{&image, rect, frame, mask, &gradient, &clouds, &opacity, size, cap,
                std::max<int64_t>(1, 32 * cap / 255),
                std::clamp<int64_t>(int64_t((1.0 - t) * 16 + t * 239), 1, 254), p == 0};
    if (image.inq_pixel_type() == bgra16)
        separate_rows<uint16_t>(c);
    else
        separate_rows<uint8_t>(c);
}

SkyParams SkiesModel::estimate_layers(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                                      ZGeneralPixelMap& layer0, ZGeneralPixelMap& layer1, ZGeneralPixelMap& opacity)
{
    SkyParams params = fit_sky_params(image, mask);
    adjust_sky_params(params);
    const int width = image.inq_width(), height = image.inq_height();
    layer0.resize(width, height, image.inq_pixel_type());
    layer0.copy_from(image);
    // The clouds keep the picture's alpha; their colours come next.
    layer1.resize(width, height, image.inq_pixel_type());
    layer1.copy_from(image);
    if (!mask)
        return params;
    const int extent = inq_sky_extent(mask, height);
    const ZIntRect all(0, 0, width, height);
    render_fitted_sky(params, params, layer0, mask, all, 0, extent, width, height);
    opacity.resize(mask->inq_width(), mask->inq_height(), mask->inq_pixel_type());
    separate_clouds(image, all, mask, layer0, layer1, opacity, std::max(width, height));
    return params;
}

void SkiesModel::render_with_sky_weights(const ZVector& weights, ZGeneralPixelMap& map,
                                         const ZGeneralPixelMap* mask) const
{
    ZVector mixed = estimated_params;
    if (weights.inq_length_squared() > 0.0)
        mix_skies(mixed, weights);
    SkyParams new_params, old_params;
    new_params.set_from_vector(mixed);
    old_params.set_from_vector(estimated_params);
    const int width = map.inq_width(), height = map.inq_height();
    render_fitted_sky(new_params, old_params, map, mask, ZIntRect(0, 0, width, height), 0,
                      inq_sky_extent(mask, height), width, height);
}
