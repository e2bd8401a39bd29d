#include "operations/blur/SmartBlurOp.h"

#include "foundation/errors/ZException.h"
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/HeldMap.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/WideRows.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if ORVENNA_WIDE_ROWS
// GCC 12 takes the AVX-512 header's own undefined-vector idiom (a value
// set from itself) for a read of an uninitialised value, in every function
// that inlines it; the warning is about the header, not this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

using namespace blur_ops;

namespace {

// Per depth: mid-grey of "Contrast", its divisor 2 M^2, the threshold scale
// and the shift of mask scaling and blends.
template <class T>
struct SmartDepth;

template <>
struct SmartDepth<uint8_t> : MaskScale<uint8_t> {
    static constexpr uint64_t mid = 127;
    static constexpr uint64_t contrast_divisor = 130050;
    static constexpr double threshold_scale = 1.0;
};

template <>
struct SmartDepth<uint16_t> : MaskScale<uint16_t> {
    static constexpr uint64_t mid = 32767;
    static constexpr uint64_t contrast_divisor = 8589672450ull;
    static constexpr double threshold_scale = 66049.0;
};

inline float step_fraction(float q)
{
    return static_cast<float>((1.0 - q) * 0.3 + q * 0.2);
}

// The colour-difference weights of one tap over a run of len pixels, added
// into planar sums (NC channels, then the total): e = floor(a w / (a + d))
// for the squared colour distance d between u and v, in doubles. Every
// operand, product and sum stays a whole number below 2^52 (the caller
// checks), so each is exact and the quotient, correctly rounded, can only
// come out one too high just under a whole number, which is corrected.
template <class T, int NC>
inline void add_difference_run(const T* u, const T* v, size_t len, double a, double num, double* acc)
{
    constexpr int ps = NC == 3 ? 4 : 1;
    double* total = acc + NC * len;
    for (size_t j = 0; j < len; ++j) {
        double dist = 0.0;
        for (int c = 0; c < NC; ++c) {
            const double d = static_cast<double>(static_cast<int32_t>(u[j * ps + c]) - static_cast<int32_t>(v[j * ps + c]));
            dist += d * d;
        }
        const double den = a + dist;
        double e = std::floor(num / den);
        if (e * den > num)
            e -= 1.0;
        for (int c = 0; c < NC; ++c)
            acc[c * len + j] += static_cast<double>(v[j * ps + c]) * e;
        total[j] += e;
    }
}

#if ORVENNA_WIDE_ROWS
// Channels 0 to 2 of four colour pixels as doubles.
__attribute__((target("avx2"))) inline void load_colour(const uint8_t* p, __m256d* out)
{
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (int c = 0; c < 3; ++c) {
        const __m128i pick = _mm_setr_epi8(static_cast<char>(c), -1, -1, -1, static_cast<char>(c + 4), -1, -1, -1,
                                           static_cast<char>(c + 8), -1, -1, -1, static_cast<char>(c + 12), -1, -1, -1);
        out[c] = _mm256_cvtepi32_pd(_mm_shuffle_epi8(px, pick));
    }
}

__attribute__((target("avx2"))) inline void load_colour(const uint16_t* p, __m256d* out)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    for (int c = 0; c < 3; ++c) {
        const char b = static_cast<char>(2 * c);
        const __m128i pick = _mm_setr_epi8(b, static_cast<char>(b + 1), -1, -1, static_cast<char>(b + 8),
                                           static_cast<char>(b + 9), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        out[c] = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(_mm_shuffle_epi8(lo, pick), _mm_shuffle_epi8(hi, pick)));
    }
}

// Channels 0 to 2 of four pixels from their three lanes of whole numbers;
// channel 3 (the alpha) keeps what o holds.
__attribute__((target("avx2"))) inline void store_colour(uint8_t* o, const __m128i* m)
{
    const __m128i keep = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o)),
                                       _mm_set1_epi32(static_cast<int>(0xff000000u)));
    const __m128i px = _mm_or_si128(_mm_or_si128(m[0], _mm_slli_epi32(m[1], 8)), _mm_slli_epi32(m[2], 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(px, keep));
}

__attribute__((target("avx2"))) inline void store_colour(uint16_t* o, const __m128i* m)
{
    const __m256i keep = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(o)),
                                          _mm256_set1_epi64x(static_cast<long long>(0xffff000000000000ull)));
    const __m256i px = _mm256_or_si256(
        _mm256_or_si256(_mm256_cvtepu32_epi64(m[0]), _mm256_slli_epi64(_mm256_cvtepu32_epi64(m[1]), 16)),
        _mm256_slli_epi64(_mm256_cvtepu32_epi64(m[2]), 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_or_si256(px, keep));
}

// Every tap of a run of colour pixels at once, four pixels at a time: the
// sums stay in registers from the first tap to the mean, with the same
// arithmetic as add_difference_run and finish_difference_run, lane by lane,
// from pixel `from` on. The centre's own tap is not among the taps: its
// colour distance is 0, so its weight is a w / a = w, its spatial weight
// (centre), and the sums start from it. Answers where it stopped (from plus
// a multiple of 4).
//
// The quotients need no correction here: numerator and divisor are whole
// numbers, the numerator below 2^52 (the caller checks), so a quotient just
// under a whole number k lies at least 1 / divisor below it, more than half
// a unit in its last place (at most k 2^-53 < 1 / (2 divisor)); the nearest
// double stays below k and its floor is the whole quotient.
template <class T>
__attribute__((target("avx2,fma"))) size_t colour_taps_avx2(const T* u, const T* const* taps, const double* nums,
                                                        int n_taps, double a, double centre, T* o, size_t from,
                                                        size_t len)
{
    const __m256d va = _mm256_set1_pd(a);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d vcentre = _mm256_set1_pd(centre);
    size_t j = from;
    for (; j + 4 <= len; j += 4) {
        __m256d uc[3];
        load_colour(u + j * 4, uc);
        // Whole numbers below 2^52 (the caller checks): the sums are the
        // same in any order.
        __m256d sum[3] = {_mm256_mul_pd(uc[0], vcentre), _mm256_mul_pd(uc[1], vcentre), _mm256_mul_pd(uc[2], vcentre)};
        __m256d total = vcentre;
        for (int k = 0; k < n_taps; ++k) {
            __m256d vc[3];
            load_colour(taps[k] + j * 4, vc);
            // Fused products: every product and sum is a whole number
            // below 2^52, exact either way.
            __m256d dist = zero;
            for (int c = 0; c < 3; ++c) {
                const __m256d d = _mm256_sub_pd(uc[c], vc[c]);
                dist = _mm256_fmadd_pd(d, d, dist);
            }
            const __m256d vn = _mm256_set1_pd(nums[k]);
            const __m256d den = _mm256_add_pd(va, dist);
            const __m256d e = _mm256_round_pd(_mm256_div_pd(vn, den), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            for (int c = 0; c < 3; ++c)
                sum[c] = _mm256_fmadd_pd(vc[c], e, sum[c]);
            total = _mm256_add_pd(total, e);
        }
        // Lanes without weight keep u (their quotients are not used).
        const __m256d none = _mm256_cmp_pd(total, zero, _CMP_EQ_OQ);
        __m128i m[3];
        for (int c = 0; c < 3; ++c) {
            const __m256d mean =
                _mm256_round_pd(_mm256_div_pd(sum[c], total), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            m[c] = _mm256_cvttpd_epi32(_mm256_blendv_pd(mean, uc[c], none));
        }
        store_colour(o + j * 4, m);
    }
    return j;
}

// The weights of 8-bit colour taps in single precision, eight pixels at a
// time, with the same whole numbers as colour_taps_avx2. Each quotient
// Q = a w / (a + d) is first estimated from a refined reciprocal of the
// divisor, with a half added: Q is below 2^17 (the weights are), the
// reciprocal's relative error below 2^-21 and a w's float below 2^-24 off,
// so the estimate lies within 0.1 of Q + 1/2 and its floor q is floor(Q)
// or one more. The exact remainder q (a + d) - a w then says which: a w is
// carried as the float nearest to it plus the whole rest (nums_high,
// nums_low), and the fused product less the first part is a whole number
// below 2^23 (the caller keeps a w below 2^40 and the divisor below 2^22),
// exact in a float; above 0, q is one too high. The colour distances are
// whole numbers below 2^18, exact too. Sums and totals are whole numbers in
// 32-bit lanes (the caller keeps 255 times the weights' sum below 2^31),
// and each mean is estimated without the half and put right on either
// side by its remainder. Answers where it stopped (from plus a multiple of
// 8).
__attribute__((target("avx2,fma"))) inline __m256 refined_reciprocal(__m256 d)
{
    const __m256 r = _mm256_rcp_ps(d);
    return _mm256_mul_ps(r, _mm256_fnmadd_ps(d, r, _mm256_set1_ps(2.0f)));
}

__attribute__((target("avx2,fma"))) size_t colour_taps8_narrow_avx2(const uint8_t* u, const uint8_t* const* taps,
                                                                   const float* nums_high, const float* nums_low,
                                                                   int n_taps, float a, int32_t centre, uint8_t* o,
                                                                   size_t from, size_t len)
{
    const __m256i low = _mm256_set1_epi32(0xff);
    const __m256 va = _mm256_set1_ps(a);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i ione = _mm256_set1_epi32(1);
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    size_t j = from;
    for (; j + 8 <= len; j += 8) {
        const __m256i upx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + j * 4));
        const __m256i u0 = _mm256_and_si256(upx, low);
        const __m256i u1 = _mm256_and_si256(_mm256_srli_epi32(upx, 8), low);
        const __m256i u2 = _mm256_srli_epi32(_mm256_slli_epi32(upx, 8), 24);
        const __m256 uf0 = _mm256_cvtepi32_ps(u0);
        const __m256 uf1 = _mm256_cvtepi32_ps(u1);
        const __m256 uf2 = _mm256_cvtepi32_ps(u2);
        const __m256i vcentre = _mm256_set1_epi32(centre);
        __m256i sum0 = _mm256_mullo_epi32(u0, vcentre), sum1 = _mm256_mullo_epi32(u1, vcentre),
                sum2 = _mm256_mullo_epi32(u2, vcentre), total = vcentre;
        for (int k = 0; k < n_taps; ++k) {
            const __m256i vpx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps[k] + j * 4));
            const __m256i v0 = _mm256_and_si256(vpx, low);
            const __m256i v1 = _mm256_and_si256(_mm256_srli_epi32(vpx, 8), low);
            const __m256i v2 = _mm256_srli_epi32(_mm256_slli_epi32(vpx, 8), 24);
            const __m256 d0 = _mm256_sub_ps(uf0, _mm256_cvtepi32_ps(v0));
            const __m256 d1 = _mm256_sub_ps(uf1, _mm256_cvtepi32_ps(v1));
            const __m256 d2 = _mm256_sub_ps(uf2, _mm256_cvtepi32_ps(v2));
            // a + d, every partial sum a whole number below 2^22.
            const __m256 den = _mm256_fmadd_ps(d2, d2, _mm256_fmadd_ps(d1, d1, _mm256_fmadd_ps(d0, d0, va)));
            const __m256 high = _mm256_set1_ps(nums_high[k]);
            __m256 q = _mm256_round_ps(_mm256_fmadd_ps(high, refined_reciprocal(den), half), down);
            // q (a + d) - a w above 0, exactly: q (a + d) less the first
            // part above the rest, and q is one too high.
            const __m256 over = _mm256_cmp_ps(_mm256_fmsub_ps(q, den, high), _mm256_set1_ps(nums_low[k]), _CMP_GT_OQ);
            q = _mm256_sub_ps(q, _mm256_and_ps(over, one));
            const __m256i e = _mm256_cvttps_epi32(q);
            sum0 = _mm256_add_epi32(sum0, _mm256_mullo_epi32(e, v0));
            sum1 = _mm256_add_epi32(sum1, _mm256_mullo_epi32(e, v1));
            sum2 = _mm256_add_epi32(sum2, _mm256_mullo_epi32(e, v2));
            total = _mm256_add_epi32(total, e);
        }
        // Lanes without weight keep u (their quotients are not used).
        const __m256i none = _mm256_cmpeq_epi32(total, _mm256_setzero_si256());
        const __m256 inverse = refined_reciprocal(_mm256_cvtepi32_ps(total));
        // m total against the sum: above it m is one too high, at or below
        // sum - total one too low.
        auto mean = [&](__m256i sum, __m256i kept) __attribute__((target("avx2,fma"), always_inline)) {
            __m256i m = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), inverse), down));
            const __m256i product = _mm256_mullo_epi32(m, total);
            m = _mm256_sub_epi32(m, _mm256_and_si256(_mm256_cmpgt_epi32(product, sum), ione));
            m = _mm256_add_epi32(m, _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_add_epi32(product, total), sum), ione));
            return _mm256_blendv_epi8(m, kept, none);
        };
        const __m256i alpha = _mm256_andnot_si256(_mm256_set1_epi32(0x00ffffff),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + j * 4)));
        const __m256i px = _mm256_or_si256(
            _mm256_or_si256(alpha, mean(sum0, u0)),
            _mm256_or_si256(_mm256_slli_epi32(mean(sum1, u1), 8), _mm256_slli_epi32(mean(sum2, u2), 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j * 4), px);
    }
    return j;
}

// The same whole numbers sixteen pixels at a time in AVX-512 registers
// (with the byte shuffles of AVX-512BW), lane for lane the arithmetic of
// colour_taps8_narrow_avx2. Its reciprocal
// estimate is closer (14 bits before the refinement, not 12), so each
// quotient and mean lies within the same bounds before it is put right,
// and comes out the same. Answers where it stopped (a multiple of 16).
__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) inline __m512 refined_reciprocal16(__m512 d)
{
    const __m512 r = _mm512_rcp14_ps(d);
    return _mm512_mul_ps(r, _mm512_fnmadd_ps(d, r, _mm512_set1_ps(2.0f)));
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"))) size_t colour_taps8_narrow_avx512(
    const uint8_t* u, const uint8_t* const* taps, const float* nums_high, const float* nums_low, int n_taps, float a,
    int32_t centre, uint8_t* o, size_t len)
{
    const __m512i low = _mm512_set1_epi32(0xff);
    const __m512 va = _mm512_set1_ps(a);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i ione = _mm512_set1_epi32(1);
    // Byte c of each pixel into the low byte of its lane, the other bytes 0
    // (the shuffle counts bytes within each 16-byte quarter).
    const int none_above = static_cast<int>(0x80808000u);
    const __m512i pick0 = _mm512_set4_epi32(none_above + 12, none_above + 8, none_above + 4, none_above);
    const __m512i pick1 = _mm512_add_epi32(pick0, _mm512_set1_epi32(1));
    const __m512i pick2 = _mm512_add_epi32(pick0, _mm512_set1_epi32(2));
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    size_t j = 0;
    for (; j + 16 <= len; j += 16) {
        const __m512i upx = _mm512_loadu_si512(u + j * 4);
        const __m512i u0 = _mm512_and_si512(upx, low);
        const __m512i u1 = _mm512_and_si512(_mm512_srli_epi32(upx, 8), low);
        const __m512i u2 = _mm512_srli_epi32(_mm512_slli_epi32(upx, 8), 24);
        const __m512 uf0 = _mm512_cvtepi32_ps(u0);
        const __m512 uf1 = _mm512_cvtepi32_ps(u1);
        const __m512 uf2 = _mm512_cvtepi32_ps(u2);
        const __m512i vcentre = _mm512_set1_epi32(centre);
        __m512i sum0 = _mm512_mullo_epi32(u0, vcentre), sum1 = _mm512_mullo_epi32(u1, vcentre),
                sum2 = _mm512_mullo_epi32(u2, vcentre), total = vcentre;
        for (int k = 0; k < n_taps; ++k) {
            // Each channel into the low byte of its pixel's lane.
            const __m512i vpx = _mm512_loadu_si512(taps[k] + j * 4);
            const __m512i v0 = _mm512_shuffle_epi8(vpx, pick0);
            const __m512i v1 = _mm512_shuffle_epi8(vpx, pick1);
            const __m512i v2 = _mm512_shuffle_epi8(vpx, pick2);
            const __m512 d0 = _mm512_sub_ps(uf0, _mm512_cvtepi32_ps(v0));
            const __m512 d1 = _mm512_sub_ps(uf1, _mm512_cvtepi32_ps(v1));
            const __m512 d2 = _mm512_sub_ps(uf2, _mm512_cvtepi32_ps(v2));
            const __m512 den = _mm512_fmadd_ps(d2, d2, _mm512_fmadd_ps(d1, d1, _mm512_fmadd_ps(d0, d0, va)));
            const __m512 high = _mm512_set1_ps(nums_high[k]);
            __m512 q = _mm512_roundscale_ps(_mm512_fmadd_ps(high, refined_reciprocal16(den), half), down);
            const __mmask16 over =
                _mm512_cmp_ps_mask(_mm512_fmsub_ps(q, den, high), _mm512_set1_ps(nums_low[k]), _CMP_GT_OQ);
            q = _mm512_mask_sub_ps(q, over, q, one);
            const __m512i e = _mm512_cvttps_epi32(q);
            sum0 = _mm512_add_epi32(sum0, _mm512_mullo_epi32(e, v0));
            sum1 = _mm512_add_epi32(sum1, _mm512_mullo_epi32(e, v1));
            sum2 = _mm512_add_epi32(sum2, _mm512_mullo_epi32(e, v2));
            total = _mm512_add_epi32(total, e);
        }
        const __mmask16 none = _mm512_cmpeq_epi32_mask(total, _mm512_setzero_si512());
        const __m512 inverse = refined_reciprocal16(_mm512_cvtepi32_ps(total));
        auto mean = [&](__m512i sum, __m512i kept)
                        __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"), always_inline)) {
            __m512i m =
                _mm512_cvttps_epi32(_mm512_roundscale_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sum), inverse), down));
            const __m512i product = _mm512_mullo_epi32(m, total);
            m = _mm512_mask_sub_epi32(m, _mm512_cmpgt_epi32_mask(product, sum), m, ione);
            m = _mm512_mask_add_epi32(m, _mm512_cmple_epi32_mask(_mm512_add_epi32(product, total), sum), m, ione);
            return _mm512_mask_blend_epi32(none, m, kept);
        };
        const __m512i alpha = _mm512_andnot_si512(_mm512_set1_epi32(0x00ffffff), _mm512_loadu_si512(o + j * 4));
        const __m512i px = _mm512_or_si512(
            _mm512_or_si512(alpha, mean(sum0, u0)),
            _mm512_or_si512(_mm512_slli_epi32(mean(sum1, u1), 8), _mm512_slli_epi32(mean(sum2, u2), 16)));
        _mm512_storeu_si512(o + j * 4, px);
    }
    return j;
}

// The same eight pixels at a time in AVX-512 registers, for 8-bit colour:
// every lane does what a lane of colour_taps_avx2 does, in the same order.
__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) inline void load_colour8(const uint8_t* p, __m512d* out)
{
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i low = _mm256_set1_epi32(0xff);
    for (int c = 0; c < 3; ++c)
        out[c] = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(px, 8 * c), low));
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) size_t colour_taps_avx512(
    const uint8_t* u, const uint8_t* const* taps, const double* nums, int n_taps, double a, double centre, uint8_t* o,
    size_t len)
{
    const __m512d va = _mm512_set1_pd(a);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d vcentre = _mm512_set1_pd(centre);
    size_t j = 0;
    for (; j + 8 <= len; j += 8) {
        __m512d uc[3];
        load_colour8(u + j * 4, uc);
        __m512d sum[3] = {_mm512_mul_pd(uc[0], vcentre), _mm512_mul_pd(uc[1], vcentre), _mm512_mul_pd(uc[2], vcentre)};
        __m512d total = vcentre;
        for (int k = 0; k < n_taps; ++k) {
            __m512d vc[3];
            load_colour8(taps[k] + j * 4, vc);
            __m512d dist = zero;
            for (int c = 0; c < 3; ++c) {
                const __m512d d = _mm512_sub_pd(uc[c], vc[c]);
                dist = _mm512_fmadd_pd(d, d, dist);
            }
            const __m512d den = _mm512_add_pd(va, dist);
            const __m512d e = _mm512_roundscale_pd(_mm512_div_pd(_mm512_set1_pd(nums[k]), den),
                                                   _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            for (int c = 0; c < 3; ++c)
                sum[c] = _mm512_fmadd_pd(vc[c], e, sum[c]);
            total = _mm512_add_pd(total, e);
        }
        const __mmask8 none = _mm512_cmp_pd_mask(total, zero, _CMP_EQ_OQ);
        __m256i px = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + j * 4)),
                                      _mm256_set1_epi32(static_cast<int>(0xff000000u)));
        for (int c = 0; c < 3; ++c) {
            const __m512d mean =
                _mm512_roundscale_pd(_mm512_div_pd(sum[c], total), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m256i m = _mm512_cvttpd_epi32(_mm512_mask_blend_pd(none, mean, uc[c]));
            px = _mm256_or_si256(px, _mm256_slli_epi32(m, 8 * c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j * 4), px);
    }
    return j;
}
#endif

// The same for one pixel at a time, in the plain build: the pixels from
// `from` on.
template <class T, int NC>
void difference_pixels(const T* u, const T* const* taps, const double* nums, int n_taps, double a, double centre,
                       T* o, size_t from, size_t len)
{
    constexpr int ps = NC == 3 ? 4 : 1;
    for (size_t j = from; j < len; ++j) {
        double sum[NC];
        for (int c = 0; c < NC; ++c)
            sum[c] = static_cast<double>(u[j * ps + c]) * centre;
        double total = centre;
        for (int k = 0; k < n_taps; ++k) {
            const T* v = taps[k] + j * ps;
            double dist = 0.0;
            for (int c = 0; c < NC; ++c) {
                const double d = static_cast<double>(static_cast<int32_t>(u[j * ps + c]) - static_cast<int32_t>(v[c]));
                dist += d * d;
            }
            const double den = a + dist;
            double e = std::floor(nums[k] / den);
            if (e * den > nums[k])
                e -= 1.0;
            for (int c = 0; c < NC; ++c)
                sum[c] += static_cast<double>(v[c]) * e;
            total += e;
        }
        for (int c = 0; c < NC; ++c) {
            if (total == 0.0) {
                o[j * ps + c] = u[j * ps + c];
                continue;
            }
            double mean = std::floor(sum[c] / total);
            if (mean * total > sum[c])
                mean -= 1.0;
            o[j * ps + c] = static_cast<T>(mean);
        }
    }
}

template <class T>
void add_difference_run(const T* u, const T* v, size_t len, double a, double num, double* acc, bool colour)
{
    if (!colour)
        add_difference_run<T, 1>(u, v, len, a, num, acc);
    else
        add_difference_run<T, 3>(u, v, len, a, num, acc);
}

// The weighted means of a run from its planar sums, rounded down exactly;
// a pixel whose weights are all 0 keeps u.
template <class T, int NC>
void finish_difference_run(const T* u, T* o, size_t len, const double* acc)
{
    constexpr int ps = NC == 3 ? 4 : 1;
    const double* total = acc + NC * len;
    for (size_t j = 0; j < len; ++j) {
        for (int c = 0; c < NC; ++c) {
            if (total[j] == 0.0) {
                o[j * ps + c] = u[j * ps + c];
                continue;
            }
            double mean = std::floor(acc[c * len + j] / total[j]);
            if (mean * total[j] > acc[c * len + j])
                mean -= 1.0;
            o[j * ps + c] = static_cast<T>(mean);
        }
    }
}

// One pass: a column pass over the frame into a map of its own, then a row
// pass over rect into dst. NC colour channels (1 or 3), Method 0 colour
// difference or 1 contrast, Masked with the Area. Products and sums are 64
// bits at both depths: a x w passes 2^32 already at 8 bits.
template <class T, int NC, int Method, bool Masked>
void smart_pass(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& dst_pos,
                const SmartBlurWeights& table, uint64_t a, int widest)
{
    using D = SmartDepth<T>;
    constexpr uint64_t M = PMOChannelTraits<T>::max_value;
    constexpr int stride = NC == 3 ? 4 : 1;
    const int n = table.half_width;
    const int s = std::max(1, table.step);
    const int64_t* w = table.weights.data() + n;
    const int W = src.inq_width();
    const int H = src.inq_height();
    ZIntRect frame(rect.x0 - n, rect.y0, rect.x1 + n, rect.y1);
    frame.intersect(ZIntRect(0, 0, W, H));
    if (frame.is_empty() || rect.is_empty())
        return;
    const int fw = frame.inq_width();
    const int fh = frame.inq_height();
    ZGeneralPixelMap cp(fw, fh, src.inq_pixel_type());
    // The carried weight of the masked passes: channel 3 of a colour map, a
    // map of its own for one channel.
    ZGeneralPixelMap carried(Masked && NC == 1 ? fw : 1, Masked && NC == 1 ? fh : 1, src.inq_pixel_type());
    auto carried_at = [&](int x, int y) -> T& {
        if (NC == 1)
            return pixel_at_mut<T>(carried, x, y, 1)[0];
        return pixel_at_mut<T>(cp, x, y, 4)[3];
    };
    auto mask_at = [&](int x, int y) -> uint64_t {
        if (!Masked)
            return 0;
        const int mx = x - rect.x0 + mask_rect.x0;
        const int my = y - rect.y0 + mask_rect.y0;
        if (mx < 0 || my < 0 || mx >= mask->inq_width() || my >= mask->inq_height())
            return 0;
        return pixel_at<T>(*mask, mx, my, 1)[0];
    };
    auto contrast_factor = [&](const T* v) -> uint64_t {
        uint64_t f = a;
        for (int c = 0; c < NC; ++c) {
            const int64_t d = static_cast<int64_t>(D::mid) - v[c];
            f += static_cast<uint64_t>(d * d) * (NC == 1 ? 3 : 1);
        }
        return f;
    };
    auto weight = [&](const T* u, const T* v, uint64_t spatial, uint64_t centre_factor) -> uint64_t {
        if (Method == 0) {
            uint64_t dist = 0;
            for (int c = 0; c < NC; ++c) {
                const int64_t d = static_cast<int64_t>(u[c]) - v[c];
                dist += static_cast<uint64_t>(d * d);
            }
            return (a * spatial) / (a + dist);
        }
        const uint64_t f = centre_factor ? centre_factor : contrast_factor(v);
        return (f * spatial) / D::contrast_divisor;
    };

    // Without an Area the colour-difference weights go tap by tap over whole
    // runs in doubles, where every product and sum stays below 2^52 (the
    // weights are at most the spatial ones, so the sums at most full scale
    // times their total).
    double max_w = 0.0;
    double sum_w = 0.0;
    for (int off = -n; off <= n; ++off) {
        max_w = std::max(max_w, static_cast<double>(w[off]));
        sum_w += static_cast<double>(w[off]);
    }
    constexpr double exact_limit = 4503599627370496.0;  // 2^52
    const bool runs = !Masked && Method == 0 && static_cast<double>(a) * max_w < exact_limit &&
                      static_cast<double>(M) * sum_w < exact_limit;
    std::vector<double> acc;
    if (runs)
        acc.resize(static_cast<size_t>(NC + 1) * static_cast<size_t>(std::max(fw, rect.inq_width())));
    // The taps of a run: where each starts and its a w.
    std::vector<const T*> tap_rows;
    std::vector<double> tap_nums;
    if (runs) {
        tap_rows.reserve(static_cast<size_t>(2 * n + 1));
        tap_nums.reserve(static_cast<size_t>(2 * n + 1));
    }
    // 8-bit colour whose quotients the single-precision form can put right
    // (see colour_taps8_narrow_avx2).
    const bool narrow = sizeof(T) == 1 && NC == 3 && max_w < 131072.0 &&
                        static_cast<double>(a) + 3.0 * 255.0 * 255.0 < 4194304.0 &&
                        static_cast<double>(a) * max_w < 1099511627776.0 && 255.0 * sum_w < 2147483647.0;
    std::vector<float> tap_highs, tap_lows;
    // The taps of a run leave out the centre's own: its weight is its
    // spatial one (a w / (a + 0)), with which every sum starts.
    const double centre_w = static_cast<double>(w[0]);
    auto run_all_taps = [&](const T* u, T* o, size_t len) {
        const int n_taps = static_cast<int>(tap_rows.size());
        const double da = static_cast<double>(a);
#if ORVENNA_WIDE_ROWS
        // In registers, pixel by pixel over all taps.
        if (NC == 3 && widest >= 256 && has_avx2_fma_rows()) {
            size_t wide_done = 0;
            if constexpr (sizeof(T) == 1) {
                if (narrow) {
                    tap_highs.resize(static_cast<size_t>(n_taps));
                    tap_lows.resize(static_cast<size_t>(n_taps));
                    for (int k = 0; k < n_taps; ++k) {
                        // a w, a whole number below 2^40 held exactly in the double.
                        const uint64_t num = static_cast<uint64_t>(tap_nums[static_cast<size_t>(k)]);
                        const float high = static_cast<float>(num);
                        tap_highs[static_cast<size_t>(k)] = high;
                        tap_lows[static_cast<size_t>(k)] =
                            static_cast<float>(static_cast<int64_t>(num) - static_cast<int64_t>(high));
                    }
                    const float fa = static_cast<float>(a);
                    const int32_t centre = static_cast<int32_t>(w[0]);
                    const size_t wider = widest >= 512 && has_avx512bw_rows()
                                             ? colour_taps8_narrow_avx512(u, tap_rows.data(), tap_highs.data(),
                                                                          tap_lows.data(), n_taps, fa, centre, o, len)
                                             : 0;
                    wide_done = colour_taps8_narrow_avx2(u, tap_rows.data(), tap_highs.data(), tap_lows.data(),
                                                         n_taps, fa, centre, o, wider, len);
                }
            }
            if constexpr (sizeof(T) == 1)
                if (!narrow && widest >= 512 && has_avx512_rows())
                    wide_done =
                        colour_taps_avx512(u, tap_rows.data(), tap_nums.data(), n_taps, da, centre_w, o, len);
            const size_t done =
                colour_taps_avx2(u, tap_rows.data(), tap_nums.data(), n_taps, da, centre_w, o, wide_done, len);
            difference_pixels<T, NC>(u, tap_rows.data(), tap_nums.data(), n_taps, da, centre_w, o, done, len);
            return;
        }
#endif
        for (size_t j = 0; j < len; ++j) {
            for (int c = 0; c < NC; ++c)
                acc[static_cast<size_t>(c) * len + j] = static_cast<double>(u[j * stride + c]) * centre_w;
            acc[NC * len + j] = centre_w;
        }
        for (int k = 0; k < n_taps; ++k)
            add_difference_run(u, tap_rows[static_cast<size_t>(k)], len, da, tap_nums[static_cast<size_t>(k)],
                               acc.data(), NC == 3);
        finish_difference_run<T, NC>(u, o, len, acc.data());
    };
    auto run_taps = [&](const T* u, const T* row, T* o, size_t len, int first, int last) {
        tap_rows.clear();
        tap_nums.clear();
        for (int off = first; off <= last; off += s) {
            if (off == 0)
                continue;
            tap_rows.push_back(row + static_cast<std::ptrdiff_t>(off) * stride);
            tap_nums.push_back(static_cast<double>(a * static_cast<uint64_t>(w[off])));
        }
        run_all_taps(u, o, len);
    };

    // Column pass.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int first = smart_window_first(y, n, s);
        const int last = std::min(H - 1, y + n) - y;
        if (runs) {
            // Each tap's row, read at the same columns as the centre's.
            const T* u = pixel_at<T>(src, frame.x0, y, stride);
            tap_rows.clear();
            tap_nums.clear();
            for (int off = first; off <= last; off += s) {
                if (off == 0)
                    continue;
                tap_rows.push_back(pixel_at<T>(src, frame.x0, y + off, stride));
                tap_nums.push_back(static_cast<double>(a * static_cast<uint64_t>(w[off])));
            }
            run_all_taps(u, pixel_at_mut<T>(cp, 0, y - rect.y0, stride), static_cast<size_t>(fw));
            continue;
        }
        for (int x = frame.x0; x < frame.x1; ++x) {
            const T* u = pixel_at<T>(src, x, y, stride);
            T* o = pixel_at_mut<T>(cp, x - frame.x0, y - rect.y0, stride);
            const uint64_t m = mask_at(x, y);
            if (Masked && m == 0) {
                for (int c = 0; c < NC; ++c)
                    o[c] = u[c];
                carried_at(x - frame.x0, y - rect.y0) = 0;
                continue;
            }
            uint64_t sums[NC] = {};
            uint64_t total = 0;
            uint64_t mass = 0;
            for (int off = first; off <= last; off += s) {
                const T* v = pixel_at<T>(src, x, y + off, stride);
                uint64_t spatial = static_cast<uint64_t>(w[off]);
                uint64_t ms = 0;
                if (Masked) {
                    ms = mask_at(x, y + off);
                    spatial = D::apply(ms, spatial);
                }
                const uint64_t e = weight(u, v, spatial, 0);
                for (int c = 0; c < NC; ++c)
                    sums[c] += v[c] * e;
                total += e;
                mass += ms * e;
            }
            if (total == 0) {
                for (int c = 0; c < NC; ++c)
                    o[c] = u[c];
                if (Masked)
                    carried_at(x - frame.x0, y - rect.y0) = static_cast<T>(m);
                continue;
            }
            for (int c = 0; c < NC; ++c) {
                const uint64_t mean = sums[c] / total;
                o[c] = Masked ? static_cast<T>(((M - m) * u[c] + mean * m) >> D::shift) : static_cast<T>(mean);
            }
            if (Masked)
                carried_at(x - frame.x0, y - rect.y0) = static_cast<T>(((mass / total - m + M) * m) >> D::shift);
        }
    }

    // Row pass, in the source's column numbering. Pixels whose windows hold
    // the same offsets go by runs: away from the picture's sides all of
    // them, near a side up to s at a time (a window's first and last
    // offsets move by s).
    auto inside = [&](int x) { return x >= n && x + n <= W - 1; };
    auto window_last = [&](int x, int first) { return first + s * ((std::min(W - 1, x + n) - x - first) / s); };
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        if (runs) {
            for (int x = rect.x0; x < rect.x1;) {
                const int first = smart_window_first(x, n, s);
                const int last = window_last(x, first);
                int end = x + 1;
                if (inside(x))
                    end = std::min(rect.x1, W - n);
                else
                    while (end < rect.x1 && !inside(end) && smart_window_first(end, n, s) == first &&
                           window_last(end, first) == last)
                        ++end;
                const T* u = pixel_at<T>(cp, x - frame.x0, row, stride);
                run_taps(u, u, pixel_at_mut<T>(dst, dst_pos.x + x - rect.x0, dst_pos.y + row, stride),
                         static_cast<size_t>(end - x), first, last);
                x = end;
            }
            continue;
        }
        for (int x = rect.x0; x < rect.x1; ++x) {
            const T* u = pixel_at<T>(cp, x - frame.x0, row, stride);
            T* o = pixel_at_mut<T>(dst, dst_pos.x + x - rect.x0, dst_pos.y + row, stride);
            const uint64_t m = mask_at(x, y);
            if (Masked && m == 0) {
                for (int c = 0; c < NC; ++c)
                    o[c] = u[c];
                continue;
            }
            const int first = smart_window_first(x, n, s);
            const int last = std::min(W - 1, x + n) - x;
            const uint64_t centre_factor = Masked && Method == 1 ? contrast_factor(u) : 0;
            uint64_t sums[NC] = {};
            uint64_t total = 0;
            for (int off = first; off <= last; off += s) {
                const T* v = pixel_at<T>(cp, x + off - frame.x0, row, stride);
                uint64_t spatial = static_cast<uint64_t>(w[off]);
                if (Masked)
                    spatial = D::apply(carried_at(x + off - frame.x0, row), spatial);
                const uint64_t e = weight(u, v, spatial, centre_factor);
                for (int c = 0; c < NC; ++c)
                    sums[c] += v[c] * e;
                total += e;
            }
            for (int c = 0; c < NC; ++c) {
                if (total == 0) {
                    o[c] = u[c];
                    continue;
                }
                const uint64_t mean = sums[c] / total;
                o[c] = Masked ? static_cast<T>(((M - m) * u[c] + mean * m) >> D::shift) : static_cast<T>(mean);
            }
        }
    }
}

template <class T, int NC>
void smart_pass_for(int method, bool masked, const ZGeneralPixelMap& src, const ZIntRect& rect,
                    const ZGeneralPixelMap* mask, const ZIntRect& mask_rect, ZGeneralPixelMap& dst,
                    const ZIntPoint& dst_pos, const SmartBlurWeights& table, uint64_t a, int widest)
{
    switch (method * 2 + (masked ? 1 : 0)) {
    case 0:
        smart_pass<T, NC, 0, false>(src, rect, mask, mask_rect, dst, dst_pos, table, a, widest);
        break;
    case 1:
        smart_pass<T, NC, 0, true>(src, rect, mask, mask_rect, dst, dst_pos, table, a, widest);
        break;
    case 2:
        smart_pass<T, NC, 1, false>(src, rect, mask, mask_rect, dst, dst_pos, table, a, widest);
        break;
    case 3:
        smart_pass<T, NC, 1, true>(src, rect, mask, mask_rect, dst, dst_pos, table, a, widest);
        break;
    default:
        break;
    }
}

} // namespace

// ---- Weights and kernel ----------------------------------------------------------------------

void SmartBlurWeights::prepare(double radius, int s, bool double_square)
{
    if (double_square && !(radius > 0.001))
        radius = 0.001;
    if (!(radius > 0.0))
        radius = 0.001;
    radius = std::min(radius, 1.0e6);
    half_width = std::max(1, static_cast<int>(std::ceil(radius)));
    step = std::max(1, s);
    weights.assign(static_cast<size_t>(2 * half_width + 1), 0);
    const double r2 = double_square ? radius * radius : static_cast<double>(static_cast<float>(radius) * static_cast<float>(radius));
    const double budget = 100000.0 / half_width;
    for (int i = 0; i <= 2 * half_width; ++i) {
        const double d = i - half_width;
        weights[static_cast<size_t>(i)] = static_cast<int64_t>(budget * std::exp(-1.5 * d * d / r2));
    }
}

SmartBlurInternal::SmartBlurInternal(int layout) : layout(layout), tables(static_cast<size_t>(inq_worker_count())) {}

int SmartBlurInternal::margin(float r, float q)
{
    const float fr = step_fraction(q) * r;
    return ceil_pixels(r) + trunc_pixels(std::max(1.0f, fr)) + 1;
}

void SmartBlurInternal::set_radius(float r, float q)
{
    radius = r > 0.001f ? r : 0.001f;
    quality = q;
}

template <class T>
uint64_t SmartBlurInternalTyped<T>::compute_threshold(float t, bool with_factor) const
{
    float g = 1.0f;
    if (with_factor)
        g = method == 0 ? 0.6f : (method == 1 ? 1.15f : 1.0f);
    const float base = g * std::clamp(t, 0.0f, 1.0f) * 255.0f;
    const float x = base * base + 1.0f;
    return static_cast<uint64_t>(x * static_cast<float>(SmartDepth<T>::threshold_scale));
}

template <class T>
void SmartBlurInternalTyped<T>::run_pass(const ZGeneralPixelMap& src, const ZIntRect& rect,
                                         const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                         ZGeneralPixelMap& dst, const ZIntPoint& dst_pos,
                                         const SmartBlurWeights& weights, uint64_t a) const
{
    if (method != 0 && method != 1)
        return;
    if (layout == 3)
        smart_pass_for<T, 3>(method, has_area, src, rect, mask, mask_rect, dst, dst_pos, weights, a,
                                 widest_rows);
    else if (layout == 1)
        smart_pass_for<T, 1>(method, has_area, src, rect, mask, mask_rect, dst, dst_pos, weights, a,
                                 widest_rows);
}

template <class T>
void SmartBlurInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                ZGeneralPixelMap* const* output_maps,
                                                const ZIntPoint& output_position, const ZIntPoint&, int thread_index)
{
    const ZGeneralPixelMap* in = input_maps[0];
    const ZGeneralPixelMap* mask = has_area ? input_maps[1] : nullptr;
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out || (has_area && !mask) || (layout != 1 && layout != 3))
        return;
    const ZIntRect& region = input_rects[0];
    const ZIntRect mask_rect = has_area ? input_rects[1] : ZIntRect();
    SmartBlurWeights own;
    SmartBlurWeights& table =
        thread_index >= 0 && thread_index < static_cast<int>(tables.size()) ? tables[static_cast<size_t>(thread_index)] : own;
    const float f = step_fraction(quality);
    const int s = static_cast<int>(std::max(1.0f, radius * f));
    if (s == 1) {
        table.prepare(radius, 1);
        run_pass(*in, region, mask, mask_rect, *out, output_position, table, compute_threshold(threshold, false));
        return;
    }
    // Pass 1 covers the region and the reach of pass 2; only that much is
    // allocated.
    ZIntRect wide = region;
    wide.inflate(s);
    wide.intersect(ZIntRect(0, 0, in->inq_width(), in->inq_height()));
    // The mask rectangle of pass 1 moves with the widened region, pixel for
    // pixel; reads outside the mask map count as unselected.
    ZIntRect wide_mask = wide;
    if (has_area)
        wide_mask.translate(ZIntPoint(mask_rect.x0 - region.x0, mask_rect.y0 - region.y0));
    ZGeneralPixelMap mid(wide.inq_width(), wide.inq_height(), in->inq_pixel_type());
    const float r1 = radius - 0.3f * static_cast<float>(s);
    const int s2 = static_cast<int>(std::max(1.0f, static_cast<float>(s) * f));
    const uint64_t a = compute_threshold(threshold, true);
    table.prepare(r1, s);
    run_pass(*in, wide, mask, wide_mask, mid, ZIntPoint(0, 0), table, a);
    table.prepare(static_cast<float>(s), s2);
    // The intermediate starts at wide's corner: the region and the mask
    // rectangle move with it.
    const ZIntRect local(region.x0 - wide.x0, region.y0 - wide.y0, region.x1 - wide.x0, region.y1 - wide.y0);
    run_pass(mid, local, mask, mask_rect, *out, output_position, table, a);
}

namespace {

// Rows of the kernel's own bands: at least this many to a band.
constexpr int smart_band_rows = 16;
// The largest first pass shared by a run's bands (a fitted view's is 25 MB).
constexpr int64_t shared_pass_bytes = int64_t(32) << 20;

// rect's rows dy to dy + height, all its columns: a band's rows of a mask
// rectangle that moves with the band.
ZIntRect band_rows_of(const ZIntRect& rect, int dy, int height)
{
    return ZIntRect(rect.x0, rect.y0 + dy, rect.x1, rect.y0 + dy + height);
}

} // namespace

template <class T>
bool SmartBlurInternalTyped<T>::apply_to_region_unthreaded(PixelMapContainerBase* const* input_containers,
                                                           const ZIntRect* input_rects,
                                                           PixelMapContainerBase* const* output_containers,
                                                           const ZIntPoint& output_position, const ZIntPoint&)
{
    const ZIntRect& region = input_rects[0];
    if (region.is_empty() || (layout != 1 && layout != 3))
        return true;
    HeldMap in(input_containers[0]);
    HeldMap mask(has_area ? input_containers[1] : nullptr);
    HeldMap out(output_containers[0], false);
    // The area was marked computed before the run: it must not stay as it
    // was found.
    if (!in.map || !out.map || (has_area && !mask.map))
        throw ZException("Gaussian Smart Blur could not read the picture it smooths.", 0);
    const ZIntRect mask_rect = has_area ? input_rects[1] : ZIntRect();
    const int threads = region.inq_height() < 2 * smart_band_rows
                            ? 1
                            : std::clamp(inq_worker_count(), 1, static_cast<int>(BandRunnerSet::max_bands));
    // Bands claimed by whichever thread is free, eight a thread: a band
    // costs no rows beyond its own, and on a busy machine a thread that gets
    // no processor holds up one small band at the end of each pass (with
    // four a thread, the fitted view's exact steps under a load of 15 took a
    // third longer). The pixels do not depend on the cut.
    auto in_bands = [&](const ZIntRect& rect, auto&& pass) {
        const int n = threads > 1 ? std::clamp(rect.inq_height() / smart_band_rows, 1, 8 * threads) : 1;
        if (n == 1)
            pass(rect);
        else
            band_runners().run_claimed_bands(rect, n, threads, [&](const ZIntRect& band, int) { pass(band); });
    };
    try {
        const float f = step_fraction(quality);
        const int s = static_cast<int>(std::max(1.0f, radius * f));
        if (s == 1) {
            SmartBlurWeights table;
            table.prepare(radius, 1);
            const uint64_t a = compute_threshold(threshold, false);
            in_bands(region, [&](const ZIntRect& band) {
                const int dy = band.y0 - region.y0;
                run_pass(*in.map, band, mask.map, band_rows_of(mask_rect, dy, band.inq_height()), *out.map,
                         ZIntPoint(output_position.x, output_position.y + dy), table, a);
            });
            return true;
        }
        // Where each band making its own first pass makes few rows again (2 s
        // a band, less than an eighth of the region's rows: a tall region, a
        // small step), or where a shared first pass would not stay in the
        // caches (the whole picture at level 0, for an export: 96 MB of it
        // took a fifth longer than the bands' own), the bands go through
        // one call each, as the framework's would.
        const int n_own = threads > 1 ? std::clamp(region.inq_height() / smart_band_rows, 1, 4 * threads) : 1;
        const int64_t shared_bytes = (static_cast<int64_t>(region.inq_width()) + 2 * s) *
                                     (region.inq_height() + 2 * s) * in.map->inq_bytes_per_pixel();
        if (16 * static_cast<int64_t>(s) * n_own <= region.inq_height() || shared_bytes > shared_pass_bytes) {
            ZGeneralPixelMap* in_maps[2] = {in.map, mask.map};
            ZGeneralPixelMap* out_maps[1] = {out.map};
            auto own = [&](const ZIntRect& band, int slot) {
                const int dy = band.y0 - region.y0;
                const ZIntRect rects[2] = {band, band_rows_of(mask_rect, dy, band.inq_height())};
                apply_to_region(in_maps, rects, out_maps, ZIntPoint(output_position.x, output_position.y + dy),
                                ZIntPoint(), slot);
            };
            if (n_own == 1)
                own(region, 0);
            else
                band_runners().run_claimed_bands(region, n_own, threads, own);
            return true;
        }
        // Elsewhere as in one call (apply_to_region), but the first pass is
        // made once for all the second pass's bands.
        ZIntRect wide = region;
        wide.inflate(s);
        wide.intersect(ZIntRect(0, 0, in.map->inq_width(), in.map->inq_height()));
        ZIntRect wide_mask = wide;
        if (has_area)
            wide_mask.translate(ZIntPoint(mask_rect.x0 - region.x0, mask_rect.y0 - region.y0));
        ZGeneralPixelMap mid(wide.inq_width(), wide.inq_height(), in.map->inq_pixel_type());
        const float r1 = radius - 0.3f * static_cast<float>(s);
        const int s2 = static_cast<int>(std::max(1.0f, static_cast<float>(s) * f));
        const uint64_t a = compute_threshold(threshold, true);
        SmartBlurWeights first;
        first.prepare(r1, s);
        SmartBlurWeights second;
        second.prepare(static_cast<float>(s), s2);
        in_bands(wide, [&](const ZIntRect& band) {
            const int dy = band.y0 - wide.y0;
            run_pass(*in.map, band, mask.map, band_rows_of(wide_mask, dy, band.inq_height()), mid, ZIntPoint(0, dy),
                     first, a);
        });
        const ZIntRect local(region.x0 - wide.x0, region.y0 - wide.y0, region.x1 - wide.x0, region.y1 - wide.y0);
        in_bands(local, [&](const ZIntRect& band) {
            const int dy = band.y0 - local.y0;
            run_pass(mid, band, mask.map, band_rows_of(mask_rect, dy, band.inq_height()), *out.map,
                     ZIntPoint(output_position.x, output_position.y + dy), second, a);
        });
    } catch (const std::bad_alloc&) {
        throw ZException(z_out_of_memory_text, 0);
    }
    return true;
}

template class SmartBlurInternalTyped<uint8_t>;
template class SmartBlurInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaSmartBlurOp::MetaSmartBlurOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to smart_blur"), 0),
      radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the smart blur area in pixels"), true, 0.01f,
                  0.0f, 10.0f, 0.0f, 2.5f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      threshold_meta(QObject::tr("Threshold"), QObject::tr("Higher values give softer results"), false, 0.2f, 0.0f,
                     1.0f, 0.0f, 1.0f, 0.0f),
      method_meta(QObject::tr("Method"), QObject::tr("How to apply the smart blur."), 0)
{
    method_meta.append_item(QObject::tr("Color difference"));
    method_meta.append_item(QObject::tr("Contrast"));
}

const MetaParameter* MetaSmartBlurOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &radius_meta;
    case 2:
        return &quality_meta;
    case 3:
        return &threshold_meta;
    case 4:
        return &method_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSmartBlurOp::inq_type_id() const
{
    return OpTypeIds::smart_blur;
}

QString MetaSmartBlurOp::inq_name() const
{
    return QObject::tr("Gaussian Smart Blur");
}

QStringList MetaSmartBlurOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaSmartBlurOp::inq_description() const
{
    return QStringLiteral("Increase the Radius to soften your picture.  Decrease the quality to speed up. Try merging "
                          "the softened picture back with the original, using the Merge filter.");
}

PixelMapOperation* MetaSmartBlurOp::create_operation()
{
    return new SmartBlurOp(this);
}

SmartBlurOp::SmartBlurOp(MetaSmartBlurOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      radius(1, &meta->radius_meta, this),
      quality(1, &meta->quality_meta, this),
      threshold(1, &meta->threshold_meta, this),
      method(1, &meta->method_meta, this)
{
}

SmartBlurOp::~SmartBlurOp() = default;

int SmartBlurOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 2 : 1;
}

PixelMapContainerBase* SmartBlurOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    return picture_or_area_input(this, input, 1, area.inq_value(), level, covered);
}

Parameter* SmartBlurOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &radius;
    case 2:
        return &quality;
    case 3:
        return &threshold;
    case 4:
        return &method;
    default:
        return nullptr;
    }
}

float SmartBlurOp::inq_radius_pixels() const
{
    const ZVirtualGeneralPixelMap* in = const_cast<SmartBlurOp*>(this)->inq_input_map(0);
    return in ? radius.inq_pixels(*in) : 0.0f;
}

int SmartBlurOp::inq_margin(int level) const
{
    // The radius and the step are rounded up at the level: two pixels of it
    // more than the margin of level 0.
    return SmartBlurInternal::margin(inq_radius_pixels(), quality.inq_value()) + (2 << std::clamp(level, 0, 20));
}

void SmartBlurOp::handle_parameter_change(Parameter* parameter)
{
    invalidate_after_change(this, area, parameter, inq_output(0));
}

void SmartBlurOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void SmartBlurOp::create_outputs(int, PixelMapOperation*)
{
    last_level = -1;
    create_output_like_input(this);
}

void SmartBlurOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void SmartBlurOp::create_kernel()
{
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<SmartBlurInternal, SmartBlurInternalTyped>(in->inq_depth(), layout_of(in)));
}

bool SmartBlurOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    if (radius.has_changed(0) || quality.has_changed(0) || level != last_level) {
        radius.read_value(0);
        quality.read_value(0);
        kernel->set_radius(at_level(radius.inq_pixels(*out), level), quality.inq_value());
        last_level = level;
    }
    kernel->threshold = threshold.read_value(0);
    kernel->method = method.read_value(0);
    kernel->has_area = area.inq_value() != 0;
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void SmartBlurOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || !kernel || changed.bounds.is_empty())
        return;
    grow_bounds(changed, inq_margin(level), *in, level, in->inq_rect(), area.inq_value());
}

float SmartBlurOp::inq_level_cost(int level)
{
    const int big = ceil_pixels(inq_radius_pixels());
    const float k = static_cast<float>(std::max(1, big / (1 << std::clamp(level, 0, 30))));
    const float q = quality.inq_value();
    const float c = (1.0f - q) * 2.0f + q * 64.0f;
    return k / std::trunc(std::max(1.0f, k / c));
}

void SmartBlurOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (out)
        shrink_inside(rect, inq_margin(level), *out, level);
}
