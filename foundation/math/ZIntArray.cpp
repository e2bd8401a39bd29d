// ZIntArray: counted array of 32-bit integers.
#include "foundation/math/ZIntArray.h"

#include "foundation/math/ZArrayAlgorithms.h"
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKV.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/math/ZVector.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The sum is formed in unsigned arithmetic, where overflow is defined, because signed overflow is
// undefined behaviour: 2147483647 + 1 becomes -2147483648. wrap_sub and wrap_mul work the same
// way.
int32_t wrap_add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

int32_t wrap_sub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

int32_t wrap_mul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}

// The limits are tested before the cast, since casting NaN or a double outside the int range is
// undefined. Both limits are exact as doubles.
int32_t to_int32_clamped(double x)
{
    if (std::isnan(x))
        return 0;
    if (x <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (x >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(x);
}

} // namespace

// Takes 64 bits so that a sum such as count + n can be checked before it is narrowed. A negative
// count throws like one that is too large. The trailing () zeroes the storage, and a count of 0
// gives null.
int* ZIntArray::allocate(int64_t n)
{
    if (n < 0 || n > std::numeric_limits<int32_t>::max())
        throw ZException(z_out_of_memory_text, 0);
    if (n == 0)
        return nullptr;
    return new int[size_t(n)]();
}

// Takes ownership of fresh and frees the old storage, so callers copy what they want to keep
// before calling it.
void ZIntArray::replace(int n, int* fresh)
{
    delete[] values;
    values = fresh;
    count = n;
}

ZIntArray::ZIntArray(int n) : values(allocate(n))
{
    count = n;
}

ZIntArray::ZIntArray(int n, const int* source) : values(allocate(n))
{
    count = n;
    if (source)
        std::copy(source, source + n, values);
}

ZIntArray::ZIntArray(const ZIntArray& v) : values(allocate(v.count))
{
    count = v.count;
    std::copy(v.values, v.values + count, values);
}

ZIntArray::ZIntArray(ZIntArray&& v) noexcept : count(v.count), values(v.values)
{
    v.count = 0;
    v.values = nullptr;
}

ZIntArray::ZIntArray(const ZIntArray& v, int start, int n)
{
    // For 5 values and start 3, a negative n becomes 2, while n = 4 gives values 3 and 4 followed
    // by two zeros.
    if (n < 0)
        n = std::max(0, v.count - start);
    values = allocate(n);
    count = n;
    zarray::copy_window(values, n, v.values, v.count, start);
}

ZIntArray::ZIntArray(const ZShortVector& v) : values(allocate(v.inq_count()))
{
    count = v.inq_count();
    for (int i = 0; i < count; ++i)
        values[i] = v[i];
}

ZIntArray::ZIntArray(const ZVector& v, int e) : values(allocate(v.inq_count()))
{
    count = v.inq_count();
    // ldexp scales by 2^e before rounding: 0.3 with e = 8 is 76.8 and is stored as 77.
    for (int i = 0; i < count; ++i)
        values[i] = to_int32_clamped(std::rint(std::ldexp(v[i], e)));
}

ZIntArray::ZIntArray(const ZKV& kv)
{
    set_from_kv(kv);
}

ZIntArray::~ZIntArray()
{
    delete[] values;
}

ZIntArray& ZIntArray::operator=(const ZIntArray& v)
{
    if (this == &v)
        return *this;
    // Storage is reused when the counts match. Otherwise allocate runs before replace frees
    // anything, so this array is unchanged if it throws.
    if (v.count != count)
        replace(v.count, allocate(v.count));
    std::copy(v.values, v.values + count, values);
    return *this;
}

ZIntArray& ZIntArray::operator=(ZIntArray&& v) noexcept
{
    // Without this test a self-move would free the values it is about to take over.
    if (this != &v) {
        delete[] values;
        count = v.count;
        values = v.values;
        v.count = 0;
        v.values = nullptr;
    }
    return *this;
}

bool ZIntArray::operator==(const ZIntArray& v) const
{
    return count == v.count && std::equal(values, values + count, v.values);
}

ZIntArray& ZIntArray::operator+=(const ZIntArray& v)
{
    // Only a shorter operand is reported; the values past its end then stay as they are. Surplus
    // values of a longer one are ignored.
    if (v.count < count)
        Z_PROGRAM_ERROR(ZWideString("Array sizes differ."));
    zarray::combine(values, count, v.values, v.count, wrap_add);
    return *this;
}

ZIntArray& ZIntArray::operator-=(const ZIntArray& v)
{
    if (v.count < count)
        Z_PROGRAM_ERROR(ZWideString("Array sizes differ."));
    zarray::combine(values, count, v.values, v.count, wrap_sub);
    return *this;
}

ZIntArray& ZIntArray::operator*=(int factor)
{
    for (int i = 0; i < count; ++i)
        values[i] = wrap_mul(values[i], factor);
    return *this;
}

ZIntArray& ZIntArray::operator/=(int divisor)
{
    if (divisor == 0) {
        Z_PROGRAM_ERROR(ZWideString("Division by zero."));
        return *this;
    }
    for (int i = 0; i < count; ++i) {
        // The one quotient that does not fit wraps around like the products.
        if (divisor == -1)
            values[i] = wrap_sub(0, values[i]);
        else
            values[i] /= divisor;
    }
    return *this;
}

void ZIntArray::fill(int value)
{
    std::fill(values, values + count, value);
}

void ZIntArray::clear()
{
    fill(0);
}

void ZIntArray::copy_range_from(const ZIntArray& v, int start, int n)
{
    zarray::copy_range(values, count, v.values, v.count, start, n);
}

void ZIntArray::insert(int index, int n)
{
    if (n <= 0)
        return;
    // The index is clamped, so one past the end appends the zeros. The new array is complete
    // before replace frees the old one that it is copied from.
    int* fresh = zarray::with_zeros_inserted(values, count, index, n, allocate);
    replace(count + n, fresh);
}

// Later values move down and count drops, but the storage keeps its size. An index outside the
// array changes nothing, and n is cut off at the end.
void ZIntArray::remove(int index, int n)
{
    zarray::remove(values, count, index, n);
}

void ZIntArray::shrink_to(int n)
{
    // Lowers the count without reallocating. A negative n empties the array and an n above count
    // has no effect.
    count = std::max(0, std::min(count, n));
}

void ZIntArray::resize(int n)
{
    if (n == count)
        return;
    // Added values read 0 because allocate zeroes them. A negative n throws here, with the array
    // still intact.
    int* fresh = allocate(n);
    std::copy(values, values + std::min(count, n), fresh);
    replace(n, fresh);
}

void ZIntArray::set_from_kv(const ZKV& kv)
{
    // The kind check and the allocation both precede replace, so the old values survive when
    // either of them throws.
    const ZKVInteger& source = kv.check_integer(0);
    int n = source.inq_count();
    int* fresh = allocate(n);
    std::copy(source.inq_data(), source.inq_data() + n, fresh);
    replace(n, fresh);
}

ZKVInteger* ZIntArray::to_kv(const ZString& key) const
{
    return new ZKVInteger(key, values, count, 1, 0);
}

bool ZIntArray::read(ZRStream& stream)
{
    // replace runs only after the reading is done, so a refused count leaves the old values. If 10
    // bytes arrive for a count of 3, the array gets 2 values and the answer is false.
    return zarray::read_big_endian<int>(stream, allocate, [this](int n, int* fresh) { replace(n, fresh); });
}

// Writes the layout that read expects; read refuses counts above 9,999,999.
void ZIntArray::write(ZWStream& stream) const
{
    stream.write_int32(count);
    for (int i = 0; i < count; ++i)
        stream.write_int32(values[i]);
}
