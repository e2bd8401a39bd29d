/*
 * Combines two 1D Bezier curves, one per axis, into a planar curve and runs the geometric queries
 * over its segments. Both axis curves must hold the same number of segments, since the count is
 * read from x_curve and used for both. Queries assemble a VBezier2D from the two axes for one
 * segment at a time and merge the per-segment answers, skipping segments whose bounds rule them
 * out. Curve parameters are the segment index plus the local t. The first-crossing search also
 * updates last_hit, so it and the nearest-point query built on it are not const.
 */
#include "vision/geometry/curve/VBezierCurve2D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/curve/VCubicSplineCurve1D.h"
#include "vision/geometry/curve/VCubicSplineCurve2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DBase.h"

#include <algorithm>
#include <limits>

namespace TavikVisionLib {

VBezierCurve2D::VBezierCurve2D(const VPoint2DVec& points, bool is_closed) { set(points, is_closed); }

VBezierCurve2D::VBezierCurve2D(const std::vector<VPoint2D>& points, bool is_closed) { set(points, is_closed); }

VBezierCurve2D::VBezierCurve2D(const VArray& data, bool is_closed) { set(data, is_closed); }

VBezierCurve2D::VBezierCurve2D(const VContour& contour) { set(contour.inq_points(), contour.inq_is_closed()); }

// closed is taken from whether the ends meet, while each axis curve is built from its own 1D
// spline and takes the closed flag of that.
VBezierCurve2D::VBezierCurve2D(const VCubicSplineCurve2D& spline)
    : closed(spline.inq_ends_meet()),
      x_curve(spline.inq_x_curve()),
      y_curve(spline.inq_y_curve())
{
}

void VBezierCurve2D::set(const VArray& data, bool is_closed)
{
    // The whole shape is checked before either axis is touched, so a rejected array cannot leave x
    // and y with different segment counts.
    if (data.inq_is_empty() || data.inq_no_dims() > 2 || data.inq_no_rows() != 2) {
        VError("VBezierCurve2D::set -- input data must be in format 2 x N");
        return;
    }
    x_curve.set(data.inq_row(0), is_closed);
    y_curve.set(data.inq_row(1), is_closed);
    closed = is_closed;
}

void VBezierCurve2D::set(const std::vector<VPoint2D>& points, bool is_closed) { set(VArray(points), is_closed); }

void VBezierCurve2D::set_bezier_points(const VPoint2DVec& points)
{
    const int n = inq_no_segments();
    // Neighbours share their joint: two segments need 7 points, and segment 1 takes points 3 to 6.
    // The segment count itself cannot be changed here. A curve without segments accepts exactly
    // one point, which matches what inq_control_points returns for it.
    if (int(points.size()) != 3 * n + 1) {
        VError("VBezierCurve2D::set_bezier_points -- vector is not the right size\n");
        return;
    }
    for (int i = 0; i < n; ++i) {
        const VPoint2D* p = &points[size_t(3 * i)];
        x_curve.set_bezier(unsigned(i), VBezier1D(p[0].x, p[1].x, p[2].x, p[3].x));
        y_curve.set_bezier(unsigned(i), VBezier1D(p[0].y, p[1].y, p[2].y, p[3].y));
    }
}

void VBezierCurve2D::apply_transform(const VTransform2DBase& transform)
{
    auto image = [&transform](double x, double y) { return transform.apply(VPoint2D(x, y)); };
    for (int i = 0; i < inq_no_segments(); ++i) {
        // Both axes are read before either is written, because an image coordinate can depend on
        // both x and y. A joint is stored in two segments and mapped twice from equal input, so
        // the segments stay connected.
        const VBezier1D bx = x_curve.inq_bezier(unsigned(i)), by = y_curve.inq_bezier(unsigned(i));
        const VPoint2D q0 = image(bx.inq_x0(), by.inq_x0()), q1 = image(bx.inq_x1(), by.inq_x1()),
                       q2 = image(bx.inq_x2(), by.inq_x2()), q3 = image(bx.inq_x3(), by.inq_x3());
        x_curve.set_bezier(unsigned(i), VBezier1D(q0.x, q1.x, q2.x, q3.x));
        y_curve.set_bezier(unsigned(i), VBezier1D(q0.y, q1.y, q2.y, q3.y));
    }
}

// An index out of range is reported once per axis and gives a segment with all control points at
// zero.
VBezier2D VBezierCurve2D::inq_bezier(int i) const
{
    const VBezier1D bx = x_curve.inq_bezier(unsigned(i)), by = y_curve.inq_bezier(unsigned(i));
    return VBezier2D(VPoint2D(bx.inq_x0(), by.inq_x0()), VPoint2D(bx.inq_x1(), by.inq_x1()),
                     VPoint2D(bx.inq_x2(), by.inq_x2()), VPoint2D(bx.inq_x3(), by.inq_x3()));
}

std::vector<VBezier2D> VBezierCurve2D::inq_beziers() const
{
    std::vector<VBezier2D> result;
    for (int i = 0; i < inq_no_segments(); ++i)
        result.push_back(inq_bezier(i));
    return result;
}

VPoint2DVec VBezierCurve2D::inq_control_points() const
{
    VPoint2DVec points;
    const int n = inq_no_segments();
    if (n == 0) {
        points.push_back(VPoint2D());
        return points;
    }
    for (int i = 0; i < n; ++i) {
        const VBezier2D z = inq_bezier(i);
        points.push_back(z.p0);
        points.push_back(z.p1);
        points.push_back(z.p2);
        // A joint is added as p0 of the segment that starts there, so p3 is needed just for the
        // last segment.
        if (i == n - 1)
            points.push_back(z.p3);
    }
    return points;
}

VRect VBezierCurve2D::inq_bezier_bounding_rect(int i) const
{
    return inq_bezier(i).inq_bounding_box();
}

VPoint2D VBezierCurve2D::inq_position(double s) const
{
    return VPoint2D(x_curve.inq_position(s), y_curve.inq_position(s));
}

double VBezierCurve2D::inq_closest_param(const VPoint2D& point) const
{
    const int n = inq_no_segments();
    if (n == 0) {
        VError("VBezierCurve2D::inq_closest_param -- curve has no segments\n");
        return 0.0;
    }
    // A box is never farther than the curve in it, so the first segment whose
    // exact distance beats every remaining box holds the answer.
    std::vector<double> bound(static_cast<size_t>(n)), param(static_cast<size_t>(n), 0.0);
    std::vector<bool> exact(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i)
        bound[size_t(i)] = point.inq_dist(inq_bezier_bounding_rect(i));
    auto nearest = [&bound]() { return size_t(std::min_element(bound.begin(), bound.end()) - bound.begin()); };
    size_t i = nearest();
    // bound[i] holds the box distance until segment i is searched and its true distance
    // afterwards. With boxes at 1, 2 and 5, segment 0 may turn out to be 3 away and segment 1 then
    // 2.5; that is now the smallest entry and exact, so segment 2 is not searched. Each pass
    // settles one more segment, which limits the loop to n passes.
    while (!exact[i]) {
        exact[i] = true;
        param[i] = inq_bezier(int(i)).inq_closest_parameter(point);
        bound[i] = point.inq_dist(inq_position(double(i) + param[i]));
        i = nearest();
    }
    return double(i) + param[i];
}

VPoint2D VBezierCurve2D::inq_closest_point(const VPoint2D& point) const
{
    return inq_position(inq_closest_param(point));
}

double VBezierCurve2D::inq_distance(const VPoint2D& point) const
{
    // Tested here because inq_closest_param would report an error for a curve without segments.
    if (x_curve.inq_no_segments() == 0)
        return std::numeric_limits<double>::max();
    return point.inq_dist(inq_closest_point(point));
}

VPoint2DVec VBezierCurve2D::inq_intersections(const VLineSegment2D& segment) const
{
    VPoint2DVec result;
    // Hits are grouped by segment, in curve order. Both ends of a segment count, so a crossing
    // exactly at a joint can be listed twice.
    for (int i = 0; i < inq_no_segments(); ++i)
        for (const VPoint2D& p : inq_bezier(i).inq_intersections(segment))
            result.push_back(p);
    return result;
}

VPoint2D VBezierCurve2D::inq_first_intersection(const VLineSegment2D& segment)
{
    const int n = inq_no_segments();
    VPoint2D found;
    auto test = [&](int k) {
        const std::vector<VPoint2D> hits = inq_bezier(k).inq_intersections(segment);
        if (hits.empty())
            return false;
        last_hit = k;
        found = hits.front();
        return true;
    };
    const int h = last_hit;
    // The hint is checked against the current count because the segments may have been replaced
    // since it was stored. A hint of 0 can use the plain scan, which begins there anyway.
    if (h > 0 && h < n) {
        // The search alternates between the two directions, upper side first: with 5 segments and
        // a hint of 2 the order is 3, 2, 4, 1, 0. A hint on the last segment, 4, gives 4, 3, 2, 1,
        // 0.
        int up = h + 1, down = h;
        if (h + 1 == n) {
            up = h;
            down = h - 1;
        }
        while (up < n || down >= 0) {
            if (up < n && test(up++))
                return found;
            if (down >= 0 && test(down--))
                return found;
        }
    } else {
        for (int k = 0; k < n; ++k)
            if (test(k))
                return found;
    }
    // Forgetting the hint after a miss makes the next search scan from segment 0.
    last_hit = -1;
    return VPoint2D();
}

VPoint2D VBezierCurve2D::inq_closest_point(const VLineSegment2D& segment, double tolerance)
{
    const VPoint2D crossing = inq_first_intersection(segment);
    // A crossing has distance zero, so no other curve point can be nearer. set_flag is what tells
    // it from the missing point returned for no crossing.
    if (crossing.set_flag)
        return crossing;
    double best = std::numeric_limits<double>::max();
    VPoint2D result;
    for (int i = 0; i < inq_no_segments(); ++i) {
        const VBezier2D z = inq_bezier(i);
        // The control polygon distance is cheap next to the sampled search, so a segment whose
        // polygon is no nearer than the best point so far is skipped. tolerance is passed on
        // unchanged and is a width in the segment's local t.
        if (!(best > z.inq_control_polygon_distance(segment)))
            continue;
        const VPoint2D q = z.inq_closest_to_segment(segment, tolerance);
        const double d = segment.inq_distance(q);
        if (best > d) {
            best = d;
            result = q;
        }
    }
    return result;
}

VBezierCurve2D VBezierCurve2D::inq_sub_curve(double s, double e) const
{
    if (closed) {
        VError("VBezierCurve2D::inq_sub_curve -- only works for open curves\n");
        return VBezierCurve2D();
    }
    if (!(s < e) || s < 0.0 || e > double(inq_no_segments())) {
        VError("VBezierCurve2D::inq_sub_curve -- start and end values not valid\n");
        return VBezierCurve2D();
    }
    // Copying the whole curve also carries last_hit over, although it refers to the old segment
    // numbering; inq_first_intersection checks it against the new count before using it.
    VBezierCurve2D result(*this);
    result.x_curve = x_curve.inq_sub_curve(s, e);
    result.y_curve = y_curve.inq_sub_curve(s, e);
    return result;
}

VXmlNode VBezierCurve2D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "BezierCurve2D");
    node.add_property("closed", closed);
    node.add_child(x_curve.write_to_xml(destination));
    node.add_child(y_curve.write_to_xml(destination));
    return node;
}

bool VBezierCurve2D::read_from_xml(const VXmlNode& element)
{
    element.inq_prop_val("closed", closed);
    // The axes are told apart by position alone, x first and then y, so this order must match
    // write_to_xml.
    const VXmlNode first = element.inq_first_child();
    x_curve.read_from_xml(first);
    y_curve.read_from_xml(first.inq_next_sibling());
    return true;
}

}  // namespace TavikVisionLib

namespace TavikVisionLib {

// The transforms' convenience lives with the curve it copies.
VBezierCurve2D VTransform2DBase::apply(const VBezierCurve2D& curve) const
{
    // The transform works in place, so it is applied to a copy and the caller's curve stays as it
    // was.
    VBezierCurve2D result(curve);
    result.apply_transform(*this);
    return result;
}

}  // namespace TavikVisionLib
