#pragma once
// ZMatrix: the dense row-major matrix of doubles behind the colour and
// geometry models, with products (parallel for large operands), inverses and
// the symmetric eigen decomposition. Element (r, c) is at r * columns + c.
// It is a ZObject: it writes itself into a ZKVD dictionary under "nr", "nc"
// and "data" and is created back from one through the class registry.

#include "foundation/math/ZMatrixInit.h"
#include "foundation/kv/ZObject.h"

#include <cstdint>

class ZKVD;
class ZKVGraphReader;
class ZKVGraphWriter;
class ZShortMatrixMN;
class ZVector;
struct ZDoublePoint;

// Optional observer of the long matrix operations; null means none.
class ZMathMonitor {
public:
    // True asks the operation to stop.
    virtual bool is_cancelled() = 0;
    // The fraction done, 0 to 1.
    virtual void set_progress(double fraction) = 0;
    virtual ~ZMathMonitor() = default;
};

class ZMatrix : public ZObject {
public:
    ZMatrix() noexcept = default;
    ZMatrix(const ZMatrix& m);
    ZMatrix(ZMatrix&& m) noexcept;
    // Reads "nr", "nc" and exactly nr * nc values of "data"; a missing key, a
    // wrong kind or count, or a negative or oversized shape throws
    // ZKVDException. The reader and id are not used.
    ZMatrix(const ZKVD& kvd, ZKVGraphReader* reader, int id);
    explicit ZMatrix(const ZVector& v);  // n x 1
    ZMatrix(int rows, int columns);     // all 0
    ZMatrix(int rows, int columns, const double* values);  // row-major
    ZMatrix(int n, ZMatrixInit init);
    ~ZMatrix() override;

    const char* inq_class_name() const override;  // "ZMatrix"
    ZKVD* to_kvd(ZKVGraphWriter* writer) const override;

    ZMatrix& operator=(const ZMatrix& m);
    ZMatrix& operator=(ZMatrix&& m) noexcept;

    // Shape. A negative or oversized shape throws the out-of-memory exception.
    void resize(int rows, int columns);  // all elements 0
    void compact();
    int inq_n_rows() const { return rows; }
    int inq_n_columns() const { return columns; }
    double inq_value(int r, int c) const { return elements[int64_t(r) * columns + c]; }
    double& inq_element(int r, int c) { return elements[int64_t(r) * columns + c]; }
    const double& inq_element(int r, int c) const { return elements[int64_t(r) * columns + c]; }
    double* inq_row_data(int r) { return elements + int64_t(r) * columns; }
    const double* inq_row_data(int r) const { return elements + int64_t(r) * columns; }
    double* inq_data() { return elements; }
    const double* inq_data() const { return elements; }

    void fill(double x);
    void zero();
    void set_identity();
    ZVector inq_row(int r) const;
    ZVector inq_column(int c) const;
    void set_row(int r, const ZVector& v);
    void set_column(int c, const ZVector& v);
    void copy_row(int from, int to);
    void insert_row(int index, const ZVector& v);
    void insert_column(int index, const ZVector& v);
    void append_rows(const ZMatrix& b);     // the column count becomes b's
    void append_columns(const ZMatrix& b);  // the row count becomes b's
    void remove_rows(int index, int count);
    void remove_columns(int index, int count);
    // b copied in with its (0, 0) at (row, column); what falls outside this
    // matrix is dropped.
    void set_sub_matrix(const ZMatrix& b, int row, int column);
    void set_block_diagonal(const ZMatrix* matrices, int count);
    // Shape of m, each element value * 2^-e.
    void set_from_short_matrix(const ZShortMatrixMN& m, int e);

    // Arithmetic. Operands whose shapes do not fit are reported as program
    // errors; the result then has the expected shape and is zero.
    ZMatrix operator+(const ZMatrix& b) const;
    ZMatrix operator-(const ZMatrix& b) const;
    ZMatrix operator-() const;  // flips every sign bit
    ZMatrix operator*(double s) const;
    ZMatrix operator*(const ZMatrix& b) const;
    ZMatrix multiply_single_precision(const ZMatrix& b) const;
    ZVector operator*(const ZVector& v) const;
    void multiply_into(const ZVector& v, ZVector& out) const;
    ZVector multiply_vector_parallel(const ZVector& v) const;
    ZMatrix multiply_by_transpose(const ZMatrix& b) const;     // this * b^T
    ZMatrix premultiply_by_transpose(const ZMatrix& b) const;  // b^T * this
    ZMatrix inq_product_with_transpose() const;                // this * this^T
    ZMatrix inq_transpose_product() const;                     // this^T * this
    ZMatrix transpose() const;
    void transpose_in_place();
    ZMatrix& operator+=(const ZMatrix& b);
    ZMatrix& operator-=(const ZMatrix& b);
    ZMatrix& operator*=(double s);
    ZMatrix& operator*=(const ZMatrix& b);
    void multiply_elements(const ZMatrix& b);
    void divide_elements(const ZMatrix& b);
    double inq_sum() const;
    // The top-left 2 x 2 block applied to p.
    ZDoublePoint apply_to_point(const ZDoublePoint& p) const;

    // Inverses and decompositions.
    // False when not square; a singular matrix gives very large entries.
    bool invert_into(ZMatrix& out) const;
    bool invert();
    // The inverse, or the least-squares pseudo-inverse through the normal
    // equations; false (out unchanged) when the Gram matrix is not positive
    // definite. A cancel through the monitor leaves out unchanged too.
    bool pseudo_invert_into(ZMatrix& out, ZMathMonitor* monitor = nullptr) const;
    bool pseudo_invert();
    // Eigenvectors (columns) and eigenvalues of this symmetric matrix (its
    // lower triangle is read), by decreasing eigenvalue. Throws the "ZMATH"
    // exception with code 3 when an eigenvalue does not converge; the
    // outputs keep their contents then, and when the monitor cancels. False
    // when nothing was written.
    bool eigen_symmetric(ZMatrix& vectors, ZVector& values, ZMathMonitor* monitor = nullptr) const;
    // out: the transpose of the first count columns (-1: all), each divided by
    // its squared norm; 0 for columns below 1e-10 of column 0's.
    void inq_normalised_transpose(ZMatrix& out, int count = -1) const;

    // Cholesky: this becomes the lower factor L of the square matrix a. False
    // when a is not square (this unchanged) or not positive definite (this
    // becomes 0 x 0).
    bool factorise(const ZMatrix& a);
    // The same, computing the elements below the diagonal only for the rows
    // first to last.
    bool factorise_rows(const ZMatrix& a, int first, int last);
    // On L: x becomes the solution of L L^T x = b; false when a count is not n.
    bool cholesky_solve(const ZVector& b, ZVector& x) const;
    // On L: (L^-1)^T, upper triangular.
    ZMatrix inq_lower_inverse_transposed() const;
    // On L: out becomes (L L^T)^-1.
    void inq_cholesky_inverse(ZMatrix& out) const;

private:
    void take(int new_rows, int new_columns, double* new_elements);

    int rows = 0;
    int columns = 0;
    double* elements = nullptr;
};

ZMatrix operator*(double s, const ZMatrix& m);
