// Ellipses: construction from axes, area, frames and containment (rotated
// too), boundary polygons, the mesh-measured intersection and union areas
// against the polygons' own areas, and triangles tested against an ellipse.
#include "vision/geometry/ellipse/VEllipse.h"

#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/mesh/VTriangle2D.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

constexpr double pi = 3.14159265358979323846;

// Area of the n-gon inscribed in an ellipse of full axes w and h.
double polygon_area(double w, double h, int n) { return 0.5 * n * (w / 2) * (h / 2) * std::sin(2 * pi / n); }

}  // namespace

TEST(VEllipse, ConstructionAreaAndFrames)
{
    const VEllipse none;
    EXPECT_EQ(none.width, 0.0);
    EXPECT_TRUE(none.centre.set_flag);
    EXPECT_FALSE(none.is_valid());

    const VEllipse circle(VPoint2D(0, 0), 2, 2, 0);
    EXPECT_DOUBLE_EQ(circle.inq_area(), pi);
    EXPECT_TRUE(circle.is_valid());
    const VEllipse other_order(4, 2, 0.5, VPoint2D(1, 2));
    EXPECT_EQ(other_order.width, 4.0);
    EXPECT_EQ(other_order.angle, 0.5);
    EXPECT_EQ(other_order.centre, VPoint2D(1, 2));

    const VEllipse from_axes(VPoint2D(1, 1), VPoint2D(0, 3), VPoint2D(7, 0));
    EXPECT_DOUBLE_EQ(from_axes.width, 6.0);
    EXPECT_DOUBLE_EQ(from_axes.height, 14.0);
    EXPECT_DOUBLE_EQ(from_axes.angle, pi / 2);
    VEllipse set_later;
    set_later.set(3, 4, false, 5, 6, 0.25);
    EXPECT_FALSE(set_later.centre.set_flag);
    EXPECT_EQ(set_later.height, 6.0);

    const VEllipse tilted(VPoint2D(10, 5), 8, 4, 0.7);
    const VRect r = tilted.inq_rect();
    EXPECT_EQ(r.width, 8.0);
    EXPECT_EQ(r.angle, 0.7);
    for (const VPoint2D& q : {VPoint2D(0, 0), VPoint2D(0.3, -0.2), VPoint2D(-0.5, 0.5)}) {
        const VPoint2D back = tilted.to_unit_frame(tilted.from_unit_frame(q));
        EXPECT_NEAR(back.x, q.x, 1e-12);
        EXPECT_NEAR(back.y, q.y, 1e-12);
    }
    EXPECT_NEAR(tilted.from_unit_frame(VPoint2D(0, 0)).x, 10.0, 1e-12);
    // The end of the first axis lies along the angle.
    const VPoint2D end = tilted.from_unit_frame(VPoint2D(0.5, 0));
    EXPECT_NEAR(end.x, 10 + 4 * std::cos(0.7), 1e-12);
    EXPECT_NEAR(end.y, 5 + 4 * std::sin(0.7), 1e-12);

    const VEllipse doubled = tilted.inq_scaled(2);
    EXPECT_EQ(doubled.width, 16.0);
    EXPECT_EQ(doubled.height, 8.0);
    VEllipse halved = tilted;
    halved.scale(0.5);
    EXPECT_EQ(halved.width, 4.0);
}

TEST(VEllipse, Containment)
{
    const VEllipse e(VPoint2D(3, 4), 10, 4, 0);
    EXPECT_TRUE(e.contains(VPoint2D(3, 4)));
    EXPECT_FALSE(e.contains(VPoint2D(13, 4)));
    EXPECT_TRUE(e.contains(VPoint2D(8, 4))) << "the boundary counts";
    EXPECT_FALSE(e.contains(VPoint2D(3, 6.01)));
    EXPECT_FALSE(e.contains(VPoint2D(7.5, 5.5)));

    const VEllipse tilted(VPoint2D(0, 0), 10, 2, pi / 2);
    EXPECT_TRUE(tilted.contains(VPoint2D(0, 4.9)));
    EXPECT_FALSE(tilted.contains(VPoint2D(4.9, 0)));
    EXPECT_FALSE(VEllipse(VPoint2D(0, 0), 4, 0, 0).contains(VPoint2D(0, 0))) << "no area, no inside";

    const VTriangle2D inside(VPoint2D(2, 4), VPoint2D(4, 4), VPoint2D(3, 5));
    const VTriangle2D across(VPoint2D(2, 4), VPoint2D(12, 4), VPoint2D(3, 5));
    EXPECT_TRUE(inside.is_within(e));
    EXPECT_FALSE(across.is_within(e));
}

TEST(VEllipse, BoundaryPolygons)
{
    const VEllipse e(VPoint2D(1, 2), 6, 2, pi / 2);
    const std::vector<VPoint2D> points = e.inq_points(4);
    ASSERT_EQ(points.size(), 4u);
    // Starting at the end of the first axis, turned by the angle.
    EXPECT_NEAR(points[0].x, 1, 1e-12);
    EXPECT_NEAR(points[0].y, 5, 1e-12);
    EXPECT_NEAR(points[1].x, 0, 1e-12);
    EXPECT_NEAR(points[1].y, 2, 1e-12);
    EXPECT_NEAR(points[2].y, -1, 1e-12);
    const VPoint2DVec vec = e.inq_point_vec(4);
    EXPECT_EQ(vec.size(), 4u);
    EXPECT_EQ(vec[3], points[3]);

    const std::vector<VLineSegment2D> segments = e.inq_segments(5);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[4].point_2, segments[0].point_1) << "closed";
    EXPECT_EQ(segments[1].point_1, segments[0].point_2);
    for (const VPoint2D& p : e.inq_points(16))
        EXPECT_TRUE(e.inq_scaled(1.0000001).contains(p));
    EXPECT_TRUE(e.inq_points(0).empty());
}

TEST(VEllipse, OverlapsMeasuredOnTheInscribedPolygons)
{
    const VEllipse circle(VPoint2D(0, 0), 2, 2, 0);
    EXPECT_NEAR(circle.inq_overlap(circle), 1.0, 1e-9);
    EXPECT_NEAR(circle.inq_intersection_area(circle, 100), polygon_area(2, 2, 100), 1e-9);

    const VEllipse far(VPoint2D(10, 0), 4, 2, 0.3);
    EXPECT_EQ(circle.inq_intersection_area(far, 100), 0.0);
    EXPECT_EQ(circle.inq_overlap(far), 0.0);
    EXPECT_NEAR(circle.inq_union_area(far, 100), polygon_area(2, 2, 100) + polygon_area(4, 2, 100), 1e-9);

    // Degenerate partners: nothing in common; the union is the exact area.
    const VEllipse flat(VPoint2D(0, 0), 3, 0, 0);
    EXPECT_EQ(circle.inq_intersection_area(flat, 100), 0.0);
    EXPECT_DOUBLE_EQ(circle.inq_union_area(flat, 100), pi);
    EXPECT_DOUBLE_EQ(flat.inq_union_area(circle, 100), pi);

    // A small ellipse inside a large one: the intersection is the small
    // polygon, the union the large one.
    const VEllipse big(VPoint2D(0, 0), 10, 6, 0.4);
    const VEllipse small(VPoint2D(1, 0.5), 3, 2, -0.2);
    EXPECT_NEAR(big.inq_intersection_area(small, 60), polygon_area(3, 2, 60), 1e-9);
    EXPECT_NEAR(big.inq_union_area(small, 60), polygon_area(10, 6, 60), 1e-9);

    // Two equal circles half a radius apart: the polygons' overlap matches
    // the lens of the exact circles to within the polygons' shortfall.
    const VEllipse shifted(VPoint2D(1, 0), 2, 2, 0);
    const double d = 1.0, r = 1.0;
    const double lens = 2 * r * r * std::acos(d / (2 * r)) - 0.5 * d * std::sqrt(4 * r * r - d * d);
    const double overlap = circle.inq_intersection_area(shifted, 100);
    EXPECT_LT(overlap, lens);
    EXPECT_NEAR(overlap, lens, 0.01);
    EXPECT_NEAR(circle.inq_union_area(shifted, 100), 2 * polygon_area(2, 2, 100) - overlap, 1e-9);
    EXPECT_NEAR(circle.inq_overlap(shifted), overlap / (2 * polygon_area(2, 2, 100) - overlap), 1e-9);
}
