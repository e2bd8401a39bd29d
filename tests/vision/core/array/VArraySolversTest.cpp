// VArray solvers: least squares, linear mappings, extreme directions, best
// rotations and the sparse solve; against Eigen.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Views the array's buffer as an Eigen matrix without copying. This works because elements lie row
// by row, as RowMajor expects. The map covers rows times columns from the start, so just layer 0
// of a cube, and must not outlive the array it points into.
Eigen::Map<const RowMajor> as_eigen(const VArray& a)
{
    return Eigen::Map<const RowMajor>(a.inq_data_ptr(), a.inq_no_rows(), a.inq_no_cols());
}

// Largest elementwise error, with the shape checked first. Eigen cannot subtract matrices of
// different sizes, so a mismatch is recorded as a failure and returns 1e300, which also fails the
// caller's tolerance check.
double max_abs_difference(const VArray& a, const RowMajor& b)
{
    EXPECT_EQ(a.inq_no_rows(), b.rows());
    EXPECT_EQ(a.inq_no_cols(), b.cols());
    if (a.inq_no_rows() != b.rows() || a.inq_no_cols() != b.cols())
        return 1e300;
    return (as_eigen(a) - b).cwiseAbs().maxCoeff();
}

VArray rotation_2d(double t)
{
    return matrix(2, 2, {std::cos(t), -std::sin(t), std::sin(t), std::cos(t)});
}

}  // namespace

TEST(VArraySolvers, LeastSquaresExamples)
{
    // The third equation, x + y = 3, agrees with x = 1 and y = 2 from the first two, so the
    // residual is zero and the answer exact.
    const VArray x = VArray::solve_least_squares(matrix(3, 2, {1, 0, 0, 1, 1, 1}), column({1, 2, 3}));
    EXPECT_LT(max_abs_difference(x, as_eigen(column({1, 2}))), 1e-14);

    // Square systems: OpenCV's LU in single precision.
    const VArray s = VArray::solve_least_squares(matrix(2, 2, {4, 1, 1, 3}), column({1, 2}));
    // By hand: the determinant is 4 * 3 - 1 * 1 = 11, so x = (3 - 2) / 11 and y = (8 - 1) / 11.
    // The tolerance is loose because of the single-precision path.
    EXPECT_LT(max_abs_difference(s, as_eigen(column({1.0 / 11, 7.0 / 11}))), 1e-6);

    ReportCapture reports;
    EXPECT_TRUE(VArray::solve_least_squares(VArray(2, 3), column({1, 2})).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::solve_least squares - not enough equations for unique solution\n");
    reports.reset();
    // One equation goes on to the normal equations.
    EXPECT_EQ(VArray::solve_least_squares(row({1, 2, 3}), column({1})).inq_no_rows(), 3);
    EXPECT_TRUE(reports.none());
    // Three equations need a right side of three rows. The row has three values but the wrong
    // shape, and the column is one row short.
    for (const VArray& b : {row({1, 2, 3}), column({1, 2})}) {
        reports.reset();
        EXPECT_TRUE(VArray::solve_least_squares(VArray(3, 2), b).inq_is_empty());
        EXPECT_EQ(reports.single(), "VArray::solve_least squares -- matrices are not appropriate size\n");
    }
}

TEST(VArraySolvers, LeastSquaresAgainstEigen)
{
    for (int n : {5, 60}) {
        const VArray a = random_cube(2 * n, n, 1, 51u + n), b = random_cube(2 * n, 1, 1, 52u + n);
        const Eigen::VectorXd expected = eigen_reference::least_squares(as_eigen(a), as_eigen(b));
        EXPECT_LT(max_abs_difference(VArray::solve_least_squares(a, b), expected), 1e-10) << n;

        VArray square = random_cube(n, n, 1, 53u + n, -1.0, 1.0);
        // With entries between -1 and 1, the others in a row add up to at most n - 1 in size,
        // while the diagonal is now at least n - 1. That keeps the system well away from singular,
        // so the single-precision result can be held to 1e-5.
        square.add_to_diagonal(n);
        const VArray rhs = random_cube(n, 1, 1, 54u + n);
        const Eigen::VectorXd exact = eigen_reference::lu_solve(as_eigen(square), as_eigen(rhs));
        EXPECT_LT(max_abs_difference(VArray::solve_least_squares(square, rhs), exact), 1e-5) << n;
    }
}

TEST(VArraySolvers, LinearMapping)
{
    const VArray M = random_cube(2, 3, 1, 61u);
    const VArray X = random_cube(3, 20, 1, 62u);
    // The 20 sample columns fix the three columns of M, and M * X carries no noise, so the mapping
    // must come back almost exactly.
    EXPECT_LT(max_abs_difference(VArray::solve_linear_mapping(X, M * X), as_eigen(M)), 1e-10);
    ReportCapture reports;
    EXPECT_TRUE(VArray::solve_linear_mapping(X, VArray(2, 19)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::solve_linear_mapping -- data must have same number of columns before and after");
}

TEST(VArraySolvers, ExtremeDirections)
{
    // Two equations for three unknowns: the minimum direction spans the
    // null space.
    const VArray wide = random_cube(2, 3, 1, 71u);
    const VArray x = VArray::solve_minimum_direction(wide);
    ASSERT_EQ(x.inq_no_rows(), 3);
    EXPECT_NEAR(as_eigen(x).norm(), 1.0, 1e-12);
    // The solution has unit length, so a tiny product means a true null vector and not merely a
    // short one.
    EXPECT_LT((as_eigen(wide) * as_eigen(x)).norm(), 1e-12);

    for (int n : {4, 5}) {
        const VArray a = random_cube(8, n, 1, 72u + n);
        Eigen::MatrixXd V;
        // V holds the right singular vectors by falling singular value: column 0 is the maximum
        // direction and column n - 1 the minimum.
        eigen_reference::singular_values(as_eigen(a), &V);
        const VArray big = VArray::solve_maximum_direction(a), small = VArray::solve_minimum_direction(a);
        // A singular vector is fixed only up to its sign, so the absolute dot product of the two
        // unit vectors is compared with 1.
        EXPECT_NEAR(std::fabs(as_eigen(big).col(0).dot(V.col(0))), 1.0, 1e-10);
        EXPECT_NEAR(std::fabs(as_eigen(small).col(0).dot(V.col(n - 1))), 1.0, 1e-10);
    }

    ReportCapture reports;
    // One equation for three unknowns is refused, although two for three were accepted above: the
    // minimum direction needs at least n - 1 rows.
    EXPECT_TRUE(VArray::solve_minimum_direction(VArray(1, 3)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::solve_minimum_direction -- incoming matrix does not have enough equations\n");
    reports.reset();
    EXPECT_TRUE(VArray::solve_maximum_direction(VArray(2, 2, 2)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::solve_maximum_direction -- matrix must be two dimensional\n");
}

TEST(VArraySolvers, Rotations)
{
    const VArray A = random_cube(2, 10, 1, 81u);
    const VArray R = rotation_2d(0.4);
    EXPECT_LT(max_abs_difference(VArray::solve_rotation(A, R * A), as_eigen(R)), 1e-12);

    // 3 x 3 goes through the single-precision decomposition.
    const VArray A3 = random_cube(3, 12, 1, 82u);
    // K is skew-symmetric, so its matrix exponential is a rotation, here by sqrt(0.01 + 0.04 +
    // 0.09), about 0.37 radians.
    const VArray K = matrix(3, 3, {0, -0.3, 0.2, 0.3, 0, -0.1, -0.2, 0.1, 0});
    const VArray R3 = K.inq_matrix_exp();
    EXPECT_LT(max_abs_difference(VArray::solve_rotation(A3, R3 * A3), as_eigen(R3)), 1e-5);
    // The same points at other scales give the same rotation: squaring
    // entries of 1e-3 must not push the decomposition below its thresholds.
    for (double scale : {1e-3, 1e-6, 1e4}) {
        const VArray scaled = A3 * scale;
        EXPECT_LT(max_abs_difference(VArray::solve_rotation(scaled, R3 * scaled), as_eigen(R3)), 1e-5) << scale;
    }

    // Mirrored data give the reflection: no determinant correction.
    const VArray mirror = matrix(2, 2, {1, 0, 0, -1});
    const VArray found = VArray::solve_rotation(A, mirror * A);
    EXPECT_LT(max_abs_difference(found, as_eigen(mirror)), 1e-12);
    EXPECT_NEAR(found.inq_det(), -1.0, 1e-12);
}

TEST(VArraySolvers, SparseSolve)
{
    const VArray x = VArray::solve_sparse(matrix(2, 2, {4, 1, 1, 3}), column({1, 2}));
    EXPECT_LT(max_abs_difference(x, as_eigen(column({1.0 / 11, 7.0 / 11}))), 1e-15);
    ReportCapture reports;
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0. A singular
    // system gives the empty array without any report, unlike the shape errors of the other
    // solvers.
    EXPECT_TRUE(VArray::solve_sparse(matrix(2, 2, {1, 2, 2, 4}), column({1, 2})).inq_is_empty());
    EXPECT_TRUE(reports.none());
}
