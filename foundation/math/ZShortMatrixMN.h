#pragma once
// ZShortMatrixMN: a matrix of 16-bit fixed-point values (a double v stored as
// the nearest integer to v * 2^e for an exponent chosen by the caller), as the
// sky and style models keep their fitted matrices. Rows are padded to a
// stride of a multiple of 4 with zeros, so whole rows can be processed four
// values at a time.
//
// Binary form (big-endian): int32 rows, int32 columns, then the elements row
// by row as int16, without the padding. Key-value form: "nr", "nc" and "data"
// (every element including the padding).

#include "foundation/kv/ZObject.h"

#include <cstdint>

class ZKVD;
class ZKVGraphReader;
class ZKVGraphWriter;
class ZMatrix;
class ZRStream;
class ZShortVector;
class ZWStream;

class ZShortMatrixMN : public ZObject {
public:
    ZShortMatrixMN() noexcept = default;
    ZShortMatrixMN(int rows, int columns);  // all 0
    ZShortMatrixMN(const ZShortMatrixMN& m);
    ZShortMatrixMN(ZShortMatrixMN&& m) noexcept;
    // Reads "nr", "nc" and exactly nr * stride integers of "data", keeping
    // the low 16 bits of each. A missing key, a wrong kind or count, or a
    // negative or oversized shape throws ZKVDException. The reader and id are
    // not used.
    ZShortMatrixMN(const ZKVD& kvd, ZKVGraphReader* reader, int id);
    // Shape of m, each element m * 2^e rounded to the nearest integer (ties to
    // even) and clamped to 16 bits; e from 0 to 30.
    ZShortMatrixMN(const ZMatrix& m, int e);
    ~ZShortMatrixMN() override;

    const char* inq_class_name() const override;  // "ZShortMatrixMN"
    ZKVD* to_kvd(ZKVGraphWriter* writer) const override;

    ZShortMatrixMN& operator=(const ZShortMatrixMN& m);
    ZShortMatrixMN& operator=(ZShortMatrixMN&& m) noexcept;
    void assign(const ZShortMatrixMN& m) { *this = m; }
    bool operator==(const ZShortMatrixMN& m) const;
    bool operator!=(const ZShortMatrixMN& m) const { return !(*this == m); }

    // m.rows x k, element (r, c) from m(r, c), converted as above.
    void set_from_columns(const ZMatrix& m, int k, int e);
    void resize(int rows, int columns);  // all 0
    void zero();

    int inq_n_rows() const { return rows; }
    int inq_n_columns() const { return columns; }
    int inq_stride() const { return stride; }
    int16_t inq_value(int r, int c) const { return elements[int64_t(r) * stride + c]; }
    int16_t& inq_element(int r, int c) { return elements[int64_t(r) * stride + c]; }
    const int16_t* inq_row_data(int r) const { return elements + int64_t(r) * stride; }
    int16_t* inq_row_data(int r) { return elements + int64_t(r) * stride; }

    // v resized to columns (rows) values, filled when the index is in range.
    void inq_row(int r, ZShortVector& v) const;
    void inq_column(int c, ZShortVector& v) const;
    // Only when the index is in range and v has exactly columns (rows) values.
    void set_row(int r, const ZShortVector& v);
    void set_column(int c, const ZShortVector& v);
    void append_columns(const ZShortMatrixMN& b);  // the row count becomes b's
    void append_rows(const ZShortMatrixMN& b);     // the column count becomes b's
    void remove_rows(int index, int count);
    void remove_columns(int index, int count);

    // this = A x B, each element the 32-bit sum shifted right arithmetically
    // by shift, its low 16 bits stored.
    void multiply(const ZShortMatrixMN& a, const ZShortMatrixMN& b, int shift);
    // rows values, each (sum of M(i, k) v[k]) >> shift, low 16 bits.
    ZShortVector multiply_vector(const ZShortVector& v, int shift) const;
    // rows values: each row's sum divided by the column count (toward zero).
    void inq_row_means(ZShortVector& means) const;

    void write(ZWStream& stream) const;
    // False (the matrix unchanged) for a negative or oversized shape, or when
    // the stream cannot deliver every element.
    bool read(ZRStream& stream);
    int64_t inq_binary_size() const { return 8 + 2 * int64_t(rows) * columns; }

private:
    static int16_t* allocate(int64_t n);
    void take(int new_rows, int new_columns, int16_t* new_elements);

    int rows = 0;
    int columns = 0;
    int stride = 0;
    int16_t* elements = nullptr;
};

// An owned array of matrices.
class ZShortMatrixMNArray {
public:
    ZShortMatrixMNArray() noexcept = default;
    explicit ZShortMatrixMNArray(int n);  // n empty matrices
    ZShortMatrixMNArray(const ZShortMatrixMNArray& a);
    ~ZShortMatrixMNArray();
    ZShortMatrixMNArray& operator=(const ZShortMatrixMNArray& a);

    // A new array of n empty matrices, the first min(n, count) assigned from
    // the old ones; below 1 no array remains.
    void resize(int n);
    int inq_count() const { return count; }
    ZShortMatrixMN& operator[](int i) { return matrices[i]; }
    const ZShortMatrixMN& operator[](int i) const { return matrices[i]; }

private:
    int count = 0;
    ZShortMatrixMN* matrices = nullptr;
};
