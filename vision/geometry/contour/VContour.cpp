// VContour: construction, editing, the operators, the segment list, the Qt
// polygons and the three stored forms.
#include "vision/geometry/contour/VContour.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/curve/VCubicSplineCurve2D.h"
#include "vision/geometry/rect/VRect.h"

#include <QPoint>
#include <QPointF>
#include <QPolygon>
#include <QPolygonF>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_point.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TavikVisionLib {

namespace {

// Filters for the constructors that take a vector, a rectangle or a curve. Order is kept, but each
// missing point shortens the result, so an index into the source need not fit the contour built
// from it.
void append_present(VPoint2DVec& target, const std::vector<VPoint2D>& source)
{
    for (const VPoint2D& p : source)
        if (p.set_flag)
            target.push_back(p);
}

// Room reserved ahead for a count read from a stream: enough for ordinary
// contours, never more than a small block whatever the count says.
constexpr int32_t stream_reserve_limit = 4096;

}  // namespace

VContour::VContour(const std::vector<VPoint2D>& points, bool closed) : closed_flag(closed)
{
    append_present(contour_points, points);
}

VContour::VContour(const VArray& points, bool closed) : closed_flag(closed)
{
    // The flag is already set by the initialiser, so an array of the wrong shape leaves an empty
    // contour that still carries the caller's closed value. The check must come first, since the
    // loop below reads rows 0 and 1 without looking.
    if (points.inq_no_rows() != 2 || points.inq_no_dims() > 2) {
        VError("VPoint2D::array_to_point_vector -- the array must be 2 x N");
        return;
    }
    const int n = points.inq_no_cols();
    contour_points.reserve(size_t(n));
    for (int j = 0; j < n; ++j)
        contour_points.push_back(VPoint2D(points.inq(0, j), points.inq(1, j)));
}

VContour::VContour(const VRect& rect) : closed_flag(true)
{
    // The corners go round the outline one after another, so the edge implied by the closed flag
    // is the one from bottom-left back to top-left. A corner that is missing is dropped like any
    // other point.
    append_present(contour_points,
                   {rect.inq_top_left(), rect.inq_top_right(), rect.inq_bottom_right(), rect.inq_bottom_left()});
}

VContour::VContour(const VCubicSplineCurve2D& curve) : closed_flag(curve.inq_ends_meet())
{
    if (curve.inq_no_segments() > 0)
        append_present(contour_points, curve.inq_points());
}

VContour::VContour(const VPoint2D& p1, const VPoint2D& p2, bool closed)
    : contour_points(p1, p2), closed_flag(closed)
{
}

VContour::VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, bool closed)
    : contour_points(p1, p2, p3), closed_flag(closed)
{
}

VContour::VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4, bool closed)
    : contour_points(p1, p2, p3, p4), closed_flag(closed)
{
}

VContour::VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4,
                   const VPoint2D& p5, bool closed)
    : contour_points(p1, p2, p3, p4, p5), closed_flag(closed)
{
}

VContour::VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4,
                   const VPoint2D& p5, const VPoint2D& p6, bool closed)
    : contour_points(std::vector<VPoint2D>{p1, p2, p3, p4, p5, p6}), closed_flag(closed)
{
}

VContour::VContour(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4,
                   const VPoint2D& p5, const VPoint2D& p6, const VPoint2D& p7, bool closed)
    : contour_points(std::vector<VPoint2D>{p1, p2, p3, p4, p5, p6, p7}), closed_flag(closed)
{
}

VPoint2D VContour::inq_point(unsigned i) const
{
    // The index is unsigned, so a negative int passed by a caller arrives as a huge value and is
    // caught by this one comparison.
    if (i >= contour_points.size()) {
        VError("VContour::inq_point -- the index is out of range\n");
        return VPoint2D();
    }
    return contour_points[i];
}

VPoint2D VContour::inq_last_point() const
{
    if (contour_points.empty())
        return VPoint2D();
    return contour_points.back();
}

bool VContour::set_point(unsigned i, const VPoint2D& p)
{
    if (i >= contour_points.size()) {
        VError("VContour::set_point -- index out of range\n");
        return false;
    }
    contour_points[i] = p;
    return true;
}

bool VContour::delete_point(unsigned i)
{
    if (i >= contour_points.size()) {
        VError("VContour::delete_point -- index out of range\n");
        return false;
    }
    // The points after i move down by one, so a caller deleting several by index must go from the
    // highest to the lowest.
    contour_points.erase(contour_points.begin() + i);
    return true;
}

void VContour::add_points(const VContour& other)
{
    // A copy first: the other contour may be this one.
    const VPoint2DVec added = other.contour_points;
    contour_points.insert(contour_points.end(), added.begin(), added.end());
}

VContour VContour::inq_sub_contour(int first, int last) const
{
    VContour r(false);
    const int n = inq_no_points();
    // With 5 points, (3, 10) becomes (3, 5) and gives points 3 and 4, while (-2, 2) becomes (0, 2)
    // and gives points 0 and 1. A negative last is not raised to 0, but it then fails the test
    // below and the result stays empty.
    first = std::max(first, 0);
    last = std::min(last, n);
    if (first < last)
        r.contour_points.assign(contour_points.begin() + first, contour_points.begin() + last);
    return r;
}

VContour VContour::inq_reversed() const
{
    VContour r = *this;
    // A closed contour keeps its outline but runs the other way and starts at its former last
    // point.
    std::reverse(r.contour_points.begin(), r.contour_points.end());
    return r;
}

bool VContour::operator==(const VContour& other) const
{
    // The comparison goes by position: the same closed polygon started at another vertex, or run
    // the other way, is not equal.
    return closed_flag == other.closed_flag && contour_points == other.contour_points;
}

VContour VContour::operator*(double s) const
{
    VContour r = *this;
    r *= s;
    return r;
}

VContour& VContour::operator*=(double s)
{
    // Scaling is about (0, 0), so a contour away from the origin moves as well as changing size.
    for (VPoint2D& p : contour_points)
        p *= s;
    return *this;
}

VContour VContour::operator+(const VPoint2D& offset) const
{
    VContour r = *this;
    r += offset;
    return r;
}

VContour& VContour::operator+=(const VPoint2D& offset)
{
    for (VPoint2D& p : contour_points)
        p += offset;
    return *this;
}

VContour VContour::operator-(const VPoint2D& offset) const
{
    VContour r = *this;
    // This goes through the point's binary operator, which is what makes every point present. The
    // header promises that for this form and not for -=, so the loop cannot simply be exchanged
    // for a call to it.
    for (VPoint2D& p : r.contour_points)
        p = p - offset;
    return r;
}

VContour& VContour::operator-=(const VPoint2D& offset)
{
    for (VPoint2D& p : contour_points)
        p -= offset;
    return *this;
}

void VContour::translate(const VPoint2D& offset)
{
    for (VPoint2D& p : contour_points)
        p = p + offset;
}

VContour VContour::operator+(const std::vector<VPoint2D>& points) const
{
    VContour r = *this;
    r += points;
    return r;
}

// A list on the right is appended, whereas a single point on the right moves the contour. Missing
// points are appended too, unlike in the constructor that takes the same kind of list.
VContour& VContour::operator+=(const std::vector<VPoint2D>& points)
{
    // The list may be this contour's own points, handed out by inq_points(). Inserting a vector's
    // own range into itself is not allowed, hence the copy.
    const std::vector<VPoint2D> added = points;
    contour_points.insert(contour_points.end(), added.begin(), added.end());
    return *this;
}

VContour VContour::inq_scaled(double sx, double sy) const
{
    VContour r = *this;
    // Only the coordinates are written, so the presence flags stay. If exactly one factor is
    // negative the contour is mirrored and its turning direction reverses.
    for (VPoint2D& p : r.contour_points) {
        p.x *= sx;
        p.y *= sy;
    }
    return r;
}

VContour VContour::inq_flipped_x(double width) const
{
    VContour r = *this;
    r.flip_x(width);
    return r;
}

VContour VContour::inq_flipped_y(double height) const
{
    VContour r = *this;
    r.flip_y(height);
    return r;
}

void VContour::flip_x(double width)
{
    // Columns 0 to width - 1 map onto each other: with width 10, x = 0 becomes 9 and x = 9 becomes
    // 0. The point order is kept, so the mirrored contour turns the other way.
    for (VPoint2D& p : contour_points)
        p = VPoint2D(width - 1.0 - p.x, p.y);
}

void VContour::flip_y(double height)
{
    for (VPoint2D& p : contour_points)
        p = VPoint2D(p.x, height - 1.0 - p.y);
}

VLineSegment2D VContour::inq_line_segment(unsigned i) const
{
    const size_t n = contour_points.size();
    // The last point of an open contour starts no segment. For 4 points, index 3 is refused when
    // open; when closed, the modulo below takes it back to point 0.
    if (i >= n || (!closed_flag && i + 1 == n)) {
        VError("VContour::inq_line_segment -- index out of range\n");
        return VLineSegment2D();
    }
    return VLineSegment2D(contour_points[i], contour_points[(i + 1) % n]);
}

std::vector<VLineSegment2D> VContour::inq_line_segments() const
{
    std::vector<VLineSegment2D> segments;
    const size_t n = contour_points.size();
    // Keeps the rule of n segments for a closed contour of n points: a single point gives one
    // default segment.
    if (closed_flag && n == 1) {
        segments.emplace_back();
        return segments;
    }
    if (n < 2)
        return segments;
    // At least two points remain here, so n - 1 cannot wrap round.
    segments.reserve(closed_flag ? n : n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        segments.emplace_back(contour_points[i], contour_points[i + 1]);
    // Two points closed give the edge back as well, as inq_line_segment(1)
    // does.
    if (closed_flag)
        segments.emplace_back(contour_points[n - 1], contour_points[0]);
    return segments;
}

namespace {

// Long point lists first lose the points that lie clearly inside the polygon
// of their extreme points in eight directions: those can be no vertex of
// the hull, nor on its outline, so the hull of the rest is the same, and
// sorting them is most of the work. Points within a small margin of that
// polygon's edges are kept for the exact algorithm to decide.
std::vector<size_t> hull_candidates(const VPoint2DVec& points)
{
    const size_t n = points.size();
    std::vector<size_t> keep;
    // The eight extremes: x, x + y, y, y - x ... at their largest and smallest.
    size_t best[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // The value of point i in direction k, the directions being 45 degrees apart. The negated
    // forms let one search for the largest value find the smallest x, y and so on as well.
    auto key = [&](size_t i, int k) {
        const double x = points[i].x, y = points[i].y;
        switch (k) {
        case 0: return x;
        case 1: return x + y;
        case 2: return y;
        case 3: return y - x;
        case 4: return -x;
        case 5: return -x - y;
        case 6: return -y;
        default: return x - y;
        }
    };
    // The strict comparison keeps the earliest point on ties, and one point may be the extreme in
    // several directions.
    for (size_t i = 1; i < n; ++i)
        for (int k = 0; k < 8; ++k)
            if (key(i, k) > key(best[k], k))
                best[k] = i;
    double scale = 0.0;
    for (size_t k : best)
        scale = std::max({scale, std::fabs(points[k].x), std::fabs(points[k].y)});
    // With an infinite coordinate the margin and the edge products mean nothing, so every index is
    // returned and nothing is filtered out.
    if (!std::isfinite(scale)) {
        keep.resize(n);
        for (size_t i = 0; i < n; ++i)
            keep[i] = i;
        return keep;
    }
    // The extremes in this order go round the point set counter-clockwise
    // in a y-up frame; inside lies to the left of every edge.
    const double margin = 1e-9 * scale * scale + 1e-300;
    keep.reserve(n / 8 + 16);
    for (size_t i = 0; i < n; ++i) {
        const double x = points[i].x, y = points[i].y;
        bool inside = true;
        for (int k = 0; k < 8 && inside; ++k) {
            const VPoint2D& a = points[best[k]];
            const VPoint2D& b = points[best[(k + 1) % 8]];
            // Positive when the point lies left of the edge from a to b: for a = (0, 0), b = (10,
            // 0) and the point (5, 2) it is 10 * 2 - 0 = 20. The margin grows with the square of
            // the scale because this is a product of two lengths; at coordinates around 1000 it is
            // about 0.001.
            const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
            // A point is dropped only if it passes this for all eight edges. A zero-length edge
            // gives 0 and a NaN coordinate compares false, so in both cases the point is kept,
            // which costs time but cannot change the hull.
            inside = cross > margin;
        }
        if (!inside)
            keep.push_back(i);
    }
    return keep;
}

}  // namespace

VContour VContour::inq_convex_hull() const
{
    namespace bg = boost::geometry;
    using Point = bg::model::d2::point_xy<double>;
    bg::model::multi_point<Point> cloud;
    // Up to 64 points go straight to the library; longer lists are thinned out first. Both
    // branches must lead to the same hull, so the filter may only drop points that cannot lie on
    // it.
    if (contour_points.size() > 64) {
        const std::vector<size_t> candidates = hull_candidates(contour_points);
        cloud.reserve(candidates.size());
        for (size_t i : candidates)
            cloud.emplace_back(contour_points[i].x, contour_points[i].y);
    } else {
        cloud.reserve(contour_points.size());
        for (const VPoint2D& p : contour_points)
            cloud.emplace_back(p.x, p.y);
    }
    bg::model::polygon<Point> hull;
    // Without points the hull stays empty and the result is a closed contour with no points.
    if (!cloud.empty())
        bg::convex_hull(cloud, hull);
    VContour result(true);
    const auto& ring = hull.outer();
    size_t n = ring.size();
    // Boost's default polygon is closed and repeats its first point at the end, which a VContour
    // must not do. Exact comparison is enough, and the size test comes first because front() and
    // back() need a ring that is not empty.
    if (n > 1 && bg::get<0>(ring.front()) == bg::get<0>(ring.back()) &&
        bg::get<1>(ring.front()) == bg::get<1>(ring.back()))
        --n;
    result.contour_points.reserve(n);
    for (size_t i = 0; i < n; ++i)
        result.contour_points.push_back(VPoint2D(bg::get<0>(ring[i]), bg::get<1>(ring[i])));
    return result;
}

QPolygonF VContour::inq_polygon() const
{
    QPolygonF polygon;
    polygon.reserve(inq_no_points());
    // Missing points are passed on like the others and the first point is not repeated, so neither
    // the presence flags nor the closed flag can be read from the polygon.
    for (const VPoint2D& p : contour_points)
        polygon.append(QPointF(p.x, p.y));
    return polygon;
}

QPolygon VContour::inq_int_polygon() const
{
    QPolygon polygon;
    polygon.reserve(inq_no_points());
    // Rounding 2.5 gives 3 and -2.5 gives -3. Points close together may fall on the same integer
    // point; they are all kept, so indices still match the contour.
    for (const VPoint2D& p : contour_points)
        polygon.append(QPoint(VRound(p.x), VRound(p.y)));
    return polygon;
}

VXmlNode VContour::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("Contour"));
    node.add_property("closed_flag", closed_flag);
    // The cast hands the points over as the plain vector type that read_from_xml asks for under
    // the same name.
    node.add_property("contour_points", static_cast<const std::vector<VPoint2D>&>(contour_points), destination);
    return node;
}

bool VContour::read_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("closed_flag", closed_flag);
    // The points are read into a local list, so an element without them empties the contour, while
    // the flag is read straight into the member and survives when absent. The result is true
    // either way and says nothing about what was found.
    std::vector<VPoint2D> points;
    node.inq_prop_val("contour_points", points);
    contour_points = VPoint2DVec(points);
    return true;
}

bool VContour::write(VFile& file) const
{
    // Points first, then the flag, the order read(VFile&) expects; the stream record has them the
    // other way round. A failed point write skips the flag.
    return file.write(contour_points) && file.write(closed_flag);
}

bool VContour::read(VFile& file)
{
    // Both parts are read into locals and moved in together, so a failure cannot leave new points
    // with the old flag.
    VPoint2DVec points;
    bool closed = false;
    if (!file.read(points) || !file.read(closed))
        return false;
    contour_points = std::move(points);
    closed_flag = closed;
    return true;
}

void VContour::write(ZWStream& stream) const
{
    stream.write_bool(closed_flag);
    contour_points.write(stream);
}

bool VContour::read(ZRStream& stream)
{
    bool closed = false;
    int32_t count = 0;
    // A negative count is refused here, before the conversion to size_t below would turn it into
    // an enormous one.
    if (!stream.read_bool(closed) || !stream.read_int32(count) || count < 0)
        return false;
    VPoint2DVec points;
    // A count of 1000000 reserves room for 4096 points only; beyond that the list grows as points
    // really arrive.
    points.reserve(size_t(std::min(count, stream_reserve_limit)));
    for (int32_t i = 0; i < count; ++i) {
        VPoint2D p;
        // A failure leaves this contour as it was, but the stream has already moved past the bytes
        // read, so the caller cannot simply try again from the same place.
        if (!p.read(stream))
            return false;
        points.push_back(p);
    }
    contour_points = std::move(points);
    closed_flag = closed;
    return true;
}

}  // namespace TavikVisionLib
