// ZShortVector: counted array of 16-bit values, with fixed-point conversions.
#include "foundation/math/ZShortVector.h"

#include "foundation/math/ZArrayAlgorithms.h"
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/kv/ZKV.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/math/ZMatrix33.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/math/ZVector.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Takes 64 bits because n + 3 would overflow an int for lengths near the 32-bit limit.
int64_t padded(int64_t n)
{
    return (n + 3) & ~int64_t(3);
}

int16_t low_bits(int64_t v)
{
    return int16_t(uint16_t(uint64_t(v) & 0xFFFF));
}

// The low 16 bits of the integer trunc(x), for any finite x; 0 for NaN and
// infinities.
int16_t low_bits_of_double(double x)
{
    if (!std::isfinite(x))
        return 0;
    // Converting a double outside the int64 range is undefined, so fmod first reduces it. 70000.9
    // truncates to 70000, leaves 4464 and is stored as that; 40000 wraps to -25536.
    return low_bits(int64_t(std::fmod(std::trunc(x), 65536.0)));
}

} // namespace

// Rounds to the nearest integer with ties going down: 2.5 gives 2 and -2.5 gives -3. Results
// outside 16 bits are clamped, infinities included, and NaN becomes 0.
int16_t round_to_int16(double x)
{
    if (std::isnan(x))
        return 0;
    double r = std::ceil(x - 0.5);
    if (r <= -32768.0)
        return -32768;
    if (r >= 32767.0)
        return 32767;
    return int16_t(r);
}

double sqrt_of_int(int32_t n)
{
    return std::sqrt(double(n));
}

// The block is rounded up to a multiple of 4 values and zeroed, so the spare places after the last
// value start at 0. A length of 0 gives null; a negative one throws.
int16_t* ZShortVector::allocate(int64_t n)
{
    if (n < 0 || n > std::numeric_limits<int32_t>::max())
        throw ZException(z_out_of_memory_text, 0);
    if (n == 0)
        return nullptr;
    return new int16_t[size_t(padded(n))]();
}

// Takes ownership of fresh and frees the old block. Callers that fill fresh from existing values
// must finish doing so before the call.
void ZShortVector::replace(int n, int16_t* fresh)
{
    delete[] values;
    values = fresh;
    count = n;
}

// Clears the places between count and the next multiple of 4. They lie inside the block because
// allocate pads every length.
void ZShortVector::zero_spare()
{
    if (values)
        std::fill(values + count, values + padded(count), int16_t(0));
}

ZShortVector::ZShortVector(int n) : values(allocate(n))
{
    count = n;
}

ZShortVector::ZShortVector(int n, const int16_t* source) : values(allocate(n))
{
    count = n;
    if (source)
        std::copy(source, source + n, values);
}

ZShortVector::ZShortVector(const ZShortVector& v) : values(allocate(v.count))
{
    count = v.count;
    std::copy(v.values, v.values + count, values);
}

ZShortVector::ZShortVector(ZShortVector&& v) noexcept : count(v.count), values(v.values)
{
    v.count = 0;
    v.values = nullptr;
}

ZShortVector::ZShortVector(const ZShortVector& v, int start, int n)
{
    // A negative n asks for everything from start to the end of v; a start beyond the end then
    // gives an empty vector.
    if (n < 0)
        n = std::max(0, v.count - start);
    values = allocate(n);
    count = n;
    zarray::copy_window(values, n, v.values, v.count, start);
}

ZShortVector::ZShortVector(const ZIntArray& v) : values(allocate(v.inq_count()))
{
    count = v.inq_count();
    for (int i = 0; i < count; ++i)
        values[i] = low_bits(v[i]);
}

ZShortVector::ZShortVector(const ZVector& v, int e) : values(allocate(v.inq_count()))
{
    count = v.inq_count();
    // Each value is scaled by 2^e and clamped, unlike the ZIntArray constructor, which wraps.
    for (int i = 0; i < count; ++i)
        values[i] = round_to_int16(std::ldexp(v[i], e));
}

ZShortVector::ZShortVector(const ZKV& kv)
{
    set_from_kv(kv);
}

ZShortVector::~ZShortVector()
{
    delete[] values;
}

ZShortVector& ZShortVector::operator=(const ZShortVector& v)
{
    if (this == &v)
        return *this;
    // With equal lengths the existing block is reused. Otherwise the new block is allocated before
    // replace frees the old one, so a failed allocation changes nothing.
    if (v.count != count)
        replace(v.count, allocate(v.count));
    std::copy(v.values, v.values + count, values);
    zero_spare();
    return *this;
}

ZShortVector& ZShortVector::operator=(ZShortVector&& v) noexcept
{
    if (this != &v) {
        delete[] values;
        count = v.count;
        values = v.values;
        v.count = 0;
        v.values = nullptr;
    }
    return *this;
}

bool ZShortVector::operator==(const ZShortVector& v) const
{
    return count == v.count && std::equal(values, values + count, v.values);
}

ZShortVector& ZShortVector::operator+=(const ZShortVector& v)
{
    // Only a shorter v is reported; a longer one is accepted without a message.
    if (v.count < count)
        Z_PROGRAM_ERROR(ZWideString("Vector sizes differ."));
    zarray::combine(values, count, v.values, v.count,
                    [](int16_t a, int16_t b) { return low_bits(int64_t(a) + b); });
    return *this;
}

ZShortVector& ZShortVector::operator-=(const ZShortVector& v)
{
    if (v.count < count)
        Z_PROGRAM_ERROR(ZWideString("Vector sizes differ."));
    zarray::combine(values, count, v.values, v.count,
                    [](int16_t a, int16_t b) { return low_bits(int64_t(a) - b); });
    return *this;
}

ZShortVector& ZShortVector::operator*=(double factor)
{
    // The product is cut towards zero and then wrapped, neither rounded nor clamped: 3 * 0.5 gives
    // 1, and 30000 * 2 gives -5536.
    for (int i = 0; i < count; ++i)
        values[i] = low_bits_of_double(values[i] * factor);
    return *this;
}

void ZShortVector::fill(int16_t value)
{
    std::fill(values, values + count, value);
}

void ZShortVector::clear()
{
    fill(0);
}

void ZShortVector::copy_range_from(const ZShortVector& v, int start, int n)
{
    zarray::copy_range(values, count, v.values, v.count, start, n);
}

void ZShortVector::insert(int index, int n)
{
    if (n <= 0)
        return;
    int16_t* fresh = zarray::with_zeros_inserted(values, count, index, n, allocate);
    replace(count + n, fresh);
}

void ZShortVector::remove(int index, int n)
{
    zarray::remove(values, count, index, n);
}

// Lowers the count only and keeps the block, so it never allocates. A larger n has no effect and a
// negative one empties the vector.
void ZShortVector::shrink_to(int n)
{
    count = std::max(0, std::min(count, n));
}

// A new length discards the contents and starts from zeros, while an unchanged length keeps them.
// Callers that need zeros in both cases must call clear afterwards.
bool ZShortVector::resize(int n)
{
    if (n == count)
        return true;
    replace(n, allocate(n));
    return true;
}

bool ZShortVector::set_values(int n, const int16_t* source)
{
    // The copy is complete before the old block is freed, so source may point into this vector. A
    // null source leaves n zeros.
    int16_t* fresh = allocate(n);
    if (source)
        std::copy(source, source + n, fresh);
    replace(n, fresh);
    return true;
}

void ZShortVector::set_from_kv(const ZKV& kv)
{
    const ZKVInteger& source = kv.check_integer(0);
    int n = source.inq_count();
    int16_t* fresh = allocate(n);
    for (int i = 0; i < n; ++i)
        fresh[i] = low_bits(source.inq_element(i));
    replace(n, fresh);
}

ZKVInteger* ZShortVector::to_kv(const ZString& key) const
{
    return new ZKVInteger(key, values, count, 1, 0);
}

int ZShortVector::inq_sum() const
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += values[i];
    // The total is wrapped to 32 bits.
    return int32_t(uint32_t(uint64_t(sum)));
}

int ZShortVector::inq_sum_of_squares() const
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += int64_t(values[i]) * values[i];
    // One square can reach 2^30, so two values of -32768 already sum to 2^31 and come back as
    // -2^31.
    return int32_t(uint32_t(uint64_t(sum)));
}

// Moves each value by the fraction t of its distance to other, in whole steps. From 10 to 13 with
// t = 0.5 the step 1.5 rounds to 2, giving 12. A step below one half rounds to 0, so repeated
// small moves can stall before the target. Vectors of different lengths are left alone.
void ZShortVector::move_towards(const ZShortVector& other, double t)
{
    if (t == 0.0 || count != other.count || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        double step = std::rint((double(other.values[i]) - values[i]) * t);
        values[i] = low_bits_of_double(double(values[i]) + step);
    }
}

void ZShortVector::set_from_doubles(const ZVector& v, int n, int e)
{
    if (n > v.inq_count())
        Z_PROGRAM_ERROR(ZWideString("Too few values to convert."));
    int16_t* fresh = allocate(std::max(0, n));
    // Limits the conversion to the values v has; places beyond them stay 0, and a negative n gives
    // an empty vector.
    int available = std::min(n, v.inq_count());
    for (int i = 0; i < available; ++i)
        fresh[i] = round_to_int16(std::ldexp(v[i], e));
    replace(std::max(0, n), fresh);
}

void ZShortVector::to_vector(ZVector& out, int e) const
{
    out.resize(count, true);
    // Exact for ordinary exponents, since a double holds any 16-bit value scaled by a power of
    // two.
    for (int i = 0; i < count; ++i)
        out[i] = std::ldexp(double(values[i]), -e);
}

void ZShortVector::transform_points(const ZMatrix33& m, int e)
{
    // Values are taken as x, y pairs; the last one of an odd count is left untouched.
    for (int i = 0; i + 1 < count; i += 2) {
        // The matrix works on unscaled coordinates, so each pair is converted back first. With e =
        // 4 and a translation of 0.5 in x, a stored 16 becomes 1.0, moves to 1.5 and is stored as
        // 24.
        ZDoublePoint p(std::ldexp(double(values[i]), -e), std::ldexp(double(values[i + 1]), -e));
        ZDoublePoint q = m.apply_to_point(p);
        values[i] = round_to_int16(std::ldexp(q.x, e));
        values[i + 1] = round_to_int16(std::ldexp(q.y, e));
    }
}

bool ZShortVector::read(ZRStream& stream)
{
    // Passing allocate and replace gives the shared reader a padded block to fill and a way to
    // install it here.
    return zarray::read_big_endian<int16_t>(stream, allocate,
                                            [this](int n, int16_t* fresh) { replace(n, fresh); });
}

void ZShortVector::write(ZWStream& stream) const
{
    // The count precedes the values; the spare places are not written.
    stream.write_int32(count);
    for (int i = 0; i < count; ++i)
        stream.write_int16(values[i]);
}
