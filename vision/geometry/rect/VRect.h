#pragma once
// VRect: a rectangle of any orientation, given by its centre, its width and
// height along its own axes and a rotation angle in radians. A vector (dx,
// dy) of the rectangle's frame turns to (c dx - s dy, s dx + c dy); with y
// pointing down a positive angle turns clockwise on the screen. Sizes are
// kept non-negative by the setters; conversions from other rectangle types,
// the stream read and add_border store what they are given.
#include "vision/geometry/point/VPoint2D.h"

#include <vector>

class QPolygonF;
class QRect;
class QRectF;
class ZRStream;
class ZWStream;
struct ZDoubleRect;
struct ZIntRect;

namespace TavikVisionLib {

class VArray;
class VContour;
class VImage;
class VLineSegment2D;
class VPoint2DVec;

class VRect {
public:
    double width = 0.0;
    double height = 0.0;
    double angle = 0.0;
    VPoint2D centre = VPoint2D(0.0, 0.0);

    VRect() = default;
    explicit VRect(const VRect* other);
    VRect(double w, double h);
    VRect(const VPoint2D& c, double w, double h, double a = 0.0);
    VRect(const VPoint2D& corner1, const VPoint2D& corner2);
    explicit VRect(const VArray& a);
    // Covers the image with its corner at (0, 0).
    explicit VRect(const VImage& image);
    explicit VRect(const std::vector<VPoint2D>& points);
    // The bounding rectangle of all the contours' points taken together.
    explicit VRect(const VContour& contour);
    explicit VRect(const std::vector<VContour>& contours);
    explicit VRect(const QRect& r);
    explicit VRect(const QRectF& r);
    explicit VRect(const ZIntRect& r);
    // File-order data only: the centre's y becomes height - y.
    VRect(const ZIntRect& r, int height);
    // With a positive height the centre's y flips and the angle changes sign.
    VRect(const ZDoubleRect& r, double a, int height);
    static VRect unit();

    void set(const VPoint2D& c, double w, double h, double a = 0.0);
    void set_from_top_left(const VPoint2D& corner, double w, double h, double a = 0.0);
    void set(const std::vector<VPoint2D>& points);
    void set(const VArray& a);
    void set(const VContour& contour);
    void set(const std::vector<VContour>& contours);
    void set_width(double w);
    void set_height(double h);
    void set_angle(double a) { angle = a; }
    void set_centre(const VPoint2D& c) { centre = c; }
    void clear() { *this = VRect(); }
    const VPoint2D& inq_centre() const { return centre; }

    VPoint2D inq_top_left() const;
    VPoint2D inq_bottom_left() const;
    VPoint2D inq_bottom_right() const;
    VPoint2D inq_top_right() const;
    std::vector<VPoint2D> inq_corners() const;
    // top-left->bottom-left, bottom-left->bottom-right,
    // bottom-right->top-right, top-right->top-left.
    std::vector<VLineSegment2D> inq_edges() const;
    double inq_min_x() const;
    double inq_max_x() const;
    double inq_min_y() const;
    double inq_max_y() const;
    double inq_area() const { return width * height; }
    double inq_diagonal() const;
    bool inq_is_empty() const { return width * height == 0.0; }
    VRect inq_bounding_rect() const;
    VRect inq_internal_aligned_rect() const;
    VRect inq_aligned_rect(int mode) const;
    VPoint2D inq_rect_coordinates(const VPoint2D& p) const;
    // The inverse: (0, 0), (0, 1), (1, 1) are the top-left, bottom-left and
    // bottom-right corners.
    VPoint2D inq_point_from_rect_coordinates(const VPoint2D& uv) const;
    VPoint2D inq_random_point() const;
    VPoint2D inq_closest_boundary_point(const VPoint2D& p) const;
    double inq_distance(const VPoint2D& p) const;
    double inq_corner_distance(const VRect& other) const;

    bool inq_contains(const VPoint2D& p) const;
    VArray inq_contains(const std::vector<VPoint2D>& points) const;
    // Both ends contained.
    bool inq_contains(const VLineSegment2D& segment) const;
    // The segment crosses one of the four edges.
    bool inq_intersects(const VLineSegment2D& segment) const;
    // Some edge of the contour (its closing edge included) lies wholly inside.
    bool inq_contains_any_edge(const VContour& contour) const;
    bool inq_is_inside(const VRect& other) const;
    bool inq_is_inside(const VArray& a) const;
    bool inq_is_overlapping(const VRect& other) const;
    VRect inq_intersection(const VRect& other) const;
    VRect inq_union(const VRect& other) const;
    double inq_overlap_score(const VRect& other) const;
    // Areas of the true intersection and union of the two rectangles, any
    // rotation, from a triangle mesh constrained by both outlines.
    double inq_intersection_area(const VRect& other) const;
    double inq_union_area(const VRect& other) const;

    VRect inq_scaled(double s) const;
    void scale(double s);
    VRect inq_enlarged(double b) const;
    void enlarge(double b);
    VRect inq_with_border(double b) const;
    void add_border(double b);
    VRect inq_rounded() const;
    void round();
    VRect inq_square_max() const;
    VRect inq_square_mean() const;
    VRect inq_square_min() const;
    void make_square_max();
    void make_square_mean();
    void make_square_min();
    VRect inq_transposed() const;
    void transpose();
    VRect inq_flipped_horizontally(double w) const;
    void flip_horizontally(double w);
    VRect inq_flipped_vertically(double h) const;
    void flip_vertically(double h);
    void unite(const VRect& other) { *this = inq_union(other); }

    VRect operator*(double s) const;
    VRect& operator*=(double s);
    VRect operator/(double s) const;
    VRect operator+(const VPoint2D& p) const;
    VRect operator-(const VPoint2D& p) const;
    VRect operator+(const VRect& r) const;
    bool operator==(const VRect& r) const;
    bool operator!=(const VRect& r) const { return !(*this == r); }

    QRect to_q_rect() const;
    QRectF to_q_rect_f() const;
    QPolygonF to_q_polygon_f() const;
    ZIntRect to_z_int_rect() const;
    // Bottom-up pixel-map coordinates: y becomes height - y.
    ZIntRect to_z_int_rect(int height) const;

    // Width, height and angle as big-endian floats, then the centre record.
    void write(ZWStream& stream) const;
    bool read(ZRStream& stream);

private:
    VPoint2D corner(double dx, double dy) const;
};

// Angle normalisations: to [-pi, pi) and to [0, 2 pi).
double VNormaliseAngleSigned(double a);
double VNormaliseAnglePositive(double a);

}  // namespace TavikVisionLib
