#pragma once
// VPoint3D: the vision library's 3-D point. Like the planar point it carries
// a flag telling whether it is present: constructors from coordinates and
// operators that make a new point mark it present, compound assignments keep
// the flag, and comparisons ignore it.
//
// Point lists convert to and from arrays in two forms: a 3 x N matrix with
// one point per column (x in row 0, y in row 1, z in row 2) and a 3N x 1
// column interleaving x, y, z point by point.

#include <vector>

namespace TavikVisionLib {

class VArray;

class VPoint3D {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool set_flag = false;

    VPoint3D() = default;
    VPoint3D(double px, double py, double pz) : x(px), y(py), z(pz), set_flag(true) {}
    // A 3 x 1 column; anything else is reported and gives a missing point.
    explicit VPoint3D(const VArray& a);

    VPoint3D operator+(const VPoint3D& p) const { return VPoint3D(x + p.x, y + p.y, z + p.z); }
    VPoint3D operator-(const VPoint3D& p) const { return VPoint3D(x - p.x, y - p.y, z - p.z); }
    VPoint3D operator+(double s) const { return VPoint3D(x + s, y + s, z + s); }
    VPoint3D operator-(double s) const { return VPoint3D(x - s, y - s, z - s); }
    VPoint3D operator*(double s) const { return VPoint3D(x * s, y * s, z * s); }
    VPoint3D operator/(double s) const { return VPoint3D(x / s, y / s, z / s); }
    VPoint3D& operator+=(const VPoint3D& p) { x += p.x; y += p.y; z += p.z; return *this; }
    VPoint3D& operator-=(const VPoint3D& p) { x -= p.x; y -= p.y; z -= p.z; return *this; }
    VPoint3D& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    VPoint3D& operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const VPoint3D& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const VPoint3D& p) const { return !(*this == p); }

    double inq_norm() const;
    bool inq_set_flag() const { return set_flag; }

    // 3 x N (at most two dimensions) to present points, one per column;
    // other shapes are reported and give no points.
    static std::vector<VPoint3D> array_to_point_vector(const VArray& a);
    // 3 x N, column i = point i; no points give an empty array. Flags are
    // not stored.
    static VArray point_vector_to_array(const std::vector<VPoint3D>& points);
    // 3N x 1: x0, y0, z0, x1, ...
    static VArray point_vector_to_column(const std::vector<VPoint3D>& points);
    // The elements in linear order, three at a time (rows / 3 points).
    static std::vector<VPoint3D> column_to_point_vector(const VArray& c);
    // 3N x 1 interleaved column to 3 x N, and back.
    static VArray column_to_array(const VArray& c);
    static VArray array_to_column(const VArray& a);
};

}  // namespace TavikVisionLib
