#pragma once
// VProjPoint2D: a point or a line of the projective plane in homogeneous
// coordinates (x, y, w). As a point it stands for (x/w, y/w), a direction
// when w = 0; as a line, for all (X, Y) with x X + y Y + w = 0. The cross
// product of two points is the line through them, that of two lines their
// meeting point. Nothing normalises w on the way: every formula uses the
// three numbers as stored.

namespace TavikVisionLib {

class VArray;
class VPoint2D;

class VProjPoint2D {
public:
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;

    VProjPoint2D() = default;
    VProjPoint2D(double px, double py, double pw) : x(px), y(py), w(pw) {}
    VProjPoint2D(double px, double py) : x(px), y(py), w(1.0) {}
    // (p.x, p.y, 1), whatever the point's flag.
    explicit VProjPoint2D(const VPoint2D& p);
    // a x b: the line through two points, or the meeting point of two lines.
    VProjPoint2D(const VProjPoint2D& a, const VProjPoint2D& b);

    void set(double px, double py, double pw);
    void set(const VProjPoint2D& a, const VProjPoint2D& b);
    // The line through p with slope m: m X - Y + (p.y - m p.x) = 0.
    void set_line(const VPoint2D& p, double m);

    VProjPoint2D inq_cross_product(double a, double b, double c) const;
    VProjPoint2D inq_cross_product(const VProjPoint2D& o) const { return inq_cross_product(o.x, o.y, o.w); }
    double inq_dot_product(double a, double b, double c) const;
    // This as a line: the distance of the point (a, b, c) when c = 1.
    double inq_line_distance(double a, double b, double c) const;
    // This as a line: -x / y.
    double inq_line_slope() const;
    // The angle between this line and the line (a, b, c), in [0, pi/2].
    double inq_line_angle(double a, double b, double c) const;
    // Both taken as lines a X + b Y + c = 0: the present meeting point, or a
    // missing (0, 0) for parallel lines.
    VPoint2D inq_line_intersection(const VProjPoint2D& other) const;
    // (x/w, y/w) present; a missing (0, 0) for w = 0.
    VPoint2D inq_cartesian() const;
    // x and y divided by w and w = 1; unchanged for w = 0.
    void normalise();
    // Half-way between the two points, w = 1. Points at infinity are
    // reported; the formula's non-finite result is still returned.
    VProjPoint2D inq_middle_point(const VProjPoint2D& other) const;
    VArray to_array() const;  // 3 x 1 (x, y, w)
    double inq_w() const { return w; }
};

}  // namespace TavikVisionLib
