// The mip reduction's row kernel against the row walk it replaced, kept
// below as the reference: every destination sample (and every byte around
// the written columns) must come out the same, for both sample depths, one
// and four channels, rounding up and truncating, every block size and
// sampling step the pyramid and the component use, maps that hold only part
// of their level, and column ranges that start and end anywhere in a row.
#include "pixelmaps/mip/MipLevelReductionKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- The earlier row walk -------------------------------------------------------

namespace earlier {

using MipReduce::Job;
using MipReduce::SumOf;

constexpr int column_sum_entries = 4096;

template <class T, int N, int NW>
void store(T* out, int c, uint32_t value)
{
    out[c] = c < NW ? static_cast<T>(value) : out[c];
}

template <class T, int N, int NW, bool RoundUp>
void reduce_row_2x2(const T* r0, const T* r1, T* out, int n)
{
    using Sum = typename SumOf<T>::type;
    constexpr Sum bias = RoundUp ? 3 : 0;
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < N; ++c) {
            const Sum s = static_cast<Sum>(Sum(r0[2 * x * N + c]) + Sum(r0[2 * x * N + N + c]) +
                                           Sum(r1[2 * x * N + c]) + Sum(r1[2 * x * N + N + c]) + bias);
            store<T, N, NW>(out + x * N, c, s >> 2);
        }
}

template <class T, int N, int NW, bool RoundUp>
void reduce_row_2x1(const T* r0, T* out, int n)
{
    using Sum = typename SumOf<T>::type;
    constexpr Sum bias = RoundUp ? 1 : 0;
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < N; ++c) {
            const Sum s = static_cast<Sum>(Sum(r0[2 * x * N + c]) + Sum(r0[2 * x * N + N + c]) + bias);
            store<T, N, NW>(out + x * N, c, s >> 1);
        }
}

template <class T, int N, int NW, bool RoundUp>
void reduce_block(const T* const* rows, int m, int first_col, int c, int step, T* out)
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

template <class T, int N, int NW, bool RoundUp>
void reduce_full_blocks(const T* const* rows, int m, int first_col, int block, int step, T* out, int n)
{
    using Sum = typename SumOf<T>::type;
    Sum sums[column_sum_entries];
    const int g = block / step;
    const int per_chunk = std::max(1, column_sum_entries / (g * N));
    const uint32_t count = static_cast<uint32_t>(m) * static_cast<uint32_t>(g);
    const bool pow2 = (count & (count - 1)) == 0;
    const int shift = MipReduce::log2_of(count);
    const uint32_t bias = RoundUp ? count - 1 : 0;

    for (int x_begin = 0; x_begin < n; x_begin += per_chunk) {
        const int chunk = std::min(per_chunk, n - x_begin);
        const int entries = chunk * g * N;
        const std::ptrdiff_t col0 =
            static_cast<std::ptrdiff_t>(first_col) + static_cast<std::ptrdiff_t>(x_begin) * block;
        for (int j = 0; j < m; ++j) {
            const T* p = rows[j] + col0 * N;
            if (step == 1) {
                if (j == 0)
                    for (int k = 0; k < entries; ++k)
                        sums[k] = p[k];
                else
                    for (int k = 0; k < entries; ++k)
                        sums[k] = static_cast<Sum>(sums[k] + p[k]);
            } else {
                for (int s = 0; s < chunk * g; ++s)
                    for (int ch = 0; ch < N; ++ch) {
                        const T v = p[static_cast<std::ptrdiff_t>(s) * step * N + ch];
                        sums[s * N + ch] = static_cast<Sum>(j == 0 ? v : sums[s * N + ch] + v);
                    }
            }
        }
        T* o = out + static_cast<std::ptrdiff_t>(x_begin) * N;
        for (int x = 0; x < chunk; ++x)
            for (int ch = 0; ch < N; ++ch) {
                uint32_t s = 0;
                for (int i = 0; i < g; ++i)
                    s += sums[(x * g + i) * N + ch];
                store<T, N, NW>(o + x * N, ch, pow2 ? (s + bias) >> shift : (s + bias) / count);
            }
    }
}

template <class T, int N, int NW, bool RoundUp>
void reduce_row(const Job& job, int y, int x0, int x1)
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

    const int full_end = std::min(x1, job.src_width / block);
    const int n_full = full_end - x0;
    const int first_col = x0 * block - job.src_origin_x;
    if (n_full > 0) {
        if (block == 2) {
            const T* r0 = rows[0] + static_cast<std::ptrdiff_t>(first_col) * N;
            if (m == 2)
                reduce_row_2x2<T, N, NW, RoundUp>(r0, rows[1] + static_cast<std::ptrdiff_t>(first_col) * N, out,
                                                  n_full);
            else
                reduce_row_2x1<T, N, NW, RoundUp>(r0, out, n_full);
        } else {
            reduce_full_blocks<T, N, NW, RoundUp>(rows, m, first_col, block, step, out, n_full);
        }
    }
    for (int x = std::max(x0, full_end); x < x1; ++x) {
        const int width = job.src_width - x * block;
        if (width <= 0)
            break;
        const int c = (width + step - 1) / step;
        reduce_block<T, N, NW, RoundUp>(rows, m, x * block - job.src_origin_x, c, step,
                                        out + static_cast<std::ptrdiff_t>(x - x0) * N);
    }
}

} // namespace earlier

// ---- Cases ------------------------------------------------------------------------

struct Case {
    int width;   // source level
    int height;
    int block;
    int step;
    int origin;  // level pixels of the destination map's origin (and the source's, times block)
    int x0_cut;  // destination columns left out at the start and the end of each row
    int x1_cut;
};

std::string describe(const Case& c)
{
    return std::to_string(c.width) + " x " + std::to_string(c.height) + ", block " + std::to_string(c.block) +
           ", step " + std::to_string(c.step) + ", origin " + std::to_string(c.origin) + ", columns cut " +
           std::to_string(c.x0_cut) + " / " + std::to_string(c.x1_cut);
}

// Random samples, with runs of the largest value so that sums reach their
// widest (a sum kept too narrow wraps there).
template <class T>
std::vector<T> source_samples(size_t count, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<T> v(count);
    const uint32_t max = (1u << (8 * sizeof(T))) - 1;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t r = gen();
        v[i] = static_cast<T>((i / 97) % 3 == 0 ? max - (r & 3) : r & max);
    }
    return v;
}

// Runs one kernel over every row of the destination level, on maps that
// hold the level from `origin` on (the source's from origin * block), with
// a margin of padding samples around the rows; returns the destination
// buffer with its padding.
template <class T, int N, bool RoundUp, bool Earlier>
std::vector<T> reduce_with(const Case& c, const std::vector<T>& source_level)
{
    const int dst_w = (c.width + c.block - 1) / c.block;
    const int dst_h = (c.height + c.block - 1) / c.block;
    const int src_ox = std::min(c.origin * c.block, c.width - 1);
    const int src_oy = std::min(c.origin * c.block, c.height - 1) / c.block * c.block;
    const int dst_ox = src_ox / c.block;
    const int dst_oy = src_oy / c.block;
    // The source map starts at a whole block, so it holds every block of the
    // destination map.
    const int src_x0 = dst_ox * c.block;

    const int pad = 5;
    const int src_stride_samples = (c.width - src_x0 + 2 * pad) * N;
    std::vector<T> src(static_cast<size_t>(src_stride_samples) * (c.height - src_oy), T(0x5a));
    for (int y = src_oy; y < c.height; ++y)
        std::memcpy(&src[static_cast<size_t>(y - src_oy) * src_stride_samples + pad * N],
                    &source_level[(static_cast<size_t>(y) * c.width + src_x0) * N],
                    sizeof(T) * (c.width - src_x0) * N);

    const int dst_stride_samples = (dst_w - dst_ox + 2 * pad) * N;
    std::vector<T> dst(static_cast<size_t>(dst_stride_samples) * (dst_h - dst_oy), T(0xa5));

    MipReduce::Job job;
    job.src = reinterpret_cast<const uint8_t*>(src.data() + pad * N);
    job.src_stride = static_cast<std::ptrdiff_t>(src_stride_samples * sizeof(T));
    job.src_origin_x = src_x0;
    job.src_origin_y = src_oy;
    job.src_width = c.width;
    job.src_height = c.height;
    job.dst = reinterpret_cast<uint8_t*>(dst.data() + pad * N);
    job.dst_stride = static_cast<std::ptrdiff_t>(dst_stride_samples * sizeof(T));
    job.dst_origin_x = dst_ox;
    job.dst_origin_y = dst_oy;
    job.block = c.block;
    job.step = c.step;

    const int x0 = std::min(dst_w, dst_ox + c.x0_cut);
    const int x1 = std::max(x0, dst_w - c.x1_cut);
    for (int y = dst_oy; y < dst_h; ++y) {
        if (Earlier)
            earlier::reduce_row<T, N, N, RoundUp>(job, y, x0, x1);
        else
            MipReduce::reduce_row<T, N, N, RoundUp>(job, y, x0, x1);
    }
    return dst;
}

template <class T, int N, bool RoundUp>
void expect_same_as_earlier(const Case& c, uint32_t seed)
{
    const std::vector<T> level = source_samples<T>(static_cast<size_t>(c.width) * c.height * N, seed);
    const std::vector<T> expected = reduce_with<T, N, RoundUp, true>(c, level);
    const std::vector<T> actual = reduce_with<T, N, RoundUp, false>(c, level);
    ASSERT_EQ(expected.size(), actual.size());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
    EXPECT_TRUE(mismatch.first == expected.end())
        << describe(c) << ", " << 8 * sizeof(T) << " bits, " << N << " channels, "
        << (RoundUp ? "rounding up" : "truncating") << ": sample " << (mismatch.first - expected.begin())
        << " is " << (mismatch.first == expected.end() ? 0 : +*mismatch.second) << ", earlier "
        << (mismatch.first == expected.end() ? 0 : +*mismatch.first);
}

template <class T, int N>
void expect_same_as_earlier_both_roundings(const Case& c, uint32_t seed)
{
    expect_same_as_earlier<T, N, true>(c, seed);
    expect_same_as_earlier<T, N, false>(c, seed);
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    // Sizes: a single pixel, odd and even widths around the wide forms'
    // widths (8 and 32 destination pixels a store), a long flat level, a
    // tall narrow one.
    const int sizes[][2] = {{1, 1},  {2, 2},  {3, 1},   {1, 3},   {5, 3},  {17, 5}, {31, 4}, {33, 7},
                            {63, 6}, {64, 9}, {65, 11}, {129, 5}, {130, 4}, {4001, 3}, {7, 77}};
    for (const auto& size : sizes) {
        // The pyramid's rule (at most 8 x 8 samples) and the component's
        // (at most 16 x 16) for steps of 2 to 64 source pixels.
        for (const int block : {2, 4, 8, 16, 32, 64})
            for (const int samples : {8, 16}) {
                const int step = std::max(1, block / samples);
                if (samples == 16 && step == std::max(1, block / 8))
                    continue;
                list.push_back({size[0], size[1], block, step, 0, 0, 0});
            }
        // Other steps: blocks of two sampled columns (too few sums to fill
        // a 64-bit word at 8 bits).
        list.push_back({size[0], size[1], 4, 2, 0, 0, 0});
        list.push_back({size[0], size[1], 8, 4, 0, 0, 0});
        // Maps that hold only part of the level and column ranges cut at
        // both ends (a band of columns), for the 2 x 2 rows and one larger block.
        for (const int block : {2, 8}) {
            list.push_back({size[0], size[1], block, 1, 1, 0, 0});
            list.push_back({size[0], size[1], block, 1, 0, 3, 1});
            list.push_back({size[0], size[1], block, 1, 2, 1, 2});
        }
    }
    return list;
}

} // namespace

TEST(MipLevelReductionKernelsTest, RowsMatchTheEarlierRowWalkBitForBit)
{
    uint32_t seed = 1;
    for (const Case& c : cases()) {
        SCOPED_TRACE(describe(c));
        expect_same_as_earlier_both_roundings<uint8_t, 4>(c, seed);
        expect_same_as_earlier_both_roundings<uint8_t, 1>(c, seed + 1);
        expect_same_as_earlier_both_roundings<uint16_t, 4>(c, seed + 2);
        expect_same_as_earlier_both_roundings<uint16_t, 1>(c, seed + 3);
        seed += 4;
        if (HasFatalFailure())
            return;
    }
}
