// VArray linear algebra: inverses, Cholesky, determinants, diagonals,
// eigenvectors, vector products and distances, the second moment and the
// logarithm series; against Eigen on random matrices.
#include "vision/core/array/VArray.h"

#include "foundation/math/ZMatrix.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A view of the array's memory, not a copy, so the array must outlive it; a temporary lasts just
// until the end of the full expression. The row-major type matters, because Eigen's column-major
// default would read a square matrix transposed.
Eigen::Map<const RowMajor> as_eigen(const VArray& a)
{
    return Eigen::Map<const RowMajor>(a.inq_data_ptr(), a.inq_no_rows(), a.inq_no_cols());
}

// Flattens to storage order, without the shape; a row and a column of equal values compare alike.
std::vector<double> values_of(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// A random symmetric positive definite n x n matrix, well conditioned.
VArray random_spd(int n, unsigned seed)
{
    // b times its transpose is symmetric with no negative eigenvalue, and its trace is at most n *
    // n because the entries of b lie in -1 .. 1. Adding n to the diagonal puts the eigenvalues
    // between n and n * n + n, so the condition number is at most n + 1.
    const VArray b = random_cube(n, n, 1, seed, -1.0, 1.0);
    VArray a = b * b.inq_transpose();
    a.add_to_diagonal(n);
    return a;
}

double max_abs_difference(const VArray& a, const RowMajor& b)
{
    // EXPECT records a mismatch but does not stop, and Eigen must not subtract matrices of
    // different sizes. The early return avoids that, and its huge value fails whatever bound the
    // caller sets.
    EXPECT_EQ(a.inq_no_rows(), b.rows());
    EXPECT_EQ(a.inq_no_cols(), b.cols());
    if (a.inq_no_rows() != b.rows() || a.inq_no_cols() != b.cols())
        return 1e300;
    return (as_eigen(a) - b).cwiseAbs().maxCoeff();
}

}  // namespace

TEST(VArrayLinearAlgebra, InverseExamples)
{
    ReportCapture reports;
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {6, -7, -2, 4} / 10.
    EXPECT_LT(max_abs_difference(matrix(2, 2, {4, 7, 2, 6}).inq_inverse(),
                                 as_eigen(matrix(2, 2, {0.6, -0.7, -0.2, 0.4}))),
              1e-15);
    const VArray d = matrix(4, 4, {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8});
    // Reciprocals of powers of two are exact in binary, which is why this compares with equality
    // and not within a tolerance.
    EXPECT_EQ(values_of(d.inq_inverse()), values_of(matrix(4, 4, {1, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0,
                                                                  0.125})));
    EXPECT_EQ(values_of(d.inq_inv()), values_of(d.inq_inverse()));
    EXPECT_EQ(values_of(row({4}).inq_inverse()), std::vector<double>({0.25}));
    // Singular: non-finite values and no message.
    EXPECT_FALSE(matrix(2, 2, {1, 2, 2, 4}).inq_inverse().inq_is_finite());
    // The second row is twice the first. The caller has to test the result with inq_is_finite,
    // since no report says that the matrix was singular.
    EXPECT_FALSE(matrix(3, 3, {1, 2, 3, 2, 4, 6, 0, 0, 1}).inq_inverse().inq_is_finite());
    EXPECT_TRUE(reports.none());

    VArray a = matrix(2, 2, {4, 7, 2, 6});
    EXPECT_TRUE(a.inverse());
    EXPECT_NEAR(a.inq(0, 1), -0.7, 1e-15);
    VArray b = matrix(2, 2, {4, 7, 2, 6});
    b.inverse_in_place();
    // inverse and inverse_in_place must agree to the last bit. invert_in_place, below, is held to
    // a tolerance instead.
    EXPECT_EQ(values_of(a), values_of(b));
    VArray c = matrix(2, 2, {4, 7, 2, 6});
    EXPECT_TRUE(c.invert_in_place());
    EXPECT_LT(max_abs_difference(c, as_eigen(a)), 1e-14);
}

TEST(VArrayLinearAlgebra, InversesAgainstEigen)
{
    for (int n : {3, 5, 60}) {
        // The added noise breaks the symmetry, so a method that relied on it would fail. Its
        // entries stay within 0.5, so its norm is at most 0.5 * n, below the smallest eigenvalue n
        // of the first matrix: the sum stays invertible.
        const VArray a = random_spd(n, unsigned(n)) + random_cube(n, n, 1, 7u * n, -0.5, 0.5);
        const RowMajor expected = eigen_reference::inverse(as_eigen(a));
        EXPECT_LT(max_abs_difference(a.inq_inverse(), expected), 1e-12) << n;
        EXPECT_LT(max_abs_difference(a.invert(), expected), 1e-12) << n;
    }
}

// The foundation matrix's LU floors zero pivots, so a singular matrix
// gives large finite values through invert, without a message: exactly
// what ZMatrix::invert gives for it.
TEST(VArrayLinearAlgebra, InvertOfSingularMatrixFollowsTheFoundationMatrix)
{
    const std::vector<std::vector<double>> singular = {
        {1, 2, 2, 4},                       // rank 1
        {0, 0, 0, 0},                       // zero
        {1, 2, 3, 4, 5, 6, 7, 8, 9},        // rank 2
        {1, 0, 0, 0, 0, 0, 0, 0, 1},        // a zero row and column
    };
    for (const std::vector<double>& values : singular) {
        // The lists carry no sizes, so four values stand for a 2 x 2 matrix and nine for a 3 x 3
        // one.
        const int n = values.size() == 4 ? 2 : 3;
        SCOPED_TRACE(n);
        ReportCapture reports;
        const VArray inverse = VArray(values.data(), n, n).invert();
        ZMatrix expected(n, n, values.data());
        // This inverts in place and returns true even for a singular matrix, so its return value
        // does not reveal the singularity.
        ASSERT_TRUE(expected.invert());
        ASSERT_EQ(inverse.inq_no_rows(), n);
        ASSERT_EQ(inverse.inq_no_cols(), n);
        EXPECT_TRUE(inverse.inq_is_finite());
        // Equality without a tolerance: the values are huge for singular input, and the two
        // results agree just when both come from the same arithmetic in the same order.
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                EXPECT_EQ(inverse.inq(r, c), expected.inq_value(r, c)) << r << ", " << c;
        EXPECT_TRUE(reports.none());
    }
}

TEST(VArrayLinearAlgebra, RefusedShapes)
{
    VArray cube(2, 2, 2);
    struct Case {
        const char* text;
        std::function<bool()> refused;  // true when the neutral result came back
    };
    const VArray wide(2, 3);
    // The neutral result depends on the return type: an empty array, 0 for a number, and for
    // distances a huge value, 1e30 squared and 1e15 plain, its square root. inq_dist reports under
    // the name inq_dist_squared. The lambdas hold cube and wide by reference, so both must be
    // declared before the table.
    const Case cases[] = {
        {"VArray::inq_inverse - can only invert matrices of two dimensions\n",
         [&] { return cube.inq_inverse().inq_is_empty(); }},
        {"VArray::inq_inverse - matrix must be square\n", [&] { return wide.inq_inverse().inq_is_empty(); }},
        {"VArray::invert - can only invert matrices of two dimensions\n", [&] { return cube.invert().inq_is_empty(); }},
        {"VArray::invert - matrix must be square\n", [&] { return wide.invert().inq_is_empty(); }},
        {"VArray::inq_is_cholesky() -- the matrix must be square\n",
         [&] { return wide.inq_cholesky().inq_is_empty(); }},
        {"VArray::inq_det -- cannot compute determinant of non-square matrix\n", [&] { return wide.inq_det() == 0.0; }},
        {"VArray::diag - must be either square matrix or vector\n", [&] { return wide.diag().inq_is_empty(); }},
        {"VArray::inq_diag(r,c) -- input must be a vector of correct size\n",
         [&] { return row({5, 6}).inq_diag(3, 3).inq_is_empty(); }},
        {"VArray::eigenvectors -- array must be two dimensional and square\n",
         [&] { return wide.eigenvectors(0).inq_is_empty(); }},
        {"VArray::eigenvectors -- asking for more eigenvectors than rows/columns of matrix\n",
         [&] { return VArray(2, 2).eigenvectors(3).inq_is_empty(); }},
        {"VArray::inq_cross_product -- both inputs must be length 3 vectors\n",
         [&] { return row({1, 2, 3, 4}).inq_cross_product(row({1, 2, 3})).inq_is_empty(); }},
        {"VArray::inq_dot_product -- the arrays are not a suitable size",
         [&] { return row({1, 2}).inq_dot_product(row({1, 2, 3})) == 0.0; }},
        {"VArray::inq_dot_product_normalised -- the arrays are not a suitable size",
         [&] { return wide.inq_dot_product_normalised(wide) == 0.0; }},
        {"VArray::inq_dist_squared -- inputs must be vectors of same size",
         [&] { return row({1, 2}).inq_dist(row({1, 2, 3})) == 1e15; }},
        {"VArray::inq_dist_squared -- inputs must be vectors of same size",
         [&] { return row({1, 2}).inq_dist_squared(column({1, 2})) == 1e30; }},
        {"VArray::inq_frobenius_norm -- norm not defined for arrays of greater than two dimensions\n",
         [&] { return cube.inq_frobenius_norm() == 0.0; }},
        {"VArray::inq_add_to_columns - matrix must be two dimensional\n",
         [&] { return cube.inq_add_to_columns(column({1, 2})).inq_is_empty(); }},
        {"VArray::inq_add_to_columns - matrix dimensions must be compatible\n",
         [&] { return wide.inq_add_to_columns(row({1, 2})).inq_is_empty(); }},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case lets single() also show that the refusal was reported just
        // once.
        ReportCapture reports;
        EXPECT_TRUE(c.refused()) << c.text;
        EXPECT_EQ(reports.single(), c.text);
    }
}

TEST(VArrayLinearAlgebra, CholeskyExamplesAndAgainstEigen)
{
    // Lower triangular, with the factor times its transpose giving the input back: 2 * 2 = 4, 2 *
    // 1 = 2 and 1 * 1 + 2 = 3.
    const VArray l = matrix(2, 2, {4, 2, 2, 3}).inq_cholesky();
    EXPECT_LT(max_abs_difference(l, as_eigen(matrix(2, 2, {2, 0, 1, std::sqrt(2.0)}))), 1e-15);
    {
        ReportCapture reports;
        // The eigenvalues are 3 and -1, so there is no factor. The result is empty and no report
        // is made, unlike the refusal of a non-square matrix; callers have to check for emptiness.
        EXPECT_TRUE(matrix(2, 2, {1, 2, 2, 1}).inq_cholesky().inq_is_empty());
        EXPECT_TRUE(reports.none());
    }
    EXPECT_EQ(values_of(row({9}).inq_cholesky()), std::vector<double>({3}));
    for (int n : {5, 60}) {
        VArray a = random_spd(n, 11u + n);
        const RowMajor expected = eigen_reference::cholesky_lower(as_eigen(a));
        EXPECT_LT(max_abs_difference(a.inq_cholesky(), expected), 1e-12) << n;
        a.cholesky();
        EXPECT_LT(max_abs_difference(a, expected), 1e-12) << n;
    }
}

TEST(VArrayLinearAlgebra, Determinants)
{
    // A 2 x 2 determinant keeps its sign: 0 * 0 - 1 * 1 = -1. The 3 x 3 matrix below also swaps
    // two rows, but gives 1.
    EXPECT_EQ(matrix(2, 2, {0, 1, 1, 0}).inq_det(), -1.0);
    // Beyond 2 x 2 the determinant comes from the singular values: its
    // absolute value.
    EXPECT_NEAR(matrix(3, 3, {0, 1, 0, 1, 0, 0, 0, 0, 1}).inq_det(), 1.0, 1e-6);
    EXPECT_NEAR(row({5}).inq_det(), 5.0, 1e-12);
    // A negative 1 x 1 matrix gives neither -5 nor 5 but NaN.
    EXPECT_TRUE(std::isnan(row({-5}).inq_det()));
    const VArray a = random_cube(5, 5, 1, 21u);
    // The reference is made absolute because the sign is lost beyond 2 x 2. The tolerance scales
    // with the value, as a determinant's size varies widely with the entries.
    const double expected = std::fabs(eigen_reference::determinant(as_eigen(a)));
    EXPECT_NEAR(a.inq_det(), expected, 1e-9 * expected);
}

TEST(VArrayLinearAlgebra, Diagonals)
{
    // diag works both ways: a square matrix gives its diagonal as a column, and a vector gives a
    // square matrix with the vector on the diagonal. For a 1 x 1 array the two readings give the
    // same result.
    EXPECT_EQ(values_of(matrix(2, 2, {1, 2, 3, 4}).diag()), std::vector<double>({1, 4}));
    EXPECT_EQ(matrix(2, 2, {1, 2, 3, 4}).diag().inq_no_cols(), 1);
    EXPECT_EQ(values_of(row({1, 2}).diag()), std::vector<double>({1, 0, 0, 2}));
    EXPECT_EQ(values_of(row({7}).diag()), std::vector<double>({7}));
    // The target need not be square. The vector fills the diagonal of the 2 x 3 matrix and the
    // rest is 0; the vector's length has to match that diagonal, here 2.
    const VArray d = row({5, 6}).inq_diag(2, 3);
    EXPECT_EQ(d.inq_no_rows(), 2);
    EXPECT_EQ(values_of(d), std::vector<double>({5, 0, 0, 0, 6, 0}));
    VArray a = column({5, 6});
    a.diag(3, 2);
    EXPECT_EQ(values_of(a), std::vector<double>({5, 0, 0, 6, 0, 0}));
    VArray b = matrix(2, 2, {1, 2, 3, 4});
    b.diag_in_place();
    EXPECT_EQ(values_of(b), std::vector<double>({1, 4}));
}

TEST(VArrayLinearAlgebra, EigenvectorsExampleAndAgainstEigen)
{
    VArray values;
    // Asking for one vector of two gives the one with the largest eigenvalue, 2.
    const VArray v = matrix(2, 2, {2, 0, 0, 1}).eigenvectors(&values, 1);
    ASSERT_EQ(v.inq_no_rows(), 1);
    ASSERT_EQ(v.inq_no_cols(), 2);
    // An eigenvector is fixed only up to its sign, so the absolute value is compared.
    EXPECT_EQ(std::fabs(v.inq(0)), 1.0);
    EXPECT_EQ(v.inq(1), 0.0);
    EXPECT_EQ(values_of(values), std::vector<double>({2}));

    for (int n : {5, 60}) {
        const VArray a = random_spd(n, 31u + n);
        VArray lambda;
        // A count of 0 asks for the full set, n vectors.
        const VArray vectors = a.eigenvectors(&lambda, 0);
        ASSERT_EQ(vectors.inq_no_rows(), n);
        ASSERT_EQ(lambda.inq_no_rows(), n);
        Eigen::VectorXd eigenvalues;
        Eigen::MatrixXd eigenvectors;
        eigen_reference::symmetric_eigen(as_eigen(a), eigenvalues, eigenvectors);
        for (int k = 0; k < n; ++k) {
            // Eigen ascends, OpenCV descends; single precision.
            const double expected = eigenvalues(n - 1 - k);
            EXPECT_NEAR(lambda.inq(k), expected, 1e-5 * expected) << n << " " << k;
            // Eigenvectors are the rows of this result but the columns of Eigen's, hence the row
            // and transpose here and col below.
            const Eigen::VectorXd x = as_eigen(vectors).row(k).transpose();
            EXPECT_NEAR(x.norm(), 1.0, 1e-5);
            // Each row is an eigenvector: small residual; for n = 5, where the
            // eigenvalues lie apart, equal to Eigen's up to sign.
            EXPECT_LT((as_eigen(a) * x - lambda.inq(k) * x).norm(), 1e-4 * as_eigen(a).norm()) << n << " " << k;
            if (n == 5) {
                const Eigen::VectorXd e = eigenvectors.col(n - 1 - k);
                // For two unit vectors the dot product has absolute value 1 exactly when they are
                // parallel, whichever way each one points.
                EXPECT_NEAR(std::fabs(x.dot(e)), 1.0, 1e-5) << k;
            }
        }
        VArray first;
        const VArray three = a.eigenvectors(&first, 3);
        EXPECT_EQ(three.inq_no_rows(), 3);
        EXPECT_EQ(first.inq_no_rows(), 3);
        EXPECT_EQ(first.inq_no_cols(), 1);
        // Asking for three vectors must give the first three rows of the full set, bit for bit.
        EXPECT_EQ(values_of(three), values_of(vectors.inq_rows(0, 2)));
    }
}

TEST(VArrayLinearAlgebra, VectorProductsAndDistances)
{
    // Rows and columns can be mixed as inputs. The result is a column, even though the first input
    // is a row.
    EXPECT_EQ(values_of(row({1, 0, 0}).inq_cross_product(column({0, 1, 0}))), std::vector<double>({0, 0, 1}));
    EXPECT_EQ(row({1, 0, 0}).inq_cross_product(column({0, 1, 0})).inq_no_rows(), 3);
    EXPECT_EQ(values_of(column({2, 3, 4}).inq_cross_product(column({5, 6, 7}))), std::vector<double>({-3, 6, -3}));
    EXPECT_EQ(column({1, 2, 3}).inq_dot_product(row({4, 5, 6})), 32.0);
    // (1 * 3 + 0 * 3) / (1 * sqrt(18)) = 0.7071, which is sqrt(0.5).
    EXPECT_NEAR(row({1, 0}).inq_dot_product_normalised(row({3, 3})), std::sqrt(0.5), 1e-15);
    // A vector of length 0 has no direction; the division 0 / 0 gives NaN and not a neutral 0.
    EXPECT_TRUE(std::isnan(row({0, 0}).inq_dot_product_normalised(row({3, 3}))));
    EXPECT_EQ(row({1, 2}).inq_dist_squared(row({4, 6})), 25.0);
    EXPECT_EQ(row({1, 2}).inq_dist(row({4, 6})), 5.0);
    // The root of 1 + 4 + 4 + 16 = 25.
    EXPECT_EQ(matrix(2, 2, {1, 2, 2, 4}).inq_frobenius_norm(), 5.0);
    EXPECT_EQ(VArray().inq_frobenius_norm(), 0.0);
}

TEST(VArrayLinearAlgebra, SecondMomentAndColumnAdds)
{
    // Columns are the samples: the matrix times its transpose, divided by the number of columns.
    // The first entry is (1 * 1 + 2 * 2) / 2 = 2.5 and the mixed one (1 * 3 + 2 * 4) / 2 = 5.5. No
    // mean is subtracted.
    EXPECT_EQ(values_of(matrix(2, 2, {1, 2, 3, 4}).inq_second_moment()), std::vector<double>({2.5, 5.5, 5.5, 12.5}));
    const VArray data = random_cube(4, 9, 1, 41u);
    EXPECT_LT(max_abs_difference(data.inq_second_moment(), as_eigen(data) * as_eigen(data).transpose() / 9.0), 1e-12);
    EXPECT_TRUE(VArray(0, 3).inq_second_moment().inq_is_empty());

    VArray a = matrix(2, 2, {1, 2, 3, 4});
    // The vector is added to each column, so its first value goes to the whole of row 0 and its
    // second to row 1.
    EXPECT_EQ(values_of(a.inq_add_to_columns(column({10, 20}))), std::vector<double>({11, 12, 23, 24}));
    a.add_to_columns(column({10, 20}));
    EXPECT_EQ(values_of(a), std::vector<double>({11, 12, 23, 24}));
}

TEST(VArrayLinearAlgebra, LogarithmSeries)
{
    // The series runs in the matrix minus the identity, which is zero here, so each term vanishes.
    EXPECT_TRUE(matrix(2, 2, {1, 0, 0, 1}).inq_log_series(5).inq_is_zero());
    // On a diagonal the series is the scalar one, term by term.
    const double x = 0.2;
    double expected = 0.0;
    // Four terms, though the call below passes 3: the argument counts the terms after the first.
    // 0.2 - 0.02 + 0.002667 - 0.0004 = 0.182267, close to ln 1.2 = 0.182322; a term more or less
    // would miss the tolerance.
    for (int k = 1; k <= 4; ++k)
        expected += (k % 2 == 1 ? 1.0 : -1.0) * std::pow(x, k) / k;
    const VArray s = matrix(3, 3, {1.2, 0, 0, 0, 1.2, 0, 0, 0, 1.2}).inq_log_series(3);
    EXPECT_NEAR(s.inq(0, 0), expected, 1e-15);
    // Products of diagonal matrices stay diagonal, so the other entries are exactly 0.
    EXPECT_EQ(s.inq(0, 1), 0.0);
    ReportCapture reports;
    EXPECT_TRUE(VArray(2, 3).inq_log_series(2).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::inq_log_series -- the matrix must be square\n");
}
