// Serial Eigen: these matrices are small or mid-sized and their callers run
// on threads of their own; Eigen's OpenMP split of its products made a
// 200 x 200 inverse five times slower on a busy machine than the serial form.
#include "vision/core/sparse/VSparseMatrix.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

// A new matrix has a shape but no entries. An entry is the same index k in row_indices,
// col_indices and values, so code that appends, erases or reorders must do the same to all three
// vectors.
VSparseMatrix::VSparseMatrix(int n) : no_rows(n), no_cols(n) {}

VSparseMatrix::VSparseMatrix(int rows, int cols) : no_rows(rows), no_cols(cols) {}

// The shape is taken before the empty test, so an empty array still passes on its row and column
// counts and only the entry list stays empty.
VSparseMatrix::VSparseMatrix(const VArray& a) : no_rows(a.inq_no_rows()), no_cols(a.inq_no_cols())
{
    if (a.inq_is_empty())
        return;
    for (int r = 0; r < no_rows; ++r) {
        // One pointer serves a whole row, which relies on the elements of a row lying next to each
        // other in the array.
        const double* row = a.inq_data_ptr(r, 0);
        for (int c = 0; c < no_cols; ++c)
            if (row[c] != 0.0) {
                row_indices.push_back(r);
                col_indices.push_back(c);
                values.push_back(row[c]);
            }
    }
}

void VSparseMatrix::set(int r, int c, double v)
{
    if (r < 0 || c < 0 || r >= no_rows || c >= no_cols) {
        VError("VSparseMatrix::set -- index out of range\n");
        return;
    }
    // Storing nothing for 0 keeps the list sparse, but it also means that setting 0 does not clear
    // a value already held at (r, c). Adding the negated value through add is what erases an
    // entry.
    if (v == 0.0)
        return;
    row_indices.push_back(r);
    col_indices.push_back(c);
    values.push_back(v);
}

void VSparseMatrix::set(unsigned i, double v)
{
    // This test has to come before the division below, which would divide by zero in a matrix
    // without columns.
    if (no_cols <= 0) {
        VError("VSparseMatrix::set -- index out of range\n");
        return;
    }
    // In a 3 x 4 matrix, i = 9 gives row 9 / 4 = 2 and column 9 % 4 = 1. The column is in range by
    // construction, so only the row needs a test.
    const unsigned r = i / unsigned(no_cols), c = i % unsigned(no_cols);
    if (r >= unsigned(no_rows)) {
        VError("VSparseMatrix::set -- index out of range\n");
        return;
    }
    set(int(r), int(c), v);
}

void VSparseMatrix::add(int r, int c, double v)
{
    if (r < 0 || c < 0 || r >= no_rows || c >= no_cols) {
        VError("VSparseMatrix::add -- index out of range\n");
        return;
    }
    const size_t n = values.size();
    for (size_t k = 0; k < n; ++k)
        if (row_indices[k] == r && col_indices[k] == c) {
            // Only the first match is changed. With entries 2 and 5 at the same position, adding
            // -2 erases the first, and inq then returns 5.
            const double s = values[k] + v;
            if (s != 0.0) {
                values[k] = s;
            } else {
                row_indices.erase(row_indices.begin() + std::ptrdiff_t(k));
                col_indices.erase(col_indices.begin() + std::ptrdiff_t(k));
                values.erase(values.begin() + std::ptrdiff_t(k));
            }
            return;
        }
    set(r, c, v);
}

double VSparseMatrix::inq(int r, int c) const
{
    if (r < 0 || c < 0 || r >= no_rows || c >= no_cols) {
        VError("VSparseMatrix::inq -- index out of range\n");
        // A stored entry may also be -1, so the return value alone does not tell an error from an
        // element.
        return -1.0;
    }
    const size_t n = values.size();
    for (size_t k = 0; k < n; ++k)
        if (row_indices[k] == r && col_indices[k] == c)
            return values[k];
    return 0.0;
}

double VSparseMatrix::inq(unsigned i) const
{
    // The order of the two conditions matters: the column test short-circuits the division when
    // there are no columns.
    if (no_cols <= 0 || i / unsigned(no_cols) >= unsigned(no_rows)) {
        VError("VSparseMatrix::inq -- index out of range\n");
        return -1.0;
    }
    return inq(int(i / unsigned(no_cols)), int(i % unsigned(no_cols)));
}

VArray VSparseMatrix::to_v_array() const
{
    VArray dense(no_rows, no_cols);
    const size_t n = values.size();
    for (size_t k = 0; k < n; ++k)
        dense.set(row_indices[k], col_indices[k], values[k]);
    return dense;
}

// Solves through Eigen without changing the entry list, so unlike the Gauss-Seidel solve it leaves
// the entry order alone. Failure is signalled by an empty array, which callers must test for
// before they use the result.
VArray VSparseMatrix::solve_equations(const VArray& b) const
{
    if (!b.inq_is_col_vector() || b.inq_no_rows() != no_rows) {
        VError("VSparseMatrix::solve_equations -- the right hand side does not match the number of equations");
        return VArray();
    }
    // The LU factorisation needs a square matrix.
    if (no_rows != no_cols) {
        VError("VSparseMatrix::solve_equations -- the matrix must be square\n");
        return VArray();
    }
    const size_t n = values.size();
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(n);
    for (size_t k = 0; k < n; ++k)
        triplets.emplace_back(row_indices[k], col_indices[k], values[k]);
    Eigen::SparseMatrix<double> a(no_rows, no_cols);
    // setFromTriplets adds up triplets at the same position, so entries 2 and 3 at (0, 0) become
    // one coefficient 5. The triplets may come in any order, which is why no sort is needed here.
    a.setFromTriplets(triplets.begin(), triplets.end());
    // Assigning a fresh vector gives the memory back before the factorisation needs its own;
    // clear() would keep the capacity.
    triplets = std::vector<Eigen::Triplet<double>>();

    // The map reads the values of b in place, without a copy, so they must be contiguous and b
    // must outlive the solve.
    const Eigen::Map<const Eigen::VectorXd> rhs(b.inq_data_ptr(), no_rows);
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    lu.analyzePattern(a);
    lu.factorize(a);
    // A singular matrix ends up here, since the factorisation finds no usable pivot. Solving with
    // a failed factorisation is not allowed.
    if (lu.info() != Eigen::Success)
        return VArray();
    VArray x(no_cols, 1);
    // The solution is written through this map straight into the storage of x.
    Eigen::Map<Eigen::VectorXd> out(x.inq_data_ptr(), no_cols);
    out = lu.solve(rhs);
    if (lu.info() != Eigen::Success)
        return VArray();
    return x;
}

VArray VSparseMatrix::solve_equations_GaussSeidel(const VArray& b, const VArray& x0, double w)
{
    if (no_rows != no_cols) {
        VError("VSparseMatrix::solve_equations_GaussSeidel -- matrix should be square");
        return VArray();
    }
    if (!b.inq_is_col_vector() || b.inq_no_rows() != no_rows) {
        VError("VSparseMatrix::solve_equations_GaussSeidel -- the right hand side does not match the number of "
               "equations");
        return VArray();
    }
    // The sweep walks the entries with a single cursor and needs them grouped by ascending row.
    // Sorting must also precede the data() calls below, because reorder swaps in new vectors and
    // older pointers would dangle.
    sort_row_major();

    VArray x(no_rows, 1);
    if (x0.inq_count() >= no_rows && !x0.inq_is_empty()) {
        x = x0;
    } else {
        // A short start only seeds the first unknowns: the sweep updates every
        // row, so x always keeps one value per row.
        for (int i = 0; i < x0.inq_count(); ++i)
            x.set(i, x0.inq(i));
    }

    double* xs = x.inq_data_ptr();
    const double* bs = b.inq_data_ptr();
    const int* rows = row_indices.data();
    const int* cols = col_indices.data();
    const double* vals = values.data();
    const size_t n = values.size();
    const int max_sweeps = 1000000;
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        double total = 0.0;
        size_t k = 0;
        for (int j = 0; j < no_rows; ++j) {
            double s = bs[j];
            double d = 0.0;
            // The cursor k carries on from row to row, so one sweep visits the list once. An entry
            // out of row order would stop it, and the entries behind it would drop out of the
            // equations. Duplicates off the diagonal are each subtracted and so act as their sum.
            for (; k < n && rows[k] == j; ++k) {
                if (cols[k] == j)
                    d = vals[k];
                else
                    s -= vals[k] * xs[cols[k]];
            }
            const double g = s / d;
            const double old = xs[j];
            // With s = 6, d = 2, old = 1 and w = 1.5, g is 3 and the new value is -0.5 * 1 + 1.5 *
            // 3 = 4. It is stored at once, so later rows of the same sweep already use it.
            xs[j] = (1.0 - w) * old + w * g;
            if (!std::isfinite(xs[j]) || !std::isfinite(g)) {
                // A zero diagonal or a diverging sweep would otherwise run all
                // the sweeps on non-finite values.
                VError("VSparseMatrix::solve_equations_GaussSeidel -- the iteration gave a value that is not finite "
                       "(row %d, sweep %d)\n",
                       j, sweep + 1);
                return VArray();
            }
            // The change is measured to the unrelaxed g rather than to the stored value, so a
            // small w does not by itself make a sweep look converged.
            total += (g - old) * (g - old);
        }
        // Three unknowns that each move by 0.5 sum to 0.75 and end the loop; four sum to exactly
        // 1.0 and get another sweep.
        if (total < 1.0)
            break;
    }
    return x;
}

// Expects one key per entry. Position k of the sort index names the old place of the entry that
// moves to k: an index of 2, 0, 1 puts the third entry first. The new lists are built completely
// before the swaps, so the three vectors change together.
void VSparseMatrix::reorder(const VArray& keys)
{
    const VArray order = keys.inq_sort_index();
    const size_t n = values.size();
    std::vector<int> r(n), c(n);
    std::vector<double> v(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t from = size_t(order.inq(int(k)));
        r[k] = row_indices[from];
        c[k] = col_indices[from];
        v[k] = values[from];
    }
    row_indices.swap(r);
    col_indices.swap(c);
    values.swap(v);
}

void VSparseMatrix::sort_row_major()
{
    const size_t n = values.size();
    if (n == 0)
        return;
    VArray keys;
    keys.create_array(int(n), 1, 1);
    // The key is the row-major position: in a 3 x 4 matrix the entry (2, 1) gets 2 * 4 + 1 = 9.
    // Computing in double avoids the int overflow that a 100000 x 100000 shape would cause.
    for (size_t k = 0; k < n; ++k)
        keys.set(int(k), double(row_indices[k]) * no_cols + col_indices[k]);
    reorder(keys);
}

void VSparseMatrix::sort_col_major()
{
    const size_t n = values.size();
    if (n == 0)
        return;
    VArray keys;
    keys.create_array(int(n), 1, 1);
    // Here the column leads: in a 3 x 4 matrix the entry (2, 1) gets 1 * 3 + 2 = 5.
    for (size_t k = 0; k < n; ++k)
        keys.set(int(k), double(col_indices[k]) * no_rows + row_indices[k]);
    reorder(keys);
}

}  // namespace TavikVisionLib
