// ZShortMatrixMN: 16-bit fixed-point matrix with padded rows, and its array.
#include "foundation/math/ZShortMatrixMN.h"

#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVClassRegistry.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZMatrixAlgorithms.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Shapes the binary form accepts: each side and the element count below this.
constexpr int64_t max_binary_size = 100000000;

// Rounds up to the next multiple of 4: 5 gives 8, 4 stays 4 and 0 stays 0. The addition is done in
// 64 bits so that it cannot overflow.
int padded_stride(int columns)
{
    return int((int64_t(columns) + 3) & ~int64_t(3));
}

// Keeps the value modulo 65536 and does not clamp: 40000 becomes 40000 - 65536 = -25536, while -1
// stays -1. Going through unsigned types keeps the wrap well defined.
int16_t low_bits(int64_t v)
{
    return int16_t(uint16_t(uint64_t(v) & 0xFFFF));
}

// v * 2^e rounded to the nearest integer (ties to even), clamped to 16 bits.
int16_t to_fixed(double v, int e)
{
    // Under the default rounding mode 1.25 with e = 1 scales to 2.5 and gives 2, while 1.75 scales
    // to 3.5 and gives 4.
    double r = std::nearbyint(std::ldexp(v, e));
    // NaN fails both range tests below, so it has to be caught before the cast. Infinities do
    // reach those tests and are clamped.
    if (std::isnan(r))
        return 0;
    if (r <= -32768.0)
        return -32768;
    if (r >= 32767.0)
        return 32767;
    return int16_t(r);
}

// The 32-bit sum of a product row, shifted right arithmetically; sums are
// taken in 64 bits and wrapped to 32 so that overflow is defined.
int16_t shifted_sum(int64_t sum, int shift)
{
    int32_t s = int32_t(uint32_t(uint64_t(sum)));
    // Shifting a 32-bit value by a negative amount or by 32 and more is undefined, hence the
    // limits.
    shift = std::clamp(shift, 0, 31);
    // The shift rounds towards minus infinity, so -5 >> 1 is -3. A result beyond 16 bits wraps
    // here, whereas to_fixed clamps.
    return low_bits(s >> shift);
}

ZObject* make_short_matrix(const ZKVD& kvd, ZKVGraphReader* reader, int id)
{
    return new ZShortMatrixMN(kvd, reader, id);
}

// Constructed during static initialisation, before any matrix is needed. The name is the one
// inq_class_name returns.
const ZKVClassRegistration short_matrix_registration("ZShortMatrixMN", "ZObject", make_short_matrix);

} // namespace

// n counts elements with the padding included. The block comes zeroed, which is what keeps the
// padding 0 for code that writes only the real columns. An empty matrix is represented by null,
// and the caller owns the result.
int16_t* ZShortMatrixMN::allocate(int64_t n)
{
    if (n < 0 || n > std::numeric_limits<int32_t>::max())
        throw ZException(z_out_of_memory_text, 0);
    if (n == 0)
        return nullptr;
    return new int16_t[size_t(n)]();
}

// Takes ownership of new_elements, which must hold new_rows times the padded stride, or be null
// for an empty shape. It must not be the current block, because that is freed first.
void ZShortMatrixMN::take(int new_rows, int new_columns, int16_t* new_elements)
{
    delete[] elements;
    rows = new_rows;
    columns = new_columns;
    stride = padded_stride(new_columns);
    elements = new_elements;
}

ZShortMatrixMN::ZShortMatrixMN(int r, int c)
{
    resize(r, c);
}

// Copies whole strides, padding included. A shape with a zero side keeps its row and column counts
// but has no block.
ZShortMatrixMN::ZShortMatrixMN(const ZShortMatrixMN& m)
    : ZObject(m), rows(m.rows), columns(m.columns), stride(m.stride),
      elements(allocate(int64_t(m.rows) * m.columns == 0 ? 0 : int64_t(m.rows) * m.stride))
{
    if (elements)
        std::copy(m.elements, m.elements + int64_t(rows) * stride, elements);
}

// The source is left as a 0 x 0 matrix without a block, so its destructor frees nothing that now
// belongs here.
ZShortMatrixMN::ZShortMatrixMN(ZShortMatrixMN&& m) noexcept
    : ZObject(m), rows(m.rows), columns(m.columns), stride(m.stride), elements(m.elements)
{
    m.rows = m.columns = m.stride = 0;
    m.elements = nullptr;
}

ZShortMatrixMN::ZShortMatrixMN(const ZKVD& kvd, ZKVGraphReader*, int)
{
    int r = kvd.get_int("nr");
    int c = kvd.get_int("nc");
    if (r < 0)
        throw ZKVDException("nr", ZWideString("Negative matrix size."));
    if (c < 0)
        throw ZKVDException("nc", ZWideString("Negative matrix size."));
    // Computed in 64 bits so that a huge shape is detected and not wrapped. The count includes
    // padding: 2 rows of 3 columns need 2 * 4 = 8 integers.
    int64_t n = int64_t(r) * padded_stride(c);
    if (n > std::numeric_limits<int32_t>::max())
        throw ZKVDException("data", ZWideString("Matrix too large."));
    // The stored count is checked before anything is allocated for it.
    const ZKVInteger& data = static_cast<const ZKVInteger&>(kvd.find_kind_count("data", zkv_integer, int(n)));
    resize(r, c);
    if (!elements)
        return;
    for (int i = 0; i < rows; ++i) {
        int16_t* row = inq_row_data(i);
        // The padding stays 0 whatever the document says.
        for (int j = 0; j < columns; ++j)
            row[j] = low_bits(data.inq_element(int(int64_t(i) * stride + j)));
    }
}

ZShortMatrixMN::ZShortMatrixMN(const ZMatrix& m, int e)
{
    set_from_columns(m, m.inq_n_columns(), e);
}

ZShortMatrixMN::~ZShortMatrixMN()
{
    delete[] elements;
}

const char* ZShortMatrixMN::inq_class_name() const
{
    return "ZShortMatrixMN";
}

// The 16-bit elements are widened to int for the integer array. The padding goes along because the
// reading constructor expects rows * stride values. That product fits an int, since allocate
// refuses larger blocks.
ZKVD* ZShortMatrixMN::to_kvd(ZKVGraphWriter* writer) const
{
    ZKVD* kvd = ZObject::to_kvd(writer);
    kvd->set("nr", rows);
    kvd->set("nc", columns);
    int n = elements ? rows * stride : 0;
    std::vector<int> widened(elements, elements + n);
    kvd->set("data", widened.data(), n);
    return kvd;
}

ZShortMatrixMN& ZShortMatrixMN::operator=(const ZShortMatrixMN& m)
{
    if (this != &m) {
        // The copy is made before the old block is given up, so a failed allocation leaves this
        // matrix as it was.
        ZShortMatrixMN copy(m);
        *this = std::move(copy);
    }
    return *this;
}

ZShortMatrixMN& ZShortMatrixMN::operator=(ZShortMatrixMN&& m) noexcept
{
    if (this != &m) {
        delete[] elements;
        rows = m.rows;
        columns = m.columns;
        stride = m.stride;
        elements = m.elements;
        m.rows = m.columns = m.stride = 0;
        m.elements = nullptr;
    }
    return *this;
}

// Compares row by row over the real columns only; padding never decides equality. Two empty
// matrices differ when their shapes do, for example 0 x 3 and 0 x 5.
bool ZShortMatrixMN::operator==(const ZShortMatrixMN& m) const
{
    if (rows != m.rows || columns != m.columns)
        return false;
    for (int r = 0; r < rows; ++r)
        if (!std::equal(inq_row_data(r), inq_row_data(r) + columns, m.inq_row_data(r)))
            return false;
    return true;
}

void ZShortMatrixMN::set_from_columns(const ZMatrix& m, int k, int e)
{
    k = std::max(0, k);
    // When k exceeds the columns of m, the extra columns on the right stay 0; when it is smaller,
    // only the first k columns are converted.
    int available = std::min(k, m.inq_n_columns());
    ZShortMatrixMN result(m.inq_n_rows(), k);
    for (int r = 0; r < result.rows; ++r) {
        int16_t* row = result.inq_row_data(r);
        for (int c = 0; c < available; ++c)
            row[c] = to_fixed(m.inq_value(r, c), e);
    }
    *this = std::move(result);
}

// Old elements are discarded even when the shape stays the same. Negative sides throw first, and
// allocate runs before take frees the old block, so any failure leaves the matrix unchanged.
void ZShortMatrixMN::resize(int r, int c)
{
    if (r < 0 || c < 0)
        throw ZException(z_out_of_memory_text, 0);
    int64_t n = int64_t(r) * c == 0 ? 0 : int64_t(r) * padded_stride(c);
    take(r, c, allocate(n));
}

void ZShortMatrixMN::zero()
{
    if (elements)
        std::fill(elements, elements + int64_t(rows) * stride, int16_t(0));
}

void ZShortMatrixMN::inq_row(int r, ZShortVector& v) const
{
    // ZShortVector::resize keeps the old values when the length already matches, so the
    // out-of-range branch must clear v explicitly to return zeros.
    v.resize(columns);
    if (r >= 0 && r < rows)
        std::copy(inq_row_data(r), inq_row_data(r) + columns, v.inq_values());
    else
        v.clear();
}

void ZShortMatrixMN::inq_column(int c, ZShortVector& v) const
{
    v.resize(rows);
    if (c >= 0 && c < columns) {
        for (int r = 0; r < rows; ++r)
            v[r] = inq_value(r, c);
    } else {
        v.clear();
    }
}

void ZShortMatrixMN::set_row(int r, const ZShortVector& v)
{
    if (r < 0 || r >= rows || v.inq_count() != columns)
        return;
    // Exactly columns values are written, which leaves the row's padding at 0.
    std::copy(v.inq_values(), v.inq_values() + columns, inq_row_data(r));
}

void ZShortMatrixMN::set_column(int c, const ZShortVector& v)
{
    if (c < 0 || c >= columns || v.inq_count() != rows)
        return;
    for (int r = 0; r < rows; ++r)
        inq_element(r, c) = v[r];
}

// Rows of this matrix beyond b's row count are dropped, and missing ones read as 0 on the left. A
// 3 x 2 matrix with a 2 x 4 one appended becomes 2 x 6. The result is built separately, so b may
// be this matrix.
void ZShortMatrixMN::append_columns(const ZShortMatrixMN& b)
{
    ZShortMatrixMN result(b.rows, int(std::min<int64_t>(int64_t(columns) + b.columns, INT32_MAX)));
    for (int r = 0; r < result.rows; ++r) {
        int16_t* to = result.inq_row_data(r);
        if (r < rows)
            std::copy(inq_row_data(r), inq_row_data(r) + columns, to);
        std::copy(b.inq_row_data(r), b.inq_row_data(r) + b.columns, to + columns);
    }
    *this = std::move(result);
}

void ZShortMatrixMN::append_rows(const ZShortMatrixMN& b)
{
    ZShortMatrixMN result(int(std::min<int64_t>(int64_t(rows) + b.rows, INT32_MAX)), b.columns);
    // Only the columns both have are kept: 2 x 5 followed by 1 x 3 gives 3 x 3. If b is wider, the
    // old rows end in zeros.
    int shared = std::min(columns, b.columns);
    for (int r = 0; r < rows; ++r)
        std::copy(inq_row_data(r), inq_row_data(r) + shared, result.inq_row_data(r));
    for (int r = 0; r < b.rows; ++r)
        std::copy(b.inq_row_data(r), b.inq_row_data(r) + b.columns, result.inq_row_data(rows + r));
    *this = std::move(result);
}

void ZShortMatrixMN::remove_rows(int index, int count)
{
    if (count <= 0 || columns == 0 || index < 0 || index >= rows)
        return;
    // A count running past the end is cut: with 5 rows, index 3 and count 10, two rows go.
    // without_rows depends on this, as it sizes its result by rows - count.
    count = std::min(count, rows - index);
    *this = zmatrix::without_rows(*this, rows, columns, index, count);
}

void ZShortMatrixMN::remove_columns(int index, int count)
{
    if (count <= 0 || index < 0 || index >= columns)
        return;
    // Removing every column leaves a matrix with the same row count, no columns and no block.
    count = std::min(count, columns - index);
    *this = zmatrix::without_columns(*this, rows, columns, index, count);
}

void ZShortMatrixMN::multiply(const ZShortMatrixMN& a, const ZShortMatrixMN& b, int shift)
{
    // The inner dimension is the shorter of the two, so mismatched operands
    // cannot read past either matrix.
    int inner = std::min(a.columns, b.rows);
    // A separate result lets a or b be this matrix, since both are still read while elements are
    // being produced.
    ZShortMatrixMN result(a.rows, b.columns);
    for (int i = 0; i < a.rows; ++i) {
        const int16_t* arow = a.inq_row_data(i);
        int16_t* rrow = result.inq_row_data(i);
        for (int j = 0; j < b.columns; ++j) {
            int64_t sum = 0;
            for (int k = 0; k < inner; ++k)
                sum += int64_t(arow[k]) * b.inq_value(k, j);
            // The shift restores the scale of the factors. With both stored at exponent 4, 1.5 is
            // 24 and 0.5 is 8; 24 * 8 = 192, and 192 >> 4 = 12, which is 0.75 at exponent 4.
            rrow[j] = shifted_sum(sum, shift);
        }
    }
    *this = std::move(result);
}

ZShortVector ZShortMatrixMN::multiply_vector(const ZShortVector& v, int shift) const
{
    ZShortVector result(rows);
    result.clear();
    if (rows == 0 || columns == 0)
        return result;
    // A v shorter than the column count acts as if it ended in zeros, and surplus values are
    // ignored.
    int inner = std::min(columns, v.inq_count());
    for (int i = 0; i < rows; ++i) {
        const int16_t* row = inq_row_data(i);
        int64_t sum = 0;
        for (int k = 0; k < inner; ++k)
            sum += int64_t(row[k]) * v[k];
        result[i] = shifted_sum(sum, shift);
    }
    return result;
}

void ZShortMatrixMN::inq_row_means(ZShortVector& means) const
{
    means.resize(rows);
    means.clear();
    // Leaves the means at 0 and avoids dividing by a zero column count.
    if (columns == 0)
        return;
    for (int i = 0; i < rows; ++i) {
        const int16_t* row = inq_row_data(i);
        int64_t sum = 0;
        for (int k = 0; k < columns; ++k)
            sum += row[k];
        int32_t s = int32_t(uint32_t(uint64_t(sum)));
        // Integer division drops the fraction, so a sum of -7 over 2 columns gives -3.
        means[i] = low_bits(s / columns);
    }
}

// Produces exactly inq_binary_size bytes: a 2 x 3 matrix takes 8 + 2 * 6 = 20. The order must
// match what read expects.
void ZShortMatrixMN::write(ZWStream& stream) const
{
    stream.write_int32(rows);
    stream.write_int32(columns);
    for (int r = 0; r < rows; ++r) {
        const int16_t* row = inq_row_data(r);
        for (int c = 0; c < columns; ++c)
            stream.write_int16(row[c]);
    }
}

bool ZShortMatrixMN::read(ZRStream& stream)
{
    // Starting from -1 makes the shape test below fail if a read leaves the variable untouched.
    int32_t r = -1;
    int32_t c = -1;
    stream.read_int32(r);
    stream.read_int32(c);
    if (r < 0 || c < 0 || r >= max_binary_size || c >= max_binary_size || int64_t(r) * c >= max_binary_size)
        return false;
    // The elements arrive into a buffer that grows with the bytes actually
    // there; the matrix is only replaced once all of them came, so a damaged
    // size can neither make it allocate more than the stream holds nor
    // leave a half-read matrix behind.
    ZData bytes;
    if (!stream.read_data(int64_t(r) * c * 2, bytes))
        return false;
    ZShortMatrixMN result(r, c);
    const uint8_t* p = bytes.inq_data();
    // Without columns there is nothing to copy, however many rows it says.
    for (int i = 0; c > 0 && i < r; ++i) {
        int16_t* row = result.inq_row_data(i);
        // The high byte comes first; the bytes FF FE form 0xFFFE, which is -2. The file rows have
        // no padding, so p runs straight on from one row to the next.
        for (int j = 0; j < c; ++j, p += 2)
            row[j] = int16_t(uint16_t(p[0] << 8 | p[1]));
    }
    *this = std::move(result);
    return true;
}

// ---------------------------------------------------------------------------
// ZShortMatrixMNArray

ZShortMatrixMNArray::ZShortMatrixMNArray(int n)
{
    resize(n);
}

// Works because the member initialisers have already set count to 0 and matrices to null, which
// the assignment then deletes harmlessly.
ZShortMatrixMNArray::ZShortMatrixMNArray(const ZShortMatrixMNArray& a)
{
    *this = a;
}

ZShortMatrixMNArray::~ZShortMatrixMNArray()
{
    delete[] matrices;
}

// Deep copy into a fresh array. The old one is freed only after every element has been copied, so
// an exception leaves this array intact.
ZShortMatrixMNArray& ZShortMatrixMNArray::operator=(const ZShortMatrixMNArray& a)
{
    if (this == &a)
        return *this;
    ZShortMatrixMN* fresh = a.count > 0 ? new ZShortMatrixMN[size_t(a.count)] : nullptr;
    try {
        for (int i = 0; i < a.count; ++i)
            fresh[i] = a.matrices[i];
    } catch (...) {
        delete[] fresh;
        throw;
    }
    delete[] matrices;
    matrices = fresh;
    count = std::max(0, a.count);
    return *this;
}

// Kept matrices are copied, not moved, so that the old array is still whole if a copy throws.
// References obtained through operator[] are invalid afterwards.
void ZShortMatrixMNArray::resize(int n)
{
    ZShortMatrixMN* fresh = n > 0 ? new ZShortMatrixMN[size_t(n)] : nullptr;
    int kept = std::min(std::max(0, n), count);
    try {
        for (int i = 0; i < kept; ++i)
            fresh[i] = matrices[i];
    } catch (...) {
        delete[] fresh;
        throw;
    }
    delete[] matrices;
    matrices = fresh;
    count = std::max(0, n);
}
