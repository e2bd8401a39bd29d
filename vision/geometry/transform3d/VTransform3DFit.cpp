// The shared part of the rotation and rigid fits in space.
#include "vision/geometry/transform3d/VTransform3DFit.h"

#include "vision/core/diagnostics/VError.h"

#include <Eigen/SVD>

namespace TavikVisionLib {

namespace transform3d_fit {

// Both tests count: fit_rotation reads rows 0 to 2 of each array through raw pointers and uses the
// column count of the source for both, so a target with fewer columns would be read past its end.
bool check_shapes(const VArray& from, const VArray& to, const char* shape_message)
{
    if (from.inq_no_dims() > 2 || from.inq_no_rows() != 3 || !from.inq_same_size(to)) {
        VError("%s", shape_message);
        return false;
    }
    return true;
}

// Needs at least one column, because the coordinate sums are divided by n.
RotationFit fit_rotation(const VArray& from, const VArray& to)
{
    RotationFit fit;
    const int n = from.inq_no_cols();
    const double* s[3] = {from.inq_data_ptr(0, 0), from.inq_data_ptr(1, 0), from.inq_data_ptr(2, 0)};
    const double* t[3] = {to.inq_data_ptr(0, 0), to.inq_data_ptr(1, 0), to.inq_data_ptr(2, 0)};
    for (int r = 0; r < 3; ++r) {
        double sum_s = 0.0, sum_t = 0.0;
        for (int i = 0; i < n; ++i) {
            sum_s += s[r][i];
            sum_t += t[r][i];
        }
        fit.from_centroid[r] = sum_s / n;
        fit.to_centroid[r] = sum_t / n;
    }
    // The cross-covariance, element (a, b) = sum_i (t_ai - ct_a)(s_bi - cs_b).
    double c[9] = {};
    for (int i = 0; i < n; ++i) {
        const double sc[3] = {s[0][i] - fit.from_centroid[0], s[1][i] - fit.from_centroid[1],
                              s[2][i] - fit.from_centroid[2]};
        const double tc[3] = {t[0][i] - fit.to_centroid[0], t[1][i] - fit.to_centroid[1],
                              t[2][i] - fit.to_centroid[2]};
        // Target runs over rows and source over columns; swapping them would give the transposed
        // matrix, which maps target to source. The sum is not divided by n, since a positive scale
        // leaves U and V unchanged.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                c[3 * a + b] += tc[a] * sc[b];
    }
    fit.rotation = nearest_orthogonal(VArray(3, 3, c));
    return fit;
}

// Dropping the singular values removes the stretch and keeps the orientation: diag(2, 3, 4) gives
// the identity, and diag(2, 3, -4) gives diag(1, 1, -1), a reflection.
VArray nearest_orthogonal(const VArray& m)
{
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            a(r, col) = m.inq(r, col);
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d q = svd.matrixU() * svd.matrixV().transpose();
    VArray out(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            out.set(r, col, q(r, col));
    return out;
}

}  // namespace transform3d_fit

}  // namespace TavikVisionLib
