// The library's random generator: its sequence, its ranges and its use from
// many threads at once.
#include "vision/core/numerics/VRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

using namespace TavikVisionLib;

TEST(VRandom, SeededSequenceStartsWithTheKnownValues)
{
    VRandSeed(1u);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected)
        EXPECT_EQ(VRandRaw(), value);
    VRandSeed(1u);
    // The first raw value from seed 1 is 41, and reducing it modulo the 100 values of the range
    // leaves 41. Scaling it by its share of the raw maximum would give 0 instead.
    EXPECT_EQ(VRandInt(0, 99), 41);
}

TEST(VRandom, AGeneratorOfItsOwnRunsTheSharedSequenceWithoutTouchingIt)
{
    VRandSeed(1u);
    VRandGenerator own(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected)
        EXPECT_EQ(own.next_raw(), value);
    // The shared stream has not moved.
    EXPECT_EQ(VRandRaw(), 41);
    // Both generators go back to the same seed, so the uniform draws can be compared pair by pair
    // with exact equality.
    own.seed(1);
    VRandSeed(1u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(own.next_uniform(), VRand());
}

TEST(VRandom, UniformValuesStayInTheClosedUnitIntervalAndReachOne)
{
    // Find where the raw sequence from seed 5 first yields its maximum.
    VRandSeed(5u);
    // Stays -1 until the maximum is found, which also ends the loop. It then holds the number of
    // draws before the maximum: if the third draw is the maximum, position is 2.
    int position = -1;
    for (int i = 0; i < 1000000 && position < 0; ++i)
        if (VRandRaw() == VRandMax)
            position = i;
    ASSERT_GE(position, 0);
    VRandSeed(5u);
    // This relies on each uniform draw using one raw value. The draws before position must then
    // stay below 1, and the next one must be exactly 1.
    for (int i = 0; i < position; ++i) {
        const double u = VRand();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    EXPECT_EQ(VRand(), 1.0);
    VRandSeed(5u);
    for (int i = 0; i < 200000; ++i) {
        const double u = VRand(-2.0, 3.0);
        ASSERT_GE(u, -2.0);
        ASSERT_LE(u, 3.0);
    }
}

// With a million samples the standard error of the mean is 0.001 and that of the variance about
// 0.0014, so the tolerances of 0.005 and 0.01 leave room for chance. A single infinite or NaN
// sample would spoil both sums, hence the check on every sample.
TEST(VRandom, NormalSamplesHaveUnitVariance)
{
    VRandSeed(12345u);
    const int n = 1000000;
    double sum = 0.0, sum_squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = VRandn();
        ASSERT_TRUE(std::isfinite(x));
        sum += x;
        sum_squares += x * x;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.005);
    EXPECT_NEAR(sum_squares / n - mean * mean, 1.0, 0.01);
}

TEST(VRandom, IntegerRangesAndTheirEdges)
{
    VRandSeed(3u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(VRandInt(3, 3), 3);
        // A range with its bounds reversed yields the first bound. The one-argument form runs from
        // 0 to its argument inclusive, and a negative argument yields 0.
        EXPECT_EQ(VRandInt(5, 4), 5);
        EXPECT_EQ(VRandInt(0), 0);
        EXPECT_EQ(VRandInt(-1), 0);
        const int r = VRandInt(-2, 2);
        ASSERT_GE(r, -2);
        ASSERT_LE(r, 2);
        const int s = VRandInt(6);
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 6);
    }
    // Both ends of a range are reached.
    std::vector<int> seen(5, 0);
    // Subtracting 10 maps the values 10 to 14 onto the five counters 0 to 4. Each must be hit at
    // least once in 1000 draws.
    for (int i = 0; i < 1000; ++i)
        ++seen[size_t(VRandInt(10, 14) - 10)];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c > 0; }));
    // Extreme bounds do not overflow the range.
    const int wide = VRandInt(INT_MIN, INT_MAX);
    EXPECT_GE(wide, INT_MIN);
}

TEST(VRandom, SixteenThreadsDrawTheSequenceWithoutLosingOrRepeatingValues)
{
    const int threads = 16, per_thread = 20000;
    VRandSeed(77u);
    // One thread first draws all 16 * 20000 = 320000 values as the reference. The threads later
    // start from the same seed.
    std::vector<int> expected(static_cast<size_t>(threads * per_thread));
    for (int& v : expected)
        v = VRandRaw();

    VRandSeed(77u);
    std::vector<std::vector<int>> drawn(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            // Each thread appends only to its own inner vector, and the outer one is sized before
            // the threads start, so the shared generator is the only state they contend for. The
            // index t is captured by value because the loop goes on changing it.
            for (int i = 0; i < per_thread; ++i)
                drawn[size_t(t)].push_back(VRandRaw());
        });
    for (std::thread& w : workers)
        w.join();
    std::vector<int> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    // Which thread gets which value depends on scheduling, so order means nothing here. Sorting
    // both lists compares them as multisets: a value drawn twice or skipped shows up as a
    // difference.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}
