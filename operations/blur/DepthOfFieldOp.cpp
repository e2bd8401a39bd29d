#include "operations/blur/DepthOfFieldOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/WideRows.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// Per depth: the step of selection differences by which a sharper
// neighbour's weight is divided.
template <class T>
struct FocusDepth;

template <>
struct FocusDepth<uint8_t> {
    static constexpr int64_t q = 4;
    static constexpr int shift = 2;
};

template <>
struct FocusDepth<uint16_t> {
    static constexpr int64_t q = 1024;
    static constexpr int shift = 10;
};

double upsample_factor(int t, int parity)
{
    const double d = (2.0 * t + 1.0) - (parity + 2.5);
    return std::exp(-(d * d) / 6.0);
}

#if ORVENNA_WIDE_ROWS
__attribute__((target("avx2"))) inline __m256i floor_quotient(__m256i sum, __m256 total)
{
    return _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_div_ps(_mm256_cvtepi32_ps(sum), total)));
}

// What the wide form reads of one row: the 8-bit maps' rows as in the pixel
// loop, the weight tables as 32-bit entries.
struct FocusWideRow {
    const uint8_t* rows[3];
    const uint8_t* sel_rows[3];       // indexed by the input's column
    bool coarse;
    const uint8_t* coarse_rows[3];
    const uint8_t* coarse_sel_rows[3];
    int cox, csx;                     // where the coarse maps start
    int ax_of_0;                      // the level column of input column 0
    int rp;                           // the row's parity
    int strength;
    const int32_t* edge;              // without the coarse level
    const int32_t* corner;
    const int32_t* fine[3];           // with it, by squared distance
    const int32_t* upsample;          // [(cp * 2 + rp) * 3 + l) * 3 + k]
};

// A neighbour's weight: less when it is sharper (sn < s), as sharper_weight.
// The weight (at most 1024, given also in single precision) over the
// divisor (at most 64) in single precision: an exact quotient stays exact,
// and any other lies at least 1/64 from a whole number, far beyond the
// rounding, so truncating it is the integer quotient. A neighbour that is
// not sharper, or sharper by less than one step, has the divisor 1.
__attribute__((target("avx2"))) inline __m256i focus_weigh(__m256 base, __m256i s, __m256i sn)
{
    const __m256i divisor = _mm256_add_epi32(
        _mm256_srli_epi32(_mm256_max_epi32(_mm256_sub_epi32(s, sn), _mm256_setzero_si256()), 2),
        _mm256_set1_epi32(1));
    return _mm256_cvttps_epi32(_mm256_div_ps(base, _mm256_cvtepi32_ps(divisor)));
}

// The weighted sums of eight pixels.
struct FocusSums {
    __m256i s0, s1, s2, total;
    // Every weight and channel fits in the low 16 bits of its lane, so one
    // pairwise multiply-add gives the product.
    __attribute__((target("avx2"))) void add(__m256i weight, __m256i px)
    {
        const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1,
                                               -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
        const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1,
                                             -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(weight, _mm256_and_si256(px, _mm256_set1_epi32(0xff))));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(weight, _mm256_shuffle_epi8(px, green)));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(weight, _mm256_shuffle_epi8(px, red)));
        total = _mm256_add_epi32(total, weight);
    }
};

// The 3 x 3 neighbours of the pixels x .. x + 7 with base weights by squared
// distance 0, 1, 2, in the lanes of use.
__attribute__((target("avx2"))) inline void focus_fine_taps(const FocusWideRow& row, int x, __m256i s,
                                                            const __m256* base, __m256i use, FocusSums& sums)
{
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            const __m256i sn =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.sel_rows[k] + x - 1 + l)));
            const __m256i px =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rows[k] + static_cast<size_t>(x - 1 + l) * 4));
            sums.add(_mm256_and_si256(use, focus_weigh(base[(k - 1) * (k - 1) + (l - 1) * (l - 1)], s, sn)),
                     px);
        }
}

// The blur of eight 8-bit pixels at a time, for the input columns x0 .. x0 +
// n - 1 (n a multiple of 8) whose neighbours all lie inside the maps (and,
// with the coarse level, whose coarse neighbours do too, with three bytes to
// spare in the coarse selection). The same integers as the pixel loop, for
// strengths whose local strengths stay below 2^31 (and below 256 without
// the coarse level); every weight is at most 1024 over at most 18 taps, so
// every sum is below 2^24 and 256 times every total too, and the means'
// quotients in single precision are exact.
__attribute__((target("avx2"))) void focus_blur_avx2(const FocusWideRow& row, int x0, int n, uint8_t* dst)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256d by_max = _mm256_set1_pd(255.0);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int x = x0; x < x0 + n; x += 8) {
        const __m256i s = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.sel_rows[1] + x)));
        // strength x s / 255, rounded down (exact in doubles).
        const __m256i ts = _mm256_mullo_epi32(s, _mm256_set1_epi32(row.strength));
        const __m128i t_lo = _mm256_cvttpd_epi32(
            _mm256_floor_pd(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(ts)), by_max)));
        const __m128i t_hi = _mm256_cvttpd_epi32(
            _mm256_floor_pd(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(ts, 1)), by_max)));
        const __m256i t = _mm256_inserti128_si256(_mm256_castsi128_si256(t_lo), t_hi, 1);
        FocusSums sums{zero, zero, zero, zero};
        if (!row.coarse) {
            const __m256 base[3] = {_mm256_set1_ps(255.0f), _mm256_cvtepi32_ps(_mm256_i32gather_epi32(row.edge, t, 4)),
                                    _mm256_cvtepi32_ps(_mm256_i32gather_epi32(row.corner, t, 4))};
            focus_fine_taps(row, x, s, base, _mm256_set1_epi32(-1), sums);
        } else {
            const __m256i ax = _mm256_add_epi32(_mm256_set1_epi32(row.ax_of_0 + x), lanes);
            const __m256i use_coarse = _mm256_cmpgt_epi32(t, _mm256_set1_epi32(765));
            if (!_mm256_testz_si256(use_coarse, use_coarse)) {
                const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(ax, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
                // The eight pixels reach up to five coarse columns from (ax >> 1)
                // of the first on: each lane picks its own from those.
                const int first = (row.ax_of_0 + x) >> 1;
                const __m256i pick = _mm256_srli_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32((row.ax_of_0 + x) & 1)), 1);
                // Four columns when the first pixel is even, five when odd:
                // a fifth read past the last one would leave the map.
                const __m256i needed =
                    _mm256_cmpgt_epi32(_mm256_set1_epi32(4 + ((row.ax_of_0 + x) & 1)), lanes);
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        const int cx = first + l - 1;
                        const __m256i sn = _mm256_permutevar8x32_epi32(
                            _mm256_cvtepu8_epi32(
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.coarse_sel_rows[k] + cx - row.csx))),
                            pick);
                        const __m256i px = _mm256_permutevar8x32_epi32(
                            _mm256_maskload_epi32(reinterpret_cast<const int*>(row.coarse_rows[k]) + (cx - row.cox), needed),
                            pick);
                        const __m256 base = _mm256_blendv_ps(
                            _mm256_set1_ps(static_cast<float>(row.upsample[((0 * 2 + row.rp) * 3 + l) * 3 + k])),
                            _mm256_set1_ps(static_cast<float>(row.upsample[((1 * 2 + row.rp) * 3 + l) * 3 + k])),
                            _mm256_castsi256_ps(odd));
                        sums.add(_mm256_and_si256(use_coarse, focus_weigh(base, s, sn)), px);
                    }
            }
            // 64 <= t <= 1019.
            const __m256i use_fine = _mm256_andnot_si256(_mm256_cmpgt_epi32(t, _mm256_set1_epi32(1019)),
                                                         _mm256_cmpgt_epi32(t, _mm256_set1_epi32(63)));
            if (!_mm256_testz_si256(use_fine, use_fine)) {
                const __m256i index = _mm256_min_epi32(t, _mm256_set1_epi32(1019));
                const __m256 base[3] = {_mm256_cvtepi32_ps(_mm256_i32gather_epi32(row.fine[0], index, 4)),
                                        _mm256_cvtepi32_ps(_mm256_i32gather_epi32(row.fine[1], index, 4)),
                                        _mm256_cvtepi32_ps(_mm256_i32gather_epi32(row.fine[2], index, 4))};
                focus_fine_taps(row, x, s, base, use_fine, sums);
            }
        }
        // The means; a pixel without weight keeps its own colour.
        const __m256 tf = _mm256_cvtepi32_ps(sums.total);
        const __m256i none = _mm256_cmpeq_epi32(sums.total, zero);
        const __m256i v =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rows[1] + static_cast<size_t>(x) * 4));
        const __m256i m = _mm256_or_si256(_mm256_or_si256(floor_quotient(sums.s0, tf), _mm256_slli_epi32(floor_quotient(sums.s1, tf), 8)),
                                          _mm256_slli_epi32(floor_quotient(sums.s2, tf), 16));
        __m256i* o = reinterpret_cast<__m256i*>(dst + static_cast<size_t>(x) * 4);
        const __m256i alpha = _mm256_and_si256(_mm256_loadu_si256(o), _mm256_set1_epi32(static_cast<int>(0xff000000u)));
        const __m256i colour = _mm256_blendv_epi8(m, _mm256_and_si256(v, _mm256_set1_epi32(0xffffff)), none);
        _mm256_storeu_si256(o, _mm256_or_si256(colour, alpha));
    }
}

// What the sixteen-pixel form looks up by a pixel's own selection value s
// instead of by its local strength t = strength x s / 255: t never falls as
// s rises, so each test of t is a bound on s, and each weight the eight-pixel
// form gathers by t (all at most 255) is a byte of a 256-entry table that
// four registers hold. Made once for a run of the kernel.
struct FocusByteTables {
    alignas(64) uint8_t edge[256];     // without the coarse level
    alignas(64) uint8_t corner[256];
    alignas(64) uint8_t fine[3][256];  // with it, by squared distance
    // The divisor's multipliers by (s - sn) >> 2 (sharper_weight).
    alignas(64) int32_t reciprocal[64];
    int coarse_from = 256;             // t > 765 for s >= coarse_from
    int fine_from = 256, fine_to = -1; // 64 <= t <= 1019 for s in fine_from .. fine_to
};

// The 8-bit entries of a 256-entry table for the sixteen selection values
// in the low bytes of s8.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) inline __m512i
focus_bytes16(const uint8_t* table, __m512i s8)
{
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), s8, _mm512_load_si512(table + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), s8, _mm512_load_si512(table + 192));
    const __m512i both = _mm512_mask_blend_epi8(_mm512_movepi8_mask(s8), low, high);
    return _mm512_cvtepu8_epi32(_mm512_castsi512_si128(both));
}

// The weights of sixteen pixels' neighbours, less where they are sharper:
// weight / (((s - sn) >> 2) + 1) rounded down, as sharper_weight makes it
// (a multiplication, exact for every weight up to 1024).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) inline __m512i
focus_weigh16(__m512i weight, __m512i s, __m512i sn, const __m512i* reciprocal)
{
    const __m512i step = _mm512_srli_epi32(_mm512_max_epi32(_mm512_sub_epi32(s, sn), _mm512_setzero_si512()), 2);
    const __m512i low = _mm512_permutex2var_epi32(reciprocal[0], step, reciprocal[1]);
    const __m512i high = _mm512_permutex2var_epi32(reciprocal[2], step, reciprocal[3]);
    const __m512i r = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(step, _mm512_set1_epi32(32)), low, high);
    return _mm512_srli_epi32(_mm512_mullo_epi32(weight, r), 16);
}

// The weighted sums of sixteen pixels, as FocusSums.
struct FocusSums16 {
    __m512i s0, s1, s2, total;
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void add(__m512i weight, __m512i px)
    {
        const __m512i green = _mm512_broadcast_i32x4(
            _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1));
        const __m512i red = _mm512_broadcast_i32x4(
            _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1));
        s0 = _mm512_add_epi32(s0, _mm512_madd_epi16(weight, _mm512_and_si512(px, _mm512_set1_epi32(0xff))));
        s1 = _mm512_add_epi32(s1, _mm512_madd_epi16(weight, _mm512_shuffle_epi8(px, green)));
        s2 = _mm512_add_epi32(s2, _mm512_madd_epi16(weight, _mm512_shuffle_epi8(px, red)));
        total = _mm512_add_epi32(total, weight);
    }
};

// The 3 x 3 neighbours of the pixels x .. x + 15 with weights by squared
// distance 0, 1, 2, in the lanes of use.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) inline void
focus_fine_taps16(const FocusWideRow& row, int x, __m512i s, const __m512i* weight, __mmask16 use,
                  const __m512i* reciprocal, FocusSums16& sums)
{
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            const __m512i sn = _mm512_cvtepu8_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sel_rows[k] + x - 1 + l)));
            const __m512i px = _mm512_loadu_si512(row.rows[k] + static_cast<size_t>(x - 1 + l) * 4);
            const int d2 = (k - 1) * (k - 1) + (l - 1) * (l - 1);
            sums.add(_mm512_maskz_mov_epi32(use, focus_weigh16(weight[d2], s, sn, reciprocal)), px);
        }
}

// focus_blur_avx2 sixteen pixels at a time, for the input columns x0 .. x0 +
// n - 1 (n a multiple of 16) that the eight-pixel form may take: the same
// integers lane for lane, with the weights looked up by the selection value
// (FocusByteTables) and the divisions by sharper neighbours' divisors made
// multiplications. The coarse maps are read with masked loads, never past
// the columns the pixels need.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) int
focus_blur_avx512(const FocusWideRow& row, const FocusByteTables& tables, int x0, int n, uint8_t* dst)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i reciprocal[4] = {_mm512_load_si512(tables.reciprocal), _mm512_load_si512(tables.reciprocal + 16),
                                   _mm512_load_si512(tables.reciprocal + 32),
                                   _mm512_load_si512(tables.reciprocal + 48)};
    for (int x = x0; x < x0 + n; x += 16) {
        const __m128i s_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sel_rows[1] + x));
        const __m512i s8 = _mm512_castsi128_si512(s_bytes);
        const __m512i s = _mm512_cvtepu8_epi32(s_bytes);
        FocusSums16 sums{zero, zero, zero, zero};
        if (!row.coarse) {
            const __m512i weight[3] = {_mm512_set1_epi32(255), focus_bytes16(tables.edge, s8),
                                       focus_bytes16(tables.corner, s8)};
            focus_fine_taps16(row, x, s, weight, 0xffff, reciprocal, sums);
        } else {
            const __mmask16 use_coarse = _mm512_cmpge_epi32_mask(s, _mm512_set1_epi32(tables.coarse_from));
            if (use_coarse) {
                const int ax = row.ax_of_0 + x;
                const __mmask16 odd = _mm512_test_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(ax), lanes),
                                                             _mm512_set1_epi32(1));
                // The sixteen pixels reach up to nine coarse columns from
                // (ax >> 1) - 1 + l on: each lane picks its own from those,
                // and nothing past them is read.
                const int first = ax >> 1;
                const __m512i pick = _mm512_srli_epi32(_mm512_add_epi32(lanes, _mm512_set1_epi32(ax & 1)), 1);
                const __mmask16 needed = static_cast<__mmask16>((1u << (8 + (ax & 1))) - 1u);
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        const int cx = first + l - 1;
                        const __m512i sn = _mm512_permutexvar_epi32(
                            pick, _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(needed, row.coarse_sel_rows[k] + cx - row.csx)));
                        const __m512i px = _mm512_permutexvar_epi32(
                            pick, _mm512_maskz_loadu_epi32(needed, row.coarse_rows[k] + static_cast<size_t>(cx - row.cox) * 4));
                        const __m512i base = _mm512_mask_blend_epi32(
                            odd, _mm512_set1_epi32(row.upsample[((0 * 2 + row.rp) * 3 + l) * 3 + k]),
                            _mm512_set1_epi32(row.upsample[((1 * 2 + row.rp) * 3 + l) * 3 + k]));
                        sums.add(_mm512_maskz_mov_epi32(use_coarse, focus_weigh16(base, s, sn, reciprocal)), px);
                    }
            }
            const __mmask16 use_fine = _mm512_cmpge_epi32_mask(s, _mm512_set1_epi32(tables.fine_from)) &
                                       _mm512_cmple_epi32_mask(s, _mm512_set1_epi32(tables.fine_to));
            if (use_fine) {
                const __m512i weight[3] = {focus_bytes16(tables.fine[0], s8), focus_bytes16(tables.fine[1], s8),
                                           focus_bytes16(tables.fine[2], s8)};
                focus_fine_taps16(row, x, s, weight, use_fine, reciprocal, sums);
            }
        }
        // The means, in single precision as the eight-pixel form takes them;
        // a pixel without weight keeps its own colour.
        const __m512 tf = _mm512_cvtepi32_ps(sums.total);
        const __mmask16 none = _mm512_cmpeq_epi32_mask(sums.total, zero);
        // (Both are whole and not negative: truncating is rounding down.)
        const __m512i m0 = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(sums.s0), tf));
        const __m512i m1 = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(sums.s1), tf));
        const __m512i m2 = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(sums.s2), tf));
        const __m512i m = _mm512_or_si512(_mm512_or_si512(m0, _mm512_slli_epi32(m1, 8)), _mm512_slli_epi32(m2, 16));
        const __m512i v = _mm512_loadu_si512(row.rows[1] + static_cast<size_t>(x) * 4);
        uint8_t* o = dst + static_cast<size_t>(x) * 4;
        const __m512i alpha = _mm512_and_si512(_mm512_loadu_si512(o), _mm512_set1_epi32(static_cast<int>(0xff000000u)));
        const __m512i colour = _mm512_mask_blend_epi32(none, m, _mm512_and_si512(v, _mm512_set1_epi32(0xffffff)));
        _mm512_storeu_si512(o, _mm512_or_si512(colour, alpha));
    }
    return n;
}
#endif

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

DepthOfFieldInternal::DepthOfFieldInternal(int layout) : layout(layout)
{
    for (int cp = 0; cp < 2; ++cp)
        for (int rp = 0; rp < 2; ++rp)
            for (int l = 0; l < 3; ++l)
                for (int k = 0; k < 3; ++k)
                    upsample_weights[((cp * 2 + rp) * 3 + l) * 3 + k] =
                        static_cast<int>(1024.0 * upsample_factor(l, cp) * upsample_factor(k, rp));
    edge_weights[0] = corner_weights[0] = 0;
    for (int64_t t = 1; t < table_t; ++t) {
        edge_weights[t] = 65025 / (65025 / (t * t) + 255);
        corner_weights[t] = 65025 / (130050 / (t * t) + 255);
    }
    for (int d2 = 0; d2 < 3; ++d2)
        for (int64_t a = 0; a < table_a; ++a)
            fine_weights[d2][a] = a < 64 ? 0 : 65025 / (d2 * int64_t(132651000) / (a * a) + 255);
}

const std::array<uint32_t, 65> DepthOfFieldInternal::reciprocals = [] {
    std::array<uint32_t, 65> r{};
    for (uint32_t d = 1; d <= 64; ++d)
        r[d] = (65536 + d - 1) / d;
    return r;
}();

int64_t DepthOfFieldInternal::calc_strength(float radius, int level)
{
    const float per_level = radius / static_cast<float>(1 << std::clamp(level, 0, 30));
    const double s = static_cast<double>(per_level) * 255.0 * 0.9;
    if (!(s > 0.0))
        return 0;
    return s >= 9.0e15 ? int64_t(9.0e15) : static_cast<int64_t>(s);
}

template <class T>
void DepthOfFieldInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint& level_position,
                                                   int)
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    constexpr int64_t q = FocusDepth<T>::q;
    const ZGeneralPixelMap* in = input_maps[0];
    const ZGeneralPixelMap* sel = input_maps[1];
    ZGeneralPixelMap* out = output_maps[0];
    if (layout != 3 || !in || !sel || !out)
        return;
    const ZGeneralPixelMap* coarse = has_coarse ? input_maps[2] : nullptr;
    const ZGeneralPixelMap* coarse_sel = has_coarse ? input_maps[3] : nullptr;
    if (has_coarse && (!coarse || !coarse_sel || coarse->inq_width() < 1 || coarse->inq_height() < 1 ||
                       coarse_sel->inq_width() < 1 || coarse_sel->inq_height() < 1))
        return;
    if (sel->inq_width() < 1 || sel->inq_height() < 1)
        return;
    const ZIntRect& r0 = input_rects[0];
    const ZIntRect& r1 = input_rects[1];
    const int w = in->inq_width();
    const int h = in->inq_height();
    // Where the coarse maps start, in coarse pixels of the picture.
    int cox = 0, coy = 0, csx = 0, csy = 0;
    if (has_coarse) {
        cox = (level_position.x - input_rects[2].x0) >> 1;
        coy = (level_position.y - input_rects[2].y0) >> 1;
        csx = (level_position.x - input_rects[3].x0) >> 1;
        csy = (level_position.y - input_rects[3].y0) >> 1;
    }
    auto sel_at = [&](int x, int y) -> int64_t {
        const int sx = std::clamp(x + (r1.x0 - r0.x0), 0, sel->inq_width() - 1);
        const int sy = std::clamp(y + (r1.y0 - r0.y0), 0, sel->inq_height() - 1);
        return reinterpret_cast<const T*>(sel->inq_row(sy))[sx];
    };
    // A sharper neighbour counts less.
    auto sharpen = [&](int64_t weight, int64_t s, int64_t sn) -> int64_t {
        return sn < s ? weight / ((s - sn) / q + 1) : weight;
    };

    // One pixel with every neighbour clamped or skipped as at the borders.
    auto edge_pixel = [&](int x, int y, int ay, T* o) {
        const T* v = reinterpret_cast<const T*>(in->inq_row(y)) + static_cast<size_t>(x) * 4;
        const int64_t s = sel_at(x, y);
        int64_t sums[3] = {0, 0, 0};
        int64_t total = 0;
        auto add = [&](const T* px, int64_t weight) {
            for (int c = 0; c < 3; ++c)
                sums[c] += weight * px[c];
            total += weight;
        };
        if (!has_coarse) {
            int64_t w1 = 0, w2 = 0;
            local_weights(strength * s / M, w1, w2);
            for (int dy = -1; dy <= 1; ++dy) {
                const int ny = std::clamp(y + dy, 0, h - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    if (nx < 0 || nx >= w)
                        continue;
                    const int64_t base = dx == 0 && dy == 0 ? 255 : (dx == 0 || dy == 0 ? w1 : w2);
                    const T* np = reinterpret_cast<const T*>(in->inq_row(ny)) + static_cast<size_t>(nx) * 4;
                    add(np, sharpen(base, s, sel_at(nx, ny)));
                }
            }
        } else {
            const int64_t a = s * strength / M;
            if (a >= 766) {
                const int ax = level_position.x + (x - r0.x0);
                const int cp = ax & 1;
                const int rp = ay & 1;
                for (int k = 0; k < 3; ++k) {
                    const int cy = std::clamp((ay >> 1) - 1 + k - coy, 0, coarse->inq_height() - 1);
                    const int sy = std::clamp((ay >> 1) - 1 + k - csy, 0, coarse_sel->inq_height() - 1);
                    for (int l = 0; l < 3; ++l) {
                        const int cx = (ax >> 1) - 1 + l - cox;
                        const int sx = (ax >> 1) - 1 + l - csx;
                        if (cx < 0 || cx >= coarse->inq_width() || sx < 0 || sx >= coarse_sel->inq_width())
                            continue;
                        const int64_t sn = reinterpret_cast<const T*>(coarse_sel->inq_row(sy))[sx];
                        const T* cpx = reinterpret_cast<const T*>(coarse->inq_row(cy)) + static_cast<size_t>(cx) * 4;
                        add(cpx, sharpen(inq_upsample_weight(cp, rp, l, k), s, sn));
                    }
                }
            }
            if (a >= 64 && a <= 1019) {
                for (int dy = -1; dy <= 1; ++dy) {
                    const int ny = std::clamp(y + dy, 0, h - 1);
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        if (nx < 0 || nx >= w)
                            continue;
                        const int64_t base = fine_weights[dy * dy + dx * dx][a];
                        const T* np = reinterpret_cast<const T*>(in->inq_row(ny)) + static_cast<size_t>(nx) * 4;
                        add(np, sharpen(base, s, sel_at(nx, ny)));
                    }
                }
            }
        }
        for (int c = 0; c < 3; ++c)
            o[c] = total > 0 ? static_cast<T>(sums[c] / total) : v[c];
    };

    // Inside the maps nothing needs clamping: the neighbours' rows are looked
    // up once per row, and every weight is at most 1024 and every divisor of a
    // sharper neighbour at most 64, so the division is a multiplication
    // (sharper_weight) and the sums stay within 32 bits.
    const int sel_dx = r1.x0 - r0.x0;
    const int sel_w = sel->inq_width();
    const int sel_h = sel->inq_height();
    constexpr int shift = FocusDepth<T>::shift;
    // Columns whose neighbours all lie inside the picture and the selection.
    const int fast_x0 = std::max({r0.x0, 1, 1 - sel_dx});
    const int fast_x1 = std::min({r0.x1, w - 1, sel_w - 1 - sel_dx});
    // At 8 bits, eight pixels at a time where every local strength has its
    // table entry (without the coarse level) or stays below 2^31.
    bool wide = false;
#if ORVENNA_WIDE_ROWS
    wide = sizeof(T) == 1 && strength >= 0 && (has_coarse ? strength < (int64_t(1) << 23) : strength < table_t) &&
           has_avx2_rows();
    FocusWideRow wide_row{};
    int32_t wide_edge[table_t];
    int32_t wide_corner[table_t];
    std::vector<int32_t> wide_fine;
    int32_t wide_upsample[36];
    if (wide) {
        for (int i = 0; i < table_t; ++i) {
            wide_edge[i] = static_cast<int32_t>(edge_weights[i]);
            wide_corner[i] = static_cast<int32_t>(corner_weights[i]);
        }
        if (has_coarse) {
            wide_fine.resize(3 * table_a);
            for (int d2 = 0; d2 < 3; ++d2)
                for (int i = 0; i < table_a; ++i)
                    wide_fine[static_cast<size_t>(d2 * table_a + i)] = static_cast<int32_t>(fine_weights[d2][i]);
            for (int d2 = 0; d2 < 3; ++d2)
                wide_row.fine[d2] = wide_fine.data() + d2 * table_a;
        }
        std::copy(upsample_weights, upsample_weights + 36, wide_upsample);
        wide_row.coarse = has_coarse;
        wide_row.cox = cox;
        wide_row.csx = csx;
        wide_row.ax_of_0 = level_position.x - r0.x0;
        wide_row.strength = static_cast<int>(strength);
        wide_row.edge = wide_edge;
        wide_row.corner = wide_corner;
        wide_row.upsample = wide_upsample;
    }
    // Sixteen pixels at a time where the processor has the byte permutes.
    const bool wide16 = wide && sixteen_wide && has_avx512vbmi_rows();
    FocusByteTables byte_tables;
    if (wide16) {
        for (int v = 0; v < 256; ++v) {
            const int64_t t = strength * v / M;
            const int64_t local = std::min<int64_t>(t, table_t - 1);
            byte_tables.edge[v] = static_cast<uint8_t>(edge_weights[local]);
            byte_tables.corner[v] = static_cast<uint8_t>(corner_weights[local]);
            for (int d2 = 0; d2 < 3; ++d2)
                byte_tables.fine[d2][v] = static_cast<uint8_t>(fine_weights[d2][std::min<int64_t>(t, table_a - 1)]);
            if (t > 765 && byte_tables.coarse_from > v)
                byte_tables.coarse_from = v;
            if (t >= 64 && t <= 1019) {
                byte_tables.fine_from = std::min(byte_tables.fine_from, v);
                byte_tables.fine_to = v;
            }
        }
        for (int step = 0; step < 64; ++step)
            byte_tables.reciprocal[step] = static_cast<int32_t>(reciprocals[static_cast<size_t>(step) + 1]);
    }
    // The input columns whose block of eight the wide form takes: with the
    // coarse level, those whose level columns lie in cx_lo .. cx_hi and
    // whose coarse selection has three bytes to spare past the last tap.
    int wide_x0 = fast_x0, wide_x1 = fast_x1;
    if (wide && has_coarse) {
        const int lo = 2 * std::max(1 + cox, 1 + csx);
        const int hi = 2 * std::min(coarse->inq_width() - 2 + cox, coarse_sel->inq_width() - 5 + csx) + 1;
        wide_x0 = std::max(wide_x0, lo - wide_row.ax_of_0);
        wide_x1 = std::min(wide_x1, hi + 1 - wide_row.ax_of_0);
    }
#endif
    for (int y = r0.y0; y < r0.y1; ++y) {
        // Indexed by the input's column x.
        T* dst = reinterpret_cast<T*>(out->inq_row(output_position.y + y - r0.y0)) +
                 (static_cast<std::ptrdiff_t>(output_position.x) - r0.x0) * 4;
        const int ay = level_position.y + (y - r0.y0);
        const T* rows[3];
        const T* sel_rows[3];
        for (int k = 0; k < 3; ++k) {
            // A neighbour row past the picture's edge is its edge row, in the
            // picture and in the selection.
            const int ny = std::clamp(y - 1 + k, 0, h - 1);
            rows[k] = reinterpret_cast<const T*>(in->inq_row(ny));
            sel_rows[k] =
                reinterpret_cast<const T*>(sel->inq_row(std::clamp(ny + (r1.y0 - r0.y0), 0, sel_h - 1))) + sel_dx;
        }
        const T* coarse_rows[3] = {};
        const T* coarse_sel_rows[3] = {};
        int cx_lo = 0, cx_hi = 0;
        if (has_coarse) {
            for (int k = 0; k < 3; ++k) {
                coarse_rows[k] = reinterpret_cast<const T*>(
                    coarse->inq_row(std::clamp((ay >> 1) - 1 + k - coy, 0, coarse->inq_height() - 1)));
                coarse_sel_rows[k] = reinterpret_cast<const T*>(
                    coarse_sel->inq_row(std::clamp((ay >> 1) - 1 + k - csy, 0, coarse_sel->inq_height() - 1)));
            }
            // Level columns ax whose three coarse columns (ax >> 1) - 1 ..
            // (ax >> 1) + 1 lie inside both coarse maps.
            cx_lo = 2 * std::max(1 + cox, 1 + csx);
            cx_hi = 2 * std::min(coarse->inq_width() - 2 + cox, coarse_sel->inq_width() - 2 + csx) + 1;
        }
        const int rp = ay & 1;
        for (int x = r0.x0; x < r0.x1; ++x) {
#if ORVENNA_WIDE_ROWS
            if (wide && x >= wide_x0 && x + 8 <= wide_x1) {
                const int n = (wide_x1 - x) & ~7;
                for (int k = 0; k < 3; ++k) {
                    wide_row.rows[k] = reinterpret_cast<const uint8_t*>(rows[k]);
                    wide_row.sel_rows[k] = reinterpret_cast<const uint8_t*>(sel_rows[k]);
                    wide_row.coarse_rows[k] = reinterpret_cast<const uint8_t*>(coarse_rows[k]);
                    wide_row.coarse_sel_rows[k] = reinterpret_cast<const uint8_t*>(coarse_sel_rows[k]);
                }
                wide_row.rp = rp;
                const int done = wide16 ? focus_blur_avx512(wide_row, byte_tables, x, n & ~15,
                                                            reinterpret_cast<uint8_t*>(dst))
                                        : 0;
                if (done < n)
                    focus_blur_avx2(wide_row, x + done, n - done, reinterpret_cast<uint8_t*>(dst));
                x += n - 1;
                continue;
            }
#endif
            T* o = dst + static_cast<std::ptrdiff_t>(x) * 4;
            const int ax = level_position.x + (x - r0.x0);
            if (x < fast_x0 || x >= fast_x1 || (has_coarse && (ax < cx_lo || ax > cx_hi))) {
                edge_pixel(x, y, ay, o);
                continue;
            }
            const int s = sel_rows[1][x];
            uint32_t s0 = 0, s1 = 0, s2 = 0, total = 0;
            auto add = [&](const T* px, uint32_t weight) {
                s0 += weight * px[0];
                s1 += weight * px[1];
                s2 += weight * px[2];
                total += weight;
            };
            auto weigh = [&](uint32_t weight, int sn) -> uint32_t {
                return sn < s ? sharper_weight(weight, ((s - sn) >> shift) + 1) : weight;
            };
            if (!has_coarse) {
                int64_t w1 = 0, w2 = 0;
                local_weights(strength * s / M, w1, w2);
                const uint32_t weights[3][3] = {{uint32_t(w2), uint32_t(w1), uint32_t(w2)},
                                                {uint32_t(w1), 255, uint32_t(w1)},
                                                {uint32_t(w2), uint32_t(w1), uint32_t(w2)}};
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        add(rows[k] + static_cast<size_t>(x - 1 + l) * 4, weigh(weights[k][l], sel_rows[k][x - 1 + l]));
            } else {
                const int64_t a = static_cast<int64_t>(s) * strength / M;
                if (a >= 766) {
                    const int cp = ax & 1;
                    for (int k = 0; k < 3; ++k)
                        for (int l = 0; l < 3; ++l) {
                            const int cx = (ax >> 1) - 1 + l;
                            add(coarse_rows[k] + static_cast<size_t>(cx - cox) * 4,
                                weigh(uint32_t(inq_upsample_weight(cp, rp, l, k)), coarse_sel_rows[k][cx - csx]));
                        }
                }
                if (a >= 64 && a <= 1019) {
                    for (int k = 0; k < 3; ++k)
                        for (int l = 0; l < 3; ++l) {
                            const int d2 = (k - 1) * (k - 1) + (l - 1) * (l - 1);
                            add(rows[k] + static_cast<size_t>(x - 1 + l) * 4,
                                weigh(uint32_t(fine_weights[d2][a]), sel_rows[k][x - 1 + l]));
                        }
                }
            }
            if (total > 0) {
                o[0] = static_cast<T>(s0 / total);
                o[1] = static_cast<T>(s1 / total);
                o[2] = static_cast<T>(s2 / total);
            } else {
                const T* v = rows[1] + static_cast<size_t>(x) * 4;
                o[0] = v[0];
                o[1] = v[1];
                o[2] = v[2];
            }
        }
    }
}

template class DepthOfFieldInternalTyped<uint8_t>;
template class DepthOfFieldInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaDepthOfFieldOp::MetaDepthOfFieldOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to smart blur"), 0),
      radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the smart blur area in pixels"), true, 0.01f,
                  0.0f, 10.0f, 0.0f, 2.5f, 0.0f, false, false)
{
}

const MetaParameter* MetaDepthOfFieldOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &radius_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaDepthOfFieldOp::inq_type_id() const
{
    return OpTypeIds::depth_of_field;
}

QString MetaDepthOfFieldOp::inq_name() const
{
    return QObject::tr("Depth Of Field");
}

QStringList MetaDepthOfFieldOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaDepthOfFieldOp::inq_description() const
{
    return QStringLiteral("Increase the Radius to soften your picture. ");
}

PixelMapOperation* MetaDepthOfFieldOp::create_operation()
{
    return new DepthOfFieldOp(this);
}

DepthOfFieldOp::DepthOfFieldOp(MetaDepthOfFieldOp* meta)
    : PixelMapOperation(meta), area(1, &meta->area_meta, this), radius(1, &meta->radius_meta, this)
{
}

DepthOfFieldOp::~DepthOfFieldOp() = default;

PixelMapContainerBase* DepthOfFieldOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    switch (input) {
    case 0:
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    case 1:
        return selection_container(in, area.inq_value(), level, covered);
    case 2:
        // Slot 0 of the output is its own request's view.
        if (ZVirtualGeneralPixelMap* out = inq_output(0))
            return out->inq_level_container(level + 1, covered, input_slot);
        break;
    case 3:
        return selection_container(in, area.inq_value(), level + 1, covered, second_slot);
    default:
        break;
    }
    covered.set_empty();
    return nullptr;
}

Parameter* DepthOfFieldOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &radius;
    default:
        return nullptr;
    }
}

float DepthOfFieldOp::inq_radius_pixels() const
{
    if (const ZVirtualGeneralPixelMap* out = inq_output(0))
        return radius.inq_pixels(*out);
    if (const ZVirtualGeneralPixelMap* in = const_cast<DepthOfFieldOp*>(this)->inq_input_map(0))
        return radius.inq_pixels(*in);
    return 0.0f;
}

void DepthOfFieldOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter == &area && ((inq_output(0) && area.inq_value() == 0) || (!inq_output(0) && area.inq_value() != 0)))
        create_outputs(0, nullptr);
    if (inq_output(0))
        invalidate_after_change(this, area, parameter, inq_input_map(0));
}

void DepthOfFieldOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void DepthOfFieldOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_selection_ids().isEmpty() || area.inq_value() == 0) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    auto* out = output_like(in);
    // Each level is this kind's own blur of that level, never an average of
    // the finer one: the finer level is built from it.
    out->inq_component()->set_derive_mode(ZVirtualGeneralPixelMapComponent::derive_never);
    set_output(0, out);
}

void DepthOfFieldOp::check_components()
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_selection(area.inq_value()))
        return;
    const QList<int> ids = in->inq_selection_ids();
    if (ids.isEmpty())
        return;
    if (OperationNet* net = inq_net())
        net->set_parameter(&area, ids.first());
    else
        area.set_value(ids.first());
}

void DepthOfFieldOp::create_kernel()
{
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<DepthOfFieldInternal, DepthOfFieldInternalTyped>(in->inq_depth(),
                                                                                          layout_of(in)));
}

bool DepthOfFieldOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!kernel || !out || !in)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    const float pixels = inq_radius_pixels();
    const int d = 1 << std::clamp(level, 0, 30);
    bool coarse = false;
    if (pixels > static_cast<float>(d) && level + 1 < out->inq_n_levels()) {
        // The coarser output first, over the area and the reach of its taps.
        ZIntRect grown = r;
        grown.inflate(2 * d);
        grown.intersect(in->inq_rect());
        in->expand_rect_to_level(grown, level + 1);
        if (!compute_area(level + 1, 0, OutputAreaMap(grown)))
            return false;
        coarse = true;
    }
    uses_coarse = coarse;
    kernel->has_coarse = coarse;
    kernel->strength = DepthOfFieldInternal::calc_strength(pixels, level);
    const bool done = run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
    uses_coarse = false;
    return done;
}

void DepthOfFieldOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || changed.bounds.is_empty())
        return;
    const int n = ceil_pixels(inq_radius_pixels());
    // A radius of at most one pixel needs no coarser level (and no logarithm
    // of 0).
    const int top = n <= 1 ? 0 : static_cast<int>(std::ceil(std::log(static_cast<float>(n)) / std::log(2.0f)));
    // The reach of the taps grows level by level from the requested area;
    // what the input already holds is taken along as it stands. Growing it
    // with the reach as well would ask for a wider input at every change
    // (the last request's area is valid by then), so that a drag would
    // widen, and reallocate, the whole chain above at every few steps.
    ZIntRect reach = changed.bounds;
    ZIntRect r = reach;
    ZVirtualGeneralPixelMapComponent* layer = in->inq_selection(area.inq_value());
    for (int o = level; o <= std::max(level, top) && o < 30; ++o) {
        reach.inflate(2 << o);
        reach.intersect(in->inq_rect());
        if (reach.is_empty())
            break;
        in->expand_rect_to_level(reach, o + 1);
        r.unite(reach);
        const ZIntRect valid = in->inq_valid_area(o);
        if (!valid.is_empty())
            r.unite(valid);
        if (layer && !layer->inq_valid_area(o).is_empty())
            r.unite(layer->inq_valid_area(o));
    }
    r.intersect(out->inq_rect());
    changed.bounds = r;
    if (area.inq_value() != 0 && !r.is_empty())
        changed.unite(area.inq_value(), r);
}

float DepthOfFieldOp::inq_level_cost(int level)
{
    const int c = ceil_pixels(inq_radius_pixels()) / (1 << std::clamp(level, 0, 30));
    return std::log(static_cast<float>(std::max(1, c)));
}

void DepthOfFieldOp::expand_request(ZIntRect& rect, int level, int input)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // The 3 x 3 neighbourhood reaches one pixel of the level even when the
    // radius is below it.
    const int margin = input >= 2 ? 2 << level : std::max(trunc_pixels(inq_radius_pixels()), 1 << level);
    shrink_inside(rect, margin, *out, level);
}
