// VBezierCurve1D and VBezierCurve2D: fitting, control points, transforms,
// the segment searches (closest parameter, first crossing from the last hit,
// closest point to a line segment), sub-curves and the XML forms.
#include "vision/geometry/curve/VBezierCurve2D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/curve/VCubicSplineCurve1D.h"
#include "vision/geometry/curve/VCubicSplineCurve2D.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Compares each coordinate on its own, so the tolerance bounds a square around b and not the
// distance; set_flag is left unchecked. A tolerance of 0.0 asks for equal coordinates.
void expect_near(const VPoint2D& a, const VPoint2D& b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// Three straight segments along the x axis: [0, 3], [3, 6], [6, 9].
VBezierCurve2D three_straight_segments()
{
    // Fitting four points only gives the curve its three segments; the fitted control points are
    // then overwritten below.
    VBezierCurve2D curve(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(3, 0), VPoint2D(6, 0), VPoint2D(9, 0)}, false);
    VPoint2DVec points;
    for (int i = 0; i <= 9; ++i)
        points.push_back(VPoint2D(i, 0));
    // Neighbouring segments share an end point, so n segments take 3n + 1 control points, here 10.
    // The even spacing makes x = 3s for the curve parameter s, which later tests use to work out
    // their expected values.
    curve.set_bezier_points(points);
    return curve;
}

// Reaches one unit to either side of the x axis, so it crosses the straight curve at exactly (x,
// 0) for x between 0 and 9.
VLineSegment2D vertical(double x) { return VLineSegment2D(VPoint2D(x, -1), VPoint2D(x, 1)); }

}  // namespace

TEST(VBezierCurve2D, FittedFromThreePoints)
{
    const VBezierCurve2D curve(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 0)}, false);
    ASSERT_EQ(curve.inq_no_segments(), 2);
    EXPECT_FALSE(curve.inq_closed());
    EXPECT_EQ(curve.inq_last_hit(), -1);
    const VPoint2DVec points = curve.inq_control_points();
    // Two segments sharing the middle point: 3 * 2 + 1 = 7, with the fitted points at indices 0, 3
    // and 6.
    ASSERT_EQ(points.size(), 7u);
    EXPECT_EQ(points[0], VPoint2D(0, 0));
    EXPECT_EQ(points[3], VPoint2D(1, 1));
    expect_near(points[6], VPoint2D(2, 0), 1e-9);
    // The same curve as the spline fit.
    const VCubicSplineCurve2D spline(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 0)}, false);
    for (double s = 0; s <= 2; s += 0.1)
        expect_near(curve.inq_position(s), spline.inq_position(s), 1e-12);

    // A closed contour of three points gets a third segment that leads from the last point back to
    // the first.
    const VBezierCurve2D from_contour(VContour(VPoint2D(0, 0), VPoint2D(1, 1), VPoint2D(2, 0), true));
    EXPECT_TRUE(from_contour.inq_closed());
    EXPECT_EQ(from_contour.inq_no_segments(), 3);
    // With no segments the 3n + 1 rule still yields one point, and its set_flag is false.
    EXPECT_EQ(VBezierCurve2D().inq_control_points().size(), 1u);
    EXPECT_FALSE(VBezierCurve2D().inq_control_points()[0].set_flag);

    VBezierCurve2D kept = curve;
    ReportCapture reports;
    // Three rows are refused before anything is changed: the old segments stay, and so does the
    // open state, although true was passed for closed.
    kept.set(VArray(3, 5), true);
    EXPECT_EQ(reports.single(), "VBezierCurve2D::set -- input data must be in format 2 x N");
    EXPECT_EQ(kept.inq_no_segments(), 2);
    EXPECT_FALSE(kept.inq_closed());
}

TEST(VBezierCurve2D, ControlPointsAreReplacedOnlyInFull)
{
    VBezierCurve2D curve = three_straight_segments();
    // Segment 1 owns control points 3 to 6, that is x = 3, 4, 5, 6, so its p2 is the one at x = 5.
    EXPECT_EQ(curve.inq_bezier(1).p2, VPoint2D(5, 0));
    EXPECT_EQ(curve.inq_beziers().size(), 3u);
    VPoint2DVec short_list = curve.inq_control_points();
    // Nine points instead of ten; the size must match the existing segments exactly, and a wrong
    // one leaves the curve as it was.
    short_list.pop_back();
    ReportCapture reports;
    curve.set_bezier_points(short_list);
    EXPECT_EQ(reports.single(), "VBezierCurve2D::set_bezier_points -- vector is not the right size\n");
    EXPECT_EQ(curve.inq_control_points()[9], VPoint2D(9, 0));

    reports.reset();
    // Valid indices run from 0 to 2. An index past the end gives a segment at the origin and two
    // reports, one for each coordinate.
    const VBezier2D none = curve.inq_bezier(3);
    EXPECT_EQ(none.p3, VPoint2D(0, 0));
    EXPECT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts().front(), "VBezier1DCurve::inq_bezier -- index is out of range\n");
}

TEST(VBezierCurve2D, TransformsMoveEveryControlPoint)
{
    const VBezierCurve2D curve(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(4, 2), VPoint2D(7, -1), VPoint2D(9, 3)},
                               false);
    VBezierCurve2D moved = curve;
    // A transform keeps the number and order of the segments, so the remembered segment index must
    // survive it.
    moved.set_last_hit(1);
    moved.apply_transform(VTransform2DSim::make_translation(5, 0));
    EXPECT_EQ(moved.inq_last_hit(), 1);
    const VPoint2DVec before = curve.inq_control_points(), after = moved.inq_control_points();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        expect_near(after[i], before[i] + VPoint2D(5, 0), 1e-12);
    for (double s = 0; s <= 3; s += 0.25)
        expect_near(moved.inq_position(s), curve.inq_position(s) + VPoint2D(5, 0), 1e-12);

    // A rotation and scaling through the transforms' own convenience.
    const VTransform2DSim t(0.7, 1.5, -2, 4);
    const VBezierCurve2D turned = t.apply(curve);
    // Points on a Bezier curve are weighted means of its control points with weights summing to 1,
    // so transforming the control points and then evaluating must match evaluating first and
    // transforming the result.
    for (double s = 0; s <= 3; s += 0.25)
        expect_near(turned.inq_position(s), t.apply(curve.inq_position(s)), 1e-9);
}

TEST(VBezierCurve2D, ClosestParameterFindsTheRightSegment)
{
    const VBezierCurve2D curve = three_straight_segments();
    // x = 7.5 lies halfway along segment 2, so the curve parameter is 2 + 0.5 = 2.5. The point is
    // 4 units away, too far for the search to settle early.
    EXPECT_NEAR(curve.inq_closest_param(VPoint2D(7.5, 4)), 7.5 / 3, 1e-9);
    // Beyond the end the result stays at the last parameter, which equals the number of segments.
    EXPECT_NEAR(curve.inq_closest_param(VPoint2D(20, 0)), 3.0, 1e-12);
    expect_near(curve.inq_closest_point(VPoint2D(1.5, -10)), VPoint2D(1.5, 0), 1e-9);
    EXPECT_NEAR(curve.inq_distance(VPoint2D(4.5, 6)), 6.0, 1e-9);

    // Against a dense sampling of a wavy curve, from points at least 2 units
    // away (nearer ones settle at the first interval closer than 1.0).
    const VBezierCurve2D wave(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(20, 15), VPoint2D(40, -10),
                                                    VPoint2D(60, 5), VPoint2D(80, 0)},
                              false);
    // The fixed seed keeps the sequence of points the same from run to run.
    std::mt19937 random(4);
    std::uniform_real_distribution<double> x(-10, 90), y(-30, 30);
    for (int i = 0; i < 100; ++i) {
        const VPoint2D p(x(random), y(random));
        double best = 1e300;
        // Four segments give a parameter range of 0 to 4, so this takes 10000 steps for each
        // segment.
        for (int k = 0; k <= 40000; ++k)
            best = std::min(best, p.inq_dist(wave.inq_position(k / 10000.0)));
        if (best < 2)
            continue;
        // Distances are compared rather than parameters, because two separate stretches of the
        // wave can be almost equally near. The allowance grows with the distance: 0.5 at 10 units.
        EXPECT_NEAR(wave.inq_distance(p), best, 0.05 * best) << p.x << ", " << p.y;
    }

    ReportCapture reports;
    EXPECT_EQ(VBezierCurve2D().inq_closest_param(VPoint2D(1, 1)), 0.0);
    EXPECT_EQ(reports.single(), "VBezierCurve2D::inq_closest_param -- curve has no segments\n");
    // An empty curve answers with the largest finite double, so a search for the smallest distance
    // will not prefer it to a real one.
    EXPECT_EQ(VBezierCurve2D().inq_distance(VPoint2D(1, 1)), 1.7976931348623157e308);
}

TEST(VBezierCurve2D, FirstIntersectionSearchesOutwardFromTheLastHit)
{
    VBezierCurve2D curve = three_straight_segments();
    // The hint is deliberately wrong: the crossing is in segment 0, so the search has to move
    // outward from 2, and it then stores the segment where it succeeded.
    curve.set_last_hit(2);
    expect_near(curve.inq_first_intersection(vertical(1.5)), VPoint2D(1.5, 0), 1e-12);
    EXPECT_EQ(curve.inq_last_hit(), 0);

    // A line crossing all three segments of a step: from the hint 1 the
    // search tries segment 2 first; without a hint, segment 0.
    VBezierCurve2D step = curve;
    // Segment 0 runs along y = 0, segment 1 climbs from (3, 0) to (6, 6), and segment 2 runs along
    // y = 6.
    step.set_bezier_points(VPoint2DVec(std::vector<VPoint2D>{
        VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(2, 0), VPoint2D(3, 0), VPoint2D(4, 2), VPoint2D(5, 4),
        VPoint2D(6, 6), VPoint2D(7, 6), VPoint2D(8, 6), VPoint2D(9, 6)}));
    // With a slope of 8/7 the line meets y = 0 at x = 1 + 7/8 = 1.875, the slope at (4.5, 3), and
    // y = 6 at x = 1 + 49/8 = 7.125.
    const VLineSegment2D across(VPoint2D(1, -1), VPoint2D(8, 7));
    ASSERT_EQ(step.inq_intersections(across).size(), 3u);
    step.set_last_hit(1);
    // The answer depends on the hint: segment 1 has a crossing of its own at (4.5, 3), yet the one
    // in segment 2 is returned. Changing the search order changes this result.
    expect_near(step.inq_first_intersection(across), VPoint2D(7.125, 6), 1e-9);
    EXPECT_EQ(step.inq_last_hit(), 2);
    step.set_last_hit(-1);
    expect_near(step.inq_first_intersection(across), VPoint2D(1.875, 0), 1e-9);
    EXPECT_EQ(step.inq_last_hit(), 0);

    // The line runs one unit above the curve. A miss returns an unset point and also clears the
    // remembered segment to -1, so the next search starts without a hint.
    const VPoint2D none = curve.inq_first_intersection(VLineSegment2D(VPoint2D(0, 1), VPoint2D(9, 1)));
    EXPECT_FALSE(none.set_flag);
    EXPECT_EQ(curve.inq_last_hit(), -1);
    EXPECT_EQ(curve.inq_intersections(vertical(4.5)).size(), 1u);
}

TEST(VBezierCurve2D, ClosestPointToALineSegment)
{
    VBezierCurve2D arch(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(10, 8), VPoint2D(20, 0)}, false);
    const VLineSegment2D crossing(VPoint2D(5, -5), VPoint2D(5, 20));
    // Where the segment crosses the curve, the closest point is the crossing itself. The checks
    // below are tighter than the 1e-6 passed in, and the last one demands the very coordinates
    // that inq_intersections gives.
    const VPoint2D hit = arch.inq_closest_point(crossing, 1e-6);
    EXPECT_NEAR(hit.x, 5.0, 1e-9);
    expect_near(hit, arch.inq_intersections(crossing)[0], 0.0);

    // Lies above the whole arch and extends past both its ends, so the nearest point of the curve
    // is its highest one.
    const VLineSegment2D above(VPoint2D(-5, 12), VPoint2D(25, 12));
    const VPoint2D top = arch.inq_closest_point(above, 1e-9);
    double highest = -1e300;
    for (int k = 0; k <= 20000; ++k)
        highest = std::max(highest, arch.inq_position(k / 10000.0).y);
    EXPECT_NEAR(top.y, highest, 1e-6);
    EXPECT_FALSE(VBezierCurve2D().inq_closest_point(above, 0.01).set_flag);
}

TEST(VBezierCurve2D, SubCurves)
{
    const VBezierCurve2D curve(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(4, 2), VPoint2D(7, -1), VPoint2D(9, 3)},
                               false);
    const VBezierCurve2D part = curve.inq_sub_curve(0.5, 2.25);
    // The range touches segments 0, 1 and 2. Each piece again spans one unit of parameter, so the
    // new curve runs from 0 to 3 and not over the original length of 1.75.
    ASSERT_EQ(part.inq_no_segments(), 3);
    expect_near(part.inq_position(0), curve.inq_position(0.5), 1e-12);
    // The middle segment is taken whole, so its parameters 1 to 2 mean the same on both curves;
    // the cut pieces at either end are stretched, and 3 here corresponds to 2.25 there.
    expect_near(part.inq_position(1.5), curve.inq_position(1.5), 1e-12);
    expect_near(part.inq_position(3), curve.inq_position(2.25), 1e-12);

    ReportCapture reports;
    const VBezierCurve2D closed(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(4, 2), VPoint2D(7, -1)}, true);
    const VBezierCurve2D refused = closed.inq_sub_curve(0.5, 1);
    // A refused request gives an empty, open curve, even though the source is closed.
    EXPECT_EQ(refused.inq_no_segments(), 0);
    EXPECT_FALSE(refused.inq_closed());
    EXPECT_EQ(reports.single(), "VBezierCurve2D::inq_sub_curve -- only works for open curves\n");
    reports.reset();
    EXPECT_EQ(curve.inq_sub_curve(1, 0.5).inq_no_segments(), 0);
    EXPECT_EQ(reports.single(), "VBezierCurve2D::inq_sub_curve -- start and end values not valid\n");
}

TEST(VBezierCurve1D, SegmentsAndEvaluation)
{
    const VArray data(1, 4, std::vector<double>{0, 2, 1, 3}.data());
    VBezierCurve1D curve(data, false);
    ASSERT_EQ(curve.inq_no_segments(), 3);
    const VCubicSplineCurve1D spline(data, false);
    for (double x = 0; x <= 3; x += 0.25)
        EXPECT_NEAR(curve.inq_position(x), spline.inq_position(x), 1e-12);

    // A second set replaces the segments.
    curve.set(VArray(1, 3, std::vector<double>{5, 6, 7}.data()), true);
    EXPECT_EQ(curve.inq_no_segments(), 3);
    EXPECT_TRUE(curve.inq_closed());
    EXPECT_NEAR(curve.inq_position(1), 6.0, 1e-9);

    // A segment with four equal control values is constant, so any parameter inside it gives 1.
    curve.set_bezier(0, VBezier1D(1, 1, 1, 1));
    EXPECT_EQ(curve.inq_position(0.5), 1.0);
    ReportCapture reports;
    curve.set_bezier(3, VBezier1D(9, 9, 9, 9));
    EXPECT_EQ(reports.single(), "VBezier1DCurve::set_bezier -- index is out of range\n");
    reports.reset();
    // Clipped to parameter 0, the start of the constant segment set above, hence 1.0.
    EXPECT_EQ(curve.inq_position(-1), 1.0);
    EXPECT_EQ(reports.single(), "VBezierCurve1D::inq_position -- the curve parameter is out of range -- clipping\n");
    reports.reset();
    EXPECT_EQ(VBezierCurve1D().inq_position(0), 0.0);
    EXPECT_EQ(reports.texts().size(), 1);
    reports.reset();
    EXPECT_EQ(curve.inq_sub_curve(0, 1).inq_no_segments(), 0);  // closed
    EXPECT_EQ(reports.texts().size(), 1);

    const VBezierCurve1D open(data, false);
    const VBezierCurve1D piece = open.inq_sub_curve(1.5, 3);
    // The start cuts segment 1 in half and the end falls exactly on the curve's end, so there are
    // two pieces and no empty third.
    ASSERT_EQ(piece.inq_no_segments(), 2);
    EXPECT_NEAR(piece.inq_position(0), open.inq_position(1.5), 1e-12);
}

TEST(VBezierCurve2D, XmlElementsAndProperty)
{
    const VBezierCurve2D curve(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(4, 2), VPoint2D(7, -1)}, true);
    VXmlDoc doc;
    ASSERT_TRUE(doc.add_root(curve.write_to_xml(&doc)));
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("BezierCurve2D"));
    const VXmlNode x = root.inq_first_child();
    EXPECT_EQ(x.inq_name(), VString("BezierCurve1D"));
    int count = 0;
    ASSERT_TRUE(x.inq_prop_val("no_beziers", count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(x.inq_first_child().inq_name(), VString("VBezier1D"));
    VBezierCurve2D back;
    ASSERT_TRUE(back.read_from_xml(root));
    EXPECT_TRUE(back.inq_closed());
    ASSERT_EQ(back.inq_no_segments(), 3);
    // Looser than the 1e-12 used elsewhere, since the coefficients have been through their text
    // form.
    for (double s = 0; s <= 3; s += 0.5)
        expect_near(back.inq_position(s), curve.inq_position(s), 5e-6);

    // As a property: the curve's element wrapped in a child named by the key.
    VXmlDoc holder_doc;
    VXmlNode holder(&holder_doc, VString("holder"));
    ASSERT_TRUE(holder.add_property("outline", curve, &holder_doc));
    ASSERT_TRUE(holder_doc.add_root(holder));
    VXmlNode stored = holder_doc.inq_root();
    EXPECT_EQ(stored.inq_child("outline").inq_first_child().inq_name(), VString("BezierCurve2D"));
    VBezierCurve2D property;
    ASSERT_TRUE(stored.inq_prop_val("outline", property));
    EXPECT_EQ(property.inq_no_segments(), 3);
    ReportCapture reports;
    // A missing key makes the read return false and leaves a report; the wording of that report is
    // not fixed here.
    EXPECT_FALSE(stored.inq_prop_val("missing", property));
    EXPECT_FALSE(reports.none());
}
