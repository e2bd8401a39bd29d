/*
 * Keeps a rectangle as a centre, a size and an angle in radians about that centre, and derives
 * corners, edges and extents from these on demand. Queries on turned rectangles go through the
 * corners or through the rectangle's own unit coordinates, while an angle of exactly 0 often takes
 * a shorter path on plain coordinates. Point lists and contours are reduced to their upright
 * bounding box, in chunks when the list is split. Many changes come in pairs: a method that alters
 * the rectangle and an inq_ form that applies it to a copy.
 */
#include "vision/geometry/rect/VRect.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "pixelmaps/map/ZDoubleRect.h"
#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/point/VPointChunks.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DAff.h"

#include <QPolygonF>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace TavikVisionLib {

namespace {

const double two_pi = 2.0 * M_PI;

// The stream carries the float as a 32-bit pattern inside a long. The cast to uint32_t drops
// whatever the wider long holds above those bits, and memcpy reinterprets them without breaking
// the aliasing rules. On failure value is left alone.
bool read_float(ZRStream& stream, double& value)
{
    long bits = 0;
    if (!stream.read_long(bits))
        return false;
    const uint32_t raw = uint32_t(bits);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    value = f;
    return true;
}

// Turns are taken off one at a time, but an angle so large that a turn is
// below its rounding step would never change: such angles first lose their
// whole turns at once.
double reduce_large_angle(double a)
{
    // Up to 1e6 the callers' loops need at most about 159,155 turns. fmod keeps the sign of a and
    // returns less than one turn in size, after which a single step is enough.
    return std::fabs(a) > 1e6 ? std::fmod(a, two_pi) : a;
}

}  // namespace

// The result lies in [-pi, pi), so pi itself becomes -pi and 3 pi / 2 becomes -pi / 2. Infinities
// and NaN come back unchanged; fmod would turn an infinity into NaN.
double VNormaliseAngleSigned(double a)
{
    if (!std::isfinite(a))
        return a;
    a = reduce_large_angle(a);
    while (a < -M_PI)
        a += two_pi;
    while (a >= M_PI)
        a -= two_pi;
    return a;
}

double VNormaliseAnglePositive(double a)
{
    if (!std::isfinite(a))
        return a;
    a = reduce_large_angle(a);
    while (a < 0.0)
        a += two_pi;
    // Must follow the loop above: a tiny negative angle such as -1e-20 rounds to exactly two_pi
    // when a turn is added, and this loop takes it back to 0, keeping the result below a full
    // turn.
    while (a >= two_pi)
        a -= two_pi;
    return a;
}

// A null pointer is accepted and leaves the default rectangle.
VRect::VRect(const VRect* other)
{
    if (other != nullptr)
        *this = *other;
}

// The centre is computed from the clamped members, not from w and h, so width and height have to
// be declared before centre in the class: members are initialised in declaration order.
VRect::VRect(double w, double h)
    : width(std::max(0.0, w)), height(std::max(0.0, h)), centre(width / 2, height / 2)
{
}

VRect::VRect(const VPoint2D& c, double w, double h, double a) { set(c, w, h, a); }

// Any two opposite corners will do, in either order: the differences are taken without sign and
// the centre is their midpoint.
VRect::VRect(const VPoint2D& corner1, const VPoint2D& corner2)
    : width(std::fabs(corner1.x - corner2.x)), height(std::fabs(corner1.y - corner2.y)),
      centre(corner1 * 0.5 + corner2 * 0.5)
{
}

VRect::VRect(const VArray& a) { set(a); }
VRect::VRect(const std::vector<VPoint2D>& points) { set(points); }
VRect::VRect(const VImage& image) : VRect(double(image.inq_no_cols()), double(image.inq_no_rows())) {}
VRect::VRect(const VContour& contour) { set(contour); }
VRect::VRect(const std::vector<VContour>& contours) { set(contours); }

// QRect's right() and bottom() are the last columns and rows inside it, hence the + 1 for the
// size.
VRect::VRect(const QRect& r)
    : width(r.right() - r.left() + 1), height(r.bottom() - r.top() + 1),
      centre((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2)
{
}

VRect::VRect(const QRectF& r) : width(r.width()), height(r.height()), centre(r.x() + r.width() / 2, r.y() + r.height() / 2)
{
}

VRect::VRect(const ZIntRect& r)
    : width(r.x1 - r.x0), height(r.y1 - r.y0), centre((r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0)
{
}

// Changes between y running down and y running up in a space of height h. With h = 100 a centre at
// y = 30 moves to 70; the size is unaffected.
VRect::VRect(const ZIntRect& r, int h) : VRect(r) { centre.y = h - centre.y; }

VRect::VRect(const ZDoubleRect& r, double a, int h)
    : width(r.x1 - r.x0), height(r.y1 - r.y0), angle(a), centre((r.x0 + r.x1) * 0.5, (r.y0 + r.y1) * 0.5)
{
    // Mirroring y reverses the sense of rotation, so the angle changes sign together with the
    // centre. An h of 0 or less means no flip.
    if (h > 0) {
        centre.y = h - centre.y;
        angle = -a;
    }
}

VRect VRect::unit() { return VRect(VPoint2D(0.5, 0.5), 1.0, 1.0); }

void VRect::set(const VPoint2D& c, double w, double h, double a)
{
    centre = c;
    // Negative sizes become 0. So does NaN, because std::max returns its first argument when the
    // comparison is false; the order of the arguments matters.
    width = std::max(0.0, w);
    height = std::max(0.0, h);
    angle = a;
}

// The corner is the top-left before rotation. The rectangle is then turned about its centre, so
// for a non-zero angle inq_top_left no longer returns this point. Corner (10, 20) with size 4 x 6
// gives the centre (12, 23).
void VRect::set_from_top_left(const VPoint2D& corner, double w, double h, double a)
{
    width = std::max(0.0, w);
    height = std::max(0.0, h);
    angle = a;
    centre = corner + VPoint2D(width / 2, height / 2);
}

namespace {

// The extremes of the present points among [begin, end); found is false when
// there is none. Each coordinate keeps the first present point's value until
// a strictly smaller (larger) one comes, as a single running minimum does.
struct Extremes {
    bool found = false;
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;

    void take(const Extremes& o)
    {
        if (!o.found)
            return;
        // An empty result is replaced as a whole: comparing with its zeros would pull the origin
        // into the box.
        if (!found) {
            *this = o;
            return;
        }
        x0 = std::min(x0, o.x0);
        x1 = std::max(x1, o.x1);
        y0 = std::min(y0, o.y0);
        y1 = std::max(y1, o.y1);
    }
};

Extremes find_extremes(const VPoint2D* pts, int64_t begin, int64_t end)
{
    Extremes e;
    int64_t i = begin;
    while (i < end && !pts[i].set_flag)
        ++i;
    // Reached when every point in the range is missing, or when the range is empty; found stays
    // false.
    if (i == end)
        return e;
    e.found = true;
    // Two running sets over alternate points halve the chains of dependent
    // comparisons; both start at the first present point.
    double ax0 = pts[i].x, ax1 = ax0, ay0 = pts[i].y, ay1 = ay0;
    double bx0 = ax0, bx1 = ax0, by0 = ay0, by1 = ay0;
    for (++i; i + 1 < end; i += 2) {
        const VPoint2D& p = pts[i];
        const VPoint2D& q = pts[i + 1];
        if (p.set_flag) {
            ax0 = std::min(ax0, p.x);
            ax1 = std::max(ax1, p.x);
            ay0 = std::min(ay0, p.y);
            ay1 = std::max(ay1, p.y);
        }
        if (q.set_flag) {
            bx0 = std::min(bx0, q.x);
            bx1 = std::max(bx1, q.x);
            by0 = std::min(by0, q.y);
            by1 = std::max(by1, q.y);
        }
    }
    // The pair loop stops when fewer than two points remain, so one may be left. For the range 0
    // to 6 with point 0 present, it reads 1 to 4 and point 5 is handled here.
    if (i < end && pts[i].set_flag) {
        ax0 = std::min(ax0, pts[i].x);
        ax1 = std::max(ax1, pts[i].x);
        ay0 = std::min(ay0, pts[i].y);
        ay1 = std::max(ay1, pts[i].y);
    }
    e.x0 = std::min(ax0, bx0);
    e.x1 = std::max(ax1, bx1);
    e.y0 = std::min(ay0, by0);
    e.y1 = std::max(ay1, by1);
    return e;
}

} // namespace

void VRect::set(const std::vector<VPoint2D>& points)
{
    *this = VRect();
    // Fewer than two list entries leave the default rectangle. The count includes missing points:
    // a longer list with one present point gives a box of zero size at that point.
    if (points.size() < 2)
        return;
    const int64_t n = int64_t(points.size());
    const int chunks = point_chunks::inq_chunk_count(n);
    Extremes all;
    if (chunks < 2) {
        all = find_extremes(points.data(), 0, n);
    } else {
        // The callback has no captures, so all it needs travels through the context pointer. Each
        // chunk writes only its own slot of found, and chunks may not exceed max_chunks, the
        // length of that array. The struct lives on this stack and is read right after run, so the
        // work has to be complete when run returns.
        struct Scan {
            const VPoint2D* pts;
            int64_t n;
            int chunks;
            Extremes found[point_chunks::max_chunks];
        } scan{points.data(), n, chunks, {}};
        point_chunks::run(chunks, [](void* context, int i) {
            Scan& s = *static_cast<Scan*>(context);
            // A chunk ends where the next one starts, so no point is skipped or read twice.
            s.found[i] = find_extremes(s.pts, point_chunks::chunk_start(s.n, i, s.chunks),
                                       point_chunks::chunk_start(s.n, i + 1, s.chunks));
        }, &scan);
        // In list order, so the first present point still leads.
        for (int i = 0; i < chunks; ++i)
            all.take(scan.found[i]);
    }
    if (!all.found)
        return;
    set_from_top_left(VPoint2D(all.x0, all.y0), all.x1 - all.x0, all.y1 - all.y0, 0.0);
}

void VRect::set(const VArray& a)
{
    *this = VRect(double(a.inq_no_cols()), double(a.inq_no_rows()));
}

void VRect::set(const VContour& contour) { set(contour.contour_points); }

void VRect::set(const std::vector<VContour>& contours)
{
    // A single contour is measured in place, without copying its points.
    if (contours.size() == 1) {
        set(contours.front());
        return;
    }
    // The points are pooled before measuring, so the two-point minimum applies to the total: two
    // contours of one point each still span a box.
    std::vector<VPoint2D> all;
    size_t n = 0;
    for (const VContour& c : contours)
        n += c.contour_points.size();
    all.reserve(n);
    for (const VContour& c : contours)
        all.insert(all.end(), c.contour_points.begin(), c.contour_points.end());
    set(all);
}

// The centre stays put, so both sides move: going from width 4 to 10 around x = 5 shifts the left
// edge from 3 to 0.
void VRect::set_width(double w) { width = std::max(0.0, w); }
void VRect::set_height(double h) { height = std::max(0.0, h); }

// Turns the offset (dx, dy) by the angle and adds the centre. The top has the negative dy, so y
// runs down. For a 4 x 2 rectangle at a quarter turn the top-left offset (-2, -1) becomes (1, -2),
// up to rounding.
VPoint2D VRect::corner(double dx, double dy) const
{
    if (angle == 0.0)
        return VPoint2D(centre.x + dx, centre.y + dy);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return VPoint2D(centre.x + c * dx - s * dy, centre.y + s * dx + c * dy);
}

VPoint2D VRect::inq_top_left() const { return corner(-width / 2, -height / 2); }
VPoint2D VRect::inq_bottom_left() const { return corner(-width / 2, height / 2); }
VPoint2D VRect::inq_bottom_right() const { return corner(width / 2, height / 2); }
VPoint2D VRect::inq_top_right() const { return corner(width / 2, -height / 2); }

// The order is top-left, bottom-left, bottom-right, top-right, which is not the order VQuad uses.
// inq_edges and nearest_edge index into this list and depend on it.
std::vector<VPoint2D> VRect::inq_corners() const
{
    return {inq_top_left(), inq_bottom_left(), inq_bottom_right(), inq_top_right()};
}

std::vector<VLineSegment2D> VRect::inq_edges() const
{
    const std::vector<VPoint2D> c = inq_corners();
    return {VLineSegment2D(c[0], c[1]), VLineSegment2D(c[1], c[2]), VLineSegment2D(c[2], c[3]),
            VLineSegment2D(c[3], c[0])};
}

double VRect::inq_min_x() const
{
    if (angle == 0.0)
        return centre.x - width / 2;
    // Once turned, any corner can be the extreme one: a 4 x 2 rectangle at a quarter turn reaches
    // only 1 to the left of its centre, not 2.
    double m = inq_top_left().x;
    for (const VPoint2D& p : inq_corners())
        m = std::min(m, p.x);
    return m;
}

double VRect::inq_max_x() const
{
    if (angle == 0.0)
        return centre.x + width / 2;
    double m = inq_top_left().x;
    for (const VPoint2D& p : inq_corners())
        m = std::max(m, p.x);
    return m;
}

double VRect::inq_min_y() const
{
    if (angle == 0.0)
        return centre.y - height / 2;
    double m = inq_top_left().y;
    for (const VPoint2D& p : inq_corners())
        m = std::min(m, p.y);
    return m;
}

double VRect::inq_max_y() const
{
    if (angle == 0.0)
        return centre.y + height / 2;
    double m = inq_top_left().y;
    for (const VPoint2D& p : inq_corners())
        m = std::max(m, p.y);
    return m;
}

double VRect::inq_diagonal() const { return std::sqrt(width * width + height * height); }

VRect VRect::inq_bounding_rect() const
{
    const std::vector<VPoint2D> c = inq_corners();
    double x0 = c[0].x, x1 = x0, y0 = c[0].y, y1 = y0;
    for (const VPoint2D& p : c) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    VRect r;
    r.set_from_top_left(VPoint2D(x0, y0), x1 - x0, y1 - y0, 0.0);
    return r;
}

// Looks for the upright w x h box whose corners touch the turned sides. Its extent along the
// turned axes must fill them: w cos t + h sin t = width and w sin t + h cos t = height. For 10 x 8
// at 30 degrees this gives about 9.32 x 3.86. Exact multiples of a quarter turn are answered
// beforehand without trigonometry.
VRect VRect::inq_internal_aligned_rect() const
{
    double t = VNormaliseAnglePositive(angle);
    double a = height;
    double b = width;
    if (t == M_PI / 2 || t == 3 * M_PI / 2)
        return VRect(centre, height, width, 0.0);
    if (t == 0.0 || t == M_PI || t == two_pi)
        return VRect(centre, width, height, 0.0);
    // Taking off a quarter turn exchanges the roles of the two sides, so a and b are swapped each
    // time to describe the same rectangle.
    while (t > M_PI / 2) {
        t -= M_PI / 2;
        std::swap(a, b);
    }
    const double c = std::cos(t);
    const double s = std::sin(t);
    const double k = c * c - s * s;
    double w = 0.0, h = 0.0;
    bool fallback = (k == 0.0);
    if (!fallback) {
        w = (c * b - s * a) / k;
        h = (c * a - s * b) / k;
        // A long thin rectangle can make one side negative: 10 x 4 at 30 degrees yields h of about
        // -3.07. No box then touches all the sides, and the square below is used.
        fallback = (w < 0.0 || h < 0.0);
    }
    if (fallback)
        w = h = std::min(b, a) / std::sqrt(2.0);
    return VRect(centre, w, h, 0.0);
}

// Mode 1 gives the box around the rectangle, mode 2 the one within it; other values give a default
// rectangle.
VRect VRect::inq_aligned_rect(int mode) const
{
    if (mode == 1)
        return inq_bounding_rect();
    if (mode == 2)
        return inq_internal_aligned_rect();
    return VRect();
}

VPoint2D VRect::inq_rect_coordinates(const VPoint2D& p) const { return p.inq_rect_coordinates(*this); }

VPoint2D VRect::inq_point_from_rect_coordinates(const VPoint2D& uv) const
{
    // Three corner pairs fix the affine map, with u along the width and v down the height; (1, 0)
    // then falls on the top-right corner. For a 4 x 2 upright rectangle centred at (2, 1), uv =
    // (0.5, 0.25) gives (2, 0.5).
    const VTransform2DAff to_rect(VPoint2D(0.0, 0.0), VPoint2D(0.0, 1.0), VPoint2D(1.0, 1.0), inq_top_left(),
                                  inq_bottom_left(), inq_bottom_right());
    return to_rect.apply(uv);
}

VPoint2D VRect::inq_random_point() const
{
    // The offset is drawn along the rectangle's own axes and turned afterwards, so the point
    // cannot land in the empty corners of the bounding box. Drawing dx and dy in separate
    // statements fixes which random number each one takes.
    const double dx = VRand(-width / 2, width / 2);
    const double dy = VRand(-height / 2, height / 2);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return VPoint2D(centre.x + c * dx - s * dy, centre.y + s * dx + c * dy);
}

namespace {

// Edges in the order top-left->bottom-left, bottom-left->bottom-right,
// bottom-right->top-right, top-right->top-left.
double nearest_edge(const VRect& r, const VPoint2D& p, VPoint2D* nearest)
{
    const std::vector<VPoint2D> c = r.inq_corners();
    double best = 0.0;
    for (int i = 0; i < 4; ++i) {
        VPoint2D q;
        const double d = VSegmentDistance(p, c[i], c[(i + 1) % 4], &q);
        // The comparison is strict, so on a tie the earlier edge wins: from the centre of a square
        // the answer is on the left edge.
        if (i == 0 || d < best) {
            best = d;
            if (nearest != nullptr)
                *nearest = q;
        }
    }
    return best;
}

}  // namespace

VPoint2D VRect::inq_closest_boundary_point(const VPoint2D& p) const
{
    VPoint2D q;
    nearest_edge(*this, p, &q);
    // The result is marked present whatever flag the segment routine left in q. Points inside the
    // rectangle are also sent to the border.
    q.set_flag = true;
    return q;
}

double VRect::inq_distance(const VPoint2D& p) const
{
    // Has to come first: nearest_edge measures to the outline and would give an inner point a
    // positive distance.
    if (inq_contains(p))
        return 0.0;
    return nearest_edge(*this, p, nullptr);
}

// The smallest of the 16 corner-to-corner distances. This is not the gap between the shapes:
// overlapping rectangles can have a positive value.
double VRect::inq_corner_distance(const VRect& other) const
{
    double best = INFINITY;
    for (const VPoint2D& a : inq_corners())
        for (const VPoint2D& b : other.inq_corners())
            best = std::min(best, a.inq_dist(b));
    return best;
}

// The border counts as inside on both paths, so an upright rectangle of zero size still contains
// its centre. When turned, the test is made in unit coordinates, where the rectangle becomes the
// unit square.
bool VRect::inq_contains(const VPoint2D& p) const
{
    if (angle == 0.0) {
        return centre.x - width / 2 <= p.x && p.x <= centre.x + width / 2 && centre.y - height / 2 <= p.y &&
               p.y <= centre.y + height / 2;
    }
    const VPoint2D uv = p.inq_rect_coordinates(*this);
    return uv.set_flag && uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0;
}

VArray VRect::inq_contains(const std::vector<VPoint2D>& points) const
{
    VArray r(1, int(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        r.set(int(i), inq_contains(points[i]) ? 1.0 : 0.0);
    return r;
}

// Both ends are enough because a rectangle is convex.
bool VRect::inq_contains(const VLineSegment2D& segment) const
{
    return inq_contains(segment.point_1) && inq_contains(segment.point_2);
}

// Only the outline is tested, so a segment lying strictly inside gives false; inq_contains covers
// that case.
bool VRect::inq_intersects(const VLineSegment2D& segment) const
{
    for (const VLineSegment2D& edge : inq_edges())
        if (edge.inq_intersects(segment))
            return true;
    return false;
}

bool VRect::inq_contains_any_edge(const VContour& contour) const
{
    // Edges join two consecutive points, so a single point has none.
    const VPoint2DVec& p = contour.contour_points;
    const size_t n = p.size();
    for (size_t i = 0; i + 1 < n; ++i)
        if (inq_contains(p[i]) && inq_contains(p[i + 1]))
            return true;
    // A closed contour also has the edge from its last point to its first. With two points that is
    // the edge already tested, hence n > 2.
    return contour.closed_flag && n > 2 && inq_contains(p[n - 1]) && inq_contains(p[0]);
}

bool VRect::inq_is_inside(const VRect& other) const
{
    for (const VPoint2D& p : inq_corners())
        if (!other.inq_contains(p))
            return false;
    return true;
}

bool VRect::inq_is_inside(const VArray& a) const { return inq_is_inside(VRect(a)); }

// Compares the upright extents and does not consult the angles. Rectangles without area never
// overlap, and neither do those that only share an edge, since the comparisons are strict.
bool VRect::inq_is_overlapping(const VRect& other) const
{
    if (width == 0.0 || height == 0.0 || other.width == 0.0 || other.height == 0.0)
        return false;
    const double left = std::max(centre.x - width / 2, other.centre.x - other.width / 2);
    const double right = std::min(centre.x + width / 2, other.centre.x + other.width / 2);
    const double top = std::max(centre.y - height / 2, other.centre.y - other.height / 2);
    const double bottom = std::min(centre.y + height / 2, other.centre.y + other.height / 2);
    return right > left && bottom > top;
}

// Like inq_is_overlapping, works on the unturned extents; inq_overlap_score therefore passes
// bounding boxes. Boxes that merely touch yield a default rectangle.
VRect VRect::inq_intersection(const VRect& other) const
{
    const double left = std::max(centre.x - width / 2, other.centre.x - other.width / 2);
    const double top = std::max(centre.y - height / 2, other.centre.y - other.height / 2);
    const double right = std::min(centre.x + width / 2, other.centre.x + other.width / 2);
    const double bottom = std::min(centre.y + height / 2, other.centre.y + other.height / 2);
    if (left >= right || top >= bottom)
        return VRect();
    VRect r;
    r.set_from_top_left(VPoint2D(left, top), right - left, bottom - top, 0.0);
    return r;
}

// The smallest upright box around both, turned corners included. An empty rectangle is left out so
// that its position cannot stretch the result.
VRect VRect::inq_union(const VRect& other) const
{
    const bool this_empty = inq_is_empty();
    const bool other_empty = other.inq_is_empty();
    if (!this_empty && !other_empty) {
        const double left = std::min(inq_min_x(), other.inq_min_x());
        const double right = std::max(inq_max_x(), other.inq_max_x());
        const double top = std::min(inq_min_y(), other.inq_min_y());
        const double bottom = std::max(inq_max_y(), other.inq_max_y());
        return VRect(VPoint2D((left + right) / 2, (top + bottom) / 2), right - left, bottom - top, 0.0);
    }
    if (this_empty)
        return other.inq_bounding_rect();
    return inq_bounding_rect();
}

// The denominator is the area of the box covering both, not the area of their set union. Two 2 x 2
// boxes shifted by (1, 1) share an area of 1 within a 3 x 3 cover, so with equal angles they score
// 1/9.
double VRect::inq_overlap_score(const VRect& other) const
{
    const VRect a = inq_bounding_rect();
    const VRect b = other.inq_bounding_rect();
    const double union_area = a.inq_union(b).inq_area();
    // Two boxes without area have nothing in common.
    if (union_area == 0.0)
        return 0.0;
    const double d = VNormaliseAngleSigned(VNormaliseAngleSigned(angle) - VNormaliseAngleSigned(other.angle));
    // The cosine lowers the score as the angles part: about 0 at a quarter turn and negative
    // beyond. Disjoint boxes score 0 only as long as a default VRect has no area.
    return a.inq_intersection(b).inq_area() / union_area * std::cos(d);
}

VRect VRect::inq_scaled(double s) const
{
    VRect r = *this;
    r.scale(s);
    return r;
}

// Resizes about the centre, which stays in place; operator*= moves the centre as well. A negative
// factor counts as 0.
void VRect::scale(double s)
{
    width *= std::max(0.0, s);
    height *= std::max(0.0, s);
}

VRect VRect::inq_enlarged(double b) const
{
    VRect r = *this;
    r.enlarge(b);
    return r;
}

// Adds b on each side, so the size grows by 2 b. A negative b changes nothing, whereas add_border
// shrinks with it.
void VRect::enlarge(double b)
{
    width += 2 * std::max(0.0, b);
    height += 2 * std::max(0.0, b);
}

VRect VRect::inq_with_border(double b) const
{
    VRect r = *this;
    r.add_border(b);
    return r;
}

// The sizes are not clamped here: to keep them from going negative, b may not be below minus half
// the smaller side.
void VRect::add_border(double b)
{
    width += 2 * b;
    height += 2 * b;
}

VRect VRect::inq_rounded() const
{
    VRect r = *this;
    r.round();
    return r;
}

void VRect::round()
{
    width = VRoundEven(width);
    height = VRoundEven(height);
    centre.x = VRound(centre.x);
    centre.y = VRound(centre.y);
}

VRect VRect::inq_square_max() const
{
    VRect r = *this;
    r.make_square_max();
    return r;
}

VRect VRect::inq_square_mean() const
{
    VRect r = *this;
    r.make_square_mean();
    return r;
}

VRect VRect::inq_square_min() const
{
    VRect r = *this;
    r.make_square_min();
    return r;
}

// The three squares keep centre and angle. A 4 x 2 rectangle gets the side 4, 3 or 2.
void VRect::make_square_max() { width = height = std::max(width, height); }
void VRect::make_square_mean() { width = height = (width + height) / 2; }
void VRect::make_square_min() { width = height = std::min(width, height); }

VRect VRect::inq_transposed() const
{
    VRect r = *this;
    r.transpose();
    return r;
}

void VRect::transpose()
{
    const double w = width;
    width = std::max(0.0, height);
    height = std::max(0.0, w);
    centre = VPoint2D(centre.y, centre.x);
}

VRect VRect::inq_flipped_horizontally(double w) const
{
    VRect r = *this;
    r.flip_horizontally(w);
    return r;
}

// Mirrors x in a space of width w: with w = 10 a centre at x = 2 goes to 8. Mirroring reverses the
// sense of rotation, so the angle is negated.
void VRect::flip_horizontally(double w)
{
    centre = VPoint2D(w - centre.x, centre.y);
    if (angle != 0.0)
        angle = -VNormaliseAngleSigned(angle);
}

VRect VRect::inq_flipped_vertically(double h) const
{
    VRect r = *this;
    r.flip_vertically(h);
    return r;
}

void VRect::flip_vertically(double h)
{
    centre = VPoint2D(centre.x, h - centre.y);
    if (angle != 0.0) {
        const double e = VNormaliseAngleSigned(angle);
        // Half a turn away from the mirrored angle -e, which outlines the same rectangle. The two
        // branches keep the result in [-pi, pi): 0.3 becomes about 2.84 and -0.3 about -2.84. An
        // angle of 0 is left out above, so upright rectangles stay on the exact paths.
        angle = e > 0 ? M_PI - e : -M_PI - e;
    }
}

VRect VRect::operator*(double s) const
{
    VRect r = *this;
    r *= s;
    return r;
}

// Scales about the origin: a 6 x 2 rectangle centred at (10, 4) times 2 becomes 12 x 4 at (20, 8).
VRect& VRect::operator*=(double s)
{
    const double f = std::max(0.0, s);
    width *= f;
    height *= f;
    centre = centre * f;
    return *this;
}

VRect VRect::operator/(double s) const
{
    const double f = std::max(0.0, s);
    VRect r = *this;
    r.width /= f;
    r.height /= f;
    r.centre = centre / f;
    return r;
}

VRect VRect::operator+(const VPoint2D& p) const
{
    VRect r = *this;
    r.centre = centre + p;
    return r;
}

VRect VRect::operator-(const VPoint2D& p) const
{
    VRect r = *this;
    r.centre = centre - p;
    return r;
}

// Adds sizes and centres term by term and is no union. Summing n rectangles and dividing by n
// gives their mean size and centre, with the angle of the first.
VRect VRect::operator+(const VRect& o) const
{
    VRect r = *this;
    r.width += o.width;
    r.height += o.height;
    r.centre = centre + o.centre;
    return r;
}

// Angles are compared after normalising, so pi equals -pi. The other values must match exactly,
// and a quarter turn with swapped sides counts as different.
bool VRect::operator==(const VRect& r) const
{
    return VNormaliseAngleSigned(angle) == VNormaliseAngleSigned(r.angle) && centre.x == r.centre.x &&
           centre.y == r.centre.y && height == r.height && width == r.width;
}

QRect VRect::to_q_rect() const
{
    const int x1 = int(centre.x - width / 2);
    const int y1 = int(centre.y - height / 2);
    // QRect takes its bottom-right point as inclusive, hence the - 1: a 4 x 4 rectangle centred at
    // (5, 5) runs from 3 to 6. The angle plays no part.
    return QRect(QPoint(x1, y1), QPoint(x1 + int(width) - 1, y1 + int(height) - 1));
}

QRectF VRect::to_q_rect_f() const { return QRectF(centre.x - width / 2, centre.y - height / 2, width, height); }

QPolygonF VRect::to_q_polygon_f() const
{
    QPolygonF poly;
    const VPoint2D tl = inq_top_left();
    // The first corner is repeated at the end to close the outline.
    poly << QPointF(tl) << QPointF(inq_top_right()) << QPointF(inq_bottom_right()) << QPointF(inq_bottom_left())
         << QPointF(tl);
    return poly;
}

ZIntRect VRect::to_z_int_rect() const
{
    const VRect b = inq_bounding_rect();
    return ZIntRect(b.inq_top_left().to_int_point(0), b.inq_bottom_right().to_int_point(0));
}

ZIntRect VRect::to_z_int_rect(int h) const
{
    const VRect b = inq_bounding_rect();
    // When y becomes h - y, the bottom edge gets the smaller y, so the corners go in as
    // bottom-left and top-right.
    return ZIntRect(b.inq_bottom_left().to_int_point(h), b.inq_top_right().to_int_point(h));
}

// The order width, height, angle, centre is the format that read expects. Size and angle are
// narrowed to 32-bit floats, so a value such as 0.1 does not come back exactly.
void VRect::write(ZWStream& stream) const
{
    stream.write_float(float(width));
    stream.write_float(float(height));
    stream.write_float(float(angle));
    centre.write(stream);
}

bool VRect::read(ZRStream& stream)
{
    double w = 0.0, h = 0.0, a = 0.0;
    // Read into locals first, so a stream that ends here leaves the rectangle unchanged. If the
    // centre fails later, size and angle have already been replaced.
    if (!read_float(stream, w) || !read_float(stream, h) || !read_float(stream, a))
        return false;
    width = w;
    height = h;
    angle = a;
    return centre.read(stream);
}

}  // namespace TavikVisionLib
