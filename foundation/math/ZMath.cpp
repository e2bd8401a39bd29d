// The numerical routines of the matrix code: LU decomposition, symmetric
// eigen-solver, index ordering and the Cholesky factorisation.
#include "foundation/math/ZMath.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>
#include <numeric>

const char* const z_math_text = "ZMATH";

void throw_zmath_exception(int code)
{
    throw ZException(z_math_text, code);
}

// Factoring out the larger magnitude keeps the squared ratio at 1 or below, so no square
// overflows. For 3 and 4 the ratio is 0.75 and the result 4 * sqrt(1.5625) = 5.
double pythag(double a, double b)
{
    double absa = std::fabs(a);
    double absb = std::fabs(b);
    if (absa > absb) {
        double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    // Here absb is the larger or equal one, so 0 means both are 0, and the division below would be
    // 0 / 0.
    if (absb == 0.0)
        return 0.0;
    double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

double copy_sign(double a, double b)
{
    // A b of negative zero is not below 0 and gives a positive result, which differs from
    // std::copysign.
    return b < 0.0 ? -std::fabs(a) : std::fabs(a);
}

// ---------------------------------------------------------------------------
// LU decomposition

ZLUDecomposition::ZLUDecomposition(const ZMatrix& a) : lu(a)
{
    // Both factors end up in lu: U on and above the diagonal, L below it with its diagonal of ones
    // implied. Column j is completed from the columns to its left, so the columns must be worked
    // in order.
    int n = a.inq_n_rows();
    if (a.inq_n_columns() != n) {
        // Only the leading square block can be decomposed.
        Z_PROGRAM_ERROR(ZWideString("LU decomposition of a matrix that is not square."));
        n = std::min(n, a.inq_n_columns());
        ZMatrix square(n, n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                square.inq_element(r, c) = a.inq_value(r, c);
        lu = square;
    }
    permutation.assign(std::size_t(n), 0);
    parity = 1;

    // Holds the reciprocal of the largest magnitude in each row. Pivots are compared after this
    // scaling, so multiplying a whole row by a large factor does not make it the preferred pivot.
    std::vector<double> scale(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        const double* row = lu.inq_row_data(i);
        for (int j = 0; j < n; ++j)
            big = std::max(big, std::fabs(row[j]));
        // A row of zeros gets scale 0 rather than a division by 0.
        scale[std::size_t(i)] = big == 0.0 ? 0.0 : 1.0 / big;
    }

    for (int j = 0; j < n; ++j) {
        // The part above the diagonal comes first, as the sums for the rows from j down use these
        // finished elements of U.
        for (int i = 0; i < j; ++i) {
            double sum = lu.inq_value(i, j);
            for (int k = 0; k < i; ++k)
                sum -= lu.inq_value(i, k) * lu.inq_value(k, j);
            lu.inq_element(i, j) = sum;
        }
        double big = 0.0;
        int pivot = j;
        for (int i = j; i < n; ++i) {
            double sum = lu.inq_value(i, j);
            for (int k = 0; k < j; ++k)
                sum -= lu.inq_value(i, k) * lu.inq_value(k, j);
            lu.inq_element(i, j) = sum;
            double t = scale[std::size_t(i)] * std::fabs(sum);
            // With >= a tie goes to the lower row, and a pivot is still chosen when all candidates
            // are 0. Changing it to > would alter the row order and so the rounding of results.
            if (t >= big) {
                big = t;
                pivot = i;
            }
        }
        if (pivot != j) {
            // Whole rows are exchanged, including the finished part of L on the left, so that each
            // multiplier stays with its row.
            std::swap_ranges(lu.inq_row_data(pivot), lu.inq_row_data(pivot) + n, lu.inq_row_data(j));
            parity = -parity;
            // The row that was at j now sits at pivot and needs its scale there. The entry at j is
            // not read again, so it need not be exchanged.
            scale[std::size_t(pivot)] = scale[std::size_t(j)];
        }
        // This records an exchange, not a final position, so solve has to replay the entries in
        // order from step 0.
        permutation[std::size_t(j)] = pivot;
        if (lu.inq_value(j, j) == 0.0)
            lu.inq_element(j, j) = 1e-20;
        if (j < n - 1) {
            // The multipliers are formed with one reciprocal; dividing each element instead could
            // change the last bit.
            double inverse = 1.0 / lu.inq_value(j, j);
            for (int i = j + 1; i < n; ++i)
                lu.inq_element(i, j) *= inverse;
        }
    }
}

// Solves in two passes over one vector: forward through L while replaying the row exchanges, then
// backward through U. The decomposition is not modified, so one object serves many right-hand
// sides.
ZVector ZLUDecomposition::solve(const ZVector& b) const
{
    int n = lu.inq_n_rows();
    ZVector x(b);
    if (b.inq_count() != n) {
        Z_PROGRAM_ERROR(ZWideString("LU solve with a vector of the wrong size."));
        x.zero();
        return x;
    }
    // Index of the first nonzero value met in exchanged order. Everything before it is 0 and adds
    // nothing, so the inner sums start there, which saves work for the unit vectors of
    // inq_inverse.
    int first = -1;
    for (int i = 0; i < n; ++i) {
        int p = permutation[std::size_t(i)];
        // Together these lines exchange x[p] and x[i], with the new x[i] held in s until its sum
        // is finished.
        double s = x[p];
        x[p] = x[i];
        if (first >= 0) {
            const double* row = lu.inq_row_data(i);
            for (int k = first; k < i; ++k)
                s -= row[k] * x[k];
        } else if (s != 0.0) {
            first = i;
        }
        x[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
        const double* row = lu.inq_row_data(i);
        double s = x[i];
        for (int k = i + 1; k < n; ++k)
            s -= row[k] * x[k];
        // The divisor is never 0, because the constructor replaced zero pivots.
        x[i] = s / row[i];
    }
    return x;
}

double ZLUDecomposition::inq_determinant() const
{
    // Each row exchange flips the sign, so the product of the pivots starts from the parity. For
    // the rows (0,1) and (1,0) one exchange leaves pivots 1 and 1, and the result is -1.
    double det = parity;
    for (int i = 0; i < lu.inq_n_rows(); ++i)
        det *= lu.inq_value(i, i);
    return det;
}

// Column i of the inverse is the solution for the i-th unit vector, so this costs n calls of solve
// on the same factors.
ZMatrix ZLUDecomposition::inq_inverse() const
{
    int n = lu.inq_n_rows();
    ZMatrix inverse(n, n);
    ZVector unit(n);
    for (int i = 0; i < n; ++i) {
        unit.zero();
        unit[i] = 1.0;
        ZVector column = solve(unit);
        for (int r = 0; r < n; ++r)
            inverse.inq_element(r, i) = column[r];
    }
    return inverse;
}

// ---------------------------------------------------------------------------
// Symmetric eigen-solver

ZSymmetricEigen::ZSymmetricEigen(const ZMatrix& a)
{
    set_matrix(a, true);
}

// Works on local copies and stores the members only at the end. Afterwards d holds the diagonal
// and e the elements beside it, with e[i] linking i - 1 and i. When the transformation is kept,
// the second loop multiplies the reflections together.
void ZSymmetricEigen::set_matrix(const ZMatrix& source, bool keep_transformation)
{
    int n = std::min(source.inq_n_rows(), source.inq_n_columns());
    if (source.inq_n_rows() != source.inq_n_columns())
        Z_PROGRAM_ERROR(ZWideString("Eigen decomposition of a matrix that is not square."));
    ZMatrix a(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            a.inq_element(r, c) = source.inq_value(r, c);
    ZVector dd(n);
    ZVector ee(n);

    // Householder reduction to tridiagonal form.
    for (int i = n - 1; i >= 1; --i) {
        // Rows are reduced from the last upwards; each pass clears row i left of column l and then
        // updates the leading block that later passes read.
        int l = i - 1;
        double h = 0.0;
        double scale = 0.0;
        for (int k = 0; k <= l; ++k)
            scale += std::fabs(a.inq_value(i, k));
        // The row is already clear, so no reflection is needed. h stays 0, which tells the
        // accumulation loop below to skip this row.
        if (scale == 0.0) {
            ee[i] = a.inq_value(i, l);
        } else {
            // Dividing by the sum of magnitudes keeps the squares in h from overflowing or
            // vanishing; ee[i] is scaled back afterwards.
            double inv_scale = 1.0 / scale;
            for (int k = 0; k <= l; ++k) {
                double& v = a.inq_element(i, k);
                v *= inv_scale;
                h += v * v;
            }
            double f = a.inq_value(i, l);
            // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. For
            // the row (3, 4), scaled by 1/7, h is 25/49, g is -5/7 and ee[i] becomes -5.
            double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
            ee[i] = scale * g;
            h -= f * g;
            a.inq_element(i, l) = f - g;
            f = 0.0;
            double inv_h = 1.0 / h;
            for (int j = 0; j <= l; ++j) {
                // The reflection vector divided by h is kept in column i above the diagonal, where
                // the accumulation loop picks it up.
                a.inq_element(j, i) = a.inq_value(i, j) * inv_h;
                g = 0.0;
                // Multiplies the symmetric matrix by the reflection vector using the lower
                // triangle only: along row j up to the diagonal, then down column j.
                for (int k = 0; k <= j; ++k)
                    g += a.inq_value(j, k) * a.inq_value(i, k);
                for (int k = j + 1; k <= l; ++k)
                    g += a.inq_value(k, j) * a.inq_value(i, k);
                // The entries of ee up to l serve as scratch space here; their final values are
                // set by later passes of the outer loop.
                ee[j] = g * inv_h;
                f += ee[j] * a.inq_value(i, j);
            }
            double hh = f / (h + h);
            for (int j = 0; j <= l; ++j) {
                f = a.inq_value(i, j);
                g = ee[j] - hh * f;
                ee[j] = g;
                // Only the lower triangle of the symmetric update is formed, as that is all later
                // passes use.
                for (int k = 0; k <= j; ++k)
                    a.inq_element(j, k) -= f * ee[k] + g * a.inq_value(i, k);
            }
        }
        // Until the next loop replaces it with the diagonal element, dd[i] just says whether row i
        // had a reflection.
        dd[i] = h;
    }
    if (n > 0) {
        dd[0] = 0.0;
        ee[0] = 0.0;
    }
    for (int i = 0; i < n; ++i) {
        if (keep_transformation) {
            if (dd[i] != 0.0) {
                // Applies reflection i to the leading i x i block, which already holds the product
                // of the earlier ones. Row i has the vector and column i the same vector divided
                // by h.
                for (int j = 0; j < i; ++j) {
                    double g = 0.0;
                    for (int k = 0; k < i; ++k)
                        g += a.inq_value(i, k) * a.inq_value(k, j);
                    for (int k = 0; k < i; ++k)
                        a.inq_element(k, j) -= g * a.inq_value(k, i);
                }
            }
            // The diagonal must be saved before the 1 overwrites it. Clearing row and column i
            // then extends the accumulated matrix by one identity row and column for the next
            // pass.
            dd[i] = a.inq_value(i, i);
            a.inq_element(i, i) = 1.0;
            for (int j = 0; j < i; ++j) {
                a.inq_element(i, j) = 0.0;
                a.inq_element(j, i) = 0.0;
            }
        } else {
            dd[i] = a.inq_value(i, i);
        }
    }

    with_vectors = keep_transformation ? 1 : 0;
    transformation = keep_transformation ? std::move(a) : ZMatrix();
    d = std::move(dd);
    e = std::move(ee);
}

void ZSymmetricEigen::iterate(ZVector& dd, ZMatrix* z) const
{
    int n = d.inq_count();
    dd = d;
    ZVector ee(e);
    // Moves the off-diagonal elements down by one, so that ee[i] links i and i + 1 in the sweeps
    // below.
    for (int i = 1; i < n; ++i)
        ee[i - 1] = ee[i];
    if (n > 0)
        ee[n - 1] = 0.0;
    int z_rows = z ? z->inq_n_rows() : 0;

    for (int l = 0; l < n; ++l) {
        int iterations = 0;
        for (;;) {
            // Looks for the first negligible link from l on, which splits off the block l .. m. If
            // that is at l itself, dd[l] is a finished eigenvalue. The limit 1e-30 is absolute,
            // not relative to the diagonal.
            int m = l;
            for (; m <= n - 2; ++m) {
                if (std::fabs(ee[m]) < 1e-30) {
                    ee[m] = 0.0;
                    break;
                }
            }
            if (m > n - 2)
                m = n - 1;
            if (m == l)
                break;
            // The count restarts for each l, and the exception is thrown when a 51st sweep would
            // be needed.
            if (iterations == 50)
                throw_zmath_exception(ZMathNoConvergence);
            ++iterations;

            // Derives the shift from the 2 x 2 block at l. Giving r the sign of g keeps the
            // denominator from cancelling. ee[l] is not 0 here, or the scan would have stopped at
            // l.
            double g = (dd[l + 1] - dd[l]) / (2.0 * ee[l]);
            double r = pythag(g, 1.0);
            g = dd[m] - dd[l] + ee[l] / (g + copy_sign(r, g));
            double s = 1.0;
            double c = 1.0;
            double p = 0.0;
            bool restart = false;
            // Each step rotates the neighbouring pair i and i + 1, carrying the disturbance from
            // the bottom of the block up to l.
            for (int i = m - 1; i >= l; --i) {
                double f = s * ee[i];
                double b = c * ee[i];
                r = pythag(f, g);
                ee[i + 1] = r;
                // Dividing by a vanishing r would spoil the rotation. The shift so far is taken
                // off, the link at m is cleared and the scan for a split starts again.
                if (std::fabs(r) < 1e-30) {
                    dd[i + 1] -= p;
                    ee[m] = 0.0;
                    restart = true;
                    break;
                }
                s = f * (1.0 / r);
                c = g * (1.0 / r);
                g = dd[i + 1] - p;
                r = (dd[i] - g) * s + 2.0 * c * b;
                p = s * r;
                dd[i + 1] = g + p;
                g = c * r - b;
                if (z) {
                    // The same rotation is applied to columns i and i + 1 of z, so its columns
                    // turn into the eigenvectors belonging to dd.
                    for (int k = 0; k < z_rows; ++k) {
                        double* row = z->inq_row_data(k);
                        double t = row[i + 1];
                        row[i + 1] = s * row[i] + c * t;
                        row[i] = c * row[i] - s * t;
                    }
                }
            }
            if (restart)
                continue;
            dd[l] -= p;
            ee[l] = g;
            // The first rotation of the sweep wrote its r into ee[m], which lies outside the block
            // and has to be 0 again.
            ee[m] = 0.0;
        }
    }
}

void ZSymmetricEigen::inq_values(ZVector& values) const
{
    // Iterating on a local vector is what leaves values untouched when the iteration throws.
    ZVector result;
    iterate(result, nullptr);
    values = std::move(result);
}

void ZSymmetricEigen::inq_vectors_and_values(ZMatrix& vectors, ZVector& values) const
{
    ZMatrix z(transformation);
    // Starting from the identity yields the eigenvectors of the tridiagonal matrix, not those of
    // the matrix given to set_matrix.
    if (!with_vectors)
        z = ZMatrix(d.inq_count(), ZMatrixIdentity);
    ZVector result;
    iterate(result, &z);
    vectors = std::move(z);
    values = std::move(result);
}

// ---------------------------------------------------------------------------
// Index ordering

ZIndexSort::ZIndexSort(const ZVector& values) : indices(std::size_t(values.inq_count()))
{
    // Starting in ascending order lets the stable sort keep equal values by index: for the values
    // 1, 3, 3 the order is 1, 2, 0.
    std::iota(indices.begin(), indices.end(), 0);
    // A stable merge sort stays within the array even when NaN values make
    // the comparison inconsistent.
    std::stable_sort(indices.begin(), indices.end(),
                     [&values](int i, int j) { return values[j] - values[i] < 0.0; });
}

// ---------------------------------------------------------------------------
// Cholesky factorisation

bool ZMatrix::factorise(const ZMatrix& a)
{
    return factorise_rows(a, 0, a.inq_n_rows() - 1);
}

// Builds the lower triangular L with L L^T = source, column by column. Below the diagonal only
// rows first to last are computed; other rows keep zeros there and enter the sums as such. A
// source that is not square leaves this matrix unchanged.
bool ZMatrix::factorise_rows(const ZMatrix& source, int first, int last)
{
    if (source.inq_n_rows() != source.inq_n_columns())
        return false;
    // The factor may be asked for in place.
    ZMatrix copy;
    // The copy has to be taken before the resize below, which clears this matrix.
    const ZMatrix& a = (&source == this) ? (copy = source) : source;
    int n = a.inq_n_rows();
    last = std::min(last, n - 1);
    resize(n, n);
    for (int c = 0; c < n; ++c) {
        const double* lc = inq_row_data(c);
        double t = a.inq_value(c, c);
        for (int k = 0; k < c; ++k)
            t -= lc[k] * lc[k];
        // Not above 0 (NaN included): not positive definite.
        if (!(t > 0.0)) {
            // A failed factorisation leaves a 0 x 0 matrix; the earlier contents are gone.
            resize(0, 0);
            return false;
        }
        double root = std::sqrt(t);
        inq_element(c, c) = root;
        double inverse = 1.0 / root;
        // Needs the root of column c and the finished columns before it. For the rows (4,2) and
        // (2,3) the factor gets 2 and 1 in column 0, then sqrt(3 - 1) in column 1.
        for (int j = std::max(first, c + 1); j <= last; ++j) {
            const double* lj = inq_row_data(j);
            double sum = a.inq_value(j, c);
            for (int k = 0; k < c; ++k)
                sum -= lj[k] * lc[k];
            inq_element(j, c) = inverse * sum;
        }
    }
    return true;
}

// Treats this matrix as the factor L and reads only its lower triangle. x must already have n
// elements, and on false it is untouched. It may be the same vector as b, since b[i] is read
// before x[i] is written.
bool ZMatrix::cholesky_solve(const ZVector& b, ZVector& x) const
{
    int n = rows;
    if (b.inq_count() != n || x.inq_count() != n || columns != n)
        return false;
    for (int i = 0; i < n; ++i) {
        const double* li = inq_row_data(i);
        double s = b[i];
        for (int k = 0; k < i; ++k)
            s -= li[k] * x[k];
        x[i] = s / li[i];
    }
    // Second pass, with the transpose of L, read down the columns. With the factor rows (2,0) and
    // (1,sqrt 2) and b = (8,7), the two passes give x = (1.25, 1.5).
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int k = i + 1; k < n; ++k)
            s -= inq_value(k, i) * x[k];
        x[i] = s / inq_value(i, i);
    }
    return true;
}

// Inverts the lower triangular L and stores the result transposed, so that the inner sum runs
// along rows of both matrices. The diagonal must have no zeros. For the rows (2,0) and (1,1) the
// result is (0.5,-0.5) and (0,1).
ZMatrix ZMatrix::inq_lower_inverse_transposed() const
{
    int n = std::min(rows, columns);
    ZMatrix m(n, n);
    for (int i = 0; i < n; ++i) {
        const double* li = inq_row_data(i);
        double inverse = 1.0 / li[i];
        m.inq_element(i, i) = inverse;
        for (int j = 0; j < i; ++j) {
            const double* mj = m.inq_row_data(j);
            double sum = 0.0;
            // Element (j, i) depends on elements j to i - 1 of the same row, which earlier passes
            // over i have filled in.
            for (int k = j; k < i; ++k)
                sum += mj[k] * li[k];
            m.inq_element(j, i) = -sum / li[i];
        }
    }
    return m;
}

void ZMatrix::inq_cholesky_inverse(ZMatrix& out) const
{
    // With this matrix as the factor L, the inverse of L L^T is the product of m and its
    // transpose. m is separate storage, so out may be this matrix.
    ZMatrix m = inq_lower_inverse_transposed();
    int n = m.inq_n_rows();
    // U U^T with U upper triangular, written into the lower triangle of U in
    // an order that never overwrites an element still to be read.
    for (int i = 0; i < n; ++i) {
        const double* mi = m.inq_row_data(i);
        for (int j = i; j < n; ++j) {
            const double* mj = m.inq_row_data(j);
            double sum = 0.0;
            for (int k = j; k < n; ++k)
                sum += mi[k] * mj[k];
            m.inq_element(j, i) = sum;
        }
    }
    // The upper triangle can be overwritten only now, because the products above were still
    // reading it.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            m.inq_element(i, j) = m.inq_value(j, i);
    out = std::move(m);
}
