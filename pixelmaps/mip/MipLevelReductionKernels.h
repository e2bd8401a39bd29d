// Box-averaging kernels that turn a finer mip level into a coarser one. Both
// the plain mip pyramid (MipPyramid) and the lazily filled levels of the
// virtual pixel-map component (copy_mip_area) reduce through them; the two
// differ only in the sampling grid, in how they round and in whether alpha
// is written, which are template and job parameters here.
//
// A destination pixel (x, y) of a level S = 2^k times coarser averages the
// block of source pixels (x * S .. x * S + S - 1, y * S .. y * S + S - 1),
// clipped to the source level, sampling every f-th pixel of it in each
// direction. Each channel is averaged on its own.
//
// Only for pixelmaps/ sources; not part of any public interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define MIP_REDUCE_WIDE 1
#define MIP_REDUCE_AVX2 __attribute__((target("avx2")))
#else
#define MIP_REDUCE_WIDE 0
#endif

// The row walk is compiled twice on x86-64 with GCC, for the baseline
// instruction set and for AVX2, and the loader picks one for the machine;
// the helpers below are forced inline so that they are compiled into both.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define MIP_REDUCE_INLINE __attribute__((always_inline)) inline
#define MIP_REDUCE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MIP_REDUCE_INLINE inline
#define MIP_REDUCE_CLONES
#endif

namespace MipReduce {

// Where the pixels are and how a level maps onto its map. Coordinates named
// "level" are pixels of the whole level; a map may hold only part of its
// level, starting at level pixel (x, y) = (origin_x, origin_y).
struct Job {
    const uint8_t* src = nullptr;  // source map, pixel (0, 0)
    std::ptrdiff_t src_stride = 0; // bytes per source row
    int src_origin_x = 0;          // level pixel at source map pixel (0, 0)
    int src_origin_y = 0;
    int src_width = 0;             // size of the whole source level: blocks clip to it
    int src_height = 0;
    uint8_t* dst = nullptr;        // destination map, pixel (0, 0)
    std::ptrdiff_t dst_stride = 0;
    int dst_origin_x = 0;
    int dst_origin_y = 0;
    int block = 2;                 // S, a power of two >= 2
    int step = 1;                  // f, a power of two dividing S
};

// Sums of one channel: 8-bit samples fit 16 bits (at most 16 x 16 samples
// of 255 make 65280), 16-bit samples need 32.
template <class T>
struct SumOf {
    using type = uint32_t;
};
template <>
struct SumOf<uint8_t> {
    using type = uint16_t;
};

inline int log2_of(unsigned v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Most destination pixels of a row go through a buffer of column sums of
// this many entries, on the stack of the thread that runs the row.
constexpr int column_sum_entries = 4096;

// The channels below NW are written; a channel from NW on keeps the value the
// destination held (it is written back unchanged, which keeps the loop a
// plain store that the compiler vectorises; only this row's owner touches it).
template <class T, int N, int NW>
MIP_REDUCE_INLINE void store(T* out, int c, uint32_t value)
{
    out[c] = c < NW ? static_cast<T>(value) : out[c];
}

// 2 x 2 blocks, both rows present: n destination pixels from 2n source
// pixels of each row.
template <class T, int N, int NW, bool RoundUp>
MIP_REDUCE_INLINE void reduce_row_2x2(const T* __restrict r0, const T* __restrict r1, T* __restrict out, int n)
{
    // Narrow sums (four 8-bit samples fit 16 bits) keep more lanes per vector.
    using Sum = typename SumOf<T>::type;
    constexpr Sum bias = RoundUp ? 3 : 0;
    for (int x = 0; x < n; ++x) {
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) {
            const Sum s = static_cast<Sum>(Sum(r0[2 * x * N + c]) + Sum(r0[2 * x * N + N + c]) +
                                           Sum(r1[2 * x * N + c]) + Sum(r1[2 * x * N + N + c]) + bias);
            store<T, N, NW>(out + x * N, c, s >> 2);
        }
    }
}

// 2 x 1 blocks: the last destination row over a source level of odd height.
template <class T, int N, int NW, bool RoundUp>
MIP_REDUCE_INLINE void reduce_row_2x1(const T* __restrict r0, T* __restrict out, int n)
{
    using Sum = typename SumOf<T>::type;
    constexpr Sum bias = RoundUp ? 1 : 0;
    for (int x = 0; x < n; ++x) {
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) {
            const Sum s = static_cast<Sum>(Sum(r0[2 * x * N + c]) + Sum(r0[2 * x * N + N + c]) + bias);
            store<T, N, NW>(out + x * N, c, s >> 1);
        }
    }
}

#if MIP_REDUCE_WIDE
// Whether the processor runs the AVX2 forms of the 2 x 2 and 2 x 1 rows
// below; elsewhere the plain loops above do the whole row.
inline bool has_wide_rows()
{
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return supported;
}

// Pair sums of one source row in 16 bits, one lane per destination channel:
// 32 bytes of 8-bit samples make 16 sums. Four-channel pixels are first
// regrouped so that the same channel of two neighbours sits side by side.
template <int N>
MIP_REDUCE_AVX2 inline __m256i pair_sums_8(const uint8_t* p)
{
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (N == 4) {
        const __m256i neighbours = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5,
                                                    2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        v = _mm256_shuffle_epi8(v, neighbours);
    }
    return _mm256_maddubs_epi16(v, ones);
}

// Pair sums of one source row in 32 bits: 32 bytes of 16-bit samples make
// 8 sums, in destination order for one channel, and the two destination
// pixels in the 128-bit halves for four.
template <int N>
MIP_REDUCE_AVX2 inline __m256i pair_sums_16(const uint16_t* p)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (N == 4) {
        const __m256i zero = _mm256_setzero_si256();
        return _mm256_add_epi32(_mm256_unpacklo_epi16(v, zero), _mm256_unpackhi_epi16(v, zero));
    }
    return _mm256_add_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xffff)), _mm256_srli_epi32(v, 16));
}

// 2 x 2 blocks (Rows == 2) or 2 x 1 blocks (Rows == 1), AVX2 form: the
// destination pixels of whole 32-byte stores; returns how many it wrote,
// the rest of the row is left to the plain loop. The sums and the rounding
// are those of the plain loops.
template <int N, int Rows, bool RoundUp>
MIP_REDUCE_AVX2 inline int reduce_row_2xm_wide(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int n)
{
    constexpr int per_store = 32 / N;
    constexpr int shift = Rows == 2 ? 2 : 1;
    const __m256i bias = _mm256_set1_epi16(RoundUp ? (1 << shift) - 1 : 0);
    int x = 0;
    for (; x + per_store <= n; x += per_store) {
        const uint8_t* a = r0 + 2 * x * N;
        __m256i lo = pair_sums_8<N>(a);
        __m256i hi = pair_sums_8<N>(a + 32);
        if (Rows == 2) {
            const uint8_t* b = r1 + 2 * x * N;
            lo = _mm256_add_epi16(lo, pair_sums_8<N>(b));
            hi = _mm256_add_epi16(hi, pair_sums_8<N>(b + 32));
        }
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, bias), shift);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, bias), shift);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * N), packed);
    }
    return x;
}

template <int N, int Rows, bool RoundUp>
MIP_REDUCE_AVX2 inline int reduce_row_2xm_wide(const uint16_t* r0, const uint16_t* r1, uint16_t* out, int n)
{
    constexpr int per_store = 16 / N;
    constexpr int shift = Rows == 2 ? 2 : 1;
    const __m256i bias = _mm256_set1_epi32(RoundUp ? (1 << shift) - 1 : 0);
    int x = 0;
    for (; x + per_store <= n; x += per_store) {
        const uint16_t* a = r0 + 2 * x * N;
        __m256i lo = pair_sums_16<N>(a);
        __m256i hi = pair_sums_16<N>(a + 16);
        if (Rows == 2) {
            const uint16_t* b = r1 + 2 * x * N;
            lo = _mm256_add_epi32(lo, pair_sums_16<N>(b));
            hi = _mm256_add_epi32(hi, pair_sums_16<N>(b + 16));
        }
        lo = _mm256_srli_epi32(_mm256_add_epi32(lo, bias), shift);
        hi = _mm256_srli_epi32(_mm256_add_epi32(hi, bias), shift);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * N), packed);
    }
    return x;
}
#endif

// 2 x m blocks of a row: the AVX2 form where the processor has it (and every
// channel is written), the plain loop for the rest.
template <class T, int N, int NW, bool RoundUp>
MIP_REDUCE_INLINE void reduce_row_2xm(const T* r0, const T* r1, T* out, int n)
{
    int done = 0;
#if MIP_REDUCE_WIDE
    if constexpr (NW == N && (N == 1 || N == 4)) {
        if (has_wide_rows())
            done = r1 ? reduce_row_2xm_wide<N, 2, RoundUp>(r0, r1, out, n)
                      : reduce_row_2xm_wide<N, 1, RoundUp>(r0, r0, out, n);
    }
#endif
    if (done == n)
        return;
    r0 += static_cast<std::ptrdiff_t>(2) * done * N;
    out += static_cast<std::ptrdiff_t>(done) * N;
    if (r1)
        reduce_row_2x2<T, N, NW, RoundUp>(r0, r1 + static_cast<std::ptrdiff_t>(2) * done * N, out, n - done);
    else
        reduce_row_2x1<T, N, NW, RoundUp>(r0, out, n - done);
}

// One block of any shape: m sampled rows, c sampled columns starting at map
// column first_col, every step-th column.
template <class T, int N, int NW, bool RoundUp>
MIP_REDUCE_INLINE void reduce_block(const T* const* rows, int m, int first_col, int c, int step, T* out)
{
    uint32_t sum[N] = {};
    for (int j = 0; j < m; ++j) {
        const T* p = rows[j] + static_cast<std::ptrdiff_t>(first_col) * N;
        for (int i = 0; i < c; ++i)
            for (int ch = 0; ch < N; ++ch)
                sum[ch] += p[static_cast<std::ptrdiff_t>(i) * step * N + ch];
    }
    const uint32_t count = static_cast<uint32_t>(m) * static_cast<uint32_t>(c);
    const uint32_t bias = RoundUp ? count - 1 : 0;
    for (int ch = 0; ch < N; ++ch)
        store<T, N, NW>(out, ch, (sum[ch] + bias) / count);
}

// Full blocks of any size: the sampled rows are first summed column by
// column (a contiguous loop when every column is sampled), then g column
// sums make one destination pixel.
template <class T, int N, int NW, bool RoundUp>
MIP_REDUCE_INLINE void reduce_full_blocks(const T* const* rows, int m, int first_col, int block, int step, T* out, int n)
{
    using Sum = typename SumOf<T>::type;
    alignas(8) Sum sums[column_sum_entries];
    const int g = block / step;
    const int per_chunk = std::max(1, column_sum_entries / (g * N));
    const uint32_t count = static_cast<uint32_t>(m) * static_cast<uint32_t>(g);
    const bool pow2 = (count & (count - 1)) == 0;
    const int shift = log2_of(count);
    const uint32_t bias = RoundUp ? count - 1 : 0;

    // Word sums need blocks of whole words and lanes wide enough for a
    // block's total of one channel.
    constexpr int lane_bits = 8 * static_cast<int>(sizeof(Sum));
    constexpr int lanes = 64 / lane_bits;
    constexpr uint64_t lane_mask = (uint64_t(1) << lane_bits) - 1;
    constexpr int words_per_pixel = N * lane_bits >= 64 ? N * lane_bits / 64 : 1;
    constexpr uint64_t max_sample = (uint64_t(1) << (8 * sizeof(T))) - 1;
    const int block_bits = g * N * lane_bits;
    const int words_per_block = block_bits / 64;
    const bool packed = (N == 1 || N * lane_bits % 64 == 0) && block_bits % 64 == 0 &&
                        words_per_block % words_per_pixel == 0 && uint64_t(count) * max_sample <= lane_mask;

    for (int x_begin = 0; x_begin < n; x_begin += per_chunk) {
        const int chunk = std::min(per_chunk, n - x_begin);
        const int entries = chunk * g * N;
        const std::ptrdiff_t col0 = static_cast<std::ptrdiff_t>(first_col) + static_cast<std::ptrdiff_t>(x_begin) * block;
        for (int j = 0; j < m; ++j) {
            const T* p = rows[j] + col0 * N;
            if (step == 1) {
                if (j == 0)
                    for (int k = 0; k < entries; ++k)
                        sums[k] = p[k];
                else
                    for (int k = 0; k < entries; ++k)
                        sums[k] = static_cast<Sum>(sums[k] + p[k]);
            } else if (step == 2) {
                // Every other pixel: with the stride a constant the compiler
                // vectorises these loops.
                if (j == 0)
                    for (int s = 0; s < chunk * g; ++s)
                        for (int ch = 0; ch < N; ++ch)
                            sums[s * N + ch] = p[s * 2 * N + ch];
                else
                    for (int s = 0; s < chunk * g; ++s)
                        for (int ch = 0; ch < N; ++ch)
                            sums[s * N + ch] = static_cast<Sum>(sums[s * N + ch] + p[s * 2 * N + ch]);
            } else {
                for (int s = 0; s < chunk * g; ++s)
                    for (int ch = 0; ch < N; ++ch) {
                        const T v = p[static_cast<std::ptrdiff_t>(s) * step * N + ch];
                        sums[s * N + ch] = static_cast<Sum>(j == 0 ? v : sums[s * N + ch] + v);
                    }
            }
        }
        T* o = out + static_cast<std::ptrdiff_t>(x_begin) * N;
        if (packed) {
            // The column sums of a block as 64-bit words, each holding
            // several sums side by side: adding whole words adds every sum
            // at once, and no lane carries into the next because a lane
            // never exceeds the block's total of one channel.
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(sums);
            for (int x = 0; x < chunk; ++x) {
                uint64_t acc[words_per_pixel] = {};
                const unsigned char* b = bytes + static_cast<std::size_t>(x) * words_per_block * 8;
                for (int k = 0; k < words_per_block; k += words_per_pixel)
                    for (int j = 0; j < words_per_pixel; ++j) {
                        uint64_t w;
                        std::memcpy(&w, b + static_cast<std::size_t>(k + j) * 8, 8);
                        acc[j] += w;
                    }
                for (int ch = 0; ch < N; ++ch) {
                    uint32_t s = 0;
                    if constexpr (N == 1) {
                        for (int l = 0; l < lanes; ++l)
                            s += static_cast<uint32_t>((acc[0] >> (l * lane_bits)) & lane_mask);
                    } else {
                        s = static_cast<uint32_t>((acc[ch / lanes] >> ((ch % lanes) * lane_bits)) & lane_mask);
                    }
                    store<T, N, NW>(o + x * N, ch, pow2 ? (s + bias) >> shift : (s + bias) / count);
                }
            }
            continue;
        }
        for (int x = 0; x < chunk; ++x) {
            for (int ch = 0; ch < N; ++ch) {
                uint32_t s = 0;
                for (int i = 0; i < g; ++i)
                    s += sums[(x * g + i) * N + ch];
                store<T, N, NW>(o + x * N, ch, pow2 ? (s + bias) >> shift : (s + bias) / count);
            }
        }
    }
}

// Destination row y (level pixels), columns x0 .. x1 - 1, which must lie
// inside the destination level; the caller's maps must hold every pixel
// that this reads and writes.
template <class T, int N, int NW, bool RoundUp>
MIP_REDUCE_CLONES void reduce_row(const Job& job, int y, int x0, int x1)
{
    if (x1 <= x0)
        return;
    const int block = job.block;
    const int step = job.step;
    const int sy0 = y * block;
    const int sy1 = std::min(job.src_height, sy0 + block);
    const int m = (sy1 - sy0 + step - 1) / step;
    if (m <= 0)
        return;

    const T* rows[16];
    for (int j = 0; j < m && j < 16; ++j)
        rows[j] = reinterpret_cast<const T*>(
            job.src + static_cast<std::ptrdiff_t>(sy0 + j * step - job.src_origin_y) * job.src_stride);
    T* out = reinterpret_cast<T*>(job.dst + static_cast<std::ptrdiff_t>(y - job.dst_origin_y) * job.dst_stride) +
             static_cast<std::ptrdiff_t>(x0 - job.dst_origin_x) * N;

    // Columns whose block lies wholly inside the source level.
    const int full_end = std::min(x1, job.src_width / block);
    const int n_full = full_end - x0;
    const int first_col = x0 * block - job.src_origin_x;
    if (n_full > 0) {
        if (block == 2) {
            const T* r0 = rows[0] + static_cast<std::ptrdiff_t>(first_col) * N;
            const T* r1 = m == 2 ? rows[1] + static_cast<std::ptrdiff_t>(first_col) * N : nullptr;
            reduce_row_2xm<T, N, NW, RoundUp>(r0, r1, out, n_full);
        } else {
            reduce_full_blocks<T, N, NW, RoundUp>(rows, m, first_col, block, step, out, n_full);
        }
    }
    // At most one column, the level's last, has a block cut by the edge.
    for (int x = std::max(x0, full_end); x < x1; ++x) {
        const int width = job.src_width - x * block;
        if (width <= 0)
            break;
        const int c = (width + step - 1) / step;
        reduce_block<T, N, NW, RoundUp>(rows, m, x * block - job.src_origin_x, c, step,
                                        out + static_cast<std::ptrdiff_t>(x - x0) * N);
    }
}

} // namespace MipReduce
