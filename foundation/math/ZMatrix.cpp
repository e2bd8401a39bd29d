// ZMatrix: dense row-major matrix of doubles.
#include "foundation/math/ZMatrix.h"

#include "foundation/math/ZDoublePoint.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVClassRegistry.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/math/ZMath.h"
#include "foundation/math/ZMatrixAlgorithms.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/math/ZVector.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// Parallel loops use the processors the OpenMP runtime offers, capped as
// every pool of the program is.
int parallel_threads()
{
#ifdef _OPENMP
    // Gives at least 1 and at most 16 threads.
    return std::max(1, std::min(16, omp_get_max_threads()));
#else
    return 1;
#endif
}

int64_t checked_size(int rows, int columns)
{
    if (rows < 0 || columns < 0)
        throw ZException(z_out_of_memory_text, 0);
    // The product is formed in 64 bits: 50000 x 50000 is 2500000000, too large for an int. Two
    // non-negative ints cannot overflow it.
    return int64_t(rows) * columns;
}

// The line is a parameter so that the report points at the operation that failed, not at this
// helper.
void report_shape_mismatch(int line)
{
    if (report_program_error(ZWideString("Matrix shapes do not agree."), __FILE__, line))
        program_error_break();
}

ZObject* make_matrix(const ZKVD& kvd, ZKVGraphReader* reader, int id)
{
    return new ZMatrix(kvd, reader, id);
}

// Constructed during static initialisation. Its name has to match the one inq_class_name returns.
const ZKVClassRegistration matrix_registration("ZMatrix", "ZObject", make_matrix);

} // namespace

// ---------------------------------------------------------------------------
// Persistence

ZMatrix::ZMatrix(const ZKVD& kvd, ZKVGraphReader*, int)
{
    // Restores what to_kvd stored under "nr", "nc" and "data". The sizes are checked before their
    // product is used, so damaged input ends in an exception that carries the key.
    int r = kvd.get_int("nr");
    int c = kvd.get_int("nc");
    if (r < 0)
        throw ZKVDException("nr", ZWideString("Negative matrix size."));
    if (c < 0)
        throw ZKVDException("nc", ZWideString("Negative matrix size."));
    int64_t n = int64_t(r) * c;
    // The limit keeps n within an int for the cast below; a matrix of 20000 x 30000 has 600000000
    // elements and is refused.
    if (n >= (int64_t(1) << 29))
        throw ZKVDException("data", ZWideString("Matrix too large."));
    // The count is checked against the stored values before anything is
    // allocated for them.
    const ZKVFloat& data = static_cast<const ZKVFloat&>(kvd.find_kind_count("data", zkv_float, int(n)));
    resize(r, c);
    std::copy(data.inq_values(), data.inq_values() + n, elements);
}

const char* ZMatrix::inq_class_name() const
{
    return "ZMatrix";
}

ZKVD* ZMatrix::to_kvd(ZKVGraphWriter* writer) const
{
    ZKVD* kvd = ZObject::to_kvd(writer);
    kvd->set("nr", rows);
    kvd->set("nc", columns);
    // Elements go out row by row in memory order, and the reading constructor copies them back in
    // the same order.
    kvd->set("data", elements, rows * columns);
    return kvd;
}

// ---------------------------------------------------------------------------
// Construction and shape

ZMatrix::ZMatrix(const ZMatrix& m)
    : ZObject(m), rows(m.rows), columns(m.columns), elements(ZVector::allocate_elements(int64_t(m.rows) * m.columns))
{
    std::copy(m.elements, m.elements + int64_t(rows) * columns, elements);
}

// Takes over the buffer and leaves m as a 0 x 0 matrix with a null pointer, so its destructor
// frees nothing.
ZMatrix::ZMatrix(ZMatrix&& m) noexcept : ZObject(m), rows(m.rows), columns(m.columns), elements(m.elements)
{
    m.rows = 0;
    m.columns = 0;
    m.elements = nullptr;
}

ZMatrix::ZMatrix(const ZVector& v)
{
    resize(v.inq_count(), 1);
    std::copy(v.inq_data(), v.inq_data() + v.inq_count(), elements);
}

ZMatrix::ZMatrix(int r, int c)
{
    resize(r, c);
}

ZMatrix::ZMatrix(int r, int c, const double* values)
{
    resize(r, c);
    // With null values the matrix keeps the zeros that resize wrote.
    if (values)
        std::copy(values, values + int64_t(rows) * columns, elements);
}

ZMatrix::ZMatrix(int n, ZMatrixInit init)
{
    resize(n, n);
    if (init == ZMatrixIdentity)
        set_identity();
}

ZMatrix::~ZMatrix()
{
    delete[] elements;
}

ZMatrix& ZMatrix::operator=(const ZMatrix& m)
{
    if (this == &m)
        return *this;
    int64_t n = int64_t(m.rows) * m.columns;
    // The buffer is reused when the element counts agree, even for another shape, such as 3 x 4
    // into 2 x 6.
    if (n != int64_t(rows) * columns) {
        // Allocating before deleting means that an exception leaves this matrix intact.
        double* fresh = ZVector::allocate_elements(n);
        delete[] elements;
        elements = fresh;
    }
    rows = m.rows;
    columns = m.columns;
    std::copy(m.elements, m.elements + n, elements);
    return *this;
}

ZMatrix& ZMatrix::operator=(ZMatrix&& m) noexcept
{
    // Without this test a self-move would delete the buffer and then keep the dangling pointer.
    if (this != &m) {
        delete[] elements;
        rows = m.rows;
        columns = m.columns;
        elements = m.elements;
        m.rows = 0;
        m.columns = 0;
        m.elements = nullptr;
    }
    return *this;
}

// Becomes the owner of new_elements, which must come from new[] because the destructor uses
// delete[]. It must not be the current buffer, which is freed first.
void ZMatrix::take(int new_rows, int new_columns, double* new_elements)
{
    delete[] elements;
    rows = new_rows;
    columns = new_columns;
    elements = new_elements;
}

// Sets the shape and clears all elements; old values are not carried over. The buffer is replaced
// only when more elements are needed than the current shape has, so a smaller shape keeps the
// larger buffer.
void ZMatrix::resize(int r, int c)
{
    int64_t n = checked_size(r, c);
    // The comparison uses the current shape, not the real buffer size. Going from 10 x 10 to 2 x 2
    // and then to 3 x 3 allocates again, as 9 is above 4.
    if (n > int64_t(rows) * columns) {
        double* fresh = ZVector::allocate_elements(n);
        delete[] elements;
        elements = fresh;
    }
    rows = r;
    columns = c;
    std::fill(elements, elements + n, 0.0);
}

// Moves the elements into a buffer of exactly the current size, releasing what a shrinking resize
// left over.
void ZMatrix::compact()
{
    int64_t n = int64_t(rows) * columns;
    double* fresh = ZVector::allocate_elements(n);
    std::copy(elements, elements + n, fresh);
    take(rows, columns, fresh);
}

void ZMatrix::fill(double x)
{
    std::fill(elements, elements + int64_t(rows) * columns, x);
}

void ZMatrix::zero()
{
    fill(0.0);
}

void ZMatrix::set_identity()
{
    zero();
    // A matrix that is not square gets ones along its leading diagonal and zeros elsewhere.
    int n = std::min(rows, columns);
    for (int r = 0; r < n; ++r)
        inq_element(r, r) = 1.0;
}

ZVector ZMatrix::inq_row(int r) const
{
    ZVector v(columns);
    std::copy(inq_row_data(r), inq_row_data(r) + columns, v.inq_data());
    return v;
}

ZVector ZMatrix::inq_column(int c) const
{
    ZVector v(rows);
    for (int r = 0; r < rows; ++r)
        v[r] = inq_value(r, c);
    return v;
}

void ZMatrix::set_row(int r, const ZVector& v)
{
    // A vector that is too short is reported and the rest of the row keeps its old values; surplus
    // elements of a longer one are ignored.
    int n = std::min(columns, v.inq_count());
    if (n < columns)
        report_shape_mismatch(__LINE__);
    std::copy(v.inq_data(), v.inq_data() + n, inq_row_data(r));
}

void ZMatrix::set_column(int c, const ZVector& v)
{
    int n = std::min(rows, v.inq_count());
    if (n < rows)
        report_shape_mismatch(__LINE__);
    for (int r = 0; r < n; ++r)
        inq_element(r, c) = v[r];
}

void ZMatrix::copy_row(int from, int to)
{
    // Copying a row onto itself is skipped, since std::copy does not allow the destination to
    // start inside the source range.
    if (from != to)
        std::copy(inq_row_data(from), inq_row_data(from) + columns, inq_row_data(to));
}

void ZMatrix::insert_row(int index, const ZVector& v)
{
    // An index outside the range inserts at the nearest end.
    index = std::clamp(index, 0, rows);
    ZMatrix m(rows + 1, columns);
    // Rows from index on move down by one. Inserting at 1 into three rows sends rows 0, 1 and 2 to
    // 0, 2 and 3.
    for (int r = 0; r < rows; ++r)
        std::copy(inq_row_data(r), inq_row_data(r) + columns, m.inq_row_data(r < index ? r : r + 1));
    m.set_row(index, v);
    *this = std::move(m);
}

void ZMatrix::insert_column(int index, const ZVector& v)
{
    index = std::clamp(index, 0, columns);
    ZMatrix m(rows, columns + 1);
    for (int r = 0; r < rows; ++r) {
        const double* from = inq_row_data(r);
        double* to = m.inq_row_data(r);
        // Each row is copied in two pieces around the gap left for the new column.
        std::copy(from, from + index, to);
        std::copy(from + index, from + columns, to + index + 1);
    }
    m.set_column(index, v);
    *this = std::move(m);
}

void ZMatrix::append_rows(const ZMatrix& b)
{
    // An empty matrix accepts any width. Otherwise a difference is reported and the result takes
    // the column count of b, so the rows already here are cut or padded with zeros.
    if (rows > 0 && columns != b.columns)
        report_shape_mismatch(__LINE__);
    ZMatrix m(rows + b.rows, b.columns);
    int shared = std::min(columns, b.columns);
    for (int r = 0; r < rows; ++r)
        std::copy(inq_row_data(r), inq_row_data(r) + shared, m.inq_row_data(r));
    std::copy(b.elements, b.elements + int64_t(b.rows) * b.columns, m.inq_row_data(rows));
    *this = std::move(m);
}

void ZMatrix::append_columns(const ZMatrix& b)
{
    // Here b decides the row count: on a mismatch surplus rows of this matrix are dropped and
    // missing ones are zeros.
    if (columns > 0 && rows != b.rows)
        report_shape_mismatch(__LINE__);
    ZMatrix m(b.rows, columns + b.columns);
    for (int r = 0; r < b.rows; ++r) {
        double* to = m.inq_row_data(r);
        if (r < rows)
            std::copy(inq_row_data(r), inq_row_data(r) + columns, to);
        std::copy(b.inq_row_data(r), b.inq_row_data(r) + b.columns, to + columns);
    }
    *this = std::move(m);
}

void ZMatrix::remove_rows(int index, int count)
{
    if (count <= 0 || index < 0 || index >= rows)
        return;
    // Limits the range to the rows that exist: from index 3 of 5 rows, a count of 10 removes 2.
    // The test above has already ruled out a bad index.
    count = std::min(count, rows - index);
    *this = zmatrix::without_rows(*this, rows, columns, index, count);
}

void ZMatrix::remove_columns(int index, int count)
{
    if (count <= 0 || index < 0 || index >= columns)
        return;
    count = std::min(count, columns - index);
    *this = zmatrix::without_columns(*this, rows, columns, index, count);
}

void ZMatrix::set_sub_matrix(const ZMatrix& b, int row, int column)
{
    // Elements of b that fall outside this matrix are skipped, so negative offsets are allowed.
    // With row = -1, row 1 of b lands in row 0.
    for (int r = 0; r < b.rows; ++r) {
        int tr = row + r;
        if (tr < 0 || tr >= rows)
            continue;
        for (int c = 0; c < b.columns; ++c) {
            int tc = column + c;
            if (tc >= 0 && tc < columns)
                inq_element(tr, tc) = b.inq_value(r, c);
        }
    }
}

void ZMatrix::set_block_diagonal(const ZMatrix* matrices, int count)
{
    // Totals are summed in 64 bits so that they can be compared with the int limit before the
    // casts below.
    int64_t total_rows = 0;
    int64_t total_columns = 0;
    for (int i = 0; i < count; ++i) {
        total_rows += matrices[i].rows;
        total_columns += matrices[i].columns;
    }
    if (total_rows > INT32_MAX || total_columns > INT32_MAX)
        throw ZException(z_out_of_memory_text, 0);
    // The blocks may include this matrix itself.
    std::vector<ZMatrix> blocks(matrices, matrices + std::max(0, count));
    resize(int(total_rows), int(total_columns));
    int row = 0;
    int column = 0;
    for (const ZMatrix& block : blocks) {
        // Each block starts at the lower right corner of the previous one, and resize left zeros
        // everywhere else. A 1 x 2 and a 2 x 1 block give a 3 x 3 matrix with the second block at
        // row 1, column 2.
        set_sub_matrix(block, row, column);
        row += block.rows;
        column += block.columns;
    }
}

void ZMatrix::set_from_short_matrix(const ZShortMatrixMN& m, int e)
{
    int r = m.inq_n_rows();
    int c = m.inq_n_columns();
    resize(r, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j)
            inq_element(i, j) = std::ldexp(double(m.inq_value(i, j)), -e);
}

// ---------------------------------------------------------------------------
// Arithmetic

ZMatrix ZMatrix::operator+(const ZMatrix& b) const
{
    ZMatrix r(*this);
    r += b;
    return r;
}

ZMatrix ZMatrix::operator-(const ZMatrix& b) const
{
    ZMatrix r(*this);
    r -= b;
    return r;
}

ZMatrix ZMatrix::operator-() const
{
    ZMatrix r(*this);
    int64_t n = int64_t(rows) * columns;
    for (int64_t i = 0; i < n; ++i)
        r.elements[i] = -r.elements[i];
    return r;
}

ZMatrix ZMatrix::operator*(double s) const
{
    ZMatrix r(*this);
    r *= s;
    return r;
}

ZMatrix operator*(double s, const ZMatrix& m)
{
    return m * s;
}

ZMatrix ZMatrix::operator*(const ZMatrix& b) const
{
    // Already has its final shape and zeros, which is what a mismatch returns.
    ZMatrix result(rows, b.columns);
    if (columns != b.rows) {
        report_shape_mismatch(__LINE__);
        return result;
    }
    const int n_rows = rows;
    const int n_inner = columns;
    const int n_out = b.columns;
    // Only larger products pay for the transposed copy and the threads. Both branches add the
    // products in the same order of k, so keep them alike if either is changed.
    if (n_inner > 2 && n_rows > 32) {
        // B transposed, so that both inner loops run over contiguous memory.
        std::vector<double> bt(std::size_t(int64_t(n_out) * n_inner));
        const double* bd = b.elements;
        double* btd = bt.data();
        const int threads = parallel_threads();
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int k = 0; k < n_inner; ++k)
            for (int j = 0; j < n_out; ++j)
                btd[int64_t(j) * n_inner + k] = bd[int64_t(k) * n_out + j];
        const double* ad = elements;
        double* rd = result.elements;
#pragma omp parallel for schedule(static) num_threads(threads)
        // Each pass writes one row of the result and only reads shared data, so the threads need
        // no locking.
        for (int i = 0; i < n_rows; ++i) {
            const double* arow = ad + int64_t(i) * n_inner;
            double* rrow = rd + int64_t(i) * n_out;
            for (int j = 0; j < n_out; ++j) {
                const double* brow = btd + int64_t(j) * n_inner;
                double sum = 0.0;
                for (int k = 0; k < n_inner; ++k)
                    sum += arow[k] * brow[k];
                rrow[j] = sum;
            }
        }
    } else {
        for (int i = 0; i < n_rows; ++i) {
            const double* arow = inq_row_data(i);
            double* rrow = result.inq_row_data(i);
            for (int j = 0; j < n_out; ++j) {
                double sum = 0.0;
                for (int k = 0; k < n_inner; ++k)
                    sum += arow[k] * b.elements[int64_t(k) * n_out + j];
                rrow[j] = sum;
            }
        }
    }
    return result;
}

ZMatrix ZMatrix::multiply_single_precision(const ZMatrix& b) const
{
    // Small products are left to the double precision operator: 100 columns and 25 rows reach
    // exactly 300 and go there, 26 rows do not. A mismatch goes the same way and is reported
    // there.
    if (int64_t(columns) + 8 * int64_t(rows) <= 300 || columns != b.rows)
        return *this * b;
    const int n_rows = rows;
    const int n_inner = columns;
    const int n_out = b.columns;
    std::vector<float> af(std::size_t(int64_t(n_rows) * n_inner));
    std::vector<float> btf(std::size_t(int64_t(n_out) * n_inner));
    ZMatrix result(n_rows, n_out);
    const double* ad = elements;
    const double* bd = b.elements;
    float* afd = af.data();
    float* btd = btf.data();
    double* rd = result.elements;
    const int threads = parallel_threads();
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < n_rows; ++i)
        for (int k = 0; k < n_inner; ++k)
            afd[int64_t(i) * n_inner + k] = float(ad[int64_t(i) * n_inner + k]);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int k = 0; k < n_inner; ++k)
        for (int j = 0; j < n_out; ++j)
            btd[int64_t(j) * n_inner + k] = float(bd[int64_t(k) * n_out + j]);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < n_rows; ++i) {
        const float* arow = afd + int64_t(i) * n_inner;
        for (int j = 0; j < n_out; ++j) {
            const float* brow = btd + int64_t(j) * n_inner;
            // The sum itself is kept in single precision and widened only when stored, so the
            // result carries float rounding.
            float sum = 0.0f;
            for (int k = 0; k < n_inner; ++k)
                sum += arow[k] * brow[k];
            rd[int64_t(i) * n_out + j] = double(sum);
        }
    }
    return result;
}

ZVector ZMatrix::operator*(const ZVector& v) const
{
    ZVector out;
    multiply_into(v, out);
    return out;
}

void ZMatrix::multiply_into(const ZVector& v, ZVector& out) const
{
    // Only a vector that is too short is an error; elements beyond the column count are ignored.
    if (v.inq_count() < columns) {
        report_shape_mismatch(__LINE__);
        out.resize(rows, true);
        out.zero();
        return;
    }
    // The vector may be the output itself.
    ZVector copy;
    // The copy has to exist before out is resized and written, as each row of the product reads
    // the whole vector.
    const ZVector& x = (&v == &out) ? (copy = v) : v;
    out.resize(rows, true);
    for (int r = 0; r < rows; ++r) {
        const double* row = inq_row_data(r);
        double sum = 0.0;
        for (int c = 0; c < columns; ++c)
            sum += row[c] * x[c];
        out[r] = sum;
    }
}

ZVector ZMatrix::multiply_vector_parallel(const ZVector& v) const
{
    ZVector result(rows);
    if (v.inq_count() < columns) {
        report_shape_mismatch(__LINE__);
        return result;
    }
    const int bands = parallel_threads();
    const double* vd = v.inq_data();
    double* out = result.inq_data();
    const int n_rows = rows;
    const int n_columns = columns;
    const double* ad = elements;
    // Each band owns its rows of the result and walks the columns in order,
    // skipping those whose factor is 0.
#pragma omp parallel for schedule(static) num_threads(bands)
    for (int band = 0; band < bands; ++band) {
        // The end of one band is the start of the next, so every row is covered once. Ten rows in
        // four bands split at 2, 5 and 7. The 64-bit product avoids overflow for large row counts.
        int r0 = int(int64_t(n_rows) * band / bands);
        int r1 = int(int64_t(n_rows) * (band + 1) / bands);
        for (int j = 0; j < n_columns; ++j) {
            double f = vd[j];
            // Skipping a column also means that an infinity or NaN in it does not reach the
            // result, unlike in operator*.
            if (f == 0.0)
                continue;
            for (int r = r0; r < r1; ++r)
                out[r] += ad[int64_t(r) * n_columns + j] * f;
        }
    }
    return result;
}

// Computes this matrix times the transpose of b without forming the transpose: each element is the
// dot product of a row here and a row of b.
ZMatrix ZMatrix::multiply_by_transpose(const ZMatrix& b) const
{
    ZMatrix result(rows, b.rows);
    if (columns != b.columns) {
        report_shape_mismatch(__LINE__);
        return result;
    }
    for (int i = 0; i < rows; ++i) {
        const double* arow = inq_row_data(i);
        double* rrow = result.inq_row_data(i);
        for (int j = 0; j < b.rows; ++j) {
            const double* brow = b.inq_row_data(j);
            double sum = 0.0;
            for (int k = 0; k < columns; ++k)
                sum += arow[k] * brow[k];
            rrow[j] = sum;
        }
    }
    return result;
}

// Computes the transpose of b times this matrix. Row i of the result is the sum of the rows here,
// each weighted by an element from column i of b, so memory is walked row by row.
ZMatrix ZMatrix::premultiply_by_transpose(const ZMatrix& b) const
{
    ZMatrix result(b.columns, columns);
    if (rows != b.rows) {
        report_shape_mismatch(__LINE__);
        return result;
    }
    const int n_out = b.columns;
    const int n_rows = rows;
    const int n_columns = columns;
    const double* ad = elements;
    const double* bd = b.elements;
    double* rd = result.elements;
    // Small products stay on the calling thread.
    const bool parallel = b.columns > 16 && rows > 4;
    const int threads = parallel_threads();
#pragma omp parallel for schedule(static) num_threads(threads) if (parallel)
    for (int i = 0; i < n_out; ++i) {
        double* rrow = rd + int64_t(i) * n_columns;
        for (int j = 0; j < n_rows; ++j) {
            double f = bd[int64_t(j) * n_out + i];
            const double* arow = ad + int64_t(j) * n_columns;
            for (int c = 0; c < n_columns; ++c)
                rrow[c] += arow[c] * f;
        }
    }
    return result;
}

ZMatrix ZMatrix::inq_product_with_transpose() const
{
    ZMatrix result(rows, rows);
    for (int i = 0; i < rows; ++i) {
        const double* ri = inq_row_data(i);
        // The product is symmetric, so the elements with j <= i are computed and mirrored.
        for (int j = 0; j <= i; ++j) {
            const double* rj = inq_row_data(j);
            double sum = 0.0;
            for (int k = 0; k < columns; ++k)
                sum += ri[k] * rj[k];
            result.inq_element(i, j) = sum;
            result.inq_element(j, i) = sum;
        }
    }
    return result;
}

ZMatrix ZMatrix::inq_transpose_product() const
{
    ZMatrix result(columns, columns);
    // Adds the contribution of one source row at a time to the lower triangle, which avoids
    // striding down columns; the loops below fill in the upper triangle.
    for (int i = 0; i < rows; ++i) {
        const double* row = inq_row_data(i);
        for (int j = 0; j < columns; ++j) {
            double f = row[j];
            double* rrow = result.inq_row_data(j);
            for (int k = 0; k <= j; ++k)
                rrow[k] += f * row[k];
        }
    }
    for (int j = 0; j < columns; ++j)
        for (int k = 0; k < j; ++k)
            result.inq_element(k, j) = result.inq_value(j, k);
    return result;
}

ZMatrix ZMatrix::transpose() const
{
    ZMatrix result(columns, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            result.inq_element(c, r) = inq_value(r, c);
    return result;
}

// Goes through a temporary, because the shape changes and elements would otherwise be overwritten
// before being read.
void ZMatrix::transpose_in_place()
{
    *this = transpose();
}

ZMatrix& ZMatrix::operator+=(const ZMatrix& b)
{
    if (rows != b.rows || columns != b.columns) {
        report_shape_mismatch(__LINE__);
        // After a mismatch this matrix keeps its shape but holds zeros, so operator+ returns a
        // zero matrix in the shape of its left operand.
        zero();
        return *this;
    }
    int64_t n = int64_t(rows) * columns;
    for (int64_t i = 0; i < n; ++i)
        elements[i] += b.elements[i];
    return *this;
}

ZMatrix& ZMatrix::operator-=(const ZMatrix& b)
{
    if (rows != b.rows || columns != b.columns) {
        report_shape_mismatch(__LINE__);
        zero();
        return *this;
    }
    int64_t n = int64_t(rows) * columns;
    for (int64_t i = 0; i < n; ++i)
        elements[i] -= b.elements[i];
    return *this;
}

ZMatrix& ZMatrix::operator*=(double s)
{
    int64_t n = int64_t(rows) * columns;
    for (int64_t i = 0; i < n; ++i)
        elements[i] *= s;
    return *this;
}

// The product is finished before the assignment, so b may be this matrix; the shape can change.
ZMatrix& ZMatrix::operator*=(const ZMatrix& b)
{
    *this = *this * b;
    return *this;
}

void ZMatrix::multiply_elements(const ZMatrix& b)
{
    int64_t n = int64_t(rows) * columns;
    // Only the element counts are compared, and elements pair up in row order: a 2 x 6 matrix
    // works with a 3 x 4 one. If b is too small nothing is changed.
    if (int64_t(b.rows) * b.columns < n) {
        report_shape_mismatch(__LINE__);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        elements[i] *= b.elements[i];
}

// Works like multiply_elements; a zero in b gives an infinity or NaN and not a failure.
void ZMatrix::divide_elements(const ZMatrix& b)
{
    int64_t n = int64_t(rows) * columns;
    if (int64_t(b.rows) * b.columns < n) {
        report_shape_mismatch(__LINE__);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        elements[i] /= b.elements[i];
}

double ZMatrix::inq_sum() const
{
    double sum = 0.0;
    int64_t n = int64_t(rows) * columns;
    for (int64_t i = 0; i < n; ++i)
        sum += elements[i];
    return sum;
}

// Uses the upper left 2 x 2 block as a linear map without translation, so the matrix needs at
// least two rows and two columns.
ZDoublePoint ZMatrix::apply_to_point(const ZDoublePoint& p) const
{
    return ZDoublePoint(inq_value(0, 0) * p.x + inq_value(0, 1) * p.y,
                        inq_value(1, 0) * p.x + inq_value(1, 1) * p.y);
}

// ---------------------------------------------------------------------------
// Inverses and decompositions

bool ZMatrix::invert_into(ZMatrix& out) const
{
    if (rows != columns)
        return false;
    // The inverse is complete before out is assigned, which is why invert can pass this matrix. A
    // singular matrix also returns true, with the very large values that come from floored pivots.
    out = ZLUDecomposition(*this).inq_inverse();
    return true;
}

bool ZMatrix::invert()
{
    return invert_into(*this);
}

bool ZMatrix::pseudo_invert_into(ZMatrix& out, ZMathMonitor* monitor) const
{
    if (rows == columns)
        return invert_into(out);
    const bool tall = rows > columns;
    // Picks the smaller of the two symmetric products: columns x columns for a tall matrix, rows x
    // rows for a wide one. It fails to factorise when it is not positive definite, as with a
    // column of zeros.
    ZMatrix gram = tall ? inq_transpose_product() : inq_product_with_transpose();
    ZMatrix factor;
    if (!factor.factorise(gram))
        return false;
    // A cancelled run returns true with out unchanged, so the caller has to ask the monitor before
    // using the result.
    if (monitor && monitor->is_cancelled())
        return true;
    ZMatrix gram_inverse;
    factor.inq_cholesky_inverse(gram_inverse);
    if (monitor && monitor->is_cancelled())
        return true;
    // A tall matrix A gets the inverse of A^T A times A^T, a wide one A^T times the inverse of A
    // A^T. For the single column (3,4) the product is 25 and the result is the row (0.12, 0.16).
    out = tall ? gram_inverse.multiply_by_transpose(*this) : gram_inverse.premultiply_by_transpose(*this);
    return true;
}

bool ZMatrix::pseudo_invert()
{
    return pseudo_invert_into(*this, nullptr);
}

// Reduces, iterates, then copies the pairs out by decreasing eigenvalue. False means an empty
// matrix or a cancelled run, with both outputs untouched; an eigenvalue that does not converge
// throws instead.
bool ZMatrix::eigen_symmetric(ZMatrix& vectors, ZVector& values, ZMathMonitor* monitor) const
{
    if (rows == 0 || columns == 0)
        return false;
    ZSymmetricEigen eigen;
    eigen.set_matrix(*this, true);
    if (monitor && monitor->is_cancelled())
        return false;
    ZMatrix z;
    ZVector d;
    eigen.inq_vectors_and_values(z, d);
    if (monitor) {
        monitor->set_progress(0.5);
        if (monitor->is_cancelled())
            return false;
    }
    int n = d.inq_count();
    ZIndexSort order(d);
    vectors.resize(n, n);
    values.resize(n, true);
    for (int i = 0; i < n; ++i) {
        // Vectors and values are taken through the same index, so column i of vectors belongs to
        // values[i].
        int source = order.inq_index(i);
        for (int r = 0; r < n; ++r)
            vectors.inq_element(r, i) = z.inq_value(r, source);
        values[i] = d[source];
    }
    return true;
}

// Row i of out is column i of this matrix divided by its squared length, so the product of the two
// is 1. The column (3,4) becomes the row (0.12, 0.16). If the columns are orthogonal and none is
// skipped, this is the pseudo-inverse.
void ZMatrix::inq_normalised_transpose(ZMatrix& out, int count) const
{
    // out is reshaped and cleared before the columns are read, so writing onto itself needs a
    // separate result.
    if (&out == this) {
        ZMatrix result;
        inq_normalised_transpose(result, count);
        out = std::move(result);
        return;
    }
    // A negative or too large count stands for all columns.
    if (count < 0 || count > columns)
        count = columns;
    int64_t needed = int64_t(count) * rows;
    if (int64_t(out.rows) * out.columns < needed) {
        out.resize(count, rows);
    } else {
        // The existing buffer has room, so the new shape is set directly and the old values are
        // cleared.
        out.rows = count;
        out.columns = rows;
        out.zero();
    }
    // Without columns there is no column 0 to take the reference from.
    if (count == 0)
        return;
    auto squared_norm = [this](int c) {
        double s = 0.0;
        for (int r = 0; r < rows; ++r)
            s += inq_value(r, c) * inq_value(r, c);
        return s;
    };
    double reference = squared_norm(0);
    for (int i = 0; i < count; ++i) {
        double s = squared_norm(i);
        // Columns shorter than about 1e-5 times column 0 keep a row of zeros, which avoids
        // dividing by a vanishing length. If column 0 is itself 0, only columns of squared length
        // 0 are skipped.
        if (1e-10 * reference < s) {
            double inverse = 1.0 / s;
            for (int r = 0; r < rows; ++r)
                out.inq_element(i, r) = inq_value(r, i) * inverse;
        }
    }
}
