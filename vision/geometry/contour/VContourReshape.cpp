// VContour: new shapes from a contour. Scaling about the centroid, offsets
// along the vertex normals, Melkman's hull of a simple polyline and
// simplification within a distance tolerance. The sources never change.
#include "vision/geometry/contour/VContour.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <cmath>
#include <deque>

namespace TavikVisionLib {

namespace {

double turn(const VPoint2D& a, const VPoint2D& b, const VPoint2D& q)
{
    return (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
}

constexpr double hull_tolerance = 0.001;

// q strictly left of a -> b, beyond the tolerance.
bool is_left(const VPoint2D& a, const VPoint2D& b, const VPoint2D& q)
{
    const double t = turn(a, b, q);
    return t > 0.0 && !VIsClose(t, 0.0, hull_tolerance);
}

// q left of a -> b or within the tolerance of the line.
bool is_left_or_on(const VPoint2D& a, const VPoint2D& b, const VPoint2D& q)
{
    const double t = turn(a, b, q);
    return t > 0.0 || VIsClose(t, 0.0, hull_tolerance);
}

// Every vertex moved by sign x distance along its outward vertex normal,
// the normals all taken from the source.
VContour offset_vertices(const VContour& source, double signed_distance)
{
    VContour result = source;
    if (!source.inq_is_closed())
        return result;
    const unsigned n = unsigned(source.inq_no_points());
    // Each edge normal once; vertex i joins the edges i - 1 and i.
    std::vector<VPoint2D> edge_normals(n);
    for (unsigned i = 0; i < n; ++i)
        edge_normals[i] = source.inq_normal(i);
    for (unsigned i = 0; i < n; ++i) {
        const VPoint2D sum = edge_normals[i == 0 ? n - 1 : i - 1] + edge_normals[i];
        const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y);
        // Edges that fold back onto each other cancel: such a vertex stays.
        const VPoint2D v = length > 0.0 ? VPoint2D(sum.x / length, sum.y / length) : VPoint2D(0.0, 0.0);
        const VPoint2D& p = source.contour_points[i];
        result.contour_points[i] = VPoint2D(p.x + signed_distance * v.x, p.y + signed_distance * v.y);
    }
    return result;
}

double largest_distance(const std::vector<VPoint2D>& run, const VPoint2D& from, const VPoint2D& to)
{
    const VArray d = VLineSegment2D(from, to).inq_distances(run);
    double best = 0.0;
    for (int i = 0; i < d.inq_count(); ++i)
        best = std::max(best, d.inq(i));
    return best;
}

}  // namespace

VContour VContour::inq_expand_contour(double factor) const
{
    if (!closed_flag)
        VError("VContour::inq_expand_contour only works for closed contours\n");
    VPoint2D c = inq_centroid();
    if (!closed_flag)
        c = VPoint2D(0.0, 0.0);
    VContour result(true);
    result.contour_points.reserve(contour_points.size());
    for (const VPoint2D& p : contour_points)
        result.contour_points.push_back(VPoint2D((p.x - c.x) * factor + c.x, (p.y - c.y) * factor + c.y));
    return result;
}

VContour VContour::inq_grown(double distance) const { return offset_vertices(*this, distance); }

void VContour::grow(double distance) { *this = offset_vertices(*this, distance); }

VContour VContour::inq_shrunk(double distance) const { return offset_vertices(*this, -distance); }

void VContour::shrink(double distance) { *this = offset_vertices(*this, -distance); }

VContour VContour::inq_simple_convex_hull() const
{
    const size_t n = contour_points.size();
    if (n <= 2)
        return *this;
    const VPoint2DVec& p = contour_points;
    std::deque<VPoint2D> d;
    if (is_left(p[0], p[1], p[2]))
        d = {p[2], p[0], p[1], p[2]};
    else
        d = {p[2], p[1], p[0], p[2]};
    for (size_t i = 3; i < n; ++i) {
        const VPoint2D& v = p[i];
        const size_t top = d.size() - 1;
        if (is_left_or_on(d[0], d[1], v) && is_left_or_on(d[top - 1], d[top], v))
            continue;
        while (d.size() >= 2 && !is_left(d[d.size() - 2], d[d.size() - 1], v))
            d.pop_back();
        d.push_back(v);
        while (d.size() >= 2 && !is_left(d[0], d[1], v))
            d.pop_front();
        d.push_front(v);
    }
    VContour result(true);
    result.contour_points.assign(d.begin(), d.end() - 1);
    return result;
}

VContour VContour::inq_simplified(double tolerance) const
{
    const size_t n = contour_points.size();
    if (n <= 2)
        return *this;
    const VPoint2DVec& p = contour_points;
    VContour result(closed_flag);
    result.contour_points.push_back(p[0]);
    VPoint2D anchor = p[0];
    std::vector<VPoint2D> run{p[1]};
    for (size_t i = 2; i < n; ++i) {
        const double d = largest_distance(run, anchor, p[i]);
        if (tolerance > d) {
            run.push_back(p[i]);
        } else if (i + 1 < n) {
            anchor = run.back();
            result.contour_points.push_back(anchor);
            run.assign(1, p[i]);
        }
    }
    if (closed_flag) {
        if (tolerance < largest_distance(run, anchor, p[0]))
            result.contour_points.push_back(run.back());
    } else {
        result.contour_points.push_back(p[n - 1]);
    }
    return result;
}

}  // namespace TavikVisionLib
