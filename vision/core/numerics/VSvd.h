#pragma once
// Singular value decompositions of the vision library: the general one
// (Golub-Reinsch: Householder bidiagonalisation, then implicit-shift QR) and
// a fast single-precision one for 3 x 3 matrices. Both keep their working
// values on the stack, so any number of threads may decompose at once.

class ZMatrix;

namespace TavikVisionLib {

class VArray;

// In place on 1-based working arrays stored column by column: a[j][i] is
// element (i, j) of the m x n matrix (i = 1..m, j = 1..n) and is replaced by
// U; w[1..n] receives the singular values (non-negative, unsorted); v[j][i]
// receives element (i, j) of the n x n matrix V. A value that has not
// converged after 30 sweeps is left as it is.
void VSvd(double** a, int m, int n, double* w, double** v);

// A = U W V^T for an m x n matrix A. U receives m x n values, W the singular
// values on its diagonal, V the n x n right singular vectors as columns; the
// outputs must be at least that large and only those elements are written.
void VSvdZMatrix(const ZMatrix& A, ZMatrix& U, ZMatrix& W, ZMatrix& V);

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double VPythag(double a, double b);

// A = U S Vt for a 3 x 3 array, in single precision: S diagonal with
// decreasing non-negative values, U and Vt^T rotations or reflections.
void VSvd3x3(VArray A, VArray& U, VArray& S, VArray& Vt);

}  // namespace TavikVisionLib
