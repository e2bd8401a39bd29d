// VQuad: quadrilaterals, their containment test and unit-square maps.
#include "vision/geometry/quad/VQuad.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DProj.h"

#include <algorithm>

namespace TavikVisionLib {

namespace {

// Columns are the corners (0, 0), (1, 0), (1, 1), (0, 1), in the order in which inq_points lists a
// quad's own. The projective fit pairs them by position, so another order here would turn or
// mirror the unit coordinates.
VArray unit_square_corners()
{
    const double c[] = {0.0, 1.0, 1.0, 0.0,   // x
                        0.0, 0.0, 1.0, 1.0};  // y
    return VArray(2, 4, c);
}

}  // namespace

VQuad::VQuad(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4)
{
    set(p1, p2, p3, p4);
}

VQuad::VQuad(const VRect& r) { set(r); }

VQuad::VQuad(const VArray& image) { set(image); }

void VQuad::set(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4)
{
    point_1 = p1;
    point_2 = p2;
    point_3 = p3;
    point_4 = p4;
}

void VQuad::set(const VRect& r) { set(r.inq_top_left(), r.inq_top_right(), r.inq_bottom_right(), r.inq_bottom_left()); }

void VQuad::set(const VArray& image)
{
    // The far corners lie at cols and rows, not at the last pixel's index: an image of 640 columns
    // and 480 rows ends at (640, 480).
    const double cols = image.inq_no_cols(), rows = image.inq_no_rows();
    set(VPoint2D(0.0, 0.0), VPoint2D(cols, 0.0), VPoint2D(cols, rows), VPoint2D(0.0, rows));
}

VPoint2DVec VQuad::inq_points() const { return VPoint2DVec(point_1, point_2, point_3, point_4); }

std::vector<VLineSegment2D> VQuad::inq_edges() const
{
    return {VLineSegment2D(point_1, point_2), VLineSegment2D(point_2, point_3), VLineSegment2D(point_3, point_4),
            VLineSegment2D(point_4, point_1)};
}

bool VQuad::operator==(const VQuad& other) const
{
    return point_1 == other.point_1 && point_2 == other.point_2 && point_3 == other.point_3 &&
           point_4 == other.point_4;
}

void VQuad::apply_transform(const VTransform2DBase& t)
{
    point_1 = t.apply(point_1);
    point_2 = t.apply(point_2);
    point_3 = t.apply(point_3);
    point_4 = t.apply(point_4);
}

// Goes through VQuad::apply_transform, which calls the point version of apply for each corner.
// Working on a copy leaves the argument as it was.
VQuad VTransform2DBase::apply(const VQuad& quad) const
{
    VQuad result(quad);
    result.apply_transform(*this);
    return result;
}

VRect VQuad::inq_bounding_rect() const
{
    const VPoint2D c[] = {point_1, point_2, point_3, point_4};
    double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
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

bool VQuad::inq_is_inside(const VPoint2D& p) const
{
    bool negative = false, positive = false;
    for (const VLineSegment2D& e : inq_edges()) {
        // The cross product of the edge direction with the vector from the edge's start to p; its
        // sign tells the side. In the unit square p = (2, 0.5) gives 0.5 for the first edge and -1
        // for the second, (1, 0) -> (1, 1): both signs, hence outside.
        const double s = (p.y - e.point_1.y) * e.direction.x - (p.x - e.point_1.x) * e.direction.y;
        negative = negative || s < 0.0;
        positive = positive || s > 0.0;
    }
    return !(negative && positive);
}

VPoint2D VQuad::inq_unit_coordinates(const VPoint2D& p) const
{
    VTransform2DProj map;
    map.compute(VArray(std::vector<VPoint2D>(inq_points())), unit_square_corners());
    return map.apply(p);
}

VPoint2D VQuad::inq_point_from_unit(const VPoint2D& uv) const
{
    // The point sets are swapped against inq_unit_coordinates, which fits the reverse map directly
    // instead of inverting a matrix. Both methods solve their map anew on each call.
    VTransform2DProj map;
    map.compute(unit_square_corners(), VArray(std::vector<VPoint2D>(inq_points())));
    return map.apply(uv);
}

VRect VQuad::inq_internal_aligned_rect() const
{
    VError("VQuad:: inq_internal_aligned_rect -- this routine not yet written");
    return VRect();
}

}  // namespace TavikVisionLib
