// VContour: the read-only questions. Orientation, centroid and area; the
// inside tests; distances from points, between contours and to segments; the
// nearest segment and point; crossings; and the normals of edges and
// vertices. Everything works on the segment list.
#include "vision/geometry/contour/VContourBoost.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"

#include <QPointF>
#include <QPolygonF>

#include <boost/geometry.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TavikVisionLib {

namespace {

// inq_signed_distance returns this for a contour without segments. It is positive, so the point
// reads as far outside, and inq_sum_distance adds it once per point: three points give 3e30.
constexpr double no_segment_distance = 1e30;
// Start of the minimum searches. It remains the answer when nothing was compared, for example when
// one of the two contours is empty.
constexpr double largest_double = std::numeric_limits<double>::max();

// Exact equality without a tolerance: inq_is_clockwise finds a hull vertex among the contour
// points only when both coordinates are equal.
bool same_xy(const VPoint2D& a, const VPoint2D& b) { return a.x == b.x && a.y == b.y; }

// A zero point rather than a division by a zero length.
VPoint2D unit_or_zero(const VPoint2D& v)
{
    const double n = std::sqrt(v.x * v.x + v.y * v.y);
    // The finite check also catches overflow: components around 1e200 square to infinity and give
    // the zero point.
    if (n == 0.0 || !std::isfinite(n))
        return VPoint2D(0.0, 0.0);
    return VPoint2D(v.x / n, v.y / n);
}

}  // namespace

// Reads the orientation from one corner of the convex hull: finds that corner among the contour
// points, walks both ways to the first hull neighbour, and takes the sign of the turn through the
// three points. Open and empty contours answer false, so false alone does not prove a
// counter-clockwise ring.
bool VContour::inq_is_clockwise() const
{
    const int n = inq_no_points();
    if (!closed_flag || n == 0)
        return false;
    const VContour hull = inq_convex_hull();
    const int a = hull.inq_no_points();
    if (a == 0)
        return false;
    // The hull vertex farthest from its nearer neighbour: a convex corner
    // that collinear or crowded points elsewhere cannot spoil.
    const VPoint2DVec& h = hull.contour_points;
    double best = 0.0;
    int chosen = 0;
    for (int i = 0; i < a; ++i) {
        const VPoint2D& next = h[size_t((i + 1) % a)];
        const VPoint2D& prev = h[size_t((i + a - 1) % a)];
        const double value = std::min(h[size_t(i)].inq_squared_dist(next), h[size_t(i)].inq_squared_dist(prev));
        // The strict comparison keeps the first of equal corners. If all hull points coincide,
        // corner 0 stays chosen.
        if (value > best) {
            best = value;
            chosen = i;
        }
    }
    const VPoint2D c = h[size_t(chosen)];
    const VPoint2D hn = h[size_t((chosen + 1) % a)];
    const VPoint2D hp = h[size_t((chosen + a - 1) % a)];

    int i0 = 0;
    while (i0 < n && !same_xy(contour_points[size_t(i0)], c))
        ++i0;
    // Without a match i0 would equal n, so the walks start from point 0 instead.
    if (i0 == n)
        i0 = 0;
    VPoint2D prev(0.0, 0.0);
    VPoint2D next(0.0, 0.0);
    // Either hull neighbour ends a walk, so the direction in which the hull lists its points does
    // not matter. The added n keeps the index from going negative: with n = 5, i0 = 1 and step 3,
    // the remainder -2 becomes 3.
    for (int step = 1; step < n; ++step) {
        const VPoint2D& q = contour_points[size_t(((i0 - step) % n + n) % n)];
        if (same_xy(q, hn) || same_xy(q, hp)) {
            prev = q;
            break;
        }
    }
    for (int step = 1; step < n; ++step) {
        const VPoint2D& q = contour_points[size_t((i0 + step) % n)];
        if (same_xy(q, hn) || same_xy(q, hp)) {
            next = q;
            break;
        }
    }
    // Cross product of prev -> c and prev -> next. For the ring (0,0), (0,1), (1,1), (1,0) with c
    // = (0,0), prev is (1,0) and next is (0,1), so o = -1: clockwise with y pointing up.
    const double o = (c.x - prev.x) * (next.y - prev.y) - (c.y - prev.y) * (next.x - prev.x);
    if (o == 0.0)
        VError("VContour::inq_is_clockwise -- points are colinear");
    return o < 0.0;
}

// Area-weighted centroid from the cross products of successive points, including the closing edge.
// Reversing the points flips the sign of both the sums and the area, so the result is the same.
VPoint2D VContour::inq_centroid() const
{
    if (!closed_flag)
        return VPoint2D();
    const size_t n = contour_points.size();
    double a2 = 0.0, sx = 0.0, sy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const VPoint2D& p = contour_points[i];
        const VPoint2D& q = contour_points[(i + 1) % n];
        const double ci = p.x * q.y - q.x * p.y;
        a2 += ci;
        sx += (p.x + q.x) * ci;
        sy += (p.y + q.y) * ci;
    }
    // Guards the division below. An empty contour ends here too, because its sums stay 0.
    if (a2 == 0.0) {
        VError("VContour::inq_centroid -- the contour has no area\n");
        return VPoint2D();
    }
    // a2 * 0.5 is the signed area, and the formula divides by six times that. For the unit square
    // at the origin a2 = 2 and sx = 3, which gives x = 3 / 6 = 0.5.
    return VPoint2D(sx / (a2 * 0.5 * 6.0), sy / (a2 * 0.5 * 6.0));
}

double VContour::inq_area() const
{
    if (!closed_flag)
        return 0.0;
    // inq_boost_polygon orders the ring by inq_is_clockwise, and Boost counts a clockwise ring as
    // positive, so the direction of the stored points does not set the sign.
    return boost::geometry::area(inq_boost_polygon());
}

double VContour::inq_mean_segment_length() const
{
    const size_t n = contour_points.size();
    if (n < 2) {
        VError("VContour::inq_mean_segment_length -- the contour has fewer than two points\n");
        return 0.0;
    }
    double sum = 0.0;
    for (size_t i = 0; i + 1 < n; ++i)
        sum += contour_points[i].inq_dist(contour_points[i + 1]);
    // n points give n - 1 lengths; the closing edge is not counted even for a closed contour. A 2
    // x 1 rectangle that starts along a long side gives (2 + 1 + 2) / 3.
    return sum / double(n - 1);
}

bool VContour::inq_is_inside(const VPoint2D& p, Qt::FillRule rule) const
{
    if (!closed_flag)
        return false;
    return inq_polygon().containsPoint(QPointF(p.x, p.y), rule);
}

// Negative inside a closed contour and never negated for an open one. extend_ends affects open
// contours only.
double VContour::inq_signed_distance(const VPoint2D& p, bool extend_ends) const
{
    const std::vector<VLineSegment2D> segments = inq_line_segments();
    if (segments.empty())
        return no_segment_distance;
    double best = largest_double;
    if (closed_flag) {
        for (const VLineSegment2D& s : segments)
            best = std::min(best, s.inq_distance(p));
        return inq_is_inside(p) ? -best : best;
    }
    // Only the outer ends may be extended. With a single segment, front and back are the same one,
    // and the two calls together cover both of its ends.
    best = std::min(segments.front().inq_distance(p, extend_ends, false),
                    segments.back().inq_distance(p, false, extend_ends));
    // Writing i + 1 < size avoids an unsigned wrap and skips the two end segments already
    // measured.
    for (size_t i = 1; i + 1 < segments.size(); ++i)
        best = std::min(best, segments[i].inq_distance(p));
    return best;
}

VArray VContour::inq_signed_distances(const std::vector<VPoint2D>& points, bool extend_ends) const
{
    VArray r(int(points.size()), 1);
    for (size_t i = 0; i < points.size(); ++i)
        r.set(int(i), inq_signed_distance(points[i], extend_ends));
    return r;
}

// Sums the signed distances of a's points to b. Points inside a closed b count negative, so -2 and
// 2 cancel to 0.
double VContour::inq_sum_distance(const VContour& a, const VContour& b)
{
    double sum = 0.0;
    for (const VPoint2D& p : a.contour_points)
        sum += b.inq_signed_distance(p, false);
    return sum;
}

// Averages the two directions but not the points, so the value grows with the number of points.
double VContour::inq_symmetric_distance(const VContour& other) const
{
    return 0.5 * inq_sum_distance(other, *this) + 0.5 * inq_sum_distance(*this, other);
}

// Compares points only, not the edges between them, and gives 0 if either contour is empty.
double VContour::inq_max_point_distance(const VContour& other) const
{
    double best = 0.0;
    for (const VPoint2D& p : contour_points)
        for (const VPoint2D& q : other.contour_points)
            best = std::max(best, p.inq_dist(q));
    return best;
}

double VContour::inq_max_point_distance(const std::vector<VContour>& others) const
{
    double best = 0.0;
    for (const VContour& o : others)
        best = std::max(best, inq_max_point_distance(o));
    return best;
}

double VContour::inq_min_point_distance(const VContour& other) const
{
    double best = largest_double;
    for (const VPoint2D& p : contour_points)
        for (const VPoint2D& q : other.contour_points)
            best = std::min(best, p.inq_dist(q));
    return best;
}

double VContour::inq_min_point_distance(const std::vector<VContour>& others) const
{
    double best = largest_double;
    for (const VContour& o : others)
        best = std::min(best, inq_min_point_distance(o));
    return best;
}

// For each contour of a, takes the gap to its nearest point in b, then keeps the largest gap. The
// order matters: single points at 0 and 10 against one at 0 give 10, but 0 when swapped.
double VContour::inq_max_min_point_distance(const std::vector<VContour>& a, const std::vector<VContour>& b)
{
    double best = 0.0;
    for (const VContour& c : a)
        best = std::max(best, c.inq_min_point_distance(b));
    return best;
}

double VContour::inq_min_min_point_distance(const std::vector<VContour>& a, const std::vector<VContour>& b)
{
    double best = largest_double;
    for (const VContour& c : a)
        best = std::min(best, c.inq_min_point_distance(b));
    return best;
}

double VContour::inq_segment_distance(const VLineSegment2D& s) const
{
    double best = 1e10;
    bool any = false;
    for (const VLineSegment2D& t : inq_line_segments()) {
        const double d = t.inq_segment_distance(s);
        // The first distance replaces the start value outright, so a real distance above 1e10 is
        // kept; 1e10 itself is returned only without segments or as a true distance.
        best = any ? std::min(best, d) : d;
        any = true;
    }
    return best;
}

namespace {

// Index of the segment nearest to p (the earlier on ties), -1 without any.
int nearest_segment(const std::vector<VLineSegment2D>& segments, const VPoint2D& p)
{
    int best = -1;
    double best_d = 0.0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const double d = segments[i].inq_distance(p);
        if (best < 0 || d < best_d) {
            best = int(i);
            best_d = d;
        }
    }
    return best;
}

}  // namespace

VLineSegment2D VContour::inq_closest_line_segment(const VPoint2D& p) const
{
    const std::vector<VLineSegment2D> segments = inq_line_segments();
    const int k = nearest_segment(segments, p);
    return k < 0 ? VLineSegment2D() : segments[size_t(k)];
}

VPoint2D VContour::inq_closest_point(const VPoint2D& p) const
{
    return inq_closest_line_segment(p).inq_closest_point(p);
}

// Measures to the closest point of each segment. Without segments, or with no distance below 1e20,
// the default point is returned.
VPoint2D VContour::inq_nearest_point(const VPoint2D& p) const
{
    VPoint2D best;
    double best_d = 1e20;
    for (const VLineSegment2D& s : inq_line_segments()) {
        const VPoint2D q = s.inq_closest_point(p);
        const double d = q.inq_dist(p);
        if (d < best_d) {
            best_d = d;
            best = q;
        }
    }
    return best;
}

// The whole part is the index of the nearest segment and the rest is that segment's parameter for
// p: segment 2 at parameter 0.5 gives 2.5. The position therefore counts segments, not length.
double VContour::inq_arc_position(const VPoint2D& p) const
{
    const std::vector<VLineSegment2D> segments = inq_line_segments();
    const int k = nearest_segment(segments, p);
    if (k < 0)
        return 0.0;
    const VLineSegment2D& s = segments[size_t(k)];
    // A degenerate segment has no direction to measure along, so it adds nothing to its index.
    return double(k) + (s.is_degenerate() ? 0.0 : s.inq_parameter(p));
}

bool VContour::inq_intersects(const VContour& other) const
{
    if (contour_points.empty() || other.contour_points.empty())
        return false;
    // Equal contours count as intersecting before any segment is compared, which also covers equal
    // single points, as these have no segments.
    if (*this == other)
        return true;
    const std::vector<VLineSegment2D> mine = inq_line_segments();
    const std::vector<VLineSegment2D> theirs = other.inq_line_segments();
    for (const VLineSegment2D& s : mine)
        for (const VLineSegment2D& t : theirs)
            if (s.inq_intersects(t))
                return true;
    return false;
}

bool VContour::inq_overlaps(const VContour& other) const
{
    // Must come first, since front() below needs at least one point in each contour.
    if (contour_points.empty() || other.contour_points.empty())
        return false;
    if (inq_intersects(other))
        return true;
    // Point 0 starts the first segment (and stands for it when a single
    // point has none).
    if (closed_flag && inq_is_inside(other.contour_points.front()))
        return true;
    // Once no edges cross, a contour lies wholly inside or wholly outside the other, so one point
    // decides. An open other answers false by itself.
    return other.inq_is_inside(contour_points.front());
}

bool VContour::inq_intersects(const VLineSegment2D& s) const
{
    for (const VLineSegment2D& t : inq_line_segments())
        if (t.inq_intersects(s))
            return true;
    return false;
}

bool VContour::inq_has_segment_inside(const VRect& r) const
{
    for (const VLineSegment2D& t : inq_line_segments())
        if (r.inq_contains(t))
            return true;
    return false;
}

// The points come in the order of the contour's segments, not along s; inq_vertical_distance_map
// uses the first one.
std::vector<VPoint2D> VContour::inq_intersections(const VLineSegment2D& s) const
{
    std::vector<VPoint2D> crossings;
    for (const VLineSegment2D& t : inq_line_segments())
        if (t.inq_intersects(s))
            crossings.push_back(t.inq_intersection(s));
    return crossings;
}

bool VContour::inq_is_self_intersecting() const
{
    const std::vector<VLineSegment2D> segments = inq_line_segments();
    // Signed on purpose: with fewer than two segments s - 2 is negative and the loop does not run.
    const int s = int(segments.size());
    for (int i = 0; i < s - 2; ++i) {
        // The first and the closing segment share point 0.
        const int end = (i == 0 && closed_flag) ? s - 1 : s;
        // Neighbouring segments share a point and would always meet, so j starts two further on. A
        // closed contour of four segments tests only the pairs 0-2 and 1-3.
        for (int j = i + 2; j < end; ++j)
            if (segments[size_t(i)].inq_intersects(segments[size_t(j)]))
                return true;
    }
    return false;
}

VPoint2D VContour::inq_normal(unsigned i) const
{
    const VLineSegment2D s = inq_line_segment(i);
    if (s.is_degenerate())
        return VPoint2D(0.0, 0.0);
    const VPoint2D n = s.inq_normal(true);
    if (!closed_flag)
        return n;
    // Steps from the middle of the edge along the normal; landing inside means it points inwards,
    // so it is flipped. An open contour has no inside and keeps the side the segment gives.
    const VPoint2D probe = s.inq_mid_point() + n;
    if (inq_polygon().containsPoint(QPointF(probe.x, probe.y), Qt::OddEvenFill))
        return VPoint2D(-n.x, -n.y);
    return n;
}

VPoint2D VContour::inq_inward_normal(unsigned i) const
{
    const VPoint2D n = inq_normal(i);
    return VPoint2D(-n.x, -n.y);
}

VPoint2D VContour::inq_vertex_normal(unsigned i) const
{
    const size_t n = contour_points.size();
    if (!closed_flag && (i == 0 || i + 1 == n)) {
        VError("VContour::inq_vertex_normal -- an end point of an open contour has no normal\n");
        return VPoint2D(0.0, 0.0);
    }
    // Vertex i joins the edges i - 1 and i, so vertex 0 takes the closing edge n - 1. An open
    // contour's vertex 0 has already returned above.
    const unsigned before = i == 0 ? unsigned(n - 1) : i - 1;
    // Normals (0,-1) and (1,0) sum to (1,-1), which becomes about (0.707,-0.707). Opposite normals
    // cancel and give the zero point.
    return unit_or_zero(inq_normal(before) + inq_normal(i));
}

VPoint2D VContour::inq_inward_vertex_normal(unsigned i) const
{
    const VPoint2D n = inq_vertex_normal(i);
    return VPoint2D(-n.x, -n.y);
}

}  // namespace TavikVisionLib
