#pragma once
// VEllipse: an ellipse given by its centre, the full lengths of its two axes
// and the direction of the first axis (radians, counter-clockwise from the x
// axis in a y-up frame, as VRect turns). Its frame is the rectangle of the
// same centre, size and angle: the unit frame maps that rectangle onto the
// square [-0.5, 0.5]^2, where the ellipse is the disc of radius 0.5.
//
// Overlaps of two ellipses are measured on their inscribed n-gons through a
// triangle mesh constrained by both outlines, so both areas are slightly
// below those of the true ellipses.
#include "vision/geometry/point/VPoint2D.h"

#include <vector>

namespace TavikVisionLib {

class VLineSegment2D;
class VPoint2DVec;
class VRect;

class VEllipse {
public:
    double width = 0.0;
    double height = 0.0;
    double angle = 0.0;
    VPoint2D centre = VPoint2D(0.0, 0.0);

    VEllipse() = default;
    VEllipse(const VPoint2D& c, double w, double h, double a) : width(w), height(h), angle(a), centre(c) {}
    VEllipse(double w, double h, double a, const VPoint2D& c) : width(w), height(h), angle(a), centre(c) {}
    // Axis lengths twice the vectors' lengths; the angle is axis1's
    // direction (axis2's direction is not used).
    VEllipse(const VPoint2D& c, const VPoint2D& axis1, const VPoint2D& axis2);

    void set(double x, double y, bool centre_set, double w, double h, double a);
    void set(const VPoint2D& c, const VPoint2D& axis1, const VPoint2D& axis2);

    double inq_area() const;
    // Both axes non-zero.
    bool is_valid() const { return width != 0.0 && height != 0.0; }
    VRect inq_rect() const;
    VPoint2D to_unit_frame(const VPoint2D& p) const;
    VPoint2D from_unit_frame(const VPoint2D& q) const;
    // Boundary included.
    bool contains(const VPoint2D& p) const;

    // n boundary points at equal parameter steps from the end of the first
    // axis, and the closed polygon through them.
    std::vector<VPoint2D> inq_points(int n) const;
    VPoint2DVec inq_point_vec(int n) const;
    std::vector<VLineSegment2D> inq_segments(int n) const;

    // Areas of the n-gons' intersection and union; 0 (intersection) or the
    // other's exact area (union) when one of the two has no area.
    double inq_intersection_area(const VEllipse& other, int n) const;
    double inq_union_area(const VEllipse& other, int n) const;
    // Intersection over union of the 100-gons.
    double inq_overlap(const VEllipse& other) const;

    VEllipse inq_scaled(double s) const;
    void scale(double s);
};

}  // namespace TavikVisionLib
