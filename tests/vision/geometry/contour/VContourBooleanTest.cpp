// Boolean operations of contours through Boost.Geometry: the conversions
// both ways, the overlapping, disjoint and nested squares, open operands,
// axis-aligned rectangle pairs against areas worked out by hand in both
// orientations, what the library does with a ring that crosses itself, and
// its exceptions reported and answered with nothing.
#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/contour/VContourBoost.h"

#include "tests/vision/support/ReportCapture.h"

#include <boost/geometry.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

using namespace TavikVisionLib;

namespace {

// Runs the boolean operations on small rings, mostly rectangles built by rect, and compares the
// resulting lists of contours with expected vertices or areas. Vertices go through point_set, so
// the start point and direction of a result do not matter, while expect_well_formed checks the
// closing and the point flags that a set cannot show. The square a is shared by several tests as
// the first operand. Where messages matter, a ReportCapture is declared before the calls whose
// reports it is to hold.
VContour rect(double x0, double y0, double x1, double y1)
{
    // With x0 < x1 and y0 < y1 the corners run anticlockwise in a y-up frame: rect(0, 0, 10, 10)
    // has a shoelace sum of +200. Tests take inq_reversed to get the other direction.
    return VContour(VPoint2D(x0, y0), VPoint2D(x1, y0), VPoint2D(x1, y1), VPoint2D(x0, y1), true);
}

using PointSet = std::set<std::pair<double, double>>;

// Order and repeats are lost and coordinates are compared exactly, so a test that cares about a
// repeated vertex must check the number of points as well.
PointSet point_set(const VContour& c)
{
    PointSet s;
    for (const VPoint2D& p : c.contour_points)
        s.insert({p.x, p.y});
    return s;
}

PointSet point_set(std::initializer_list<std::pair<double, double>> points) { return PointSet(points); }

// Every result contour is closed, fully present and does not repeat its
// first point.
void expect_well_formed(const ContourVec& list)
{
    for (const VContour& c : list) {
        EXPECT_TRUE(c.inq_is_closed());
        // A fatal failure in a helper leaves the helper but not the test that called it. It also
        // keeps the point reads below away from an empty contour.
        ASSERT_GE(c.inq_no_points(), 3);
        EXPECT_FALSE(c.inq_point(0) == c.inq_last_point());
        for (const VPoint2D& p : c.contour_points)
            EXPECT_TRUE(p.set_flag);
    }
}

// Its area of 100 is the base of the worked sums below. It is const so that no test can change it
// for the next.
const VContour a = rect(0, 0, 10, 10);

}  // namespace

TEST(VContourBoolean, ConversionToAndFromTheLibraryPolygon)
{
    // The ring is clockwise in the library's sense whatever the contour's
    // orientation, and closed once.
    for (const VContour& c : {a, a.inq_reversed()}) {
        const VBoostPolygon p = c.inq_boost_polygon();
        // Four corners plus the closing copy of the first one.
        ASSERT_EQ(p.outer().size(), 5u);
        EXPECT_EQ(boost::geometry::get<0>(p.outer().front()), boost::geometry::get<0>(p.outer().back()));
        EXPECT_TRUE(p.inners().empty());
        // The expected value is whichever of a and its reverse inq_is_clockwise calls clockwise,
        // so both passes of the loop must come back as the same contour.
        EXPECT_EQ(VContour::from_boost_polygon(p), a.inq_reversed().inq_is_clockwise() ? a.inq_reversed() : a);
    }
    // A contour that repeats its first point is not closed again.
    VContour repeated = a.inq_reversed();
    // The contour now has five points of its own. Closing it unconditionally would give a ring of
    // six.
    repeated.add_point(repeated.inq_point(0));
    EXPECT_EQ(repeated.inq_boost_polygon().outer().size(), 5u);

    // A ring that does not close keeps all its points; a single point gives
    // nothing.
    VBoostPolygon open_ring;
    // The first point (0, 0) and the last (1, 1) differ, so there is no closing repeat to take
    // off.
    open_ring.outer() = {VBoostPoint(0, 0), VBoostPoint(0, 1), VBoostPoint(1, 1)};
    EXPECT_EQ(VContour::from_boost_polygon(open_ring).inq_no_points(), 3);
    VBoostPolygon one;
    one.outer() = {VBoostPoint(3, 3)};
    EXPECT_EQ(VContour::from_boost_polygon(one).inq_no_points(), 0);
    // A result without points still carries the closed flag.
    EXPECT_TRUE(VContour::from_boost_polygon(one).inq_is_closed());

    ReportCapture reports;
    EXPECT_TRUE(VContour(true).inq_boost_polygon().outer().empty());
    EXPECT_EQ(reports.texts().size(), 2) << "both ends of an empty contour are read";
}

TEST(VContourBoolean, OverlappingSquares)
{
    // b covers (5, 5) to (15, 15), so the overlap is 5 x 5 = 25, the union 100 + 100 - 25 = 175
    // and the difference 100 - 25 = 75.
    const VContour b = a + VPoint2D(5, 5);
    const ContourVec inter = a.inq_intersection(b);
    // The count is asserted, not just expected, because the lines below index contour 0.
    ASSERT_EQ(inter.inq_no_contours(), 1);
    EXPECT_EQ(point_set(inter.inq_contour(0)), point_set({{5, 5}, {10, 5}, {10, 10}, {5, 10}}));
    EXPECT_DOUBLE_EQ(inter.inq_contour(0).inq_area(), 25.0);
    EXPECT_DOUBLE_EQ(a.inq_intersection_area(b), 25.0);
    EXPECT_DOUBLE_EQ(a.inq_union_area(b), 175.0);

    const ContourVec uni = a.inq_union(b);
    ASSERT_EQ(uni.inq_no_contours(), 1);
    EXPECT_DOUBLE_EQ(uni.inq_contour(0).inq_area(), 175.0);
    // Six of the vertices are outer corners of the squares; (10, 5) and (5, 10) are where the
    // edges cross. The corners (10, 10) and (5, 5) lie inside the other square and must vanish.
    EXPECT_EQ(point_set(uni.inq_contour(0)),
              point_set({{0, 0}, {10, 0}, {10, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 10}, {0, 10}}));

    const ContourVec diff = a.inq_difference(b);
    ASSERT_EQ(diff.inq_no_contours(), 1);
    EXPECT_EQ(point_set(diff.inq_contour(0)), point_set({{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}}));
    // The set above would hide a vertex listed twice; the count does not.
    EXPECT_EQ(diff.inq_contour(0).inq_no_points(), 6);
    EXPECT_DOUBLE_EQ(diff.inq_contour(0).inq_area(), 75.0);
    for (const ContourVec& list : {inter, uni, diff})
        expect_well_formed(list);

    // Either orientation of either operand gives the same areas.
    for (const VContour& p : {a, a.inq_reversed()})
        for (const VContour& q : {b, b.inq_reversed()}) {
            EXPECT_DOUBLE_EQ(p.inq_intersection_area(q), 25.0);
            EXPECT_DOUBLE_EQ(p.inq_union_area(q), 175.0);
        }
}

TEST(VContourBoolean, DisjointAndNestedSquares)
{
    // A gap of 10 in x separates the squares, so their union cannot be one ring and its area is
    // the plain sum.
    const VContour far = rect(20, 0, 30, 10);
    EXPECT_TRUE(a.inq_intersection(far).empty());
    EXPECT_EQ(a.inq_intersection_area(far), 0.0);
    const ContourVec both = a.inq_union(far);
    EXPECT_EQ(both.inq_no_contours(), 2);
    expect_well_formed(both);
    EXPECT_DOUBLE_EQ(a.inq_union_area(far), 200.0);

    // The hole B leaves is dropped from the contours but counts in the
    // library's area.
    const VContour inner = rect(2, 2, 4, 4);
    // The inner square has area 4 and touches no edge of a. The contour result therefore keeps the
    // full 100, while the library polygon below has 100 - 4 = 96.
    const ContourVec diff = a.inq_difference(inner);
    ASSERT_EQ(diff.inq_no_contours(), 1);
    EXPECT_EQ(point_set(diff.inq_contour(0)), point_set(a));
    EXPECT_DOUBLE_EQ(diff.inq_contour(0).inq_area(), 100.0);
    // The library is called directly here, on the same converted operands, because its polygon
    // keeps the inner ring.
    std::vector<VBoostPolygon> raw;
    boost::geometry::difference(a.inq_boost_polygon(), inner.inq_boost_polygon(), raw);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_DOUBLE_EQ(boost::geometry::area(raw[0]), 96.0);
    // A difference that cuts A in two gives two contours.
    EXPECT_EQ(a.inq_difference(rect(4, -1, 6, 11)).inq_no_contours(), 2);
}

TEST(VContourBoolean, OpenOperandsGiveNothing)
{
    const VContour open = rect(5, 5, 15, 15);
    VContour opened = open;
    // Nothing but the flag differs from the closed square, which does overlap a, so the empty
    // answers come from the flag and not from the geometry.
    opened.closed_flag = false;
    ReportCapture reports;
    EXPECT_TRUE(a.inq_intersection(opened).empty());
    EXPECT_TRUE(a.inq_union(opened).empty());
    EXPECT_TRUE(opened.inq_difference(a).empty());
    EXPECT_EQ(a.inq_intersection_area(opened), 0.0);
    // In a union area an open operand counts as zero and the closed one keeps its own area, on
    // either side; two open operands give 0. The union as contours is empty even when one operand
    // is closed.
    EXPECT_DOUBLE_EQ(a.inq_union_area(opened), 100.0);
    EXPECT_DOUBLE_EQ(opened.inq_union_area(a), 100.0);
    EXPECT_EQ(opened.inq_union_area(opened), 0.0);
    // An open operand is answered silently, unlike a self-crossing one, which is reported.
    EXPECT_TRUE(reports.texts().isEmpty());
}

TEST(VContourBoolean, RectanglePairsMatchTheirAreasWorkedOutByHand)
{
    // A fixed seed repeats the same pairs from run to run, so a failure can be reproduced.
    std::mt19937 random(86);
    // Small whole numbers keep the hand-computed areas exact in double and make shared edges and
    // corners frequent.
    std::uniform_int_distribution<int> coordinate(0, 20);
    for (int k = 0; k < 200; ++k) {
        // Separate declarators are evaluated left to right, so the order of the draws is well
        // defined.
        int ax0 = coordinate(random), ax1 = coordinate(random), ay0 = coordinate(random), ay1 = coordinate(random);
        int bx0 = coordinate(random), bx1 = coordinate(random), by0 = coordinate(random), by1 = coordinate(random);
        // Rectangles without width or height are skipped and not redrawn, so the loop may test
        // fewer than 200 pairs.
        if (ax0 == ax1 || ay0 == ay1 || bx0 == bx1 || by0 == by1)
            continue;
        // The formulas below and the direction of rect both need the lower coordinate first.
        if (ax0 > ax1) std::swap(ax0, ax1);
        if (ay0 > ay1) std::swap(ay0, ay1);
        if (bx0 > bx1) std::swap(bx0, bx1);
        if (by0 > by1) std::swap(by0, by1);
        const double area_a = double(ax1 - ax0) * (ay1 - ay0);
        const double area_b = double(bx1 - bx0) * (by1 - by0);
        // The clamp to 0 matters when the rectangles are apart: x ranges 0-5 and 8-12 give 5 - 8 =
        // -3. Without it, negative values in both directions would multiply to a positive overlap.
        const double w = std::max(0, std::min(ax1, bx1) - std::max(ax0, bx0));
        const double h = std::max(0, std::min(ay1, by1) - std::max(ay0, by0));
        const double common = w * h;
        const VContour ra = rect(ax0, ay0, ax1, ay1);
        const VContour rb = rect(bx0, by0, bx1, by1);
        for (const VContour& p : {ra, ra.inq_reversed()}) {
            for (const VContour& q : {rb, rb.inq_reversed()}) {
                SCOPED_TRACE(testing::Message() << "A " << ax0 << "," << ay0 << "-" << ax1 << "," << ay1 << " B " << bx0
                                                << "," << by0 << "-" << bx1 << "," << by1);
                EXPECT_DOUBLE_EQ(p.inq_intersection_area(q), common);
                // The overlap lies in both areas and is taken off once.
                EXPECT_DOUBLE_EQ(p.inq_union_area(q), area_a + area_b - common);
                double inter = 0.0, diff = 0.0;
                // For rectangles that do not overlap the list is expected to add up to 0, like
                // common.
                for (const VContour& c : p.inq_intersection(q))
                    inter += c.inq_area();
                // Contained rectangles leave holes, which the contours drop.
                const bool b_inside_a = bx0 > ax0 && bx1 < ax1 && by0 > ay0 && by1 < ay1;
                for (const VContour& c : p.inq_difference(q))
                    diff += c.inq_area();
                EXPECT_DOUBLE_EQ(inter, common);
                // The test for containment is strict, since a B that touches an edge of A cuts a
                // notch and not a hole. With A 0-10 in both directions, B 2-4 in both leaves a
                // contour of 100, but B 0-4 by 2-4 leaves 100 - 8 = 92.
                EXPECT_DOUBLE_EQ(diff, b_inside_a ? area_a : area_a - common);
            }
        }
    }
}

TEST(VContourBoolean, SelfCrossingContoursAreReportedAndAnsweredWithNothing)
{
    // A bow tie is no polygon; the overlay would silently lose the union and
    // keep one lobe of the others. Each operation refuses it, on either side.
    const VContour bow_tie(VPoint2D(0, 0), VPoint2D(10, 10), VPoint2D(10, 0), VPoint2D(0, 10), true);
    const VContour square = rect(2, 2, 8, 8);
    // The operation is stored as a callable so that it runs inside the loop, under the capture
    // made for that case. The two strings form the start of the expected report.
    struct Case {
        std::function<bool()> gives_nothing;
        const char* method;
        const char* side;
    };
    // The lambdas hold references to bow_tie and square, which outlive the array. The side is the
    // bow tie's place: first when the method is called on it, second when it is the argument.
    const Case cases[] = {
        {[&] { return bow_tie.inq_union(square).empty(); }, "inq_union", "first"},
        {[&] { return square.inq_union(bow_tie).empty(); }, "inq_union", "second"},
        {[&] { return bow_tie.inq_intersection(square).empty(); }, "inq_intersection", "first"},
        {[&] { return square.inq_difference(bow_tie).empty(); }, "inq_difference", "second"},
        {[&] { return bow_tie.inq_difference(square).empty(); }, "inq_difference", "first"},
        {[&] { return bow_tie.inq_union_area(square) == 0.0; }, "inq_union_area", "first"},
        {[&] { return square.inq_intersection_area(bow_tie) == 0.0; }, "inq_intersection_area", "second"},
    };
    for (const Case& c : cases) {
        // A new capture for each case lets single() see the report of that case alone.
        ReportCapture reports;
        EXPECT_TRUE(c.gives_nothing()) << c.method;
        const std::string text = reports.single().toStdString();
        // Searching backwards from position 0 can match at the start only, so this tests for a
        // prefix and leaves the reason after the colon open.
        EXPECT_EQ(text.rfind(std::string("VContour::") + c.method + " -- the " + c.side +
                                 " contour is not a simple polygon: ",
                             0),
                  0u)
            << text;
        EXPECT_GT(text.size(), std::string("VContour::").size() + std::strlen(c.method) + 40) << text;
    }
    // A plain polygon drawn anticlockwise passes untouched.
    const VContour ccw(VPoint2D(0, 0), VPoint2D(0, 10), VPoint2D(10, 10), VPoint2D(10, 0), true);
    ReportCapture reports;
    // This ring runs against the direction of rect and holds the square completely, so the overlap
    // is the square itself, 6 x 6 = 36.
    EXPECT_DOUBLE_EQ(ccw.inq_intersection_area(square), 36.0);
    EXPECT_TRUE(reports.none());
}

TEST(VContourBoolean, LibraryExceptionsAreReportedAndAnsweredWithNothing)
{
    // Coordinates beyond what the overlay can rescale make it throw.
    const VContour huge(VPoint2D(0, 0), VPoint2D(1e308, 0), VPoint2D(1e308, 1e308), VPoint2D(0, 1e308), true);
    const VContour square = rect(2, 2, 8, 8);
    // One capture serves all five calls, because the list at the end also checks their order.
    ReportCapture reports;
    EXPECT_TRUE(huge.inq_union(square).empty());
    EXPECT_TRUE(huge.inq_intersection(square).empty());
    EXPECT_TRUE(square.inq_difference(huge).empty());
    EXPECT_EQ(huge.inq_intersection_area(square), 0.0);
    // The square alone has an area of 36, yet a failed overlay answers 0 and not a partial sum.
    EXPECT_EQ(huge.inq_union_area(square), 0.0);
    // The part after the dashes is the text of Boost's numeric conversion exception, compared word
    // for word, so a Boost release that rewords it would fail here.
    EXPECT_EQ(reports.texts(), QStringList({"VContour::inq_union -- bad numeric conversion: positive overflow\n",
                                            "VContour::inq_intersection -- bad numeric conversion: positive overflow\n",
                                            "VContour::inq_difference -- bad numeric conversion: positive overflow\n",
                                            "VContour::inq_intersection_area -- bad numeric conversion: positive "
                                            "overflow\n",
                                            "VContour::inq_union_area -- bad numeric conversion: positive overflow\n"}));
}
