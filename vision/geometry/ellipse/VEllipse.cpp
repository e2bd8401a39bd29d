// VEllipse: frames, containment, boundary polygons and the mesh-measured
// overlaps of two ellipses.
#include "vision/geometry/ellipse/VEllipse.h"

#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// Turns an ellipse into a rectangle frame, a boundary polygon or an area shared with another
// ellipse. Point tests map through the rectangle into the unit frame. Overlap areas sample both
// boundaries into polygons, put their sides into one triangle mesh and add up the triangles found
// inside. Nothing is cached, so a change to a public field takes effect at the next call.
constexpr double quarter_pi = 0.7853981633974483;
constexpr double two_pi = 6.283185307179586;

// Vertices on a boundary polygon lie on the ellipse: slightly larger copies
// count them inside.
constexpr double inside_margin = 1.0000001;

enum class Overlap { intersection, union_ };

// The sides of both polygons are mesh constraints, so a triangle lies wholly on one side of each
// outline and its area counts in full or not at all.
double mesh_area(const VEllipse& a, const VEllipse& b, int n, Overlap mode)
{
    // The extra tenth leaves room between the outlines and the mesh frame.
    const VRect box = a.inq_rect().inq_union(b.inq_rect()).inq_scaled(1.1);
    VMesh mesh(box);
    const std::vector<VLineSegment2D> sa = a.inq_segments(n);
    const std::vector<VLineSegment2D> sb = b.inq_segments(n);
    for (size_t k = 0; k < sa.size(); ++k) {
        mesh.add_line_segment(sa[k]);
        mesh.add_line_segment(sb[k]);
    }
    const VEllipse ta = a.inq_scaled(inside_margin);
    const VEllipse tb = b.inq_scaled(inside_margin);
    double area = 0.0;
    for (const VTriangle2D& t : mesh.inq_triangles()) {
        const bool in_a = t.is_within(ta);
        const bool in_b = t.is_within(tb);
        if (mode == Overlap::intersection ? (in_a && in_b) : (in_a || in_b))
            area += t.inq_area();
    }
    return area;
}

}  // namespace

VEllipse::VEllipse(const VPoint2D& c, const VPoint2D& axis1, const VPoint2D& axis2) { set(c, axis1, axis2); }

void VEllipse::set(double x, double y, bool centre_set, double w, double h, double a)
{
    centre.x = x;
    centre.y = y;
    centre.set_flag = centre_set;
    width = w;
    height = h;
    angle = a;
}

void VEllipse::set(const VPoint2D& c, const VPoint2D& axis1, const VPoint2D& axis2)
{
    centre = c;
    // With axis1 = (3, 4) the width is 10 and the angle about 0.927; a zero axis1 gives width 0,
    // which is_valid() rejects.
    width = 2.0 * std::sqrt(axis1.x * axis1.x + axis1.y * axis1.y);
    height = 2.0 * std::sqrt(axis2.x * axis2.x + axis2.y * axis2.y);
    angle = std::atan2(axis1.y, axis1.x);
}

// Pi / 4 times the full axes: 4 by 2 gives about 6.28, the same as pi * 2 * 1.
double VEllipse::inq_area() const { return width * height * quarter_pi; }

VRect VEllipse::inq_rect() const
{
    // Set member-wise: the rectangle keeps the ellipse's values as they are.
    VRect r;
    r.centre = centre;
    r.width = width;
    r.height = height;
    r.angle = angle;
    return r;
}

VPoint2D VEllipse::to_unit_frame(const VPoint2D& p) const
{
    const VPoint2D uv = p.inq_rect_coordinates(inq_rect());
    if (!uv.set_flag)
        return uv;
    return VPoint2D(uv.x - 0.5, uv.y - 0.5);
}

VPoint2D VEllipse::from_unit_frame(const VPoint2D& q) const
{
    // The unit square's corners are the rectangle's top-left (0, 0),
    // top-right (1, 0) and bottom-left (0, 1).
    const VRect r = inq_rect();
    const VPoint2D tl = r.inq_top_left();
    const VPoint2D tr = r.inq_top_right();
    const VPoint2D bl = r.inq_bottom_left();
    const double u = q.x + 0.5;
    const double v = q.y + 0.5;
    // Walks from the top-left corner along two sides: q = (0, 0) gives u = v = 0.5, the centre.
    return VPoint2D(tl.x + u * (tr.x - tl.x) + v * (bl.x - tl.x), tl.y + u * (tr.y - tl.y) + v * (bl.y - tl.y));
}

bool VEllipse::contains(const VPoint2D& p) const
{
    // An ellipse without area has no frame to map into.
    if (!is_valid())
        return false;
    const VPoint2D q = to_unit_frame(p);
    // 0.25 is the squared radius, which saves a square root; q = (0.5, 0) gives exactly 0.25 and
    // counts as inside.
    return q.set_flag && q.x * q.x + q.y * q.y <= 0.25;
}

std::vector<VPoint2D> VEllipse::inq_points(int n) const
{
    std::vector<VPoint2D> points;
    if (n <= 0)
        return points;
    points.reserve(size_t(n));
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (int k = 0; k < n; ++k) {
        // t is the ellipse parameter, not the polar angle. For n = 4, width 4, height 2, angle 0
        // and centre (0, 0) the points are (2, 0), (0, 1), (-2, 0), (0, -1), up to rounding.
        const double t = k * (two_pi / n);
        const double px = std::cos(t) * width / 2.0;
        const double py = std::sin(t) * height / 2.0;
        points.push_back(VPoint2D(c * px - s * py + centre.x, s * px + c * py + centre.y));
    }
    return points;
}

VPoint2DVec VEllipse::inq_point_vec(int n) const { return VPoint2DVec(inq_points(n)); }

std::vector<VLineSegment2D> VEllipse::inq_segments(int n) const
{
    const std::vector<VPoint2D> points = inq_points(n);
    std::vector<VLineSegment2D> segments;
    segments.reserve(points.size());
    // The remainder joins the last point to the first; an empty list never enters the loop, so it
    // never divides by zero.
    for (size_t k = 0; k < points.size(); ++k)
        segments.emplace_back(points[k], points[(k + 1) % points.size()]);
    return segments;
}

double VEllipse::inq_intersection_area(const VEllipse& other, int n) const
{
    if (!is_valid() || !other.is_valid())
        return 0.0;
    return mesh_area(*this, other, n, Overlap::intersection);
}

double VEllipse::inq_union_area(const VEllipse& other, int n) const
{
    if (!is_valid())
        return other.inq_area();
    if (!other.is_valid())
        return inq_area();
    return mesh_area(*this, other, n, Overlap::union_);
}

double VEllipse::inq_overlap(const VEllipse& other) const
{
    const double u = inq_union_area(other, 100);
    // Two ellipses without area give a zero union, which must not become the divisor.
    if (u == 0.0)
        return 0.0;
    return inq_intersection_area(other, 100) / u;
}

VEllipse VEllipse::inq_scaled(double s) const
{
    VEllipse e = *this;
    e.scale(s);
    return e;
}

void VEllipse::scale(double s)
{
    // Centre and angle stay, so the ellipse grows about its centre; mesh_area() relies on this for
    // its inside test.
    width *= s;
    height *= s;
}

}  // namespace TavikVisionLib
