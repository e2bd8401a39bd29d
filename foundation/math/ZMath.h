#pragma once
// The numerical routines behind ZMatrix and ZMatrix33: LU decomposition with
// implicit partial pivoting, the symmetric eigen-solver (Householder
// reduction, then QL iteration with implicit shifts), ordering indices by
// value, and small helpers. Their results are relied on bit for bit by the
// fitted models, so the algorithms are kept exactly as they are.
//
// Failures a result cannot express throw ZException with the module text
// "ZMATH" and one of the codes below.

#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZVector.h"

#include <cstddef>
#include <vector>

extern const char* const z_math_text;  // "ZMATH"

enum ZMathError : int {
    ZMathZeroLength = 1,     // normalising a vector of length 0
    ZMathSingular = 2,       // inverting a 3 x 3 matrix of determinant 0
    ZMathNoConvergence = 3,  // an eigenvalue did not converge in 50 iterations
};

[[noreturn]] void throw_zmath_exception(int code);

// sqrt(a^2 + b^2) without overflow.
double pythag(double a, double b);
// |a| with the sign of b (negative only when b < 0).
double copy_sign(double a, double b);

// LU decomposition of an n x n matrix by Crout's method. Zero pivots are
// floored at 1e-20, so a singular matrix gives very large results rather
// than a failure.
class ZLUDecomposition {
public:
    explicit ZLUDecomposition(const ZMatrix& a);

    // x with A x = b, of b's count.
    ZVector solve(const ZVector& b) const;
    double inq_determinant() const;
    ZMatrix inq_inverse() const;

    const ZMatrix& inq_lu() const { return lu; }
    // The row swapped with row j at step j.
    int inq_permutation(int j) const { return permutation[std::size_t(j)]; }
    int inq_parity() const { return parity; }

private:
    ZMatrix lu;
    std::vector<int> permutation;
    int parity = 1;
};

// A symmetric matrix reduced to tridiagonal form, from which the eigenvalues
// (and, when the transformation was kept, the eigenvectors) are found.
class ZSymmetricEigen {
public:
    ZSymmetricEigen() = default;
    // Reduces a keeping the transformation.
    explicit ZSymmetricEigen(const ZMatrix& a);

    // Reduces a (its lower triangle and diagonal are read).
    void set_matrix(const ZMatrix& a, bool keep_transformation);

    // The eigenvalues, unsorted. Throws "ZMATH" code 3 when one does not
    // converge; values is unchanged then.
    void inq_values(ZVector& values) const;
    // The eigenvalues and, as columns, their eigenvectors, unsorted;
    // meaningful only when the transformation was kept. Throws as above.
    void inq_vectors_and_values(ZMatrix& vectors, ZVector& values) const;

    bool has_vectors() const { return with_vectors != 0; }

private:
    // The QL iteration on copies of d and e; z (may be null) accumulates the
    // eigenvectors.
    void iterate(ZVector& values, ZMatrix* z) const;

    int with_vectors = 0;
    ZMatrix transformation;
    ZVector d;
    ZVector e;
};

// The indices 0 .. count - 1 ordered by decreasing value.
class ZIndexSort {
public:
    explicit ZIndexSort(const ZVector& values);

    int inq_count() const { return int(indices.size()); }
    int inq_index(int position) const { return indices[std::size_t(position)]; }

private:
    std::vector<int> indices;
};
