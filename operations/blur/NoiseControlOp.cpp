#include "operations/blur/NoiseControlOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/WideRows.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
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

constexpr int finest_coarse_level = 5;

// One 8-bit row's view of the maps for the wide tap sums.
struct NoiseControlWideRow {
    const uint8_t* orow;      // the unprocessed picture's row, from the row's first pixel
    const uint8_t* ocrows[3]; // the coarse rows of both pictures above, at and below
    const uint8_t* pcrows[3];
    int vw[3];                // the rows' weights
    int t, d;                 // 2^d - 1 and d, d the levels between the fine and the coarse maps
    int x0, x30;              // the first pixel's column in the processed and unprocessed coarse numbering
    int pcw, ocw;             // the coarse maps' widths
    const int32_t* table;     // NoiseControlInternal::wide_table
    int32_t noise_k;          // the constant the table is made with
};

// Per depth: how a colour distance is brought to the weight formula's range.
template <class T>
struct NoiseDepth;

template <>
struct NoiseDepth<uint8_t> {
    static int64_t distance(int64_t sum) { return std::min<int64_t>(sum, 16065); }
};

template <>
struct NoiseDepth<uint16_t> {
    static int64_t distance(int64_t sum) { return std::min<int64_t>(sum >> 16, 1073659905); }
};

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

void NoiseControlInternal::set_parameters(float noise_amount, float texture_control)
{
    const double a = std::clamp(static_cast<double>(noise_amount), 0.0, 1.0);
    const double t = std::clamp(static_cast<double>(texture_control), 0.0, 1.0);
    noise_k = static_cast<int>(std::pow(32.0 * a, 4.0) + 1.0);
    texture_k = static_cast<int>(t * 64.0 * 64.0 + 1.0);
    const int64_t nk = noise_k;
    weight_table.clear();
    for (int64_t w = 0; w * w <= 255 * nk; ++w)
        weight_table.push_back(static_cast<uint16_t>((nk << 8) / (w * w + nk)));
    table_k = noise_k;
    wide_table.assign(static_cast<size_t>(wide_distance_cap) + 1, 0);
    std::copy_n(weight_table.begin(), std::min(weight_table.size(), wide_table.size()), wide_table.begin());
}

#if ORVENNA_WIDE_ROWS
namespace {

// Channel ch of eight four-byte pixels.
__attribute__((target("avx2"))) inline __m256i channel(__m256i px, int ch)
{
    return _mm256_and_si256(_mm256_srl_epi32(px, _mm_cvtsi32_si128(8 * ch)), _mm256_set1_epi32(0xff));
}

// The four coarse pixels of a row from column first - 1 on, each column
// clamped into the row (0 .. last), in the low half.
__attribute__((target("avx2"))) inline __m256i coarse_window(const uint8_t* row, int first, int last)
{
    if (first >= 1 && first + 2 <= last)
        return _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(first - 1) * 4)));
    int32_t px[4];
    for (int j = 0; j < 4; ++j)
        std::memcpy(&px[j], row + static_cast<size_t>(std::clamp(first - 1 + j, 0, last)) * 4, 4);
    return _mm256_setr_epi32(px[0], px[1], px[2], px[3], 0, 0, 0, 0);
}

// The filter sums of eight 8-bit pixels of a row at a time, from pixel from on
// (to the last whole group of eight below width): sums[ch][c] and totals[c]
// as the tap loop in control_region makes them, in 32 bits (the caller
// checks they fit). The taps' columns are clamped into the coarse maps and
// their weights zeroed where the plain loop skips them. With eight or more
// pixels to a coarse column (d >= 3) the eight pixels reach at most four
// coarse columns of each row, read once and spread to the lanes by a
// permutation; with fewer each tap is gathered.
__attribute__((target("avx2"))) int noise_taps_avx2(const NoiseControlWideRow& row, int from, int width,
                                                    int32_t* const* sums, int32_t* totals)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i t = _mm256_set1_epi32(row.t);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pc_last = _mm256_set1_epi32(row.pcw - 1);
    const __m256i oc_last = _mm256_set1_epi32(row.ocw - 1);
    const __m256i distance_cap = _mm256_set1_epi32(NoiseControlInternal::wide_distance_cap);
    const int* table = row.table;
    const __m128i shift = _mm_cvtsi32_si128(row.d);
    const bool windowed = row.d >= 3;
    int c = from;
    for (; c + 8 <= width; c += 8) {
        const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(row.x0 + c), lanes);
        const __m256i x3 = _mm256_add_epi32(_mm256_set1_epi32(row.x30 + c), lanes);
        const __m256i u = _mm256_sra_epi32(x, shift);
        const __m256i u3 = _mm256_sra_epi32(x3, shift);
        const __m256i fx = _mm256_and_si256(x, t);
        const __m256i hw[3] = {_mm256_sub_epi32(t, fx), t, fx};
        const __m256i op = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.orow + static_cast<size_t>(c) * 4));
        const __m256i o_ch[3] = {channel(op, 0), channel(op, 1), channel(op, 2)};
        // The lanes' first tap column in the windows.
        const int first = (row.x0 + c) >> row.d;
        const int first3 = (row.x30 + c) >> row.d;
        const __m256i rel = _mm256_sub_epi32(u, _mm256_set1_epi32(first));
        const __m256i rel3 = _mm256_sub_epi32(u3, _mm256_set1_epi32(first3));
        __m256i pwin[3] = {zero, zero, zero};
        __m256i owin[3] = {zero, zero, zero};
        if (windowed)
            for (int ky = 0; ky < 3; ++ky)
                if (row.vw[ky] != 0) {
                    pwin[ky] = coarse_window(row.pcrows[ky], first, row.pcw - 1);
                    owin[ky] = coarse_window(row.ocrows[ky], first3, row.ocw - 1);
                }
        __m256i s[3] = {zero, zero, zero};
        __m256i total = zero;
        for (int kx = 0; kx < 3; ++kx) {
            const __m256i col = _mm256_add_epi32(u, _mm256_set1_epi32(kx - 1));
            const __m256i col3 = _mm256_add_epi32(u3, _mm256_set1_epi32(kx - 1));
            // Inside both coarse maps: 0 <= col <= pcw - 1 and the same for col3.
            const __m256i outside = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpgt_epi32(zero, col), _mm256_cmpgt_epi32(col, pc_last)),
                _mm256_or_si256(_mm256_cmpgt_epi32(zero, col3), _mm256_cmpgt_epi32(col3, oc_last)));
            const __m256i colc = _mm256_min_epi32(_mm256_max_epi32(col, zero), pc_last);
            const __m256i col3c = _mm256_min_epi32(_mm256_max_epi32(col3, zero), oc_last);
            const __m256i h = _mm256_andnot_si256(outside, hw[kx]);
            const __m256i at = _mm256_add_epi32(rel, _mm256_set1_epi32(kx));
            const __m256i at3 = _mm256_add_epi32(rel3, _mm256_set1_epi32(kx));
            for (int ky = 0; ky < 3; ++ky) {
                if (row.vw[ky] == 0)
                    continue;
                const __m256i ctap =
                    windowed ? _mm256_permutevar8x32_epi32(owin[ky], at3)
                             : _mm256_i32gather_epi32(reinterpret_cast<const int*>(row.ocrows[ky]), col3c, 4);
                __m256i dist = zero;
                for (int ch = 0; ch < 3; ++ch) {
                    const __m256i diff =
                        _mm256_sub_epi32(channel(ctap, ch), o_ch[ch]);
                    dist = _mm256_add_epi32(dist, _mm256_mullo_epi32(diff, diff));
                }
                const __m256i base = _mm256_i32gather_epi32(table, _mm256_min_epi32(dist, distance_cap), 4);
                const __m256i f = _mm256_mullo_epi32(base, _mm256_mullo_epi32(h, _mm256_set1_epi32(row.vw[ky])));
                const __m256i ptap =
                    windowed ? _mm256_permutevar8x32_epi32(pwin[ky], at)
                             : _mm256_i32gather_epi32(reinterpret_cast<const int*>(row.pcrows[ky]), colc, 4);
                for (int ch = 0; ch < 3; ++ch)
                    s[ch] = _mm256_add_epi32(s[ch], _mm256_mullo_epi32(f, channel(ptap, ch)));
                total = _mm256_add_epi32(total, f);
            }
        }
        for (int ch = 0; ch < 3; ++ch)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[ch] + c), s[ch]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(totals + c), total);
    }
    return c;
}

// The eight coarse pixels of a row from column first - 1 on, each column
// clamped into the row (0 .. last).
__attribute__((target("avx2"))) inline __m256i coarse_window8(const uint8_t* row, int first, int last)
{
    if (first >= 1 && first + 6 <= last)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + static_cast<size_t>(first - 1) * 4));
    int32_t px[8];
    for (int j = 0; j < 8; ++j)
        std::memcpy(&px[j], row + static_cast<size_t>(std::clamp(first - 1 + j, 0, last)) * 4, 4);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
}

// Channel ch of sixteen four-byte pixels.
__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) inline __m512i channel16(__m512i px, int ch, __m512i low)
{
    return _mm512_and_si512(_mm512_srli_epi32(px, static_cast<unsigned>(8 * ch)), low);
}

// The weights wide_table holds for sixteen colour distances w (at most
// wide_distance_cap), worked out in place of looked up: (nk << 8) / (w^2 +
// nk), 0 past the table's end as there the divisor passes 256 nk. The
// quotient is estimated from a reciprocal to within a sixtieth, so its
// whole part is off by one at most, and set right by the remainder (all
// below 2^31: nk <= 2^20 + 1, w^2 < 2^28).
__attribute__((target("avx512f,avx512dq,avx512vl,avx2"))) inline __m512i noise_weights16(__m512i w, __m512i nk,
                                                                                      __m512i nk_256, __m512 nk_256f)
{
    const __m512i divisor = _mm512_add_epi32(_mm512_mullo_epi32(w, w), nk);
    __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(nk_256f, _mm512_rcp14_ps(_mm512_cvtepi32_ps(divisor))));
    const __m512i r = _mm512_sub_epi32(nk_256, _mm512_mullo_epi32(q, divisor));
    const __m512i one = _mm512_set1_epi32(1);
    q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(r, _mm512_setzero_si512()), q, one);
    return _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(r, divisor), q, one);
}

// The same sums sixteen pixels at a time in AVX-512 registers, lane for
// lane the arithmetic of noise_taps_avx2 but for the weights, worked out
// by noise_weights16 (only with d >= 2, where sixteen pixels and their
// taps reach at most eight coarse columns of each row: the drag's level
// has d = 3). Answers how many pixels it did (a multiple of 16).
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2"))) int noise_taps_avx512(const NoiseControlWideRow& row,
                                                                              int width, int32_t* const* sums,
                                                                              int32_t* totals)
{
    if (row.d < 2)
        return 0;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i t = _mm512_set1_epi32(row.t);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i pc_last = _mm512_set1_epi32(row.pcw - 1);
    const __m512i oc_last = _mm512_set1_epi32(row.ocw - 1);
    const __m512i distance_cap = _mm512_set1_epi32(NoiseControlInternal::wide_distance_cap);
    const __m512i low = _mm512_set1_epi32(0xff);
    const __m512i nk = _mm512_set1_epi32(row.noise_k);
    const __m512i nk_256 = _mm512_set1_epi32(row.noise_k << 8);
    const __m512 nk_256f = _mm512_set1_ps(static_cast<float>(row.noise_k << 8));
    const __m128i shift = _mm_cvtsi32_si128(row.d);
    int c = 0;
    for (; c + 16 <= width; c += 16) {
        const __m512i x = _mm512_add_epi32(_mm512_set1_epi32(row.x0 + c), lanes);
        const __m512i x3 = _mm512_add_epi32(_mm512_set1_epi32(row.x30 + c), lanes);
        const __m512i u = _mm512_sra_epi32(x, shift);
        const __m512i u3 = _mm512_sra_epi32(x3, shift);
        const __m512i fx = _mm512_and_si512(x, t);
        const __m512i hw[3] = {_mm512_sub_epi32(t, fx), t, fx};
        const __m512i op = _mm512_loadu_si512(row.orow + static_cast<size_t>(c) * 4);
        const int first = (row.x0 + c) >> row.d;
        const int first3 = (row.x30 + c) >> row.d;
        const __m512i rel = _mm512_sub_epi32(u, _mm512_set1_epi32(first));
        const __m512i rel3 = _mm512_sub_epi32(u3, _mm512_set1_epi32(first3));
        __m512i pwin[3] = {zero, zero, zero};
        __m512i owin[3] = {zero, zero, zero};
        for (int ky = 0; ky < 3; ++ky)
            if (row.vw[ky] != 0) {
                pwin[ky] = _mm512_castsi256_si512(coarse_window8(row.pcrows[ky], first, row.pcw - 1));
                owin[ky] = _mm512_castsi256_si512(coarse_window8(row.ocrows[ky], first3, row.ocw - 1));
            }
        __m512i s[3] = {zero, zero, zero};
        __m512i total = zero;
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx) {
            const __m512i col = _mm512_add_epi32(u, _mm512_set1_epi32(kx - 1));
            const __m512i col3 = _mm512_add_epi32(u3, _mm512_set1_epi32(kx - 1));
            const __mmask16 inside = _mm512_cmpge_epi32_mask(col, zero) & _mm512_cmple_epi32_mask(col, pc_last) &
                                     _mm512_cmpge_epi32_mask(col3, zero) & _mm512_cmple_epi32_mask(col3, oc_last);
            const __m512i h = _mm512_maskz_mov_epi32(inside, hw[kx]);
            const __m512i at = _mm512_add_epi32(rel, _mm512_set1_epi32(kx));
            const __m512i at3 = _mm512_add_epi32(rel3, _mm512_set1_epi32(kx));
#pragma GCC unroll 3
            for (int ky = 0; ky < 3; ++ky) {
                if (row.vw[ky] == 0)
                    continue;
                const __m512i ctap = _mm512_permutexvar_epi32(at3, owin[ky]);
                // The squared colour distance from the channels' distances
                // as bytes: blue and red as the two words of a lane, green
                // alone, each pair multiplied and added.
                const __m512i apart = _mm512_or_si512(_mm512_subs_epu8(ctap, op), _mm512_subs_epu8(op, ctap));
                const __m512i blue_red = _mm512_and_si512(apart, _mm512_set1_epi32(0x00ff00ff));
                const __m512i green = channel16(apart, 1, low);
                const __m512i dist =
                    _mm512_add_epi32(_mm512_madd_epi16(blue_red, blue_red), _mm512_madd_epi16(green, green));
                const __m512i base = noise_weights16(_mm512_min_epi32(dist, distance_cap), nk, nk_256, nk_256f);
                const __m512i f = _mm512_mullo_epi32(base, _mm512_mullo_epi32(h, _mm512_set1_epi32(row.vw[ky])));
                const __m512i ptap = _mm512_permutexvar_epi32(at, pwin[ky]);
#pragma GCC unroll 3
                for (int ch = 0; ch < 3; ++ch)
                    s[ch] = _mm512_add_epi32(s[ch], _mm512_mullo_epi32(f, channel16(ptap, ch, low)));
                total = _mm512_add_epi32(total, f);
            }
        }
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch)
            _mm512_storeu_si512(sums[ch] + c, s[ch]);
        _mm512_storeu_si512(totals + c, total);
    }
    return c;
}

// The texture floor and the split of the row's sums for the diffusion
// (NoiseControlInternal::split_step), four pixels at a time from the wide
// sums: total = max(total, floor[brightest]), each sum raised by (that
// rise) x the pixel's channel, then 256 sum = q_base x total + r_base. All
// in doubles: every number is a whole one below 2^52 (the caller checks
// that sums and totals stay below 2^31 and 2^24), so products and sums are
// exact. One division per pixel, for the total's reciprocal: the quotients
// 256 sum x (1 / total), below 2^41, are off by less than 2^-11 (two
// roundings of 2^-53 each), so their floors are the whole quotients or one
// either side, which the remainder (exact, below 2^25) sets right.
// Answers how many pixels it did (a multiple of 4).
__attribute__((target("avx2,fma"))) int noise_split_avx2(const uint8_t* prow, int width, const int32_t* const* sums,
                                                        const int32_t* totals, const int32_t* floors,
                                                        int32_t* total_out, int32_t* const* q_out,
                                                        int32_t* const* r_out)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d scale = _mm256_set1_pd(256.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m128i low_byte = _mm_set1_epi32(0xff);
    int c = 0;
    for (; c + 4 <= width; c += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prow + static_cast<size_t>(c) * 4));
        const __m128i ch0 = _mm_and_si128(px, low_byte);
        const __m128i ch1 = _mm_and_si128(_mm_srli_epi32(px, 8), low_byte);
        const __m128i ch2 = _mm_and_si128(_mm_srli_epi32(px, 16), low_byte);
        const __m128i brightest = _mm_max_epi32(_mm_max_epi32(ch0, ch1), ch2);
        const __m256d floor_weight = _mm256_cvtepi32_pd(_mm_i32gather_epi32(floors, brightest, 4));
        const __m256d old_total =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(totals + c)));
        const __m256d total = _mm256_max_pd(old_total, floor_weight);
        const __m256d rise = _mm256_sub_pd(total, old_total);
        const __m128i channels[3] = {ch0, ch1, ch2};
        const __m256d inverse = _mm256_div_pd(one, total);
        for (int ch = 0; ch < 3; ++ch) {
            const __m256d sum = _mm256_fmadd_pd(
                rise, _mm256_cvtepi32_pd(channels[ch]),
                _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums[ch] + c))));
            const __m256d b = _mm256_mul_pd(sum, scale);
            __m256d q = _mm256_round_pd(_mm256_mul_pd(b, inverse), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            __m256d r = _mm256_fnmadd_pd(q, total, b);
            const __m256d under = _mm256_cmp_pd(r, zero, _CMP_LT_OQ);
            q = _mm256_sub_pd(q, _mm256_and_pd(under, one));
            r = _mm256_add_pd(r, _mm256_and_pd(under, total));
            const __m256d over = _mm256_cmp_pd(r, total, _CMP_GE_OQ);
            q = _mm256_add_pd(q, _mm256_and_pd(over, one));
            r = _mm256_sub_pd(r, _mm256_and_pd(over, total));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q_out[ch] + c), _mm256_cvttpd_epi32(q));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r_out[ch] + c), _mm256_cvttpd_epi32(r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(total_out + c), _mm256_cvttpd_epi32(total));
    }
    return c;
}

// The same split eight pixels at a time in AVX-512 registers, lane for
// lane the arithmetic of noise_split_avx2. Answers how many pixels it did
// (a multiple of 8).
__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) int noise_split_avx512(
    const uint8_t* prow, int width, const int32_t* const* sums, const int32_t* totals, const int32_t* floors,
    int32_t* total_out, int32_t* const* q_out, int32_t* const* r_out)
{
    const __m512d zero = _mm512_setzero_pd();
    const __m512d scale = _mm512_set1_pd(256.0);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m256i low_byte = _mm256_set1_epi32(0xff);
    int c = 0;
    for (; c + 8 <= width; c += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prow + static_cast<size_t>(c) * 4));
        const __m256i ch0 = _mm256_and_si256(px, low_byte);
        const __m256i ch1 = _mm256_and_si256(_mm256_srli_epi32(px, 8), low_byte);
        const __m256i ch2 = _mm256_and_si256(_mm256_srli_epi32(px, 16), low_byte);
        const __m256i brightest = _mm256_max_epi32(_mm256_max_epi32(ch0, ch1), ch2);
        const __m512d floor_weight = _mm512_cvtepi32_pd(_mm256_i32gather_epi32(floors, brightest, 4));
        const __m512d old_total =
            _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(totals + c)));
        const __m512d total = _mm512_max_pd(old_total, floor_weight);
        const __m512d rise = _mm512_sub_pd(total, old_total);
        const __m256i channels[3] = {ch0, ch1, ch2};
        const __m512d inverse = _mm512_div_pd(one, total);
        for (int ch = 0; ch < 3; ++ch) {
            const __m512d sum = _mm512_fmadd_pd(
                rise, _mm512_cvtepi32_pd(channels[ch]),
                _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums[ch] + c))));
            const __m512d b = _mm512_mul_pd(sum, scale);
            __m512d q = _mm512_roundscale_pd(_mm512_mul_pd(b, inverse), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            __m512d r = _mm512_fnmadd_pd(q, total, b);
            const __mmask8 under = _mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ);
            q = _mm512_mask_sub_pd(q, under, q, one);
            r = _mm512_mask_add_pd(r, under, r, total);
            const __mmask8 over = _mm512_cmp_pd_mask(r, total, _CMP_GE_OQ);
            q = _mm512_mask_add_pd(q, over, q, one);
            r = _mm512_mask_sub_pd(r, over, r, total);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q_out[ch] + c), _mm512_cvttpd_epi32(q));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r_out[ch] + c), _mm512_cvttpd_epi32(r));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(total_out + c), _mm512_cvttpd_epi32(total));
    }
    return c;
}

// The errors of eight pixels' split sums (NoiseControlInternal::split_error).
__attribute__((target("avx2"))) inline __m256i split_errors8(const int32_t* z)
{
    const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z));
    const __m256i low = _mm256_set1_epi32(255);
    return _mm256_or_si256(_mm256_and_si256(sums, low),
                           _mm256_and_si256(_mm256_cmpgt_epi32(sums, _mm256_set1_epi32(256 * 256 - 1)), low));
}

// The output values of a row's pixels from split sums z, eight at a time
// from pixel from on, to the last whole group of eight below count, each
// pixel's fourth byte kept. Answers where it stopped.
__attribute__((target("avx2"))) int split_values_avx2(const int32_t* const* z, int from, int count, uint8_t* dst)
{
    const __m256i top = _mm256_set1_epi32(255);
    const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    int c = from;
    for (; c + 8 <= count; c += 8) {
        __m256i values = _mm256_setzero_si256();
        for (int ch = 0; ch < 3; ++ch) {
            const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z[ch] + c));
            values = _mm256_or_si256(values, _mm256_slli_epi32(_mm256_min_epi32(_mm256_srai_epi32(sums, 8), top), 8 * ch));
        }
        __m256i* out = reinterpret_cast<__m256i*>(dst + static_cast<size_t>(c) * 4);
        _mm256_storeu_si256(out, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(out), fourth), values));
    }
    return c;
}

// split_finish_plain eight pixels at a time from pixel from (at least 2) on,
// to the last whole group of eight below count: the values go in with each
// pixel's fourth byte kept, the errors are put in their three-channel order
// four pixels at a time by byte shuffles. Answers where it stopped.
__attribute__((target("avx2"))) int split_finish_avx2(const int32_t* const* z, int from, int count, uint8_t* dst,
                                                      int16_t* next)
{
    const __m256i top = _mm256_set1_epi32(255);
    const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    // Within each four pixels: the first two channels' errors (w, one pixel
    // a 32-bit lane) and the third's (e, the low 16 bits of a lane) to
    // bytes 0 .. 15 and 16 .. 23 of the four pixels' 24.
    const __m256i w_first = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11));
    const __m256i e_first = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1));
    const __m256i w_last = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i e_last = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(8, 9, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    int c = from;
    for (; c + 8 <= count; c += 8) {
        __m256i values = _mm256_setzero_si256();
        __m256i errors[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t* zc = z[ch] + c;
            const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zc));
            const __m256i value = _mm256_min_epi32(_mm256_srai_epi32(sums, 8), top);
            values = _mm256_or_si256(values, _mm256_slli_epi32(value, 8 * ch));
            const __m256i q = split_errors8(zc);
            const __m256i q1 = split_errors8(zc - 1);
            const __m256i q2 = split_errors8(zc - 2);
            errors[ch] = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(q, _mm256_slli_epi32(q, 1)), 4),
                                 _mm256_srli_epi32(_mm256_add_epi32(q1, _mm256_slli_epi32(q1, 2)), 4)),
                _mm256_srli_epi32(q2, 4));
        }
        __m256i* out = reinterpret_cast<__m256i*>(dst + static_cast<size_t>(c) * 4);
        _mm256_storeu_si256(out, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(out), fourth), values));
        const __m256i w = _mm256_or_si256(errors[0], _mm256_slli_epi32(errors[1], 16));
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(w, w_first), _mm256_shuffle_epi8(errors[2], e_first));
        const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(w, w_last), _mm256_shuffle_epi8(errors[2], e_last));
        uint8_t* e = reinterpret_cast<uint8_t*>(next + static_cast<size_t>(c) * 3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(e + 16), _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(e + 40), _mm256_extracti128_si256(last, 1));
    }
    return c;
}


// The chain of carried errors of several rows side by side. A pixel's error
// reaches the next row at its left neighbour, itself and its right
// neighbour, so each row can follow the one above a few pixels behind: here
// three, which keeps a row's carried-in error (made from the errors of the
// row above two to four pixels back) off the chain of the row above. A
// 256-bit register holds two rows, the upper one's three channels in its low
// half and the lower one's in its high half (the fourth lane of each is
// unused), and each step is split_sum and the carry for all of them, so the
// rows' chains overlap in time where one row alone waits on its latency.
struct PairChain {
    __m256i carry;
    // The two rows' errors one to four steps back.
    __m256i back1, back2, back3, back4;
};

// The carried-in error of a row from the errors of the row above at its
// right neighbour, itself and its left neighbour: 3/16, 5/16 and 1/16 of
// them, each rounded down.
__attribute__((target("avx2"))) inline __m128i spread(__m128i right, __m128i here, __m128i left)
{
    return _mm_add_epi32(_mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(right, _mm_slli_epi32(right, 1)), 4),
                                       _mm_srli_epi32(_mm_add_epi32(here, _mm_slli_epi32(here, 2)), 4)),
                         _mm_srli_epi32(left, 4));
}

// What a register's upper row (low half) and lower row (high half) pass to
// the row three pixels behind them.
__attribute__((target("avx2"))) inline __m128i spread_upper(const PairChain& st)
{
    return spread(_mm256_castsi256_si128(st.back2), _mm256_castsi256_si128(st.back3),
                  _mm256_castsi256_si128(st.back4));
}

__attribute__((target("avx2"))) inline __m128i spread_lower(const PairChain& st)
{
    return spread(_mm256_extracti128_si256(st.back2, 1), _mm256_extracti128_si256(st.back3, 1),
                  _mm256_extracti128_si256(st.back4, 1));
}

// One step of a register's two rows: the upper row's pixel (quotients q and
// remainders r in the low half, the total's low byte in the fourth lane of
// r) with its carried-in error e_upper, the lower row's pixel three behind
// in the high half. Answers the split sums z of both.
__attribute__((target("avx2"))) inline __m256i pair_step(PairChain& st, __m256i q, __m256i r, __m128i e_upper)
{
    const __m256i e =
        _mm256_add_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(e_upper), spread_upper(st), 1), st.carry);
    const __m256i byte = _mm256_set1_epi32(255);
    // (total_low x e) & 255: e is below 2^15 and the low byte below 2^8, so
    // the low word's product is the whole one's low bits.
    const __m256i low = _mm256_shuffle_epi32(r, 0xff);
    const __m256i m = _mm256_and_si256(_mm256_mullo_epi16(e, low), byte);
    const __m256i z = _mm256_add_epi32(_mm256_add_epi32(q, e), _mm256_cmpgt_epi32(m, r));
    // split_error(z), z >= 0: 255 from full scale on.
    const __m256i error = _mm256_and_si256(_mm256_min_epi32(z, _mm256_set1_epi32(256 * 256 - 1)), byte);
    st.carry = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_slli_epi32(error, 3), error), 4);
    st.back4 = st.back3;
    st.back3 = st.back2;
    st.back2 = st.back1;
    st.back1 = error;
    return z;
}

// A row about to start: no carry and no errors behind it yet (what its half
// held came from pixels before the row's first).
__attribute__((target("avx2"))) inline void start_row(PairChain& st, bool lower)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i* const held[5] = {&st.carry, &st.back1, &st.back2, &st.back3, &st.back4};
    for (__m256i* v : held)
        *v = lower ? _mm256_blend_epi32(*v, zero, 0xf0) : _mm256_blend_epi32(*v, zero, 0x0f);
}

// Four values of each row: the upper row's from a, the lower row's from b.
__attribute__((target("avx2"))) inline __m256i two_rows(const int32_t* a, const int32_t* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// Four rows of four in each half turned into four columns.
__attribute__((target("avx2"))) inline void transpose_halves(__m256i* v)
{
    const __m256i ab_low = _mm256_unpacklo_epi32(v[0], v[1]);
    const __m256i ab_high = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i cd_low = _mm256_unpacklo_epi32(v[2], v[3]);
    const __m256i cd_high = _mm256_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm256_unpacklo_epi64(ab_low, cd_low);
    v[1] = _mm256_unpackhi_epi64(ab_low, cd_low);
    v[2] = _mm256_unpacklo_epi64(ab_high, cd_high);
    v[3] = _mm256_unpackhi_epi64(ab_high, cd_high);
}

// The first row's carried-in errors of pixel c (the row above's, padded).
__attribute__((target("avx2"))) inline __m128i carried_in(const int16_t* current, int c)
{
    return _mm_cvtepi16_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(current + static_cast<size_t>(c + 1) * 3)));
}

// One row's split for the chain: the quotients (which the split sums
// replace), the remainders and the totals.
struct ChainRow {
    int32_t* const* z;
    const int32_t* const* r;
    const int32_t* total;
};

// Step s of n rows (n even) with its inputs and outputs one value at a
// time: row j at pixel s - 3 j, whose sums are not stored before its first.
template <int n>
__attribute__((target("avx2"))) inline void band_step_single(PairChain* st, const ChainRow* rows,
                                                             const int16_t* current, int s)
{
    __m128i e[n / 2];
    e[0] = carried_in(current, s);
    for (int h = 1; h < n / 2; ++h)
        e[h] = spread_lower(st[h - 1]);
    for (int h = 0; h < n / 2; ++h) {
        const ChainRow& a = rows[2 * h];
        const ChainRow& b = rows[2 * h + 1];
        const int ia = s - 6 * h;
        const int ib = ia - 3;
        const int ja = std::max(ia, 0);
        const int jb = std::max(ib, 0);
        const __m256i q = _mm256_setr_epi32(a.z[0][ja], a.z[1][ja], a.z[2][ja], 0, b.z[0][jb], b.z[1][jb],
                                            b.z[2][jb], 0);
        const __m256i r = _mm256_setr_epi32(a.r[0][ja], a.r[1][ja], a.r[2][ja], a.total[ja] & 255, b.r[0][jb],
                                            b.r[1][jb], b.r[2][jb], b.total[jb] & 255);
        int32_t z[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(z), pair_step(st[h], q, r, e[h]));
        for (int ch = 0; ch < 3; ++ch) {
            if (ia >= 0)
                a.z[ch][ia] = z[ch];
            if (ib >= 0)
                b.z[ch][ib] = z[4 + ch];
        }
    }
}

// The chain of n rows (2 or 4) split for the division-free step, row j over
// its pixels 0 .. count - 1 - 3 j (count > 3 (n - 1)), each pixel's split
// sums written over its quotients as the one-row chain does: the first row
// from its carried-in errors (current, padded), each later one from the
// errors of the row above. The totals are 256 or more over the pixels run.
// Leaves the carries the rows go on with in carries.
template <int n>
__attribute__((target("avx2"), always_inline)) inline void noise_band_chain(const ChainRow* rows,
                                                                           const int16_t* current, int count,
                                                                           int32_t (*carries)[3])
{
    PairChain st[n / 2];
    for (PairChain& chain : st)
        chain = PairChain{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256(), _mm256_setzero_si256()};
    // Row j starts at step 3 j: until then its lanes run on a copy of its
    // first pixel and what they make is dropped.
    int s = 0;
    for (; s < 3 * (n - 1); ++s) {
        band_step_single<n>(st, rows, current, s);
        for (int j = 1; j < n; ++j)
            if (s == 3 * j - 1)
                start_row(st[j / 2], j % 2 == 1);
    }
    const __m256i byte = _mm256_set1_epi32(255);
    for (; s + 4 <= count; s += 4) {
        __m256i q[n / 2][4];
        __m256i r[n / 2][4];
#pragma GCC unroll 2
        for (int h = 0; h < n / 2; ++h) {
            const ChainRow& a = rows[2 * h];
            const ChainRow& b = rows[2 * h + 1];
            const int ia = s - 6 * h;
            const int ib = ia - 3;
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch) {
                q[h][ch] = two_rows(a.z[ch] + ia, b.z[ch] + ib);
                r[h][ch] = two_rows(a.r[ch] + ia, b.r[ch] + ib);
            }
            q[h][3] = _mm256_setzero_si256();
            r[h][3] = _mm256_and_si256(two_rows(a.total + ia, b.total + ib), byte);
            transpose_halves(q[h]);
            transpose_halves(r[h]);
        }
        __m256i z[n / 2][4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            __m128i e[n / 2];
            e[0] = carried_in(current, s + k);
#pragma GCC unroll 2
            for (int h = 1; h < n / 2; ++h)
                e[h] = spread_lower(st[h - 1]);
#pragma GCC unroll 2
            for (int h = 0; h < n / 2; ++h)
                z[h][k] = pair_step(st[h], q[h][k], r[h][k], e[h]);
        }
#pragma GCC unroll 2
        for (int h = 0; h < n / 2; ++h) {
            transpose_halves(z[h]);
            const int ia = s - 6 * h;
            const int ib = ia - 3;
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2 * h].z[ch] + ia), _mm256_castsi256_si128(z[h][ch]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2 * h + 1].z[ch] + ib),
                                 _mm256_extracti128_si256(z[h][ch], 1));
            }
        }
    }
    for (; s < count; ++s)
        band_step_single<n>(st, rows, current, s);
    for (int h = 0; h < n / 2; ++h) {
        int32_t c[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c), st[h].carry);
        for (int ch = 0; ch < 3; ++ch) {
            carries[2 * h][ch] = c[ch];
            carries[2 * h + 1][ch] = c[4 + ch];
        }
    }
}

template <int n>
__attribute__((target("avx2"))) void noise_band_chain_avx2(const ChainRow* rows, const int16_t* current, int count,
                                                          int32_t (*carries)[3])
{
    noise_band_chain<n>(rows, current, count, carries);
}

// The same with AVX-512's 32 registers for the 256-bit ones (four rows' state
// and inputs do not fit in 16).
template <int n>
__attribute__((target("avx512f,avx512vl,avx2"))) void noise_band_chain_avx512(const ChainRow* rows,
                                                                             const int16_t* current, int count,
                                                                             int32_t (*carries)[3])
{
    noise_band_chain<n>(rows, current, count, carries);
}

} // namespace
#endif

namespace {

// The output values of a row's pixels from .. to - 1 from their split sums
// z (NoiseControlInternal::split_sum, per channel) and the errors they
// pass to the next row: pixel c's error q gives it 3q/16, 5q/16 and q/16
// at pixels c - 1, c and c + 1 (padded columns c, c + 1 and c + 2), so
// padded column c gets its whole error from pixels c - 2 .. c.
void split_finish_plain(const int32_t* const* z, int from, int to, uint8_t* dst, int16_t* next)
{
    for (int ch = 0; ch < 3; ++ch) {
        // The errors of the pixel before and of the one before that.
        int32_t q1 = from >= 1 ? NoiseControlInternal::split_error(z[ch][from - 1]) : 0;
        int32_t q2 = from >= 2 ? NoiseControlInternal::split_error(z[ch][from - 2]) : 0;
        for (int c = from; c < to; ++c) {
            const int32_t zc = z[ch][c];
            const int32_t q = NoiseControlInternal::split_error(zc);
            dst[static_cast<size_t>(c) * 4 + ch] = static_cast<uint8_t>(NoiseControlInternal::split_value(zc));
            next[static_cast<size_t>(c) * 3 + ch] = static_cast<int16_t>(((3 * q) >> 4) + ((5 * q1) >> 4) + (q2 >> 4));
            q2 = q1;
            q1 = q;
        }
    }
}

// The same for a row's first count pixels, and the two padded columns past
// them get the parts they have so far, for the plain step to go on from.
// The next row's errors are made from padded column errors_from on only:
// a row whose chain ran beside the one below it has passed it the errors
// before that already.
void split_finish(const int32_t* const* z, int count, uint8_t* dst, int16_t* next, int errors_from)
{
    const int start = std::clamp(errors_from, 0, count);
    int c = 0;
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows())
        c = split_values_avx2(z, 0, start, dst);
#endif
    for (int ch = 0; ch < 3; ++ch)
        for (int i = c; i < start; ++i)
            dst[static_cast<size_t>(i) * 4 + ch] = static_cast<uint8_t>(NoiseControlInternal::split_value(z[ch][i]));
    c = start;
#if ORVENNA_WIDE_ROWS
    if (count >= start + 2 + 8 && has_avx2_rows()) {
        split_finish_plain(z, start, start + 2, dst, next);
        c = split_finish_avx2(z, start + 2, count, dst, next);
    }
#endif
    split_finish_plain(z, c, count, dst, next);
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t q1 = count >= 1 ? NoiseControlInternal::split_error(z[ch][count - 1]) : 0;
        const int32_t q2 = count >= 2 ? NoiseControlInternal::split_error(z[ch][count - 2]) : 0;
        next[static_cast<size_t>(count) * 3 + ch] = static_cast<int16_t>(((5 * q1) >> 4) + (q2 >> 4));
        next[static_cast<size_t>(count + 1) * 3 + ch] = static_cast<int16_t>(q1 >> 4);
    }
}

} // namespace

template <class T>
void NoiseControlInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint&, int)
{
    for (int i = 0; i < 4; ++i)
        if (!input_maps[i] || input_maps[i]->inq_width() < 1 || input_maps[i]->inq_height() < 1)
            return;
    if (!output_maps[0])
        return;
    control_region(*input_maps[0], input_rects[0], *input_maps[1], input_rects[1], *input_maps[2], input_rects[2],
                   *input_maps[3], input_rects[3], *output_maps[0], output_position);
}

template <class T>
void NoiseControlInternalTyped<T>::control_region(const ZGeneralPixelMap& p, const ZIntRect& p_rect,
                                                  const ZGeneralPixelMap& pc, const ZIntRect& pc_rect,
                                                  const ZGeneralPixelMap& o, const ZIntRect& o_rect,
                                                  const ZGeneralPixelMap& oc, const ZIntRect& oc_rect,
                                                  ZGeneralPixelMap& out, const ZIntPoint& out_pos) const
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    const int d = std::clamp(level_shift, 0, 30);
    const int64_t t = (int64_t(1) << d) - 1;
    const int width = p_rect.inq_width();
    const int rows = p_rect.inq_height();
    if (width <= 0 || rows <= 0)
        return;
    ZIntRect r1 = pc_rect;
    r1.intersect(ZIntRect(0, 0, pc.inq_width() << d, pc.inq_height() << d));
    ZIntRect r3 = oc_rect;
    r3.intersect(ZIntRect(0, 0, oc.inq_width() << d, oc.inq_height() << d));
    if (r1.is_empty() || r3.is_empty())
        return;
    const int pcw = pc.inq_width();
    const int pch = pc.inq_height();
    const int ocw = oc.inq_width();
    const int och = oc.inq_height();

    // Two error rows of (width + 2) pixels x 3 channels; the first cleared.
    std::vector<int16_t> rows_a(static_cast<size_t>(width + 2) * 3, 0);
    std::vector<int16_t> rows_b(static_cast<size_t>(width + 2) * 3, 0);
    int16_t* current = rows_a.data();
    int16_t* next = rows_b.data();
    // Weights and sums in 64 bits at both depths: the minimum weight times a
    // full-scale sample passes 2^31 at 8 bits as well.
    const int64_t texture_scale = static_cast<int64_t>(texture_k) * t * t;
    const int64_t nk = noise_k;
    const bool tabled = table_k == noise_k && !weight_table.empty();
    const uint16_t* table = weight_table.data();
    const int64_t table_size = static_cast<int64_t>(weight_table.size());

    // The wide form sums in 32 bits: every weight is at most 256 t^2 and the
    // row and column weights each add up to 2 t, so with t <= 63 the sums
    // stay below 2^31.
    bool wide = false;
#if ORVENNA_WIDE_ROWS
    wide = sizeof(T) == 1 && d <= 6 && tabled && width >= 8 && wide_table.size() == size_t(wide_distance_cap) + 1 &&
           widest_form >= 256 && has_avx2_rows();
#endif
    std::vector<int32_t> wide_sums(wide ? static_cast<size_t>(width) * 4 * 4 : 0);
    // The wide form's diffusion takes the row's sums split (split_step):
    // totals after the texture floor, quotients and remainders per channel.
    // The floor by the brightest channel is a table of its 256 values; the
    // split needs it below 2^24 (the wide sums are below 2^31 already).
    bool split = false;
    std::vector<int32_t> floors;
    std::vector<int32_t> split_rows;
#if ORVENNA_WIDE_ROWS
    if (wide && has_avx2_fma_rows() && texture_scale < (int64_t(1) << 24)) {
        split = true;
        floors.resize(256);
        for (int64_t b = 0; b < 256; ++b)
            floors[static_cast<size_t>(b)] =
                static_cast<int32_t>(std::max<int64_t>(1, (b + M) * texture_scale / (2 * M)));
        split_rows.resize(static_cast<size_t>(width) * 7 * 4);
    }
#endif

    // One row's inputs and, in the wide form, its sums and their split (four
    // rows' worth of them, so that four rows can be diffused side by side).
    struct Row {
        const T* prow = nullptr;
        const T* orow = nullptr;
        T* dst = nullptr;
        int64_t vw[3] = {0, 0, 0};
        const T* pcrows[3] = {nullptr, nullptr, nullptr};
        const T* ocrows[3] = {nullptr, nullptr, nullptr};
        // Without the wide form there are no sums (and no rows to point into).
        int32_t* sum_rows[3] = {nullptr, nullptr, nullptr};
        int32_t* total_row = nullptr;
        int32_t* split_total = nullptr;
        int32_t* split_q[3] = {nullptr, nullptr, nullptr};
        int32_t* split_r[3] = {nullptr, nullptr, nullptr};
        int done = 0;  // pixels with wide sums
        int ready = 0; // pixels split, up to the first total below 256
    };
    auto make_row = [&](int r, int slot) {
        Row row;
        row.prow = reinterpret_cast<const T*>(p.inq_row(p_rect.y0 + r)) + static_cast<size_t>(p_rect.x0) * 4;
        row.orow = reinterpret_cast<const T*>(o.inq_row(o_rect.y0 + r)) + static_cast<size_t>(o_rect.x0) * 4;
        row.dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + r)) + static_cast<size_t>(out_pos.x) * 4;
        const int yc = r1.y0 + r;
        const int v = yc >> d;
        const int64_t fy = yc & t;
        const int v3 = (r3.y0 + r) >> d;
        row.vw[0] = t - fy;
        row.vw[1] = t;
        row.vw[2] = fy;
        for (int k = 0; k < 3; ++k) {
            row.pcrows[k] = reinterpret_cast<const T*>(pc.inq_row(std::clamp(v - 1 + k, 0, pch - 1)));
            row.ocrows[k] = reinterpret_cast<const T*>(oc.inq_row(std::clamp(v3 - 1 + k, 0, och - 1)));
        }
        if (wide) {
            int32_t* sums = wide_sums.data() + static_cast<size_t>(slot) * 4 * width;
            for (int ch = 0; ch < 3; ++ch)
                row.sum_rows[ch] = sums + static_cast<size_t>(ch) * width;
            row.total_row = sums + static_cast<size_t>(3) * width;
        }
        if (split) {
            int32_t* rows7 = split_rows.data() + static_cast<size_t>(slot) * 7 * width;
            row.split_total = rows7;
            for (int ch = 0; ch < 3; ++ch) {
                row.split_q[ch] = rows7 + static_cast<size_t>(1 + ch) * width;
                row.split_r[ch] = rows7 + static_cast<size_t>(4 + ch) * width;
            }
        }
        return row;
    };

    // The filter sums of pixel c over the 3 x 3 coarse taps.
    auto tap_sums = [&](const Row& row, int c, int64_t* sums, int64_t& y_total) {
        const T* op = row.orow + static_cast<size_t>(c) * 4;
        const int x = r1.x0 + c;
        const int u = x >> d;
        const int64_t fx = x & t;
        const int x3 = r3.x0 + c;
        const int u3 = x3 >> d;
        const int64_t hw[3] = {t - fx, t, fx};
        for (int ky = 0; ky < 3; ++ky) {
            if (row.vw[ky] == 0)
                continue;
            const T* pcrow = row.pcrows[ky];
            const T* ocrow = row.ocrows[ky];
            for (int kx = 0; kx < 3; ++kx) {
                const int col = u - 1 + kx;
                const int col3 = u3 - 1 + kx;
                if (hw[kx] == 0 || col < 0 || col >= pcw || col3 < 0 || col3 >= ocw)
                    continue;
                const T* ctap = ocrow + static_cast<size_t>(col3) * 4;
                int64_t dist = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const int64_t diff = static_cast<int64_t>(ctap[ch]) - op[ch];
                    dist += diff * diff;
                }
                const int64_t w = NoiseDepth<T>::distance(dist);
                const int64_t base = tabled ? (w < table_size ? table[w] : 0) : (nk << 8) / (w * w + nk);
                const int64_t f = base * row.vw[ky] * hw[kx];
                const T* ptap = pcrow + static_cast<size_t>(col) * 4;
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] += f * ptap[ch];
                y_total += f;
            }
        }
    };
    // The texture floor and the error diffusion of pixel c, in order along
    // the row, with the errors carried along it.
    auto diffuse = [&](const Row& row, int c, int64_t* sums, int64_t y_total, int64_t* carry) {
        const T* pp = row.prow + static_cast<size_t>(c) * 4;
        const int64_t brightest =
            std::max({static_cast<int64_t>(pp[0]), static_cast<int64_t>(pp[1]), static_cast<int64_t>(pp[2])});
        const int64_t w_min = std::max<int64_t>(1, (brightest + M) * texture_scale / (2 * M));
        if (y_total < w_min) {
            for (int ch = 0; ch < 3; ++ch)
                sums[ch] += (w_min - y_total) * pp[ch];
            y_total = w_min;
        }
        int16_t* e_here = current + static_cast<size_t>(c + 1) * 3;
        int16_t* n_left = next + static_cast<size_t>(c) * 3;
        int16_t* n_here = next + static_cast<size_t>(c + 1) * 3;
        int16_t* n_right = next + static_cast<size_t>(c + 2) * 3;
        for (int ch = 0; ch < 3; ++ch) {
            const int64_t xv = sums[ch] + y_total * (e_here[ch] + carry[ch]) / 256;
            int64_t value = 0;
            int64_t q = 0;
            quantise(xv, y_total, M, value, q);
            carry[ch] = 7 * q / 16;
            n_left[ch] = static_cast<int16_t>(n_left[ch] + 3 * q / 16);
            n_here[ch] = static_cast<int16_t>(n_here[ch] + 5 * q / 16);
            n_right[ch] = static_cast<int16_t>(q / 16);
            row.dst[static_cast<size_t>(c) * 4 + ch] = static_cast<T>(value);
        }
    };

#if ORVENNA_WIDE_ROWS
    // The wide sums of a row (they do not depend on the diffused error) and,
    // for the division-free step, their split.
    auto prepare_wide = [&](Row& row) {
        NoiseControlWideRow wr{};
        wr.orow = reinterpret_cast<const uint8_t*>(row.orow);
        for (int k = 0; k < 3; ++k) {
            wr.ocrows[k] = reinterpret_cast<const uint8_t*>(row.ocrows[k]);
            wr.pcrows[k] = reinterpret_cast<const uint8_t*>(row.pcrows[k]);
            wr.vw[k] = static_cast<int>(row.vw[k]);
        }
        wr.t = static_cast<int>(t);
        wr.d = d;
        wr.x0 = r1.x0;
        wr.x30 = r3.x0;
        wr.pcw = pcw;
        wr.ocw = ocw;
        wr.table = wide_table.data();
        wr.noise_k = noise_k;
        const int wider = widest_form >= 512 && has_avx512bw_rows() ? noise_taps_avx512(wr, width, row.sum_rows, row.total_row) : 0;
        row.done = noise_taps_avx2(wr, wider, width, row.sum_rows, row.total_row);
        if (!split)
            return;
        const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(row.prow);
        const int made = widest_form >= 512 && has_avx512_rows() ? noise_split_avx512(bytes, row.done, row.sum_rows, row.total_row,
                                                                floors.data(), row.split_total, row.split_q,
                                                                row.split_r)
                                           : noise_split_avx2(bytes, row.done, row.sum_rows, row.total_row,
                                                              floors.data(), row.split_total, row.split_q,
                                                              row.split_r);
        int ready = 0;
        while (ready < made && row.split_total[ready] >= 256)
            ++ready;
        row.ready = ready;
    };
#endif
    // The diffusion of a row in the wide form from pixel `from` on, where
    // the pixels before it have their split sums already (written over their
    // quotients) and the carries are carry_in: the division-free chain over
    // the split pixels, their values and the next row's errors, then the
    // plain step past them (with the wide sums, and the taps summed one
    // pixel at a time past those). The next row's errors before padded
    // column errors_from are not needed (see split_finish).
    auto diffuse_wide = [&](const Row& row, int from, const int32_t* carry_in, int errors_from) {
        int c = from;
        int64_t carry[3] = {carry_in[0], carry_in[1], carry_in[2]};
#if ORVENNA_WIDE_ROWS
        if (split) {
            // Along the row only the chain of carried errors: each pixel's
            // split sums go in place of its quotients, its values and the
            // next row's errors follow from them after.
            int32_t carry0 = carry_in[0], carry1 = carry_in[1], carry2 = carry_in[2];
            for (; c < row.ready; ++c) {
                const int32_t total = row.split_total[c];
                const int16_t* e_here = current + static_cast<size_t>(c + 1) * 3;
                const int32_t low = total & 255;
                const int32_t z0 = split_sum(low, row.split_q[0][c], row.split_r[0][c], e_here[0] + carry0);
                const int32_t z1 = split_sum(low, row.split_q[1][c], row.split_r[1][c], e_here[1] + carry1);
                const int32_t z2 = split_sum(low, row.split_q[2][c], row.split_r[2][c], e_here[2] + carry2);
                row.split_q[0][c] = z0;
                row.split_q[1][c] = z1;
                row.split_q[2][c] = z2;
                carry0 = (7 * split_error(z0)) >> 4;
                carry1 = (7 * split_error(z1)) >> 4;
                carry2 = (7 * split_error(z2)) >> 4;
            }
            split_finish(row.split_q, c, reinterpret_cast<uint8_t*>(row.dst), next, errors_from);
            carry[0] = carry0;
            carry[1] = carry1;
            carry[2] = carry2;
        }
#endif
        for (; c < width; ++c) {
            int64_t sums[3] = {0, 0, 0};
            int64_t y_total = 0;
            if (c < row.done) {
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] = row.sum_rows[ch][c];
                y_total = row.total_row[c];
            } else {
                tap_sums(row, c, sums, y_total);
            }
            diffuse(row, c, sums, y_total, carry);
        }
    };

    for (int r = 0; r < rows;) {
        if (!wide) {
            const Row row = make_row(r, 0);
            for (int k = 0; k < 6; ++k)
                next[k] = 0;
            int64_t carry[3] = {0, 0, 0};
            for (int c = 0; c < width; ++c) {
                int64_t sums[3] = {0, 0, 0};
                int64_t y_total = 0;
                tap_sums(row, c, sums, y_total);
                diffuse(row, c, sums, y_total, carry);
            }
            std::swap(current, next);
            ++r;
            continue;
        }
#if ORVENNA_WIDE_ROWS
        // Four rows (or two) at a time in the division-free form: their
        // chains run side by side over the pixels all have split, each three
        // behind the one above, and each row goes on alone from where that
        // stopped, in order.
        const int n = !split ? 1 : r + 3 < rows ? 4 : r + 1 < rows ? 2 : 1;
        Row band[4];
        for (int j = 0; j < n; ++j) {
            band[j] = make_row(r + j, j);
            prepare_wide(band[j]);
        }
        int from[4] = {0, 0, 0, 0};
        int32_t carries[4][3] = {};
        if (n > 1) {
            int count = width;
            ChainRow chain[4];
            for (int j = 0; j < n; ++j) {
                count = std::min(count, band[j].ready + 3 * j);
                chain[j] = ChainRow{band[j].split_q, band[j].split_r, band[j].split_total};
            }
            if (count >= 3 * (n - 1) + 16) {
                const bool wider = widest_form >= 512 && has_avx512_rows();
                if (n == 4)
                    (wider ? noise_band_chain_avx512<4> : noise_band_chain_avx2<4>)(chain, current, count, carries);
                else
                    (wider ? noise_band_chain_avx512<2> : noise_band_chain_avx2<2>)(chain, current, count, carries);
                for (int j = 0; j < n; ++j)
                    from[j] = count - 3 * j;
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < 6; ++k)
                next[k] = 0;
            // The row below took this row's errors before its own start already.
            diffuse_wide(band[j], from[j], carries[j], j + 1 < n ? from[j + 1] : 0);
            std::swap(current, next);
        }
        r += n;
#endif
    }
}

template class NoiseControlInternalTyped<uint8_t>;
template class NoiseControlInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaNoiseControlOp::MetaNoiseControlOp()
    : amount_meta(QObject::tr("Noise Amount"), QObject::tr("Higher values are more aggressive"), false, 0.2f, 0.0f,
                  1.0f, 0.0f, 1.0f, 0.0f),
      texture_meta(QObject::tr("Texture Control"), QObject::tr("Higher values put back more texture"), false, 0.2f,
                   0.0f, 1.0f, 0.0f, 1.0f, 0.0f)
{
}

const MetaParameter* MetaNoiseControlOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &amount_meta;
    case 1:
        return &texture_meta;
    default:
        return nullptr;
    }
}

int32_t MetaNoiseControlOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaNoiseControlOp::inq_type_id() const
{
    return OpTypeIds::noise_control;
}

QString MetaNoiseControlOp::inq_name() const
{
    return QObject::tr("Noise Control");
}

QStringList MetaNoiseControlOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaNoiseControlOp::inq_description() const
{
    return QStringLiteral("After increasing the contrast of a picture, if noise appears, put the original picture in "
                          "input 2 and the increased contrast in input 1. ");
}

PixelMapOperation* MetaNoiseControlOp::create_operation()
{
    return new NoiseControlOp(this);
}

NoiseControlOp::NoiseControlOp(MetaNoiseControlOp* meta)
    : PixelMapOperation(meta), amount(1, &meta->amount_meta, this), texture(1, &meta->texture_meta, this)
{
}

NoiseControlOp::~NoiseControlOp() = default;

int NoiseControlOp::inq_coarse_level(int level) const
{
    int coarse = std::max(finest_coarse_level, level);
    if (const ZVirtualGeneralPixelMap* in = inq_input_map(0))
        coarse = std::max(level, std::min(coarse, std::max(in->inq_n_levels(), 1) - 1));
    return coarse;
}

int NoiseControlOp::inq_input_level(int, int level)
{
    // The coarse maps are reduced from the computed level.
    return level;
}

PixelMapContainerBase* NoiseControlOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* map = inq_input_map(input < 2 ? 0 : 1);
    if (!map || input < 0 || input > 3) {
        covered.set_empty();
        return nullptr;
    }
    if (input == 0 || input == 2)
        return map->inq_level_container(level, covered, input_slot);
    // Already coarse enough: the computed level is its own coarse map, read
    // through the second view so both are held at once.
    if (inq_coarse_level(level) == level)
        return map->inq_level_container(level, covered, second_slot);
    const size_t k = input == 1 ? 0 : 1;
    covered = coarse_areas[k];
    return coarse_maps[k].get();
}

ZIntRect NoiseControlOp::inq_read_area(const ZIntRect& r, int level) const
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || r.is_empty())
        return ZIntRect();
    const int coarse = inq_coarse_level(level);
    ZIntRect a = r;
    a.inflate(2 << coarse);
    a.intersect(in->inq_rect());
    if (!a.is_empty())
        in->expand_rect_to_level(a, coarse);
    return a;
}

Parameter* NoiseControlOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &amount;
    case 1:
        return &texture;
    default:
        return nullptr;
    }
}

void NoiseControlOp::handle_parameter_change(Parameter*)
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void NoiseControlOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    kept_coarse.clear();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    OutputAreaMap copy = changed;
    if (in && !copy.bounds.is_empty()) {
        copy.bounds.inflate(2 << inq_coarse_level(0));
        copy.bounds.intersect(in->inq_rect());
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}

void NoiseControlOp::create_outputs(int, PixelMapOperation*)
{
    kernel.reset();
    kept_coarse.clear();
    ZVirtualGeneralPixelMap* processed = inq_input_map(0);
    ZVirtualGeneralPixelMap* original = inq_input_map(1);
    if (!processed || !original || processed->inq_n_channels() != 4 || original->inq_n_channels() != 4 ||
        processed->inq_width() != original->inq_width() || processed->inq_height() != original->inq_height() ||
        processed->inq_depth() != original->inq_depth()) {
        clear_output(0);
        return;
    }
    kernel.reset(create_typed_kernel<NoiseControlInternal, NoiseControlInternalTyped>(processed->inq_depth()));
    if (!kernel) {
        clear_output(0);
        return;
    }
    set_output(0, new ZVirtualGeneralPixelMap(processed->inq_width(), processed->inq_height(), 4,
                                              processed->inq_depth(), processed->inq_tag(), processed));
}

bool NoiseControlOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    const int coarse = inq_coarse_level(level);
    // The coarse maps of this run when they cannot be kept (an input not
    // ready over the area).
    KeptCoarse fresh;
    if (coarse > level) {
        const ZIntRect read = inq_read_area(r, level);
        const void* sources[2];
        for (size_t k = 0; k < 2; ++k) {
            ZVirtualGeneralPixelMap* in = inq_input_map(static_cast<int>(k));
            sources[k] = in ? in->inq_component().get() : nullptr;
        }
        const KeptCoarse* use = nullptr;
        for (const KeptCoarse& kept : kept_coarse)
            if (kept.level == level && kept.coarse == coarse && kept.read == read && kept.sources[0] == sources[0] &&
                kept.sources[1] == sources[1])
                use = &kept;
        if (!use) {
            fresh.level = level;
            fresh.coarse = coarse;
            fresh.read = read;
            bool complete = true;
            for (size_t k = 0; k < 2; ++k) {
                ZVirtualGeneralPixelMap* in = inq_input_map(static_cast<int>(k));
                fresh.sources[k] = sources[k];
                fresh.areas[k] = read;
                fresh.maps[k] = in ? in->inq_component()->reduce_area(level, coarse, fresh.areas[k]) : nullptr;
                complete = complete && fresh.maps[k];
            }
            if (complete) {
                // A drag's levels and the view's own, a few at most.
                if (kept_coarse.size() >= 3)
                    kept_coarse.erase(kept_coarse.begin());
                kept_coarse.push_back(std::move(fresh));
                use = &kept_coarse.back();
            } else {
                use = &fresh;
            }
        }
        for (size_t k = 0; k < 2; ++k) {
            coarse_areas[k] = use->areas[k];
            coarse_maps[k] = use->maps[k] ? std::make_unique<PixelMapContainer>(use->maps[k].get(), false) : nullptr;
        }
    }
    struct Release {
        NoiseControlOp* op;
        ~Release()
        {
            for (size_t k = 0; k < 2; ++k) {
                op->coarse_maps[k].reset();
                op->coarse_areas[k].set_empty();
            }
        }
    } release{this};
    kernel->set_parameters(amount.read_value(0), texture.read_value(0));
    kernel->level_shift = coarse - level;
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void NoiseControlOp::map_input_area(int input, int& level, OutputAreaMap& changed)
{
    if (changed.bounds.is_empty())
        return;
    // Both inputs are read at the computed level, over the coarse taps'
    // reach, a whole number of coarse pixels.
    changed.bounds = inq_read_area(changed.bounds, level);
    // The unprocessed picture's selections do not reach the output.
    if (input == 1)
        changed.selection_areas.clear();
}

void NoiseControlOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    shrink_inside(rect, 2 << inq_coarse_level(level), *out, level);
}
