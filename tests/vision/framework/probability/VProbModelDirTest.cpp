// VProbModelDir and VNormInvGammaParams: initialisation, checked access
// against the category count, sums and copies.
#include "vision/framework/probability/VNormInvGammaParams.h"
#include "vision/framework/probability/VProbModelDir.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

TEST(VProbModelDirTest, TheDefaultHoldsOneZeroAndNoCategories)
{
    VProbModelDir d;
    EXPECT_EQ(d.inq_no_categories(), 0);
    // The array is never empty, so its element count cannot stand in for the number of categories.
    EXPECT_EQ(d.inq_parameters().inq_count(), 1);
    EXPECT_EQ(d.inq_sum(), 0.0);
    ReportCapture reports;
    EXPECT_EQ(d.inq(0), -1.0);  // checked against the categories, not the array
    EXPECT_EQ(reports.single(), "VProbModelDir::inq - index exceeds number of categories");
    // Clears the report from inq, so that the next check sees only the one from set.
    reports.reset();
    EXPECT_FALSE(d.set(0, 2.0));
    EXPECT_EQ(reports.single(), "VProbModelDir::set - index exceeds number of categories");
}

TEST(VProbModelDirTest, InitialisationSetsAndSums)
{
    VProbModelDir d;
    EXPECT_TRUE(d.initialise(3, 1.0));
    EXPECT_EQ(d.inq_no_categories(), 3);
    EXPECT_EQ(d.inq_sum(), 3.0);
    EXPECT_TRUE(d.set(2, 4.5));
    EXPECT_EQ(d.inq(2), 4.5);
    // 1 + 1 + 4.5: the sum follows a single changed parameter.
    EXPECT_EQ(d.inq_sum(), 6.5);
    ReportCapture reports;
    // With three categories the last valid index is 2. The refused write must leave the sum alone.
    EXPECT_FALSE(d.set(3, 1.0));
    EXPECT_EQ(d.inq_sum(), 6.5);

    VProbModelDir copy = d;
    // Changing the original after the copy was made shows that the two do not share their
    // parameters.
    d.set(0, 10.0);
    EXPECT_EQ(copy.inq(0), 1.0);
    EXPECT_EQ(copy.inq_no_categories(), 3);

    VProbModelDir from;
    EXPECT_TRUE(from.initialise(array_making::column({0.5, 0.25, 2.0, 1.0})));
    EXPECT_EQ(from.inq_no_categories(), 4);
    EXPECT_EQ(from.inq_sum(), 3.75);
    // Replaces the four categories by two, so the sum is 2 * 0.5 and the array shrinks to two
    // rows.
    EXPECT_TRUE(from.set_all(2, 0.5));
    EXPECT_EQ(from.inq_sum(), 1.0);
    EXPECT_EQ(from.inq_parameters().inq_no_rows(), 2);
}

TEST(VNormInvGammaParamsTest, DefaultsAndOrder)
{
    const VNormInvGammaParams d;
    EXPECT_EQ(d.alpha, 1.0);
    EXPECT_EQ(d.beta, 1.0);
    EXPECT_EQ(d.gamma, 1.0);
    EXPECT_EQ(d.delta, 0.0);
    // Four different values, so that two swapped arguments would be noticed.
    const VNormInvGammaParams p(2.0, 3.0, 4.0, 5.0);
    EXPECT_EQ(p.alpha, 2.0);
    EXPECT_EQ(p.beta, 3.0);
    EXPECT_EQ(p.gamma, 4.0);
    EXPECT_EQ(p.delta, 5.0);
}
