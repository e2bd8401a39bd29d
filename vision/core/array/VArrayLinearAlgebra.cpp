// VArray linear algebra on small dense matrices: inverses, the Cholesky
// factor, determinants, diagonals, symmetric eigenvectors, vector products,
// distances, the mean outer product and the logarithm series.
// Serial Eigen: these matrices are small or mid-sized and their callers run
// on threads of their own; Eigen's OpenMP split of its products made a
// 200 x 200 inverse five times slower on a busy machine than the serial form.
#include "vision/core/array/VArray.h"

#include "foundation/math/ZMatrix.h"
#include "vision/core/diagnostics/VError.h"

#include <Eigen/LU>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TavikVisionLib {

namespace {

// Computes inverses, factors, products, distances and series on row-major matrices of doubles,
// where sizes[0] is the number of columns and sizes[1] the number of rows. Each method checks the
// shape first, then works on the raw buffer or hands the matrix to Eigen, ZMatrix or OpenCV, and
// returns a new value without changing its operands. A refused matrix operation returns an empty
// array, a refused scalar one a fixed number. Empty arrays pass the dimension test here, so
// methods deal with them separately.
bool more_than_two_dims(const VArray& a) { return a.inq_count() != 0 && a.inq_no_dims() > 2; }

// Squares are summed without scaling, so an element beyond about 1.3e154 in magnitude gives
// infinity. An empty array gives 0.
double sum_of_squares(const VArray& a)
{
    double s = 0.0;
    const double* x = a.inq_data_ptr();
    for (int i = 0; i < a.inq_count(); ++i)
        s += x[i] * x[i];
    return s;
}

}  // namespace

// Uses closed formulas for 2 x 2 and 3 x 3 and a pivoted LU for other sizes. Singularity is not
// reported: in the closed formulas a zero determinant leaves infinities or NaNs in the result.
VArray VArray::inq_inverse() const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::inq_inverse - can only invert matrices of two dimensions\n");
        return VArray();
    }
    if (sizes[1] != sizes[0]) {
        VError("VArray::inq_inverse - matrix must be square\n");
        return VArray();
    }
    const int n = sizes[0];
    VArray out;
    if (n == 0)
        return out;
    out.create_array(n, n, 1);
    const double* a = data;
    double* o = out.data;
    if (n == 2) {
        // Rows 4 7 and 2 6 have determinant 24 - 14 = 10 and inverse 0.6 -0.7 and -0.2 0.4.
        const double det = a[0] * a[3] - a[1] * a[2];
        o[0] = a[3] / det;
        o[1] = -a[1] / det;
        o[2] = -a[2] / det;
        o[3] = a[0] / det;
        return out;
    }
    if (n == 3) {
        const double a00 = a[0], a01 = a[1], a02 = a[2];
        const double a10 = a[3], a11 = a[4], a12 = a[5];
        const double a20 = a[6], a21 = a[7], a22 = a[8];
        const double det = a00 * a11 * a22 + a02 * a10 * a21 + a01 * a12 * a20 - a00 * a12 * a21 - a02 * a11 * a20 -
                           a01 * a10 * a22;
        // The cofactors are written already transposed: o[1] is built from the minor of a10, not
        // of a01.
        o[0] = (a11 * a22 - a12 * a21) / det;
        o[1] = (a02 * a21 - a01 * a22) / det;
        o[2] = (a01 * a12 - a02 * a11) / det;
        o[3] = (a12 * a20 - a10 * a22) / det;
        o[4] = (a00 * a22 - a02 * a20) / det;
        o[5] = (a02 * a10 - a00 * a12) / det;
        o[6] = (a10 * a21 - a11 * a20) / det;
        o[7] = (a01 * a20 - a00 * a21) / det;
        o[8] = (a00 * a11 - a01 * a10) / det;
        return out;
    }
    // Eigen reads the row-major buffer as the column-major transpose; the
    // inverse of the transpose, read back row-major, is the inverse.
    const Eigen::Map<const Eigen::MatrixXd> source(a, n, n);
    Eigen::Map<Eigen::MatrixXd> target(o, n, n);
    target = source.partialPivLu().inverse();
    return out;
}

VArray VArray::invert() const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::invert - can only invert matrices of two dimensions\n");
        return VArray();
    }
    if (sizes[1] != sizes[0]) {
        VError("VArray::invert - matrix must be square\n");
        return VArray();
    }
    if (count == 0)
        return VArray();
    ZMatrix m(sizes[1], sizes[0], data);
    m.invert();
    VArray out;
    out.from_z_matrix(m);
    return out;
}

// An empty result can mean a refused shape, an empty input or a matrix that factorise rejects;
// only the first is reported here.
VArray VArray::inq_cholesky() const
{
    if (more_than_two_dims(*this) || sizes[1] != sizes[0]) {
        VError("VArray::inq_is_cholesky() -- the matrix must be square\n");
        return VArray();
    }
    if (count == 0)
        return VArray();
    // Built directly rather than through to_z_mat, which refuses a 1 x 1.
    const ZMatrix a(sizes[1], sizes[0], data);
    ZMatrix factor;
    if (!factor.factorise(a))
        return VArray();
    VArray out;
    out.from_z_matrix(factor);
    return out;
}

double VArray::inq_det() const
{
    if (more_than_two_dims(*this) || sizes[1] != sizes[0]) {
        VError("VArray::inq_det -- cannot compute determinant of non-square matrix\n");
        return 0.0;
    }
    // Rows 1 2 and 3 4 give 4 - 6 = -2. Other sizes, 1 x 1 included, go through the logarithm of
    // the determinant.
    if (sizes[0] == 2)
        return data[0] * data[3] - data[1] * data[2];
    return std::exp(inq_log_det());
}

// Works both ways: a square matrix gives its diagonal as a column, a vector gives a square matrix
// carrying it on the diagonal. The square test comes first, so a 1 x 1 array is treated as a
// matrix.
VArray VArray::diag() const
{
    if (inq_is_square()) {
        const int n = sizes[0];
        VArray out;
        out.create_array(n, 1, 1);
        for (int i = 0; i < n; ++i)
            out.data[i] = data[i + int64_t(i) * n];
        return out;
    }
    if (inq_is_vector()) {
        const int n = count;
        VArray out(n, n);
        for (int i = 0; i < n; ++i)
            out.data[i + int64_t(i) * n] = data[i];
        return out;
    }
    VError("VArray::diag - must be either square matrix or vector\n");
    return VArray();
}

// Unlike diag, this builds a rectangular matrix. The vector must fill the diagonal exactly, so r =
// 2 and c = 3 need 2 elements, which land at positions 0 and 4.
VArray VArray::inq_diag(int r, int c) const
{
    const int n = std::min(r, c);
    if (!inq_is_vector() || count != n || n < 0) {
        VError("VArray::inq_diag(r,c) -- input must be a vector of correct size\n");
        return VArray();
    }
    VArray out;
    out.zeros(r, c, 1);
    for (int i = 0; i < n; ++i)
        out.data[i + int64_t(i) * c] = data[i];
    return out;
}

// Eigenvectors come back as rows, largest eigenvalue first, as cv::eigen orders them. The matrix
// must be symmetric, which is up to the caller since only squareness is tested. An n of 0 asks for
// all of them; values may be null and is left untouched when the input is refused or empty.
VArray VArray::eigenvectors(VArray* values, int n) const
{
    if (!inq_is_square()) {
        VError("VArray::eigenvectors -- array must be two dimensional and square\n");
        return VArray();
    }
    if (n > sizes[0]) {
        VError("VArray::eigenvectors -- asking for more eigenvectors than rows/columns of matrix\n");
        return VArray();
    }
    if (count == 0)
        return VArray();
    cv::Mat eigen_values, eigen_vectors;
    cv::eigen(to_cv_mat_float(), eigen_values, eigen_vectors);
    VArray vectors(eigen_vectors), all_values(eigen_values);
    if (n == 0) {
        if (values != nullptr)
            *values = all_values;
        return vectors;
    }
    if (values != nullptr) {
        // inq_rows selects by row, so the eigenvalues must stand one to a row before the first n
        // are taken.
        all_values.reshape_to_column();
        *values = all_values.inq_rows(0, n - 1);
    }
    return vectors.inq_rows(0, n - 1);
}

VArray VArray::inq_cross_product(const VArray& other) const
{
    if (!inq_is_vector() || !other.inq_is_vector() || count != 3 || other.count != 3) {
        VError("VArray::inq_cross_product -- both inputs must be length 3 vectors\n");
        return VArray();
    }
    const double* a = data;
    const double* b = other.data;
    const double v[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return VArray(v, 3);
}

// Only the lengths have to agree, so a row may be multiplied with a column. A refusal returns 0,
// the same value as for orthogonal vectors.
double VArray::inq_dot_product(const VArray& other) const
{
    if (!inq_is_vector() || !other.inq_is_vector() || count != other.count) {
        VError("VArray::inq_dot_product -- the arrays are not a suitable size");
        return 0.0;
    }
    double s = 0.0;
    for (int i = 0; i < count; ++i)
        s += data[i] * other.data[i];
    return s;
}

double VArray::inq_dot_product_normalised(const VArray& other) const
{
    if (!inq_is_vector() || !other.inq_is_vector() || count != other.count) {
        VError("VArray::inq_dot_product_normalised -- the arrays are not a suitable size");
        return 0.0;
    }
    const double na = std::sqrt(sum_of_squares(*this)), nb = std::sqrt(sum_of_squares(other));
    double s = 0.0;
    // Each element is divided by its vector's length before multiplying: (3, 4) and (4, 3) give
    // 0.6 * 0.8 + 0.8 * 0.6 = 0.96. A vector of zeros gives NaN through 0/0.
    for (int i = 0; i < count; ++i)
        s += (data[i] / na) * (other.data[i] / nb);
    return s;
}

// Stricter than the dot product: all five sizes must match, so a row against a column is refused.
// The refusal value 1e30 reads as very far apart rather than as a match, and inq_dist turns it
// into about 1e15.
double VArray::inq_dist_squared(const VArray& other) const
{
    bool same = inq_is_vector() && other.inq_is_vector();
    for (int k = 0; k < 5 && same; ++k)
        same = sizes[k] == other.sizes[k];
    if (!same) {
        VError("VArray::inq_dist_squared -- inputs must be vectors of same size");
        return 1e30;
    }
    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        const double d = data[i] - other.data[i];
        s += d * d;
    }
    return s;
}

double VArray::inq_dist(const VArray& other) const
{
    return std::sqrt(inq_dist_squared(other));
}

double VArray::inq_frobenius_norm() const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::inq_frobenius_norm -- norm not defined for arrays of greater than two dimensions\n");
        return 0.0;
    }
    return std::sqrt(sum_of_squares(*this));
}

// Treats each column as one sample and averages the outer products without subtracting a mean.
// Rows 1 2 and 3 4 give 2.5 and 5.5 over 5.5 and 12.5.
VArray VArray::inq_second_moment() const
{
    const int rows = sizes[1], cols = sizes[0];
    if (rows <= 0 || cols <= 0)
        return VArray();
    VArray out;
    out.create_array(rows, rows, 1);
    for (int i = 0; i < rows; ++i) {
        const double* a = data + int64_t(i) * cols;
        // The result is symmetric, so j starts at i and each sum is stored on both sides of the
        // diagonal.
        for (int j = i; j < rows; ++j) {
            const double* b = data + int64_t(j) * cols;
            double s = 0.0;
            for (int k = 0; k < cols; ++k)
                s += a[k] * b[k];
            s /= cols;
            out.data[j + int64_t(i) * rows] = s;
            out.data[i + int64_t(j) * rows] = s;
        }
    }
    return out;
}

VArray VArray::inq_add_to_columns(const VArray& v) const
{
    if (more_than_two_dims(*this)) {
        VError("VArray::inq_add_to_columns - matrix must be two dimensional\n");
        return VArray();
    }
    // v must be a single column with one element per row; v.data[r] is then added across the whole
    // of row r.
    if (v.sizes[0] != 1 || v.sizes[1] != sizes[1] || v.count != sizes[1]) {
        VError("VArray::inq_add_to_columns - matrix dimensions must be compatible\n");
        return VArray();
    }
    VArray out(*this);
    const int rows = sizes[1], cols = sizes[0];
    for (int r = 0; r < rows; ++r) {
        double* x = out.data + int64_t(r) * cols;
        for (int c = 0; c < cols; ++c)
            x[c] += v.data[r];
    }
    return out;
}

// Sums q - q^2/2 + q^3/3 and so on, with q the matrix minus the identity. n counts the terms after
// the first, so 0 returns q itself. The series approaches the logarithm only when the eigenvalues
// of q are below 1 in magnitude.
VArray VArray::inq_log_series(int n) const
{
    if (!inq_is_square()) {
        VError("VArray::inq_log_series -- the matrix must be square\n");
        return VArray();
    }
    const int size = sizes[0];
    VArray q(*this);
    for (int i = 0; i < size; ++i)
        q.data[i + int64_t(i) * size] -= 1.0;
    VArray result(q), power(q);
    for (int i = 1; i <= n; ++i) {
        power *= q;
        const double factor = 1.0 / (i + 1);
        // At step i the term has power i + 1, negative for odd i. For the 1 x 1 matrix 1.5 and n =
        // 2 this gives 0.5 - 0.125 + 0.0417 = 0.4167, near log 1.5 = 0.4055.
        result += power * (i % 2 == 1 ? -factor : factor);
    }
    return result;
}

}  // namespace TavikVisionLib
