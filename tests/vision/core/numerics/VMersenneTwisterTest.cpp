// The Mersenne Twister source against the standard library's MT19937, and
// the draws derived from it.
#include "vision/core/numerics/VMersenneTwister.h"

#include "vision/core/array/VArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

TEST(VMersenneTwister, WordsAreThoseOfStdMt19937)
{
    for (uint32_t seed : {5489u, 42u, 0u, 0xffffffffu}) {
        std::mt19937 reference(seed);
        VMersenneTwister full(seed);
        std::mt19937 reference31(seed);
        VMersenneTwister drawn31(&seed);
        // 10,000 words cross sixteen regenerated blocks.
        for (int i = 0; i < 10000; ++i) {
            ASSERT_EQ(full.inq_uint32(), reference()) << "seed " << seed << " word " << i;
            ASSERT_EQ(drawn31.inq_uint31(), reference31() & 0x7fffffffu) << "seed " << seed << " word " << i;
        }
    }
    VMersenneTwister by_default;
    std::mt19937 standard_default;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(by_default.inq_uint32(), standard_default());

    // Seeding again starts the sequence again.
    VMersenneTwister again(42);
    const uint32_t first = again.inq_uint32();
    again.inq_uint32();
    again.seed(42);
    EXPECT_EQ(again.inq_uint32(), first);
    again.seed_default();
    EXPECT_EQ(again.inq_uint32(), std::mt19937(5489u)());
}

TEST(VMersenneTwister, SharedInstanceStartsAtTheDefaultSeed)
{
    VMersenneTwister& shared = VMersenneTwister::inq_shared();
    EXPECT_EQ(&shared, &VMersenneTwister::inq_shared());
    shared.seed_default();
    EXPECT_EQ(shared.inq_uint32(), std::mt19937(5489u)());
}

TEST(VMersenneTwister, DerivedDraws)
{
    VMersenneTwister g(7);
    std::mt19937 reference(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = g.inq_uniform();
        ASSERT_EQ(u, double(reference() & 0x7fffffffu) / 2147483647.0);
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
    for (int i = 0; i < 1000; ++i) {
        const double u = g.inq_uniform(-3, 5);
        ASSERT_EQ(u, double(reference() & 0x7fffffffu) / 2147483647.0 * 8 - 3);
        // The integer draws cover both ends.
        const int k = g.inq_int(3);
        ASSERT_EQ(k, int((reference() & 0x7fffffffu) % 4u));
        const unsigned m = g.inq_int(10u, 12u);
        ASSERT_EQ(m, 10u + (reference() & 0x7fffffffu) % 3u);
    }

    // Box-Muller from two uniform draws.
    VMersenneTwister n(11);
    VMersenneTwister copy(11);
    const double u1 = copy.inq_uniform();
    const double u2 = copy.inq_uniform();
    EXPECT_DOUBLE_EQ(n.inq_normal(), std::cos(2 * M_PI * u2) * std::sqrt(-2 * std::log(u1)));
    double sum = 0, sum2 = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = n.inq_normal();
        sum += x;
        sum2 += x * x;
    }
    EXPECT_NEAR(sum / 20000, 0.0, 0.05);
    EXPECT_NEAR(sum2 / 20000, 1.0, 0.05);
}

TEST(VMersenneTwister, DrawsThatTakeNoWord)
{
    VMersenneTwister g(3);
    VMersenneTwister untouched(3);
    EXPECT_EQ(g.inq_int(0), 0);
    EXPECT_EQ(g.inq_int(-4), 0);
    EXPECT_EQ(g.inq_int(7u, 6u), 7u);
    EXPECT_EQ(g.inq_int(0u, 0xffffffffu), 0u) << "a span of 2^32 wraps to 0";
    EXPECT_EQ(g.inq_uint32(), untouched.inq_uint32()) << "none of them consumed a word";
}

TEST(VMersenneTwister, RandomSubsets)
{
    VMersenneTwister g(5489);
    const VArray all = g.inq_random_subset(5, 5);
    ASSERT_EQ(all.inq_no_rows(), 1);
    ASSERT_EQ(all.inq_no_cols(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(all.inq(i), i);
    EXPECT_TRUE(g.inq_random_subset(3, 4).inq_is_empty());
    EXPECT_TRUE(g.inq_random_subset(3, 0).inq_is_empty());

    // Distinct, increasing, in range, and every index about equally often.
    std::vector<int> hits(20, 0);
    for (int run = 0; run < 2000; ++run) {
        const VArray s = g.inq_random_subset(20, 6);
        ASSERT_EQ(s.inq_no_cols(), 6);
        for (int i = 0; i < 6; ++i) {
            ASSERT_GE(s.inq(i), 0);
            ASSERT_LT(s.inq(i), 20);
            if (i > 0) {
                ASSERT_LT(s.inq(i - 1), s.inq(i));
            }
            ++hits[int(s.inq(i))];
        }
    }
    for (int h : hits)
        EXPECT_NEAR(h, 2000 * 6 / 20, 120);

    // The word after these 281 of seed 5751081 has all low 31 bits set, so
    // the uniform draw is exactly 1. With every index still needed, the first
    // index must be taken all the same, or the subset runs past n - 1.
    VMersenneTwister edge(5751081u);
    for (int i = 0; i < 281; ++i)
        edge.inq_uint32();
    VMersenneTwister peek = edge;
    ASSERT_EQ(peek.inq_uniform(), 1.0);
    const VArray full = edge.inq_random_subset(5, 5);
    ASSERT_EQ(full.inq_no_cols(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(full.inq(i), i);
}
