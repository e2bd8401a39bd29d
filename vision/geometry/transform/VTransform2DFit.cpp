// Closed-form fits of the planar transforms.
#include "vision/geometry/transform/VTransform2DFit.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"

#include <Eigen/Dense>

#include <cmath>
#include <vector>

namespace TavikVisionLib {
namespace transform_fit {

// Checks pairs of 2 x N arrays and solves the least-squares rigid and affine fits in closed form,
// keeping no state between calls. The fits read the columns without any test of their own, so
// callers run check_arrays first with the minimum their kind needs. The rigid fit takes its
// rotation from a singular value decomposition and then derives the offsets; the affine fit solves
// one linear system per output coordinate.
bool check_arrays(const VArray& from, const VArray& to, int min_points, const char* shape_message,
                  const char* count_message)
{
    // Only the source's shape is tested directly; the equal size carries the result over to the
    // target.
    if (from.inq_no_dims() > 2 || from.inq_no_rows() != 2 || !from.inq_same_size(to)) {
        VError("%s", shape_message);
        return false;
    }
    if (from.inq_no_cols() < min_points) {
        VError("%s", count_message);
        return false;
    }
    return true;
}

Euclidean fit_euclidean(const VArray& from, const VArray& to)
{
    const int n = from.inq_no_cols();
    std::vector<double> sx, sy, tx, ty;
    for (int i = 0; i < n; ++i) {
        sx.push_back(from.inq(0, i));
        sy.push_back(from.inq(1, i));
        tx.push_back(to.inq(0, i));
        ty.push_back(to.inq(1, i));
    }
    // Adds a point half a segment length away from the first point, at a right angle to the
    // segment: (0,0), (2,0) gets (0,-1). Source and target use the same side, so the added pair
    // agrees with a rotation and not with a reflection.
    auto add_third = [](std::vector<double>& x, std::vector<double>& y) {
        const double dx = x[1] - x[0], dy = y[1] - y[0];
        x.push_back(x[0] + 0.5 * dy);
        y.push_back(y[0] - 0.5 * dx);
    };
    if (n == 2) {
        add_third(sx, sy);
        add_third(tx, ty);
    }
    // With two pairs m is 3: the added point counts in the centroids, the correlation and the
    // offsets.
    const size_t m = sx.size();
    double csx = 0, csy = 0, ctx = 0, cty = 0;
    for (size_t i = 0; i < m; ++i) {
        csx += sx[i];
        csy += sy[i];
        ctx += tx[i];
        cty += ty[i];
    }
    csx /= double(m);
    csy /= double(m);
    ctx /= double(m);
    cty /= double(m);
    // Rows belong to the target and columns to the source, which makes U V' turn source into
    // target; swapped, the fit would give the inverse rotation.
    double m00 = 0, m01 = 0, m10 = 0, m11 = 0;
    for (size_t i = 0; i < m; ++i) {
        const double px = sx[i] - csx, py = sy[i] - csy, qx = tx[i] - ctx, qy = ty[i] - cty;
        m00 += qx * px;
        m01 += qx * py;
        m10 += qy * px;
        m11 += qy * py;
    }
    // The least-squares rotation: with M = U S V', R = U diag(1, sign det(U V')) V'.
    // The sign correction keeps R a rotation when a reflection would fit
    // better, which still leaves R the best rotation.
    Eigen::Matrix2d mm;
    mm << m00, m01, m10, m11;
    const Eigen::JacobiSVD<Eigen::Matrix2d> svd(mm, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix2d correction = Eigen::Matrix2d::Identity();
    if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0)
        correction(1, 1) = -1.0;
    const Eigen::Matrix2d rotation = svd.matrixU() * correction * svd.matrixV().transpose();
    Euclidean e;
    e.angle = std::atan2(rotation(1, 0), rotation(0, 0));
    // The offsets use the sine and cosine of the angle that is returned, so that they match what a
    // caller rebuilds from it.
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    double ox = 0, oy = 0;
    for (size_t i = 0; i < m; ++i) {
        ox += tx[i] - (c * sx[i] - s * sy[i]);
        oy += ty[i] - (s * sx[i] + c * sy[i]);
    }
    e.x_offset = ox / double(m);
    e.y_offset = oy / double(m);
    return e;
}

std::array<double, 6> fit_affine(const VArray& from, const VArray& to)
{
    // The 2N x 6 system splits into one 3-column system per output
    // coordinate over the same rows (x, y, 1).
    const int n = from.inq_no_cols();
    Eigen::MatrixXd a(n, 3);
    Eigen::VectorXd bx(n), by(n);
    for (int i = 0; i < n; ++i) {
        a(i, 0) = from.inq(0, i);
        a(i, 1) = from.inq(1, i);
        a(i, 2) = 1.0;
        bx(i) = to.inq(0, i);
        by(i) = to.inq(1, i);
    }
    // One decomposition serves both right-hand sides. It also copes with collinear sources, where
    // the matrix loses rank and the solution of smallest norm is returned.
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver(a);
    const Eigen::Vector3d px = solver.solve(bx);
    const Eigen::Vector3d py = solver.solve(by);
    return {px(0), px(1), px(2), py(0), py(1), py(2)};
}

}  // namespace transform_fit
}  // namespace TavikVisionLib
