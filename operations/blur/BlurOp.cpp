#include "operations/blur/BlurOp.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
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
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

using namespace blur_ops;

namespace {

// Per depth: the weight budget of a table (kept so that seven weighted
// samples stay within 32 bits), the shift of selection weights and the
// "Remove selection" factor of an unselected tap.
template <class T>
struct BlurDepth;

template <>
struct BlurDepth<uint8_t> {
    static constexpr double scale = 9000000.0;
    static constexpr int shift = 8;
    static constexpr uint64_t remove_factor = 285;
};

template <>
struct BlurDepth<uint16_t> {
    static constexpr double scale = 35000.0;
    static constexpr int shift = 16;
    static constexpr uint64_t remove_factor = 73215;
};

// Remainder of a division truncating toward zero, as C's %.
inline int trunc_mod(int a, int h)
{
    return a % h;
}

constexpr int n_taps = 7;
constexpr int tap_reach = 3;

} // namespace

// ---- Weight tables ---------------------------------------------------------------------------

void BlurWeightTable::build(int n, double x, int phases, double scale)
{
    half_width = n;
    width = 2 * n + 1;
    phase_count = phases;
    weights.assign(static_cast<size_t>(phases) * width, 0);
    sums.assign(static_cast<size_t>(phases), 0);
    const double d = width == 3 ? 4.0 : (width == 5 ? 6.0 : (width == 7 ? 8.0 : 1.0));
    const double budget = scale / n;
    for (int i = 0; i < phases; ++i) {
        for (int j = 0; j < width; ++j) {
            const double e = j - 0.5 + 0.5 / phases + static_cast<double>(i) / phases - n;
            const double w = std::exp(e * e / (x * x) * (d * -0.5)) * budget;
            const uint32_t v = static_cast<uint32_t>(w);
            weights[static_cast<size_t>(i) * width + j] = v;
            sums[static_cast<size_t>(i)] += v;
        }
    }
}

// ---- Kernel ------------------------------------------------------------------------------------

BlurInternal::BlurInternal(int layout) : layout(layout), tables(static_cast<size_t>(inq_worker_count())) {}

int BlurInternal::blur_margin(double r)
{
    return static_cast<int>(4.0 * std::ceil(std::max(r, 0.1) / 2.05) + 1.0);
}

void BlurInternal::set_radius(double r, float q)
{
    radius = r < 0.001 || !(r == r) ? 0.001 : r;
    quality = q;
}

void BlurInternal::set_mask_and_type(bool mask, int type)
{
    has_mask = mask;
    blur_type = type;
}

template <class T>
void BlurInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                           ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                           const ZIntPoint& level_position, int thread_index)
{
    const ZGeneralPixelMap* mask = has_mask ? input_maps[1] : nullptr;
    const ZIntRect mask_rect = has_mask ? input_rects[1] : ZIntRect();
    blur_region(input_maps[0], input_rects[0], mask, mask_rect, output_maps[0], output_position, thread_index,
                radius / 2.05, level_position.x - input_rects[0].x0, level_position.y - input_rects[0].y0);
}

template <class T>
void BlurInternalTyped<T>::blur_region(const ZGeneralPixelMap* in_map, const ZIntRect& region,
                                       const ZGeneralPixelMap* area_map, const ZIntRect& area_rect,
                                       ZGeneralPixelMap* out_map, const ZIntPoint& out_pos, int thread_index,
                                       double sigma, int origin_x, int origin_y)
{
    if (!in_map || !out_map || region.is_empty() || (has_mask && !area_map))
        return;
    if (thread_index >= 0) {
        if (thread_index < static_cast<int>(tables.size())) {
            blur_band(in_map, region, area_map, area_rect, out_map, out_pos, tables[static_cast<size_t>(thread_index)],
                      sigma, origin_x, origin_y);
        } else {
            BlurWeightTable own;
            blur_band(in_map, region, area_map, area_rect, out_map, out_pos, own, sigma, origin_x, origin_y);
        }
        return;
    }
    const int h = region.inq_height();
    const int n = std::min<int>(static_cast<int>(tables.size()), BandRunnerSet::max_bands);
    if (h <= 64 || region.inq_width() <= 256 || n <= 1) {
        BlurWeightTable own;
        blur_band(in_map, region, area_map, area_rect, out_map, out_pos, tables.empty() ? own : tables[0], sigma,
                  origin_x, origin_y);
        return;
    }
    // Twice as many bands as threads (each at least 32 rows), claimed by
    // whichever thread is free: on a busy machine a thread that gets no
    // processor for a while then holds up one small band, not an eighth of
    // the picture. The pixels do not depend on the cut.
    const int n_bands = std::max(n, std::min({2 * n, static_cast<int>(BandRunnerSet::max_bands), h / 32}));
    band_runners().run_bands(region, n_bands, n, [&](const ZIntRect& band, int e) {
        const int dy = band.y0 - region.y0;
        ZIntRect band_area = area_rect;
        if (has_mask) {
            band_area.y0 = area_rect.y0 + dy;
            band_area.y1 = band_area.y0 + band.inq_height();
        }
        BlurWeightTable own;
        blur_band(in_map, band, area_map, band_area, out_map, ZIntPoint(out_pos.x, out_pos.y + dy),
                  e < static_cast<int>(tables.size()) ? tables[static_cast<size_t>(e)] : own, sigma, origin_x,
                  origin_y);
    });
}

namespace {

// What one call of the blur works on: the region, its widened rectangle on
// the block grid and the coarse maps.
struct Grid {
    int h = 1;         // block size
    ZIntRect e;        // widened region, in the input map
    int columns = 0;   // grid columns
    int rows = 0;      // grid rows
};

bool make_grid(Grid& g, const ZIntRect& region, int map_w, int map_h, double sigma, int ox, int oy)
{
    g.h = std::max(1, static_cast<int>(std::ceil(sigma)));
    const int h = g.h;
    const int m = 3 * h;
    // The grid is anchored at the picture's origin at this level, so every
    // region and band of one picture uses the same blocks.
    const int ax0 = region.x0 + ox - m;
    const int ay0 = region.y0 + oy - m;
    const int ax1 = region.x1 + ox + m;
    const int ay1 = region.y1 + oy + m;
    ZIntRect e(ax0 - trunc_mod(ax0, h) - ox, ay0 - trunc_mod(ay0, h) - oy, ax1 - trunc_mod(ax1, h) + h - 1 - ox,
               ay1 - trunc_mod(ay1, h) + h - 1 - oy);
    e.intersect(ZIntRect(0, 0, map_w, map_h));
    if (e.is_empty())
        return false;
    g.e = e;
    g.columns = static_cast<int>(std::ceil(static_cast<double>(e.inq_width()) / h));
    g.rows = static_cast<int>(std::ceil(static_cast<double>(e.inq_height()) / h));
    return g.columns > 0 && g.rows > 0;
}

template <class T>
inline T* pixel_at(const ZGeneralPixelMap* map, int x, int y, int stride)
{
    return reinterpret_cast<T*>(map->inq_row(y)) + static_cast<size_t>(x) * stride;
}

// A map of at least width x height pixels of the type, kept by the calling
// thread from one call to the next (it grows, never shrinks).
ZGeneralPixelMap& coarse_scratch(int width, int height, int type)
{
    thread_local std::unique_ptr<ZGeneralPixelMap> kept;
    if (!kept || kept->inq_pixel_type() != type || kept->inq_width() < width || kept->inq_height() < height) {
        const int w = kept && kept->inq_pixel_type() == type ? std::max(width, kept->inq_width()) : width;
        const int h = kept && kept->inq_pixel_type() == type ? std::max(height, kept->inq_height()) : height;
        kept.reset();
        kept = std::make_unique<ZGeneralPixelMap>(w, h, type);
    }
    return *kept;
}

// The taps of one output column of the horizontal pass: the same for every
// row of a region.
struct ColumnTaps {
    int first;   // element index of the first tap in an intermediate row
    int count;
    uint32_t weights[n_taps];
    uint32_t half;
    ExactDivider divide;
};

// Seven taps, v[j] weighted by w[j], over n samples: o[i] = floor((sum +
// half) / d). Every fourth sample is left as it is when keep_alpha (the
// alpha of four channels).
template <class T>
__attribute__((always_inline)) inline void seven_taps(const T* const* v, const uint32_t* w, size_t n,
                                                      const ExactDivider& divide, uint32_t half, T* o, bool keep_alpha)
{
    const T* v0 = v[0];
    const T* v1 = v[1];
    const T* v2 = v[2];
    const T* v3 = v[3];
    const T* v4 = v[4];
    const T* v5 = v[5];
    const T* v6 = v[6];
    const uint32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6];
    const uint32_t m = divide.multiplier;
    const int shift = divide.shift;
    if (keep_alpha) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = half + w0 * v0[i] + w1 * v1[i] + w2 * v2[i] + w3 * v3[i] + w4 * v4[i] + w5 * v5[i] +
                               w6 * v6[i];
            const T value = static_cast<T>((uint64_t(a) * uint64_t(m)) >> shift);
            o[i] = (i & 3) == 3 ? o[i] : value;
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a =
            half + w0 * v0[i] + w1 * v1[i] + w2 * v2[i] + w3 * v3[i] + w4 * v4[i] + w5 * v5[i] + w6 * v6[i];
        o[i] = static_cast<T>((uint64_t(a) * uint64_t(m)) >> shift);
    }
}

#if ORVENNA_WIDE_ROWS
// Whether seven taps suit seven_even_taps_avx2: they mirror about the
// middle one, every weight split as below fits a signed 16-bit lane, and
// the divider's shift reaches past the low word.
bool even_taps_apply(const uint32_t* w, const ExactDivider& divide)
{
    return w[0] == w[6] && w[1] == w[5] && w[2] == w[4] && std::max({w[0], w[1], w[2], w[3]}) < (1u << 30) &&
           divide.shift >= 32;
}

// The constants of seven_even_taps_avx2. Each weight is split into w >> 15
// and w & 0x7fff, paired as (w0, w1) for (v0 + v6, v1 + v5) and (w2, w3)
// for (v2 + v4, v3).
// The rounding and the exact divider of a row of taps, in lanes.
struct TapDivision {
    __m256i rounding, multiplier;
    __m128i shift; // the divider's shift less 32

    __attribute__((target("avx2"))) TapDivision(const ExactDivider& divide, uint32_t half)
        : rounding(_mm256_set1_epi32(static_cast<int>(half))), multiplier(_mm256_set1_epi64x(divide.multiplier)),
          shift(_mm_cvtsi32_si128(divide.shift - 32))
    {
    }
};

// The quotients of eight 32-bit sums, the rounding added: the high words
// of the 64-bit products of the even and the odd lanes with the divider's
// multiplier, then the rest of the shift.
__attribute__((target("avx2"), always_inline)) inline __m256i tap_quotients(__m256i sum, const TapDivision& d)
{
    const __m256i a = _mm256_add_epi32(sum, d.rounding);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, d.multiplier), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), d.multiplier);
    return _mm256_srl_epi32(_mm256_blend_epi32(even, odd, 0xaa), d.shift);
}

// The quotients of eight split sums (high << 15) + low, rounded by the
// weight total's half.
__attribute__((target("avx2"), always_inline)) inline __m256i split_sum_quotients(__m256i high, __m256i low,
                                                                                  const TapDivision& d)
{
    return tap_quotients(_mm256_add_epi32(_mm256_slli_epi32(high, 15), low), d);
}

// Runs words(i, part, out) over the row, 32 samples at a time, and stores
// the bytes (keeping every fourth as the output holds it with keep_alpha);
// returns how many samples it did (a multiple of 32).
template <class Words>
__attribute__((target("avx2"), always_inline)) inline size_t tap_rows_avx2(size_t n, uint8_t* o, bool keep_alpha,
                                                                            Words&& words)
{
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i w[2];
        words(i, 0, &w[0]);
        words(i, 1, &w[1]);
        __m256i bytes = _mm256_packus_epi16(w[0], w[1]);
        __m256i* p = reinterpret_cast<__m256i*>(o + i);
        if (keep_alpha)
            bytes = _mm256_blendv_epi8(bytes, _mm256_loadu_si256(p), alpha);
        _mm256_storeu_si256(p, bytes);
    }
    return i;
}

struct EvenTaps {
    __m256i high_outer, low_outer, high_inner, low_inner;
    TapDivision division;
};

// Sixteen of the 32 samples at offset i of the seven tap rows to their
// quotients in 16-bit lanes: bytes 0-7 and 16-23 (part 0) or 8-15 and 24-31
// (part 1), as the byte unpacks and packs work within 128-bit lanes. Each
// part loads its samples afresh, which keeps the constants in registers.
__attribute__((target("avx2"), always_inline)) inline void even_tap_words(const uint8_t* const* v, size_t i, int part,
                                                                           const EvenTaps& c, __m256i* words)
{
    const __m256i zero = _mm256_setzero_si256();
    auto widen = [&](int j) __attribute__((target("avx2"), always_inline)) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v[j] + i));
        return part == 0 ? _mm256_unpacklo_epi8(x, zero) : _mm256_unpackhi_epi8(x, zero);
    };
    const __m256i s06 = _mm256_add_epi16(widen(0), widen(6));
    const __m256i s15 = _mm256_add_epi16(widen(1), widen(5));
    const __m256i s24 = _mm256_add_epi16(widen(2), widen(4));
    const __m256i s3 = widen(3);
    // Samples 0-3 (of each 128-bit lane) in the first half, 4-7 in the
    // second; the pack at the end restores the order.
    __m256i q[2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        const __m256i outer = half == 0 ? _mm256_unpacklo_epi16(s06, s15) : _mm256_unpackhi_epi16(s06, s15);
        const __m256i inner = half == 0 ? _mm256_unpacklo_epi16(s24, s3) : _mm256_unpackhi_epi16(s24, s3);
        const __m256i high =
            _mm256_add_epi32(_mm256_madd_epi16(outer, c.high_outer), _mm256_madd_epi16(inner, c.high_inner));
        const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(outer, c.low_outer), _mm256_madd_epi16(inner, c.low_inner));
        q[half] = split_sum_quotients(high, low, c.division);
    }
    *words = _mm256_packus_epi32(q[0], q[1]);
}

// seven_taps for 8-bit samples under mirrored taps, 32 samples at a time;
// returns how many samples it did (a multiple of 32). The mirrored samples
// are added first, so four products per sample remain, and vpmaddwd takes
// two of them at a time in 16 x 16 bits for each half of the split
// weights; a shift joins the halves into the plain loop's 32-bit sum. The
// division is the exact divider's multiplication, 64-bit products of the
// even and the odd lanes.
__attribute__((target("avx2"))) size_t seven_even_taps_avx2(const uint8_t* const* v, const uint32_t* w, size_t n,
                                                            const ExactDivider& divide, uint32_t half, uint8_t* o,
                                                            bool keep_alpha)
{
    EvenTaps c{_mm256_set1_epi32(static_cast<int>(((w[1] >> 15) << 16) | (w[0] >> 15))),
               _mm256_set1_epi32(static_cast<int>(((w[1] & 0x7fff) << 16) | (w[0] & 0x7fff))),
               _mm256_set1_epi32(static_cast<int>(((w[3] >> 15) << 16) | (w[2] >> 15))),
               _mm256_set1_epi32(static_cast<int>(((w[3] & 0x7fff) << 16) | (w[2] & 0x7fff))),
               TapDivision(divide, half)};
    return tap_rows_avx2(n, o, keep_alpha, [&](size_t i, int part, __m256i* words)
                                               __attribute__((target("avx2"), always_inline)) {
                                                   even_tap_words(v, i, part, c, words);
                                               });
}

// Whether seven taps of any shape suit seven_taps_avx2: every weight split
// as below fits a signed 16-bit lane, and the divider's shift reaches past
// the low word.
bool general_taps_apply(const uint32_t* w, const ExactDivider& divide)
{
    return *std::max_element(w, w + n_taps) < (1u << 30) && divide.shift >= 32;
}

// The constants of seven_taps_avx2: each weight split into w >> 15 and
// w & 0x7fff, paired as (w0, w1), (w2, w3), (w4, w5) and (w6, 0).
struct GeneralTaps {
    __m256i high[4], low[4];
    TapDivision division;
};

// As even_tap_words for taps of any shape: seven products per sample,
// vpmaddwd taking two at a time for each half of the split weights.
__attribute__((target("avx2"), always_inline)) inline void general_tap_words(const uint8_t* const* v, size_t i,
                                                                              int part, const GeneralTaps& c,
                                                                              __m256i* words)
{
    const __m256i zero = _mm256_setzero_si256();
    auto widen = [&](int j) __attribute__((target("avx2"), always_inline)) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v[j] + i));
        return part == 0 ? _mm256_unpacklo_epi8(x, zero) : _mm256_unpackhi_epi8(x, zero);
    };
    const __m256i s0 = widen(0), s1 = widen(1), s2 = widen(2), s3 = widen(3), s4 = widen(4), s5 = widen(5),
                  s6 = widen(6);
    __m256i q[2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        auto pair = [&](__m256i a, __m256i b) __attribute__((target("avx2"), always_inline)) {
            return half == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
        };
        const __m256i p[4] = {pair(s0, s1), pair(s2, s3), pair(s4, s5), pair(s6, zero)};
        __m256i high = _mm256_madd_epi16(p[0], c.high[0]);
        __m256i low = _mm256_madd_epi16(p[0], c.low[0]);
#pragma GCC unroll 3
        for (int k = 1; k < 4; ++k) {
            high = _mm256_add_epi32(high, _mm256_madd_epi16(p[k], c.high[k]));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(p[k], c.low[k]));
        }
        q[half] = split_sum_quotients(high, low, c.division);
    }
    *words = _mm256_packus_epi32(q[0], q[1]);
}

// seven_taps for 8-bit samples under taps of any shape (the phases of
// blocks of two pixels and more), 32 samples at a time; returns how many
// samples it did (a multiple of 32). The 32-bit sums wrap as the plain
// loop's do, so the quotients are the same.
__attribute__((target("avx2"))) GeneralTaps general_taps(const uint32_t* w, const ExactDivider& divide, uint32_t half)
{
    GeneralTaps c{{}, {}, TapDivision(divide, half)};
    const uint32_t pairs[4][2] = {{w[0], w[1]}, {w[2], w[3]}, {w[4], w[5]}, {w[6], 0}};
    for (int k = 0; k < 4; ++k) {
        c.high[k] = _mm256_set1_epi32(static_cast<int>(((pairs[k][1] >> 15) << 16) | (pairs[k][0] >> 15)));
        c.low[k] = _mm256_set1_epi32(static_cast<int>(((pairs[k][1] & 0x7fff) << 16) | (pairs[k][0] & 0x7fff)));
    }
    return c;
}

__attribute__((target("avx2"))) size_t seven_taps_avx2(const uint8_t* const* v, const uint32_t* w, size_t n,
                                                       const ExactDivider& divide, uint32_t half, uint8_t* o,
                                                       bool keep_alpha)
{
    const GeneralTaps c = general_taps(w, divide, half);
    return tap_rows_avx2(n, o, keep_alpha, [&](size_t i, int part, __m256i* words)
                                               __attribute__((target("avx2"), always_inline)) {
                                                   general_tap_words(v, i, part, c, words);
                                               });
}

// The two phases of blocks of two over the same seven tap columns at once,
// for four-channel 8-bit rows: each group of 32 samples (eight coarse
// pixels) is loaded and paired once and weighted by both phases' taps; the
// results go to the output pixels interleaved, phase 0 then phase 1 of each
// block, the output's alpha kept. n samples of the taps; o the output pixel
// of the first block's phase 0. Answers how many tap samples it did (a
// multiple of 32); the output advances twice that.
__attribute__((target("avx2"))) size_t seven_taps_pair_avx2(const uint8_t* const* v, const GeneralTaps* c, size_t n,
                                                            uint8_t* o)
{
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i words[2][2]; // [phase][part]
#pragma GCC unroll 2
        for (int part = 0; part < 2; ++part) {
            __m256i s[n_taps];
#pragma GCC unroll 7
            for (int j = 0; j < n_taps; ++j) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v[j] + i));
                s[j] = part == 0 ? _mm256_unpacklo_epi8(x, zero) : _mm256_unpackhi_epi8(x, zero);
            }
            __m256i q[2][2]; // [phase][half]
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half) {
                auto pair = [&](__m256i a, __m256i b) __attribute__((target("avx2"), always_inline)) {
                    return half == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
                };
                const __m256i p[4] = {pair(s[0], s[1]), pair(s[2], s[3]), pair(s[4], s[5]), pair(s[6], zero)};
#pragma GCC unroll 2
                for (int ph = 0; ph < 2; ++ph) {
                    __m256i high = _mm256_madd_epi16(p[0], c[ph].high[0]);
                    __m256i low = _mm256_madd_epi16(p[0], c[ph].low[0]);
#pragma GCC unroll 3
                    for (int k = 1; k < 4; ++k) {
                        high = _mm256_add_epi32(high, _mm256_madd_epi16(p[k], c[ph].high[k]));
                        low = _mm256_add_epi32(low, _mm256_madd_epi16(p[k], c[ph].low[k]));
                    }
                    q[ph][half] = split_sum_quotients(high, low, c[ph].division);
                }
            }
#pragma GCC unroll 2
            for (int ph = 0; ph < 2; ++ph)
                words[ph][part] = _mm256_packus_epi32(q[ph][0], q[ph][1]);
        }
        // Eight pixels of each phase in order, then interleaved: within
        // each 128-bit lane the dword unpacks give pixel pairs 0-1 and 2-3
        // (4-5 and 6-7 in the upper lanes).
        const __m256i b0 = _mm256_packus_epi16(words[0][0], words[0][1]);
        const __m256i b1 = _mm256_packus_epi16(words[1][0], words[1][1]);
        const __m256i lo = _mm256_unpacklo_epi32(b0, b1);
        const __m256i hi = _mm256_unpackhi_epi32(b0, b1);
        __m256i* out = reinterpret_cast<__m256i*>(o + 2 * i);
        const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
        const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
        _mm256_storeu_si256(out, _mm256_blendv_epi8(first, _mm256_loadu_si256(out), alpha));
        _mm256_storeu_si256(out + 1, _mm256_blendv_epi8(second, _mm256_loadu_si256(out + 1), alpha));
    }
    return i;
}

// Whether seven taps suit the 16-bit rows below: every weight fits a
// signed 16-bit lane, and the divider's shift reaches past the low word.
bool word_taps_apply(const uint32_t* w, const ExactDivider& divide)
{
    return *std::max_element(w, w + n_taps) < (1u << 15) && divide.shift >= 32;
}

// The constants of the 16-bit rows: the weights paired as (w0, w1),
// (w2, w3), (w4, w5) and (w6, 0) for vpmaddwd, and the division. vpmaddwd
// takes signed words, so the samples are moved down by 2^15; the rounding
// adds 2^15 times the weight total back, which gives the plain loop's
// 32-bit sum (modulo 2^32 as that one wraps).
struct WordTaps {
    __m256i pairs[4];
    TapDivision division;
};

__attribute__((target("avx2"))) WordTaps word_taps(const uint32_t* w, const ExactDivider& divide, uint32_t half)
{
    uint32_t total = 0;
    for (int j = 0; j < n_taps; ++j)
        total += w[j];
    WordTaps c{{}, TapDivision(divide, half + (total << 15))};
    const uint32_t pairs[4][2] = {{w[0], w[1]}, {w[2], w[3]}, {w[4], w[5]}, {w[6], 0}};
    for (int k = 0; k < 4; ++k)
        c.pairs[k] = _mm256_set1_epi32(static_cast<int>((pairs[k][1] << 16) | pairs[k][0]));
    return c;
}

// The seven tap rows' samples at offset i, sixteen of them, moved down
// by 2^15.
struct WordSamples {
    __m256i s[n_taps];

    __attribute__((target("avx2"), always_inline)) WordSamples(const uint16_t* const* v, size_t i)
    {
        const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000));
#pragma GCC unroll 7
        for (int j = 0; j < n_taps; ++j)
            s[j] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v[j] + i)), offset);
    }
};

// The sixteen quotients of the samples under one set of taps, in order:
// samples 0-3 (of each 128-bit lane) in the first half, 4-7 in the
// second, which the pack puts back. The quotients keep their low 16 bits,
// as the plain loop's cast does.
__attribute__((target("avx2"), always_inline)) inline __m256i word_tap_quotients(const WordSamples& x,
                                                                                 const WordTaps& c)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i q[2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        auto pair = [&](__m256i a, __m256i b) __attribute__((target("avx2"), always_inline)) {
            return half == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
        };
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(pair(x.s[0], x.s[1]), c.pairs[0]),
                             _mm256_madd_epi16(pair(x.s[2], x.s[3]), c.pairs[1])),
            _mm256_add_epi32(_mm256_madd_epi16(pair(x.s[4], x.s[5]), c.pairs[2]),
                             _mm256_madd_epi16(pair(x.s[6], zero), c.pairs[3])));
        q[half] = tap_quotients(sum, c.division);
    }
    const __m256i low = _mm256_set1_epi32(0xffff);
    return _mm256_packus_epi32(_mm256_and_si256(q[0], low), _mm256_and_si256(q[1], low));
}

// seven_taps for 16-bit samples, 16 at a time; returns how many samples it
// did (a multiple of 16). With keep_alpha every fourth sample keeps what
// the output holds.
__attribute__((target("avx2"))) size_t seven_word_taps_avx2(const uint16_t* const* v, const uint32_t* w, size_t n,
                                                            const ExactDivider& divide, uint32_t half, uint16_t* o,
                                                            bool keep_alpha)
{
    const WordTaps c = word_taps(w, divide, half);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i words = word_tap_quotients(WordSamples(v, i), c);
        __m256i* p = reinterpret_cast<__m256i*>(o + i);
        if (keep_alpha)
            words = _mm256_blend_epi16(words, _mm256_loadu_si256(p), 0x88);
        _mm256_storeu_si256(p, words);
    }
    return i;
}

// The two phases of blocks of two over the same seven tap columns at once,
// for four-channel 16-bit rows, as seven_taps_pair_avx2 does for 8 bits:
// each group of 16 samples (four coarse pixels) is loaded once and weighted
// by both phases' taps, the results interleaved, the output's alpha kept.
__attribute__((target("avx2"))) size_t seven_word_taps_pair_avx2(const uint16_t* const* v, const WordTaps* c,
                                                                 size_t n, uint16_t* o)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const WordSamples x(v, i);
        const __m256i a = word_tap_quotients(x, c[0]);
        const __m256i b = word_tap_quotients(x, c[1]);
        // Pixels 0 and 2 of both phases, then 1 and 3, in the two 128-bit
        // lanes; the lane permutes put them in order.
        const __m256i even = _mm256_unpacklo_epi64(a, b);
        const __m256i odd = _mm256_unpackhi_epi64(a, b);
        __m256i* out = reinterpret_cast<__m256i*>(o + 2 * i);
        const __m256i first = _mm256_permute2x128_si256(even, odd, 0x20);
        const __m256i second = _mm256_permute2x128_si256(even, odd, 0x31);
        _mm256_storeu_si256(out, _mm256_blend_epi16(first, _mm256_loadu_si256(out), 0x88));
        _mm256_storeu_si256(out + 1, _mm256_blend_epi16(second, _mm256_loadu_si256(out + 1), 0x88));
    }
    return i;
}

// Both phases of blocks of two at once (c0 the taps of phase 0, c1 of
// phase 1, over the same columns v): n samples of the taps, o the output
// pixel of the first block's phase 0. Answers how many tap samples it did;
// 0 where the taps do not suit the wide rows.
__attribute__((target("avx2"))) size_t seven_taps_pair_row(const uint8_t* const* v, const ColumnTaps& c0,
                                                           const ColumnTaps& c1, size_t n, uint8_t* o)
{
    if (!general_taps_apply(c0.weights, c0.divide) || !general_taps_apply(c1.weights, c1.divide))
        return 0;
    const GeneralTaps both[2] = {general_taps(c0.weights, c0.divide, c0.half),
                                 general_taps(c1.weights, c1.divide, c1.half)};
    return seven_taps_pair_avx2(v, both, n, o);
}

__attribute__((target("avx2"))) size_t seven_taps_pair_row(const uint16_t* const* v, const ColumnTaps& c0,
                                                           const ColumnTaps& c1, size_t n, uint16_t* o)
{
    if (!word_taps_apply(c0.weights, c0.divide) || !word_taps_apply(c1.weights, c1.divide))
        return 0;
    const WordTaps both[2] = {word_taps(c0.weights, c0.divide, c0.half), word_taps(c1.weights, c1.divide, c1.half)};
    return seven_word_taps_pair_avx2(v, both, n, o);
}
#endif

// seven_taps over a row; the AVX2 build (Wide) takes 32 8-bit samples
// at a time (fewer products where the taps mirror) or 16 16-bit ones, and
// the plain loop does the rest.
template <class T, bool Wide>
__attribute__((always_inline)) inline void seven_taps_row(const T* const* v, const uint32_t* w, size_t n,
                                                          const ExactDivider& divide, uint32_t half, T* o,
                                                          bool keep_alpha)
{
    size_t done = 0;
#if ORVENNA_WIDE_ROWS
    if constexpr (Wide && std::is_same<T, uint8_t>::value) {
        if (even_taps_apply(w, divide))
            done = seven_even_taps_avx2(v, w, n, divide, half, o, keep_alpha);
        else if (general_taps_apply(w, divide))
            done = seven_taps_avx2(v, w, n, divide, half, o, keep_alpha);
    } else if constexpr (Wide && std::is_same<T, uint16_t>::value) {
        if (word_taps_apply(w, divide))
            done = seven_word_taps_avx2(v, w, n, divide, half, o, keep_alpha);
    }
#endif
    if (done == n)
        return;
    const T* rest[n_taps];
    for (int j = 0; j < n_taps; ++j)
        rest[j] = v[j] + done;
    seven_taps<T>(rest, w, n - done, divide, half, o + done, keep_alpha);
}

// The plain blur: vertical pass over the grid columns into an intermediate
// of C columns x region rows, then the horizontal pass to the output. Built
// twice, plain and for AVX2 (blur_plain chooses at run time): integer
// loops, so both give the same result.
template <class T, int N, bool Wide>
__attribute__((always_inline)) inline void blur_plain_body(const ZGeneralPixelMap* in, const ZIntRect& region,
                                                           ZGeneralPixelMap* out, const ZIntPoint& out_pos,
                                                           const Grid& g, const BlurWeightTable& table)
{
    constexpr int stride = N == 1 ? 1 : 4;
    constexpr int nc = N == 1 ? 1 : 3;
    const int h = g.h;
    // Blocks of one pixel are the pixels themselves. Larger blocks go to
    // a map this thread keeps from call to call, so the pages of a fresh
    // one are not cleared again for every band.
    std::unique_ptr<ZGeneralPixelMap> view;
    if (h == 1) {
        view = std::make_unique<ZGeneralPixelMap>(*in, g.e);
    } else {
        view = std::make_unique<ZGeneralPixelMap>(coarse_scratch(g.columns, g.rows, in->inq_pixel_type()),
                                                  ZIntRect(0, 0, g.columns, g.rows));
        view->reduce_blocks_from(*in, g.e, h);
    }
    const ZGeneralPixelMap* coarse = view.get();
    const int rows = region.inq_height();
    const uint32_t* wts = table.weights.data();
    // Every sample of a row, the fourth channel included (the intermediate
    // is ours): one contiguous loop per tap. The vertical pass makes one
    // intermediate row at a time, which the horizontal pass then reads
    // while it is still in the cache.
    const size_t elements = static_cast<size_t>(g.columns) * stride;
    thread_local std::vector<uint32_t> acc;
    thread_local std::vector<T> mid;
    acc.resize(elements);
    mid.resize(elements);

    const int cols = region.inq_width();
    thread_local std::vector<ColumnTaps> columns;
    columns.resize(static_cast<size_t>(cols));
    for (int t = 0; t < cols; ++t) {
        const int x = t + (region.x0 - g.e.x0);
        const int q = x / h;
        const int phi = x % h;
        const uint32_t* wrow = wts + static_cast<size_t>(phi) * n_taps;
        const int k0 = std::max(-tap_reach, -q);
        const int k1 = std::min(tap_reach, g.columns - 1 - q);
        ColumnTaps& c = columns[static_cast<size_t>(t)];
        c.first = (q + k0) * stride;
        c.count = k1 - k0 + 1;
        uint32_t wsum = 0;
        for (int i = 0; i < c.count; ++i) {
            c.weights[i] = wrow[tap_reach - (k0 + i)];
            wsum += c.weights[i];
        }
        c.half = wsum / 2;
        c.divide = ExactDivider(std::max<uint32_t>(wsum, 1));
        if (wsum == 0)
            c.count = 0;
    }
    // The columns away from the grid's ends have all seven taps. With
    // one-pixel blocks they share one set of taps, one pixel apart: one
    // contiguous loop per tap over the samples of those columns. With
    // larger blocks the columns of one phase (every h-th) share a set of
    // taps one block apart: for each phase, one contiguous loop over the
    // blocks into a row of its own, whose samples then go to every h-th
    // output pixel.
    int run_begin = 0;
    while (run_begin < cols && columns[static_cast<size_t>(run_begin)].count != n_taps)
        ++run_begin;
    int run_end = run_begin;
    while (run_end < cols && columns[static_cast<size_t>(run_end)].count == n_taps)
        ++run_end;
    const size_t run_elements = h == 1 ? static_cast<size_t>(run_end - run_begin) * stride : 0;
    const int phases = h == 1 ? 0 : std::min(h, run_end - run_begin);
    thread_local std::vector<T> phase_row;
    phase_row.resize(phases > 0 ? static_cast<size_t>((run_end - run_begin + h - 1) / h) * stride : 0);

    for (int r = 0; r < rows; ++r) {
        // The vertical pass: intermediate row r.
        const int y = r + (region.y0 - g.e.y0);
        const int q = y / h;
        const int phi = y % h;
        const uint32_t* wrow = wts + static_cast<size_t>(phi) * n_taps;
        const int k0 = std::max(-tap_reach, -q);
        const int k1 = std::min(tap_reach, g.rows - 1 - q);
        uint32_t wsum = 0;
        for (int k = k0; k <= k1; ++k)
            wsum += wrow[tap_reach - k];
        T* between = mid.data();
        if (wsum == 0) {
            std::memcpy(between, coarse->inq_row(std::min(q, g.rows - 1)), elements * sizeof(T));
        } else if (k1 - k0 + 1 == n_taps) {
            // All seven taps (every row away from the grid's ends) in one
            // loop, the sums in registers.
            const uint32_t half = wsum / 2;
            const ExactDivider divide(wsum);
            const T* taps[n_taps];
            uint32_t weights[n_taps];
            for (int j = 0; j < n_taps; ++j) {
                taps[j] = reinterpret_cast<const T*>(coarse->inq_row(q + k0 + j));
                weights[j] = wrow[tap_reach - (k0 + j)];
            }
            seven_taps_row<T, Wide>(taps, weights, elements, divide, half, between, false);
        } else {
            std::fill(acc.begin(), acc.end(), 0u);
            for (int k = k0; k <= k1; ++k) {
                const T* src = reinterpret_cast<const T*>(coarse->inq_row(q + k));
                const uint32_t w = wrow[tap_reach - k];
                uint32_t* a = acc.data();
                for (size_t i = 0; i < elements; ++i)
                    a[i] += w * src[i];
            }
            const uint32_t half = wsum / 2;
            const ExactDivider divide(wsum);
            for (size_t i = 0; i < elements; ++i)
                between[i] = static_cast<T>(divide(acc[i] + half));
        }

        // The horizontal pass: output row r.
        const T* src = between;
        T* dst = pixel_at<T>(out, out_pos.x, out_pos.y + r, stride);
        if (run_elements > 0) {
            // The seven taps are one pixel apart; a fourth channel keeps
            // what the output holds.
            const ColumnTaps& c = columns[static_cast<size_t>(run_begin)];
            const T* taps[n_taps];
            for (int i = 0; i < n_taps; ++i)
                taps[i] = src + c.first + i * stride;
            seven_taps_row<T, Wide>(taps, c.weights, run_elements, c.divide, c.half,
                                    dst + static_cast<size_t>(run_begin) * stride, nc < stride);
        }
        // The columns a .. b - 1 of the run by phases: for each, the
        // columns of one phase (every h-th) share a set of taps one block
        // apart.
        auto phase_tail = [&](int a, int b) {
            if (phases == 0)
                return;
            for (int p = 0; p < std::min(h, b - a); ++p) {
                // Columns a + p, + p + h, ...: blocks one apart.
                const int t0 = a + p;
                const int m = (b - t0 + h - 1) / h;
                const ColumnTaps& c = columns[static_cast<size_t>(t0)];
                const T* taps[n_taps];
                for (int i = 0; i < n_taps; ++i)
                    taps[i] = src + c.first + i * stride;
                T* row = phase_row.data();
                seven_taps_row<T, Wide>(taps, c.weights, static_cast<size_t>(m) * stride, c.divide, c.half, row, false);
                T* o = dst + static_cast<size_t>(t0) * stride;
                const size_t step = static_cast<size_t>(h) * stride;
                if constexpr (nc < stride) {
                    // Whole pixels at a time, the output's fourth channel kept.
                    using Pixel = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
                    static_assert(sizeof(Pixel) == stride * sizeof(T), "four channels in one word");
                    constexpr Pixel kept = ~Pixel(0) << (8 * sizeof(T) * nc);
                    for (int i = 0; i < m; ++i, o += step, row += stride) {
                        Pixel from, to;
                        std::memcpy(&from, row, sizeof(Pixel));
                        std::memcpy(&to, o, sizeof(Pixel));
                        to = (to & kept) | (from & ~kept);
                        std::memcpy(o, &to, sizeof(Pixel));
                    }
                } else {
                    for (int i = 0; i < m; ++i, o += step, row += stride)
                        for (int ch = 0; ch < nc; ++ch)
                            o[ch] = row[ch];
                }
            }
        };
        // Blocks of two: both phases of a block at once where they share
        // their taps, from the first column that starts a block.
        int phase_begin = run_begin;
        int phase_end = run_end;
#if ORVENNA_WIDE_ROWS
        if constexpr (Wide && N == 4) {
            if (h == 2 && run_end - run_begin >= 2) {
                const int s0 = columns[static_cast<size_t>(run_begin)].first ==
                                       columns[static_cast<size_t>(run_begin + 1)].first
                                   ? run_begin
                                   : run_begin + 1;
                const ColumnTaps& c0 = columns[static_cast<size_t>(s0)];
                const ColumnTaps& c1 = columns[static_cast<size_t>(std::min(s0 + 1, run_end - 1))];
                const int pairs = (run_end - s0) / 2;
                if (pairs > 0 && c0.first == c1.first) {
                    const T* taps[n_taps];
                    for (int i = 0; i < n_taps; ++i)
                        taps[i] = src + c0.first + i * stride;
                    const size_t done = seven_taps_pair_row(taps, c0, c1, static_cast<size_t>(pairs) * stride,
                                                            dst + static_cast<size_t>(s0) * stride);
                    const int paired = static_cast<int>(done / stride) * 2;
                    if (paired > 0) {
                        // The columns before the pairs (at most one) and
                        // after them go by phases below.
                        phase_tail(run_begin, s0);
                        phase_begin = s0 + paired;
                    }
                }
            }
        }
#endif
        phase_tail(phase_begin, phase_end);
        for (int t = 0; t < cols; ++t) {
            if (t == run_begin && run_end > run_begin) {
                t = run_end - 1;
                continue;
            }
            const ColumnTaps& c = columns[static_cast<size_t>(t)];
            if (c.count == 0)
                continue;
            T* o = dst + static_cast<size_t>(t) * stride;
            const T* base = src + c.first;
            uint32_t a[nc] = {};
            for (int i = 0; i < c.count; ++i) {
                const T* v = base + i * stride;
                for (int ch = 0; ch < nc; ++ch)
                    a[ch] += c.weights[i] * v[ch];
            }
            for (int ch = 0; ch < nc; ++ch)
                o[ch] = static_cast<T>(c.divide(a[ch] + c.half));
        }
    }
}

template <class T, int N>
void blur_plain_default(const ZGeneralPixelMap* in, const ZIntRect& region, ZGeneralPixelMap* out,
                        const ZIntPoint& out_pos, const Grid& g, const BlurWeightTable& table)
{
    blur_plain_body<T, N, false>(in, region, out, out_pos, g, table);
}

#if ORVENNA_WIDE_ROWS
template <class T, int N>
__attribute__((target("avx2"))) void blur_plain_avx2(const ZGeneralPixelMap* in, const ZIntRect& region,
                                                     ZGeneralPixelMap* out, const ZIntPoint& out_pos, const Grid& g,
                                                     const BlurWeightTable& table)
{
    blur_plain_body<T, N, true>(in, region, out, out_pos, g, table);
}
#endif

template <class T, int N>
void blur_plain(const ZGeneralPixelMap* in, const ZIntRect& region, ZGeneralPixelMap* out, const ZIntPoint& out_pos,
                const Grid& g, const BlurWeightTable& table, bool wide)
{
#if ORVENNA_WIDE_ROWS
    if (wide && has_avx2_rows()) {
        blur_plain_avx2<T, N>(in, region, out, out_pos, g, table);
        return;
    }
#endif
    (void)wide;
    blur_plain_default<T, N>(in, region, out, out_pos, g, table);
}

// The four selection kernels share one body; Mode is the Blur Type.
template <class T, int N, int Mode>
void blur_masked(const ZGeneralPixelMap* in, const ZIntRect& region, const ZGeneralPixelMap* area_map,
                 const ZIntRect& area_rect, ZGeneralPixelMap* out, const ZIntPoint& out_pos, const Grid& g,
                 const BlurWeightTable& table)
{
    using D = BlurDepth<T>;
    constexpr uint64_t M = PMOChannelTraits<T>::max_value;
    constexpr int shift = D::shift;
    constexpr int nc = N == 1 ? 1 : 3;
    const int stride = N == 1 ? 1 : 4;
    const int h = g.h;
    const bool skips = Mode != BlurInternal::blur_out;

    ZGeneralPixelMap coarse(g.columns, g.rows, in->inq_pixel_type());
    coarse.reduce_blocks_from(*in, g.e, h);
    const ZIntRect e_sel(area_rect.x0 - (region.x0 - g.e.x0), area_rect.y0 - (region.y0 - g.e.y0),
                         area_rect.x1 + (g.e.x1 - region.x1), area_rect.y1 + (g.e.y1 - region.y1));
    ZGeneralPixelMap coarse_sel(g.columns, g.rows, area_map->inq_pixel_type());
    coarse_sel.reduce_blocks_from(*area_map, e_sel, h);

    const int rows = region.inq_height();
    // Colour channels and the blurred selection S: S in channel 3 of a colour
    // intermediate, in a map of its own for one channel.
    ZGeneralPixelMap mid(g.columns, rows, in->inq_pixel_type());
    mid.clear();
    ZGeneralPixelMap mid_sel(N == 1 ? g.columns : 1, N == 1 ? rows : 1, area_map->inq_pixel_type());
    mid_sel.clear();
    auto sel_of = [&](int c, int r) -> T& {
        if (N == 1)
            return pixel_at<T>(&mid_sel, c, r, 1)[0];
        return pixel_at<T>(&mid, c, r, 4)[3];
    };
    auto coarse_s = [&](int c, int q) -> uint64_t { return pixel_at<T>(&coarse_sel, c, q, 1)[0]; };
    const uint32_t* wts = table.weights.data();

    auto tap_weight = [&](uint64_t s, uint64_t w, uint64_t& sv) -> uint64_t {
        return BlurInternalTyped<T>::selection_tap_weight(Mode, s, w, sv);
    };

    for (int r = 0; r < rows; ++r) {
        const int y = r + (region.y0 - g.e.y0);
        const int q = y / h;
        const int phi = y % h;
        const uint32_t* wrow = wts + static_cast<size_t>(phi) * n_taps;
        const int k0 = std::max(-tap_reach, -q);
        const int k1 = std::min(tap_reach, g.rows - 1 - q);
        for (int c = 0; c < g.columns; ++c) {
            if (skips && coarse_s(c, q) == 0) {
                bool any = false;
                for (int cc = std::max(0, c - tap_reach); cc <= std::min(g.columns - 1, c + tap_reach) && !any; ++cc)
                    any = coarse_s(cc, q) != 0;
                if (!any)
                    continue;
            }
            uint64_t acc[nc] = {};
            uint64_t acc_s = 0;
            uint64_t total = 0;
            for (int k = k0; k <= k1; ++k) {
                uint64_t sv = 0;
                const uint64_t a = tap_weight(coarse_s(c, q + k), wrow[tap_reach - k], sv);
                const T* v = pixel_at<T>(&coarse, c, q + k, stride);
                for (int ch = 0; ch < nc; ++ch)
                    acc[ch] += a * v[ch];
                acc_s += a * sv;
                total += a;
            }
            if (total == 0)
                continue;
            T* o = pixel_at<T>(&mid, c, r, stride);
            for (int ch = 0; ch < nc; ++ch)
                o[ch] = static_cast<T>((acc[ch] + total / 2) / total);
            sel_of(c, r) = static_cast<T>((acc_s + total / 2) / total);
        }
    }

    const int cols = region.inq_width();
    for (int r = 0; r < rows; ++r) {
        for (int t = 0; t < cols; ++t) {
            const int x = t + (region.x0 - g.e.x0);
            const int q = x / h;
            const int phi = x % h;
            const uint32_t* wrow = wts + static_cast<size_t>(phi) * n_taps;
            const int k0 = std::max(-tap_reach, -q);
            const int k1 = std::min(tap_reach, g.columns - 1 - q);
            const uint64_t m = pixel_at<T>(area_map, area_rect.x0 + t, area_rect.y0 + r, 1)[0];
            const T* input = pixel_at<T>(in, region.x0 + t, region.y0 + r, stride);
            T* o = pixel_at<T>(out, out_pos.x + t, out_pos.y + r, stride);
            if (Mode == BlurInternal::blur_out) {
                uint64_t acc[nc] = {};
                uint64_t wsum = 0;
                uint64_t gs = 0;
                for (int k = k0; k <= k1; ++k) {
                    const uint64_t w = wrow[tap_reach - k];
                    const T* v = pixel_at<T>(&mid, q + k, r, stride);
                    for (int ch = 0; ch < nc; ++ch)
                        acc[ch] += w * v[ch];
                    gs += w * sel_of(q + k, r);
                    wsum += w;
                }
                if (wsum == 0) {
                    for (int ch = 0; ch < nc; ++ch)
                        o[ch] = input[ch];
                    continue;
                }
                const double gm = static_cast<double>(gs / table.sums[static_cast<size_t>(phi)]);
                const double ease = std::trunc((1.0 - gm / M) * gm + (gm / M) * M);
                const double md = static_cast<double>(m);
                const uint64_t kk = static_cast<uint64_t>((1.0 - md / M) * ease + (md / M) * M);
                for (int ch = 0; ch < nc; ++ch) {
                    const uint64_t b = (acc[ch] + wsum / 2) / wsum;
                    o[ch] = static_cast<T>(((b * kk) >> shift) + ((input[ch] * (M - kk)) >> shift));
                }
                continue;
            }
            if (m == 0) {
                bool any = false;
                for (int k = k0; k <= k1 && !any; ++k)
                    any = sel_of(q + k, r) != 0;
                if (!any) {
                    for (int ch = 0; ch < nc; ++ch)
                        o[ch] = input[ch];
                    continue;
                }
            }
            uint64_t acc[nc] = {};
            uint64_t total = 0;
            for (int k = k0; k <= k1; ++k) {
                const uint64_t w = wrow[tap_reach - k];
                const uint64_t s = sel_of(q + k, r);
                const uint64_t a = Mode == BlurInternal::remove_selection ? ((D::remove_factor - s) * w) >> shift
                                                                          : (s * w) >> shift;
                const T* v = pixel_at<T>(&mid, q + k, r, stride);
                for (int ch = 0; ch < nc; ++ch)
                    acc[ch] += a * v[ch];
                total += a;
            }
            if (total == 0) {
                for (int ch = 0; ch < nc; ++ch)
                    o[ch] = input[ch];
                continue;
            }
            for (int ch = 0; ch < nc; ++ch) {
                const uint64_t b = (acc[ch] + total / 2) / total;
                o[ch] = static_cast<T>((input[ch] * (M - m) + m * b) >> shift);
            }
        }
    }
}

template <class T, int N>
void blur_dispatch(bool has_mask, int type, const ZGeneralPixelMap* in, const ZIntRect& region,
                   const ZGeneralPixelMap* area_map, const ZIntRect& area_rect, ZGeneralPixelMap* out,
                   const ZIntPoint& out_pos, const Grid& g, const BlurWeightTable& table, bool wide)
{
    if (!has_mask) {
        blur_plain<T, N>(in, region, out, out_pos, g, table, wide);
        return;
    }
    switch (type) {
    case BlurInternal::confined:
        blur_masked<T, N, BlurInternal::confined>(in, region, area_map, area_rect, out, out_pos, g, table);
        break;
    case BlurInternal::blur_out:
        blur_masked<T, N, BlurInternal::blur_out>(in, region, area_map, area_rect, out, out_pos, g, table);
        break;
    case BlurInternal::blur_into:
        blur_masked<T, N, BlurInternal::blur_into>(in, region, area_map, area_rect, out, out_pos, g, table);
        break;
    case BlurInternal::remove_selection:
        blur_masked<T, N, BlurInternal::remove_selection>(in, region, area_map, area_rect, out, out_pos, g, table);
        break;
    default:
        break;
    }
}

} // namespace

template <class T>
uint64_t BlurInternalTyped<T>::selection_tap_weight(int type, uint64_t s, uint64_t w, uint64_t& sv)
{
    using D = BlurDepth<T>;
    switch (type) {
    case confined:
        sv = std::max<uint64_t>(s, 1);
        return (sv * w) >> D::shift;
    case remove_selection:
        sv = s;
        return ((D::remove_factor - s) * w) >> D::shift;
    default:
        sv = s;
        return w;
    }
}

template <class T>
void BlurInternalTyped<T>::blur_band(const ZGeneralPixelMap* in_map, const ZIntRect& region,
                                     const ZGeneralPixelMap* area_map, const ZIntRect& area_rect,
                                     ZGeneralPixelMap* out_map, const ZIntPoint& out_pos, BlurWeightTable& table,
                                     double sigma, int origin_x, int origin_y)
{
    if (layout != 1 && layout != 3)
        return;
    if (has_mask && (blur_type < confined || blur_type > remove_selection))
        return;
    Grid g;
    if (!make_grid(g, region, in_map->inq_width(), in_map->inq_height(), sigma, origin_x, origin_y))
        return;
    table.build(tap_reach, 3.0 * sigma / g.h, g.h, BlurDepth<T>::scale);
    if (layout == 3)
        blur_dispatch<T, 4>(has_mask, blur_type, in_map, region, area_map, area_rect, out_map, out_pos, g, table,
                            use_wide_rows);
    else
        blur_dispatch<T, 1>(has_mask, blur_type, in_map, region, area_map, area_rect, out_map, out_pos, g, table,
                            use_wide_rows);
}

template class BlurInternalTyped<uint8_t>;
template class BlurInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaBlurOp::MetaBlurOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to blur"), 0),
      radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the blur area in pixels"), true, 0.01f, 0.0f,
                  10.0f, 0.0f, 10.0f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      type_meta(QObject::tr("Blur Type"), QObject::tr("How the blur interacts with the selection"), 0)
{
    type_meta.append_item(QObject::tr("Confined to selection"));
    type_meta.append_item(QObject::tr("Blur out of selection"));
    type_meta.append_item(QObject::tr("Blur into selection"));
    type_meta.append_item(QObject::tr("Remove selection"));
}

const MetaParameter* MetaBlurOp::inq_parameter(int index) const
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

OpTypeId MetaBlurOp::inq_type_id() const
{
    return OpTypeIds::blur;
}

QString MetaBlurOp::inq_name() const
{
    return QObject::tr("Gaussian blur");
}

QStringList MetaBlurOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaBlurOp::inq_description() const
{
    return QStringLiteral("Increase the Radius to soften your picture.  Decrease the quality to speed up. Try merging "
                          "the softened picture back with the original, using the Merge filter.");
}

PixelMapOperation* MetaBlurOp::create_operation()
{
    return new BlurOp(this);
}

BlurOp::BlurOp(MetaBlurOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      radius(1, &meta->radius_meta, this),
      quality(1, &meta->quality_meta, this),
      blur_type(1, &meta->type_meta, this)
{
}

BlurOp::~BlurOp() = default;

int BlurOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 2 : 1;
}

PixelMapContainerBase* BlurOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    return picture_or_area_input(this, input, 1, area.inq_value(), level, covered);
}

Parameter* BlurOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &radius;
    case 2:
        return &quality;
    case 3:
        return &blur_type;
    default:
        return nullptr;
    }
}

float BlurOp::inq_radius_pixels() const
{
    const ZVirtualGeneralPixelMap* out = inq_output(0);
    return out ? radius.inq_pixels(*out) : 0.0f;
}

int BlurOp::inq_margin(int level) const
{
    const int base = BlurInternal::blur_margin(inq_radius_pixels());
    // The grid step of a level is rounded up there: up to four more pixels of
    // the level on each side.
    return base + 4 * ((1 << std::clamp(level, 0, 20)) - 1);
}

void BlurOp::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    const int margin = BlurInternal::blur_margin(inq_radius_pixels());
    ZIntRect r = out->inq_rect();
    if (area.inq_value() != 0 && parameter != &area) {
        r = selection_bounds(inq_input_map(0), area.inq_value());
        if (!r.is_empty()) {
            int grow = 0;
            if (blur_type.inq_value() == BlurInternal::blur_out)
                grow += std::max(0, margin / 2);
            if (remembered_type == BlurInternal::blur_out)
                grow += std::max(0, remembered_margin - margin) + remembered_margin / 2;
            r.inflate(grow);
            r.intersect(out->inq_rect());
        }
    }
    if (!r.is_empty())
        invalidate_output(OutputAreaMap(r), -1, -1);
    if (parameter == &radius)
        remembered_margin = margin;
    if (parameter == &blur_type)
        remembered_type = blur_type.inq_value();
}

void BlurOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void BlurOp::create_outputs(int, PixelMapOperation*)
{
    last_level = -1;
    create_output_like_input(this);
}

void BlurOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void BlurOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    kernel.reset(create_typed_kernel<BlurInternal, BlurInternalTyped>(in->inq_depth(), layout_of(in)));
}

bool BlurOp::compute_area(int level, int, const OutputAreaMap& requested)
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
    kernel->set_mask_and_type(area.inq_value() != 0, blur_type.inq_value());
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void BlurOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || !kernel || changed.bounds.is_empty())
        return;
    grow_bounds(changed, inq_margin(level), *in, level, out->inq_rect(), area.inq_value());
}

float BlurOp::inq_level_cost(int level)
{
    const float q = quality.inq_value();
    const float c = (1.0f - q) * 0.3f + q * 0.2f;
    const int f = ceil_pixels(at_level(inq_radius_pixels(), level));
    const int s = static_cast<int>(std::max(1.0f, static_cast<float>(f) * c));
    const int t = static_cast<int>(std::max(1.0f, static_cast<float>(s) * c));
    return static_cast<float>(s / t + f / s);
}

void BlurOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    shrink_inside(rect, inq_margin(level), *out, level);
}
