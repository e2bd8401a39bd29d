#pragma once
// VBezier2D: one cubic Bezier segment in the plane,
//   B(t) = (1-t)^3 p0 + 3 (1-t)^2 t p1 + 3 (1-t) t^2 p2 + t^3 p3, t in [0, 1],
// with the geometric queries of the planar Bezier curves: positions, bounds,
// the nearest point to a point or to a line segment, the crossings with a
// line segment and a quick lower bound of the distance to a line segment.
//
// The searches are coarse on purpose: the nearest parameter to a point comes
// from a breadth-first bisection of ten starting intervals that settles as
// soon as both ends of an interval lie nearer than 1.0 (in the points'
// units), and the nearest point to a line segment from eleven samples and a
// ternary search around the best.
#include "vision/geometry/curve/VCubicSpline1D.h"
#include "vision/geometry/point/VPoint2D.h"

#include <vector>

namespace TavikVisionLib {

class VLineSegment2D;
class VRect;

class VBezier2D {
public:
    VPoint2D p0;
    VPoint2D p1;
    VPoint2D p2;
    VPoint2D p3;

    VBezier2D() = default;
    VBezier2D(const VPoint2D& p0, const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3)
        : p0(p0), p1(p1), p2(p2), p3(p3)
    {
    }

    VBezier1D inq_x_bezier() const { return VBezier1D(p0.x, p1.x, p2.x, p3.x); }
    VBezier1D inq_y_bezier() const { return VBezier1D(p0.y, p1.y, p2.y, p3.y); }

    VPoint2D inq_position(double t) const;
    // The axis-aligned box of the curve itself (not of its control points).
    VRect inq_bounding_box() const;
    // -1 when the search runs out of intervals.
    double inq_closest_parameter(const VPoint2D& p) const;
    VPoint2D inq_closest_point(const VPoint2D& p) const;
    double inq_distance(const VPoint2D& p) const;
    VPoint2D inq_closest_to_segment(const VLineSegment2D& segment, double tolerance) const;
    // The curve points on the segment, in the order of the roots of the
    // cubic that gives the curve's distance from the segment's line; ends
    // of the curve and of the segment included. A straight curve counts as
    // a line (one crossing); a curve running along the segment's line gives
    // none, and so does a segment of zero length.
    std::vector<VPoint2D> inq_intersections(const VLineSegment2D& segment) const;
    // The smallest distance from the segment to the four sides of the
    // control polygon (closing side included); 0 when it crosses one.
    double inq_control_polygon_distance(const VLineSegment2D& segment) const;
};

}  // namespace TavikVisionLib
