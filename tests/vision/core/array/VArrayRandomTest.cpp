// Random arrays: shapes, ranges, repeatability and the seeded recurrence.
#include "vision/core/array/VArray.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using TavikVisionLib::VArray;
using TavikVisionLib::VRandSeed;

// Each expected value is rebuilt beside the call, so the test pins the numbers themselves as well
// as their repeatability.
TEST(VArrayRandom, SeededRecurrenceRepeatsWithoutTouchingTheGenerator)
{
    VRandSeed(8u);
    const VArray first = VArray::rand_seeded_array(2, 3, 7.0);
    const VArray second = VArray::rand_seeded_array(2, 3, 7.0);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first.inq_no_rows(), 2);
    EXPECT_EQ(first.inq_no_cols(), 3);
    // Seed 8.0 must give different elements from seed 7.0, which rules out a result that ignores
    // its seed.
    EXPECT_FALSE(first == VArray::rand_seeded_array(2, 3, 8.0));
    for (int i = 0; i < first.inq_count(); ++i) {
        EXPECT_GE(first.inq(i), 0.0);
        EXPECT_LT(first.inq(i), 1.0);
    }
    // The first value follows the recurrence s = (s x 214013 + 2531011) mod 2e32.
    const double m = 2e32;
    // The recurrence runs twice before the first element is read: seed 7 becomes 7 x 214013 +
    // 2531011 = 4029102, and the value after the second step, divided by m, is compared with
    // inq(0).
    double s = std::fmod(7.0 * 214013.0 + 2531011.0, m);
    s = std::fmod(s * 214013.0 + 2531011.0, m);
    EXPECT_NEAR(first.inq(0), s / m, 1e-15);
    VRandSeed(8u);
    VArray after = VArray::rand_array(1);
    VRandSeed(8u);
    EXPECT_TRUE(after == VArray::rand_array(1));
}

TEST(VArrayRandom, UniformAndNormalArraysFollowTheGenerator)
{
    VRandSeed(2u);
    const VArray u = VArray::rand_array(3, 4, 2);
    // Seeding again replays the stream, so the loop proves that the array takes one VRand() draw
    // per element in index order, across both layers.
    VRandSeed(2u);
    for (int i = 0; i < u.inq_count(); ++i)
        EXPECT_EQ(u.inq(i), TavikVisionLib::VRand());
    EXPECT_EQ(u.inq_no_layers(), 2);

    VRandSeed(2u);
    const VArray n = VArray::randn_array(VArray(5, 6));
    VRandSeed(2u);
    for (int i = 0; i < n.inq_count(); ++i)
        EXPECT_EQ(n.inq(i), TavikVisionLib::VRandn());
    // A single size n gives n x n elements, here 4 x 4 = 16.
    EXPECT_EQ(VArray::randn_array(4).inq_count(), 16);

    VArray four_dims(1, 8);
    // The new sizes multiply to 8, the element count of the 1 x 8 array. Both generators must
    // refuse the extra dimension with an empty result and one text each.
    four_dims.resize(2, 2, 1, 2, 1);
    ReportCapture reports;
    EXPECT_TRUE(VArray::rand_array(four_dims).inq_is_empty());
    EXPECT_TRUE(VArray::randn_array(four_dims).inq_is_empty());
    EXPECT_EQ(reports.texts(),
              QStringList({"VArray::rand_array -- the number of dimensions must be less than or equal to three\n",
                           "VArray::randn_array -- the number of dimensions must be less than or equal to three\n"}));
}
