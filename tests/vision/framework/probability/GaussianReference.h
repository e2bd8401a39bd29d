#pragma once
// Independent references for the Gaussian tests: random SPD matrices and the
// textbook formulas written with Eigen's LLT, and the element-wise
// comparison of arrays. Defined in GaussianReference.cpp, so that Eigen's
// decompositions are compiled once for every test that uses them.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/EigenReference.h"

#include <random>

namespace gaussian_reference {

using TavikVisionLib::VArray;
using eigen_reference::Matrix;
using eigen_reference::Vector;

// Same rows and columns, every element within tolerance.
void expect_close(const VArray& a, const VArray& b, double tolerance);

VArray to_varray(const Matrix& m);

Matrix random_matrix(int rows, int cols, std::mt19937& gen);

// Well conditioned: A A' / d plus a ridge.
Matrix random_spd(int d, std::mt19937& gen);

double log_det(const Matrix& S);

// Log densities of the columns of X under N(m, S).
Vector log_densities(const Matrix& X, const Vector& m, const Matrix& S);

double kl(const Vector& m0, const Matrix& S0, const Vector& m1, const Matrix& S1);

// Eigen's own decompositions, for the references the tests write out.
using namespace eigen_reference;

}  // namespace gaussian_reference
