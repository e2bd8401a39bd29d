#pragma once
// VBezierCurve2D: a planar curve of cubic Bezier segments, the Bezier form of
// the planar spline fit: x_curve and y_curve hold the x and the y control
// values of the same segments. This is the form the library transforms (the
// control points move exactly under an affine map) and searches: closest
// points to a point or to a line segment and crossings with a line segment,
// segment by segment through VBezier2D.
//
// last_hit remembers the segment of the last crossing found, and the next
// search for a first crossing starts there (tracking a moving line along a
// curve finds it again at once). It is a hint only.
//
// Stored form: the "BezierCurve2D" XML element (attribute closed, the two
// "BezierCurve1D" elements, x then y).
#include "vision/geometry/curve/VBezier2D.h"
#include "vision/geometry/curve/VBezierCurve1D.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VContour;
class VCubicSplineCurve2D;
class VLineSegment2D;
class VRect;
class VTransform2DBase;

class VBezierCurve2D {
public:
    VBezierCurve2D() = default;
    VBezierCurve2D(const VPoint2DVec& points, bool closed);
    VBezierCurve2D(const std::vector<VPoint2D>& points, bool closed);
    VBezierCurve2D(const VArray& data, bool closed);
    explicit VBezierCurve2D(const VContour& contour);
    // closed: whether the spline curve's ends meet.
    explicit VBezierCurve2D(const VCubicSplineCurve2D& spline);

    // data must have 2 rows (x, y); a rejected call changes nothing.
    void set(const VArray& data, bool closed);
    void set(const std::vector<VPoint2D>& points, bool closed);
    // Exactly 3n + 1 points: segment i takes points 3i .. 3i + 3. Another
    // count is reported and changes nothing.
    void set_bezier_points(const VPoint2DVec& points);
    // Every control point replaced by its image.
    void apply_transform(const VTransform2DBase& transform);

    bool inq_closed() const { return closed; }
    int inq_no_segments() const { return x_curve.inq_no_segments(); }
    int inq_last_hit() const { return last_hit; }
    void set_last_hit(int i) { last_hit = i; }
    const VBezierCurve1D& inq_x_curve() const { return x_curve; }
    const VBezierCurve1D& inq_y_curve() const { return y_curve; }
    VBezier2D inq_bezier(int i) const;
    std::vector<VBezier2D> inq_beziers() const;
    // p0, p1, p2 of every segment, then p3 of the last: the layout that
    // set_bezier_points takes. Without segments, one missing (0, 0).
    VPoint2DVec inq_control_points() const;
    VRect inq_bezier_bounding_rect(int i) const;
    VPoint2D inq_position(double s) const;
    // The parameter of the nearest curve point, by a best-first search over
    // the segments' bounding boxes; 0 with a report without segments.
    double inq_closest_param(const VPoint2D& point) const;
    VPoint2D inq_closest_point(const VPoint2D& point) const;
    // The largest double without segments.
    double inq_distance(const VPoint2D& point) const;
    VPoint2DVec inq_intersections(const VLineSegment2D& segment) const;
    // The first crossing of the first segment found to cross, searching
    // outward from last_hit, which it updates; a missing (0, 0) when none.
    VPoint2D inq_first_intersection(const VLineSegment2D& segment);
    // A crossing if there is one, else the curve point nearest to the
    // segment; a missing (0, 0) without segments.
    VPoint2D inq_closest_point(const VLineSegment2D& segment, double tolerance);
    // The part between s and e of an open curve; failures give an empty
    // open curve.
    VBezierCurve2D inq_sub_curve(double s, double e) const;

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    bool read_from_xml(const VXmlNode& element);

private:
    bool closed = false;
    VBezierCurve1D x_curve;
    VBezierCurve1D y_curve;
    int last_hit = -1;
};

}  // namespace TavikVisionLib
