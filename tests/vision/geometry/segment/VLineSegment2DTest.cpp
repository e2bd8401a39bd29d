// Line segments: distances with and without extended ends, intersections
// (against Boost.Geometry on random pairs), the raster mask, clipping, the
// lists of segments and the XML element.
#include "vision/geometry/segment/VLineSegment2D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QLineF>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/segment.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Lies on the x axis with length 4, so a point's parameter t is simply x / 4 and its distance to
// the extended line is |y|.
const VLineSegment2D x_axis_4(VPoint2D(0, 0), VPoint2D(4, 0));

// The cells of a mask that hold 1, as (row, column) pairs in row order.
std::vector<std::pair<int, int>> marked_cells(const VArray& mask)
{
    // Row order makes the list comparable with a literal by plain ==, so the expected cells in the
    // mask test must be written in the same order.
    std::vector<std::pair<int, int>> cells;
    for (int r = 0; r < mask.inq_no_rows(); ++r)
        for (int c = 0; c < mask.inq_no_cols(); ++c)
            if (mask.inq(r, c) != 0.0)
                cells.emplace_back(r, c);
    return cells;
}

}  // namespace

TEST(VLineSegment2D, SettingAnEndKeepsDirectionAndLengthCurrent)
{
    // direction is point_2 - point_1 and is not scaled to unit length: (4, 5) - (1, 1) = (3, 4),
    // of length 5.
    VLineSegment2D s(VPoint2D(1, 1), VPoint2D(4, 5));
    EXPECT_DOUBLE_EQ(s.inq_length(), 5.0);
    EXPECT_EQ(s.direction, VPoint2D(3, 4));
    // Ends are replaced through the setter because direction and length have to follow the new
    // end. Assigning point_2 directly is a plain field write that updates neither.
    s.set_point_2(VPoint2D(1, 3));
    EXPECT_DOUBLE_EQ(s.inq_length(), 2.0);
    EXPECT_EQ(s.direction, VPoint2D(0, 2));
    // Scaling multiplies both ends, (1, 1) to (2, 2) and (1, 3) to (2, 6), so the length doubles
    // from 2 to 4.
    s *= 2.0;
    EXPECT_EQ(s.point_1, VPoint2D(2, 2));
    EXPECT_DOUBLE_EQ(s.inq_length(), 4.0);
    // A move changes the ends only.
    s += VPoint2D(10, 0);
    EXPECT_EQ(s.point_1, VPoint2D(12, 2));
    EXPECT_DOUBLE_EQ(s.inq_length(), 4.0);

    // A default segment is marked as missing by the unset flags of its ends; its zero length alone
    // would not tell it from a degenerate segment with real ends.
    const VLineSegment2D zero;
    EXPECT_FALSE(zero.point_1.set_flag);
    EXPECT_FALSE(zero.point_2.set_flag);
    EXPECT_EQ(zero.inq_length(), 0.0);
}

TEST(VLineSegment2D, DistancesWithAndWithoutExtendedEnds)
{
    // t is the position along the segment, 0 at point_1 and 1 at point_2, and is not clamped. For
    // (6, 3) it is 6 / 4 = 1.5 whether or not the end is extended; only the distance changes, from
    // sqrt(2 * 2 + 3 * 3) to the closed end at (4, 0) down to 3 to the extended line.
    struct Case {
        VPoint2D p;
        bool extend_start, extend_end;
        double distance, t;
    } cases[] = {
        {VPoint2D(6, 3), false, false, std::sqrt(13.0), 1.5},
        {VPoint2D(6, 3), false, true, 3.0, 1.5},
        {VPoint2D(-2, 1), false, false, std::sqrt(5.0), -0.5},
        {VPoint2D(-2, 1), true, false, 1.0, -0.5},
        // Extending one end leaves the other closed.
        {VPoint2D(-2, 1), false, true, std::sqrt(5.0), -0.5},
        {VPoint2D(2, -3), false, false, 3.0, 0.5},
    };
    for (const Case& c : cases) {
        // Preset to a value that no case expects, so a call that fails to write t is caught.
        double t = 99.0;
        EXPECT_DOUBLE_EQ(x_axis_4.inq_distance(c.p, c.extend_start, c.extend_end, &t), c.distance)
            << c.p.x << "," << c.p.y << " " << c.extend_start << c.extend_end;
        EXPECT_DOUBLE_EQ(t, c.t);
    }

    // A degenerate segment measures to point_1 and leaves t alone.
    const VLineSegment2D dot(VPoint2D(1, 1), VPoint2D(1, 1));
    // With equal ends there is no direction to project on, so t has no meaning and the caller's 7
    // must survive. The distance is that from (1, 1) to (4, 5), which is 5.
    double t = 7.0;
    EXPECT_DOUBLE_EQ(dot.inq_distance(VPoint2D(4, 5), false, false, &t), 5.0);
    EXPECT_EQ(t, 7.0);
}

TEST(VLineSegment2D, DistanceListMatchesSinglePointDistances)
{
    // Long enough for the worker threads.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> d(-20, 20);
    std::vector<VPoint2D> points;
    for (int i = 0; i < 100000; ++i)
        points.push_back(VPoint2D(d(gen), d(gen)));
    const VLineSegment2D s(VPoint2D(-3, 2), VPoint2D(5, -1));
    // Only the start is extended here, so mixing up the two flags would show for points that
    // project beyond either end.
    for (bool extend : {false, true}) {
        const VArray all = s.inq_distances(points, extend, false);
        ASSERT_EQ(all.inq_no_rows(), 1);
        ASSERT_EQ(all.inq_no_cols(), int(points.size()));
        // Every 97th point is compared, about a thousand per pass. The comparison is exact, so the
        // list version must do the same arithmetic as the single-point version, not just come
        // close.
        for (size_t i = 0; i < points.size(); i += 97)
            ASSERT_EQ(all.inq(int(i)), s.inq_distance(points[i], extend, false)) << i;
    }
    // An empty list gives an empty array rather than an array of one row and no checked content.
    EXPECT_TRUE(s.inq_distances({}).inq_is_empty());
}

TEST(VLineSegment2D, PointsAlongTheSegment)
{
    EXPECT_EQ(x_axis_4.inq_closest_point(VPoint2D(2, 5)), VPoint2D(2, 0));
    VLineSegment2D with_missing_end(VPoint2D(0, 0), VPoint2D(4, 0));
    // (7, 1) projects to t = 1.75, past the end, so point_2 itself is the closest point. Its
    // cleared flag must come along with the coordinates.
    with_missing_end.point_2.set_flag = false;
    const VPoint2D end = with_missing_end.inq_closest_point(VPoint2D(7, 1));
    EXPECT_EQ(end, VPoint2D(4, 0));
    EXPECT_FALSE(end.set_flag) << "an end comes back with its own flag";

    EXPECT_DOUBLE_EQ(x_axis_4.inq_parameter(VPoint2D(2, 5)), 0.5);
    // The parameter is not limited to the segment: 8 / 4 = 2 lies one full length past point_2.
    EXPECT_DOUBLE_EQ(x_axis_4.inq_parameter(VPoint2D(8, 5)), 2.0);
    EXPECT_EQ(x_axis_4.inq_point_at(0.25), VPoint2D(1, 0));
    // The projection goes onto the endless line, so it may land before point_1, whereas
    // inq_closest_point stops at the ends.
    EXPECT_EQ(x_axis_4.inq_projection(VPoint2D(-3, 2)), VPoint2D(-3, 0));
    EXPECT_EQ(x_axis_4.inq_mid_point(), VPoint2D(2, 0));

    const VLineSegment2D two(VPoint2D(0, 0), VPoint2D(2, 0));
    // The normal is the direction turned a quarter from +x towards +y and scaled to unit length:
    // (2, 0) becomes (0, 1). Passing true reverses it.
    EXPECT_EQ(two.inq_normal(false), VPoint2D(0, 1));
    EXPECT_EQ(two.inq_normal(true), VPoint2D(0, -1));
    EXPECT_EQ(two.inq_unit_direction(), VPoint2D(1, 0));
    // The positive side is the one the unflipped normal points to. Both tests treat the segment as
    // an endless line, and a point exactly on that line, such as (5, 0) beyond the end, belongs to
    // neither side.
    EXPECT_TRUE(two.inq_is_on_positive_side(VPoint2D(1, 1)));
    EXPECT_TRUE(two.inq_is_on_negative_side(VPoint2D(1, -1)));
    EXPECT_FALSE(two.inq_is_on_positive_side(VPoint2D(5, 0)));
    EXPECT_FALSE(two.inq_is_on_negative_side(VPoint2D(5, 0)));

    // The argument counts the parts, not the points: 4 parts of length 1 need 5 points, with both
    // ends included.
    const std::vector<VPoint2D> five = x_axis_4.inq_equidistant_points(4);
    ASSERT_EQ(five.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(five[i].x, i, 1e-12);
        EXPECT_EQ(five[i].y, 0.0);
        EXPECT_TRUE(five[i].set_flag);
    }
    // The capture is set up before the failing call, whose message it then has to hold. The text
    // is compared in full, so rewording the report breaks this test.
    ReportCapture reports;
    EXPECT_TRUE(x_axis_4.inq_equidistant_points(0).empty());
    EXPECT_EQ(reports.single(), "VLineSegment2D::inq_equidistant_points -- no_seg should be greater than zero");
}

TEST(VLineSegment2D, ContainmentIntersectionsAndCrossings)
{
    const VLineSegment2D two(VPoint2D(0, 0), VPoint2D(2, 0));
    EXPECT_TRUE(two.inq_contains(VPoint2D(1, 0)));
    EXPECT_FALSE(two.inq_contains(VPoint2D(3, 0)));
    // Seen from point_1, this point is off by an angle of about 0.001, which puts the cosine some
    // 5e-7 below 1. That is well outside the 1e-10 allowed on it.
    EXPECT_FALSE(two.inq_contains(VPoint2D(1, 0.001)));
    EXPECT_FALSE(two.inq_contains(VPoint2D(-1, 0))) << "behind point_1";

    // The checks after the loop pick cases by index, so new cases belong at the end of the table.
    struct Case {
        VLineSegment2D a, b;
        bool intersects;
    } cases[] = {
        {{VPoint2D(0, 0), VPoint2D(2, 2)}, {VPoint2D(0, 2), VPoint2D(2, 0)}, true},
        {{VPoint2D(0, 0), VPoint2D(1, 0)}, {VPoint2D(2, 0), VPoint2D(3, 0)}, false},
        // Consecutive contour edges share point_2 of one and point_1 of the other.
        {{VPoint2D(0, 0), VPoint2D(1, 0)}, {VPoint2D(1, 0), VPoint2D(1, 1)}, true},
        // Two edges leaving the same point.
        {{VPoint2D(0, 0), VPoint2D(1, 0)}, {VPoint2D(0, 0), VPoint2D(0, 1)}, true},
        // An end lying inside the other segment.
        {{VPoint2D(0, 0), VPoint2D(4, 0)}, {VPoint2D(2, 0), VPoint2D(2, 3)}, true},
        {{VPoint2D(0, 0), VPoint2D(4, 0)}, {VPoint2D(2, 1), VPoint2D(2, 3)}, false},
        {{VPoint2D(0, 0), VPoint2D(1, 0)}, {VPoint2D(0, 1), VPoint2D(1, 1)}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.inq_intersects(c.b), c.intersects) << c.b.point_1.x << "," << c.b.point_1.y;
        EXPECT_EQ(c.b.inq_intersects(c.a), c.intersects) << "reversed";
        // Distance and intersection must agree: the distance is exactly 0 when the segments touch
        // or cross, and nonzero otherwise.
        EXPECT_EQ(c.a.inq_segment_distance(c.b) == 0.0, c.intersects);
    }
    EXPECT_DOUBLE_EQ(cases[6].a.inq_segment_distance(cases[6].b), 1.0);

    const VPoint2D cross = cases[0].a.inq_intersection(cases[0].b);
    EXPECT_EQ(cross, VPoint2D(1, 1));
    EXPECT_TRUE(cross.set_flag);
    // These segments lie on one line with a gap between them, so there is no crossing. As with
    // lines, the result is (0, 0) with set_flag cleared.
    const VPoint2D apart = cases[1].a.inq_intersection(cases[1].b);
    EXPECT_FALSE(apart.set_flag);
    EXPECT_EQ(apart, VPoint2D(0, 0));
    // Collinear touching segments intersect but their lines have no single
    // crossing.
    const VPoint2D parallel = cases[2].a.inq_intersection(VLineSegment2D(VPoint2D(1, 0), VPoint2D(3, 0)));
    EXPECT_FALSE(parallel.set_flag);
    EXPECT_TRUE(cases[1].a.inq_is_parallel(cases[1].b));
    EXPECT_FALSE(cases[0].a.inq_is_parallel(cases[0].b));

    EXPECT_TRUE(cases[0].a.inq_intersects_qt(cases[0].b));
    EXPECT_EQ(cases[0].a.inq_qt_intersection(cases[0].b), VPoint2D(1, 1));
    // The extended lines of this pair meet at (2, 0), but the second segment starts at (2, 1). A
    // crossing that exists only on the extended lines must not count as an intersection.
    EXPECT_FALSE(cases[5].a.inq_intersects_qt(cases[5].b));
    EXPECT_FALSE(cases[5].a.inq_qt_intersection(cases[5].b).set_flag);
}

TEST(VLineSegment2D, IntersectionAgreesWithBoostGeometry)
{
    namespace bg = boost::geometry;
    using BPoint = bg::model::d2::point_xy<double>;
    using BSegment = bg::model::segment<BPoint>;
    // The seed is fixed, but the order in which the d(gen) arguments below are evaluated is left
    // to the compiler, so the pairs can differ between builds.
    std::mt19937 gen(43);
    std::uniform_real_distribution<double> d(0, 10);
    int compared = 0, crossing = 0;
    while (compared < 10000) {
        const VLineSegment2D a(VPoint2D(d(gen), d(gen)), VPoint2D(d(gen), d(gen)));
        const VLineSegment2D b(VPoint2D(d(gen), d(gen)), VPoint2D(d(gen), d(gen)));
        // Away from touching: every end clear of the other segment. The
        // on-segment test allows 1e-10 on the cosine, which lets an end up to
        // about 2e-4 beside a segment of this size count as on it.
        const double clearance = std::min(std::min(a.inq_distance(b.point_1), a.inq_distance(b.point_2)),
                                          std::min(b.inq_distance(a.point_1), b.inq_distance(a.point_2)));
        // A skipped pair is not counted, so the loop draws again until 10000 pairs have really
        // been compared.
        if (clearance < 1e-3)
            continue;
        const BSegment ba(BPoint(a.point_1.x, a.point_1.y), BPoint(a.point_2.x, a.point_2.y));
        const BSegment bb(BPoint(b.point_1.x, b.point_1.y), BPoint(b.point_2.x, b.point_2.y));
        const bool expected = bg::intersects(ba, bb);
        ASSERT_EQ(a.inq_intersects(b), expected) << compared;
        // The crossing point's flag must give the same answer as the yes-or-no test, so both
        // methods are checked against Boost.
        ASSERT_EQ(a.inq_intersection(b).set_flag, expected) << compared;
        crossing += expected ? 1 : 0;
        ++compared;
    }
    // Both outcomes were exercised.
    EXPECT_GT(crossing, 1000);
    // Between 10 and 90 percent of the pairs must cross; outside that range one of the two answers
    // would hardly be tested.
    EXPECT_LT(crossing, 9000);
}

TEST(VLineSegment2D, TouchingARectangle)
{
    const VRect box(VPoint2D(0, 0), VPoint2D(10, 10));
    // A segment wholly inside touches the box although it crosses none of its edges, so testing
    // the edges alone would not be enough.
    EXPECT_TRUE(VLineSegment2D(VPoint2D(1, 1), VPoint2D(2, 2)).inq_touches(box));
    EXPECT_TRUE(VLineSegment2D(VPoint2D(-5, 5), VPoint2D(15, 5)).inq_touches(box)) << "crosses with both ends out";
    EXPECT_TRUE(VLineSegment2D(VPoint2D(5, 5), VPoint2D(15, 5)).inq_touches(box));
    EXPECT_FALSE(VLineSegment2D(VPoint2D(20, 1), VPoint2D(30, 1)).inq_touches(box));
}

TEST(VLineSegment2D, MaskMarksOneSamplePerPixel)
{
    using Cells = std::vector<std::pair<int, int>>;
    // The arguments are rows, then columns; y picks the row and x the column. A length of 4 gives
    // four samples from point_1 on, at x = 0.5, 1.5, 2.5 and 3.5. The end at 4.5 is not sampled,
    // so column 4 stays 0.
    EXPECT_EQ(marked_cells(VLineSegment2D(VPoint2D(0.5, 1.2), VPoint2D(4.5, 1.2)).inq_mask(3, 5)),
              (Cells{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    // The sample at x = 5 lies outside the five columns.
    EXPECT_EQ(marked_cells(VLineSegment2D(VPoint2D(0, 0), VPoint2D(6, 0)).inq_mask(3, 5)),
              (Cells{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
    // A length of 2.4 is rounded up to three samples; with two, one of the three rows would be
    // missed.
    EXPECT_EQ(marked_cells(VLineSegment2D(VPoint2D(0.5, 0.5), VPoint2D(0.5, 2.9)).inq_mask(3, 2)),
              (Cells{{0, 0}, {1, 0}, {2, 0}}));
    // Starting outside and entering: only the samples inside count.
    EXPECT_EQ(marked_cells(VLineSegment2D(VPoint2D(-2.5, 0.5), VPoint2D(2.0, 0.5)).inq_mask(1, 3)),
              (Cells{{0, 0}, {0, 1}}));
    // Zero length means no samples, so not even the cell holding the point is marked.
    EXPECT_TRUE(marked_cells(VLineSegment2D(VPoint2D(1, 1), VPoint2D(1, 1)).inq_mask(3, 3)).empty());

    // A segment far longer than the mask is cut to the run that crosses it,
    // with the same cells as the samples one by one would give.
    const VLineSegment2D long_one(VPoint2D(-1e9 + 0.25, 2.5), VPoint2D(1e9 + 0.25, 2.5));
    const VArray mask = long_one.inq_mask(4, 6);
    EXPECT_EQ(marked_cells(mask), (Cells{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}));
}

TEST(VLineSegment2D, ClippingToARectangle)
{
    const VRect box(VPoint2D(0, 0), VPoint2D(10, 10));
    const VLineSegment2D inside(VPoint2D(1, 2), VPoint2D(8, 9));
    EXPECT_EQ(inside.inq_clipped(box), inside);

    // Nothing of the segment is left, which is reported as a default segment; callers can tell by
    // the unset flags of its ends.
    const VLineSegment2D outside = VLineSegment2D(VPoint2D(20, 1), VPoint2D(30, 1)).inq_clipped(box);
    EXPECT_EQ(outside, VLineSegment2D());
    EXPECT_FALSE(outside.point_1.set_flag);

    // The crossing on the segment is taken, rounded to whole numbers.
    const VLineSegment2D right = VLineSegment2D(VPoint2D(1, 1), VPoint2D(20, 1)).inq_clipped(box);
    EXPECT_EQ(right.point_1, VPoint2D(1, 1));
    EXPECT_EQ(right.point_2, VPoint2D(10, 1));
    // Only the new end is rounded: the crossing (0, 3.4) becomes (0, 3), while the end inside
    // keeps its 3.4. The clipped segment can therefore tilt slightly against the original.
    const VLineSegment2D from_left = VLineSegment2D(VPoint2D(-5, 3.4), VPoint2D(4, 3.4)).inq_clipped(box);
    EXPECT_EQ(from_left.point_1, VPoint2D(0, 3));
    EXPECT_EQ(from_left.point_2, VPoint2D(4, 3.4));
    // y reaches 10 a third of the way along, since 5 + 15 / 3 = 10, and there x = 5 + 3 / 3 = 6.
    const VLineSegment2D down = VLineSegment2D(VPoint2D(5, 5), VPoint2D(8, 20)).inq_clipped(box);
    EXPECT_EQ(down.point_1, VPoint2D(5, 5));
    EXPECT_EQ(down.point_2, VPoint2D(6, 10));
}

TEST(VLineSegment2D, CrossingsAndNormalDistancesOfLists)
{
    const std::vector<VLineSegment2D> b = {VLineSegment2D(VPoint2D(0, 5), VPoint2D(10, 5)),
                                           VLineSegment2D(VPoint2D(20, 0), VPoint2D(20, 10)),
                                           VLineSegment2D(VPoint2D(0, 8), VPoint2D(3, 8))};
    // The QLineF stands for an endless line: it spans only y = 0 to 1, yet it finds crossings at y
    // = 5 and y = 8. The results follow the order of the list, and segments that are missed leave
    // no entry.
    const std::vector<VPoint2D> crossings = VLineSegment2D::inq_line_crossings(b, QLineF(2, 0, 2, 1));
    ASSERT_EQ(crossings.size(), 2u) << "the line misses the second segment";
    EXPECT_EQ(crossings[0], VPoint2D(2, 5));
    EXPECT_EQ(crossings[1], VPoint2D(2, 8));
    EXPECT_TRUE(crossings[0].set_flag);

    // The flipped normal of a segment running +x points to -y; the line
    // through its mid point still meets b both ways.
    const std::vector<VLineSegment2D> a = {VLineSegment2D(VPoint2D(0, 1), VPoint2D(4, 1)),
                                           VLineSegment2D(VPoint2D(30, 0), VPoint2D(31, 0))};
    // From the mid point (2, 1) the line x = 2 meets b at y = 5 and y = 8, at distances 4 and 7,
    // and the nearer one counts. The second segment's line x = 30.5 meets nothing and must not
    // affect the result.
    EXPECT_DOUBLE_EQ(VLineSegment2D::inq_normal_distance(a, b), 4.0);
    EXPECT_EQ(VLineSegment2D::inq_normal_distance({}, b), 1e10);
    // 1e10 is the answer when no normal meets anything, be it because the list is empty or because
    // each line misses. Callers have to treat it as "no distance".
    EXPECT_EQ(VLineSegment2D::inq_normal_distance({a[1]}, b), 1e10);

    const VRect box(VPoint2D(0, 0), VPoint2D(10, 10));
    // The box is measured through its edges: from the mid point (4, 3) the normal line meets y = 0
    // at distance 3 and y = 10 at distance 7.
    EXPECT_DOUBLE_EQ(VLineSegment2D::inq_normal_distance({VLineSegment2D(VPoint2D(2, 3), VPoint2D(6, 3))}, box),
                     3.0);
}

TEST(VLineSegment2D, XmlElementReadsBackInBothForms)
{
    VXmlDoc doc;
    const VLineSegment2D s(VPoint2D(1.5, -2), VPoint2D(3, 4.25));
    ASSERT_TRUE(doc.add_root(s.write_to_xml(&doc)));
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("LineSegment2D"));
    ASSERT_TRUE(root.inq_has_child("point_1"));
    ASSERT_TRUE(root.inq_has_child("point_2"));
    VArray end;
    // Each end is written as a child element holding a column of two values, x above y, unlike the
    // attribute form further down.
    ASSERT_TRUE(root.inq_prop_val("point_2", end));
    EXPECT_EQ(end.inq_no_rows(), 2);
    EXPECT_EQ(end.inq_no_cols(), 1);

    VLineSegment2D back;
    ASSERT_TRUE(back.read_from_xml(root));
    EXPECT_EQ(back, s);
    // The length is checked apart from the ends, because reading must also refresh what is derived
    // from them.
    EXPECT_DOUBLE_EQ(back.inq_length(), s.inq_length());

    // The point-attribute form stays readable.
    VXmlNode attributes(&doc, VString("LineSegment2D"));
    attributes.add_property("point_1", VPoint2D(0, 0));
    attributes.add_property("point_2", VPoint2D(3, 4));
    VXmlDoc attribute_doc;
    attribute_doc.add_root(attributes);
    VLineSegment2D from_attributes;
    // The reader has to accept ends given as attributes as well as child elements, and the length
    // of 5 shows that it updates the derived values on this path too.
    ASSERT_TRUE(from_attributes.read_from_xml(attribute_doc.inq_root()));
    EXPECT_EQ(from_attributes, VLineSegment2D(VPoint2D(0, 0), VPoint2D(3, 4)));
    EXPECT_DOUBLE_EQ(from_attributes.inq_length(), 5.0);

    // A missing end is a failed read; what was read is kept.
    VXmlNode half(&doc, VString("LineSegment2D"));
    half.add_property("point_1", VPoint2D(7, 7));
    VXmlDoc half_doc;
    half_doc.add_root(half);
    VLineSegment2D partial(VPoint2D(1, 1), VPoint2D(2, 2));
    EXPECT_FALSE(partial.read_from_xml(half_doc.inq_root()));
    EXPECT_EQ(partial.point_1, VPoint2D(7, 7));
    // Even a failed read must leave direction matching the ends. point_1 has moved to (7, 7), so
    // the direction (1, 1) from before the read would be stale if point_2 stayed where it was.
    EXPECT_EQ(partial.direction, partial.point_2 - partial.point_1);
}
