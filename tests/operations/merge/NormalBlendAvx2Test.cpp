// The AVX2 rows of the Normal blend against the plain loop every other
// processor runs: the same values to the unit at every pair of opacity
// weights, at 8 and 16 bits, over rows of every length up to past two
// vectors and a few long ones (so every tail length comes up), written
// apart or over either input.
#include "operations/merge/MergeKernelWalk.h"
#include "operations/merge/NormalBlendAvx2.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

template <class T>
std::vector<T> random_row(std::mt19937& rng, int n)
{
    // The ends of the range and the middle come up often, where a lane
    // could overflow or the signed pack clamp.
    constexpr uint32_t top = sizeof(T) == 1 ? 255u : 65535u;
    const uint32_t special[] = {0, 1, top / 2, top / 2 + 1, top - 1, top};
    std::vector<T> row(4 * static_cast<size_t>(n));
    for (T& v : row) {
        const uint32_t r = rng();
        v = static_cast<T>((r & 3) == 0 ? special[(r >> 2) % 6] : (r >> 8) & top);
    }
    return row;
}

template <class T>
void plain_row(const std::vector<T>& a, const std::vector<T>& b, std::vector<T>& o, int n, uint32_t w0, uint32_t w1)
{
    merge_walk::blend_row_flat<T, merge_blend::Normal<T>, 0>(a.data(), b.data(), nullptr, nullptr, o.data(), n, w0,
                                                             w1);
}

std::vector<int> row_lengths()
{
    std::vector<int> lengths;
    for (int n = 1; n <= 20; ++n)
        lengths.push_back(n);
    for (int n : {127, 128, 129, 131, 257, 1001})
        lengths.push_back(n);
    return lengths;
}

// Every (w0, w1) an opacity gives: w1 = trunc(256 x opacity) and w0 the
// rest of 256, or of 255 where 256 x opacity is not whole.
std::vector<std::pair<uint32_t, uint32_t>> opacity_weights()
{
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t w1 = 0; w1 <= 256; ++w1) {
        pairs.emplace_back(256 - w1, w1);
        if (w1 <= 255)
            pairs.emplace_back(255 - w1, w1);
    }
    return pairs;
}

template <class T>
void expect_rows_match(uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int n : row_lengths()) {
        const std::vector<T> a = random_row<T>(rng, n);
        const std::vector<T> b = random_row<T>(rng, n);
        for (const auto& [w0, w1] : opacity_weights()) {
            ASSERT_TRUE(merge_avx2::takes_weights(w0, w1));
            std::vector<T> expected(a.size() + 8, T(3));
            std::vector<T> got(a.size() + 8, T(3));
            plain_row(a, b, expected, n, w0, w1);
            merge_avx2::normal_row(a.data(), b.data(), got.data(), n, w0, w1);
            // The four pixels past the row stay as they were.
            ASSERT_EQ(got, expected) << sizeof(T) * 8 << " bits, " << n << " pixels, weights " << w0 << " + " << w1;
        }
    }
}

TEST(NormalBlendAvx2Test, EveryOpacityAndRowLengthAsThePlainLoop)
{
    if (!merge_avx2::is_available())
        GTEST_SKIP() << "this processor has no AVX2";
    expect_rows_match<uint8_t>(8);
    expect_rows_match<uint16_t>(16);
}

template <class T>
void expect_in_place_rows_match(uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int n : {1, 7, 33, 131}) {
        const std::vector<T> a = random_row<T>(rng, n);
        const std::vector<T> b = random_row<T>(rng, n);
        for (const auto& [w0, w1] : {std::pair<uint32_t, uint32_t>{76, 179}, {0, 256}, {256, 0}, {128, 127}}) {
            std::vector<T> expected(a.size());
            plain_row(a, b, expected, n, w0, w1);
            std::vector<T> over_a = a;
            merge_avx2::normal_row(over_a.data(), b.data(), over_a.data(), n, w0, w1);
            EXPECT_EQ(over_a, expected) << "over the background, " << n << " pixels";
            std::vector<T> over_b = b;
            merge_avx2::normal_row(a.data(), over_b.data(), over_b.data(), n, w0, w1);
            EXPECT_EQ(over_b, expected) << "over the blend picture, " << n << " pixels";
        }
    }
}

TEST(NormalBlendAvx2Test, RowsWrittenOverEitherInput)
{
    if (!merge_avx2::is_available())
        GTEST_SKIP() << "this processor has no AVX2";
    expect_in_place_rows_match<uint8_t>(81);
    expect_in_place_rows_match<uint16_t>(161);
}

TEST(NormalBlendAvx2Test, OnlyOpacityWeightsAndClearRowsAreTaken)
{
    // Weights past 256 (a kind that weighs its own way) and outputs
    // overlapping an input a pixel off stay with the plain loop.
    EXPECT_TRUE(merge_avx2::takes_weights(0, 256));
    EXPECT_FALSE(merge_avx2::takes_weights(200, 100));
    EXPECT_FALSE(merge_avx2::takes_weights(0, 257));
    std::vector<uint16_t> row(4 * 10);
    const uint16_t* p = row.data();
    EXPECT_TRUE(merge_avx2::is_clear(p, p + 20, p, 5));
    EXPECT_TRUE(merge_avx2::is_clear(p, p + 20, p + 20, 5));
    EXPECT_FALSE(merge_avx2::is_clear(p, p + 20, p + 4, 5));
    EXPECT_FALSE(merge_avx2::is_clear(p + 4, p + 20, p + 16, 5));
}

} // namespace
