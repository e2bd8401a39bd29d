// Intersection and union areas of two rotated rectangles. A mesh over their
// enlarged bounding box, constrained by both outlines, has no triangle that
// crosses either outline; the areas are the sums of the triangles lying in
// both rectangles or in either.
#include "vision/geometry/rect/VRect.h"

#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/segment/VLineSegment2D.h"

namespace TavikVisionLib {

namespace {

enum class Overlap { intersection, union_ };

double mesh_area(const VRect& a, const VRect& b, Overlap mode)
{
    const VRect box = a.inq_union(b);
    VMesh mesh(VRect(box.centre, box.width * 1.1, box.height * 1.1, box.angle));
    const std::vector<VLineSegment2D> sides_a = a.inq_edges();
    const std::vector<VLineSegment2D> sides_b = b.inq_edges();
    for (size_t i = 0; i < 4; ++i) {
        mesh.add_line_segment(sides_a[i]);
        mesh.add_line_segment(sides_b[i]);
    }
    // Vertices on an outline count as inside it.
    constexpr double grow = 1.0000001;
    const VRect ta(a.centre, a.width * grow, a.height * grow, a.angle);
    const VRect tb(b.centre, b.width * grow, b.height * grow, b.angle);
    double area = 0.0;
    for (const VTriangle2D& t : mesh.inq_triangles()) {
        const bool in_a = t.is_within(ta);
        const bool in_b = t.is_within(tb);
        if (mode == Overlap::intersection ? (in_a && in_b) : (in_a || in_b)) area += t.inq_area();
    }
    return area;
}

}  // namespace

double VRect::inq_intersection_area(const VRect& other) const
{
    if (inq_is_empty() || other.inq_is_empty()) return 0.0;
    return mesh_area(*this, other, Overlap::intersection);
}

double VRect::inq_union_area(const VRect& other) const
{
    if (inq_is_empty()) return other.inq_area();
    if (other.inq_is_empty()) return inq_area();
    return mesh_area(*this, other, Overlap::union_);
}

}  // namespace TavikVisionLib
