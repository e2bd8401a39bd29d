// Quadrilaterals: construction, containment, bounds, transforms and the
// unit-square maps, the latter against OpenCV's four-point homography.
#include "vision/geometry/quad/VQuad.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DProj.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

// Compares coordinates only, each axis against an absolute tolerance. The points' set_flag is not
// looked at, so a test that cares about the flag has to check it separately.
void expect_point_near(const VPoint2D& a, const VPoint2D& b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// Applies a 3 x 3 homography to (x, y, 1) and divides by the third component. The matrix must hold
// doubles, as cv::getPerspectiveTransform returns. There is no guard for a w of zero, so the
// caller drops images that lie very far out.
VPoint2D cv_map(const cv::Mat& h, const VPoint2D& p)
{
    const double w = h.at<double>(2, 0) * p.x + h.at<double>(2, 1) * p.y + h.at<double>(2, 2);
    return VPoint2D((h.at<double>(0, 0) * p.x + h.at<double>(0, 1) * p.y + h.at<double>(0, 2)) / w,
                    (h.at<double>(1, 0) * p.x + h.at<double>(1, 1) * p.y + h.at<double>(1, 2)) / w);
}

}  // namespace

TEST(VQuad, ConstructionAndCorners)
{
    const VQuad unit;
    EXPECT_EQ(unit, VQuad(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(1, 1), VPoint2D(0, 1)));
    EXPECT_TRUE(unit.point_3.set_flag);

    // An image outline counts columns and rows, not their last indices.
    const VQuad outline(VArray(480, 640));
    EXPECT_EQ(outline, VQuad(VPoint2D(0, 0), VPoint2D(640, 0), VPoint2D(640, 480), VPoint2D(0, 480)));

    // A rectangle gives top-left, top-right, bottom-right, bottom-left.
    const VRect r(VPoint2D(10, 20), 8.0, 4.0, 0.0);
    // Centre (10, 20) with half sizes 4 and 2 gives x from 6 to 14 and y from 18 to 22.
    const VQuad from_rect(r);
    EXPECT_EQ(from_rect, VQuad(VPoint2D(6, 18), VPoint2D(14, 18), VPoint2D(14, 22), VPoint2D(6, 22)));
    VQuad reset;
    reset.set(r);
    EXPECT_EQ(reset, from_rect);
    // Two rows and three columns: x runs to 3 and y to 2, and nothing of the earlier rectangle
    // remains.
    reset.set(VArray(2, 3));
    EXPECT_EQ(reset, VQuad(VPoint2D(0, 0), VPoint2D(3, 0), VPoint2D(3, 2), VPoint2D(0, 2)));

    VQuad q;
    VPoint2D unset(7, 8);
    unset.set_flag = false;
    q.set_point_3(unset);
    // The flag needs its own check, because the equality after it passes for a point whose flag is
    // false.
    EXPECT_FALSE(q.inq_point_3().set_flag);
    EXPECT_EQ(q.inq_point_3(), VPoint2D(7, 8));
    q.set_point_1(VPoint2D(-1, -1));
    q.set_point_2(VPoint2D(2, -1));
    q.set_point_4(VPoint2D(-1, 2));
    const VPoint2DVec corners = q.inq_points();
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_EQ(corners[0], VPoint2D(-1, -1));
    EXPECT_EQ(corners[3], VPoint2D(-1, 2));
    // Edge k runs from corner k to the next one, so edges[1] joins points 2 and 3, and edges[3]
    // closes the outline from point 4 back to point 1.
    const std::vector<VLineSegment2D> edges = q.inq_edges();
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_EQ(edges[1], VLineSegment2D(VPoint2D(2, -1), VPoint2D(7, 8)));
    EXPECT_EQ(edges[3], VLineSegment2D(VPoint2D(-1, 2), VPoint2D(-1, -1)));
    EXPECT_NE(q, unit);

    ReportCapture capture;
    const VRect none = q.inq_internal_aligned_rect();
    EXPECT_TRUE(none.inq_is_empty());
    EXPECT_EQ(capture.single(), "VQuad:: inq_internal_aligned_rect -- this routine not yet written");
}

TEST(VQuad, ContainmentBoundsAndTransforms)
{
    const VQuad ccw;
    const VQuad cw(VPoint2D(0, 0), VPoint2D(0, 1), VPoint2D(1, 1), VPoint2D(1, 0));
    // The two quads cover the same square with opposite winding. A containment test built on the
    // sign of cross products must therefore accept either sign. The boundary counts as inside, yet
    // a point only 1e-9 beyond an edge is already outside.
    for (const VQuad& q : {ccw, cw}) {
        EXPECT_TRUE(q.inq_is_inside(VPoint2D(0.5, 0.5)));
        EXPECT_TRUE(q.inq_is_inside(VPoint2D(1.0, 0.5)));  // on an edge
        EXPECT_TRUE(q.inq_is_inside(VPoint2D(0.0, 0.0)));  // a corner
        EXPECT_FALSE(q.inq_is_inside(VPoint2D(1.5, 0.5)));
        EXPECT_FALSE(q.inq_is_inside(VPoint2D(0.5, -1e-9)));
    }

    const VQuad diamond(VPoint2D(1, 0), VPoint2D(2, 1), VPoint2D(1, 2), VPoint2D(0, 1));
    const VRect box = diamond.inq_bounding_rect();
    EXPECT_EQ(box.width, 2.0);
    EXPECT_EQ(box.height, 2.0);
    EXPECT_EQ(box.angle, 0.0);
    EXPECT_EQ(box.inq_top_left(), VPoint2D(0, 0));
    EXPECT_TRUE(diamond.inq_is_inside(VPoint2D(1, 1)));
    // This point lies in the bounding box but not in the diamond: the edge from (0, 1) to (1, 0)
    // is the line x + y = 1, and 0.2 + 0.2 falls short of it.
    EXPECT_FALSE(diamond.inq_is_inside(VPoint2D(0.2, 0.2)));

    VQuad moved = ccw;
    // A quarter turn followed by a shift of 10 in x sends (x, y) to (10 - y, x), so (1, 1) goes to
    // (9, 1). Shifting before turning would give different corners.
    moved.apply_transform(VTransform2DEuc(M_PI / 2, 10.0, 0.0));
    expect_point_near(moved.point_1, VPoint2D(10, 0), 1e-12);
    expect_point_near(moved.point_2, VPoint2D(10, 1), 1e-12);
    expect_point_near(moved.point_3, VPoint2D(9, 1), 1e-12);
    expect_point_near(moved.point_4, VPoint2D(9, 0), 1e-12);
}

TEST(VQuad, UnitSquareMapsMatchOpenCv)
{
    const VQuad unit;
    // For the default quad both maps are the identity, which fixes the axis order before the
    // general quads are tried.
    expect_point_near(unit.inq_unit_coordinates(VPoint2D(0.25, 0.75)), VPoint2D(0.25, 0.75), 1e-14);
    expect_point_near(unit.inq_point_from_unit(VPoint2D(0.25, 0.75)), VPoint2D(0.25, 0.75), 1e-14);

    std::mt19937 gen(46);
    std::uniform_real_distribution<double> angle_jitter(-0.4, 0.4), radius(20.0, 200.0), centre(-300.0, 300.0);
    // Reaching half a unit beyond the square on each side means that about a quarter of the
    // samples fall inside and the rest outside.
    std::uniform_real_distribution<double> unit_coordinate(-0.5, 1.5);
    // The order must match the quad's corner order, since the four-point solver pairs corners by
    // index.
    const cv::Point2f square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Coordinates on a 1/8 grid pass to OpenCV's float corners exactly.
    const auto snap = [](double v) { return std::round(v * 8.0) / 8.0; };
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const double cx = centre(gen), cy = centre(gen);
        const double rx = radius(gen), ry = radius(gen);
        VPoint2D corners[4];
        cv::Point2f cv_corners[4];
        // Corner k sits at (k + 0.5 ± 0.4) quarter turns. Corner 0 lies between 9 and 81 degrees
        // and corner 1 starts at 99, so neighbours stay at least 18 degrees apart and never change
        // order.
        for (int k = 0; k < 4; ++k) {
            // Points on an ellipse, one in each quarter turn, make a convex
            // quad.
            const double a = (k + 0.5 + angle_jitter(gen)) * M_PI / 2;
            corners[k] = VPoint2D(snap(cx + rx * std::cos(a)), snap(cy + ry * std::sin(a)));
            // Centre and radius keep coordinates within about 500, which is 4000 eighths and fits
            // easily in a float's 24-bit significand. Without the snapping, OpenCV would solve for
            // slightly different corners and the tight tolerances below would fail.
            cv_corners[k] = cv::Point2f(float(corners[k].x), float(corners[k].y));
        }
        const VQuad quad(corners[0], corners[1], corners[2], corners[3]);
        // The two directions are solved separately, so neither reference depends on inverting the
        // other.
        const cv::Mat to_unit = cv::getPerspectiveTransform(cv_corners, square);
        const cv::Mat from_unit = cv::getPerspectiveTransform(square, cv_corners);
        for (int k = 0; k < 4; ++k) {
            // The order in which the two arguments draw from the generator is unspecified, so
            // another compiler may swap the coordinates. The checks hold for either order.
            const VPoint2D uv(unit_coordinate(gen), unit_coordinate(gen));
            const VPoint2D p = cv_map(from_unit, uv);
            // Near the preimage of the line at infinity the images run away.
            if (std::fabs(p.x) + std::fabs(p.y) > 1e4)
                continue;
            // The tolerance grows with the image's size: at (300, 200) it is about 5e-7. Unit
            // coordinates stay small, so the inverse map below keeps a fixed 1e-9.
            expect_point_near(quad.inq_point_from_unit(uv), p, 1e-9 * (1.0 + std::fabs(p.x) + std::fabs(p.y)));
            expect_point_near(quad.inq_unit_coordinates(p), cv_map(to_unit, p), 1e-9);
            // Inside the quad exactly when inside the unit square.
            const bool inside_unit = uv.x > 1e-6 && uv.x < 1 - 1e-6 && uv.y > 1e-6 && uv.y < 1 - 1e-6;
            // Samples within 1e-6 of the square's border set neither flag, so rounding at an edge
            // cannot decide the result. Beyond that band the map is one-to-one, and a point
            // outside the square cannot land in the quad.
            const bool outside_unit = uv.x < -1e-6 || uv.x > 1 + 1e-6 || uv.y < -1e-6 || uv.y > 1 + 1e-6;
            if (inside_unit)
                EXPECT_TRUE(quad.inq_is_inside(p));
            if (outside_unit)
                EXPECT_FALSE(quad.inq_is_inside(p));
        }
        // The corners go to the unit square's corners in order.
        expect_point_near(quad.inq_unit_coordinates(corners[2]), VPoint2D(1, 1), 1e-9);
        expect_point_near(quad.inq_point_from_unit(VPoint2D(0, 1)), corners[3], 1e-9);
    }
}

// The quad forms of the projective transform, the point mapping and the
// mesh agree with the corner forms they stand for.
TEST(VQuad, ProjectiveMapsMeshesAndTransformsTakeQuads)
{
    // Neither pair of opposite sides is parallel, so an affine map could not take this quad to the
    // rectangle and the perspective terms are really used.
    const VQuad from(VPoint2D(10, 5), VPoint2D(90, 12), VPoint2D(80, 70), VPoint2D(5, 60));
    const VQuad to(VPoint2D(0, 0), VPoint2D(200, 0), VPoint2D(200, 100), VPoint2D(0, 100));
    const VTransform2DProj h(from, to);
    const VPoint2D f[] = {from.point_1, from.point_2, from.point_3, from.point_4};
    const VPoint2D t[] = {to.point_1, to.point_2, to.point_3, to.point_4};
    for (int k = 0; k < 4; ++k)
        expect_point_near(h.apply(f[k]), t[k], 1e-9);
    // An inside point lands where the unit-square maps put it.
    const VPoint2D p(40, 30);
    const VPoint2D uv = from.inq_unit_coordinates(p);
    // The target is an upright 200 by 100 rectangle at the origin, so its point for unit
    // coordinates (u, v) is simply (200u, 100v).
    expect_point_near(h.apply(p), VPoint2D(200 * uv.x, 100 * uv.y), 1e-9);
    // The same map as through the 2 x 4 arrays.
    VTransform2DProj arrays;
    ASSERT_TRUE(arrays.compute(VArray(from), VArray(to)));
    // A homography is defined only up to a factor, so comparing entries also requires both ways of
    // building it to settle on the same scale.
    EXPECT_TRUE(h.inq_matrix().inq_is_close(arrays.inq_matrix(), 1e-12));

    // Every corner through the transform's point mapping, in order.
    const VTransform2DEuc turn(M_PI / 2, 3, -1);
    const VTransform2DBase& base = turn;
    // Called through the base class, the quad overload must still apply the derived transform's
    // own mapping.
    const VQuad moved = base.apply(from);
    for (int k = 0; k < 4; ++k) {
        const VPoint2D m[] = {moved.point_1, moved.point_2, moved.point_3, moved.point_4};
        expect_point_near(m[k], turn.apply(f[k]), 1e-12);
    }
    VQuad in_place(from);
    in_place.apply_transform(turn);
    // Changing the quad in place and returning a new one are compared with ==, with no tolerance
    // added by the test.
    EXPECT_TRUE(in_place == moved);

    // A mesh framed by the quad: the corners are its vertices and its
    // triangles cover the quad's area.
    VMesh mesh(from);
    const std::vector<VPoint2D> vertices = mesh.inq_points(true);
    EXPECT_EQ(vertices.size(), 4u);
    // Searching for each corner keeps the test independent of the order in which the mesh lists
    // its vertices. The coordinates must come through unchanged.
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(std::any_of(vertices.begin(), vertices.end(),
                                [&](const VPoint2D& v) { return v.x == f[k].x && v.y == f[k].y; }))
            << k;
    // Absolute values are summed because a triangle's signed area depends on its winding, and
    // mixed signs would cancel.
    double area = 0.0;
    for (const VTriangle2D& tri : mesh.inq_triangles())
        area += std::fabs(tri.inq_area());
    // The cross products are -330, 5340, 4450 and -575. They add up to 8885, so the area is
    // 4442.5. A gap between the triangles would bring their sum below this, and an overlap would
    // raise it.
    const double shoelace = 0.5 * std::fabs((f[0].x * f[1].y - f[1].x * f[0].y) + (f[1].x * f[2].y - f[2].x * f[1].y) +
                                            (f[2].x * f[3].y - f[3].x * f[2].y) + (f[3].x * f[0].y - f[0].x * f[3].y));
    EXPECT_NEAR(area, shoelace, 1e-9);
}
