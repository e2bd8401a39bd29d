#pragma once
// VTriangle2D: one triangle of a mesh as three points, with its area,
// barycentric coordinates and containment tests. The default triangle is
// (0, 0), (1, 0), (0, 1).

#include "vision/geometry/point/VPoint2D.h"

#include <array>
#include <vector>

namespace TavikVisionLib {

class VEllipse;
class VRect;
class VTransform2DBase;

class VTriangle2D {
public:
    VPoint2D p0 = VPoint2D(0.0, 0.0);
    VPoint2D p1 = VPoint2D(1.0, 0.0);
    VPoint2D p2 = VPoint2D(0.0, 1.0);

    VTriangle2D() = default;
    VTriangle2D(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c) : p0(a), p1(b), p2(c) {}

    void set(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c);
    // Vertex 0, 1 or 2; another number is reported and changes nothing (or
    // gives an unset point).
    void set_vertex(int i, const VPoint2D& p);
    VPoint2D inq_vertex(int i) const;
    std::vector<VPoint2D> inq_vertices() const { return {p0, p1, p2}; }

    // Equal in x and y; set flags are not compared.
    bool operator==(const VTriangle2D& t) const;
    bool operator!=(const VTriangle2D& t) const { return !(*this == t); }

    double inq_area() const;
    // l0, l1, l2 with p = l0 p0 + l1 p1 + l2 p2.
    std::array<double, 3> inq_barycentric(const VPoint2D& p) const;
    // 0 <= l0 <= 1, 0 <= l1 <= 1 and 0 <= l2 < 1: the vertex p2 itself lies
    // outside, so a point shared by two triangles belongs to one of them.
    bool is_inside(const VPoint2D& p) const;
    VPoint2D inq_point(double l0, double l1, double l2) const;
    // Negative signed area in an x-right, y-up frame.
    bool is_clockwise() const;
    // All three vertices inside the rectangle.
    bool is_within(const VRect& r) const;
    // All three vertices inside the ellipse (boundary included).
    bool is_within(const VEllipse& e) const;
    // Each vertex replaced by its image under the transform.
    void transform(const VTransform2DBase& t);
};

}  // namespace TavikVisionLib
