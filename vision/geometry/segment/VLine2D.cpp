// VLine2D: the implicit line and its crossings, distances and projections.
#include "vision/geometry/segment/VLine2D.h"

#include "vision/geometry/segment/VLineSegment2D.h"

#include <cmath>

namespace TavikVisionLib {

VLine2D::VLine2D(const VLineSegment2D& s) : VLine2D(s.point_1, s.point_2) {}

// Both points satisfy a x + b y + c = 0 with these values: (0, 1) and (2, 1) give a = 0, b = 2, c
// = -2, which is y = 1.
VLine2D::VLine2D(const VPoint2D& p1, const VPoint2D& p2)
    : a(p1.y - p2.y), b(p2.x - p1.x), c(p1.x * p2.y - p2.x * p1.y)
{
}

VPoint2D VLine2D::inq_intersection(const VLine2D& o) const
{
    const double e = a * o.b - o.a * b;
    if (e == 0.0)
        return VPoint2D();
    return VPoint2D((o.c * b - c * o.b) / e, (c * o.a - o.c * a) / e);
}

double VLine2D::inq_distance(const VPoint2D& p) const
{
    // The division is needed for a normalised line too: normalise() scales by c as well, so (a, b)
    // is shorter than 1 whenever c is not 0.
    return std::fabs(a * p.x + b * p.y + c) / std::sqrt(a * a + b * b);
}

VPoint2D VLine2D::inq_closest_point(const VPoint2D& p) const
{
    const double n = a * a + b * b;
    return VPoint2D((b * (b * p.x - a * p.y) - a * c) / n, (a * (a * p.y - b * p.x) - b * c) / n);
}

bool VLine2D::is_parallel(const VLine2D& o) const
{
    if ((a == 0.0 && o.a == 0.0) || (b == 0.0 && o.b == 0.0))
        return true;
    // a / b == a' / b', without dividing: a vertical line against one that
    // is not is never parallel either way.
    return a * o.b == o.a * b;
}

VLine2D VLine2D::inq_normalised() const
{
    VLine2D r = *this;
    r.normalise();
    return r;
}

void VLine2D::normalise()
{
    const double n = std::sqrt(a * a + b * b + c * c);
    if (n == 0.0)
        return;
    a /= n;
    b /= n;
    c /= n;
    // The same line built from its points in reverse order has all three signs reversed; settling
    // on one sign here lets operator== match the two.
    if (a < 0.0 || (a == 0.0 && b < 0.0)) {
        a = -a;
        b = -b;
        c = -c;
    }
}

bool VLine2D::operator==(const VLine2D& other) const
{
    const VLine2D p = inq_normalised();
    const VLine2D q = other.inq_normalised();
    return p.a == q.a && p.b == q.b && p.c == q.c;
}

}  // namespace TavikVisionLib
