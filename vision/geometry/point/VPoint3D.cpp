// VPoint3D: the 3-D point and its list conversions.
#include "vision/geometry/point/VPoint3D.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

// The shape is checked before any element is read. On a mismatch the fields keep their in-class
// defaults, so the point is (0, 0, 0) with set_flag false.
VPoint3D::VPoint3D(const VArray& a)
{
    if (!a.inq_is_col_vector() || a.inq_count() != 3) {
        VError("VPoint3D::VPoint3D(array) -- array mustbe 3 x 1 vector");
        return;
    }
    x = a.inq(0);
    y = a.inq(1);
    z = a.inq(2);
    set_flag = true;
}

double VPoint3D::inq_norm() const { return std::sqrt(x * x + y * y + z * z); }

std::vector<VPoint3D> VPoint3D::array_to_point_vector(const VArray& a)
{
    std::vector<VPoint3D> points;
    // The dimension test matters as well as the row test: a 3 x N x K array also has 3 rows, but
    // it is not one point per column.
    if (a.inq_no_rows() != 3 || a.inq_no_dims() > 2) {
        VError("VPoint3D::array_to_point_vector -- the array must be 3 x N\n");
        return points;
    }
    const int n = a.inq_no_cols();
    points.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        points.emplace_back(a.inq(0, i), a.inq(1, i), a.inq(2, i));
    return points;
}

VArray VPoint3D::point_vector_to_array(const std::vector<VPoint3D>& points)
{
    if (points.empty())
        return VArray();
    const int n = int(points.size());
    VArray a(3, n);
    // Each pointer marks the start of one row and is then indexed by column, so this relies on the
    // elements of a row lying next to each other in memory.
    double* px = a.inq_data_ptr(0, 0);
    double* py = a.inq_data_ptr(1, 0);
    double* pz = a.inq_data_ptr(2, 0);
    for (int i = 0; i < n; ++i) {
        px[i] = points[size_t(i)].x;
        py[i] = points[size_t(i)].y;
        pz[i] = points[size_t(i)].z;
    }
    return a;
}

VArray VPoint3D::point_vector_to_column(const std::vector<VPoint3D>& points)
{
    if (points.empty())
        return VArray();
    const int n = int(points.size());
    VArray c(3 * n, 1);
    double* out = c.inq_data_ptr();
    for (const VPoint3D& p : points) {
        *out++ = p.x;
        *out++ = p.y;
        *out++ = p.z;
    }
    return c;
}

std::vector<VPoint3D> VPoint3D::column_to_point_vector(const VArray& c)
{
    std::vector<VPoint3D> points;
    // Integer division drops an incomplete last point: 7 rows give 2 points and the seventh
    // element is not read.
    const int n = c.inq_no_rows() / 3;
    // The column's own elements bound the read, whatever its row count says.
    const int available = c.inq_count() / 3;
    points.reserve(size_t(std::max(0, std::min(n, available))));
    for (int i = 0; i < n && i < available; ++i)
        points.emplace_back(c.inq(3 * i), c.inq(3 * i + 1), c.inq(3 * i + 2));
    return points;
}

VArray VPoint3D::column_to_array(const VArray& c)
{
    // A row count that is not a multiple of 3 leaves elements over, which
    // the reshape reports.
    VArray a = c.reshape(c.inq_no_rows() / 3, 3, 1, 1, 1);
    // After the reshape each row holds one point, so the transpose is needed to put points in
    // columns: a 6 x 1 column becomes 2 x 3, then 3 x 2.
    a.transpose();
    return a;
}

VArray VPoint3D::array_to_column(const VArray& a)
{
    // Transposing first makes x, y and z of one point adjacent. Flattening the 3 x N form directly
    // would put all x values before the first y.
    VArray c = a.inq_transpose();
    c.reshape_to_column();
    return c;
}

}  // namespace TavikVisionLib
