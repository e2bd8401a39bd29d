#pragma once
// Eigen's decompositions as references for the vision tests. They are
// compiled once here rather than in every test that checks against them:
// each one instantiates thousands of Eigen templates.
#include <Eigen/Core>

namespace eigen_reference {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

Matrix inverse(const Matrix& a);      // partial-pivoting LU
double determinant(const Matrix& a);  // partial-pivoting LU
Matrix cholesky_lower(const Matrix& spd);
Matrix llt_solve(const Matrix& spd, const Matrix& b);
Matrix ldlt_solve(const Matrix& symmetric, const Matrix& b);
Matrix lu_solve(const Matrix& square, const Matrix& b);           // partial-pivoting LU
Matrix least_squares(const Matrix& a, const Matrix& b);           // column-pivoting QR
// Eigenvalues of a symmetric matrix in ascending order, the eigenvectors in
// the matching columns.
void symmetric_eigen(const Matrix& a, Vector& values, Matrix& vectors);
// Singular values in descending order; the right singular vectors (the full
// V) in the matching columns when asked for.
Vector singular_values(const Matrix& a, Matrix* right_vectors = nullptr);
Matrix matrix_exp(const Matrix& a);

}  // namespace eigen_reference
