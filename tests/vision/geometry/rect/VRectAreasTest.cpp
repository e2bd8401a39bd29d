// Intersection and union areas of rotated rectangles against Boost.Geometry's
// polygon overlay of the same corners.
#include "vision/geometry/rect/VRect.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

using BoostPoint = boost::geometry::model::d2::point_xy<double>;
using BoostPolygon = boost::geometry::model::polygon<BoostPoint>;

BoostPolygon polygon_of(const VRect& r)
{
    BoostPolygon p;
    for (const VPoint2D& c : r.inq_corners()) boost::geometry::append(p.outer(), BoostPoint(c.x, c.y));
    boost::geometry::correct(p);
    return p;
}

double boost_area(const VRect& a, const VRect& b, bool intersection)
{
    std::vector<BoostPolygon> result;
    if (intersection)
        boost::geometry::intersection(polygon_of(a), polygon_of(b), result);
    else
        boost::geometry::union_(polygon_of(a), polygon_of(b), result);
    double area = 0;
    for (const BoostPolygon& p : result) area += boost::geometry::area(p);
    return area;
}

}  // namespace

TEST(VRectAreas, RotatedPairsAgreeWithBoostGeometry)
{
    std::mt19937 random(44);
    std::uniform_real_distribution<double> centre(-20, 20);
    std::uniform_real_distribution<double> size(1, 30);
    std::uniform_real_distribution<double> angle(-3.2, 3.2);
    for (int i = 0; i < 1000; ++i) {
        const VRect a(VPoint2D(centre(random), centre(random)), size(random), size(random),
                      i % 5 == 0 ? 0.0 : angle(random));
        const VRect b(VPoint2D(centre(random), centre(random)), size(random), size(random),
                      i % 7 == 0 ? 0.0 : angle(random));
        const double scale = a.inq_area() + b.inq_area();
        EXPECT_NEAR(a.inq_intersection_area(b), boost_area(a, b, true), 1e-6 * scale) << i;
        EXPECT_NEAR(a.inq_union_area(b), boost_area(a, b, false), 1e-6 * scale) << i;
    }
}

TEST(VRectAreas, ContainedDisjointAndEmptyRectangles)
{
    const VRect big(VPoint2D(0, 0), 10, 8, 0.3);
    const VRect small(VPoint2D(0.5, 0.5), 2, 3, -1.1);
    EXPECT_NEAR(big.inq_intersection_area(small), 6.0, 1e-9);
    EXPECT_NEAR(big.inq_union_area(small), 80.0, 1e-9);
    EXPECT_NEAR(big.inq_intersection_area(big), 80.0, 1e-9);
    const VRect far(VPoint2D(100, 0), 4, 4, 0.7);
    EXPECT_NEAR(big.inq_intersection_area(far), 0.0, 1e-12);
    EXPECT_NEAR(big.inq_union_area(far), 96.0, 1e-9);
    const VRect empty(VPoint2D(0, 0), 0, 5);
    EXPECT_EQ(big.inq_intersection_area(empty), 0.0);
    EXPECT_NEAR(big.inq_union_area(empty), 80.0, 1e-12);
    EXPECT_NEAR(empty.inq_union_area(big), 80.0, 1e-12);
}
