// VProjPoint2D: homogeneous points and lines of the plane.
#include "vision/geometry/projective/VProjPoint2D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VPoint2D.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

VProjPoint2D::VProjPoint2D(const VPoint2D& p) : x(p.x), y(p.y), w(1.0) {}

VProjPoint2D::VProjPoint2D(const VProjPoint2D& a, const VProjPoint2D& b) { set(a, b); }

void VProjPoint2D::set(double px, double py, double pw)
{
    x = px;
    y = py;
    w = pw;
}

// Two points give the line through them, and two lines give their common point. The product is
// complete before the assignment, so a or b may be this object itself.
void VProjPoint2D::set(const VProjPoint2D& a, const VProjPoint2D& b) { *this = a.inq_cross_product(b); }

// The line is m * X - Y + (p.y - p.x * m) = 0. For p = (2, 3) and m = 2 that is (2, -1, -1), and 4
// - 3 - 1 = 0 confirms that p lies on it. A vertical line has no finite slope and cannot be set
// this way.
void VProjPoint2D::set_line(const VPoint2D& p, double m) { set(m, -1.0, p.y - p.x * m); }

VProjPoint2D VProjPoint2D::inq_cross_product(double a, double b, double c) const
{
    return VProjPoint2D(y * c - w * b, w * a - x * c, x * b - y * a);
}

double VProjPoint2D::inq_dot_product(double a, double b, double c) const { return x * a + y * b + w * c; }

double VProjPoint2D::inq_line_distance(double a, double b, double c) const
{
    // Dividing by the length of the normal (x, y) makes the result independent of the line's
    // scale. The point's scale is not removed, so c must be 1 for a true distance.
    return std::fabs(x * a + y * b + w * c) / std::sqrt(x * x + y * y);
}

// A vertical line has y = 0, and the division then gives an infinity.
double VProjPoint2D::inq_line_slope() const { return -x / y; }

double VProjPoint2D::inq_line_angle(double a, double b, double c) const
{
    (void)c;
    // The absolute value ignores which way each normal points, so the angle lies between 0 and pi
    // / 2. The offset c only shifts a line and has no effect on the angle.
    const double cosine = std::fabs(x * a + y * b) / (std::sqrt(x * x + y * y) * std::sqrt(a * a + b * b));
    // Rounding may take the quotient of parallel lines a hair above 1.
    return std::acos(std::min(cosine, 1.0));
}

VPoint2D VProjPoint2D::inq_line_intersection(const VProjPoint2D& other) const
{
    // These are the terms of the cross product of the two lines, with d as its w. Parallel lines
    // give d = 0 and a default point; nearly parallel ones pass the exact test and meet very far
    // away.
    const double d = x * other.y - other.x * y;
    if (d == 0.0)
        return VPoint2D();
    return VPoint2D((other.w * y - w * other.y) / d, (w * other.x - other.w * x) / d);
}

VPoint2D VProjPoint2D::inq_cartesian() const
{
    if (w == 0.0)
        return VPoint2D();
    return VPoint2D(x / w, y / w);
}

void VProjPoint2D::normalise()
{
    // A point at infinity has no form with w = 1, so it is left unchanged and callers may still
    // find w = 0 afterwards.
    if (w == 0.0)
        return;
    x /= w;
    y /= w;
    w = 1.0;
}

VProjPoint2D VProjPoint2D::inq_middle_point(const VProjPoint2D& other) const
{
    if (w == 0.0 || other.w == 0.0)
        VError("VProjPoint2D::inq_middle_point -- middle point only defined to points not at infinity\n");
    // Each point is divided by its own w before averaging, so scale does not bias the middle: (2,
    // 0, 1) and (8, 0, 2) stand for x = 2 and x = 4 and give (3, 0, 1).
    return VProjPoint2D((x / w + other.x / other.w) / 2.0, (y / w + other.y / other.w) / 2.0, 1.0);
}

VArray VProjPoint2D::to_array() const
{
    const double v[] = {x, y, w};
    return VArray(3, 1, v);
}

}  // namespace TavikVisionLib
