#pragma once
// Eigen's decompositions as references for the vision tests. They are
// compiled once here rather than in every test that checks against them:
// each one instantiates thousands of Eigen templates.
#include "vision/core/array/VArray.h"

#include <Eigen/Core>

#include <vector>

namespace eigen_reference {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// An Eigen copy of a two dimensional array.
Matrix to_eigen(const TavikVisionLib::VArray& a);

Matrix inverse(const Matrix& a);      // partial-pivoting LU
double determinant(const Matrix& a);  // partial-pivoting LU
Matrix cholesky_lower(const Matrix& spd);
Matrix llt_solve(const Matrix& spd, const Matrix& b);
Matrix ldlt_solve(const Matrix& symmetric, const Matrix& b);
Matrix lu_solve(const Matrix& square, const Matrix& b);           // partial-pivoting LU
Matrix full_lu_solve(const Matrix& square, const Matrix& b);      // full-pivoting LU
Matrix least_squares(const Matrix& a, const Matrix& b);           // column-pivoting QR
// Eigenvalues of a symmetric matrix in ascending order, the eigenvectors in
// the matching columns.
void symmetric_eigen(const Matrix& a, Vector& values, Matrix& vectors);
// Singular values in descending order (two-sided Jacobi, accurate to
// rounding); the right singular vectors (the full V) in the matching
// columns when asked for.
Vector singular_values(const Matrix& a, Matrix* right_vectors = nullptr);
Matrix matrix_exp(const Matrix& a);
// The real roots of the polynomial whose coefficients are listed lowest
// power first; imaginary parts up to the threshold count as zero.
std::vector<double> real_polynomial_roots(const Vector& lowest_first, double imaginary_threshold);
// The similarity (scaled rotation and translation, homogeneous) that best
// maps the columns of src onto those of dst.
Eigen::Matrix3d umeyama_similarity(const Eigen::Matrix2Xd& src, const Eigen::Matrix2Xd& dst);

}  // namespace eigen_reference
