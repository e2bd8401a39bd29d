#include "operations/merge/NormalBlendAvx2.h"

#include <immintrin.h>

namespace merge_avx2 {

bool is_available()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

namespace {

// The pixels past the last whole vector, as the plain loop forms them.
template <class T>
void normal_tail(const T* a, const T* b, T* o, int from, int count, uint32_t w0, uint32_t w1)
{
    for (int j = from; j < count; ++j)
        o[j] = (j & 3) == 3 ? a[j] : static_cast<T>((w0 * a[j] + w1 * b[j]) >> 8);
}

} // namespace

// 8 bits: 32 channels a step, widened to 16-bit lanes, where both products
// and their sum (at most 256 x 255) fit.
__attribute__((target("avx2"))) void normal_row(const uint8_t* a, const uint8_t* b, uint8_t* o, int n, uint32_t w0,
                                                uint32_t w1)
{
    const int count = 4 * n;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wa = _mm256_set1_epi16(static_cast<int16_t>(w0));
    const __m256i wb = _mm256_set1_epi16(static_cast<int16_t>(w1));
    // The fourth byte of every pixel.
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
    int j = 0;
    for (; j + 32 <= count; j += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
        const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wb));
        const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wb));
        const __m256i mixed = _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j), _mm256_blendv_epi8(mixed, va, alpha));
    }
    normal_tail(a, b, o, j, count, w0, w1);
}

// 16 bits: 16 channels a step. Each background channel is paired with its
// blend channel, both moved down by 32768 into signed range, and one
// multiply-add per pair forms w0 x a' + w1 x b'; adding 32768 x (w0 + w1)
// gives the sum s below 2^24. (s - 2^23) >> 8 is (s >> 8) - 32768, which the
// signed pack takes without clamping, and moving it back up gives s >> 8.
__attribute__((target("avx2"))) void normal_row(const uint16_t* a, const uint16_t* b, uint16_t* o, int n, uint32_t w0,
                                                uint32_t w1)
{
    const int count = 4 * n;
    const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((w1 << 16) | w0));
    const __m256i offset = _mm256_set1_epi32(static_cast<int32_t>(32768u * (w0 + w1)) - (1 << 23));
    int j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
        const __m256i sa = _mm256_xor_si256(va, flip);
        const __m256i sb = _mm256_xor_si256(vb, flip);
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(sa, sb), weights), offset);
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(sa, sb), weights), offset);
        const __m256i mixed =
            _mm256_xor_si256(_mm256_packs_epi32(_mm256_srai_epi32(lo, 8), _mm256_srai_epi32(hi, 8)), flip);
        // Channel 3 of each pixel (words 3 and 7 of each half) is the background's.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j), _mm256_blend_epi16(mixed, va, 0x88));
    }
    normal_tail(a, b, o, j, count, w0, w1);
}

} // namespace merge_avx2
