// Contour queries: orientation read at a well-separated corner, centroid,
// area and mean edge length, the inside tests, signed and summed distances
// (with the open ends extended or not), nearest segments and points,
// crossings, self-intersection and the outward normals.
#include "vision/geometry/contour/ContourVec.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TavikVisionLib;

namespace {

// The corners run counter-clockwise with y up, and the expectations below lean on that order:
// segment 0 is the edge at y0, 1 the edge at x0 + side, 2 the edge at y0 + side and 3 the edge
// back down to the start, which exists only when the contour is closed.
VContour square_contour(double x0, double y0, double side, bool closed = true)
{
    return VContour(VPoint2D(x0, y0), VPoint2D(x0 + side, y0), VPoint2D(x0 + side, y0 + side),
                    VPoint2D(x0, y0 + side), closed);
}

// Its side is 10 in spite of the name, so the area is 100 and a vertex lies up to 5 from the
// middle along each axis. The tests share it, which works because it is const and edits are made
// on copies.
const VContour unit_square = square_contour(0, 0, 10);

}  // namespace

TEST(VContourQueries, OrientationIsReadAtAWellSeparatedCorner)
{
    // The capture has to exist before the first query, since the check for an empty list is there
    // to prove that the open and the empty contour are answered without a report.
    ReportCapture reports;
    // Negative turn in a y-up frame is clockwise: this square turns left.
    EXPECT_FALSE(unit_square.inq_is_clockwise());
    EXPECT_TRUE(unit_square.inq_reversed().inq_is_clockwise());
    EXPECT_FALSE(square_contour(0, 0, 10, false).inq_is_clockwise());
    // With no points there is no corner to read, and the answer is a plain false.
    EXPECT_FALSE(VContour(true).inq_is_clockwise());
    EXPECT_TRUE(reports.texts().isEmpty());

    // Collinear points and a crowded corner elsewhere do not mislead it.
    const VContour noisy({VPoint2D(0, 0), VPoint2D(5, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(9.999, 10.001),
                          VPoint2D(10, 10.002), VPoint2D(0, 10)},
                         true);
    EXPECT_FALSE(noisy.inq_is_clockwise());
    EXPECT_TRUE(noisy.inq_reversed().inq_is_clockwise());

    // Both steps are (1, 1), so their cross product is 0 and no corner turns. The answer is false,
    // the same as for a counter-clockwise contour, and only the report tells the two apart.
    const VContour line(VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 2), true);
    EXPECT_FALSE(line.inq_is_clockwise());
    EXPECT_EQ(reports.single(), "VContour::inq_is_clockwise -- points are colinear");
}

TEST(VContourQueries, CentroidAreaAndMeanSegmentLength)
{
    const VPoint2D c = unit_square.inq_centroid();
    EXPECT_DOUBLE_EQ(c.x, 5.0);
    EXPECT_DOUBLE_EQ(c.y, 5.0);
    EXPECT_TRUE(c.set_flag);
    EXPECT_DOUBLE_EQ(unit_square.inq_area(), 100.0);
    EXPECT_DOUBLE_EQ(unit_square.inq_reversed().inq_area(), 100.0) << "either orientation";
    EXPECT_DOUBLE_EQ(unit_square.inq_mean_segment_length(), 10.0);

    // An L shape: its centroid is not its box centre.
    const VContour l({VPoint2D(0, 0), VPoint2D(2, 0), VPoint2D(2, 1), VPoint2D(1, 1), VPoint2D(1, 2), VPoint2D(0, 2)},
                     true);
    // Three unit cells centred at (0.5, 0.5), (1.5, 0.5) and (0.5, 1.5) give area 3 and a mean x
    // of 2.5 / 3 = 5/6; y is the same by symmetry. The box centre would be (1, 1).
    EXPECT_DOUBLE_EQ(l.inq_area(), 3.0);
    EXPECT_NEAR(l.inq_centroid().x, 5.0 / 6.0, 1e-12);
    EXPECT_NEAR(l.inq_centroid().y, 5.0 / 6.0, 1e-12);

    // An open contour encloses nothing: the centroid comes back absent and the area is exactly 0.
    // These calls come before the capture below, so they play no part in its list of messages.
    const VContour open = square_contour(0, 0, 10, false);
    EXPECT_FALSE(open.inq_centroid().set_flag);
    EXPECT_EQ(open.inq_area(), 0.0);

    ReportCapture reports;
    // Two closed points run out and back along one line, so the area is 0 and there is no
    // centroid. Comparing points ignores the presence flag, hence the separate check that the (0,
    // 0) is marked absent.
    const VPoint2D flat = VContour(VPoint2D(0, 0), VPoint2D(4, 0), true).inq_centroid();
    EXPECT_EQ(flat, VPoint2D(0, 0));
    EXPECT_FALSE(flat.set_flag);
    // The end index of a sub-contour is exclusive, so (0, 1) leaves one point and no segment to
    // average.
    EXPECT_EQ(VContour(VPoint2D(0, 0), VPoint2D(0, 0), false).inq_sub_contour(0, 1).inq_mean_segment_length(), 0.0);
    EXPECT_EQ(reports.texts(), QStringList({"VContour::inq_centroid -- the contour has no area\n",
                                            "VContour::inq_mean_segment_length -- the contour has fewer than two "
                                            "points\n"}));
}

TEST(VContourQueries, InsideTestsFollowTheFillRule)
{
    EXPECT_TRUE(unit_square.inq_is_inside(VPoint2D(5, 5)));
    EXPECT_FALSE(unit_square.inq_is_inside(VPoint2D(15, 5)));
    // The four points surround (5, 5), but without the closing edge nothing counts as inside.
    EXPECT_FALSE(square_contour(0, 0, 10, false).inq_is_inside(VPoint2D(5, 5)));
    // A loop wound twice round the centre: out by odd-even, in by winding.
    const VContour twice({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10), VPoint2D(0, 1),
                          VPoint2D(9, 1), VPoint2D(9, 9), VPoint2D(1, 9), VPoint2D(1, 0)},
                         true);
    // A ray from (5, 5) to the right meets the edges at x = 9 and x = 10, both running upward. Two
    // crossings are even, so odd-even says outside, while the winding number is 2 and not 0.
    EXPECT_FALSE(twice.inq_is_inside(VPoint2D(5, 5), Qt::OddEvenFill));
    EXPECT_TRUE(twice.inq_is_inside(VPoint2D(5, 5), Qt::WindingFill));
}

TEST(VContourQueries, SignedDistances)
{
    // The sign tells the side: negative inside, positive outside. The centre is 5 from every edge.
    EXPECT_DOUBLE_EQ(unit_square.inq_signed_distance(VPoint2D(5, 5)), -5.0);
    EXPECT_DOUBLE_EQ(unit_square.inq_signed_distance(VPoint2D(13, 5)), 3.0);
    EXPECT_DOUBLE_EQ(unit_square.inq_signed_distance(VPoint2D(13, 5), true), 3.0) << "closed: no extension";

    const VContour open(VPoint2D(0, 0), VPoint2D(10, 0), false);
    struct Case {
        VPoint2D p;
        bool extend;
        double expected;
    };
    // Without extension (15, 5) is measured to the end point (10, 0), giving sqrt(25 + 25); with
    // it, to the line y = 0, giving 5. The last row shows that an open contour gives a positive
    // distance below the line too.
    const Case cases[] = {
        {VPoint2D(15, 5), false, std::sqrt(50.0)},
        {VPoint2D(15, 5), true, 5.0},
        {VPoint2D(-3, 4), false, 5.0},
        {VPoint2D(-3, 4), true, 4.0},
        {VPoint2D(5, -2), false, 2.0},
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(open.inq_signed_distance(k.p, k.extend), k.expected) << k.p.x << "," << k.p.y << " " << k.extend;
    // A polyline of three segments extends only its two end segments.
    const VContour bent({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(20, 10)}, false);
    // The last segment carried on along y = 10 passes 2 below (25, 12); its end point (20, 10)
    // would be sqrt(29) away.
    EXPECT_DOUBLE_EQ(bent.inq_signed_distance(VPoint2D(25, 12), true), 2.0);
    // The first segment carried back along y = 0 passes 3 below (-5, 3).
    EXPECT_DOUBLE_EQ(bent.inq_signed_distance(VPoint2D(-5, 3), true), 3.0);

    // The value for a contour without segments differs by query: 1e30 here, 1e10 from
    // inq_segment_distance and the largest double from the minimum point distances. Callers that
    // test for it must use the matching one.
    EXPECT_EQ(VContour(true).inq_signed_distance(VPoint2D(1, 1)), 1e30);
    const VArray many = unit_square.inq_signed_distances({VPoint2D(5, 5), VPoint2D(13, 5)});
    // The result is a column with one row per point in the order given, which is what makes the
    // single-index reads below valid.
    ASSERT_EQ(many.inq_no_rows(), 2);
    ASSERT_EQ(many.inq_no_cols(), 1);
    EXPECT_DOUBLE_EQ(many.inq(0), -5.0);
    EXPECT_DOUBLE_EQ(many.inq(1), 3.0);
}

TEST(VContourQueries, DistancesBetweenContours)
{
    EXPECT_EQ(VContour::inq_sum_distance(unit_square, unit_square), 0.0);
    EXPECT_EQ(unit_square.inq_symmetric_distance(unit_square.inq_reversed()), 0.0);
    // Points of a square 2 inside the large one: each 2 from the outline.
    const VContour inner = square_contour(2, 2, 6);
    // The sum runs over the vertices of the first contour and takes their signed distances to the
    // second, so swapping the arguments changes the result. Here four vertices lie 2 inside: 4 *
    // -2 = -8.
    EXPECT_DOUBLE_EQ(VContour::inq_sum_distance(inner, unit_square), -8.0);
    // Each outer corner is nearest to an inner corner 2 away in x and in y, so it adds sqrt(8),
    // positive because it lies outside.
    EXPECT_DOUBLE_EQ(VContour::inq_sum_distance(unit_square, inner), 4 * std::sqrt(8.0));
    // The mean of the two directed sums, signs kept: -4 + 5.657 is about 1.657.
    EXPECT_DOUBLE_EQ(unit_square.inq_symmetric_distance(inner), 0.5 * -8.0 + 0.5 * 4 * std::sqrt(8.0));

    const VContour none(true);
    // With no pairs of points to compare, a minimum gives the largest double and a maximum gives
    // 0.
    EXPECT_EQ(none.inq_min_point_distance(unit_square), std::numeric_limits<double>::max());
    EXPECT_EQ(none.inq_min_point_distance(unit_square), 1.7976931348623157e308);
    EXPECT_EQ(none.inq_max_point_distance(unit_square), 0.0);
    EXPECT_DOUBLE_EQ(unit_square.inq_max_point_distance(inner), std::sqrt(8.0 * 8.0 * 2));
    // Only vertices are compared, not edges: (0, 0) to (2, 2) is sqrt(8), although the outlines
    // are just 2 apart.
    EXPECT_DOUBLE_EQ(unit_square.inq_min_point_distance(inner), std::sqrt(8.0));

    const ContourVec a(unit_square, square_contour(100, 0, 1));
    const ContourVec b(inner);
    // The farthest pair is (0, 10) and (101, 0), a vertex of the second contour in the list.
    EXPECT_DOUBLE_EQ(unit_square.inq_max_point_distance(a), std::sqrt(101.0 * 101.0 + 100.0));
    EXPECT_DOUBLE_EQ(unit_square.inq_min_point_distance(b), std::sqrt(8.0));
    // Each contour of the first list gives its smallest distance to the second list, and the
    // largest of these wins: sqrt(8) for the big square, and (100, 1) to (8, 2) for the far one.
    EXPECT_DOUBLE_EQ(VContour::inq_max_min_point_distance(a, b), std::hypot(100.0 - 8.0, 1.0));
    EXPECT_DOUBLE_EQ(VContour::inq_min_min_point_distance(a, b), std::sqrt(8.0));
    EXPECT_EQ(VContour::inq_max_min_point_distance(ContourVec(), b), 0.0);
    EXPECT_EQ(VContour::inq_min_min_point_distance(ContourVec(), b), std::numeric_limits<double>::max());
    EXPECT_EQ(unit_square.inq_min_point_distance(ContourVec()), std::numeric_limits<double>::max());

    EXPECT_DOUBLE_EQ(unit_square.inq_segment_distance(VLineSegment2D(VPoint2D(12, 0), VPoint2D(12, 10))), 2.0);
    // A segment that crosses the outline is at distance 0, even though it starts 5 inside.
    EXPECT_EQ(unit_square.inq_segment_distance(VLineSegment2D(VPoint2D(5, 5), VPoint2D(15, 5))), 0.0);
    EXPECT_EQ(none.inq_segment_distance(VLineSegment2D(VPoint2D(5, 5), VPoint2D(15, 5))), 1e10);
}

TEST(VContourQueries, NearestSegmentsPointsAndArcPositions)
{
    const VLineSegment2D s = unit_square.inq_closest_line_segment(VPoint2D(12, 4));
    EXPECT_EQ(s, VLineSegment2D(VPoint2D(10, 0), VPoint2D(10, 10)));
    // Equidistant from two edges: the earlier segment wins.
    EXPECT_EQ(unit_square.inq_closest_line_segment(VPoint2D(12, -2)), VLineSegment2D(VPoint2D(0, 0), VPoint2D(10, 0)));
    // The closest point may lie between vertices; here it is the projection onto the right edge.
    EXPECT_EQ(unit_square.inq_closest_point(VPoint2D(12, 4)), VPoint2D(10, 4));
    EXPECT_EQ(unit_square.inq_nearest_point(VPoint2D(3, -7)), VPoint2D(3, 0));
    EXPECT_FALSE(VContour(true).inq_nearest_point(VPoint2D(3, -7)).set_flag);
    EXPECT_EQ(VContour(true).inq_closest_line_segment(VPoint2D(3, 3)), VLineSegment2D());

    // An arc position is the segment index plus the fraction covered along that segment, not a
    // length: below the middle of segment 0 gives 0 + 0.5.
    EXPECT_DOUBLE_EQ(unit_square.inq_arc_position(VPoint2D(5, -1)), 0.5);
    EXPECT_DOUBLE_EQ(unit_square.inq_arc_position(VPoint2D(10, 5)), 1.5);
    // The left edge runs from (0, 10) down to (0, 0), so y = 2.5 is three quarters along segment
    // 3.
    EXPECT_DOUBLE_EQ(unit_square.inq_arc_position(VPoint2D(-1, 2.5)), 3.75);
    // An empty contour gives 0, which is also the position of the first point.
    EXPECT_EQ(VContour(true).inq_arc_position(VPoint2D(1, 1)), 0.0);
}

TEST(VContourQueries, IntersectionAndOverlapTests)
{
    const VContour corner = square_contour(10, 10, 5);
    const VContour apart = square_contour(20, 20, 5);
    const VContour inner = square_contour(2, 2, 3);
    EXPECT_TRUE(unit_square.inq_intersects(corner)) << "a shared corner counts";
    EXPECT_FALSE(unit_square.inq_intersects(apart));
    // Intersection looks at the outlines alone, so a nested square does not intersect. Overlap
    // also accepts containment, in either direction.
    EXPECT_FALSE(unit_square.inq_intersects(inner));
    EXPECT_TRUE(unit_square.inq_overlaps(inner));
    EXPECT_TRUE(inner.inq_overlaps(unit_square)) << "the other holds this one's first point";
    EXPECT_FALSE(unit_square.inq_overlaps(apart));
    EXPECT_TRUE(unit_square.inq_intersects(unit_square));
    EXPECT_FALSE(unit_square.inq_intersects(VContour(true)));
    EXPECT_FALSE(VContour(true).inq_overlaps(unit_square));
    // An open polyline inside the square overlaps it; the square inside an
    // open polyline's "area" does not.
    const VContour open_inner = square_contour(2, 2, 3, false);
    EXPECT_TRUE(open_inner.inq_overlaps(unit_square));
    // The polyline's segments lie on x = -5 and y = 50, clear of the small square, and its first
    // point is outside that square.
    EXPECT_FALSE(VContour(VPoint2D(-5, -5), VPoint2D(-5, 50), VPoint2D(50, 50), false).inq_overlaps(inner));

    const VLineSegment2D across(VPoint2D(-5, 5), VPoint2D(15, 5));
    EXPECT_TRUE(unit_square.inq_intersects(across));
    EXPECT_FALSE(unit_square.inq_intersects(VLineSegment2D(VPoint2D(-5, 5), VPoint2D(-1, 5))));
    const std::vector<VPoint2D> crossings = unit_square.inq_intersections(across);
    ASSERT_EQ(crossings.size(), 2u);
    // Crossings follow the contour's segments, not the direction of the line, which meets x = 0
    // first.
    EXPECT_EQ(crossings[0], VPoint2D(10, 5)) << "segment order: the right edge comes first";
    EXPECT_EQ(crossings[1], VPoint2D(0, 5));

    // The rectangle is given by centre, width and height, so it spans x from -1 to 11 and holds
    // the whole bottom edge. At width 8 it spans 1 to 9 and holds neither end of that edge.
    EXPECT_TRUE(unit_square.inq_has_segment_inside(VRect(VPoint2D(5, 0), 12, 2)));
    EXPECT_FALSE(unit_square.inq_has_segment_inside(VRect(VPoint2D(5, 0), 8, 2)));
}

TEST(VContourQueries, SelfIntersection)
{
    const VContour bow_tie(VPoint2D(0, 0), VPoint2D(10, 10), VPoint2D(10, 0), VPoint2D(0, 10), true);
    // Segments 0 and 2 cross at (5, 5).
    EXPECT_TRUE(bow_tie.inq_is_self_intersecting());
    // Neighbouring segments share a vertex, and that must not count as a crossing. In the triangle
    // below every pair of segments is of this kind.
    EXPECT_FALSE(unit_square.inq_is_self_intersecting());
    EXPECT_FALSE(VContour(VPoint2D(0, 0), VPoint2D(10, 10), VPoint2D(10, 0), true).inq_is_self_intersecting());
    // Open: the crossing of the last segment with the first counts.
    EXPECT_TRUE(VContour(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 5), VPoint2D(5, -5), false)
                    .inq_is_self_intersecting());
    // The last segment stops at y = 1, above the first one; in the case before it went on to cross
    // y = 0 at x = 7.5.
    EXPECT_FALSE(VContour(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 5), VPoint2D(5, 1), false)
                     .inq_is_self_intersecting());
}

TEST(VContourQueries, NormalsPointOutOfTheContourWhicheverWayItRuns)
{
    EXPECT_EQ(unit_square.inq_normal(0), VPoint2D(0, -1));
    // After reversal the bottom edge is segment 2 and runs the other way, yet its normal still
    // points down.
    EXPECT_EQ(unit_square.inq_reversed().inq_normal(2), VPoint2D(0, -1));
    EXPECT_EQ(unit_square.inq_inward_normal(0), VPoint2D(0, 1));
    EXPECT_EQ(unit_square.inq_normal(1), VPoint2D(1, 0));
    // The vertex normal is the unit vector between the normals of the two edges that meet there,
    // (-1, 0) and (0, -1).
    const VPoint2D v = unit_square.inq_vertex_normal(0);
    EXPECT_NEAR(v.x, -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(v.y, -std::sqrt(0.5), 1e-12);
    const VPoint2D w = unit_square.inq_inward_vertex_normal(2);
    EXPECT_NEAR(w.x, -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(w.y, -std::sqrt(0.5), 1e-12);

    // Open: turned one way only, and no normal at the ends.
    const VContour open = square_contour(0, 0, 10, false);
    // An open contour has no outside, so the normal is the one to the right of travel with y up:
    // down for a segment running right, up for one running left.
    EXPECT_EQ(open.inq_normal(0), VPoint2D(0, -10) / 10.0);
    EXPECT_EQ(open.inq_normal(2), VPoint2D(0, 1));
    ReportCapture reports;
    EXPECT_EQ(open.inq_vertex_normal(0), VPoint2D(0, 0));
    EXPECT_EQ(open.inq_vertex_normal(3), VPoint2D(0, 0));
    EXPECT_NEAR(open.inq_vertex_normal(1).x, std::sqrt(0.5), 1e-12);
    // Four segments make 3 the last valid index. The message names inq_line_segment, where the
    // index is refused, and the normal comes back as a zero vector.
    EXPECT_EQ(unit_square.inq_normal(4), VPoint2D(0, 0));
    EXPECT_EQ(reports.texts(),
              QStringList({"VContour::inq_vertex_normal -- an end point of an open contour has no normal\n",
                           "VContour::inq_vertex_normal -- an end point of an open contour has no normal\n",
                           "VContour::inq_line_segment -- index out of range\n"}));
}
