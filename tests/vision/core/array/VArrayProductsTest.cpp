// VArray products, decompositions and matrix functions against their
// examples, Eigen and OpenCV.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A view that copies nothing, so the array must outlive it; a temporary argument lasts only to the
// end of the full expression. It covers rows x columns, which is the first layer.
Eigen::Map<const RowMajor> product_eigen(const VArray& a)
{
    return Eigen::Map<const RowMajor>(a.inq_data_ptr(), a.inq_no_rows(), a.inq_no_cols());
}

// Copies the elements in storage order. The shape is lost, so 1 x 4 and 2 x 2 arrays with the same
// values compare equal.
std::vector<double> product_values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// Largest absolute difference between a and b. An Eigen product passed as b is evaluated into a
// temporary RowMajor first.
double product_difference(const VArray& a, const RowMajor& b)
{
    // EXPECT rather than ASSERT, because the ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(a.inq_no_rows(), b.rows());
    EXPECT_EQ(a.inq_no_cols(), b.cols());
    // Eigen must not be asked to subtract matrices of different sizes. The huge return value makes
    // the caller's tolerance check fail as well.
    if (a.inq_no_rows() != b.rows() || a.inq_no_cols() != b.cols())
        return 1e300;
    return (product_eigen(a) - b).cwiseAbs().maxCoeff();
}

// U S Vt reproduces a; S is diagonal with non-negative descending values.
void expect_valid_svd(const VArray& a, double tolerance)
{
    VArray U, S, Vt;
    // The full decomposition is expected, not the thin one: a 4 x 2 matrix gives U 4 x 4, S 4 x 2
    // and Vt 2 x 2.
    a.inq_svd(U, S, Vt);
    const int m = a.inq_no_rows(), n = a.inq_no_cols();
    // These asserts protect the product and the element reads below; on failure they leave this
    // helper, and the calling test continues with its next matrix.
    ASSERT_EQ(U.inq_no_rows(), m);
    ASSERT_EQ(U.inq_no_cols(), m);
    ASSERT_EQ(S.inq_no_rows(), m);
    ASSERT_EQ(S.inq_no_cols(), n);
    ASSERT_EQ(Vt.inq_no_rows(), n);
    ASSERT_EQ(Vt.inq_no_cols(), n);
    EXPECT_LT(product_difference(U * S * Vt, product_eigen(a)), tolerance) << m << " x " << n;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            // Off the diagonal the zeros must be exact, as they are meant to be set and not
            // computed.
            if (i != j) {
                EXPECT_EQ(S.inq(i, j), 0.0);
            } else {
                EXPECT_GE(S.inq(i, i), 0.0);
            }
        }
    // The diagonal of a non-square S has min(m, n) entries, so the order is checked that far.
    for (int i = 1; i < std::min(m, n); ++i)
        EXPECT_GE(S.inq(i - 1, i - 1), S.inq(i, i));
    // Vt is orthogonal: its rows are the right singular vectors.
    EXPECT_LT((product_eigen(Vt) * product_eigen(Vt).transpose() - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(),
              tolerance);
}

}  // namespace

TEST(VArrayProducts, OuterAndTransposeProducts)
{
    // A row and a column with the same values give the same 2 x 2 result, so the orientation of
    // the vector does not matter.
    EXPECT_EQ(product_values(column({1, 2}).inq_outer_product()), std::vector<double>({1, 2, 2, 4}));
    EXPECT_EQ(product_values(row({1, 2}).inq_outer_product()), std::vector<double>({1, 2, 2, 4}));
    EXPECT_EQ(product_values(row({3}).inq_outer_product()), std::vector<double>({9}));
    const VArray v = random_cube(7, 1, 1, 3u);
    EXPECT_LT(product_difference(v.inq_outer_product(), product_eigen(v) * product_eigen(v).transpose()), 1e-13);

    // Both have 3 rows, which is what the product needs; the transpose of 3 x 2 times 3 x 4 gives
    // 2 x 4.
    const VArray other = random_cube(3, 2, 1, 5u), self = random_cube(3, 4, 1, 6u);
    const VArray p = self.inq_premultiply_by_transpose_of(other);
    EXPECT_LT(product_difference(p, product_eigen(other).transpose() * product_eigen(self)), 1e-13);

    ReportCapture reports;
    const VArray outer = VArray(2, 2).inq_outer_product();
    EXPECT_TRUE(outer.inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::inq_outer_product -- should be a vector\n");
    // single() is meant for one report, so the capture is emptied before each further refusal.
    reports.reset();
    EXPECT_TRUE(self.inq_premultiply_by_transpose_of(VArray(2, 2)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::inq_premultiply_by_transpose_of -- dimensions are incompatible\n");
    reports.reset();
    EXPECT_TRUE(self.inq_premultiply_by_transpose_of(VArray()).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VArray::inq_premultiply_by_transpose_of -- either source or target matrix is empty\n");
}

TEST(VArrayProducts, QuadraticForms)
{
    const VArray identity = matrix(2, 2, {1, 0, 0, 1});
    // With the identity the form is the squared length: 9 + 16 = 25.
    EXPECT_EQ(identity.inq_quadratic_form(column({3, 4})), 25.0);
    // With two vectors the form is taken of their difference, (4, 6) - (1, 2) = (3, 4), which
    // gives 25 again. A row may be paired with a column.
    EXPECT_EQ(identity.inq_quadratic_form(row({4, 6}), column({1, 2})), 25.0);

    const VArray m = random_cube(6, 6, 1, 8u), x = random_cube(6, 1, 1, 9u), y = random_cube(6, 1, 1, 10u);
    const Eigen::VectorXd d = product_eigen(x) - product_eigen(y);
    // The Eigen product is a 1 x 1 matrix, and (0, 0) takes the number out of it.
    EXPECT_NEAR(m.inq_quadratic_form(x), (product_eigen(x).transpose() * product_eigen(m) * product_eigen(x))(0, 0), 1e-10);
    EXPECT_NEAR(m.inq_quadratic_form(x, y), d.dot(product_eigen(m) * d), 1e-10);

    // Vectors shorter than the matrix are refused (they were read past their
    // end) and the form is NaN.
    ReportCapture reports;
    EXPECT_TRUE(std::isnan(m.inq_quadratic_form(column({1, 2, 3}))));
    EXPECT_EQ(reports.single(), "VArray::inq_quadratic_form -- the vector must hold at least max(rows, cols) elements\n");
    reports.reset();
    // The limit is the larger of the two sizes: a 2 x 5 matrix asks for five elements, although it
    // has two rows.
    EXPECT_TRUE(std::isnan(VArray(2, 5).inq_quadratic_form(x.inq_rows(0, 3), x.inq_rows(0, 4))));
    EXPECT_EQ(reports.single(),
              "VArray::inq_quadratic_form -- the vectors must hold at least max(rows, cols) elements\n");
    reports.reset();
    // Six elements in the first vector are enough for a 2 x 2 matrix, so the refusal comes from
    // the second vector alone.
    EXPECT_TRUE(std::isnan(VArray(2, 2).inq_quadratic_form(x, column({1}))));
    EXPECT_FALSE(reports.none());
}

TEST(VArrayProducts, SingularValueDecompositions)
{
    // The diagonal 1, 3, 2 is out of order on purpose: the routine has to sort it to 3, 2, 1, and
    // reorder U and Vt to match or the product would no longer give the matrix back.
    expect_valid_svd(matrix(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2}), 1e-5);
    // These three serve as outputs for several calls of different sizes, so each call must replace
    // what the previous one left.
    VArray U, S, Vt;
    matrix(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2}).inq_svd(U, S, Vt);
    EXPECT_NEAR(S.inq(0, 0), 3.0, 1e-6);
    EXPECT_NEAR(S.inq(1, 1), 2.0, 1e-6);
    EXPECT_NEAR(S.inq(2, 2), 1.0, 1e-6);
    expect_valid_svd(random_cube(4, 2, 1, 12u), 1e-12);
    // A wide matrix: every singular value of the routine takes part in the
    // ordering, so the last row of Vt spans the null space.
    expect_valid_svd(random_cube(2, 4, 1, 13u), 1e-12);
    expect_valid_svd(random_cube(1, 3, 1, 14u), 1e-12);
    expect_valid_svd(random_cube(7, 7, 1, 15u), 1e-11);
    expect_valid_svd(matrix(2, 2, {4, 7, 2, 6}), 1e-12);
    // Rank one, since the second row is twice the first: the singular values are 5 and 0.
    expect_valid_svd(matrix(2, 2, {1, 2, 2, 4}), 1e-12);

    matrix(2, 2, {1, 0, 0, 1}).inq_svd_2x2(U, S, Vt);
    EXPECT_EQ(product_values(S), std::vector<double>({1, 0, 0, 1}));
    // Singular values are magnitudes, so -2 appears as 2 and comes first; its sign has to go into
    // U or Vt.
    matrix(2, 2, {1, 0, 0, -2}).inq_svd_2x2(U, S, Vt);
    EXPECT_NEAR(S.inq(0, 0), 2.0, 1e-15);
    EXPECT_NEAR(S.inq(1, 1), 1.0, 1e-15);

    for (int n : {5, 60}) {
        const VArray a = random_cube(n + 3, n, 1, 17u + n);
        a.inq_svd(U, S, Vt);
        const Eigen::VectorXd singular = eigen_reference::singular_values(product_eigen(a));
        // The bound scales with the largest singular value, because rounding errors in the small
        // ones follow the size of the whole matrix.
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(S.inq(i, i), singular(i), 1e-10 * singular(0)) << n << " " << i;
    }

    // A refused matrix leaves the outputs as they were.
    VArray keep = row({1}), cube(2, 2, 2);
    ReportCapture reports;
    // The same array is passed for all three outputs, so a write to any of them before the refusal
    // would show in keep.
    cube.inq_svd(keep, keep, keep);
    EXPECT_EQ(reports.single(), "VArray::inq_svd -- the matrix must be two dimensional\n");
    EXPECT_EQ(product_values(keep), std::vector<double>({1}));
}

TEST(VArrayProducts, PolarDecomposition)
{
    const VArray a = random_cube(4, 4, 1, 19u);
    VArray P;
    // Factors a into R * P and returns P through the pointer. The checks below need each other:
    // orthogonal R, the product, and symmetric P with positive eigenvalues. Without the last one,
    // -R and -P would pass too.
    const VArray R = a.inq_polar_decomposition(&P);
    EXPECT_LT((product_eigen(R) * product_eigen(R).transpose() - Eigen::MatrixXd::Identity(4, 4)).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT(product_difference(R * P, product_eigen(a)), 1e-12);
    EXPECT_LT((product_eigen(P) - product_eigen(P).transpose()).cwiseAbs().maxCoeff(), 1e-12);
    Eigen::VectorXd eigenvalues;
    Eigen::MatrixXd eigenvectors;
    eigen_reference::symmetric_eigen(product_eigen(P), eigenvalues, eigenvectors);
    EXPECT_GT(eigenvalues.minCoeff(), 0.0);
}

TEST(VArrayProducts, LogDeterminants)
{
    // The determinant of a diagonal matrix is the product of its diagonal: 2 * 3 * 4 * 5 = 120.
    const VArray d = matrix(4, 4, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5});
    EXPECT_NEAR(d.inq_log_det(), std::log(120.0), 1e-12);
    // The same matrix with 4 replaced by 0, whose singular value is exactly zero, so the result is
    // minus infinity and not just a large negative number.
    EXPECT_EQ(matrix(4, 4, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}).inq_log_det(),
              -std::numeric_limits<double>::infinity());
    // Rank-deficient in general position: a rounding-level singular value.
    EXPECT_LT(matrix(4, 4, {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}).inq_log_det(), -30.0);
    // 4 * 3 - 2 * 2 = 8.
    EXPECT_NEAR(matrix(2, 2, {4, 2, 2, 3}).inq_log_det_cholesky(), std::log(8.0), 1e-14);
    EXPECT_NEAR(row({3}).inq_log_det(), std::log(3.0), 1e-15);
    EXPECT_NEAR(row({3}).inq_log_det_cholesky(), std::log(3.0), 1e-15);
    // The determinant is 1 - 4 = -3, so the matrix is not positive definite and has no Cholesky
    // factor; the result is NaN.
    EXPECT_TRUE(std::isnan(matrix(2, 2, {1, 2, 2, 1}).inq_log_det_cholesky()));
    for (int n : {5, 60}) {
        const VArray b = random_cube(n, n, 1, 23u + n, -1.0, 1.0);
        // b times its transpose has no negative eigenvalue, and adding 1 to the diagonal lifts
        // them all to at least 1, so Cholesky can be used whatever the random values are.
        VArray spd = b * b.inq_transpose();
        spd.add_to_diagonal(1.0);
        // The reference takes the log of the plain determinant, which has to fit in a double. That
        // limits how far n can be raised here.
        const double expected = std::log(eigen_reference::determinant(product_eigen(spd)));
        EXPECT_NEAR(spd.inq_log_det_cholesky(), expected, 1e-9 * std::fabs(expected)) << n;
        EXPECT_NEAR(spd.inq_log_det(), expected, 1e-9 * std::fabs(expected)) << n;
    }
}

TEST(VArrayProducts, MatrixExponentialAndLogarithm)
{
    // The series branch for a 2 x 2 close to the identity.
    const double x = 0.1;
    // Six terms of log(1 + x). The first term left out is x^7 / 7, about 1.4e-8 for x = 0.1.
    const double series = x - x * x / 2 + std::pow(x, 3) / 3 - std::pow(x, 4) / 4 + std::pow(x, 5) / 5 -
                          std::pow(x, 6) / 6;
    const VArray near = matrix(2, 2, {1.1, 0, 0, 1.1}).inq_matrix_log();
    EXPECT_NEAR(near.inq(0, 0), series, 1e-16);
    EXPECT_NEAR(near.inq(1, 1), series, 1e-16);
    // Shows that series and library log really differ at this x. The bound of 1e-16 above
    // therefore pins the series branch, and the looser 1e-7 below measures its distance from the
    // true logarithm.
    EXPECT_NE(series, std::log(1.1));
    EXPECT_NEAR(near.inq(0, 0), std::log(1.1), 1e-7);
    EXPECT_EQ(near.inq(0, 1), 0.0);
    // Here x would be 2, where the series diverges, so a result within 1e-14 of log 3 shows that
    // another route was taken.
    const VArray far = matrix(2, 2, {3, 0, 0, 3}).inq_matrix_log();
    EXPECT_NEAR(far.inq(0, 0), std::log(3.0), 1e-14);
    EXPECT_NEAR(far.inq(0, 1), 0.0, 1e-14);

    // A rotation generator exponentiates to the rotation.
    const double t = 0.7;
    const VArray rotation = matrix(2, 2, {0, -t, t, 0}).inq_matrix_exp();
    EXPECT_LT(product_difference(rotation, product_eigen(matrix(2, 2, {std::cos(t), -std::sin(t), std::sin(t),
                                                                    std::cos(t)}))),
              1e-14);
    // About the unit axis k, by Rodrigues' formula: I + sin t K + (1 - cos t) K^2.
    const double k[3] = {2.0 / 7, 3.0 / 7, 6.0 / 7};
    // The matrix form of the cross product with k. Its transpose would turn the other way, so a
    // mix-up of rows and columns shows as a wrong sign.
    const VArray K = matrix(3, 3, {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0});
    VArray rodrigues = K * std::sin(t) + (K * K) * (1 - std::cos(t));
    rodrigues.add_to_diagonal(1.0);
    EXPECT_LT(product_difference((K * t).inq_matrix_exp(), product_eigen(rodrigues)), 1e-14);
    // A non-symmetric matrix keeps its orientation: log undoes exp.
    const VArray a = random_cube(5, 5, 1, 29u, -0.3, 0.3);
    // With 5 x 5 entries within 0.3, each row sums to at most 1.5 in magnitude, so the eigenvalues
    // stay below pi. Beyond that the principal logarithm need not return the matrix that was
    // exponentiated.
    EXPECT_LT(product_difference(a.inq_matrix_exp().inq_matrix_log(), product_eigen(a)), 1e-12);
    // The round trip would not notice errors that cancel between exp and log, so exp is also held
    // to a separate reference.
    const Eigen::MatrixXd e = eigen_reference::matrix_exp(product_eigen(a));
    EXPECT_LT(product_difference(a.inq_matrix_exp(), e), 1e-13);

    ReportCapture reports;
    EXPECT_TRUE(VArray(2, 3).inq_matrix_exp().inq_is_empty());
    EXPECT_TRUE(VArray(2, 3).inq_matrix_log().inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq_matrix_exp -- the matrix must be square\n",
                                            "VArray::inq_matrix_log -- the matrix must be square\n"}));
}

TEST(VArrayProducts, QrFactorisation)
{
    // Square, tall and wide, as R has a different outline in each.
    for (const auto& shape : {std::pair<int, int>{5, 5}, {6, 3}, {3, 5}}) {
        const VArray a = random_cube(shape.first, shape.second, 1, 37u + shape.first);
        VArray R;
        // Q is the full m x m matrix and R has the shape of a, also when a is tall; R comes back
        // through the pointer.
        const VArray Q = a.inq_qr(&R);
        const int m = shape.first, n = shape.second;
        ASSERT_EQ(Q.inq_no_rows(), m);
        ASSERT_EQ(Q.inq_no_cols(), m);
        ASSERT_EQ(R.inq_no_rows(), m);
        ASSERT_EQ(R.inq_no_cols(), n);
        EXPECT_LT((product_eigen(Q) * product_eigen(Q).transpose() - Eigen::MatrixXd::Identity(m, m)).cwiseAbs().maxCoeff(),
                  1e-12);
        // Below the diagonal the zeros must be exact. The column limit min(r, n) stops at the last
        // column in the lower rows of a tall R, such as row 5 of 6 x 3.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < std::min(r, n); ++c)
                EXPECT_EQ(R.inq(r, c), 0.0);
        // Q R holds the columns of A in some order.
        const RowMajor qr = product_eigen(Q) * product_eigen(R);
        // The factorisation may permute columns, and the permutation is not returned, so each
        // column of Q R is held against its nearest column in a.
        for (int c = 0; c < n; ++c) {
            double best = 1e300;
            for (int j = 0; j < n; ++j)
                best = std::min(best, (qr.col(c) - product_eigen(a).col(j)).norm());
            EXPECT_LT(best, 1e-12) << m << " x " << n << " column " << c;
        }
    }
}

TEST(VArrayProducts, IntegralImage)
{
    VArray a = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    a.integral_image();
    // Each element becomes the sum of everything above and to the left of it, itself included: 12
    // = 1 + 2 + 4 + 5, and the last element is the total, 21.
    EXPECT_EQ(product_values(a), std::vector<double>({1, 3, 6, 5, 12, 21}));
    VArray r = row({1, 2, 3});
    r.integral_image();
    // With a single row this is a running sum.
    EXPECT_EQ(product_values(r), std::vector<double>({1, 3, 6}));

    // Against OpenCV, without its leading zero row and column; further
    // layers stay as they were.
    for (const Shape& s : comparison_shapes) {
        VArray image = random_cube(s.rows, s.cols, s.layers, unsigned(s.rows * 3 + s.cols), 0.0, 255.0);
        // integral_image overwrites the array, so the input is copied first, both for OpenCV and
        // for the check on the further layers.
        const VArray before = image;
        cv::Mat expected;
        cv::integral(layer_mat(before, 0), expected, CV_64F);
        ReportCapture reports;
        image.integral_image();
        // The report comes only with three layers or more. With two, the second layer is left
        // alone just the same, but silently.
        EXPECT_EQ(reports.none(), s.layers <= 2);
        EXPECT_TRUE(layer_equals(image, 0, expected(cv::Rect(1, 1, s.cols, s.rows)))) << s.rows << " x " << s.cols;
        for (int l = 1; l < s.layers; ++l)
            EXPECT_EQ(product_values(image.inq_layer(l)), product_values(before.inq_layer(l)));
        if (s.layers > 2) {
            EXPECT_EQ(reports.single(), "VArray::integral_image -- only integrating first layer\n");
        }
    }
}
