// VBezier2D: positions and bounds, the coarse closest-parameter search, the
// nearest point to a line segment, and the crossings with line segments
// (also checked against a dense sampling of random curves).
#include "vision/geometry/curve/VBezier2D.h"

#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

const VBezier2D straight(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(2, 0), VPoint2D(3, 0));

void expect_point(const VPoint2D& a, const VPoint2D& b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

bool contains_near(const std::vector<VPoint2D>& points, const VPoint2D& p, double tolerance)
{
    return std::any_of(points.begin(), points.end(), [&](const VPoint2D& q) { return q.inq_dist(p) <= tolerance; });
}

}  // namespace

TEST(VBezier2D, PositionAndBoundingBox)
{
    EXPECT_EQ(straight.inq_position(0.5), VPoint2D(1.5, 0));
    EXPECT_TRUE(straight.inq_position(0.5).set_flag);
    const VRect box = straight.inq_bounding_box();
    EXPECT_DOUBLE_EQ(box.width, 3.0);
    EXPECT_EQ(box.height, 0.0);
    EXPECT_DOUBLE_EQ(box.inq_min_x(), 0.0);

    // The box of the curve, inside that of its control points.
    const VBezier2D arch(VPoint2D(0, 0), VPoint2D(1, 4), VPoint2D(2, 4), VPoint2D(3, 0));
    const VRect arch_box = arch.inq_bounding_box();
    EXPECT_DOUBLE_EQ(arch_box.height, 3.0);
    EXPECT_DOUBLE_EQ(arch_box.inq_max_y(), 3.0);
    EXPECT_FALSE(VBezier2D().p0.set_flag);

    ReportCapture reports;
    EXPECT_EQ(straight.inq_position(2), VPoint2D(3, 0));
    EXPECT_EQ(reports.texts().size(), 2);  // once per coordinate
}

TEST(VBezier2D, ClosestParameterSettlesEarly)
{
    struct Case {
        VPoint2D p;
        double expected;
    };
    const Case cases[] = {
        {VPoint2D(1.5, 5), 0.5},
        {VPoint2D(1.5, 0.5), 0.3},  // [0.2, 0.3] is the first interval nearer than 1.0
        {VPoint2D(30, 30), 1.0},
        {VPoint2D(-4, 1), 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(straight.inq_closest_parameter(c.p), c.expected, 1e-12) << c.p.x << ", " << c.p.y;
    }
    EXPECT_NEAR(straight.inq_closest_point(VPoint2D(1.5, 5)).x, 1.5, 1e-12);
    EXPECT_NEAR(straight.inq_distance(VPoint2D(1.5, 5)), 5.0, 1e-12);

    // Far from the curve the search runs down to intervals of 1/160 and
    // finds the true nearest parameter to that width.
    const VBezier2D arch(VPoint2D(0, 0), VPoint2D(100, 400), VPoint2D(200, 400), VPoint2D(300, 0));
    const VPoint2D p(180, 500);
    double best_t = 0, best = 1e300;
    for (int i = 0; i <= 100000; ++i) {
        const double d = p.inq_dist(arch.inq_position(i / 100000.0));
        if (d < best) {
            best = d;
            best_t = i / 100000.0;
        }
    }
    EXPECT_NEAR(arch.inq_closest_parameter(p), best_t, 0.01);
}

TEST(VBezier2D, ClosestPointToALineSegment)
{
    const VBezier2D arch(VPoint2D(0, 0), VPoint2D(1, 4), VPoint2D(2, 4), VPoint2D(3, 0));
    const VLineSegment2D above(VPoint2D(-5, 5), VPoint2D(10, 5));
    const VPoint2D top = arch.inq_closest_to_segment(above, 1e-9);
    EXPECT_NEAR(top.x, 1.5, 1e-4);
    EXPECT_NEAR(top.y, 3.0, 1e-8);
    // A tolerance wider than the bracket skips the search: the best sample
    // is t = 0.5, and of its bracket ends 0.4 and 0.6, equally far, the
    // upper one is taken.
    const VPoint2D coarse = arch.inq_closest_to_segment(above, 1.0);
    expect_point(coarse, arch.inq_position(0.6), 1e-12);
    EXPECT_TRUE(coarse.set_flag);
}

TEST(VBezier2D, CrossingsWithLineSegments)
{
    const VBezier2D cubic(VPoint2D(0, 0), VPoint2D(1, 3), VPoint2D(2, -3), VPoint2D(3, 0));  // y = 9t(2t-1)(t-1)
    const VBezier2D arch(VPoint2D(0, 0), VPoint2D(1, 2), VPoint2D(2, 2), VPoint2D(3, 0));
    struct Case {
        VBezier2D curve;
        VLineSegment2D segment;
        std::vector<VPoint2D> expected;
    };
    const Case cases[] = {
        // Roots at exactly 0, 1/2 and 1, the end points included.
        {cubic, VLineSegment2D(VPoint2D(-1, 0), VPoint2D(4, 0)), {VPoint2D(0, 0), VPoint2D(1.5, 0), VPoint2D(3, 0)}},
        // A crossing of the line beyond the segment does not count.
        {arch, VLineSegment2D(VPoint2D(-1, 0), VPoint2D(1, 0)), {VPoint2D(0, 0)}},
        {arch, VLineSegment2D(VPoint2D(-1, 0), VPoint2D(4, 0)), {VPoint2D(0, 0), VPoint2D(3, 0)}},
        {arch, VLineSegment2D(VPoint2D(0, 1), VPoint2D(3, 1)), {arch.inq_position(0.5 - std::sqrt(1.0 / 12)),
                                                                arch.inq_position(0.5 + std::sqrt(1.0 / 12))}},
        {arch, VLineSegment2D(VPoint2D(0, 4), VPoint2D(3, 4)), {}},
        // A straight curve is a line: one crossing, although rounding
        // leaves a cubic coefficient near -1e-16 in the segment's frame.
        {VBezier2D(VPoint2D(1, -1), VPoint2D(1, 0), VPoint2D(1, 1), VPoint2D(1, 2)),
         VLineSegment2D(VPoint2D(0, 0), VPoint2D(3, 0)),
         {VPoint2D(1, 0)}},
        {VBezier2D(VPoint2D(0, 1), VPoint2D(2, 0), VPoint2D(4, -1), VPoint2D(6, -2)),
         VLineSegment2D(VPoint2D(1, -5), VPoint2D(1, 5)),
         {VPoint2D(1, 0.5)}},
        // Running along the segment's line: no crossings.
        {VBezier2D(VPoint2D(0, 5), VPoint2D(1, 5), VPoint2D(2, 5), VPoint2D(3, 5)),
         VLineSegment2D(VPoint2D(0, 5), VPoint2D(3, 5)),
         {}},
        {VBezier2D(VPoint2D(0, 5), VPoint2D(1, 5), VPoint2D(2, 5), VPoint2D(3, 5)),
         VLineSegment2D(VPoint2D(0, 0), VPoint2D(3, 0)),
         {}},
        // A segment of zero length has no line.
        {arch, VLineSegment2D(VPoint2D(0, 0), VPoint2D(0, 0)), {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::vector<VPoint2D> hits = c.curve.inq_intersections(c.segment);
        ASSERT_EQ(hits.size(), c.expected.size()) << "case " << index;
        for (const VPoint2D& e : c.expected)
            EXPECT_TRUE(contains_near(hits, e, 1e-12)) << "case " << index << ": " << e.x << ", " << e.y;
        ++index;
    }
}

TEST(VBezier2D, ControlPolygonDistanceIsALowerBound)
{
    const VBezier2D arch(VPoint2D(0, 0), VPoint2D(1, 4), VPoint2D(2, 4), VPoint2D(3, 0));
    // Crossing only the closing side p3-p0.
    EXPECT_EQ(arch.inq_control_polygon_distance(VLineSegment2D(VPoint2D(1.5, -1), VPoint2D(1.5, 0.5))), 0.0);
    EXPECT_NEAR(arch.inq_control_polygon_distance(VLineSegment2D(VPoint2D(0, 6), VPoint2D(3, 6))), 2.0, 1e-12);
    std::mt19937 random(2);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    for (int i = 0; i < 200; ++i) {
        const VLineSegment2D s(VPoint2D(coordinate(random), coordinate(random)),
                               VPoint2D(coordinate(random), coordinate(random)));
        double sampled = 1e300;
        for (int k = 0; k <= 200; ++k)
            sampled = std::min(sampled, s.inq_distance(arch.inq_position(k / 200.0)));
        EXPECT_LE(arch.inq_control_polygon_distance(s), sampled + 1e-12);
    }
}

// Random curves against random line segments: every crossing found lies on
// both, and every sign change of a dense sampling along the curve, away from
// the segment's ends, is matched by a crossing found nearby.
TEST(VBezier2D, CrossingsAgreeWithDenseSampling)
{
    std::mt19937 random(87);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    auto point = [&]() { return VPoint2D(coordinate(random), coordinate(random)); };
    const int samples = 2000;
    int crossings = 0;
    for (int trial = 0; trial < 10000; ++trial) {
        const VBezier2D curve(point(), point(), point(), point());
        const VLineSegment2D segment(point(), point());
        if (segment.inq_length() < 0.5)
            continue;
        const std::vector<VPoint2D> hits = curve.inq_intersections(segment);
        std::vector<VPoint2D> sampled;
        double step = 0.0;
        for (int k = 0; k <= samples; ++k) {
            sampled.push_back(curve.inq_position(double(k) / samples));
            if (k > 0)
                step = std::max(step, sampled[size_t(k)].inq_dist(sampled[size_t(k - 1)]));
        }
        for (const VPoint2D& h : hits) {
            ASSERT_LT(segment.inq_distance(h), 1e-6) << "trial " << trial;
            ASSERT_TRUE(contains_near(sampled, h, step)) << "trial " << trial;
        }
        // Signed distances from the segment's line along the curve.
        const VPoint2D d = segment.direction * (1.0 / segment.inq_length());
        auto side = [&](const VPoint2D& q) { return (q.x - segment.point_1.x) * d.y - (q.y - segment.point_1.y) * d.x; };
        auto along = [&](const VPoint2D& q) {
            return ((q.x - segment.point_1.x) * d.x + (q.y - segment.point_1.y) * d.y) / segment.inq_length();
        };
        VPoint2D previous = sampled[0];
        for (int k = 1; k <= samples; ++k) {
            const VPoint2D next = sampled[size_t(k)];
            const double s0 = side(previous), s1 = side(next);
            if ((s0 < 0) != (s1 < 0)) {
                const VPoint2D cross = previous + (next - previous) * (s0 / (s0 - s1));
                const double u = along(cross);
                if (u > 0.01 && u < 0.99) {
                    ++crossings;
                    ASSERT_TRUE(contains_near(hits, cross, previous.inq_dist(next) + 1e-9))
                        << "trial " << trial << " sample " << k << " found " << hits.size();
                }
            }
            previous = next;
        }
    }
    EXPECT_GT(crossings, 1000);  // the random cases do cross
}
