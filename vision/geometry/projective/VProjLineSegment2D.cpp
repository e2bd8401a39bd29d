// VProjLineSegment2D: homogeneous line segments for vanishing-point work.
#include "vision/geometry/projective/VProjLineSegment2D.h"

#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <cmath>

namespace TavikVisionLib {

// The line is the cross product of the two ends. Assigning to point_1 or point_2 later does not
// update middle or line, so build a new segment instead.
VProjLineSegment2D::VProjLineSegment2D(const VProjPoint2D& p1, const VProjPoint2D& p2)
    : point_1(p1), point_2(p2), middle(p1.inq_middle_point(p2)), line(p1, p2)
{
}

VProjLineSegment2D::VProjLineSegment2D(double x1, double y1, double x2, double y2)
    : VProjLineSegment2D(VProjPoint2D(x1, y1, 1.0), VProjPoint2D(x2, y2, 1.0))
{
}

VLineSegment2D VProjLineSegment2D::inq_line_segment() const
{
    return VLineSegment2D(point_1.inq_cartesian(), point_2.inq_cartesian());
}

double VProjLineSegment2D::inq_squared_length() const
{
    // Each end is divided by its own w first, so ends of different scale compare correctly: (0, 0,
    // 1) and (6, 8, 2) give dx = 3, dy = 4 and a result of 25.
    const double dx = point_2.x / point_2.w - point_1.x / point_1.w;
    const double dy = point_2.y / point_2.w - point_1.y / point_1.w;
    return dx * dx + dy * dy;
}

double VProjLineSegment2D::inq_length() const { return std::sqrt(inq_squared_length()); }

double VProjLineSegment2D::inq_consistency_distance(const VProjPoint2D& v) const
{
    // The distance is in pixels when point_1.w is 1, since inq_line_distance does not divide by
    // it. For ends (0, 0) and (4, 0) and v = (2, 5, 1), the line through the middle is x = 2 and
    // the result is 2.
    const VProjPoint2D l(middle, v);
    return l.inq_line_distance(point_1.x, point_1.y, point_1.w);
}

VProjPoint2D VProjLineSegment2D::inq_interpretation_plane(const VIntrinsic& k) const
{
    // Back-projection turns each end into a viewing ray, and the cross product of the two rays is
    // perpendicular to both. The result is not scaled to unit length.
    return VProjPoint2D(k.inq_back_projected(point_1), k.inq_back_projected(point_2));
}

}  // namespace TavikVisionLib
