/*
 * Turns integer arrays and single numbers of several widths into one vector of 32-bit patterns
 * plus a signedness flag. The single-number constructors delegate to the array ones, where the
 * elements are copied through widen or widen_chars and the flag is set from the source type. The
 * value queries check the flag, report a mismatch and, if execution goes on, still return the
 * stored bits. Copying out makes no such check.
 */
#include "foundation/kv/ZKVInteger.h"

#include "foundation/math/ZIntArray.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/text/ZWideString.h"

namespace {

// The reports name the value class and fixed lines, as the rest of the
// library's checks do, so that a report can be traced to its check.
void report(const char16_t* message, int line)
{
    if (report_program_error(ZWideString(message), "ZKVInteger", line))
        program_error_break();
}

// The cast follows the source type: a short of -1 stays -1, an unsigned short of 65535 stays
// 65535, and an unsigned int of 4294967295 becomes the pattern of -1. A null source or a count
// below 1 gives an empty vector.
template <class T>
std::vector<int32_t> widen(const T* source, int count)
{
    std::vector<int32_t> result;
    if (source != nullptr && count > 0) {
        result.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            result.push_back(static_cast<int32_t>(source[i]));
    }
    return result;
}

// Plain char is widened as a signed byte whatever the platform's char is.
std::vector<int32_t> widen_chars(const char* source, int count)
{
    std::vector<int32_t> result;
    if (source != nullptr && count > 0) {
        result.reserve(static_cast<size_t>(count));
        // The byte 0xFF becomes -1 here, while the unsigned char constructor stores it as 255.
        for (int i = 0; i < count; ++i)
            result.push_back(static_cast<signed char>(source[i]));
    }
    return result;
}

const int32_t zero_element = 0;

} // namespace

ZKVInteger::ZKVInteger(const ZString& key, const std::vector<int>& v, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(false), values(v.begin(), v.end())
{
}

ZKVInteger::ZKVInteger(const ZString& key, const int* v, int count, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(false), values(widen(v, count))
{
}

ZKVInteger::ZKVInteger(const ZString& key, const ZIntArray& v, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(false),
      values(widen(v.inq_values(), v.inq_count()))
{
}

ZKVInteger::ZKVInteger(const ZString& key, const unsigned int* v, int count, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(true), values(widen(v, count))
{
}

ZKVInteger::ZKVInteger(const ZString& key, const short* v, int count, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(false), values(widen(v, count))
{
}

ZKVInteger::ZKVInteger(const ZString& key, const unsigned short* v, int count, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(true), values(widen(v, count))
{
}

ZKVInteger::ZKVInteger(const ZString& key, const char* v, int count, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(false), values(widen_chars(v, count))
{
}

ZKVInteger::ZKVInteger(const ZString& key, const unsigned char* v, int count, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(true), values(widen(v, count))
{
}

// The type of &value selects the array constructor and with it the signedness; the element is
// copied before the parameter goes out of scope.
ZKVInteger::ZKVInteger(const ZString& key, int value, int style, int digits)
    : ZKVInteger(key, &value, 1, style, digits)
{
}

ZKVInteger::ZKVInteger(const ZString& key, unsigned int value, int style, int digits)
    : ZKVInteger(key, &value, 1, style, digits)
{
}

ZKVInteger::ZKVInteger(const ZString& key, short value, int style, int digits)
    : ZKVInteger(key, &value, 1, style, digits)
{
}

ZKVInteger::ZKVInteger(const ZString& key, unsigned short value, int style, int digits)
    : ZKVInteger(key, &value, 1, style, digits)
{
}

ZKVInteger::ZKVInteger(const ZString& key, char value, int style, int digits)
    : ZKVInteger(key, &value, 1, style, digits)
{
}

ZKVInteger::ZKVInteger(const ZString& key, unsigned char value, int style, int digits)
    : ZKVInteger(key, &value, 1, style, digits)
{
}

// The caller states the signedness, since the stored 32-bit patterns alone do not show it.
ZKVInteger::ZKVInteger(const ZString& key, std::vector<int32_t>&& v, bool is_unsigned, int style, int digits)
    : ZKV(zkv_integer, key), style(style), digits(digits), unsigned_values(is_unsigned), values(std::move(v))
{
}

ZKV* ZKVInteger::clone() const
{
    return new ZKVInteger(*this);
}

int ZKVInteger::inq_count() const
{
    return static_cast<int>(values.size());
}

const int* ZKVInteger::inq_values() const
{
    if (unsigned_values)
        report(u"Unexpected cast from unsigned to signed.\n", 344);
    // The pointer reaches into this object's vector, so it must not be used after the object is
    // gone.
    return values.data();
}

const unsigned int* ZKVInteger::inq_unsigned_values() const
{
    if (!unsigned_values)
        report(u"Unexpected cast from signed to unsigned.\n", 357);
    // Signed and unsigned int may alias the same storage, so the elements are reread without a
    // copy.
    return reinterpret_cast<const unsigned int*>(values.data());
}

int ZKVInteger::inq_value() const
{
    // The two checks are independent: two unsigned elements cause two reports, and the first
    // element is the answer if execution goes on.
    if (values.size() != 1)
        report(u"", 308);
    if (unsigned_values)
        report(u"Unexpected cast from unsigned to signed.\n", 312);
    return values.empty() ? zero_element : values[0];
}

unsigned int ZKVInteger::inq_unsigned_value() const
{
    if (values.size() != 1)
        report(u"Program error.\n", 327);
    if (!unsigned_values)
        report(u"Unexpected cast from signed to unsigned.\n", 331);
    // A stored -1 comes out as 4294967295.
    return static_cast<unsigned int>(values.empty() ? zero_element : values[0]);
}

void ZKVInteger::copy_to_vector(std::vector<int>& out) const
{
    out.assign(values.begin(), values.end());
}

void ZKVInteger::copy_to_int16(std::vector<int16_t>& out) const
{
    out.resize(values.size());
    // Values beyond the signed 16-bit range wrap: 70000 gives 4464 and 40000 gives -25536.
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<int16_t>(values[i] & 0xFFFF);
}

void ZKVInteger::copy_to_int16(ZShortVector& out) const
{
    const int n = static_cast<int>(values.size());
    // The size is set first because the loop assigns by index.
    out.resize(n);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(values[static_cast<size_t>(i)] & 0xFFFF);
}
