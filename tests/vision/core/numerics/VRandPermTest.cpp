// Random permutations.
#include "vision/core/numerics/VRandPerm.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace TavikVisionLib;

// Sorting the entries must give exactly 0 to n - 1, which rules out a repeated, a missing and an
// out-of-range entry in one comparison.
TEST(VRandPerm, AlwaysAPermutation)
{
    VRandSeed(31u);
    for (unsigned n : {2u, 3u, 10u, 257u, 5000u}) {
        for (int repeat = 0; repeat < 5; ++repeat) {
            const VRandPerm p(n);
            std::vector<int> entries;
            for (unsigned i = 0; i < n; ++i)
                entries.push_back(p.inq(i));
            std::vector<int> sorted = entries;
            std::sort(sorted.begin(), sorted.end());
            for (unsigned i = 0; i < n; ++i)
                ASSERT_EQ(sorted[i], int(i)) << n;
            // Both bounds are inclusive: 0 to n - 1 gives all n entries, in the same order as the
            // single lookups.
            const VArray all = p.inq(0u, n - 1);
            ASSERT_EQ(all.inq_no_cols(), int(n));
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(all.inq(int(i)), entries[i]);
            EXPECT_TRUE(all == p.inq_array());
        }
    }
}

TEST(VRandPerm, RepeatsAfterSeedingAndDrawsNothingForOneEntry)
{
    VRandSeed(4u);
    const VRandPerm a(50);
    VRandSeed(4u);
    const VRandPerm b(50);
    EXPECT_TRUE(a.inq_array() == b.inq_array());

    // The first raw value after seed 9 is noted, then the seed is set again and a one-entry
    // permutation built. Getting the same value afterwards shows that the construction consumed no
    // draw.
    VRandSeed(9u);
    const int next = VRandRaw();
    VRandSeed(9u);
    const VRandPerm one(1);
    EXPECT_EQ(one.inq(0u), 0);
    EXPECT_EQ(VRandRaw(), next);
}

TEST(VRandPerm, IndicesOutOfRangeAreReported)
{
    ReportCapture reports;
    const VRandPerm empty(0);
    EXPECT_TRUE(empty.inq_array().inq_is_empty());
    // An empty permutation has no valid index, not even 0. The 0 returned is also a legal entry
    // elsewhere, so only the report marks the failure.
    EXPECT_EQ(empty.inq(0u), 0);
    EXPECT_TRUE(empty.inq(0u, 0u).inq_is_empty());
    const VRandPerm p(6);
    // Equal bounds select one entry and add no report. The calls after it fail in turn for
    // reversed bounds, for an end equal to the length 6, and for -1 wrapped to the largest
    // unsigned value.
    EXPECT_EQ(p.inq(3u, 3u).inq_count(), 1);
    EXPECT_TRUE(p.inq(4u, 3u).inq_is_empty());
    EXPECT_TRUE(p.inq(0u, 6u).inq_is_empty());
    EXPECT_EQ(p.inq(unsigned(-1)), 0);
    // The five reports must come in call order, two from the empty permutation and three from p.
    // The range texts end in a newline and the single-index texts do not.
    EXPECT_EQ(reports.texts(), QStringList({"VRandPerm::inq -- index out of range", "VRandPerm::inq(s,f) -- indices not valid\n",
                                            "VRandPerm::inq(s,f) -- indices not valid\n",
                                            "VRandPerm::inq(s,f) -- indices not valid\n",
                                            "VRandPerm::inq -- index out of range"}));
}

TEST(VRandPerm, AStreamOfItsOwnGivesTheLibrarysDrawsAndLeavesTheLibrarysGeneratorAlone)
{
    for (unsigned n : {1u, 2u, 7u, 50u}) {
        VRandSeed(4u);
        const VRandPerm shared(n);
        // The value of next is the shared generator's first draw from seed 31. Seeding it again
        // and then building from own must leave that draw still to come, while own, seeded with 4,
        // reproduces the permutation made from the shared stream. The size 1 is covered too.
        VRandSeed(31u);
        const int next = VRandRaw();
        VRandSeed(31u);
        VRandGenerator own(4u);
        const VRandPerm apart(n, own);
        EXPECT_TRUE(apart.inq_array() == shared.inq_array()) << n;
        EXPECT_EQ(VRandRaw(), next) << n;
    }
}
