#pragma once
// VPoint2D: the vision library's 2-D point and vector. The flag tells whether
// the point is present; a missing point keeps its place in lists so that
// indices stay aligned. Operators that make a new point mark it present;
// compound assignments and in-place modifiers keep the flag.

#include <type_traits>
#include <vector>

class QPoint;
class QPointF;
class ZIntArray;
class ZRunLengthMask;
class ZRStream;
class ZWStream;
struct ZDoublePoint;
struct ZIntPoint;

namespace cv {
template <typename T> class Point_;
}

namespace TavikVisionLib {

class VArray;
class VContour;
class VLineSegment2D;
class VRect;
struct VKeypoint;

class VPoint2D {
public:
    double x = 0.0;
    double y = 0.0;
    bool set_flag = false;

    VPoint2D() = default;
    // Any pair of numbers (doubles, floats, ints, mixed), made double.
    template <typename X, typename Y,
              typename = std::enable_if_t<std::is_arithmetic<X>::value && std::is_arithmetic<Y>::value>>
    VPoint2D(X px, Y py) : x(double(px)), y(double(py)), set_flag(true)
    {
    }
    explicit VPoint2D(const QPointF& p);
    explicit VPoint2D(const ZDoublePoint& p);
    // File-order data only: y becomes height - y, also for a height of 0.
    VPoint2D(const ZDoublePoint& p, int height);
    explicit VPoint2D(const ZIntPoint& p);
    VPoint2D(const ZIntPoint& p, int height);
    // A 2 x 1 column; anything else is reported and gives a missing point.
    explicit VPoint2D(const VArray& a);

    VPoint2D operator+(const VPoint2D& p) const { return VPoint2D(x + p.x, y + p.y); }
    VPoint2D operator-(const VPoint2D& p) const { return VPoint2D(x - p.x, y - p.y); }
    VPoint2D operator+(double s) const { return VPoint2D(x + s, y + s); }
    VPoint2D operator-(double s) const { return VPoint2D(x - s, y - s); }
    VPoint2D operator*(double s) const { return VPoint2D(x * s, y * s); }
    VPoint2D operator/(double s) const { return VPoint2D(x / s, y / s); }
    VPoint2D& operator+=(const VPoint2D& p) { x += p.x; y += p.y; return *this; }
    VPoint2D& operator-=(const VPoint2D& p) { x -= p.x; y -= p.y; return *this; }
    VPoint2D& operator*=(double s) { x *= s; y *= s; return *this; }
    VPoint2D& operator/=(double s) { x /= s; y /= s; return *this; }
    bool operator==(const VPoint2D& p) const { return x == p.x && y == p.y; }
    bool operator!=(const VPoint2D& p) const { return !(*this == p); }

    double inq_dist(const VPoint2D& p) const;
    double inq_squared_dist(const VPoint2D& p) const;
    double inq_norm() const;
    double inq_squared_norm() const { return x * x + y * y; }
    double inq_dot(const VPoint2D& p) const { return x * p.x + y * p.y; }
    double inq_angle(const VPoint2D& p) const;
    VPoint2D inq_normalised() const;
    VPoint2D inq_normal() const;
    VPoint2D inq_normal_opposite() const;
    VPoint2D inq_scaled(double sx, double sy) const;
    VPoint2D inq_swapped() const;
    VPoint2D inq_flipped_x(const VArray& image) const;
    VPoint2D inq_flipped_x(double width) const;
    VPoint2D inq_flipped_y(const VArray& image) const;
    VPoint2D inq_basis_coordinates(const VPoint2D& u, const VPoint2D& v) const;
    VPoint2D inq_rect_coordinates(const VRect& r) const;
    double inq_dist(const VRect& r) const;
    bool inq_is_inside(const VRect& r) const;
    bool inq_is_inside_ellipse(const VRect& r) const;
    double inq_is_inside_array(const VArray& image) const;
    double inq_is_near(const VPoint2D& p, double tolerance) const;
    // The smallest distance to a list of segments (1e10 when none is nearer);
    // index and t receive the nearest segment and the unclamped parameter on
    // it. With clamp false each distance is to the segment's infinite line.
    double inq_closest_segment(const std::vector<VLineSegment2D>& segments, int* index, double* t,
                               bool clamp) const;

    bool inq_set_flag() const { return set_flag; }
    void set(double px, double py) { x = px; y = py; set_flag = true; }
    void set_x(double px) { x = px; set_flag = true; }
    void set_y(double py) { y = py; set_flag = true; }

    void clamp(double xmin, double xmax, double ymin, double ymax);
    void round_to_integers();
    void normalise();
    void swap_xy();
    void flip_x(const VArray& image);
    void flip_x(double width) { x = width - x; }
    void flip_y(const VArray& image);
    void flip_y(double height) { y = height - y; }

    operator QPointF() const;
    operator QPoint() const;
    operator cv::Point_<float>() const;
    QPointF to_qpointf_or_zero() const;
    // A missing point gives (0, 0); a non-zero height flips y (file order).
    ZIntPoint to_int_point(int height) const;
    ZDoublePoint to_double_point(int height) const;

    // Nine bytes: x and y as big-endian floats, then the flag byte.
    void write(ZWStream& stream) const;
    bool read(ZRStream& stream);

    // An nx x ny grid of present points over an upright rectangle: the four
    // corners (top-left, top-right, bottom-right, bottom-left), the inner
    // points of the top and bottom edges interleaved, then the remaining
    // points column by column. nx and ny must be at least 2.
    static std::vector<VPoint2D> grid_vector(const VRect& r, int nx, int ny);
    // x and y of every point times 256 (1/256 pixel units), rounded to the
    // nearest integer, halves to even; the triangle renderers' point form.
    static ZIntArray to_fixed_point_array(const std::vector<VPoint2D>& points);
    // The same values, each kept to its low 16 bits.
    static ZRunLengthMask to_fixed_point_array16(const std::vector<VPoint2D>& points);

    // ---- Whole point lists (VPointLists.cpp, VPointGrid.cpp) --------------
    // Array forms: 2 x N (x in row 0, y in row 1) or a 2N x 1 column of x0,
    // y0, x1, y1, ...; points read from arrays are present, flags are not
    // stored.
    static std::vector<VPoint2D> array_to_point_vector(const VArray& a);
    static VArray point_vector_to_array(const std::vector<VPoint2D>& points);
    static VArray point_vector_to_column(const std::vector<VPoint2D>& points);
    static std::vector<VPoint2D> column_to_point_vector(const VArray& c);
    static VArray column_to_array(const VArray& c);
    static VArray array_to_column(const VArray& a);
    // Lists of one length M as the columns of a 2M x K array; the mask, when
    // asked for, holds 1 at both rows of every missing point.
    static VArray vector_vector_to_xy_array(const std::vector<std::vector<VPoint2D>>& lists, VArray* missing);
    // The corners (top-left, bottom-left, bottom-right, top-right), then
    // points along the top and bottom edges in pairs, then along the left
    // and right edges, spaced by the shorter side / n; follows a turned
    // rectangle.
    static std::vector<VPoint2D> rect_edge_points(const VRect& r, int n);
    // The corners, then a square lattice of spacing shorter side / n laid
    // from the origin along the axes (on the rectangle only when it is
    // upright with its corner at the origin).
    static std::vector<VPoint2D> rect_grid_points(const VRect& r, int n);
    // NaN coordinates when no point is present.
    static VPoint2D mean_of_present(const std::vector<VPoint2D>& points);
    static int count_present(const std::vector<VPoint2D>& points);
    // Present points become (width - x, y); missing ones a missing (0, 0).
    static std::vector<VPoint2D> flip_x_points(const std::vector<VPoint2D>& points, double width);
    static std::vector<VPoint2D> scale_points(const std::vector<VPoint2D>& points, double s);
    static std::vector<VPoint2D> from_cv_points(const std::vector<cv::Point_<float>>& points);
    static std::vector<VPoint2D> from_cv_points(const std::vector<cv::Point_<int>>& points);
    // The keypoints' positions, present.
    static std::vector<VPoint2D> from_keypoints(const std::vector<VKeypoint>& keypoints);
    // Flags ignored; narrowed to float, or truncated toward zero.
    static std::vector<cv::Point_<float>> to_cv_points_f(const std::vector<VPoint2D>& points);
    static std::vector<cv::Point_<int>> to_cv_points(const std::vector<VPoint2D>& points);
    // Every contour's points in order, flags kept.
    static std::vector<VPoint2D> concat_contour_points(const std::vector<VContour>& contours);
};

// Distance from p to the segment a-b, ends included; the nearest point goes
// to nearest when given.
double VSegmentDistance(const VPoint2D& p, const VPoint2D& a, const VPoint2D& b,
                        VPoint2D* nearest = nullptr);

}  // namespace TavikVisionLib
