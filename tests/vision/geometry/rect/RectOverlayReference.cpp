/*
 * Builds a Boost polygon from each rectangle's corners, overlays the two and sums the areas of the
 * resulting pieces.
 */
#include "tests/vision/geometry/rect/RectOverlayReference.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <vector>

using namespace TavikVisionLib;

namespace rect_overlay_reference {

namespace {

using BoostPoint = boost::geometry::model::d2::point_xy<double>;
using BoostPolygon = boost::geometry::model::polygon<BoostPoint>;

BoostPolygon polygon_of(const VRect& r)
{
    BoostPolygon p;
    for (const VPoint2D& c : r.inq_corners()) boost::geometry::append(p.outer(), BoostPoint(c.x, c.y));
    // Closes the ring and gives it the winding Boost expects; otherwise areas could come out
    // negative.
    boost::geometry::correct(p);
    return p;
}

}  // namespace

double overlay_area(const VRect& a, const VRect& b, bool intersection)
{
    std::vector<BoostPolygon> result;
    if (intersection)
        boost::geometry::intersection(polygon_of(a), polygon_of(b), result);
    else
        boost::geometry::union_(polygon_of(a), polygon_of(b), result);
    // No pieces, as for disjoint rectangles' intersection, leaves zero; their union has two pieces
    // to add.
    double area = 0;
    for (const BoostPolygon& p : result) area += boost::geometry::area(p);
    return area;
}

}  // namespace rect_overlay_reference
