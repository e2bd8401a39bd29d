// VContour: difference, intersection and union of two closed contours and
// their areas, through Boost.Geometry's overlay. A contour becomes a polygon
// with a clockwise, closed outer ring and no holes; each result polygon comes
// back as the closed contour of its outer ring.
//
// A ring that crosses itself is no polygon, and the overlay answers it with
// nothing at all rather than an exception, so both inputs are checked first:
// an invalid one is reported with the check's reason. What the overlay still
// throws on (turn errors) stops here too: reported with its text and answered
// with an empty list or area 0, so that a caller inside a parallel loop is
// never left with an exception in flight.
#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/contour/VContourBoost.h"

#include "vision/core/diagnostics/VError.h"

#include <boost/geometry.hpp>

#include <exception>
#include <string>
#include <vector>

namespace TavikVisionLib {

namespace bg = boost::geometry;

namespace {

using PolygonList = std::vector<VBoostPolygon>;

enum class Overlay { difference, intersection, union_ };

const char* method_name(Overlay kind, bool area)
{
    switch (kind) {
    case Overlay::difference:
        return "inq_difference";
    case Overlay::intersection:
        return area ? "inq_intersection_area" : "inq_intersection";
    case Overlay::union_:
        return area ? "inq_union_area" : "inq_union";
    }
    return "";
}

// False, reported, when the library refused the input; the list is then
// empty.
bool run_overlay(const VContour& a, const VContour& b, Overlay kind, bool area, PolygonList& out)
{
    out.clear();
    try {
        const VBoostPolygon pa = a.inq_boost_polygon();
        const VBoostPolygon pb = b.inq_boost_polygon();
        for (const VBoostPolygon* p : {&pa, &pb}) {
            std::string reason;
            if (!bg::is_valid(*p, reason)) {
                VError("VContour::%s -- the %s contour is not a simple polygon: %s\n", method_name(kind, area),
                       p == &pa ? "first" : "second", reason.c_str());
                return false;
            }
        }
        switch (kind) {
        case Overlay::difference:
            bg::difference(pa, pb, out);
            break;
        case Overlay::intersection:
            bg::intersection(pa, pb, out);
            break;
        case Overlay::union_:
            bg::union_(pa, pb, out);
            break;
        }
        return true;
    } catch (const std::exception& e) {
        out.clear();
        VError("VContour::%s -- %s\n", method_name(kind, area), e.what());
    } catch (...) {
        out.clear();
        VError("VContour::%s -- the polygon library failed\n", method_name(kind, area));
    }
    return false;
}

ContourVec overlay_contours(const VContour& a, const VContour& b, Overlay kind)
{
    ContourVec result;
    if (!a.inq_is_closed() || !b.inq_is_closed())
        return result;
    PolygonList polygons;
    if (!run_overlay(a, b, kind, false, polygons))
        return result;
    for (const VBoostPolygon& p : polygons)
        result.add_contour(VContour::from_boost_polygon(p));
    return result;
}

double overlay_area(const VContour& a, const VContour& b, Overlay kind)
{
    PolygonList polygons;
    if (!run_overlay(a, b, kind, true, polygons))
        return 0.0;
    double sum = 0.0;
    for (const VBoostPolygon& p : polygons)
        sum += bg::area(p);
    return sum;
}

}  // namespace

VBoostPolygon VContour::inq_boost_polygon() const
{
    VBoostPolygon polygon;
    auto& ring = polygon.outer();
    const int n = inq_no_points();
    ring.reserve(size_t(n) + 1);
    if (inq_is_clockwise()) {
        for (int i = 0; i < n; ++i)
            ring.emplace_back(contour_points[size_t(i)].x, contour_points[size_t(i)].y);
    } else {
        for (int i = n - 1; i >= 0; --i)
            ring.emplace_back(contour_points[size_t(i)].x, contour_points[size_t(i)].y);
    }
    // Both ends are read as points, so an empty contour gives their reports.
    const VPoint2D first = inq_point(0);
    const VPoint2D last = inq_point(unsigned(n - 1));
    if (n > 0 && (first.x != last.x || first.y != last.y))
        ring.push_back(ring.front());
    return polygon;
}

VContour VContour::from_boost_polygon(const VBoostPolygon& polygon)
{
    VContour result(true);
    const auto& ring = polygon.outer();
    const size_t k = ring.size();
    if (k < 2)
        return result;
    result.contour_points.reserve(k);
    for (size_t i = 0; i + 1 < k; ++i)
        result.contour_points.push_back(VPoint2D(bg::get<0>(ring[i]), bg::get<1>(ring[i])));
    if (bg::get<0>(ring[k - 1]) != bg::get<0>(ring[0]) || bg::get<1>(ring[k - 1]) != bg::get<1>(ring[0]))
        result.contour_points.push_back(VPoint2D(bg::get<0>(ring[k - 1]), bg::get<1>(ring[k - 1])));
    return result;
}

ContourVec VContour::inq_difference(const VContour& other) const
{
    return overlay_contours(*this, other, Overlay::difference);
}

ContourVec VContour::inq_intersection(const VContour& other) const
{
    return overlay_contours(*this, other, Overlay::intersection);
}

ContourVec VContour::inq_union(const VContour& other) const
{
    return overlay_contours(*this, other, Overlay::union_);
}

double VContour::inq_intersection_area(const VContour& other) const
{
    if (!closed_flag || !other.closed_flag)
        return 0.0;
    return overlay_area(*this, other, Overlay::intersection);
}

double VContour::inq_union_area(const VContour& other) const
{
    if (closed_flag && other.closed_flag)
        return overlay_area(*this, other, Overlay::union_);
    if (closed_flag)
        return inq_area();
    if (other.closed_flag)
        return other.inq_area();
    return 0.0;
}

}  // namespace TavikVisionLib
