// Homogeneous points and lines: joins, meets, distances and angles, and the
// pinhole camera's projection and back-projection.
#include "vision/geometry/projective/VProjPoint2D.h"
#include "vision/geometry/projective/VIntrinsic.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2D.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

void expect_proj(const VProjPoint2D& p, double x, double y, double w, double tolerance = 0.0)
{
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
    EXPECT_NEAR(p.w, w, tolerance);
}

}  // namespace

TEST(VProjPoint2D, JoinsAndMeets)
{
    expect_proj(VProjPoint2D(), 0, 0, 0);
    expect_proj(VProjPoint2D(2.0, 3.0), 2, 3, 1);
    expect_proj(VProjPoint2D(VPoint2D(2.0, 3.0)), 2, 3, 1);

    // The line through (0, 0) and (1, 1).
    const VProjPoint2D line(VProjPoint2D(0, 0, 1), VProjPoint2D(1, 1, 1));
    expect_proj(line, -1, 1, 0);
    EXPECT_DOUBLE_EQ(line.inq_line_slope(), 1.0);
    EXPECT_DOUBLE_EQ(line.inq_line_distance(1, 0, 1), 1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(line.inq_dot_product(1, 1, 1), 0.0);

    // X = 2 meets Y = 3 at (2, 3); parallel lines meet at infinity.
    VProjPoint2D meet;
    meet.set(VProjPoint2D(1, 0, -2), VProjPoint2D(0, 1, -3));
    expect_proj(meet, 2, 3, 1);
    const VPoint2D cartesian = meet.inq_cartesian();
    EXPECT_TRUE(cartesian.set_flag);
    EXPECT_EQ(cartesian, VPoint2D(2, 3));
    const VProjPoint2D parallel(VProjPoint2D(1, 0, -2), VProjPoint2D(1, 0, -5));
    EXPECT_EQ(parallel.w, 0.0);
    EXPECT_FALSE(parallel.inq_cartesian().set_flag);

    // The same meet through the line-intersection form, and its refusal.
    const VPoint2D crossing = VProjPoint2D(1, 0, -2).inq_line_intersection(VProjPoint2D(0, 1, -3));
    EXPECT_TRUE(crossing.set_flag);
    EXPECT_EQ(crossing, VPoint2D(2, 3));
    const VPoint2D none = VProjPoint2D(1, 0, -2).inq_line_intersection(VProjPoint2D(2, 0, 7));
    EXPECT_FALSE(none.set_flag);
    EXPECT_EQ(none, VPoint2D(0, 0));

    // The line through a point with a slope holds the point and has the slope.
    VProjPoint2D sloped;
    sloped.set_line(VPoint2D(2, 5), 3.0);
    expect_proj(sloped, 3, -1, -1);
    EXPECT_DOUBLE_EQ(sloped.inq_line_slope(), 3.0);
    EXPECT_DOUBLE_EQ(sloped.inq_dot_product(2, 5, 1), 0.0);

    // Angles between lines lie in [0, pi/2] whatever the lines' orientation.
    EXPECT_NEAR(VProjPoint2D(1, 0, 0).inq_line_angle(0, 1, 5), M_PI / 2, 1e-15);
    EXPECT_NEAR(VProjPoint2D(1, 1, 0).inq_line_angle(-1, 0, 0), M_PI / 4, 1e-15);
    // Parallel lines: acos near 1 turns rounding into about 1e-8.
    EXPECT_NEAR(VProjPoint2D(1, 1, 0).inq_line_angle(2, 2, 7), 0.0, 1e-7);
    EXPECT_FALSE(std::isnan(VProjPoint2D(1, 3, 0).inq_line_angle(1, 3, 1)));

    expect_proj(VProjPoint2D(1, 2, 3).inq_cross_product(4, 5, 6), 2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4);
    EXPECT_EQ(VProjPoint2D(1, 2, 3).to_array(), VArray(3, 1, std::vector<double>{1, 2, 3}.data()));
    EXPECT_EQ(VProjPoint2D(1, 2, 3).inq_w(), 3.0);
}

TEST(VProjPoint2D, NormalisingAndMiddlePoints)
{
    VProjPoint2D p(4, 6, 2);
    p.normalise();
    expect_proj(p, 2, 3, 1);
    VProjPoint2D at_infinity(4, 6, 0);
    at_infinity.normalise();
    expect_proj(at_infinity, 4, 6, 0);

    ReportCapture capture;
    expect_proj(VProjPoint2D(2, 2, 2).inq_middle_point(VProjPoint2D(3, 5, 1)), 2, 3, 1);
    EXPECT_TRUE(capture.none());
    const VProjPoint2D middle = VProjPoint2D(2, 2, 0).inq_middle_point(VProjPoint2D(3, 5, 1));
    EXPECT_EQ(capture.single(),
              "VProjPoint2D::inq_middle_point -- middle point only defined to points not at infinity\n");
    EXPECT_FALSE(std::isfinite(middle.x));
}

TEST(VIntrinsic, ConstructionAndProjection)
{
    const VIntrinsic standard;
    EXPECT_EQ(standard.inq_projected(VPoint2D(0, 0)), VPoint2D(320, 240));
    EXPECT_EQ(standard.inq_back_projected(VPoint2D(320, 240)), VPoint2D(0, 0));
    EXPECT_EQ(standard.fx, 640.0);
    EXPECT_EQ(standard.fy, 640.0);

    const VIntrinsic sized(800, 600);
    EXPECT_EQ(sized.fx, 800.0);
    EXPECT_EQ(sized.fy, 800.0);
    EXPECT_EQ(sized.cx, 400.0);
    EXPECT_EQ(sized.cy, 300.0);
    EXPECT_EQ(sized.skew, 0.0);
    // Odd sizes keep their real halves.
    const VIntrinsic odd(301, 501);
    EXPECT_EQ(odd.cx, 150.5);
    EXPECT_EQ(odd.fx, 501.0);
    const VIntrinsic real(300.5, 200.0);
    EXPECT_EQ(real.fx, 300.5);
    EXPECT_EQ(real.cx, 150.25);

    // With skew: projection by the formula, and back-projection inverts it
    // for points, lists, arrays and homogeneous points.
    const VIntrinsic k(500.0, 450.0, 310.0, 205.0, 1.5);
    EXPECT_EQ(k.inq_projected(VPoint2D(0.25, -0.5)), VPoint2D(500 * 0.25 + 1.5 * -0.5 + 310, 450 * -0.5 + 205));
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<VPoint2D> points;
    for (int i = 0; i < 20; ++i)
        points.emplace_back(u(gen), u(gen));
    points[3].set_flag = false;
    const std::vector<VPoint2D> projected = k.inq_projected(points);
    const std::vector<VPoint2D> back = k.inq_back_projected(projected);
    ASSERT_EQ(back.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_TRUE(back[i].set_flag);
        EXPECT_NEAR(back[i].x, points[i].x, 1e-12);
        EXPECT_NEAR(back[i].y, points[i].y, 1e-12);
        EXPECT_EQ(projected[i], k.inq_projected(points[i]));
    }
    const VArray as_array(points);
    const VArray projected_array = k.inq_projected(as_array);
    EXPECT_EQ(projected_array, VArray(projected));
    EXPECT_TRUE(k.inq_back_projected(projected_array).inq_is_close(as_array, 1e-12));

    // Homogeneous forms: K h and K^-1 h, any w.
    const VProjPoint2D h(0.3, -0.7, 2.0);
    const VProjPoint2D kh = k.inq_projected(h);
    expect_proj(kh, 500 * 0.3 + 1.5 * -0.7 + 310 * 2.0, 450 * -0.7 + 205 * 2.0, 2.0, 1e-12);
    expect_proj(k.inq_back_projected(kh), h.x, h.y, h.w, 1e-12);
    // The homogeneous projection agrees with the point projection for w = 1.
    const VPoint2D through = k.inq_projected(VProjPoint2D(0.3, -0.7, 1.0)).inq_cartesian();
    EXPECT_NEAR(through.x, k.inq_projected(VPoint2D(0.3, -0.7)).x, 1e-12);

    ReportCapture capture;
    EXPECT_TRUE(k.inq_projected(VArray(3, 2)).inq_is_empty());
    EXPECT_EQ(capture.single(), "VPoint2D::array_to_point_vector -- the array must be 2 x N\n");
}
