// VArray members that take or give points and rectangles.
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/curve/VCubicSpline1D.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint3D.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/quad/VQuad.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"

#include <algorithm>

namespace TavikVisionLib {

// Converts points, rectangles, quads, splines, intrinsics and transforms into arrays, and finds
// rectangles and extreme positions in an array. Points become columns: the x values fill the first
// row, the y values the next, so coordinate k of point j lies at data[k * n + j]. In the other
// direction x is a column and y a row counted on through the layers. The sub-pixel searches start
// from the whole-pixel ones and rebuild the layer from that y, so both must keep the same
// numbering.
VArray::VArray(const VPoint2D& point)
{
    create_array(2, 1, 1);
    data[0] = point.x;
    data[1] = point.y;
}

VArray::VArray(const std::vector<VPoint2D>& points)
{
    if (points.empty())
        return;
    const int n = int(points.size());
    create_array(2, n, 1);
    for (int j = 0; j < n; ++j) {
        data[j] = points[size_t(j)].x;
        data[n + j] = points[size_t(j)].y;
    }
}

VArray::VArray(const VCubicSpline1D& spline)
{
    create_array(4, 1, 1);
    data[0] = spline.inq_a();
    data[1] = spline.inq_b();
    data[2] = spline.inq_c();
    data[3] = spline.inq_d();
}

// Makes a zero array of the rectangle's whole size: 3.9 by 2.5 gives 3 columns and 2 rows. NaN
// fails the first comparison and counts as 0, and the upper bound keeps the conversion to int
// defined.
VArray::VArray(const VRect& rect)
{
    // Sizes read from a stream may be negative or not finite.
    const int rows = rect.height >= 1 && rect.height < 2147483647.0 ? int(rect.height) : 0;
    const int cols = rect.width >= 1 && rect.width < 2147483647.0 ? int(rect.width) : 0;
    zeros(rows, cols, 1);
}

VArray::VArray(const VTransform2DProj& t) : VArray(t.inq_matrix()) {}

VArray::VArray(const VPoint3D& point)
{
    create_array(3, 1, 1);
    data[0] = point.x;
    data[1] = point.y;
    data[2] = point.z;
}

VArray::VArray(const std::vector<VPoint3D>& points) : VArray(std::vector<std::vector<VPoint3D>>{points}) {}

// Lays the lists end to end, so the borders between them are not kept; lists of 2 and 3 points
// give a 3 x 5 array.
VArray::VArray(const std::vector<std::vector<VPoint3D>>& point_lists)
{
    int64_t total = 0;
    for (const std::vector<VPoint3D>& list : point_lists)
        total += int64_t(list.size());
    if (total == 0)
        return;
    // Past the largest int the allocator's limit refuses the request.
    create_array(3, int(std::min<int64_t>(total, int64_t(1) << 30)), 1);
    const int n = sizes[0];
    int j = 0;
    for (const std::vector<VPoint3D>& list : point_lists)
        for (const VPoint3D& p : list) {
            data[j] = p.x;
            data[n + j] = p.y;
            data[2 * n + j] = p.z;
            ++j;
        }
}

VArray::VArray(const VQuad& quad)
{
    create_array(2, 4, 1);
    const VPoint2D corners[] = {quad.point_1, quad.point_2, quad.point_3, quad.point_4};
    for (int j = 0; j < 4; ++j) {
        data[j] = corners[j].x;
        data[4 + j] = corners[j].y;
    }
}

// Row by row this is (fx, skew, cx), (0, fy, cy), (0, 0, 1).
VArray::VArray(const VIntrinsic& k)
{
    const double m[] = {k.fx, k.skew, k.cx, 0.0, k.fy, k.cy, 0.0, 0.0, 1.0};
    create_array(3, 3, 1);
    std::copy(m, m + 9, data);
}

VArray::VArray(const VTransform3DEuc& t) : VArray(t.rotation_matrix.inq_concat_right(t.translation_vector)) {}

VRect VArray::inq_rect() const { return VRect(*this); }

// The corners are pixel indices, not edges: 640 columns by 480 rows end at (639, 479).
VRect VArray::inq_pixel_rect() const
{
    return VRect(VPoint2D(0.0, 0.0), VPoint2D(double(inq_no_cols() - 1), double(inq_no_rows() - 1)));
}

VRect VArray::inq_non_zero_rect() const
{
    const int rows = inq_no_rows();
    const int cols = inq_no_cols();
    const int layers = inq_no_layers();
    // The minima start one past the last index, so the first non-zero element replaces them
    // whatever its position.
    int min_c = cols, min_r = rows, max_c = 0, max_r = 0;
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r) {
            const double* row = data + (r + int64_t(l) * rows) * cols;
            for (int c = 0; c < cols; ++c) {
                if (row[c] == 0.0)
                    continue;
                if (c < min_c) min_c = c;
                if (r < min_r) min_r = r;
                if (c > max_c) max_c = c;
                if (r > max_r) max_r = r;
            }
        }
    // A lone non-zero element at (0, 0) has already lowered the minima to 0, so it is not mistaken
    // for an all-zero array.
    if (min_c == cols && min_r == rows && max_c == 0 && max_r == 0)
        return VRect(0.0, 0.0);
    return VRect(VPoint2D(double(min_c), double(min_r)), VPoint2D(double(max_c), double(max_r)));
}

VPoint2D VArray::inq_max_position() const
{
    if (data == nullptr) {
        VError("VArray::inq_max_position -- no data to take max of\n");
        return VPoint2D();
    }
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (data[i] > data[best])
            best = i;
    // With 4 columns, 3 rows and best = 17 this gives x = 1, y = 4, which is row 1 of layer 1. The
    // strict comparison above keeps the first of equal maxima.
    return VPoint2D(best % sizes[0], best / sizes[0]);
}

VPoint2D VArray::inq_min_position() const
{
    if (data == nullptr) {
        VError("VArray::inq_min_position -- no data to take min of\n");
        return VPoint2D();
    }
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (data[i] < data[best])
            best = i;
    return VPoint2D(best % sizes[0], best / sizes[0]);
}

}  // namespace TavikVisionLib

namespace TavikVisionLib {

namespace {

// The row and the column through p (y counted on through the layers), both
// taken from p's own layer, refined by the given vector search. The layer's
// first row is added back to y.
template <typename Refine>
VPoint2D refine_position(const VArray& a, const VPoint2D& p, Refine refine)
{
    // An unset point goes straight back, before the divisions by rows below.
    if (!p.inq_set_flag())
        return p;
    const int rows = a.inq_no_rows();
    const int cols = a.inq_no_cols();
    const int x = int(p.x);
    // Undoes the running row number: y = 4 with 3 rows is layer 1, row 1.
    const int layer = int(p.y) / rows;
    const int y = int(p.y) % rows;
    const double* plane = a.inq_data_ptr() + int64_t(layer) * rows * cols;
    VArray row(plane + int64_t(y) * cols, 1, cols);
    // Column elements lie cols apart in memory, so they are gathered singly, while the row is
    // passed as one run.
    VArray col(rows, 1);
    for (int r = 0; r < rows; ++r)
        col.set(r, plane[int64_t(r) * cols + x]);
    return VPoint2D(refine(row), double(layer) * rows + refine(col));
}

}  // namespace

VPoint2D VArray::inq_max_position_sub_pixel() const
{
    return refine_position(*this, inq_max_position(),
                           [](const VArray& v) { return v.inq_arg_max_index_sub_pixel(); });
}

VPoint2D VArray::inq_min_position_sub_pixel() const
{
    return refine_position(*this, inq_min_position(),
                           [](const VArray& v) { return v.inq_arg_min_index_sub_pixel(); });
}

}  // namespace TavikVisionLib
