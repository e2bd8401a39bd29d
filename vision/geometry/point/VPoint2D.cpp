/*
 * Measures, transforms, converts and stores single 2-D points. The in-place modifiers hold the
 * arithmetic, and their const counterparts such as inq_normalised and inq_flipped_x copy the
 * point, modify the copy and return it, so the presence flag travels along. Geometry ignores that
 * flag and works on the stored coordinates; the zero-giving conversions to Qt and integer or
 * double points do consult it. Segment distances work with squared lengths and take a square root
 * only where a distance is compared or returned.
 */
#include "vision/geometry/point/VPoint2D.h"

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <QPoint>
#include <QPointF>
#include <opencv2/core/types.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace TavikVisionLib {

namespace {

bool read_float(ZRStream& stream, double& value)
{
    // The float arrives as an integer bit pattern. Only the low 32 bits are kept, since long may
    // be 64 bits wide, and memcpy reinterprets them without breaking the aliasing rules. On
    // failure value stays as the caller set it.
    long bits = 0;
    if (!stream.read_long(bits))
        return false;
    const uint32_t raw = uint32_t(bits);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    value = f;
    return true;
}

}  // namespace

// The conversions from other point types mark the result present whatever its coordinates. A
// missing point sent out as (0, 0) by to_qpointf_or_zero therefore comes back as a present point
// at the origin.
VPoint2D::VPoint2D(const QPointF& p) : x(p.x()), y(p.y()), set_flag(true) {}
VPoint2D::VPoint2D(const ZDoublePoint& p) : x(p.x), y(p.y), set_flag(true) {}
VPoint2D::VPoint2D(const ZDoublePoint& p, int height) : x(p.x), y(height - p.y), set_flag(true) {}
VPoint2D::VPoint2D(const ZIntPoint& p) : x(p.x), y(p.y), set_flag(true) {}
VPoint2D::VPoint2D(const ZIntPoint& p, int height) : x(p.x), y(height - p.y), set_flag(true) {}

VPoint2D::VPoint2D(const VArray& a)
{
    if (a.inq_is_col_vector() && a.inq_count() == 2) {
        x = a.inq(0);
        y = a.inq(1);
        set_flag = true;
        return;
    }
    // Nothing has been assigned here, so the member defaults stand: (0, 0) with the flag false. A
    // 1 x 2 row ends here as well.
    VError("VPoint2D::VPoint2D(array) - array is not a 2x1 vector\n");
}

double VPoint2D::inq_dist(const VPoint2D& p) const { return std::sqrt(inq_squared_dist(p)); }

double VPoint2D::inq_squared_dist(const VPoint2D& p) const
{
    const double dx = x - p.x;
    const double dy = y - p.y;
    return dx * dx + dy * dy;
}

double VPoint2D::inq_norm() const { return std::sqrt(x * x + y * y); }
// Direction from this point to p in radians, from atan2: from (0, 0) to (0, 1) it is pi/2.
double VPoint2D::inq_angle(const VPoint2D& p) const { return std::atan2(p.y - y, p.x - x); }

VPoint2D VPoint2D::inq_normalised() const
{
    VPoint2D r = *this;
    r.normalise();
    return r;
}

// The unit vector (-y, x) / n: (3, 4) gives (-0.8, 0.6), and inq_normal_opposite gives (0.8,
// -0.6). The vector must have a length, as n is a divisor. Unlike inq_normalised, the result is a
// new point and so is present whatever this point's flag.
VPoint2D VPoint2D::inq_normal() const
{
    const double n = inq_norm();
    return VPoint2D(-y / n, x / n);
}

VPoint2D VPoint2D::inq_normal_opposite() const
{
    const double n = inq_norm();
    return VPoint2D(y / n, -x / n);
}

VPoint2D VPoint2D::inq_scaled(double sx, double sy) const
{
    VPoint2D r = *this;
    r.x *= sx;
    r.y *= sy;
    return r;
}

VPoint2D VPoint2D::inq_swapped() const
{
    VPoint2D r = *this;
    r.swap_xy();
    return r;
}

VPoint2D VPoint2D::inq_flipped_x(const VArray& image) const
{
    VPoint2D r = *this;
    r.flip_x(image);
    return r;
}

VPoint2D VPoint2D::inq_flipped_x(double width) const
{
    VPoint2D r = *this;
    r.flip_x(width);
    return r;
}

VPoint2D VPoint2D::inq_flipped_y(const VArray& image) const
{
    VPoint2D r = *this;
    r.flip_y(image);
    return r;
}

// Solves c0 * u + c1 * v = this point by Cramer's rule and returns (c0, c1). With u = (2, 0) and v
// = (0, 4), the point (2, 2) has det 8 and gives (1, 0.5). u and v must not be parallel, since det
// is then zero.
VPoint2D VPoint2D::inq_basis_coordinates(const VPoint2D& u, const VPoint2D& v) const
{
    const double det = u.x * v.y - v.x * u.y;
    return VPoint2D((x * v.y - y * v.x) / det, (y * u.x - x * u.y) / det);
}

VPoint2D VPoint2D::inq_rect_coordinates(const VRect& r) const
{
    // Solves [tr - tl, bl - tl] (u, v) = p - tl. A singular frame (a rectangle
    // without area) has no coordinates.
    const VPoint2D tl = r.inq_top_left();
    const VPoint2D a = r.inq_top_right() - tl;
    const VPoint2D b = r.inq_bottom_left() - tl;
    const VPoint2D d = *this - tl;
    const double det = a.x * b.y - b.x * a.y;
    if (det == 0.0 || !std::isfinite(det)) {
        VError("VPoint2D::VPoint2D(array) - array is not a 2x1 vector\n");
        return VPoint2D();
    }
    return VPoint2D((d.x * b.y - b.x * d.y) / det, (a.x * d.y - d.x * a.y) / det);
}

double VPoint2D::inq_dist(const VRect& r) const { return r.inq_distance(*this); }
bool VPoint2D::inq_is_inside(const VRect& r) const { return r.inq_contains(*this); }

bool VPoint2D::inq_is_inside_ellipse(const VRect& r) const
{
    // In rectangle coordinates the inscribed ellipse is a circle of radius 0.5 about (0.5, 0.5),
    // so the test also holds for turned rectangles; 0.25 is the squared radius and the border
    // counts as inside. For a rectangle without area the missing (0, 0) comes back, whose squared
    // norm after the shift is 0.5, so the answer is false.
    const VPoint2D uv = inq_rect_coordinates(r) - 0.5;
    return uv.inq_squared_norm() <= 0.25;
}

double VPoint2D::inq_is_inside_array(const VArray& image) const
{
    // The last column and row are the inclusive limits: in a 640-column image x = 639 is inside
    // and 639.5 is not. NaN fails the comparisons and gives 0.
    return (x >= 0 && x <= image.inq_no_cols() - 1 && y >= 0 && y <= image.inq_no_rows() - 1) ? 1.0 : 0.0;
}

double VPoint2D::inq_is_near(const VPoint2D& p, double tolerance) const
{
    // Strict: a point exactly at the tolerance is not near, and a tolerance of 0 matches nothing.
    return inq_dist(p) < tolerance ? 1.0 : 0.0;
}

void VPoint2D::clamp(double xmin, double xmax, double ymin, double ymax)
{
    x = VClamp(x, xmin, xmax);
    y = VClamp(y, ymin, ymax);
}

void VPoint2D::round_to_integers()
{
    x = VRound(x);
    y = VRound(y);
}

void VPoint2D::normalise()
{
    // The length is taken once, before x changes; y must be divided by the same value. A zero
    // vector has no direction and becomes NaN.
    const double n = inq_norm();
    x /= n;
    y /= n;
}

void VPoint2D::swap_xy() { std::swap(x, y); }
// Mirrors about half the column count, so x = 0 goes to 640 in a 640-column image, the same
// mapping as flip_x(width). Flipping twice restores the point.
void VPoint2D::flip_x(const VArray& image) { x = image.inq_no_cols() - x; }
void VPoint2D::flip_y(const VArray& image) { y = image.inq_no_rows() - y; }

VPoint2D::operator QPointF() const { return QPointF(x, y); }
VPoint2D::operator QPoint() const { return QPointF(x, y).toPoint(); }
VPoint2D::operator cv::Point_<float>() const { return cv::Point2f(float(x), float(y)); }
QPointF VPoint2D::to_qpointf_or_zero() const { return set_flag ? QPointF(x, y) : QPointF(0, 0); }

ZIntPoint VPoint2D::to_int_point(int height) const
{
    if (!set_flag)
        return ZIntPoint(0, 0);
    // Truncation toward zero comes before the flip: y = 2.7 with height 10 gives 10 - 2 = 8, where
    // to_double_point gives 7.3.
    const int ix = int(x);
    const int iy = int(y);
    return ZIntPoint(ix, height != 0 ? height - iy : iy);
}

ZDoublePoint VPoint2D::to_double_point(int height) const
{
    if (!set_flag)
        return ZDoublePoint(0, 0);
    return ZDoublePoint(x, height != 0 ? height - y : y);
}

void VPoint2D::write(ZWStream& stream) const
{
    // Coordinates are narrowed to float, so a point read back may differ from the one written in
    // its low digits. read expects this same order.
    stream.write_float(float(x));
    stream.write_float(float(y));
    stream.write_bool(set_flag);
}

bool VPoint2D::read(ZRStream& stream)
{
    double px = 0.0;
    double py = 0.0;
    bool flag = false;
    // Reading stops at the first failure, yet the members are assigned regardless: if y cannot be
    // read, x holds its new value, y is 0 and the flag is false. Callers must check the result
    // before using the point.
    const bool ok = read_float(stream, px) && read_float(stream, py) && stream.read_bool(flag);
    x = px;
    y = py;
    set_flag = flag;
    return ok;
}

double VPoint2D::inq_closest_segment(const std::vector<VLineSegment2D>& segments, int* index, double* t,
                                     bool clamp) const
{
    // Squared distances pick the candidates; a candidate's distance must
    // still be strictly below the best distance, so ties that rounding makes
    // between distances resolve as the distances themselves say. This is
    // the inner loop of every point-to-contour distance: the parameter is
    // divided out only where it decides the reference point or is reported.
    double best = 1e10;
    double best_squared = best * best;
    for (size_t j = 0; j < segments.size(); ++j) {
        const VLineSegment2D& s = segments[j];
        const double ex = x - s.point_1.x;
        const double ey = y - s.point_1.y;
        // VIsClose(length, 0, 1e-20), written out.
        const bool degenerate = std::fabs(s.length) < 1e-20;
        // direction is used unnormalised, so dividing by the squared length gives the fraction
        // along the segment. For the point (5, 3) and a segment from (0, 0) to (4, 0), along is 20
        // and the parameter 20 / 16 = 1.25. With clamp the reference is point_2 and d2 is 10;
        // without it the reference is (5, 0) and d2 is 9. t receives 1.25 in both cases.
        const double along = ex * s.direction.x + ey * s.direction.y;
        const double length_squared = s.length * s.length;
        double d2;
        if (degenerate || (clamp && along < 0.0)) {
            // The reference point is point_1 (t < 0 exactly when along < 0).
            d2 = ex * ex + ey * ey;
        } else {
            const double tj = along / length_squared;
            double rx, ry;
            if (clamp && tj > 1.0) {
                rx = s.point_2.x;
                ry = s.point_2.y;
            } else {
                rx = s.point_1.x + tj * s.direction.x;
                ry = s.point_1.y + tj * s.direction.y;
            }
            d2 = (x - rx) * (x - rx) + (y - ry) * (y - ry);
        }
        // Written as a negation so that a NaN distance is skipped too. When no segment passes,
        // index and t keep what the caller put there.
        if (!(d2 < best_squared))
            continue;
        const double d = std::sqrt(d2);
        if (d < best) {
            best = d;
            best_squared = d2;
            if (index != nullptr)
                *index = int(j);
            if (t != nullptr)
                *t = degenerate ? 0.0 : along / length_squared;
        }
    }
    return best;
}

double VSegmentDistance(const VPoint2D& p, const VPoint2D& a, const VPoint2D& b, VPoint2D* nearest)
{
    const VPoint2D d = b - a;
    const double len2 = d.inq_squared_norm();
    VPoint2D q = a;
    // With a equal to b there is no direction to project on, and q stays at a. Otherwise the clamp
    // keeps q on the segment: p = (5, 3), a = (0, 0), b = (4, 0) gives t = 1.25, clamped to 1, so
    // q = b.
    if (len2 > 0.0) {
        const double t = VClamp((p - a).inq_dot(d) / len2, 0.0, 1.0);
        q = a + d * t;
    }
    if (nearest != nullptr)
        *nearest = q;
    return p.inq_dist(q);
}

}  // namespace TavikVisionLib
