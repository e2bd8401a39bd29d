#pragma once
// VProjLineSegment2D: a line segment in homogeneous coordinates, as line
// detection gives it and vanishing-point estimation takes it: the two end
// points, the middle point (w = 1) and the line through both ends. The
// middle point and the line are fixed when the segment is made.

#include "vision/geometry/projective/VProjPoint2D.h"

namespace TavikVisionLib {

class VIntrinsic;
class VLineSegment2D;

class VProjLineSegment2D {
public:
    VProjLineSegment2D() = default;
    VProjLineSegment2D(const VProjPoint2D& p1, const VProjPoint2D& p2);
    // Both ends with w = 1.
    VProjLineSegment2D(double x1, double y1, double x2, double y2);

    const VProjPoint2D& inq_line() const { return line; }
    // The Cartesian ends.
    VLineSegment2D inq_line_segment() const;
    double inq_length() const;
    double inq_squared_length() const;
    // How far, in pixels, point_1 lies from the line through the middle
    // point and v: 0 when the segment points straight at v.
    double inq_consistency_distance(const VProjPoint2D& v) const;
    // The normal of the plane through the camera centre and the segment.
    VProjPoint2D inq_interpretation_plane(const VIntrinsic& k) const;

    VProjPoint2D point_1;
    VProjPoint2D point_2;
    VProjPoint2D middle;
    VProjPoint2D line;
};

}  // namespace TavikVisionLib
