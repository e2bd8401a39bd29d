#include "operations/blur/SoftMaxOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/blur/ExactDivider.h"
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
#include <cstring>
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

// Per depth: the weight budget K (K x MAX stays below 2^31) and the shift of
// the Area blend.
template <class T>
struct SoftMaxDepth;

template <>
struct SoftMaxDepth<uint8_t> {
    static constexpr double budget = 900000.0;
    static constexpr int shift = 8;
};

template <>
struct SoftMaxDepth<uint16_t> {
    static constexpr double budget = 9000.0;
    static constexpr int shift = 16;
};

// The larger of acc[i] and w x (value i), or w x (full scale - value i)
// when darkening, over n samples.
template <class T, bool Darken>
inline void weighted_max_run(int32_t* acc, const T* src, size_t n, int32_t w)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = Darken ? MAX - static_cast<int32_t>(src[i]) : static_cast<int32_t>(src[i]);
        acc[i] = std::max(acc[i], w * v);
    }
}

// Taps of equal weight go in pairs, the window's mirrored offsets: as the
// weights are not negative, w x max(a, b) = max(w x a, w x b), and
// w x (full - min(a, b)) the same when darkening, so each pair needs one
// product. A tap without a partner reads its row twice.
template <class T>
struct TapPairs {
    std::vector<const T*> a;
    std::vector<const T*> b;
    std::vector<int32_t> weight;

    void clear()
    {
        a.clear();
        b.clear();
        weight.clear();
    }
    size_t size() const { return weight.size(); }

    // The taps lo, lo + step, ... up to hi, at row(offset), weighted by
    // weights[centre + offset].
    template <class Row>
    void collect(int lo, int hi, int step, const int32_t* weights, int centre, Row&& row)
    {
        clear();
        auto in_window = [&](int d) { return d >= lo && d <= hi && (d - lo) % step == 0; };
        for (int d = lo; d <= hi; d += step) {
            if (d > 0 && in_window(-d))
                continue; // taken with its partner -d
            a.push_back(row(d));
            b.push_back(d < 0 && in_window(-d) ? row(-d) : row(d));
            weight.push_back(weights[centre + d]);
        }
    }
};

#if ORVENNA_WIDE_ROWS
// The larger (smaller when darkening) of eight samples of a and b, widened
// to 32-bit lanes and taken from full scale when darkening.
template <bool Darken>
__attribute__((target("avx2"), always_inline)) inline __m256i pair_sample(const uint8_t* a, const uint8_t* b,
                                                                          __m256i top)
{
    const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    if (Darken)
        return _mm256_sub_epi32(top, _mm256_cvtepu8_epi32(_mm_min_epu8(va, vb)));
    return _mm256_cvtepu8_epi32(_mm_max_epu8(va, vb));
}

template <bool Darken>
__attribute__((target("avx2"), always_inline)) inline __m256i pair_sample(const uint16_t* a, const uint16_t* b,
                                                                          __m256i top)
{
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    if (Darken)
        return _mm256_sub_epi32(top, _mm256_cvtepu16_epi32(_mm_min_epu16(va, vb)));
    return _mm256_cvtepu16_epi32(_mm_max_epu16(va, vb));
}

// Sixteen samples of a pair, the larger (smaller, from full scale, when
// darkening) of each, in 16-bit lanes.
template <bool Darken>
__attribute__((target("avx2"), always_inline)) inline __m256i pair_words(const uint8_t* a, const uint8_t* b)
{
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    if (Darken)
        return _mm256_cvtepu8_epi16(_mm_sub_epi8(_mm_set1_epi8(-1), _mm_min_epu8(va, vb)));
    return _mm256_cvtepu8_epi16(_mm_max_epu8(va, vb));
}

template <bool Darken>
__attribute__((target("avx2"), always_inline)) inline __m256i pair_words(const uint16_t* a, const uint16_t* b)
{
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    if (Darken)
        return _mm256_sub_epi16(_mm256_set1_epi16(-1), _mm256_min_epu16(va, vb));
    return _mm256_max_epu16(va, vb);
}

// The 64-sample steps of weighted_max_taps_avx2 for weights below 2^16:
// each product is formed from its low and high 16 bits (two one-cycle
// multiplications for sixteen samples instead of two slow 32-bit ones for
// eight each). The lanes of a step hold samples 0-3, 8-11 | 4-7, 12-15,
// put back in order when stored. Starts at sample from; returns where it
// stopped (from plus a multiple of 64).
template <class T, bool Darken>
__attribute__((target("avx2"))) size_t weighted_max_steps_words(int32_t* acc, const TapPairs<T>& taps, size_t from,
                                                                size_t n)
{
    const size_t n_taps = taps.size();
    size_t i = from;
    for (; i + 64 <= n; i += 64) {
        __m256i m[8];
#pragma GCC unroll 8
        for (__m256i& v : m)
            v = _mm256_setzero_si256();
        for (size_t t = 0; t < n_taps; ++t) {
            const __m256i wt = _mm256_set1_epi16(static_cast<int16_t>(taps.weight[t]));
            const T* pa = taps.a[t] + i;
            const T* pb = taps.b[t] + i;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const __m256i v = pair_words<Darken>(pa + 16 * k, pb + 16 * k);
                const __m256i low = _mm256_mullo_epi16(v, wt);
                const __m256i high = _mm256_mulhi_epu16(v, wt);
                m[2 * k] = _mm256_max_epi32(m[2 * k], _mm256_unpacklo_epi16(low, high));
                m[2 * k + 1] = _mm256_max_epi32(m[2 * k + 1], _mm256_unpackhi_epi16(low, high));
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i + 16 * k),
                                _mm256_permute2x128_si256(m[2 * k], m[2 * k + 1], 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i + 16 * k + 8),
                                _mm256_permute2x128_si256(m[2 * k], m[2 * k + 1], 0x31));
        }
    }
    return i;
}

// Thirty-two samples of a pair in 16-bit lanes, as pair_words makes sixteen.
template <bool Darken>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"), always_inline)) inline __m512i pair_words32(const uint8_t* a,
                                                                                                  const uint8_t* b)
{
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    if (Darken)
        return _mm512_cvtepu8_epi16(_mm256_sub_epi8(_mm256_set1_epi8(-1), _mm256_min_epu8(va, vb)));
    return _mm512_cvtepu8_epi16(_mm256_max_epu8(va, vb));
}

template <bool Darken>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"), always_inline)) inline __m512i pair_words32(const uint16_t* a,
                                                                                                  const uint16_t* b)
{
    const __m512i va = _mm512_loadu_si512(a);
    const __m512i vb = _mm512_loadu_si512(b);
    if (Darken)
        return _mm512_sub_epi16(_mm512_set1_epi16(-1), _mm512_min_epu16(va, vb));
    return _mm512_max_epu16(va, vb);
}

// The same products and maxima as weighted_max_steps_words, 128 samples a
// step in AVX-512 registers. Each 128-bit quarter of a step's pair of
// registers holds samples 0-3 | 4-7 of its eight, put back in order when
// stored. Returns how many samples it did (a multiple of 128).
template <class T, bool Darken>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"))) size_t weighted_max_steps_words_avx512(
    int32_t* acc, const TapPairs<T>& taps, size_t n)
{
    const size_t n_taps = taps.size();
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        __m512i m[8];
#pragma GCC unroll 8
        for (__m512i& v : m)
            v = _mm512_setzero_si512();
        for (size_t t = 0; t < n_taps; ++t) {
            const __m512i wt = _mm512_set1_epi16(static_cast<int16_t>(taps.weight[t]));
            const T* pa = taps.a[t] + i;
            const T* pb = taps.b[t] + i;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const __m512i v = pair_words32<Darken>(pa + 32 * k, pb + 32 * k);
                const __m512i low = _mm512_mullo_epi16(v, wt);
                const __m512i high = _mm512_mulhi_epu16(v, wt);
                m[2 * k] = _mm512_max_epi32(m[2 * k], _mm512_unpacklo_epi16(low, high));
                m[2 * k + 1] = _mm512_max_epi32(m[2 * k + 1], _mm512_unpackhi_epi16(low, high));
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            _mm512_storeu_si512(acc + i + 32 * k, _mm512_permutex2var_epi64(m[2 * k], first, m[2 * k + 1]));
            _mm512_storeu_si512(acc + i + 32 * k + 16, _mm512_permutex2var_epi64(m[2 * k], second, m[2 * k + 1]));
        }
    }
    return i;
}

// The plain form's result over all taps at once: 64 samples a step keep
// their maxima in registers while every tap's rows stream past, instead of
// reading and writing acc once per tap.
template <class T, bool Darken>
__attribute__((target("avx2"))) void weighted_max_taps_avx2(int32_t* acc, const TapPairs<T>& taps, size_t n)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    const __m256i top = _mm256_set1_epi32(MAX);
    const size_t n_taps = taps.size();
    size_t i = 0;
    if (std::all_of(taps.weight.begin(), taps.weight.end(), [](int32_t w) { return w < 65536; })) {
        if (has_avx512bw_rows())
            i = weighted_max_steps_words_avx512<T, Darken>(acc, taps, n);
        i = weighted_max_steps_words<T, Darken>(acc, taps, i, n);
    }
    for (; i + 64 <= n; i += 64) {
        __m256i m[8];
#pragma GCC unroll 8
        for (__m256i& v : m)
            v = _mm256_setzero_si256();
        for (size_t t = 0; t < n_taps; ++t) {
            const __m256i wt = _mm256_set1_epi32(taps.weight[t]);
            const T* pa = taps.a[t] + i;
            const T* pb = taps.b[t] + i;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                m[k] = _mm256_max_epi32(m[k],
                                        _mm256_mullo_epi32(wt, pair_sample<Darken>(pa + 8 * k, pb + 8 * k, top)));
        }
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i + 8 * k), m[k]);
    }
    for (; i + 8 <= n; i += 8) {
        __m256i m = _mm256_setzero_si256();
        for (size_t t = 0; t < n_taps; ++t)
            m = _mm256_max_epi32(m, _mm256_mullo_epi32(_mm256_set1_epi32(taps.weight[t]),
                                                       pair_sample<Darken>(taps.a[t] + i, taps.b[t] + i, top)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i), m);
    }
    if (i < n) {
        std::fill(acc + i, acc + n, 0);
        for (size_t t = 0; t < n_taps; ++t) {
            weighted_max_run<T, Darken>(acc + i, taps.a[t] + i, n - i, taps.weight[t]);
            weighted_max_run<T, Darken>(acc + i, taps.b[t] + i, n - i, taps.weight[t]);
        }
    }
}

// The samples of an unmasked run from their maxima: the exact quotients,
// taken from full scale when darkening, eight at a time; with keep_fourth
// the fourth sample of every pixel stays as found. Returns how many samples
// it wrote from sample from on (from plus a multiple of 8).
template <class T, bool Darken>
__attribute__((target("avx2"))) size_t quotients_avx2(T* o, const int32_t* best, size_t from, size_t n,
                                                      const ExactDivider& divide, bool keep_fourth)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    const __m256i top = _mm256_set1_epi32(MAX);
    const __m256i multiplier = _mm256_set1_epi64x(divide.multiplier);
    const __m128i shift = _mm_cvtsi32_si128(divide.shift);
    const __m128i fourth = sizeof(T) == 1 ? _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0)
                                          : _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    size_t i = from;
    for (; i + 8 <= n; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(best + i));
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(a, multiplier), shift);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), multiplier), shift);
        __m256i q = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
        if (Darken)
            q = _mm256_sub_epi32(top, q);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        if (sizeof(T) == 1) {
            __m128i bytes = _mm_packus_epi16(words, words);
            if (keep_fourth)
                bytes = _mm_blendv_epi8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o + i)), fourth);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), bytes);
        } else {
            __m128i out = words;
            if (keep_fourth)
                out = _mm_blendv_epi8(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i)), fourth);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), out);
        }
    }
    return i;
}

// The same quotients sixteen samples at a time in AVX-512 registers,
// narrowed in order (every quotient is at most full scale). Returns how
// many samples it wrote (a multiple of 16).
template <class T, bool Darken>
__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) size_t quotients_avx512(T* o, const int32_t* best, size_t n,
                                                                               const ExactDivider& divide,
                                                                               bool keep_fourth)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    const __m512i top = _mm512_set1_epi32(MAX);
    const __m512i multiplier = _mm512_set1_epi64(static_cast<long long>(divide.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(divide.shift);
    const __m128i fourth8 = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    const __m256i fourth16 = _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i a = _mm512_loadu_si512(best + i);
        const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(a, multiplier), shift);
        const __m512i odd = _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(a, 32), multiplier), shift);
        __m512i q = _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
        if (Darken)
            q = _mm512_sub_epi32(top, q);
        if constexpr (sizeof(T) == 1) {
            __m128i bytes = _mm512_cvtusepi32_epi8(q);
            if (keep_fourth)
                bytes = _mm_blendv_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i)), fourth8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), bytes);
        } else {
            __m256i words = _mm512_cvtusepi32_epi16(q);
            if (keep_fourth)
                words = _mm256_blendv_epi8(words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + i)),
                                           fourth16);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), words);
        }
    }
    return i;
}

// The four samples of one colour pixel as 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i pixel_lanes(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

__attribute__((target("avx2"), always_inline)) inline __m128i pixel_lanes(const uint16_t* p)
{
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The row pass of one colour pixel near the picture's sides: the taps at
// columns lo, lo + step, ... up to hi of row (which starts at column x0),
// the tap at column cx weighted by weights[centre + cx]; best[c] the
// largest product of each colour channel, as the plain loop makes them,
// all channels of a tap in one multiplication. Answers the weights' sum.
template <class T, bool Darken>
__attribute__((target("avx2"))) int64_t colour_edge_taps_avx2(const T* row, int x0, int lo, int hi, int step,
                                                              const int32_t* weights, int centre, int32_t* best)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    const __m128i top = _mm_set1_epi32(MAX);
    __m128i m = _mm_setzero_si128();
    int64_t sum = 0;
    for (int cx = lo; cx <= hi; cx += step) {
        const int32_t w = weights[centre + cx];
        sum += w;
        __m128i v = pixel_lanes(row + static_cast<size_t>(cx - x0) * 4);
        if (Darken)
            v = _mm_sub_epi32(top, v);
        m = _mm_max_epi32(m, _mm_mullo_epi32(_mm_set1_epi32(w), v));
    }
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), m);
    for (int c = 0; c < 3; ++c)
        best[c] = lanes[c];
    return sum;
}
#endif

template <class T, bool Darken>
size_t wide_quotients(T* o, const int32_t* best, size_t n, const ExactDivider& divide, bool keep_fourth)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows()) {
        const size_t wider = has_avx512_rows() ? quotients_avx512<T, Darken>(o, best, n, divide, keep_fourth) : 0;
        return quotients_avx2<T, Darken>(o, best, wider, n, divide, keep_fourth);
    }
#endif
    return 0;
}

// acc[i]: the largest of w x (value i of a tap's row) over the taps (0
// without taps), each value taken from full scale when darkening.
template <class T, bool Darken>
void weighted_max_taps(int32_t* acc, const TapPairs<T>& taps, size_t n)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows()) {
        weighted_max_taps_avx2<T, Darken>(acc, taps, n);
        return;
    }
#endif
    std::fill(acc, acc + n, 0);
    for (size_t t = 0; t < taps.size(); ++t) {
        weighted_max_run<T, Darken>(acc, taps.a[t], n, taps.weight[t]);
        if (taps.b[t] != taps.a[t])
            weighted_max_run<T, Darken>(acc, taps.b[t], n, taps.weight[t]);
    }
}

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

template <class T>
void SoftMaxInternalTyped<T>::set_kernel(float r, float quality)
{
    if (!(r > 1e-5f))
        r = 1e-5f;
    // A radius beyond any picture would only exhaust memory: the window is
    // cut at the map's edges anyway.
    r = std::min(r, 1.0e7f);
    radius = r;
    half_width = std::max(1, static_cast<int>(std::ceil(r)));
    n_weights = 2 * half_width + 1;
    weights.assign(static_cast<size_t>(n_weights), 0);
    const double g = SoftMaxDepth<T>::budget / half_width;
    weight_scale = std::max<int32_t>(1, static_cast<int32_t>(g));
    const float r2 = r * r;
    for (int i = 0; i < n_weights; ++i) {
        const int64_t d = i - half_width;
        weights[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::exp(-1.5 * static_cast<double>(d * d) / static_cast<double>(r2)) * g);
    }
    const float denominator = static_cast<float>((1.0 - quality) * 2.0 + quality * 64.0);
    const float x = static_cast<float>(half_width) / denominator;
    step = x < 1.0f || !(x == x) ? 1 : static_cast<int>(std::min(x, 1.0e9f));
}

template <class T>
void SoftMaxInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                              ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                              const ZIntPoint&, int)
{
    if (!input_maps[0] || !output_maps[0] || weights.empty())
        return;
    if (use_mask && !input_maps[1])
        return;
    switch (soft_max_type + (use_mask ? 2 : 0)) {
    case 0:
        soft_max_brighten(*input_maps[0], input_rects[0], *output_maps[0], output_position);
        break;
    case 1:
        soft_max_darken(*input_maps[0], input_rects[0], *output_maps[0], output_position);
        break;
    case 2:
        soft_max_brighten_area(*input_maps[0], input_rects[0], *input_maps[1], input_rects[1], *output_maps[0],
                               output_position);
        break;
    case 3:
        soft_max_darken_area(*input_maps[0], input_rects[0], *input_maps[1], input_rects[1], *output_maps[0],
                             output_position);
        break;
    default:
        break;
    }
}

template <class T>
void SoftMaxInternalTyped<T>::soft_max_brighten(const ZGeneralPixelMap& in, const ZIntRect& rect,
                                                ZGeneralPixelMap& out, const ZIntPoint& out_pos)
{
    passes<false, false>(in, rect, nullptr, ZIntRect(), out, out_pos);
}

template <class T>
void SoftMaxInternalTyped<T>::soft_max_darken(const ZGeneralPixelMap& in, const ZIntRect& rect, ZGeneralPixelMap& out,
                                              const ZIntPoint& out_pos)
{
    passes<true, false>(in, rect, nullptr, ZIntRect(), out, out_pos);
}

template <class T>
void SoftMaxInternalTyped<T>::soft_max_brighten_area(const ZGeneralPixelMap& in, const ZIntRect& rect,
                                                     const ZGeneralPixelMap& mask, const ZIntRect& mask_rect,
                                                     ZGeneralPixelMap& out, const ZIntPoint& out_pos)
{
    passes<false, true>(in, rect, &mask, mask_rect, out, out_pos);
}

template <class T>
void SoftMaxInternalTyped<T>::soft_max_darken_area(const ZGeneralPixelMap& in, const ZIntRect& rect,
                                                   const ZGeneralPixelMap& mask, const ZIntRect& mask_rect,
                                                   ZGeneralPixelMap& out, const ZIntPoint& out_pos)
{
    passes<true, true>(in, rect, &mask, mask_rect, out, out_pos);
}

template <class T>
template <bool Darken, bool Masked>
void SoftMaxInternalTyped<T>::passes(const ZGeneralPixelMap& in, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                                     const ZIntRect& mask_rect, ZGeneralPixelMap& out, const ZIntPoint& out_pos)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    constexpr int shift = SoftMaxDepth<T>::shift;
    if (rect.is_empty())
        return;
    const int W = in.inq_width();
    const int H = in.inq_height();
    const int r = half_width;
    const int s = step;
    ZIntRect f(rect.x0 - r, rect.y0, rect.x1 + r, rect.y1);
    f.intersect(ZIntRect(0, 0, W, H));
    if (f.is_empty())
        return;
    if (layout != 1 && layout != 3)
        return;
    const int nc = layout == 3 ? 3 : 1;
    const int ps = layout == 3 ? 4 : 1;
    const int fw = f.inq_width();
    const int fh = f.inq_height();
    ZGeneralPixelMap mid(fw, fh, in.inq_pixel_type());
    const int dx = mask_rect.x0 - rect.x0;
    const int dy = mask_rect.y0 - rect.y0;
    // The mask value of input pixel (x, y); outside the mask map it counts
    // as 0 (unselected), so the apron columns never read past the map.
    auto mask_at = [&](int x, int y) -> uint32_t {
        const int mx = x + dx;
        const int my = y + dy;
        if (!Masked || mx < 0 || my < 0 || mx >= mask->inq_width() || my >= mask->inq_height())
            return 0;
        return reinterpret_cast<const T*>(mask->inq_row(my))[mx];
    };
    // The maxima are products of non-negative weights and samples below 2^31.
    const ExactDivider divide(static_cast<uint32_t>(weight_scale));
    auto filtered = [&](int32_t a) -> uint32_t {
        const uint32_t q = divide(static_cast<uint32_t>(a));
        return Darken ? static_cast<uint32_t>(MAX) - q : q;
    };

    // One output pixel from its channels' maxima.
    auto finish = [&](T* o, const T* own, const int32_t* best_of, uint32_t m) {
        for (int c = 0; c < nc; ++c) {
            const uint32_t v = filtered(best_of[c]);
            if (!Masked)
                o[c] = static_cast<T>(v);
            else if (m == 0)
                o[c] = own[c];
            else
                o[c] = static_cast<T>((static_cast<uint32_t>(own[c]) * (static_cast<uint32_t>(MAX) - m) + v * m) >> shift);
        }
    };

    // Unmasked grey rows: the same as finish over a run, in a loop the
    // compiler vectorises.
    auto finish_grey_run = [&](T* __restrict o, const int32_t* __restrict best_of, size_t n) {
        for (size_t i = 0; i < n; ++i)
            o[i] = static_cast<T>(filtered(best_of[i]));
    };
    const bool plain_grey = !Masked && ps == 1;
    // Unmasked runs: the pixels finished in the wide form, from the first.
    auto finish_wide = [&](T* o, const int32_t* best_of, int pixels) -> int {
        if (Masked)
            return 0;
        return static_cast<int>(
            wide_quotients<T, Darken>(o, best_of, static_cast<size_t>(pixels) * ps, divide, ps == 4) / ps);
    };

    TapPairs<T> taps;
    std::vector<int32_t> best(static_cast<size_t>(std::max(fw, rect.inq_width())) * ps);

    // Column pass: the taps depend on the row only.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int lo = std::max(0, y - r) - y;
        const int hi = std::min(H - 1, y + r) - y;
        int64_t sum = 0;
        for (int d = lo; d <= hi; d += s)
            sum += weights[static_cast<size_t>(r + d)];
        const T* own = reinterpret_cast<const T*>(in.inq_row(y)) + static_cast<size_t>(f.x0) * ps;
        T* dst = reinterpret_cast<T*>(mid.inq_row(y - rect.y0));
        if (sum == 0) {
            for (int j = 0; j < fw; ++j)
                for (int c = 0; c < nc; ++c)
                    dst[j * ps + c] = own[j * ps + c];
            continue;
        }
        taps.collect(lo, hi, s, weights.data(), r, [&](int d) {
            return reinterpret_cast<const T*>(in.inq_row(y + d)) + static_cast<size_t>(f.x0) * ps;
        });
        weighted_max_taps<T, Darken>(best.data(), taps, static_cast<size_t>(fw) * ps);
        const int done = finish_wide(dst, best.data(), fw);
        if (plain_grey) {
            finish_grey_run(dst + done, best.data() + done, static_cast<size_t>(fw - done));
            continue;
        }
        for (int j = done; j < fw; ++j)
            finish(dst + j * ps, own + j * ps, best.data() + static_cast<size_t>(j) * ps, mask_at(f.x0 + j, y));
    }

    // Row pass: the taps start at the cut-off left end of each window. Away
    // from the picture's sides every window holds the same offsets -r,
    // -r + s, ... up to r, so those pixels take each tap over the whole run
    // at once; the others go pixel by pixel.
    const int inner_x0 = std::min(std::max(rect.x0, r), rect.x1);
    const int inner_x1 = std::max(std::min(rect.x1, W - 1 - r + 1), inner_x0);
    int64_t inner_sum = 0;
    for (int d = -r; d <= r; d += s)
        inner_sum += weights[static_cast<size_t>(r + d)];
    auto keep_self = [nc](T* o, const T* self) {
        for (int c = 0; c < nc; ++c)
            o[c] = self[c];
    };
#if ORVENNA_WIDE_ROWS
    const bool wide_edges = ps == 4 && has_avx2_rows();
#endif
    for (int y = rect.y0; y < rect.y1; ++y) {
        const T* row = reinterpret_cast<const T*>(mid.inq_row(y - rect.y0));
        T* dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + y - rect.y0)) + static_cast<size_t>(out_pos.x) * ps;
        auto edge_pixel = [&](int x) {
            const T* self = row + static_cast<size_t>(x - f.x0) * ps;
            T* o = dst + static_cast<size_t>(x - rect.x0) * ps;
            const uint32_t m = Masked ? mask_at(x, y) : 0;
            if (Masked && m == 0) {
                keep_self(o, self);
                return;
            }
            const int lo = std::max(0, x - r);
            const int hi = std::min(W - 1, x + r);
            int32_t a[3] = {0, 0, 0};
            int64_t sum = 0;
#if ORVENNA_WIDE_ROWS
            if (wide_edges)
                sum = colour_edge_taps_avx2<T, Darken>(row, f.x0, lo, hi, s, weights.data(), r - x, a);
            else
#endif
            for (int cx = lo; cx <= hi; cx += s) {
                const int32_t w = weights[static_cast<size_t>(r + cx - x)];
                sum += w;
                const T* v = row + static_cast<size_t>(cx - f.x0) * ps;
                for (int c = 0; c < nc; ++c) {
                    const int32_t sv = Darken ? MAX - static_cast<int32_t>(v[c]) : static_cast<int32_t>(v[c]);
                    a[c] = std::max(a[c], w * sv);
                }
            }
            if (sum == 0) {
                keep_self(o, self);
                return;
            }
            finish(o, self, a, m);
        };
        for (int x = rect.x0; x < inner_x0; ++x)
            edge_pixel(x);
        if (inner_x1 > inner_x0) {
            const size_t n = static_cast<size_t>(inner_x1 - inner_x0) * ps;
            if (inner_sum == 0) {
                for (int x = inner_x0; x < inner_x1; ++x)
                    for (int c = 0; c < nc; ++c)
                        dst[static_cast<size_t>(x - rect.x0) * ps + c] = row[static_cast<size_t>(x - f.x0) * ps + c];
            } else {
                taps.collect(-r, r, s, weights.data(), r,
                             [&](int d) { return row + static_cast<ptrdiff_t>(inner_x0 + d - f.x0) * ps; });
                weighted_max_taps<T, Darken>(best.data(), taps, n);
                T* run = dst + static_cast<size_t>(inner_x0 - rect.x0) * ps;
                const int done = finish_wide(run, best.data(), inner_x1 - inner_x0);
                if (plain_grey)
                    finish_grey_run(run + done, best.data() + done, n - static_cast<size_t>(done));
                else
                    for (int x = inner_x0 + done; x < inner_x1; ++x) {
                        const T* self = row + static_cast<size_t>(x - f.x0) * ps;
                        T* o = dst + static_cast<size_t>(x - rect.x0) * ps;
                        const uint32_t m = Masked ? mask_at(x, y) : 0;
                        if (Masked && m == 0) {
                            keep_self(o, self);
                            continue;
                        }
                        finish(o, self, best.data() + static_cast<size_t>(x - inner_x0) * ps, m);
                    }
            }
        }
        for (int x = inner_x1; x < rect.x1; ++x)
            edge_pixel(x);
    }
}

template class SoftMaxInternalTyped<uint8_t>;
template class SoftMaxInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaSoftMaxOp::MetaSoftMaxOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to soft_max"), 0),
      radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the soft_max area in pixels"), true, 0.01f,
                  0.0f, 10.0f, 0.0f, 0.5f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      type_meta(QObject::tr("SoftMax Type"), QObject::tr("How the soft_max interacts with the selection"), 0)
{
    type_meta.append_item(QObject::tr("Brighten"));
    type_meta.append_item(QObject::tr("Darken"));
}

const MetaParameter* MetaSoftMaxOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &radius_meta;
    case 2:
        return &quality_meta;
    case 3:
        return &type_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSoftMaxOp::inq_type_id() const
{
    return OpTypeIds::soft_max;
}

QString MetaSoftMaxOp::inq_name() const
{
    return QObject::tr("Gaussian soft max");
}

QStringList MetaSoftMaxOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaSoftMaxOp::inq_description() const
{
    return QStringLiteral("Increase the Radius to brighten your picture.  Decrease the quality to speed up. ");
}

PixelMapOperation* MetaSoftMaxOp::create_operation()
{
    return new SoftMaxOp(this);
}

SoftMaxOp::SoftMaxOp(MetaSoftMaxOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      radius(1, &meta->radius_meta, this),
      quality(1, &meta->quality_meta, this),
      soft_type(1, &meta->type_meta, this)
{
}

SoftMaxOp::~SoftMaxOp() = default;

int SoftMaxOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 2 : 1;
}

PixelMapContainerBase* SoftMaxOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    return picture_or_area_input(this, input, 1, area.inq_value(), level, covered);
}

Parameter* SoftMaxOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &radius;
    case 2:
        return &quality;
    case 3:
        return &soft_type;
    default:
        return nullptr;
    }
}

float SoftMaxOp::inq_radius_pixels() const
{
    const ZVirtualGeneralPixelMap* out = inq_output(0);
    return out ? radius.inq_pixels(*out) : 0.0f;
}

void SoftMaxOp::handle_parameter_change(Parameter* parameter)
{
    invalidate_after_change(this, area, parameter, inq_input_map(0));
}

void SoftMaxOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void SoftMaxOp::create_outputs(int, PixelMapOperation*)
{
    last_level = -1;
    create_output_like_input(this);
}

void SoftMaxOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void SoftMaxOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (in)
        kernel.reset(create_typed_kernel<SoftMaxInternal, SoftMaxInternalTyped>(in->inq_depth(), layout_of(in)));
}

bool SoftMaxOp::compute_area(int level, int, const OutputAreaMap& requested)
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
        kernel->set_kernel(at_level(radius.inq_pixels(*out), level), quality.inq_value());
        last_level = level;
    }
    kernel->soft_max_type = soft_type.inq_value();
    kernel->use_mask = area.inq_value() != 0;
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void SoftMaxOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || changed.bounds.is_empty())
        return;
    // One pixel of the level more than the radius: the window's half width
    // is rounded up at the level.
    grow_bounds(changed, ceil_pixels(inq_radius_pixels()) + (1 << level), *in, level, out->inq_rect(),
                area.inq_value());
}

float SoftMaxOp::inq_level_cost(int level)
{
    const int f = ceil_pixels(inq_radius_pixels()) / (1 << level);
    const float m = static_cast<float>(std::max(1, f));
    const float q = quality.inq_value();
    const float d = (1.0f - q) * 2.0f + q * 64.0f;
    return m / std::trunc(std::max(1.0f, m / d));
}

void SoftMaxOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    shrink_inside(rect, trunc_pixels(inq_radius_pixels()) + (1 << level), *out, level);
}
