// Intersection and union areas of rotated rectangles against Boost.Geometry's
// polygon overlay of the same corners.
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/geometry/rect/RectOverlayReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;
using rect_overlay_reference::overlay_area;

TEST(VRectAreas, RotatedPairsAgreeWithBoostGeometry)
{
    std::mt19937 random(44);
    std::uniform_real_distribution<double> centre(-20, 20);
    std::uniform_real_distribution<double> size(1, 30);
    std::uniform_real_distribution<double> angle(-3.2, 3.2);
    // Every fifth a and every seventh b is upright, so both are at i = 0, 35, 70 and so on, where
    // edges run parallel.
    for (int i = 0; i < 1000; ++i) {
        const VRect a(VPoint2D(centre(random), centre(random)), size(random), size(random),
                      i % 5 == 0 ? 0.0 : angle(random));
        const VRect b(VPoint2D(centre(random), centre(random)), size(random), size(random),
                      i % 7 == 0 ? 0.0 : angle(random));
        // The tolerance follows the sizes: two 30 by 30 rectangles allow 1800 * 1e-6, or 0.0018.
        const double scale = a.inq_area() + b.inq_area();
        EXPECT_NEAR(a.inq_intersection_area(b), overlay_area(a, b, true), 1e-6 * scale) << i;
        EXPECT_NEAR(a.inq_union_area(b), overlay_area(a, b, false), 1e-6 * scale) << i;
    }
}

TEST(VRectAreas, ContainedDisjointAndEmptyRectangles)
{
    const VRect big(VPoint2D(0, 0), 10, 8, 0.3);
    const VRect small(VPoint2D(0.5, 0.5), 2, 3, -1.1);
    // The small rectangle's corners reach at most about 2.5 from the origin, within the big one's
    // half height of 4. It is wholly inside, so the intersection is its own area, 2 * 3.
    EXPECT_NEAR(big.inq_intersection_area(small), 6.0, 1e-9);
    EXPECT_NEAR(big.inq_union_area(small), 80.0, 1e-9);
    EXPECT_NEAR(big.inq_intersection_area(big), 80.0, 1e-9);
    const VRect far(VPoint2D(100, 0), 4, 4, 0.7);
    EXPECT_NEAR(big.inq_intersection_area(far), 0.0, 1e-12);
    // Nothing is shared, so the areas add: 80 + 16.
    EXPECT_NEAR(big.inq_union_area(far), 96.0, 1e-9);
    const VRect empty(VPoint2D(0, 0), 0, 5);
    EXPECT_EQ(big.inq_intersection_area(empty), 0.0);
    // A zero width contributes no area, whichever of the two is the argument.
    EXPECT_NEAR(big.inq_union_area(empty), 80.0, 1e-12);
    EXPECT_NEAR(empty.inq_union_area(big), 80.0, 1e-12);
}
