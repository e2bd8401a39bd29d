// VTriangle2D: area, barycentric coordinates and containment of a triangle.
#include "vision/geometry/mesh/VTriangle2D.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/ellipse/VEllipse.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DBase.h"

#include <cmath>

namespace TavikVisionLib {

void VTriangle2D::set(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c)
{
    p0 = a;
    p1 = b;
    p2 = c;
}

void VTriangle2D::set_vertex(int i, const VPoint2D& p)
{
    switch (i) {
    case 0: p0 = p; break;
    case 1: p1 = p; break;
    case 2: p2 = p; break;
    default: VError("VTriangle2D::set_vertex -- index is out of range\n");
    }
}

VPoint2D VTriangle2D::inq_vertex(int i) const
{
    switch (i) {
    case 0: return p0;
    case 1: return p1;
    case 2: return p2;
    default: VError("VTriangle2D::inq_vertex -- index is out of range\n"); return VPoint2D();
    }
}

bool VTriangle2D::operator==(const VTriangle2D& t) const
{
    // The comparison is exact and by position: the same triangle listed from another starting
    // vertex counts as different.
    return p0.x == t.p0.x && p0.y == t.p0.y && p1.x == t.p1.x && p1.y == t.p1.y && p2.x == t.p2.x &&
           p2.y == t.p2.y;
}

double VTriangle2D::inq_area() const
{
    // Half the absolute cross product of two sides, so the orientation drops out. The default
    // triangle gives |0 - (-1)| / 2 = 0.5.
    return std::fabs((p0.x - p2.x) * (p1.y - p0.y) - (p0.x - p1.x) * (p2.y - p0.y)) / 2.0;
}

std::array<double, 3> VTriangle2D::inq_barycentric(const VPoint2D& p) const
{
    // Twice the signed area. It is zero for collinear vertices; the divisions then give infinities
    // or NaN, which fail the range tests in is_inside. For the default triangle it is 1, and the
    // point (0.25, 0.25) gets 0.5, 0.25, 0.25.
    const double den = (p0.y - p2.y) * (p2.x - p1.x) + (p0.x - p2.x) * (p1.y - p2.y);
    const double l0 = ((p.y - p2.y) * (p2.x - p1.x) + (p.x - p2.x) * (p1.y - p2.y)) / den;
    const double l1 = ((p2.y - p0.y) * (p.x - p2.x) + (p.y - p2.y) * (p0.x - p2.x)) / den;
    return {l0, l1, 1.0 - l0 - l1};
}

bool VTriangle2D::is_inside(const VPoint2D& p) const
{
    const std::array<double, 3> l = inq_barycentric(p);
    return l[0] >= 0.0 && l[0] <= 1.0 && l[1] >= 0.0 && l[1] <= 1.0 && l[2] >= 0.0 && l[2] < 1.0;
}

VPoint2D VTriangle2D::inq_point(double l0, double l1, double l2) const
{
    return VPoint2D(l0 * p0.x + l1 * p1.x + l2 * p2.x, l0 * p0.y + l1 * p1.y + l2 * p2.y);
}

bool VTriangle2D::is_clockwise() const
{
    const VPoint2D u0 = p1 - p0;
    const VPoint2D u1 = p2 - p1;
    const VPoint2D u2 = p0 - p2;
    // The shoelace sum taken over the three side vectors instead of the vertices, which gives -6
    // times the signed area. The default triangle yields -3 and is not clockwise; with p1 and p2
    // swapped it yields 3. A triangle without area counts as not clockwise.
    return (u0.y + u1.y) * (u1.x - u0.x) + (u1.y + u2.y) * (u2.x - u1.x) + (u2.y + u0.y) * (u0.x - u2.x) > 0.0;
}

bool VTriangle2D::is_within(const VRect& r) const
{
    // A rectangle is convex, so with the three vertices inside, the whole triangle is inside.
    return r.inq_contains(p0) && r.inq_contains(p1) && r.inq_contains(p2);
}

bool VTriangle2D::is_within(const VEllipse& e) const
{
    return e.contains(p0) && e.contains(p1) && e.contains(p2);
}

void VTriangle2D::transform(const VTransform2DBase& t)
{
    p0 = t.apply(p0);
    p1 = t.apply(p1);
    p2 = t.apply(p2);
}

}  // namespace TavikVisionLib
