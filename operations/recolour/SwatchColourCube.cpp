#include "operations/recolour/SwatchColourCube.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>
#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace {

constexpr int coarse_side = 5;

// The colour weight of a cell seen from a node, positions on the 0-256
// scale: the red-mean weighted distance, with a floor that keeps it finite.
int64_t cell_weight(int nb, int ng, int nr, int cb, int cg, int cr)
{
    const int64_t db = nb - cb;
    const int64_t dg = ng - cg;
    const int64_t dr = nr - cr;
    const int64_t rm = (nr + cr) / 2;
    const int64_t d = (((767 - rm) * db * db) >> 8) + (((rm + 512) * dr * dr) >> 8) + (dg * dg + 16) * 4;
    return 64000 / d;
}

// The weighted mean of the counted cells within reach steps of node
// (b, g, r) of a grid of the given spacing; false when none. Only the
// counted cells are listed, so a node visits a few hundred at most.
bool weighted_mean(const std::vector<SwatchColourCube::Cell>& cells, int spacing, int reach, int b, int g, int r,
                   int32_t out[3])
{
    int64_t sum[3] = {0, 0, 0};
    int64_t weight = 0;
    for (const SwatchColourCube::Cell& cell : cells) {
        if (std::abs(cell.b - b) > reach || std::abs(cell.g - g) > reach || std::abs(cell.r - r) > reach)
            continue;
        const int64_t w =
            cell_weight(b * spacing, g * spacing, r * spacing, cell.b * spacing, cell.g * spacing, cell.r * spacing);
        for (int k = 0; k < 3; ++k)
            sum[k] += w * cell.sum[k];
        weight += w * cell.count;
    }
    if (weight == 0)
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int32_t>(sum[k] / weight);
    return true;
}

// The counted cells of a grid in index order.
std::vector<SwatchColourCube::Cell> counted_cells(const std::vector<std::array<int64_t, 4>>& grid, int side)
{
    std::vector<SwatchColourCube::Cell> cells;
    for (int i = 0; i < static_cast<int>(grid.size()); ++i)
        if (grid[size_t(i)][3] > 0)
            cells.push_back({i / (side * side), (i / side) % side, i % side,
                             {grid[size_t(i)][0], grid[size_t(i)][1], grid[size_t(i)][2]}, grid[size_t(i)][3]});
    return cells;
}

// Corner offsets in nodes: green +17, blue +289 (red is paired).
constexpr int dg = 17;
constexpr int db = 289;

// The interpolated table values (blue, green, red, 0) at the node position
// (vb, vg, vr) on the 0-255 scale: along red by one multiply-add of the
// paired values, along green by a second, along blue in single precision
// (every product and sum is an integer below 2^24, so exact); the weighted
// sum of the eight corners shifted right by 12, as integers would give it.
inline __m128i interpolate(const int16_t (*pairs)[8], int vb, int vg, int vr)
{
    const int n = SwatchColourCube::node_index(vb >> 4, vg >> 4, vr >> 4);
    const int fr = vr & 15;
    const int fg = vg & 15;
    const int fb = vb & 15;
    const __m128i wr = _mm_set1_epi32((fr << 16) | (16 - fr));
    const __m128i a00 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[n])), wr);
    const __m128i a01 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[n + dg])), wr);
    const __m128i a10 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[n + db])), wr);
    const __m128i a11 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[n + db + dg])), wr);
    const __m128i x = _mm_packs_epi32(a00, a10);
    const __m128i y = _mm_packs_epi32(a01, a11);
    const __m128i wg = _mm_set1_epi32((fg << 16) | (16 - fg));
    const __m128i c0 = _mm_madd_epi16(_mm_unpacklo_epi16(x, y), wg);
    const __m128i c1 = _mm_madd_epi16(_mm_unpackhi_epi16(x, y), wg);
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(c0), _mm_set1_ps(float(16 - fb))),
                                _mm_mul_ps(_mm_cvtepi32_ps(c1), _mm_set1_ps(float(fb))));
    return _mm_srai_epi32(_mm_cvtps_epi32(v), 12);
}

// Offsets stored plus 255 (blue, green, red; the fourth lane carries 0).
inline __m128i no_change()
{
    return _mm_setr_epi32(255, 255, 255, 0);
}

// One pixel mapped: 8-bit (b, g, r, a) in, the mapped pixel with the
// input's alpha out, clamped by the saturating packs.
inline uint32_t map_pixel8(const int16_t (*pairs)[8], const uint8_t* in)
{
    const __m128i v = interpolate(pairs, in[0], in[1], in[2]);
    uint32_t packed;
    std::memcpy(&packed, in, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i pixel = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(packed)), zero), zero);
    const __m128i sum = _mm_sub_epi32(_mm_add_epi32(pixel, v), no_change());
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
    return uint32_t(_mm_cvtsi128_si32(bytes));
}

// The same for a 16-bit pixel: nodes from the value / 257, the step x 257;
// the four words in the low half of the answer, the pixel's channels as
// 32-bit lanes in pixel.
inline __m128i map_words16(const int16_t (*pairs)[8], const uint16_t* in, __m128i& pixel)
{
    const __m128i v = interpolate(pairs, in[0] / 257, in[1] / 257, in[2] / 257);
    const __m128i step = _mm_sub_epi32(v, no_change());
    const __m128i widened = _mm_add_epi32(_mm_slli_epi32(step, 8), step);
    pixel = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_setzero_si128());
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i sum = _mm_sub_epi32(_mm_add_epi32(pixel, widened), bias);
    return _mm_xor_si128(_mm_packs_epi32(sum, sum), _mm_set1_epi16(int16_t(0x8000)));
}

inline void map_pixel16(const int16_t (*pairs)[8], const uint16_t* in, uint16_t* out)
{
    __m128i pixel;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), map_words16(pairs, in, pixel));
}

// A 16-bit pixel mapped and faded by mask value m (1 to 65535): (m x mapped
// + (65535 - m) x input) >> 16 per channel, as masked_blend gives it (both
// products and their sum stay below 2^32, so the 32-bit lanes hold them
// unsigned), the input's alpha kept.
inline void map_pixel16_faded(const int16_t (*pairs)[8], const uint16_t* in, uint32_t m, uint16_t* out)
{
    __m128i unused;
    const __m128i mapped = map_words16(pairs, in, unused);
    const __m128i zero = _mm_setzero_si128();
    // Each product of two words as 32 bits from its low and high halves.
    const __m128i mw = _mm_set1_epi16(int16_t(m)), rest = _mm_set1_epi16(int16_t(65535 - m));
    const __m128i xw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i fm = _mm_unpacklo_epi16(_mm_mullo_epi16(mapped, mw), _mm_mulhi_epu16(mapped, mw));
    const __m128i xr = _mm_unpacklo_epi16(_mm_mullo_epi16(xw, rest), _mm_mulhi_epu16(xw, rest));
    const __m128i sum = _mm_srli_epi32(_mm_add_epi32(fm, xr), 16);
    const __m128i biased = _mm_packs_epi32(_mm_sub_epi32(sum, _mm_set1_epi32(32768)), zero);
    const __m128i words = _mm_xor_si128(biased, _mm_set1_epi16(int16_t(0x8000)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_insert_epi16(words, in[3], 3));
}

// An 8-bit pixel mapped and faded by mask value m (1 to 255): (m x mapped +
// (255 - m) x input) >> 8 per channel, the input's alpha kept.
inline uint32_t map_pixel8_faded(const int16_t (*pairs)[8], const uint8_t* in, uint32_t m)
{
    const uint32_t mapped = map_pixel8(pairs, in);
    uint32_t packed;
    std::memcpy(&packed, in, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i f = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(mapped)), zero);
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(packed)), zero);
    // Both products and their sum stay below 2^16.
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(f, _mm_set1_epi16(int16_t(m))),
                                      _mm_mullo_epi16(x, _mm_set1_epi16(int16_t(255 - m))));
    const uint32_t blended = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(sum, 8), zero)));
    return (blended & 0x00ffffffu) | (packed & 0xff000000u);
}

#if ORVENNA_WIDE_ROWS
// lo in every 32-bit lane of the lower half, hi in the upper.
__attribute__((target("avx2"), always_inline)) inline __m256i both_halves(int lo, int hi)
{
    return _mm256_setr_m128i(_mm_set1_epi32(lo), _mm_set1_epi32(hi));
}

// The paired node values of node lo in the lower half, of node hi in the
// upper.
__attribute__((target("avx2"), always_inline)) inline __m256i corners(const int16_t (*pairs)[8], int lo, int hi)
{
    return _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[lo])),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(pairs[hi])));
}

// interpolate for two pixels at once, one in each half of the register,
// from their first nodes na and nb and their weights: along red and green
// as 32-bit lanes (16 - f) | f << 16, along blue as floats 16 - f (lower)
// and f (upper), each half the one pixel's.
__attribute__((target("avx2"), always_inline)) inline __m256i interpolate_two_weighed(const int16_t (*pairs)[8], int na,
                                                                                      int nb, __m256i wr, __m256i wg,
                                                                                      __m256 lower, __m256 upper)
{
    const __m256i a00 = _mm256_madd_epi16(corners(pairs, na, nb), wr);
    const __m256i a01 = _mm256_madd_epi16(corners(pairs, na + dg, nb + dg), wr);
    const __m256i a10 = _mm256_madd_epi16(corners(pairs, na + db, nb + db), wr);
    const __m256i a11 = _mm256_madd_epi16(corners(pairs, na + db + dg, nb + db + dg), wr);
    const __m256i x = _mm256_packs_epi32(a00, a10);
    const __m256i y = _mm256_packs_epi32(a01, a11);
    const __m256i c0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), wg);
    const __m256i c1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), wg);
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c0), lower), _mm256_mul_ps(_mm256_cvtepi32_ps(c1), upper));
    return _mm256_srai_epi32(_mm256_cvtps_epi32(v), 12);
}

// interpolate for two pixels at once, one in each half of the register:
// every step the same as interpolate's on its own half.
__attribute__((target("avx2"), always_inline)) inline __m256i interpolate_two(const int16_t (*pairs)[8], const int* a,
                                                                const int* b)
{
    const int na = SwatchColourCube::node_index(a[0] >> 4, a[1] >> 4, a[2] >> 4);
    const int nb = SwatchColourCube::node_index(b[0] >> 4, b[1] >> 4, b[2] >> 4);
    const int fra = a[2] & 15, frb = b[2] & 15, fga = a[1] & 15, fgb = b[1] & 15, fba = a[0] & 15, fbb = b[0] & 15;
    const __m256i wr = both_halves((fra << 16) | (16 - fra), (frb << 16) | (16 - frb));
    const __m256i wg = both_halves((fga << 16) | (16 - fga), (fgb << 16) | (16 - fgb));
    const __m256 lower = _mm256_setr_m128(_mm_set1_ps(float(16 - fba)), _mm_set1_ps(float(16 - fbb)));
    const __m256 upper = _mm256_setr_m128(_mm_set1_ps(float(fba)), _mm_set1_ps(float(fbb)));
    return interpolate_two_weighed(pairs, na, nb, wr, wg, lower, upper);
}

// The two pixels' words (8 of them, both pixels) from a register holding
// each pixel's in one half, twice over.
__attribute__((target("avx2"), always_inline)) inline __m128i halves_joined(__m256i words)
{
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The interpolated steps (table value minus the no-change 255; blue,
// green, red, 0) of four pixels whose 8-bit channels are the words of v
// (pixels 0 and 1 in the lower half, 2 and 3 in the upper; the fourth word
// of each unused): pixels 0 and 1 in step01, 2 and 3 in step23, one pixel
// a half, each as interpolate gives it. The nodes and weights of all four
// are worked out together.
__attribute__((target("avx2"), always_inline)) inline void steps_four(const int16_t (*pairs)[8], __m256i v,
                                                                      __m256i& step01, __m256i& step23)
{
    const __m256i no_change_two = _mm256_setr_epi32(255, 255, 255, 0, 255, 255, 255, 0);
    const __m256i f = _mm256_and_si256(v, _mm256_set1_epi16(15));
    // Per pixel the 32-bit node index: 289 b + 17 g in its first lane, r in
    // its second, added.
    const __m256i parts = _mm256_madd_epi16(_mm256_srli_epi16(v, 4), _mm256_setr_epi16(289, 17, 1, 0, 289, 17, 1, 0,
                                                                                         289, 17, 1, 0, 289, 17, 1, 0));
    const __m256i nodes = _mm256_add_epi32(parts, _mm256_srli_epi64(parts, 32));
    // Per channel (16 - f) | f << 16: pixel 0 (2) of the lower (upper) half
    // from unpacklo, pixel 1 (3) from unpackhi.
    const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(16), f);
    const __m256i lo = _mm256_unpacklo_epi16(rest, f), hi = _mm256_unpackhi_epi16(rest, f);
    const __m256i low_word = _mm256_set1_epi32(0xffff);
    auto two = [&](__m256i pair, int na, int nb) __attribute__((target("avx2"), always_inline)) {
        const __m256i wb = _mm256_shuffle_epi32(pair, 0x00);
        return _mm256_sub_epi32(interpolate_two_weighed(pairs, na, nb, _mm256_shuffle_epi32(pair, 0xaa),
                                                        _mm256_shuffle_epi32(pair, 0x55),
                                                        _mm256_cvtepi32_ps(_mm256_and_si256(wb, low_word)),
                                                        _mm256_cvtepi32_ps(_mm256_srli_epi32(wb, 16))),
                                no_change_two);
    };
    step01 = two(_mm256_permute2x128_si256(lo, hi, 0x20), _mm256_extract_epi32(nodes, 0), _mm256_extract_epi32(nodes, 2));
    step23 = two(_mm256_permute2x128_si256(lo, hi, 0x31), _mm256_extract_epi32(nodes, 4), _mm256_extract_epi32(nodes, 6));
}

// map_pixel8_faded over a row, four pixels a step where all have a mask
// above 0; answers where it stopped.
__attribute__((target("avx2"))) int faded_row8_avx2(const int16_t (*pairs)[8], const uint8_t* in, const uint8_t* m,
                                                    uint8_t* out, int w)
{
    const __m128i alpha_bytes = _mm_set1_epi32(int(0xff000000u));
    // Mask words 0 and 1 spread over the four words of pixels 0 and 1 in
    // the lower half, words 2 and 3 over pixels 2 and 3 in the upper.
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 6,
                                            7, 6, 7, 6, 7, 6, 7);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
    int x = 0;
    for (; x + 4 <= w; x += 4, in += 16, out += 16) {
        uint32_t masks;
        std::memcpy(&masks, m + x, sizeof masks);
        // A byte of 0 among the four: each pixel on its own.
        if (((masks - 0x01010101u) & ~masks & 0x80808080u) != 0) {
            for (int i = 0; i < 4; ++i) {
                const uint32_t mv = m[x + i];
                if (mv == 0) {
                    std::memcpy(out + 4 * i, in + 4 * i, 4);
                } else {
                    const uint32_t p = map_pixel8_faded(pairs, in + 4 * i, mv);
                    std::memcpy(out + 4 * i, &p, 4);
                }
            }
            continue;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m256i four = _mm256_cvtepu8_epi16(bytes);
        __m256i step01, step23;
        steps_four(pairs, four, step01, step23);
        const __m256i sum01 = _mm256_add_epi32(_mm256_cvtepu8_epi32(bytes), step01);
        const __m256i sum23 = _mm256_add_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), step23);
        // The mapped words in pixel order, clamped to 0 .. 255 as the
        // packing to bytes would.
        const __m256i mapped = _mm256_min_epi16(
            _mm256_max_epi16(_mm256_setr_m128i(halves_joined(_mm256_packs_epi32(sum01, sum01)),
                                               halves_joined(_mm256_packs_epi32(sum23, sum23))),
                             zero),
            top);
        const __m256i mw = _mm256_shuffle_epi8(
            _mm256_broadcastq_epi64(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(masks)))), spread);
        // Both products and their sum stay below 2^16, as one pixel's.
        const __m256i blended = _mm256_add_epi16(_mm256_mullo_epi16(mapped, mw),
                                                 _mm256_mullo_epi16(four, _mm256_sub_epi16(top, mw)));
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(blended, 8), zero);
        const __m128i result = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(result, bytes, alpha_bytes));
    }
    return x;
}

// map_pixel16_faded over a row, four pixels a step where all have a mask
// above 0 (the interpolation two pixels at a time, the fade of all four in
// one register); answers where it stopped.
__attribute__((target("avx2"))) int faded_row16_avx2(const int16_t (*pairs)[8], const uint16_t* in,
                                                     const uint16_t* m, uint16_t* out, int w)
{
    const __m256i bias = _mm256_set1_epi32(32768);
    const __m256i flip = _mm256_set1_epi16(int16_t(0x8000));
    // Mask words 0 and 1 spread over the four words of pixels 0 and 1 in
    // the lower half, words 2 and 3 over pixels 2 and 3 in the upper.
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 6,
                                            7, 6, 7, 6, 7, 6, 7);
    constexpr uint64_t low_bits = 0x0001000100010001ull, high_bits = 0x8000800080008000ull;
    const __m256i by_257 = _mm256_set1_epi16(int16_t(0xff01));
    // The mapped words of the four pixels in four (before the fade): each
    // channel / 257 is the high half of its product with 65281, shifted by
    // 8.
    auto mapped_four = [&](__m256i four) __attribute__((target("avx2"), always_inline)) {
        __m256i step01, step23;
        steps_four(pairs, _mm256_srli_epi16(_mm256_mulhi_epu16(four, by_257), 8), step01, step23);
        const __m256i widened01 = _mm256_add_epi32(_mm256_slli_epi32(step01, 8), step01);
        const __m256i widened23 = _mm256_add_epi32(_mm256_slli_epi32(step23, 8), step23);
        const __m256i sum01 = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(four)), widened01), bias);
        const __m256i sum23 = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(four, 1)), widened23), bias);
        return _mm256_xor_si256(_mm256_setr_m128i(halves_joined(_mm256_packs_epi32(sum01, sum01)),
                                                  halves_joined(_mm256_packs_epi32(sum23, sum23))),
                                flip);
    };
    int x = 0;
    for (; x + 4 <= w; x += 4, in += 16, out += 16) {
        uint64_t masks;
        std::memcpy(&masks, m + x, sizeof masks);
        // A word of 0 among the four: each pixel on its own.
        if (((masks - low_bits) & ~masks & high_bits) != 0) {
            for (int i = 0; i < 4; ++i) {
                const uint32_t mv = m[x + i];
                if (mv == 0)
                    std::copy(in + 4 * i, in + 4 * i + 4, out + 4 * i);
                else
                    map_pixel16_faded(pairs, in + 4 * i, mv, out + 4 * i);
            }
            continue;
        }
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i mapped = mapped_four(four);
        const __m256i mw = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<int64_t>(masks)), spread);
        const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(int16_t(-1)), mw);
        // Each product of two words as 32 bits from its low and high halves.
        const __m256i fm_lo = _mm256_mullo_epi16(mapped, mw), fm_hi = _mm256_mulhi_epu16(mapped, mw);
        const __m256i xr_lo = _mm256_mullo_epi16(four, rest), xr_hi = _mm256_mulhi_epu16(four, rest);
        const __m256i sum_a = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_unpacklo_epi16(fm_lo, fm_hi), _mm256_unpacklo_epi16(xr_lo, xr_hi)), 16);
        const __m256i sum_b = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_unpackhi_epi16(fm_lo, fm_hi), _mm256_unpackhi_epi16(xr_lo, xr_hi)), 16);
        const __m256i words = _mm256_xor_si256(
            _mm256_packs_epi32(_mm256_sub_epi32(sum_a, bias), _mm256_sub_epi32(sum_b, bias)), flip);
        // The alpha words as they came in.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blend_epi16(words, four, 0x88));
    }
    return x;
}
#endif

template <class T>
struct CubeTraits;

template <>
struct CubeTraits<uint8_t> {
    static constexpr int max = 255;
};

template <>
struct CubeTraits<uint16_t> {
    static constexpr int max = 65535;
};

template <class T>
inline void map_pixel(const int16_t (*pairs)[8], const T* in, T* out)
{
    if constexpr (sizeof(T) == 1) {
        const uint32_t p = map_pixel8(pairs, in);
        std::memcpy(out, &p, 4);
    } else {
        map_pixel16(pairs, in, out);
    }
}

template <class T>
void apply_rows(const int16_t (*pairs)[8], const ZGeneralPixelMap& image, ZGeneralPixelMap& output,
                const ZGeneralPixelMap* mask, bool fade)
{
    const int w = std::min(image.inq_width(), output.inq_width());
    const int h = std::min(image.inq_height(), output.inq_height());
    const int channels = image.inq_n_channels_of_map();
    for (int y = 0; y < h; ++y) {
        const T* in = reinterpret_cast<const T*>(image.inq_row(y));
        T* out = reinterpret_cast<T*>(output.inq_row(y));
        const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
        if (channels == 4 && !m) {
            for (int x = 0; x < w; ++x, in += 4, out += 4)
                map_pixel<T>(pairs, in, out);
            continue;
        }
        if constexpr (sizeof(T) == 1) {
            if (channels == 4 && fade) {
                int x = 0;
#if ORVENNA_WIDE_ROWS
                if (has_avx2_rows()) {
                    x = faded_row8_avx2(pairs, in, m, out, w);
                    in += 4 * x;
                    out += 4 * x;
                }
#endif
                for (; x < w; ++x, in += 4, out += 4) {
                    const uint32_t mv = m[x];
                    const uint32_t p = mv == 0 ? 0 : map_pixel8_faded(pairs, in, mv);
                    if (mv == 0)
                        std::memcpy(out, in, 4);
                    else
                        std::memcpy(out, &p, 4);
                }
                continue;
            }
        } else {
            if (channels == 4 && fade) {
                int x = 0;
#if ORVENNA_WIDE_ROWS
                if (has_avx2_rows()) {
                    x = faded_row16_avx2(pairs, in, m, out, w);
                    in += 4 * x;
                    out += 4 * x;
                }
#endif
                for (; x < w; ++x, in += 4, out += 4) {
                    const uint32_t mv = m[x];
                    if (mv == 0)
                        std::copy(in, in + 4, out);
                    else
                        map_pixel16_faded(pairs, in, mv, out);
                }
                continue;
            }
        }
        if (channels == 4) {
            for (int x = 0; x < w; ++x, in += 4, out += 4) {
                const uint32_t mv = m[x];
                if (mv == 0) {
                    std::copy(in, in + 4, out);
                    continue;
                }
                T mapped[4];
                map_pixel<T>(pairs, in, mapped);
                for (int k = 0; k < 3; ++k)
                    out[k] = fade ? masked_blend<T>(mapped[k], in[k], mv) : mapped[k];
                out[3] = in[3];
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const uint32_t mv = m ? m[x] : uint32_t(CubeTraits<T>::max);
            if (mv == 0) {
                out[x] = in[x];
                continue;
            }
            const T grey[4] = {in[x], in[x], in[x], 0};
            T mapped[4];
            map_pixel<T>(pairs, grey, mapped);
            const T value = static_cast<T>((uint32_t(mapped[0]) + mapped[1] + mapped[2] + 1) / 3);
            out[x] = m && fade ? masked_blend<T>(value, in[x], mv) : value;
        }
    }
}

}  // namespace

SwatchColourCube::SwatchColourCube()
{
    std::fill(table, table + 3 * n_nodes, uint16_t(255));
    fill_pairs();
}

void SwatchColourCube::fill_pairs()
{
    for (int n = 0; n < n_nodes; ++n) {
        // The last node along red has no next one; it is never a base node.
        const int next = n % side == side - 1 ? n : n + 1;
        for (int k = 0; k < 3; ++k) {
            pairs[n][2 * k] = static_cast<int16_t>(table[3 * n + k]);
            pairs[n][2 * k + 1] = static_cast<int16_t>(table[3 * next + k]);
        }
        pairs[n][6] = 0;
        pairs[n][7] = 0;
    }
}

void SwatchColourCube::build(const ZShortVector& final_palette, const ZShortVector& source_palette)
{
    const int count = std::min(final_palette.inq_count(), source_palette.inq_count()) / 3;
    coarse_cells.assign(coarse_side * coarse_side * coarse_side, {0, 0, 0, 0});
    fine_cells.assign(n_nodes, {0, 0, 0, 0});
    coarse.assign(coarse_side * coarse_side * coarse_side, {255, 255, 255});
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        int d[3];
        int s[3];
        for (int k = 0; k < 3; ++k) {
            s[k] = std::clamp<int>(source_palette[3 * i + k], 0, 255);
            d[k] = std::clamp<int>(final_palette[3 * i + k], 0, 255) - s[k] + 255;
            total += d[k];
        }
        const int cb = (s[0] * 4 + 128) / 256;
        const int cg = (s[1] * 4 + 128) / 256;
        const int cr = (s[2] * 4 + 128) / 256;
        if (cb < coarse_side && cg < coarse_side && cr < coarse_side) {
            std::array<int64_t, 4>& cell = coarse_cells[(cb * coarse_side + cg) * coarse_side + cr];
            for (int k = 0; k < 3; ++k)
                cell[k] += d[k];
            cell[3] += 1;
        }
        const int fb = (s[0] + 8) * 16 / 256;
        const int fg = (s[1] + 8) * 16 / 256;
        const int fr = (s[2] + 8) * 16 / 256;
        std::array<int64_t, 4>& cell = fine_cells[node_index(fb, fg, fr)];
        for (int k = 0; k < 3; ++k)
            cell[k] += d[k];
        cell[3] += 1;
    }
    average = count > 0 ? static_cast<int32_t>(total / (3 * count)) : 255;
    coarse_list = counted_cells(coarse_cells, coarse_side);
    fine_list = counted_cells(fine_cells, side);

    MultiThreadRectApply<SwatchColourCube, &SwatchColourCube::build_coarse_rows>::apply(
        this, ZIntRect(0, 0, 1, coarse_side));
    MultiThreadRectApply<SwatchColourCube, &SwatchColourCube::build_fine_rows>::apply(this,
                                                                                      ZIntRect(0, 0, 1, side));
    limit_from_above();
    limit_from_below();
    fill_pairs();
    coarse_cells.clear();
    fine_cells.clear();
    coarse_list.clear();
    fine_list.clear();
}

void SwatchColourCube::build_coarse_rows(ZIntRect& band)
{
    for (int b = band.y0; b < band.y1; ++b)
        for (int g = 0; g < coarse_side; ++g)
            for (int r = 0; r < coarse_side; ++r) {
                int32_t v[3];
                if (!weighted_mean(coarse_list, 64, 1, b, g, r, v))
                    v[0] = v[1] = v[2] = average;
                std::copy(v, v + 3, coarse[(b * coarse_side + g) * coarse_side + r].begin());
            }
}

void SwatchColourCube::build_fine_rows(ZIntRect& band)
{
    for (int b = band.y0; b < band.y1; ++b)
        for (int g = 0; g < side; ++g)
            for (int r = 0; r < side; ++r) {
                int32_t v[3];
                if (!weighted_mean(fine_list, 16, 4, b, g, r, v)) {
                    const auto& c = coarse[((b / 4) * coarse_side + g / 4) * coarse_side + r / 4];
                    std::copy(c.begin(), c.end(), v);
                }
                uint16_t* node = table + 3 * node_index(b, g, r);
                for (int k = 0; k < 3; ++k)
                    node[k] = static_cast<uint16_t>(std::clamp(v[k], 0, 510));
            }
}

void SwatchColourCube::limit_from_above()
{
    auto pull = [this](int xb, int xg, int xr, int yb, int yg, int yr) {
        uint16_t* x = table + 3 * node_index(xb, xg, xr);
        const uint16_t* y = table + 3 * node_index(yb, yg, yr);
        for (int k = 0; k < 3; ++k)
            if (y[k] + 16 < x[k])
                x[k] = static_cast<uint16_t>((x[k] + y[k] + 16) / 2);
    };
    for (int i = side - 2; i >= 0; --i)
        for (int j = 0; j <= i; ++j)
            for (int k = 0; k <= i; ++k) {
                pull(j, k, i, j, k, i + 1);
                pull(j, k, i, j + 1, k, i + 1);
                pull(j, k, i, j, k + 1, i + 1);
                pull(j, k, i, j + 1, k + 1, i + 1);
                pull(j, i, k, j, i + 1, k);
                pull(j, i, k, j + 1, i + 1, k);
                pull(j, i, k, j, i + 1, k + 1);
                pull(j, i, k, j + 1, i + 1, k + 1);
                pull(i, j, k, i + 1, j, k);
                pull(i, j, k, i + 1, j + 1, k);
                pull(i, j, k, i + 1, j, k + 1);
                pull(i, j, k, i + 1, j + 1, k + 1);
            }
}

void SwatchColourCube::limit_from_below()
{
    for (int b = 0; b < side - 1; ++b)
        for (int g = 0; g < side - 1; ++g)
            for (int r = 0; r < side - 1; ++r) {
                const uint16_t* x = table + 3 * node_index(b, g, r);
                for (int step = 1; step < 8; ++step) {
                    uint16_t* y = table + 3 * node_index(b + (step >> 2), g + ((step >> 1) & 1), r + (step & 1));
                    for (int k = 0; k < 3; ++k)
                        if (y[k] < x[k] - 16)
                            y[k] = static_cast<uint16_t>(x[k] - 16);
                }
            }
}

void SwatchColourCube::apply(const ZGeneralPixelMap& image, ZGeneralPixelMap& output, const ZGeneralPixelMap* mask,
                             bool fade) const
{
    if (image.inq_pixel_type() != output.inq_pixel_type())
        return;
    // A mask that does not cover the picture limits nothing.
    if (mask && (mask->inq_bytes_per_pixel() != image.inq_bytes_per_channel() ||
                 mask->inq_width() < image.inq_width() || mask->inq_height() < image.inq_height()))
        mask = nullptr;
    if (image.inq_bytes_per_channel() == 2)
        apply_rows<uint16_t>(pairs, image, output, mask, fade);
    else
        apply_rows<uint8_t>(pairs, image, output, mask, fade);
}
