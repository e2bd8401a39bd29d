// VArray products, factorisations and matrix functions: outer and quadratic
// products, the singular value decomposition with its 2 x 2 closed form, the
// polar decomposition, log-determinants, the matrix exponential and
// logarithm, QR, the in-place inverses and the integral image.
// Serial Eigen: these matrices are small or mid-sized and their callers run
// on threads of their own; Eigen's OpenMP split of its products made a
// 200 x 200 inverse five times slower on a busy machine than the serial form.
#include "vision/core/array/VArray.h"

#include "foundation/math/ZMatrix.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VSvd.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TavikVisionLib {

namespace {

bool more_than_two_dims(const VArray& a) { return a.inq_count() != 0 && a.inq_no_dims() > 2; }

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace

VArray VArray::inq_outer_product() const
{
    if (!inq_is_col_vector() && !inq_is_row_vector()) {
        VError("VArray::inq_outer_product -- should be a vector\n");
        return VArray();
    }
    if (inq_is_col_vector())
        return *this * inq_transpose();
    return inq_transpose() * *this;
}

VArray VArray::inq_premultiply_by_transpose_of(const VArray& other) const
{
    if (data == nullptr || other.data == nullptr) {
        VError("VArray::inq_premultiply_by_transpose_of -- either source or target matrix is empty\n");
        return VArray();
    }
    if (other.sizes[1] != sizes[1]) {
        VError("VArray::inq_premultiply_by_transpose_of -- dimensions are incompatible\n");
        return VArray();
    }
    return other.inq_transpose() * *this;
}

// The vectors are read by linear index up to max(rows, cols); shorter ones
// are refused rather than read past their end, and the form is then NaN so
// that no density built on it passes for a real one.
double VArray::inq_quadratic_form(const VArray& v) const
{
    const int rows = sizes[1], cols = sizes[0];
    if (v.count < std::max(rows, cols)) {
        VError("VArray::inq_quadratic_form -- the vector must hold at least max(rows, cols) elements\n");
        return std::numeric_limits<double>::quiet_NaN();
    }
    double s = 0.0;
    for (int i = 0; i < rows; ++i) {
        const double* m = data + int64_t(i) * cols;
        for (int j = 0; j < cols; ++j)
            s += v.data[i] * m[j] * v.data[j];
    }
    return s;
}

double VArray::inq_quadratic_form(const VArray& x, const VArray& y) const
{
    const int rows = sizes[1], cols = sizes[0];
    if (x.count < std::max(rows, cols) || y.count < std::max(rows, cols)) {
        VError("VArray::inq_quadratic_form -- the vectors must hold at least max(rows, cols) elements\n");
        return std::numeric_limits<double>::quiet_NaN();
    }
    double s = 0.0;
    for (int i = 0; i < rows; ++i) {
        const double* m = data + int64_t(i) * cols;
        const double di = x.data[i] - y.data[i];
        for (int j = 0; j < cols; ++j)
            s += di * m[j] * (x.data[j] - y.data[j]);
    }
    return s;
}

// Every singular value the general routine gives is ordered, largest first:
// for a wide matrix it gives one per column, and keeping only the first rows
// of them could drop a non-zero value for a zero one.
void VArray::inq_svd(VArray& U, VArray& S, VArray& Vt) const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::inq_svd -- the matrix must be two dimensional\n");
        return;
    }
    const int m = sizes[1], n = sizes[0];
    if (count == 0) {
        U.clear();
        S.clear();
        Vt.clear();
        return;
    }
    if (m == 2 && n == 2) {
        inq_svd_2x2(U, S, Vt);
        return;
    }
    if (m == 3 && n == 3) {
        inq_svd_3x3(U, S, Vt);
        return;
    }
    const ZMatrix a(m, n, data);
    ZMatrix zu(m, n), zw(n, n), zv(n, n);
    VSvdZMatrix(a, zu, zw, zv);
    VArray w;
    w.create_array(n, 1, 1);
    for (int i = 0; i < n; ++i)
        w.data[i] = zw.inq_value(i, i);
    const VArray order = w.inq_sort_index();
    const int k = std::min(m, n);
    U.zeros(m, m, 1);
    S.zeros(m, n, 1);
    VArray V;
    V.zeros(n, n, 1);
    for (int i = 0; i < n; ++i) {
        const int s = int(order.data[n - 1 - i]);
        for (int r = 0; r < n; ++r)
            V.data[i + int64_t(r) * n] = zv.inq_value(r, s);
        if (i < k) {
            for (int r = 0; r < m; ++r)
                U.data[i + int64_t(r) * m] = zu.inq_value(r, s);
            S.data[i + int64_t(i) * n] = w.data[s];
        }
    }
    V.transpose();
    Vt = std::move(V);
}

void VArray::inq_svd_2x2(VArray& U, VArray& S, VArray& Vt) const
{
    const double a = data[0], b = data[1], c = data[2], d = data[3];
    const double E = (a + d) / 2, F = (a - d) / 2, G = (c + b) / 2, H = (c - b) / 2;
    const double Q = std::sqrt(E * E + H * H), R = std::sqrt(F * F + G * G);
    const double a1 = std::atan2(G, F), a2 = std::atan2(H, E);
    const double theta = (a2 - a1) / 2, phi = (a1 + a2) / 2;
    S.zeros(2, 2, 1);
    S.set(0, 0, Q + R);
    S.set(1, 1, std::fabs(Q - R));
    const double cp = std::cos(phi), sp = std::sin(phi);
    U.create_array(2, 2, 1);
    if (Q - R > 0) {
        U.set(0, 0, cp), U.set(0, 1, -sp), U.set(1, 0, sp), U.set(1, 1, cp);
    } else {
        U.set(0, 0, cp), U.set(0, 1, sp), U.set(1, 0, sp), U.set(1, 1, -cp);
    }
    const double ct = std::cos(theta), st = std::sin(theta);
    Vt.create_array(2, 2, 1);
    Vt.set(0, 0, ct), Vt.set(0, 1, -st), Vt.set(1, 0, st), Vt.set(1, 1, ct);
}

void VArray::inq_svd_3x3(VArray& U, VArray& S, VArray& Vt) const
{
    VSvd3x3(*this, U, S, Vt);
}

VArray VArray::inq_polar_decomposition(VArray* P) const
{
    VArray U, S, Vt;
    inq_svd(U, S, Vt);
    if (P != nullptr)
        *P = Vt.inq_transpose() * S * Vt;
    return U * Vt;
}

double VArray::inq_log_det() const
{
    if (count == 1)
        return std::log(data[0]);
    VArray U, S, Vt;
    inq_svd(U, S, Vt);
    if (S.inq_is_empty() && count != 0)
        return std::numeric_limits<double>::quiet_NaN();  // refused and reported
    if (S.inq_is_square())
        S = S.diag();
    double sum = 0.0;
    for (int i = 0; i < S.count; ++i)
        sum += std::log(S.data[i]);
    return sum;
}

// An empty matrix has determinant 1 (log 0); one that is not positive
// definite has no Cholesky factor and gives NaN.
double VArray::inq_log_det_cholesky() const
{
    if (count == 1)
        return std::log(data[0]);
    if (count == 0)
        return 0.0;
    const VArray L = inq_cholesky();
    if (L.inq_is_empty())
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for (int i = 0; i < L.sizes[0]; ++i)
        sum += std::log(L.data[i + int64_t(i) * L.sizes[0]]);
    return 2.0 * sum;
}

// exp and log commute with the transpose, so Eigen may read the row-major
// buffer as its column-major transpose and write the result the same way.
VArray VArray::inq_matrix_exp() const
{
    if (!inq_is_square() || count == 0) {
        VError("VArray::inq_matrix_exp -- the matrix must be square\n");
        return VArray();
    }
    const int n = sizes[0];
    VArray out;
    out.create_array(n, n, 1);
    Eigen::Map<Eigen::MatrixXd>(out.data, n, n) = Eigen::Map<const Eigen::MatrixXd>(data, n, n).exp();
    return out;
}

VArray VArray::inq_matrix_log() const
{
    if (!inq_is_square() || count == 0) {
        VError("VArray::inq_matrix_log -- the matrix must be square\n");
        return VArray();
    }
    const int n = sizes[0];
    if (n == 2) {
        const double d0 = data[0] - 1.0, d3 = data[3] - 1.0;
        if (d0 * d0 + data[1] * data[1] + data[2] * data[2] + d3 * d3 < 0.16)
            return inq_log_series(5);
    }
    VArray out;
    out.create_array(n, n, 1);
    Eigen::Map<Eigen::MatrixXd>(out.data, n, n) = Eigen::Map<const Eigen::MatrixXd>(data, n, n).log();
    return out;
}

VArray VArray::inq_qr(VArray* R) const
{
    if (more_than_two_dims(*this) || count == 0) {
        VError("VArray::inq_qr -- the matrix must be two dimensional and not empty\n");
        return VArray();
    }
    const int m = sizes[1], n = sizes[0];
    const Eigen::FullPivHouseholderQR<RowMajor> qr(Eigen::Map<const RowMajor>(data, m, n));
    VArray Q;
    Q.create_array(m, m, 1);
    Eigen::Map<RowMajor>(Q.data, m, m) = qr.matrixQ();
    if (R != nullptr) {
        R->create_array(m, n, 1);
        Eigen::Map<RowMajor>(R->data, m, n) = qr.matrixQR().triangularView<Eigen::Upper>();
    }
    return Q;
}

bool VArray::inverse()
{
    *this = inq_inverse();
    return count != 0;
}

bool VArray::invert_in_place()
{
    *this = invert();
    return count != 0;
}

void VArray::integral_image()
{
    if (sizes[2] > 2)
        VError("VArray::integral_image -- only integrating first layer\n");
    const int rows = sizes[1], cols = sizes[0];
    if (count == 0)
        return;
    // Row running sums and column running sums in one pass: each element
    // adds its row's running sum to the finished element above it, the same
    // additions in the same order as two separate passes.
    double* x = data;
    double s = 0.0;
    for (int c = 0; c < cols; ++c) {
        s += x[c];
        x[c] = s;
    }
    for (int r = 1; r < rows; ++r) {
        double* __restrict row = data + int64_t(r) * cols;
        const double* __restrict above = row - cols;
        s = 0.0;
        for (int c = 0; c < cols; ++c) {
            s += row[c];
            row[c] = above[c] + s;
        }
    }
}

}  // namespace TavikVisionLib
