#include "pixelmaps/rendering/BilinearCompositeAvx2.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define COMPOSITE_AVX2 1
#else
#define COMPOSITE_AVX2 0
#endif

namespace composite_avx2 {

bool is_available()
{
#if COMPOSITE_AVX2
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return available;
#else
    return false;
#endif
}

#if COMPOSITE_AVX2

namespace {

// How many samples ahead the neighbours are fetched.
constexpr int prefetch_distance = 64;

// Two pixels' neighbour pairs, (c, r) (c + 1, r) of sample a in the low half
// and of sample b in the high half, with each channel of the two neighbours
// side by side in 16-bit lanes, ready for one multiply-add per pair.
__attribute__((target("avx2"))) inline __m256i neighbour_pairs(const uint8_t* a, const uint8_t* b, __m128i interleave)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i both = _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64*>(b)));
    return _mm256_cvtepu8_epi16(_mm_shuffle_epi8(both, interleave));
}

} // namespace

// The sums are those of the sampler's loop: w00 p00 + w01 p01 in one
// multiply-add, w10 p10 + w11 p11 in another, rounded by (s + 8192) >> 14,
// with the weights formed the same way (w11 rounded down, the others its
// complements), so every written byte equals the loop's.
__attribute__((target("avx2"))) int opaque_run_bgra8(uint8_t* d, int n, int64_t u, int64_t v, int64_t du, int64_t dv,
                                                     const uint8_t* data, std::ptrdiff_t stride)
{
    // Positions inside a map fit 32 bits (the renderer takes no coordinate
    // beyond 65,536 pixels), and so do their differences within a step: the
    // lanes' 32-bit wrap-around arithmetic gives the true values.
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i u_steps = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(du)), iota);
    const __m256i v_steps = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(dv)), iota);
    const __m256i centre = _mm256_set1_epi32(8192);
    const __m256i fraction = _mm256_set1_epi32(16383);
    const __m256i unit = _mm256_set1_epi32(16384);
    const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // Lane k of a weight vector to both halves of pair j: samples 2j, 2j + 1.
    const __m256i pair_index[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                                   _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5),
                                   _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i alpha_ones = _mm256_set1_epi32(0x00FFFFFF);

    int done = 0;
    alignas(32) int32_t columns[8];
    alignas(32) int32_t rows[8];
    alignas(32) int32_t ahead_columns[8];
    alignas(32) int32_t ahead_rows[8];
    for (; done + 8 <= n; done += 8) {
        const int64_t u0 = u + done * du;
        const int64_t v0 = v + done * dv;
        const __m256i uc =
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(u0)), u_steps), centre);
        const __m256i vc =
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(v0)), v_steps), centre);
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns), _mm256_srai_epi32(uc, 14));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rows), _mm256_srai_epi32(vc, 14));
        const __m256i fx = _mm256_and_si256(uc, fraction);
        const __m256i fy = _mm256_and_si256(vc, fraction);
        const __m256i w11 = _mm256_srli_epi32(_mm256_mullo_epi32(fx, fy), 14);
        const __m256i w01 = _mm256_sub_epi32(fx, w11);
        const __m256i w10 = _mm256_sub_epi32(fy, w11);
        const __m256i w00 = _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(unit, fx), fy), w11);
        const __m256i top_weights = _mm256_or_si256(w00, _mm256_slli_epi32(w01, 16));
        const __m256i bottom_weights = _mm256_or_si256(w10, _mm256_slli_epi32(w11, 16));

        // The neighbours of samples further on are asked for now: a turned
        // frame crosses source rows in an order the processor does not
        // foresee, and a sample would otherwise wait for memory.
        if (done + prefetch_distance + 8 <= n) {
            const __m256i uf = _mm256_set1_epi32(static_cast<int32_t>(u0 + prefetch_distance * du));
            const __m256i vf = _mm256_set1_epi32(static_cast<int32_t>(v0 + prefetch_distance * dv));
            _mm256_store_si256(reinterpret_cast<__m256i*>(ahead_columns),
                               _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(uf, u_steps), centre), 14));
            _mm256_store_si256(reinterpret_cast<__m256i*>(ahead_rows),
                               _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(vf, v_steps), centre), 14));
            for (int k = 0; k < 8; k += 2) {
                const uint8_t* p = data + static_cast<std::ptrdiff_t>(ahead_rows[k]) * stride + 4 * ahead_columns[k];
                _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + stride), _MM_HINT_T0);
            }
        }
        __m256i values[4];
        for (int j = 0; j < 4; ++j) {
            const uint8_t* a = data + static_cast<std::ptrdiff_t>(rows[2 * j]) * stride + 4 * columns[2 * j];
            const uint8_t* b = data + static_cast<std::ptrdiff_t>(rows[2 * j + 1]) * stride + 4 * columns[2 * j + 1];
            const __m256i top = neighbour_pairs(a, b, interleave);
            const __m256i bottom = neighbour_pairs(a + stride, b + stride, interleave);
            const __m256i sum =
                _mm256_add_epi32(_mm256_madd_epi16(top, _mm256_permutevar8x32_epi32(top_weights, pair_index[j])),
                                 _mm256_madd_epi16(bottom, _mm256_permutevar8x32_epi32(bottom_weights, pair_index[j])));
            values[j] = _mm256_srli_epi32(_mm256_add_epi32(sum, centre), 14);
        }
        // Packing works within 128-bit halves: samples come out as
        // 0 2 4 6 | 1 3 5 7 and are put back in order.
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(values[0], values[1]), _mm256_packs_epi32(values[2], values[3])),
            order);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(bytes, alpha_ones), _mm256_set1_epi8(-1))) != -1)
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * done), bytes);
    }
    return done;
}

#else

int opaque_run_bgra8(uint8_t*, int, int64_t, int64_t, int64_t, int64_t, const uint8_t*, std::ptrdiff_t)
{
    return 0;
}

#endif

} // namespace composite_avx2
