// Whole point lists: array and column forms, lists of lists with their
// missing-point mask, list statistics, flips and scales, and the OpenCV,
// keypoint and contour conversions.
#include "vision/geometry/point/VPoint2D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/point/VKeypoint.h"

#include <opencv2/core/types.hpp>

#include <climits>
#include <cmath>
#include <limits>

namespace TavikVisionLib {

std::vector<VPoint2D> VPoint2D::array_to_point_vector(const VArray& a)
{
    std::vector<VPoint2D> points;
    // A 2 x N x K array would pass the row test alone, so the number of dimensions is checked too.
    if (a.inq_no_rows() != 2 || a.inq_no_dims() > 2) {
        VError("VPoint2D::array_to_point_vector -- the array must be 2 x N\n");
        return points;
    }
    points.reserve(size_t(a.inq_no_cols()));
    for (int i = 0; i < a.inq_no_cols(); ++i)
        points.emplace_back(a.inq(0, i), a.inq(1, i));
    return points;
}

VArray VPoint2D::point_vector_to_array(const std::vector<VPoint2D>& points)
{
    if (points.empty())
        return VArray();
    const int n = int(points.size());
    VArray a(2, n);
    for (int i = 0; i < n; ++i) {
        a.set(0, i, points[size_t(i)].x);
        a.set(1, i, points[size_t(i)].y);
    }
    return a;
}

// Point i fills elements 2i and 2i + 1. Flags are not stored, so a missing point leaves its raw
// coordinates in the column, and column_to_point_vector cannot tell it from a present one.
VArray VPoint2D::point_vector_to_column(const std::vector<VPoint2D>& points)
{
    const int n = int(points.size());
    VArray c(2 * n, 1);
    for (int i = 0; i < n; ++i) {
        c.set(2 * i, points[size_t(i)].x);
        c.set(2 * i + 1, points[size_t(i)].y);
    }
    return c;
}

std::vector<VPoint2D> VPoint2D::column_to_point_vector(const VArray& c)
{
    std::vector<VPoint2D> points;
    // An odd row count loses its last element: 5 rows give 2 points.
    const int n = c.inq_no_rows() / 2;
    // Never more points than the elements hold.
    const int available = c.inq_count() / 2;
    points.reserve(size_t(std::max(0, std::min(n, available))));
    for (int i = 0; i < n && i < available; ++i)
        points.emplace_back(c.inq(2 * i), c.inq(2 * i + 1));
    return points;
}

VArray VPoint2D::column_to_array(const VArray& c)
{
    // The reshape gives one point per row and the transpose turns rows into columns: an 8 x 1
    // column becomes 4 x 2, then 2 x 4.
    VArray a = c.reshape(c.inq_no_rows() / 2, 2, 1, 1, 1);
    a.transpose();
    return a;
}

VArray VPoint2D::array_to_column(const VArray& a)
{
    // The transpose brings x and y of each point together before flattening; without it the column
    // would hold all x values followed by all y values.
    VArray c = a.inq_transpose();
    c.reshape_to_column();
    return c;
}

// List k becomes column k, with point j in rows 2j and 2j + 1. The optional mask has the same
// shape and holds 1 for both coordinates of a missing point. Three lists of 4 points give an 8 x 3
// array; if point 2 of list 1 is missing, mask elements (4, 1) and (5, 1) are 1.
VArray VPoint2D::vector_vector_to_xy_array(const std::vector<std::vector<VPoint2D>>& lists, VArray* missing)
{
    if (lists.empty()) {
        if (missing != nullptr)
            *missing = VArray();
        return VArray();
    }
    // The first list sets the length that the others must match. The check runs before anything is
    // allocated, and a mismatch empties the mask as well, so the caller is not left with a mask
    // from an earlier call.
    const size_t m = lists.front().size();
    for (const std::vector<VPoint2D>& list : lists)
        if (list.size() != m) {
            VError("VPoint2D::vector_vector_to_xy_array -- all vectors must be same size");
            if (missing != nullptr)
                *missing = VArray();
            return VArray();
        }
    const int rows = int(2 * m), k_count = int(lists.size());
    VArray out(rows, k_count);
    if (missing != nullptr)
        *missing = VArray::zeros_array(rows, k_count, 1);
    for (int k = 0; k < k_count; ++k) {
        const std::vector<VPoint2D>& list = lists[size_t(k)];
        for (int j = 0; j < int(m); ++j) {
            // Coordinates are copied whatever the flag says, so only the mask tells a reader which
            // of them to ignore.
            out.set(2 * j, k, list[size_t(j)].x);
            out.set(2 * j + 1, k, list[size_t(j)].y);
            if (missing != nullptr) {
                const double flag = list[size_t(j)].set_flag ? 0.0 : 1.0;
                missing->set(2 * j, k, flag);
                missing->set(2 * j + 1, k, flag);
            }
        }
    }
    return out;
}

VPoint2D VPoint2D::mean_of_present(const std::vector<VPoint2D>& points)
{
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (const VPoint2D& p : points)
        if (p.set_flag) {
            sx += p.x;
            sy += p.y;
            ++n;
        }
    // With no present point there is no mean, and NaN coordinates say so. Test the coordinates for
    // NaN rather than relying on the flag, since the point is built from coordinates.
    if (n == 0)
        return VPoint2D(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
    return VPoint2D(sx / n, sy / n);
}

int VPoint2D::count_present(const std::vector<VPoint2D>& points)
{
    int n = 0;
    for (const VPoint2D& p : points)
        n += p.set_flag ? 1 : 0;
    return n;
}

std::vector<VPoint2D> VPoint2D::flip_x_points(const std::vector<VPoint2D>& points, double width)
{
    std::vector<VPoint2D> out;
    out.reserve(points.size());
    for (const VPoint2D& p : points) {
        // A missing point is replaced by a default one instead of being skipped, so output index i
        // still belongs to input index i. The mirror is width - x, not width - 1 - x: with width
        // 640, x = 10 goes to 630, and a second flip brings it back.
        if (p.set_flag)
            out.emplace_back(width - p.x, p.y);
        else
            out.emplace_back();
    }
    return out;
}

std::vector<VPoint2D> VPoint2D::scale_points(const std::vector<VPoint2D>& points, double s)
{
    std::vector<VPoint2D> out;
    out.reserve(points.size());
    // Flags are not consulted here, unlike in flip_x_points: each output point is built from
    // scaled coordinates, including those of a missing input point.
    for (const VPoint2D& p : points)
        out.emplace_back(p.x * s, p.y * s);
    return out;
}

std::vector<VPoint2D> VPoint2D::from_cv_points(const std::vector<cv::Point_<float>>& points)
{
    std::vector<VPoint2D> out;
    out.reserve(points.size());
    for (const cv::Point_<float>& p : points)
        out.emplace_back(p.x, p.y);
    return out;
}

std::vector<VPoint2D> VPoint2D::from_cv_points(const std::vector<cv::Point_<int>>& points)
{
    std::vector<VPoint2D> out;
    out.reserve(points.size());
    for (const cv::Point_<int>& p : points)
        out.emplace_back(p.x, p.y);
    return out;
}

std::vector<VPoint2D> VPoint2D::from_keypoints(const std::vector<VKeypoint>& keypoints)
{
    std::vector<VPoint2D> out;
    out.reserve(keypoints.size());
    // Only the position is taken over; whatever else a keypoint carries is dropped.
    for (const VKeypoint& k : keypoints)
        out.emplace_back(k.position.x, k.position.y);
    return out;
}

std::vector<cv::Point_<float>> VPoint2D::to_cv_points_f(const std::vector<VPoint2D>& points)
{
    std::vector<cv::Point_<float>> out;
    out.reserve(points.size());
    // An OpenCV point has no place for the flag, so missing points go out with their stored
    // coordinates. Filter them beforehand if the receiver must not see them. Narrowing to float
    // keeps about 7 significant digits.
    for (const VPoint2D& p : points)
        out.emplace_back(float(p.x), float(p.y));
    return out;
}

namespace {

// Toward zero; beyond the integer range the nearest end, NaN 0.
int truncated(double v)
{
    // NaN is handled first because it fails both range comparisons below and would reach the cast,
    // where converting it to int is undefined behaviour.
    if (std::isnan(v))
        return 0;
    // The range is checked before the cast because an out-of-range conversion is undefined too.
    // For example, 3e9 gives 2147483647, while -2.7 passes both tests and gives -2.
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

}  // namespace

// Coordinates are cut toward zero, not rounded: 2.9 becomes 2 and -0.5 becomes 0. As in
// to_cv_points_f, flags are lost.
std::vector<cv::Point_<int>> VPoint2D::to_cv_points(const std::vector<VPoint2D>& points)
{
    std::vector<cv::Point_<int>> out;
    out.reserve(points.size());
    for (const VPoint2D& p : points)
        out.emplace_back(truncated(p.x), truncated(p.y));
    return out;
}

std::vector<VPoint2D> VPoint2D::concat_contour_points(const std::vector<VContour>& contours)
{
    // The sizes are summed first so that the output is allocated once.
    size_t total = 0;
    for (const VContour& c : contours)
        total += c.contour_points.size();
    std::vector<VPoint2D> out;
    out.reserve(total);
    // Whole points are copied, flags included, but nothing marks where one contour ends and the
    // next begins.
    for (const VContour& c : contours)
        out.insert(out.end(), c.contour_points.begin(), c.contour_points.end());
    return out;
}

}  // namespace TavikVisionLib
