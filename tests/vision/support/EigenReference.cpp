/*
 * Wraps Eigen's solvers and decompositions in plain functions on dense double matrices, so that
 * tests can check their own results against them. A test converts its array with to_eigen and
 * passes the copy to the other functions. They keep no state and can be called in any order; none
 * reports a failed decomposition, so the input must suit the method chosen.
 */
#include "tests/vision/support/EigenReference.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>
#include <unsupported/Eigen/Polynomials>

namespace eigen_reference {

Matrix to_eigen(const TavikVisionLib::VArray& a)
{
    Matrix m(a.inq_no_rows(), a.inq_no_cols());
    for (int r = 0; r < m.rows(); ++r)
        for (int c = 0; c < m.cols(); ++c)
            m(r, c) = a.inq(r, c);
    return m;
}

Matrix inverse(const Matrix& a)
{
    return a.inverse();
}

double determinant(const Matrix& a)
{
    return a.determinant();
}

Matrix cholesky_lower(const Matrix& spd)
{
    // The Matrix return type copies the factor out before the temporary decomposition is
    // destroyed.
    return spd.llt().matrixL();
}

Matrix llt_solve(const Matrix& spd, const Matrix& b)
{
    return spd.llt().solve(b);
}

Matrix ldlt_solve(const Matrix& symmetric, const Matrix& b)
{
    return symmetric.ldlt().solve(b);
}

Matrix lu_solve(const Matrix& square, const Matrix& b)
{
    return square.partialPivLu().solve(b);
}

Matrix full_lu_solve(const Matrix& square, const Matrix& b)
{
    return square.fullPivLu().solve(b);
}

Matrix least_squares(const Matrix& a, const Matrix& b)
{
    return a.colPivHouseholderQr().solve(b);
}

void symmetric_eigen(const Matrix& a, Vector& values, Matrix& vectors)
{
    const Eigen::SelfAdjointEigenSolver<Matrix> solver(a);
    values = solver.eigenvalues();
    vectors = solver.eigenvectors();
}

Vector singular_values(const Matrix& a, Matrix* right_vectors)
{
    if (!right_vectors)
        return Eigen::JacobiSVD<Matrix>(a).singularValues();
    // The full V is square even for wide input: a 2x3 matrix gives two values but a 3x3 V.
    const Eigen::JacobiSVD<Matrix> svd(a, Eigen::ComputeFullV);
    *right_vectors = svd.matrixV();
    return svd.singularValues();
}

Matrix matrix_exp(const Matrix& a)
{
    return a.exp();
}

std::vector<double> real_polynomial_roots(const Vector& lowest_first, double imaginary_threshold)
{
    // The last coefficient belongs to the highest power and must not be zero.
    const Eigen::PolynomialSolver<double, Eigen::Dynamic> solver(lowest_first);
    std::vector<double> roots;
    solver.realRoots(roots, imaginary_threshold);
    return roots;
}

Eigen::Matrix3d umeyama_similarity(const Eigen::Matrix2Xd& src, const Eigen::Matrix2Xd& dst)
{
    return Eigen::umeyama(src, dst, true);
}

}  // namespace eigen_reference
