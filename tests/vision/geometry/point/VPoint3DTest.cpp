// The 3-D point: flags, arithmetic and the list conversions in both array
// forms.
#include "vision/geometry/point/VPoint3D.h"

#include "vision/core/array/VArray.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

// Only a 3 x 1 column is accepted. The same three numbers as a row give the default point, a false
// flag and a report.
TEST(VPoint3D, ConstructionFlagsAndArithmetic)
{
    EXPECT_FALSE(VPoint3D().set_flag);
    EXPECT_EQ(VPoint3D(), VPoint3D(0, 0, 0));

    const double col[] = {1, 2, 3};
    const VPoint3D from_col(VArray(3, 1, col));
    EXPECT_TRUE(from_col.set_flag);
    EXPECT_EQ(from_col, VPoint3D(1, 2, 3));
    {
        // The inner braces end this capture before the arithmetic checks start.
        ReportCapture capture;
        const VPoint3D from_row(VArray(1, 3, col));
        EXPECT_FALSE(from_row.set_flag);
        EXPECT_EQ(from_row, VPoint3D(0, 0, 0));
        EXPECT_EQ(capture.single(), "VPoint3D::VPoint3D(array) -- array mustbe 3 x 1 vector");
        // Without the reset, the report of the row case would still be held and the check for the
        // 4 x 1 case could not fail.
        capture.reset();
        EXPECT_FALSE(VPoint3D(VArray(4, 1)).set_flag);
        EXPECT_FALSE(capture.none());
    }

    // New points are present; compound assignments keep the flag.
    VPoint3D missing;
    EXPECT_TRUE((missing + VPoint3D(1, 1, 1)).set_flag);
    EXPECT_TRUE((missing * 2.0).set_flag);
    // The coordinates of a missing point still take part: (0, 0, 0) plus (1, 2, 3), doubled, is
    // (2, 4, 6), while the flag stays false.
    missing += VPoint3D(1, 2, 3);
    missing *= 2.0;
    EXPECT_FALSE(missing.set_flag);
    EXPECT_EQ(missing, VPoint3D(2, 4, 6));

    VPoint3D p(1, 2, 3);
    p /= 2.0;
    EXPECT_EQ(p, VPoint3D(0.5, 1, 1.5));
    EXPECT_EQ(VPoint3D(1, 2, 3) - VPoint3D(3, 2, 1), VPoint3D(-2, 0, 2));
    EXPECT_EQ(VPoint3D(1, 2, 3) + 1.0, VPoint3D(2, 3, 4));
    EXPECT_EQ(VPoint3D(1, 2, 3) - 1.0, VPoint3D(0, 1, 2));
    EXPECT_EQ(VPoint3D(2, 4, 6) / 2.0, VPoint3D(1, 2, 3));
    // Halves are exact in binary, so the difference is exactly zero and needs no tolerance.
    p -= VPoint3D(0.5, 1, 1.5);
    EXPECT_EQ(p, VPoint3D(0, 0, 0));
    // The root of 4 + 9 + 36 is 7.
    EXPECT_DOUBLE_EQ(VPoint3D(2, 3, 6).inq_norm(), 7.0);
    // Comparisons ignore the flag; NaN never equals.
    VPoint3D unset(1, 2, 3);
    unset.set_flag = false;
    EXPECT_EQ(unset, VPoint3D(1, 2, 3));
    EXPECT_NE(VPoint3D(NAN, 0, 0), VPoint3D(NAN, 0, 0));
}

TEST(VPoint3D, ListConversions)
{
    const std::vector<VPoint3D> points = {VPoint3D(1, 2, 3), VPoint3D(4, 5, 6), VPoint3D(7, 8, 9)};

    // Each column of the array is a point and each row a coordinate, so inq(0, 1) is x of the
    // second point.
    const VArray a = VPoint3D::point_vector_to_array(points);
    ASSERT_EQ(a.inq_no_rows(), 3);
    ASSERT_EQ(a.inq_no_cols(), 3);
    EXPECT_EQ(a.inq(0, 1), 4.0);  // x of point 1
    EXPECT_EQ(a.inq(2, 0), 3.0);  // z of point 0
    EXPECT_EQ(VPoint3D::array_to_point_vector(a), points);
    EXPECT_TRUE(VPoint3D::point_vector_to_array({}).inq_is_empty());

    // The column form stores x, y, z of one point before the next begins. With these points that
    // gives simply 1 to 9, so a wrong order shows at once.
    const VArray c = VPoint3D::point_vector_to_column(points);
    ASSERT_EQ(c.inq_no_rows(), 9);
    ASSERT_EQ(c.inq_no_cols(), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(c.inq(i), double(i + 1));
    EXPECT_EQ(VPoint3D::column_to_point_vector(c), points);

    // The two array forms are each other's inverse.
    EXPECT_EQ(VPoint3D::array_to_column(a), c);
    EXPECT_EQ(VPoint3D::column_to_array(c), a);
    // Both directions are checked against known arrays above; the round trip adds that nothing is
    // lost when they are chained.
    EXPECT_EQ(VPoint3D::column_to_array(VPoint3D::array_to_column(a)), a);

    const double six[] = {1, 2, 3, 4, 5, 6};
    const std::vector<VPoint3D> two = VPoint3D::column_to_point_vector(VArray(6, 1, six));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], VPoint3D(1, 2, 3));
    EXPECT_EQ(two[1], VPoint3D(4, 5, 6));
    // Neither array form has room for the flag, so points read back are present.
    EXPECT_TRUE(two[1].set_flag);
    EXPECT_TRUE(VPoint3D::column_to_point_vector(VArray()).empty());

    ReportCapture capture;
    EXPECT_TRUE(VPoint3D::array_to_point_vector(VArray(2, 4)).empty());
    EXPECT_EQ(capture.single(), "VPoint3D::array_to_point_vector -- the array must be 3 x N\n");
    capture.reset();
    // The row count is right this time, but the array has a second plane, which must be refused
    // too.
    EXPECT_TRUE(VPoint3D::array_to_point_vector(VArray(3, 2, 2)).empty());
    EXPECT_FALSE(capture.none());
    capture.reset();
    // Seven rows leave one element over: the reshape refuses it.
    EXPECT_TRUE(VPoint3D::column_to_array(VArray(7, 1)).inq_is_empty());
    EXPECT_FALSE(capture.none());
}
