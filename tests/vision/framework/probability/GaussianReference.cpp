/*
 * Builds random test matrices and evaluates Gaussian log densities and divergences through
 * Cholesky factors, so no inverse or determinant is formed directly. random_spd draws through
 * random_matrix, while log_densities and kl take their normalising terms from log_det. The caller
 * owns the generator, so the order of calls decides the numbers drawn.
 */
#include "tests/vision/framework/probability/GaussianReference.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>

namespace gaussian_reference {

void expect_close(const VArray& a, const VArray& b, double tolerance)
{
    // A failed ASSERT returns from this helper only: the loop is skipped, but the calling test
    // runs on.
    ASSERT_EQ(a.inq_no_rows(), b.inq_no_rows());
    ASSERT_EQ(a.inq_no_cols(), b.inq_no_cols());
    for (int i = 0; i < a.inq_count(); ++i)
        EXPECT_NEAR(a.inq(i), b.inq(i), tolerance) << i;
}

VArray to_varray(const Matrix& m)
{
    VArray a(int(m.rows()), int(m.cols()));
    for (int r = 0; r < m.rows(); ++r)
        for (int c = 0; c < m.cols(); ++c)
            a.set(r, c, m(r, c));
    return a;
}

Matrix random_matrix(int rows, int cols, std::mt19937& gen)
{
    std::normal_distribution<double> n(0.0, 1.0);
    Matrix m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m(r, c) = n(gen);
    return m;
}

Matrix random_spd(int d, std::mt19937& gen)
{
    const Matrix a = random_matrix(d, d, gen);
    return a * a.transpose() / d + 0.5 * Matrix::Identity(d, d);
}

double log_det(const Matrix& S)
{
    Eigen::LLT<Matrix> llt(S);
    // det S is the squared product of L's diagonal, hence twice the sum of logs.
    return 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
}

Vector log_densities(const Matrix& X, const Vector& m, const Matrix& S)
{
    Eigen::LLT<Matrix> llt(S);
    // Z holds L^-1 (x - m), so squared column norms are the Mahalanobis terms.
    const Matrix Z = llt.matrixL().solve(X.colwise() - m);
    const double c = -0.5 * (S.rows() * std::log(2 * M_PI) + log_det(S));
    return (c - 0.5 * Z.colwise().squaredNorm().array()).matrix().transpose();
}

double kl(const Vector& m0, const Matrix& S0, const Vector& m1, const Matrix& S1)
{
    Eigen::LLT<Matrix> l1(S1);
    const Vector dm = m1 - m0;
    return 0.5 * ((l1.solve(S0)).trace() + dm.dot(l1.solve(dm)) - S0.rows() - log_det(S0) + log_det(S1));
}

}  // namespace gaussian_reference
