// The numerical routines: LU decomposition, symmetric eigen-solver, index
// ordering and Cholesky factorisation, against hand-computed values and
// identities.
#include "foundation/math/ZMath.h"

#include "foundation/errors/ZException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

ZMatrix make(int rows, int columns, std::initializer_list<double> values)
{
    return ZMatrix(rows, columns, values.begin());
}

void expect_near_matrix(const ZMatrix& a, const ZMatrix& b, double tolerance)
{
    ASSERT_EQ(a.inq_n_rows(), b.inq_n_rows());
    ASSERT_EQ(a.inq_n_columns(), b.inq_n_columns());
    for (int r = 0; r < a.inq_n_rows(); ++r)
        for (int c = 0; c < a.inq_n_columns(); ++c)
            EXPECT_NEAR(a.inq_value(r, c), b.inq_value(r, c), tolerance) << "at (" << r << ", " << c << ")";
}

// A symmetric positive definite 4 x 4 matrix.
ZMatrix spd4()
{
    return make(4, 4, {10, 2, 3, 1,  //
                       2, 8, 1, 0.5,  //
                       3, 1, 9, 2,    //
                       1, 0.5, 2, 7});
}

} // namespace

TEST(ZLUDecompositionTest, PivotsOnLargestScaledValue)
{
    ZLUDecomposition lu(make(2, 2, {1, 2, 3, 4}));
    // Scales 1/2 and 1/4: 1 * 1/2 < 3 * 1/4, so row 1 is the first pivot.
    EXPECT_EQ(lu.inq_permutation(0), 1);
    EXPECT_EQ(lu.inq_parity(), -1);
    EXPECT_DOUBLE_EQ(lu.inq_determinant(), -2.0);
}

TEST(ZLUDecompositionTest, TiesGoToTheLaterRowAndZeroPivotsAreFloored)
{
    ZLUDecomposition lu(make(2, 2, {2, 1, 2, 1}));
    EXPECT_EQ(lu.inq_permutation(0), 1);
    EXPECT_EQ(lu.inq_lu().inq_value(1, 1), 1e-20);
}

TEST(ZLUDecompositionTest, SolveAndInverseSatisfyTheirIdentities)
{
    ZMatrix a = make(4, 4, {0, 2, 1, 3,  //
                            4, -1, 0, 2,  //
                            1, 1, 5, -2,  //
                            3, 0, 2, 2});
    ZLUDecomposition lu(a);
    EXPECT_NEAR(lu.inq_determinant(), -35.0, 1e-12);
    ZVector b(4);
    b[0] = 1;
    b[1] = -2;
    b[2] = 3;
    b[3] = 0.5;
    ZVector x = lu.solve(b);
    ZVector back = a * x;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], b[i], 1e-12);
    expect_near_matrix(a * lu.inq_inverse(), ZMatrix(4, ZMatrixIdentity), 1e-12);
}

TEST(ZLUDecompositionTest, SingularMatrixGivesHugeFiniteInverse)
{
    ZMatrix inverse = ZLUDecomposition(make(2, 2, {1, 1, 1, 1})).inq_inverse();
    double largest = 0.0;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            EXPECT_TRUE(std::isfinite(inverse.inq_value(r, c)));
            largest = std::max(largest, std::fabs(inverse.inq_value(r, c)));
        }
    EXPECT_GT(largest, 1e19);
}

TEST(ZSymmetricEigenTest, TwoByTwoValues)
{
    ZMatrix vectors;
    ZVector values;
    ASSERT_TRUE(make(2, 2, {2, 1, 1, 2}).eigen_symmetric(vectors, values));
    ASSERT_EQ(values.inq_count(), 2);
    EXPECT_NEAR(values[0], 3.0, 1e-12);
    EXPECT_NEAR(values[1], 1.0, 1e-12);
    // The eigenvector of 3 is along (1, 1).
    EXPECT_NEAR(std::fabs(vectors.inq_value(0, 0)), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(vectors.inq_value(0, 0), vectors.inq_value(1, 0), 1e-12);
}

TEST(ZSymmetricEigenTest, DiagonalMatrixGivesExactUnitVectorsInValueOrder)
{
    ZMatrix a(3, ZMatrixZero);
    a.inq_element(0, 0) = 1;
    a.inq_element(1, 1) = 3;
    a.inq_element(2, 2) = 2;
    ZMatrix vectors;
    ZVector values;
    ASSERT_TRUE(a.eigen_symmetric(vectors, values));
    EXPECT_EQ(values[0], 3.0);
    EXPECT_EQ(values[1], 2.0);
    EXPECT_EQ(values[2], 1.0);
    // Columns e1, e2, e0, exactly.
    const int unit_of_column[3] = {1, 2, 0};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(vectors.inq_value(r, c), r == unit_of_column[c] ? 1.0 : 0.0);
}

TEST(ZSymmetricEigenTest, DecompositionRebuildsTheMatrix)
{
    ZMatrix a = make(5, 5, {4, 1, -2, 0.5, 3,   //
                            1, 2, 0, 1, -1,     //
                            -2, 0, 3, -2, 0.25, //
                            0.5, 1, -2, 1, 2,   //
                            3, -1, 0.25, 2, -3});
    ZMatrix vectors;
    ZVector values;
    ASSERT_TRUE(a.eigen_symmetric(vectors, values));
    for (int i = 1; i < 5; ++i)
        EXPECT_GE(values[i - 1], values[i]);
    // V^T V = I and V diag(values) V^T = A.
    expect_near_matrix(vectors.premultiply_by_transpose(vectors), ZMatrix(5, ZMatrixIdentity), 1e-12);
    ZMatrix scaled(vectors);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            scaled.inq_element(r, c) *= values[c];
    expect_near_matrix(scaled.multiply_by_transpose(vectors), a, 1e-12);

    // Without the transformation the same values come out, unsorted.
    ZSymmetricEigen eigen;
    eigen.set_matrix(a, false);
    ZVector unsorted;
    eigen.inq_values(unsorted);
    ZIndexSort order(unsorted);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(unsorted[order.inq_index(i)], values[i], 1e-12);
}

TEST(ZSymmetricEigenTest, NonConvergenceThrowsCode3AndLeavesOutputs)
{
    ZMatrix a = make(2, 2, {std::numeric_limits<double>::quiet_NaN(), 1, 1, 0});
    ZMatrix vectors = make(1, 1, {7});
    ZVector values(1);
    values[0] = 8;
    try {
        a.eigen_symmetric(vectors, values);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "ZMATH");
        EXPECT_EQ(e.inq_code(), 3);
    }
    EXPECT_EQ(vectors.inq_n_rows(), 1);
    EXPECT_EQ(vectors.inq_value(0, 0), 7.0);
    EXPECT_EQ(values.inq_count(), 1);
    EXPECT_EQ(values[0], 8.0);
}

TEST(ZSymmetricEigenTest, EmptyMatrixLeavesOutputs)
{
    ZMatrix vectors = make(1, 1, {7});
    ZVector values(2);
    EXPECT_FALSE(ZMatrix().eigen_symmetric(vectors, values));
    EXPECT_EQ(vectors.inq_n_rows(), 1);
    EXPECT_EQ(values.inq_count(), 2);
}

namespace {

class CancelAfter : public ZMathMonitor {
public:
    explicit CancelAfter(int calls) : remaining(calls) {}
    bool is_cancelled() override { return remaining-- <= 0; }
    void set_progress(double fraction) override { progress = fraction; }
    int remaining;
    double progress = -1.0;
};

} // namespace

TEST(ZSymmetricEigenTest, MonitorCancelLeavesOutputs)
{
    for (int calls : {0, 1}) {
        CancelAfter monitor(calls);
        ZMatrix vectors;
        ZVector values;
        EXPECT_FALSE(spd4().eigen_symmetric(vectors, values, &monitor));
        EXPECT_EQ(vectors.inq_n_rows(), 0);
        EXPECT_EQ(values.inq_count(), 0);
        EXPECT_EQ(monitor.progress, calls == 0 ? -1.0 : 0.5);
    }
}

TEST(ZIndexSortTest, OrdersByDecreasingValue)
{
    ZVector v(3);
    v[0] = 1;
    v[1] = 3;
    v[2] = 2;
    ZIndexSort order(v);
    ASSERT_EQ(order.inq_count(), 3);
    EXPECT_EQ(order.inq_index(0), 1);
    EXPECT_EQ(order.inq_index(1), 2);
    EXPECT_EQ(order.inq_index(2), 0);
}

TEST(ZIndexSortTest, NaNValuesStillGiveAPermutation)
{
    ZVector v(40);
    for (int i = 0; i < 40; ++i)
        v[i] = (i % 3 == 0) ? std::numeric_limits<double>::quiet_NaN() : double((i * 7) % 11);
    ZIndexSort order(v);
    std::vector<int> seen(40, 0);
    for (int i = 0; i < 40; ++i)
        ++seen[std::size_t(order.inq_index(i))];
    for (int count : seen)
        EXPECT_EQ(count, 1);
}

TEST(ZMathTest, PythagAndCopySign)
{
    EXPECT_DOUBLE_EQ(pythag(3e200, 4e200), 5e200);
    EXPECT_DOUBLE_EQ(pythag(-3, 4), 5.0);
    EXPECT_EQ(pythag(0, 0), 0.0);
    EXPECT_EQ(copy_sign(3, -1), -3.0);
    EXPECT_EQ(copy_sign(-3, 2), 3.0);
    // Only a value below 0 counts as negative.
    EXPECT_EQ(copy_sign(-3, -0.0), 3.0);
}

TEST(ZCholeskyTest, HandComputedFactor)
{
    ZMatrix l;
    ASSERT_TRUE(l.factorise(make(2, 2, {4, 2, 2, 3})));
    expect_near_matrix(l, make(2, 2, {2, 0, 1, std::sqrt(2.0)}), 1e-15);
}

TEST(ZCholeskyTest, FailuresLeaveTheDocumentedShape)
{
    ZMatrix l = make(1, 1, {5});
    EXPECT_FALSE(l.factorise(make(2, 3, {1, 0, 0, 0, 1, 0})));
    EXPECT_EQ(l.inq_n_rows(), 1);  // not square: unchanged
    EXPECT_EQ(l.inq_value(0, 0), 5.0);
    EXPECT_FALSE(l.factorise(make(2, 2, {1, 2, 2, 1})));
    EXPECT_EQ(l.inq_n_rows(), 0);  // not positive definite: 0 x 0
    EXPECT_EQ(l.inq_n_columns(), 0);
    EXPECT_FALSE(l.factorise(make(1, 1, {std::numeric_limits<double>::quiet_NaN()})));
}

TEST(ZCholeskyTest, FactorSolveAndInverseIdentities)
{
    ZMatrix a = spd4();
    ZMatrix l;
    ASSERT_TRUE(l.factorise(a));
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            EXPECT_EQ(l.inq_value(r, c), 0.0);
    expect_near_matrix(l.multiply_by_transpose(l), a, 1e-12);

    ZVector b(4);
    b[0] = 1;
    b[1] = 2;
    b[2] = -1;
    b[3] = 0.5;
    ZVector x(4);
    ASSERT_TRUE(l.cholesky_solve(b, x));
    ZVector back = a * x;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], b[i], 1e-12);
    ZVector wrong(3);
    EXPECT_FALSE(l.cholesky_solve(b, wrong));

    // (L^-1)^T is upper triangular and L M^T = I.
    ZMatrix m = l.inq_lower_inverse_transposed();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < r; ++c)
            EXPECT_EQ(m.inq_value(r, c), 0.0);
    expect_near_matrix(l.multiply_by_transpose(m), ZMatrix(4, ZMatrixIdentity), 1e-12);

    ZMatrix inverse;
    l.inq_cholesky_inverse(inverse);
    expect_near_matrix(a * inverse, ZMatrix(4, ZMatrixIdentity), 1e-12);
    expect_near_matrix(inverse, inverse.transpose(), 0.0);
}

TEST(ZCholeskyTest, FactoriseInPlace)
{
    ZMatrix a = make(2, 2, {4, 2, 2, 3});
    ASSERT_TRUE(a.factorise(a));
    expect_near_matrix(a, make(2, 2, {2, 0, 1, std::sqrt(2.0)}), 1e-15);
}
