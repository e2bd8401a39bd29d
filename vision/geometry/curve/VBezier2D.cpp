/*
 * Evaluates one cubic segment and answers distance and crossing queries on it. Positions and
 * bounds split the curve into its x and y cubics and leave each to the 1D code, while the
 * nearest-point searches evaluate positions at chosen values of t. Crossings are solved instead:
 * the curve is moved into a frame fixed to the line segment, where they become roots of one
 * polynomial in t. The methods are const and keep no state between calls.
 */
#include "vision/geometry/curve/VBezier2D.h"

#include "vision/core/numerics/VPolynomialRoots.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

namespace TavikVisionLib {

namespace {

// The library's zero test for polynomial coefficients.
bool is_zero(double x) { return x > -1e-9 && x < 1e-9; }

}  // namespace

VPoint2D VBezier2D::inq_position(double t) const
{
    return VPoint2D(inq_x_bezier().inq_position(t), inq_y_bezier().inq_position(t));
}

// The extremes come from the 1D cubics, so the box is tight: control values 0, 1, 1, 0 on one axis
// give an upper bound of 0.75, not 1.
VRect VBezier2D::inq_bounding_box() const
{
    const VBezier1D bx = inq_x_bezier(), by = inq_y_bezier();
    const double x0 = bx.inq_min(), x1 = bx.inq_max();
    const double y0 = by.inq_min(), y1 = by.inq_max();
    VRect r;
    r.set_from_top_left(VPoint2D(x0, y0), x1 - x0, y1 - y0, 0.0);
    return r;
}

double VBezier2D::inq_closest_parameter(const VPoint2D& p) const
{
    auto dist = [this, &p](double t) { return p.inq_dist(inq_position(t)); };
    double best = std::min(dist(0.0), dist(1.0));
    std::deque<std::pair<double, double>> intervals;
    for (int i = 0; i < 10; ++i)
        intervals.emplace_back(i / 10.0, (i + 1) / 10.0);
    while (!intervals.empty()) {
        const auto [t0, t1] = intervals.front();
        intervals.pop_front();
        const double a = dist(t0), b = dist(t1);
        // Starting from a width of 0.1, four halvings give 0.00625, the first width below 0.01.
        const bool narrow = t1 - t0 < 0.01;
        // The comparisons use <= because an interval that touches the best parameter so far has an
        // end distance equal to best. With < it would be dropped and the search could run dry.
        if (a <= best && b <= best) {
            if (narrow)
                return (t0 + t1) / 2.0;
            best = std::min(a, b);
            if (best < 1.0)
                return b > a ? t0 : t1;
        } else if (a <= best) {
            if (narrow)
                return t0;
            best = a;
        } else if (b <= best) {
            if (narrow)
                return t1;
            best = b;
        } else {
            continue;
        }
        const double m = (t0 + t1) / 2.0;
        intervals.emplace_back(t0, m);
        intervals.emplace_back(m, t1);
    }
    return -1.0;
}

VPoint2D VBezier2D::inq_closest_point(const VPoint2D& p) const { return inq_position(inq_closest_parameter(p)); }

double VBezier2D::inq_distance(const VPoint2D& p) const { return p.inq_dist(inq_closest_point(p)); }

VPoint2D VBezier2D::inq_closest_to_segment(const VLineSegment2D& segment, double tolerance) const
{
    auto f = [this, &segment](double t) { return segment.inq_distance(inq_position(t)); };
    double best_t = 0.0;
    double best = std::numeric_limits<double>::max();
    // Ten additions of 0.1 give slightly less than 1.0 in doubles, so the eleventh sample still
    // passes the loop test.
    for (double t = 0.0; t <= 1.0; t += 0.1) {
        const double d = f(t);
        if (d < best) {
            best = d;
            best_t = t;
        }
    }
    double lo = std::max(0.0, best_t - 0.1), hi = std::min(1.0, best_t + 0.1);
    double f_lo = f(lo), f_hi = f(hi);
    // tolerance is a width in t, not a distance, and must be positive for the loop to end. Each
    // pass keeps two thirds of the bracket: from a width of 0.2, a tolerance of 0.01 takes eight
    // passes.
    while (hi - lo > tolerance) {
        const double m1 = lo + (hi - lo) / 3.0, m2 = lo + 2.0 * (hi - lo) / 3.0;
        const double f1 = f(m1), f2 = f(m2);
        if (f2 > f1) {
            hi = m2;
            f_hi = f2;
        } else {
            lo = m1;
            f_lo = f1;
        }
    }
    return inq_position(f_lo < f_hi ? lo : hi);
}

std::vector<VPoint2D> VBezier2D::inq_intersections(const VLineSegment2D& segment) const
{
    std::vector<VPoint2D> result;
    const VPoint2D s1 = segment.point_1, s2 = segment.point_2;
    const double dx = s2.x - s1.x, dy = s2.y - s1.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0))
        return result;
    // The frame in which the segment runs from (0, 0) to (1, 0).
    const double angle = -std::atan2(dy, dx);
    const double scale = 1.0 / length;
    // The offsets start at zero so that applying the frame to s1 shows where rotation and scaling
    // alone put it; the negated result then moves s1 to the origin. For a segment from (2, 1) to
    // (2, 5), s1 lands on (0.25, -0.5) and the offsets become (-0.25, 0.5).
    VTransform2DSim frame(angle, scale, 0.0, 0.0);
    const VPoint2D shift = frame.apply(s1);
    frame.x_offset = -shift.x;
    frame.y_offset = -shift.y;

    const VBezier2D local(frame.apply(p0), frame.apply(p1), frame.apply(p2), frame.apply(p3));
    const VCubicSpline1D y(local.inq_y_bezier());
    std::vector<double> roots;
    if (!is_zero(y.inq_a())) {
        roots = VSolveCubic(y.inq_a(), y.inq_b(), y.inq_c(), y.inq_d());
    } else if (!is_zero(y.inq_b()) || !is_zero(y.inq_c())) {
        // A quadratic (or straight) curve: rounding leaves a cubic
        // coefficient near 1e-16 that the cubic formula cannot take.
        roots = VSolveQuadratic(y.inq_b(), y.inq_c(), y.inq_d());
    }
    // Otherwise y is constant: the curve runs along the segment's line.
    for (double t : roots) {
        if (!(t >= 0.0 && t <= 1.0))
            continue;
        // The point is taken from the untransformed curve, so results are in the caller's
        // coordinates; the frame serves just to check that x lies between the segment's ends.
        const VPoint2D q = inq_position(t);
        const double x = frame.apply(q).x;
        if (x >= 0.0 && x <= 1.0)
            result.push_back(q);
    }
    return result;
}

double VBezier2D::inq_control_polygon_distance(const VLineSegment2D& segment) const
{
    const VLineSegment2D sides[4] = {VLineSegment2D(p0, p1), VLineSegment2D(p1, p2), VLineSegment2D(p2, p3),
                                     VLineSegment2D(p3, p0)};
    double best = std::numeric_limits<double>::max();
    for (const VLineSegment2D& side : sides)
        best = std::min(best, segment.inq_segment_distance(side));
    return best;
}

}  // namespace TavikVisionLib
