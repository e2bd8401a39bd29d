// VLineSegment2D: points along a segment, distances, intersections, the raster
// mask and clipping, the questions asked of lists of segments, and the XML
// element.
#include "vision/geometry/segment/VLineSegment2D.h"

#include "foundation/system/ZProcessor.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/rect/VRect.h"

#include <QLineF>
#include <QPointF>

#include <omp.h>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Below this many points a distance list is measured on the calling thread:
// starting the team would cost more than it saves.
constexpr int parallel_distance_threshold = 1 << 14;

// Positive when v lies on the +90 degree side of u, as for (1, 0) and (0, 1), negative on the
// other side, and 0 when they are parallel or one of them is zero.
double cross(const VPoint2D& u, const VPoint2D& v) { return u.x * v.y - u.y * v.x; }

// Whether p lies on the segment from start along direction (of the given
// length). A point on start itself counts: its direction is undefined, and
// leaving it out would let two segments that share their first points pass
// as apart.
bool lies_on(const VPoint2D& start, const VPoint2D& direction, double length, const VPoint2D& p)
{
    const VPoint2D d = p - start;
    const double a = d.inq_norm();
    // This bounds the distance from start but not the side, so a point behind start can pass here;
    // its cosine of -1 rejects it below. With a zero length any p other than start leaves here,
    // before the division by length.
    if (a > length)
        return false;
    if (a == 0.0)
        return true;
    // A cosine within 1e-10 of 1 allows an angle of about 1.4e-5 radians, so 1000 units from start
    // a point may lie about 0.014 to the side and still count.
    const double cosine = (direction.x / length) * (d.x / a) + (direction.y / length) * (d.y / a);
    return VIsClose(cosine, 1.0, 1e-10);
}

// The crossing of the infinite lines through two pairs of points, from their
// implicit forms a x + b y + c = 0; missing (0, 0) for parallel lines.
VPoint2D line_crossing(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& q1, const VPoint2D& q2)
{
    const double a1 = p1.y - p2.y;
    const double b1 = p2.x - p1.x;
    const double c1 = p1.x * p2.y - p2.x * p1.y;
    const double a2 = q1.y - q2.y;
    const double b2 = q2.x - q1.x;
    const double c2 = q1.x * q2.y - q2.x * q1.y;
    // e is the cross product of the two directions, hence 0 when they are parallel or one pair of
    // points coincides. For (0, 0)-(2, 2) and (0, 2)-(2, 0), e is -8 and the crossing is (-8 / -8,
    // -8 / -8) = (1, 1).
    const double e = a1 * b2 - a2 * b1;
    if (e == 0.0)
        return VPoint2D();
    return VPoint2D((c2 * b1 - c1 * b2) / e, (c1 * a2 - c2 * a1) / e);
}

// The one distance calculation behind both inq_distance and inq_distances, so single points and
// lists agree. It finds the foot of the perpendicular as t, moves it to an end where that end is
// not extended, and measures from there. For (0, 0)-(4, 0) and p = (6, 3), t is 24 / 16 = 1.5: the
// distance is sqrt(13) from the end (4, 0), or 3 with extend_end.
struct DistanceRule {
    VPoint2D p1, p2, dir;
    double len2;
    bool degenerate, extend_start, extend_end;

    double operator()(const VPoint2D& p, double* t_out) const
    {
        const double dx = p.x - p1.x;
        const double dy = p.y - p1.y;
        // Returning here avoids dividing by a len2 of about 0. It also leaves *t_out untouched, so
        // a caller that reads it must set it beforehand.
        if (degenerate)
            return std::sqrt(dx * dx + dy * dy);
        const double t = (dir.x * dx + dir.y * dy) / len2;
        if (t_out != nullptr)
            *t_out = t;
        double rx, ry;
        if (t < 0.0 && !extend_start) {
            rx = p1.x;
            ry = p1.y;
        } else if (t > 1.0 && !extend_end) {
            rx = p2.x;
            ry = p2.y;
        } else {
            rx = p1.x + dir.x * t;
            ry = p1.y + dir.y * t;
        }
        const double ex = p.x - rx;
        const double ey = p.y - ry;
        return std::sqrt(ex * ex + ey * ey);
    }
};

VArray vector_2x1(const VPoint2D& p)
{
    VArray a(2, 1);
    a.set(0, p.x);
    a.set(1, p.y);
    return a;
}

// One end from either form: a 2 x 1 array child, or point attributes.
bool read_end(const VXmlNode& node, const char* key, VPoint2D& end)
{
    // An array child takes precedence: if it is present but unreadable or does not hold two
    // values, the read fails instead of falling back to the attributes.
    if (node.inq_has_child(key)) {
        VArray a;
        if (!node.inq_prop_val(key, a) || a.inq_count() != 2)
            return false;
        end = VPoint2D(a.inq(0), a.inq(1));
        return true;
    }
    return node.inq_prop_val(key, end);
}

}  // namespace

VLineSegment2D::VLineSegment2D(const VPoint2D& p1, const VPoint2D& p2) { set(p1, p2); }

void VLineSegment2D::set(const VPoint2D& p1, const VPoint2D& p2)
{
    point_1 = p1;
    point_2 = p2;
    update();
}

void VLineSegment2D::set_point_1(const VPoint2D& p)
{
    point_1 = p;
    update();
}

void VLineSegment2D::set_point_2(const VPoint2D& p)
{
    point_2 = p;
    update();
}

// Has to run after every change that is not a plain move. The ends are public, so code that
// assigns them directly, without a setter, leaves direction and length describing the old segment.
void VLineSegment2D::update()
{
    direction = point_2 - point_1;
    length = direction.inq_norm();
}

bool VLineSegment2D::is_degenerate() const { return VIsClose(length, 0.0, 1e-20); }

bool VLineSegment2D::operator==(const VLineSegment2D& other) const
{
    return point_1 == other.point_1 && point_2 == other.point_2;
}

VLineSegment2D VLineSegment2D::operator+(const VPoint2D& offset) const
{
    VLineSegment2D r = *this;
    r += offset;
    return r;
}

VLineSegment2D& VLineSegment2D::operator+=(const VPoint2D& offset)
{
    point_1 += offset;
    point_2 += offset;
    return *this;
}

VLineSegment2D& VLineSegment2D::operator-=(const VPoint2D& offset)
{
    point_1 -= offset;
    point_2 -= offset;
    return *this;
}

VLineSegment2D& VLineSegment2D::operator*=(double factor)
{
    point_1 *= factor;
    point_2 *= factor;
    // A negative factor turns the direction round while the length stays positive, so both are
    // derived afresh from the ends.
    update();
    return *this;
}

QLineF VLineSegment2D::inq_qline() const { return QLineF(point_1.x, point_1.y, point_2.x, point_2.y); }

VRect VLineSegment2D::inq_bounding_rect() const
{
    return VRect(VPoint2D(std::min(point_1.x, point_2.x), std::min(point_1.y, point_2.y)),
                 VPoint2D(std::max(point_1.x, point_2.x), std::max(point_1.y, point_2.y)));
}

VPoint2D VLineSegment2D::inq_mid_point() const { return (point_1 + point_2) / 2.0; }

VPoint2D VLineSegment2D::inq_point_at(double t) const { return point_1 + direction * t; }

double VLineSegment2D::inq_parameter(const VPoint2D& p) const
{
    // One division by length gives the distance along the segment, the second turns it into a
    // fraction: for (0, 0)-(4, 0) and p = (3, 5) it is 12 / 16 = 0.75. A zero length gives no
    // usable number, which is why inq_closest_point tests is_degenerate() first.
    return direction.inq_dot(p - point_1) / (length * length);
}

VPoint2D VLineSegment2D::inq_projection(const VPoint2D& p) const { return inq_point_at(inq_parameter(p)); }

VPoint2D VLineSegment2D::inq_closest_point(const VPoint2D& p) const
{
    if (is_degenerate())
        return point_1;
    const double t = inq_parameter(p);
    if (t <= 0.0)
        return point_1;
    if (t >= 1.0)
        return point_2;
    return inq_point_at(t);
}

VPoint2D VLineSegment2D::inq_unit_direction() const { return direction / length; }

VPoint2D VLineSegment2D::inq_normal(bool flip) const
{
    // For the direction (1, 0) the flipped normal is (0, -1) and the other (0, 1). The length must
    // not be 0, as both are divided by it.
    if (flip)
        return VPoint2D(direction.y, -direction.x) / length;
    return VPoint2D(-direction.y, direction.x) / length;
}

std::vector<VPoint2D> VLineSegment2D::inq_equidistant_points(unsigned no_seg) const
{
    std::vector<VPoint2D> points;
    if (no_seg == 0) {
        VError("VLineSegment2D::inq_equidistant_points -- no_seg should be greater than zero");
        return points;
    }
    const double step = 1.0 / no_seg;
    points.reserve(size_t(no_seg) + 1);
    for (unsigned i = 0; i <= no_seg; ++i) {
        // The weight comes from the index instead of a running sum, so rounding does not build up
        // along the list. With no_seg = 4 the weights of point_1 are 1, 0.75, 0.5, 0.25 and 0.
        const double w = 1.0 - i * step;
        points.push_back(point_1 * w + point_2 * (1.0 - w));
    }
    return points;
}

double VLineSegment2D::inq_distance(const VPoint2D& p, bool extend_start, bool extend_end, double* t_out) const
{
    const DistanceRule rule{point_1, point_2, direction, length * length, is_degenerate(), extend_start, extend_end};
    return rule(p, t_out);
}

VArray VLineSegment2D::inq_distances(const std::vector<VPoint2D>& points, bool extend_start, bool extend_end) const
{
    const int n = int(points.size());
    VArray result(1, n);
    double* out = result.inq_data_ptr();
    const VPoint2D* in = points.data();
    const DistanceRule rule{point_1, point_2, direction, length * length, is_degenerate(), extend_start, extend_end};
    // Each thread writes its own elements. Inside another parallel loop the
    // threads are already busy, so the loop stays on the calling thread.
    const bool parallel = n >= parallel_distance_threshold && inq_worker_count() > 1 && !omp_in_parallel();
#pragma omp parallel for num_threads(inq_worker_count()) schedule(static) if (parallel)
    for (int i = 0; i < n; ++i)
        out[i] = rule(in[i], nullptr);
    return result;
}

double VLineSegment2D::inq_segment_distance(const VLineSegment2D& other) const
{
    // Crossing segments must be caught first, since their ends can all be far from the other
    // segment: (0, 0)-(2, 2) and (0, 2)-(2, 0) would give sqrt(2). When they do not cross, the
    // shortest gap always starts at an end, so four distances are enough.
    if (inq_intersects(other))
        return 0.0;
    return VMin(other.inq_distance(point_2), other.inq_distance(point_1), inq_distance(other.point_2),
                inq_distance(other.point_1));
}

bool VLineSegment2D::inq_contains(const VPoint2D& p) const { return lies_on(point_1, direction, length, p); }

bool VLineSegment2D::inq_intersects(const VLineSegment2D& other) const
{
    // Touching and overlapping segments are settled by these end tests, because the sign tests
    // below count a cross product of 0 as not negative and could miss them.
    if (lies_on(point_1, direction, length, other.point_1) || lies_on(point_1, direction, length, other.point_2))
        return true;
    if (other.inq_contains(point_1) || other.inq_contains(point_2))
        return true;
    // The segments cross when each has its ends on opposite sides of the other's line. For (0,
    // 0)-(2, 2) and (0, 2)-(2, 0), s1 = 4 and s2 = -4, then u1 = -4 and u2 = 4. One pair alone
    // would also accept a segment that passes beyond the other's end.
    const double s1 = cross(direction, other.point_1 - point_1);
    const double s2 = cross(direction, other.point_2 - point_1);
    if ((s1 < 0.0) == (s2 < 0.0))
        return false;
    const double u1 = cross(other.direction, point_1 - other.point_1);
    const double u2 = cross(other.direction, point_2 - other.point_1);
    return (u1 < 0.0) != (u2 < 0.0);
}

bool VLineSegment2D::inq_intersects_qt(const VLineSegment2D& other) const
{
    return inq_qline().intersects(other.inq_qline(), nullptr) == QLineF::BoundedIntersection;
}

VPoint2D VLineSegment2D::inq_qt_intersection(const VLineSegment2D& other) const
{
    QPointF p;
    // Qt also reports crossings that lie beyond the ends, as unbounded, so the kind has to be
    // compared before p is used.
    if (inq_qline().intersects(other.inq_qline(), &p) != QLineF::BoundedIntersection)
        return VPoint2D();
    return VPoint2D(p.x(), p.y());
}

VPoint2D VLineSegment2D::inq_intersection(const VLineSegment2D& other) const
{
    if (!inq_intersects(other))
        return VPoint2D();
    // Parallel segments that overlap do intersect but have no single crossing, so this can still
    // return the missing point. A missing result therefore does not prove that the segments are
    // apart.
    return line_crossing(point_1, point_2, other.point_1, other.point_2);
}

bool VLineSegment2D::inq_is_parallel(const VLineSegment2D& other) const
{
    return cross(direction, other.direction) == 0.0;
}

// The positive side is the one inq_normal(false) points to. A point exactly on the line is on
// neither side.
bool VLineSegment2D::inq_is_on_positive_side(const VPoint2D& p) const { return cross(direction, p - point_1) > 0.0; }

bool VLineSegment2D::inq_is_on_negative_side(const VPoint2D& p) const { return cross(direction, p - point_1) < 0.0; }

bool VLineSegment2D::inq_touches(const VRect& rect) const
{
    // A segment wholly inside crosses no edge, so the loop below would not find it.
    if (rect.inq_contains(*this))
        return true;
    for (const VLineSegment2D& edge : VContour(rect).inq_line_segments())
        if (edge.inq_intersects(*this))
            return true;
    return false;
}

VArray VLineSegment2D::inq_mask(int rows, int cols) const
{
    VArray mask(std::max(rows, 0), std::max(cols, 0));
    if (rows <= 0 || cols <= 0)
        return mask;
    const double n = std::ceil(length);
    // Written as a negation so that a NaN length stops here as well as a zero one; the unit
    // direction below needs a length above 0.
    if (!(n > 0.0))
        return mask;
    const VPoint2D u = inq_unit_direction();
    // Samples inside the mask form one run of k along the ray; only that run
    // (widened by a sample each side against rounding) is visited, so a
    // segment far longer than the mask costs no more than one across it.
    double lo = 0.0;
    // Samples run from k = 0 to n - 1: a length of 4.2 gives five of them, and so does a length of
    // 5, whose last sample lies one pixel short of point_2.
    double hi = n - 1.0;
    // Narrows [lo, hi] to the k for which start + step * k lies in [0, size) on one axis. With
    // start = -100, step = 1 and size = 50 the bounds are 100 and 150, widened to 99 and 151. On
    // an axis with no movement the start decides alone; since lo is at least 0, setting hi to -1
    // empties the run.
    const auto narrow = [&lo, &hi](double start, double step, double size) {
        if (step == 0.0) {
            if (!(start >= 0.0 && start < size))
                hi = -1.0;
            return;
        }
        double a = (0.0 - start) / step;
        double b = (size - start) / step;
        // A negative step reaches the far side first, which reverses the two bounds.
        if (a > b)
            std::swap(a, b);
        lo = std::max(lo, std::floor(a) - 1.0);
        hi = std::min(hi, std::ceil(b) + 1.0);
    };
    narrow(point_1.x, u.x, cols);
    narrow(point_1.y, u.y, rows);
    if (!(lo <= hi))
        return mask;
    for (double k = lo; k <= hi; k += 1.0) {
        const double qx = point_1.x + u.x * k;
        const double qy = point_1.y + u.y * k;
        // The widened run can hold samples just outside, so each is tested again. The test is on
        // the doubles because int(-0.5) is 0 and would mark the first row or column.
        if (qx >= 0.0 && qx < cols && qy >= 0.0 && qy < rows)
            mask.set(int(qy), int(qx), 1.0);
    }
    return mask;
}

VLineSegment2D VLineSegment2D::inq_clipped(const VRect& rect) const
{
    const bool in1 = rect.inq_contains(point_1);
    const bool in2 = rect.inq_contains(point_2);
    if (in1 && in2)
        return *this;
    // This also covers a segment that passes right through the rectangle with both ends outside.
    if (!in1 && !in2)
        return VLineSegment2D();
    // The outside end moves to where the segment's line meets the outline.
    // Of the crossings (rounded to whole numbers) that lie in the rectangle,
    // one between the segment's ends is taken first, else the first in edge
    // order.
    const VPoint2D corners[4] = {rect.inq_top_left(), rect.inq_bottom_left(), rect.inq_bottom_right(),
                                 rect.inq_top_right()};
    VPoint2D chosen;
    bool chosen_on_segment = false;
    for (int i = 0; i < 4 && !chosen_on_segment; ++i) {
        const VPoint2D c = line_crossing(point_1, point_2, corners[i], corners[(i + 1) % 4]);
        if (!c.set_flag)
            continue;
        // t is taken from the exact crossing, so rounding the point cannot change whether it
        // counts as between the ends.
        const double t = inq_parameter(c);
        const VPoint2D rounded(VRound(c.x), VRound(c.y));
        if (!rect.inq_contains(rounded))
            continue;
        const bool on_segment = t >= 0.0 && t <= 1.0;
        // A crossing beyond the ends is kept just as a fallback: a later one on the segment
        // replaces it and ends the loop, while a later one off the segment does not.
        if (!chosen.set_flag || on_segment) {
            chosen = rounded;
            chosen_on_segment = on_segment;
        }
    }
    // The inside end keeps its place as first or second point, so the clipped segment is listed in
    // the same order as this one.
    return in1 ? VLineSegment2D(point_1, chosen) : VLineSegment2D(chosen, point_2);
}

std::vector<VPoint2D> VLineSegment2D::inq_line_crossings(const std::vector<VLineSegment2D>& segments,
                                                         const QLineF& line)
{
    std::vector<VPoint2D> crossings;
    for (const VLineSegment2D& s : segments) {
        QPointF p;
        // The line counts as infinite, so crossings beyond its two points are accepted too; the
        // test on t then restricts them to the segment s.
        if (s.inq_qline().intersects(line, &p) == QLineF::NoIntersection)
            continue;
        const VPoint2D q(p.x(), p.y());
        const double t = s.inq_parameter(q);
        if (t >= 0.0 && t <= 1.0)
            crossings.push_back(q);
    }
    return crossings;
}

double VLineSegment2D::inq_normal_distance(const std::vector<VLineSegment2D>& a, const std::vector<VLineSegment2D>& b)
{
    double best = 1e10;
    for (const VLineSegment2D& s : a) {
        const VPoint2D m = s.inq_mid_point();
        const VPoint2D n = s.inq_normal(true);
        // The two points, one unit apart, serve to fix position and direction. As
        // inq_line_crossings treats the line as infinite, crossings behind the mid point count as
        // well as those in front.
        const QLineF line(m.x, m.y, m.x + n.x, m.y + n.y);
        for (const VPoint2D& c : inq_line_crossings(b, line))
            best = std::min(best, m.inq_dist(c));
    }
    return best;
}

double VLineSegment2D::inq_normal_distance(const std::vector<VLineSegment2D>& a, const VRect& rect)
{
    return inq_normal_distance(a, rect.inq_edges());
}

VXmlNode VLineSegment2D::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("LineSegment2D"));
    // The arrays hold x and y alone, so the flags of the ends are not written.
    node.add_property("point_1", vector_2x1(point_1), destination);
    node.add_property("point_2", vector_2x1(point_2), destination);
    return node;
}

bool VLineSegment2D::read_from_xml(const VXmlNode& node)
{
    // If point_1 fails, point_2 is not read; if point_2 fails, point_1 has already been replaced.
    // The update that follows therefore runs on failure too, to keep direction and length in step
    // with the ends.
    const bool found = read_end(node, "point_1", point_1) && read_end(node, "point_2", point_2);
    update();
    return found;
}

}  // namespace TavikVisionLib
