/*
 * Represents a planar curve as two one-dimensional spline curves, x and y, that share one
 * parameter. Fitting splits a 2 x N array into its rows and hands both the same closed flag and
 * offsets, which keeps the segment counts equal; the methods here rely on that and take the count
 * from x alone. Evaluation pairs the two results. Closest points to a segment, intersections and
 * transforms go through a Bezier copy, and storage writes x before y.
 */
#include "vision/geometry/curve/VCubicSplineCurve2D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VBezierCurve2D.h"
#include "vision/geometry/partition/VPartition.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DAff.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Runs before the rows are taken apart, so an array of another shape leaves the present curve
// unchanged.
bool check_two_rows(const VArray& data)
{
    if (data.inq_is_empty() || data.inq_no_dims() > 2 || data.inq_no_rows() != 2) {
        VError("VCubicSplineCurve2D::set -- input data must be in format 2 x N");
        return false;
    }
    return true;
}

}  // namespace

VCubicSplineCurve2D::VCubicSplineCurve2D(const VArray& data, bool closed) { set(data, closed); }

VCubicSplineCurve2D::VCubicSplineCurve2D(const VPoint2DVec& points, bool closed) { set(points, closed); }

VCubicSplineCurve2D::VCubicSplineCurve2D(const std::vector<VPoint2D>& points, bool closed) { set(points, closed); }

VCubicSplineCurve2D::VCubicSplineCurve2D(const VPoint2DVec& points, const VArray& positions, bool closed)
{
    set(points, positions, closed);
}

VCubicSplineCurve2D::VCubicSplineCurve2D(const std::vector<VPoint2D>& points, const VArray& positions, bool closed)
{
    set(points, positions, closed);
}

VCubicSplineCurve2D::VCubicSplineCurve2D(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, bool closed)
{
    set(std::vector<VPoint2D>{p1, p2, p3}, closed);
}

VCubicSplineCurve2D::VCubicSplineCurve2D(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3,
                                         const VPoint2D& p4, bool closed)
{
    set(std::vector<VPoint2D>{p1, p2, p3, p4}, closed);
}

VCubicSplineCurve2D::VCubicSplineCurve2D(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3,
                                         const VPoint2D& p4, const VPoint2D& p5, bool closed)
{
    set(std::vector<VPoint2D>{p1, p2, p3, p4, p5}, closed);
}

// Converts the two coordinate curves separately; nothing is fitted again.
VCubicSplineCurve2D::VCubicSplineCurve2D(const VBezierCurve2D& bezier)
    : x_curve(bezier.inq_x_curve()), y_curve(bezier.inq_y_curve())
{
}

void VCubicSplineCurve2D::set(const VArray& data, bool closed)
{
    if (!check_two_rows(data))
        return;
    // From here on the old curve is gone: too few columns are refused by both coordinate fits,
    // which leaves both without segments.
    x_curve.set(data.inq_row(0), closed);
    y_curve.set(data.inq_row(1), closed);
}

void VCubicSplineCurve2D::set(const VArray& data, const VArray& positions, bool closed)
{
    if (!check_two_rows(data))
        return;
    if (positions.inq_no_cols() != data.inq_no_cols()) {
        VError("VCubicSplineCurve2D::set -- data and positions must have same number of columns\n");
        return;
    }
    // Both coordinates get the same offsets, so point k lies at one common parameter, k plus its
    // offset, and x and y stay in step.
    x_curve.set(data.inq_row(0), positions, closed);
    y_curve.set(data.inq_row(1), positions, closed);
}

void VCubicSplineCurve2D::set(const std::vector<VPoint2D>& points, bool closed)
{
    set(VArray(points), closed);
}

void VCubicSplineCurve2D::set(const std::vector<VPoint2D>& points, const VArray& positions, bool closed)
{
    set(VArray(points), positions, closed);
}

VPoint2D VCubicSplineCurve2D::inq_position(double s) const
{
    return VPoint2D(x_curve.inq_position(s), y_curve.inq_position(s));
}

VPoint2D VCubicSplineCurve2D::inq_deriv(double s) const
{
    return VPoint2D(x_curve.inq_deriv(s), y_curve.inq_deriv(s));
}

// The derivative turned by a quarter, (x, y) to (-y, x), and scaled to length 1: a derivative of
// (3, 4) gives (-0.8, 0.6).
VPoint2D VCubicSplineCurve2D::inq_normal(double s) const
{
    const VPoint2D d = inq_deriv(s);
    const double length = std::sqrt(d.x * d.x + d.y * d.y);
    // A zero derivative has no direction, and dividing by its length would give NaN.
    if (length == 0.0) {
        VError("VCubicSplineCurve2D::inq_normal -- the derivative is zero\n");
        return VPoint2D(0.0, 0.0);
    }
    return VPoint2D(-d.y / length, d.x / length);
}

VPoint2D VCubicSplineCurve2D::inq_knot(int i) const { return VPoint2D(inq_x_knot(i), inq_y_knot(i)); }

// Gives n + 1 points, the end of the last segment included, so a curve whose ends meet has its
// start point twice. inq_points leaves the repeat out.
VPoint2DVec VCubicSplineCurve2D::inq_knots() const
{
    VPoint2DVec knots;
    const int n = x_curve.inq_no_segments();
    if (n == 0)
        return knots;
    for (int i = 0; i <= n; ++i)
        knots.push_back(inq_knot(i));
    return knots;
}

// Compares the points themselves and does not ask for the closed flag, so an open curve that
// returns to its start counts too.
bool VCubicSplineCurve2D::inq_ends_meet() const
{
    const int n = x_curve.inq_no_segments();
    if (n == 0)
        return false;
    return inq_position(0.0) == inq_knot(n);
}

VPoint2DVec VCubicSplineCurve2D::inq_points() const
{
    VPoint2DVec points;
    const int n = x_curve.inq_no_segments();
    // When the ends meet, parameter n is the same point as parameter 0 and is dropped.
    const int last = inq_ends_meet() ? n - 1 : n;
    for (int k = 0; k <= last; ++k)
        points.push_back(inq_position(double(k)));
    return points;
}

// The extremes include stationary points inside the segments, so the rectangle also covers bulges
// beyond the knots. An empty curve gives a default VRect.
VRect VCubicSplineCurve2D::inq_bounding_rect() const
{
    VRect r;
    if (x_curve.inq_no_segments() == 0)
        return r;
    const double x0 = x_curve.inq_min(), y0 = y_curve.inq_min();
    r.set_from_top_left(VPoint2D(x0, y0), x_curve.inq_max() - x0, y_curve.inq_max() - y0, 0.0);
    return r;
}

// Finds the nearest knot, picks the nearer of its neighbours and then halves the segment between
// the two. tolerance is a width in the curve parameter, not a distance in the plane.
double VCubicSplineCurve2D::inq_closest_param(const VPoint2D& point, double tolerance) const
{
    const int n = x_curve.inq_no_segments();
    if (n == 0) {
        VError("VCubicSplineCurve2D::inq_closest_param -- curve has no segments\n");
        return 0.0;
    }
    auto dist = [this, &point](double s) { return point.inq_dist(inq_position(s)); };
    // With meeting ends the last knot would repeat the first, so it is not sampled.
    const int count = inq_ends_meet() ? n : n + 1;
    std::vector<double> d(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        d[size_t(k)] = dist(double(k));
    const int i = int(std::min_element(d.begin(), d.end()) - d.begin());
    int j;
    // The first and last sampled knots have one neighbour within the array, so the comparison of
    // both sides is left to the knots between them.
    if (i == count - 1)
        j = i - 1;
    else if (i == 0)
        j = 1;
    else
        j = d[size_t(i - 1)] > d[size_t(i + 1)] ? i + 1 : i - 1;
    // A closed curve whose ends meet has one knot: its only neighbour is
    // itself.
    j = std::max(j, 0);
    double lo = std::min(i, j), hi = std::max(i, j);
    while (hi - lo > tolerance) {
        const double w = hi - lo;
        // Probes at the quarter points decide which half to keep. Between 2 and 3 these are 2.25
        // and 2.75; if 2.75 is farther away, the search goes on between 2 and 2.5. Starting from
        // width 1, a tolerance of 0.01 takes seven halvings.
        const double d1 = dist(lo + 0.25 * w), d3 = dist(lo + 0.75 * w);
        if (d3 > d1)
            hi = lo + 0.5 * w;
        else
            lo = lo + 0.5 * w;
    }
    return (lo + hi) / 2.0;
}

VPoint2D VCubicSplineCurve2D::inq_closest_point(const VLineSegment2D& segment, double tolerance) const
{
    return VBezierCurve2D(*this).inq_closest_point(segment, tolerance);
}

VPoint2DVec VCubicSplineCurve2D::inq_intersections(const VLineSegment2D& segment) const
{
    return VBezierCurve2D(*this).inq_intersections(segment);
}

// The same bounds go to both coordinates, so they are accepted or refused together; a refusal
// gives an empty curve.
VCubicSplineCurve2D VCubicSplineCurve2D::inq_sub_curve(double s, double e) const
{
    VCubicSplineCurve2D result;
    result.x_curve = x_curve.inq_sub_curve(s, e);
    result.y_curve = y_curve.inq_sub_curve(s, e);
    return result;
}

std::vector<VCubicSplineCurve2D> VCubicSplineCurve2D::inq_sub_curves(const VPartition& partition) const
{
    std::vector<VCubicSplineCurve2D> result;
    const int n = x_curve.inq_no_segments();
    if (n == 0)
        return result;
    // The bounds 0 and n are the curve's own parameter range. The result has one entry per segment
    // returned, in the same order.
    for (const VPartitionSegment& s : partition.inq_positive_segments(0.0, double(n)))
        result.push_back(inq_sub_curve(s.inq_start(), s.inq_end()));
    return result;
}

// The Bezier copy takes the transform and is converted back to power form, so the segments are not
// fitted again.
void VCubicSplineCurve2D::apply_transform(const VTransform2DBase& transform)
{
    VBezierCurve2D bezier(*this);
    bezier.apply_transform(transform);
    *this = VCubicSplineCurve2D(bezier);
}

VCubicSplineCurve2D VCubicSplineCurve2D::inq_transformed(const VTransform2DBase& transform) const
{
    VCubicSplineCurve2D result(*this);
    result.apply_transform(transform);
    return result;
}

void VCubicSplineCurve2D::flip_horizontal(int width)
{
    // Mirrors x to width - x and leaves y alone: with width 640, x = 100 becomes 540.
    apply_transform(VTransform2DAff(-1.0, 0.0, 0.0, 1.0, double(width), 0.0));
}

VXmlNode VCubicSplineCurve2D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "CubicSplineCurve2D");
    node.add_child(x_curve.write_to_xml(destination));
    node.add_child(y_curve.write_to_xml(destination));
    return node;
}

bool VCubicSplineCurve2D::read_from_xml(const VXmlNode& element)
{
    // The children are told apart by position, x first and y second, so the order in write_to_xml
    // must stay the same.
    const VXmlNode first = element.inq_first_child();
    x_curve.read_from_xml(first);
    y_curve.read_from_xml(first.inq_next_sibling());
    return true;
}

bool VCubicSplineCurve2D::write_to_file(VFile& file) const
{
    return x_curve.write_to_file(file) && y_curve.write_to_file(file);
}

bool VCubicSplineCurve2D::read_from_file(VFile& file)
{
    // Copies of the present curves, not empty ones, because the record has no closed flag and the
    // one-dimensional read keeps the flag it finds. Both must succeed before either is stored, so
    // x and y cannot come from different curves.
    VCubicSplineCurve1D x = x_curve, y = y_curve;
    if (!x.read_from_file(file) || !y.read_from_file(file))
        return false;
    x_curve = std::move(x);
    y_curve = std::move(y);
    return true;
}

void VCubicSplineCurve2D::write_to_stream(ZWStream& stream) const
{
    x_curve.write_to_stream(stream);
    y_curve.write_to_stream(stream);
}

bool VCubicSplineCurve2D::read_from_stream(ZRStream& stream)
{
    // Starts from copies for the same reasons as read_from_file: the closed flags survive, and a
    // failure in y also discards the new x.
    VCubicSplineCurve1D x = x_curve, y = y_curve;
    if (!x.read_from_stream(stream) || !y.read_from_stream(stream))
        return false;
    x_curve = std::move(x);
    y_curve = std::move(y);
    return true;
}

}  // namespace TavikVisionLib
