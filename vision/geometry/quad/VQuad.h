#pragma once
// VQuad: a quadrilateral of four corners in order; its edges run
// point_1 -> point_2 -> point_3 -> point_4 -> point_1. It describes a plane
// patch in an image (an outline, or a rectangle after a projective map): it
// can be moved by any planar transform, tested for containing a point,
// bounded by an upright rectangle, and mapped to and from the unit square
// (0, 0), (1, 0), (1, 1), (0, 1) by the projective transform through its
// corners. The corners keep their own flags; only copies carry them.

#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VArray;
class VLineSegment2D;
class VRect;
class VTransform2DBase;

class VQuad {
public:
    VPoint2D point_1{0.0, 0.0};
    VPoint2D point_2{1.0, 0.0};
    VPoint2D point_3{1.0, 1.0};
    VPoint2D point_4{0.0, 1.0};

    // The unit square.
    VQuad() = default;
    VQuad(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4);
    // Top-left, top-right, bottom-right, bottom-left.
    explicit VQuad(const VRect& r);
    // The image outline (0, 0), (cols, 0), (cols, rows), (0, rows).
    explicit VQuad(const VArray& image);

    void set(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4);
    void set(const VRect& r);
    void set(const VArray& image);

    VPoint2D inq_point_1() const { return point_1; }
    VPoint2D inq_point_2() const { return point_2; }
    VPoint2D inq_point_3() const { return point_3; }
    VPoint2D inq_point_4() const { return point_4; }
    void set_point_1(const VPoint2D& p) { point_1 = p; }
    void set_point_2(const VPoint2D& p) { point_2 = p; }
    void set_point_3(const VPoint2D& p) { point_3 = p; }
    void set_point_4(const VPoint2D& p) { point_4 = p; }
    VPoint2DVec inq_points() const;
    std::vector<VLineSegment2D> inq_edges() const;

    // All four corners equal in x and y; flags are not compared.
    bool operator==(const VQuad& other) const;
    bool operator!=(const VQuad& other) const { return !(*this == other); }

    // Every corner replaced by its image.
    void apply_transform(const VTransform2DBase& t);
    // Upright, from the corners' smallest x and y to their largest.
    VRect inq_bounding_rect() const;
    // Inside unless the point lies strictly left of one edge and strictly
    // right of another: points on an edge line count as inside, and the
    // answer of a convex quad does not depend on the winding.
    bool inq_is_inside(const VPoint2D& p) const;
    // p through the projective map that takes the corners onto the unit
    // square's, and uv through its inverse direction. Degenerate quads are
    // not detected.
    VPoint2D inq_unit_coordinates(const VPoint2D& p) const;
    VPoint2D inq_point_from_unit(const VPoint2D& uv) const;
    // Not offered: reported, and a default rectangle.
    VRect inq_internal_aligned_rect() const;
};

}  // namespace TavikVisionLib
