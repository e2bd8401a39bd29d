#pragma once
// VSparseMatrix: a coordinate list of (row, column, value) entries with a
// fixed shape, filled entry by entry and then used to solve A x = b, directly
// by a sparse LU factorisation or iteratively by relaxed Gauss-Seidel sweeps.
//
// One position may hold several entries: set appends without looking for an
// existing one. Each reader treats such duplicates in its own way, and
// callers rely on each: inq gives the first entry, to_v_array the last one,
// solve_equations their sum and the Gauss-Seidel sweep the last diagonal.
//
// The Gauss-Seidel solve stops once a sweep's summed squared change falls
// below 1.0 (an absolute threshold, not relative to the size of x), or after
// 1,000,000 sweeps; it stops at once, with a report and an empty result,
// when a sweep produces a value that is not finite (a zero or missing
// diagonal, or divergence).

#include <vector>

namespace TavikVisionLib {

class VArray;

class VSparseMatrix {
public:
    VSparseMatrix() = default;
    explicit VSparseMatrix(int n);
    VSparseMatrix(int rows, int cols);
    // One entry per non-zero element of layer 0, row by row.
    explicit VSparseMatrix(const VArray& a);

    int inq_no_rows() const { return no_rows; }
    int inq_no_cols() const { return no_cols; }
    int inq_no_entries() const { return int(values.size()); }
    const std::vector<int>& inq_row_indices() const { return row_indices; }
    const std::vector<int>& inq_col_indices() const { return col_indices; }
    const std::vector<double>& inq_values() const { return values; }

    // Appends (r, c, v) unless v is 0; out-of-range indices are reported.
    void set(int r, int c, double v);
    // The linear form: row i / cols, column i mod cols.
    void set(unsigned i, double v);
    // Adds v to the first entry at (r, c), erasing it when it becomes exactly
    // 0; appends through set when there is none. Searches the list.
    void add(int r, int c, double v);
    // The first entry at (r, c), 0 when none; out of range: reported, -1.
    double inq(int r, int c) const;
    double inq(unsigned i) const;

    // Dense rows x cols; of duplicates the last entry wins.
    VArray to_v_array() const;

    // Sparse LU (COLAMD ordering) of the summed entries; an empty array when
    // b does not fit or the factorisation or solve fails.
    VArray solve_equations(const VArray& b) const;
    // Relaxed Gauss-Seidel with factor w (1: plain) from x0 (empty: zeros).
    // Reorders the entries row-major as a side effect. An x0 shorter than the
    // number of rows is taken for its first values, zeros after them.
    VArray solve_equations_GaussSeidel(const VArray& b, const VArray& x0, double w);

    void sort_row_major();
    void sort_col_major();

private:
    void reorder(const VArray& keys);

    int no_rows = 0;
    int no_cols = 0;
    std::vector<int> row_indices;
    std::vector<int> col_indices;
    std::vector<double> values;
};

}  // namespace TavikVisionLib
