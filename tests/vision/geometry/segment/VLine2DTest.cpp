// Implicit lines: construction through two points, crossings, distances,
// projections, the direction tests and the normalised form behind equality.
#include "vision/geometry/segment/VLine2D.h"

#include "vision/geometry/segment/VLineSegment2D.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

const VLine2D x_axis(VPoint2D(0, 0), VPoint2D(1, 0));
const VLine2D y_axis(VPoint2D(0, 0), VPoint2D(0, 1));

}  // namespace

TEST(VLine2D, ConstructionCrossingsAndDistances)
{
    // The coefficients satisfy a x + b y + c = 0, with a = y1 - y2, b = x2 - x1 and c = x1 y2 - x2
    // y1. Here that gives -6, 3 and 0, the line y = 2x.
    const VLine2D through(VPoint2D(1, 2), VPoint2D(4, 8));
    EXPECT_EQ(through.a, 2 - 8.0);
    EXPECT_EQ(through.b, 4 - 1.0);
    EXPECT_EQ(through.c, 1 * 8.0 - 4 * 2.0);
    const VLine2D from_segment(VLineSegment2D(VPoint2D(1, 2), VPoint2D(4, 8)));
    EXPECT_EQ(from_segment.a, through.a);
    EXPECT_EQ(from_segment.c, through.c);

    const VPoint2D origin = x_axis.inq_intersection(y_axis);
    EXPECT_EQ(origin, VPoint2D(0, 0));
    EXPECT_TRUE(origin.set_flag);
    // Parallel lines give (0, 0), the same coordinates as the real crossing above, so only
    // set_flag tells the two results apart. Point equality ignores that flag.
    const VPoint2D none = x_axis.inq_intersection(VLine2D(VPoint2D(0, 3), VPoint2D(5, 3)));
    EXPECT_EQ(none, VPoint2D(0, 0));
    EXPECT_FALSE(none.set_flag);
    const VPoint2D cross = through.inq_intersection(VLine2D(VPoint2D(0, 4), VPoint2D(10, 4)));
    EXPECT_DOUBLE_EQ(cross.x, 2.0);
    EXPECT_DOUBLE_EQ(cross.y, 4.0);

    EXPECT_DOUBLE_EQ(x_axis.inq_distance(VPoint2D(0, 5)), 5.0);
    EXPECT_EQ(x_axis.inq_closest_point(VPoint2D(0, 5)), VPoint2D(0, 0));
    const VLine2D diagonal(VPoint2D(0, 0), VPoint2D(1, 1));
    // The line is -x + y = 0, so (2, 0) gives |-2| / sqrt(2) = sqrt(2).
    EXPECT_DOUBLE_EQ(diagonal.inq_distance(VPoint2D(2, 0)), std::sqrt(2.0));
    const VPoint2D foot = diagonal.inq_closest_point(VPoint2D(2, 0));
    EXPECT_DOUBLE_EQ(foot.x, 1.0);
    EXPECT_DOUBLE_EQ(foot.y, 1.0);
}

TEST(VLine2D, DirectionTestsAndNormalisedEquality)
{
    EXPECT_TRUE(y_axis.is_vertical());
    EXPECT_FALSE(y_axis.is_horizontal());
    EXPECT_TRUE(x_axis.is_horizontal());
    EXPECT_TRUE(x_axis.is_perpendicular(y_axis));
    EXPECT_FALSE(x_axis.is_parallel(y_axis));
    // This line runs towards -x, so opposite directions count as parallel.
    EXPECT_TRUE(x_axis.is_parallel(VLine2D(VPoint2D(3, 1), VPoint2D(-2, 1))));
    EXPECT_TRUE(y_axis.is_parallel(VLine2D(VPoint2D(3, 1), VPoint2D(3, 7))));
    const VLine2D d1(VPoint2D(0, 0), VPoint2D(2, 1));
    const VLine2D d2(VPoint2D(0, 5), VPoint2D(4, 7));
    EXPECT_TRUE(d1.is_parallel(d2));
    // Directions (2, 1) and (1, 2) have cross product 2 * 2 - 1 * 1 = 3, so they are not parallel.
    EXPECT_FALSE(d1.is_parallel(VLine2D(VPoint2D(0, 0), VPoint2D(1, 2))));
    EXPECT_FALSE(d1.is_perpendicular(d2));

    // The same line from other points, either direction, compares equal.
    const VLine2D forward(VPoint2D(0, 1), VPoint2D(1, 2));
    // The raw coefficients are (-1, 1, -1) forward and (1, -1, 1) backward. Equality therefore has
    // to remove the sign as well as the scale.
    const VLine2D backward(VPoint2D(3, 4), VPoint2D(2, 3));
    EXPECT_TRUE(forward == backward);
    EXPECT_FALSE(forward == VLine2D(VPoint2D(0, 2), VPoint2D(2, 4)));
    const VLine2D n = backward.inq_normalised();
    EXPECT_GT(n.a, 0.0);
    // The scale covers c too: (1, -1, 1) is divided by sqrt(3), not by the length sqrt(2) of (a,
    // b).
    EXPECT_NEAR(n.a * n.a + n.b * n.b + n.c * n.c, 1.0, 1e-15);
    // Still the same line.
    EXPECT_NEAR(n.a * 3 + n.b * 4 + n.c, 0.0, 1e-15);
    // With a at zero the sign comes from b: -2y + 6 = 0 turns into a multiple of 2y - 6 = 0.
    VLine2D horizontal(0, -2, 6);
    horizontal.normalise();
    EXPECT_EQ(horizontal.a, 0.0);
    EXPECT_GT(horizontal.b, 0.0);
    EXPECT_NEAR(horizontal.b * 3 + horizontal.c, 0.0, 1e-15) << "y = 3 still";
}
