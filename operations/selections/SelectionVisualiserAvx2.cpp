#include "operations/selections/SelectionVisualiserAvx2.h"

#include "operations/selections/SelectionVisualiserRows.h"

#include <immintrin.h>

#include <cstring>

namespace selection_avx2 {

bool is_available()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

namespace {

// x / 3 for x below 2^16 and x / 255 for x below 2^16, from the high half of
// one 16-bit product.
__attribute__((target("avx2"))) inline __m256i third_of(__m256i x)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<int16_t>(0xAAAB))), 1);
}

__attribute__((target("avx2"))) inline __m256i by_255(__m256i x)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

// The view values of sixteen channels (two pixels' worth in each half, the
// fourth channels left to the caller) and their mask values spread alike.
template <int Type>
__attribute__((target("avx2"))) inline __m256i view(__m256i c, __m256i m)
{
    const __m256i full = _mm256_set1_epi16(255);
    if constexpr (Type <= VisualisationType::blue_overlay) {
        const __m256i plain = third_of(_mm256_add_epi16(c, c));
        const __m256i tinted = _mm256_min_epu16(full, _mm256_add_epi16(third_of(m), plain));
        // Words k and k + 4 of each half hold channel k.
        constexpr int k = Type == VisualisationType::red_overlay ? 2 : (Type == VisualisationType::green_overlay ? 1 : 0);
        return _mm256_blend_epi16(plain, tinted, (1 << k) | (1 << (k + 4)));
    } else if constexpr (Type == VisualisationType::black_background) {
        return by_255(_mm256_mullo_epi16(c, m));
    } else if constexpr (Type == VisualisationType::white_background) {
        return _mm256_add_epi16(by_255(_mm256_mullo_epi16(c, m)), _mm256_sub_epi16(full, m));
    } else {
        return m;
    }
}

// Eight pixels a step: their 32 bytes and their mask values, each spread to
// its pixel's four bytes, widened to 16-bit lanes, where the view value
// times its weight plus the channel times the other stays below 2^16.
template <int Type>
__attribute__((target("avx2"))) void show_row_of(const uint8_t* s, const uint8_t* m, uint8_t* d, int n, uint16_t wi,
                                                 uint16_t wo)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6,
                                            6, 6, 6, 7, 7, 7, 7);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    const __m256i vwi = _mm256_set1_epi16(static_cast<int16_t>(wi));
    const __m256i vwo = _mm256_set1_epi16(static_cast<int16_t>(wo));
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i vs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        int64_t eight = 0;
        std::memcpy(&eight, m + x, sizeof(eight));
        const __m256i vm = _mm256_shuffle_epi8(_mm256_set1_epi64x(eight), spread);
        const __m256i c_lo = _mm256_unpacklo_epi8(vs, zero);
        const __m256i c_hi = _mm256_unpackhi_epi8(vs, zero);
        const __m256i v_lo = view<Type>(c_lo, _mm256_unpacklo_epi8(vm, zero));
        const __m256i v_hi = view<Type>(c_hi, _mm256_unpackhi_epi8(vm, zero));
        const __m256i o_lo =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v_lo, vwo), _mm256_mullo_epi16(c_lo, vwi)), 8);
        const __m256i o_hi =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v_hi, vwo), _mm256_mullo_epi16(c_hi, vwi)), 8);
        const __m256i shown = _mm256_packus_epi16(o_lo, o_hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_blendv_epi8(shown, vs, alpha));
    }
    // The last pixels as the plain rows show them.
    if (x < n)
        selection_rows::show_row<uint8_t, Type, 769, uint16_t>(s + 4 * x, m + x, d + 4 * x, n - x, wi, wo, 255);
}

// The view of all selections in 32-bit lanes, one pixel a lane. Every figure
// stays below 2^16, so the products are taken in 16-bit halves of the
// lanes: a channel times a weight out of 256, added to another such product
// whose weights together make 256, is at most 255 x 256.
__attribute__((target("avx2"))) int show_all_row_of(const uint8_t* s, const uint8_t* const* masks,
                                                    const ShownColour* colours, int n_masks, uint8_t* d, int n,
                                                    int cw, int gw)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    const __m256i vcw = _mm256_set1_epi32(cw);
    const __m256i vgw = _mm256_set1_epi32(gw);
    const __m256i full = _mm256_set1_epi32(256);
    // x / 10 for x up to 2550 and x / 255 for x up to 65280, from the high
    // half of a 16-bit product.
    const __m256i tenth = _mm256_set1_epi32(6554);
    const __m256i by255 = _mm256_set1_epi32(32897);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        __m256i b = _mm256_and_si256(p, low);
        __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), low);
        __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), low);
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(b, _mm256_add_epi32(_mm256_slli_epi32(g, 2), _mm256_slli_epi32(g, 1))),
            _mm256_add_epi32(_mm256_slli_epi32(r, 1), r));
        const __m256i grey = _mm256_mulhi_epu16(sum, tenth);
        const __m256i gg = _mm256_mullo_epi16(grey, vgw);
        b = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(b, vcw), gg), 8);
        g = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(g, vcw), gg), 8);
        r = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(r, vcw), gg), 8);
        for (int k = 0; k < n_masks; ++k) {
            if (!masks[k])
                continue;
            const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(masks[k] + x)));
            if (_mm256_testz_si256(m, m))
                continue;
            const ShownColour& c = colours[k];
            const __m256i a = _mm256_srli_epi32(
                _mm256_mulhi_epu16(_mm256_mullo_epi16(m, _mm256_set1_epi32(c.alpha)), by255), 7);
            const __m256i keep = _mm256_sub_epi32(full, a);
            b = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi16(b, keep), _mm256_mullo_epi16(_mm256_set1_epi32(c.blue), a)), 8);
            g = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi16(g, keep), _mm256_mullo_epi16(_mm256_set1_epi32(c.green), a)), 8);
            r = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi16(r, keep), _mm256_mullo_epi16(_mm256_set1_epi32(c.red), a)), 8);
        }
        const __m256i shown =
            _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)), _mm256_or_si256(_mm256_slli_epi32(r, 16), opaque));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), shown);
    }
    return x;
}

} // namespace

int show_all_row(const uint8_t* s, const uint8_t* const* masks, const ShownColour* colours, int n_masks, uint8_t* d,
                 int n, int cw, int gw)
{
    return show_all_row_of(s, masks, colours, n_masks, d, n, cw, gw);
}

void show_row(int type, const uint8_t* s, const uint8_t* m, uint8_t* d, int n, uint16_t wi, uint16_t wo)
{
    switch (type) {
    case VisualisationType::red_overlay:
        return show_row_of<VisualisationType::red_overlay>(s, m, d, n, wi, wo);
    case VisualisationType::green_overlay:
        return show_row_of<VisualisationType::green_overlay>(s, m, d, n, wi, wo);
    case VisualisationType::blue_overlay:
        return show_row_of<VisualisationType::blue_overlay>(s, m, d, n, wi, wo);
    case VisualisationType::black_background:
        return show_row_of<VisualisationType::black_background>(s, m, d, n, wi, wo);
    case VisualisationType::white_background:
        return show_row_of<VisualisationType::white_background>(s, m, d, n, wi, wo);
    case VisualisationType::only_mask:
        return show_row_of<VisualisationType::only_mask>(s, m, d, n, wi, wo);
    default:
        return;
    }
}

} // namespace selection_avx2
