/*
 * Writes dictionaries in the layout the binary reader expects: for each value its key, a type
 * byte, a count unless there is exactly one element, and the elements, with a zero byte closing
 * each dictionary. write_kvd checks the whole tree first; then write_dictionary and write_value
 * call each other down through the nesting without checking again. The header is a separate call
 * and has to come before the dictionary.
 */
#include "foundation/kv/ZKVDWBinary.h"

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cstdint>

namespace {

// The array has no terminating zero, so its length of 8 is passed to the stream explicitly.
const char binary_header[8] = {'Z', 'K', 'V', 'D', ':', 'B', '0', '\x1A'};

} // namespace

ZKVDWBinary::ZKVDWBinary(ZWStream& out) : ZKVDW(out) {}

void ZKVDWBinary::write_header()
{
    out.write(binary_header, 8);
}

int ZKVDWBinary::width_code(const int32_t* values, int count)
{
    // Negating the lowest 32-bit integer would overflow in 32 bits; 64 bits hold its magnitude of
    // 2147483648. Going by magnitude, the values 5 and -128 give 128 and take two bytes each.
    int64_t largest = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t v = values[i];
        largest = std::max(largest, v < 0 ? -v : v);
    }
    // An array without elements also ends up here, since the loop leaves the largest magnitude at
    // 0.
    if (largest == 0)
        return 3;
    if (largest < 128)
        return 2;
    if (largest < 32768)
        return 1;
    return 0;
}

void ZKVDWBinary::write_kvd(const ZKVD& dictionary)
{
    check_writable(dictionary, Form::binary);
    write_dictionary(dictionary);
}

void ZKVDWBinary::write_dictionary(const ZKVD& dictionary)
{
    for (const ZKV* value : dictionary) {
        out.write_string(value->inq_key());
        write_value(*value);
    }
    // The reader takes this zero as an empty key. It cannot be confused with a real one, because
    // check_writable refuses empty keys.
    out.write_uint8(0);
}

void ZKVDWBinary::write_value(const ZKV& value)
{
    const int kind = value.inq_kind();
    // check_writable has already refused unknown kinds, so this is a second guard against a kind
    // that has no type code.
    if (kind < zkv_integer || kind > zkv_object) {
        if (report_program_error(ZWideString(u"Unknown ZKV type."), "ZKVDWBinary", 139))
            program_error_break();
        return;
    }
    const int count = value.inq_count();
    uint8_t type = static_cast<uint8_t>(kind);
    int width = 0;
    if (kind == zkv_integer) {
        const auto& integers = static_cast<const ZKVInteger&>(value);
        // One width serves the whole array. For 1, 2 and 300 the largest is 300, so the code is 1
        // and sets 0x20; with the array bit, a count of 3 and six bytes of elements follow.
        width = width_code(integers.inq_data(), count);
        type |= static_cast<uint8_t>(width << 5);
        if (integers.is_unsigned())
            type |= 0x10;
    }
    if (count != 1)
        type |= 0x80;
    out.write_uint8(type);
    if (count != 1)
        out.write_packed_int(static_cast<uint32_t>(count));

    switch (kind) {
    case zkv_integer: {
        const int32_t* v = static_cast<const ZKVInteger&>(value).inq_data();
        for (int i = 0; i < count && width != 3; ++i) {
            if (width == 0)
                out.write_int32(v[i]);
            else if (width == 1)
                out.write_int16(static_cast<int16_t>(v[i]));
            else
                out.write_int8(v[i]);
        }
        break;
    }
    case zkv_float: {
        const auto& floats = static_cast<const ZKVFloat&>(value);
        // Finite values beyond the single-precision range were refused beforehand; infinities and
        // NaN pass through. Digits beyond single precision are rounded off here.
        for (int i = 0; i < count; ++i)
            out.write_float(static_cast<float>(floats[i]));
        break;
    }
    case zkv_string: {
        const auto& strings = static_cast<const ZKVString&>(value);
        for (int i = 0; i < count; ++i)
            out.write_string(strings[i]);
        break;
    }
    case zkv_data: {
        const auto& blocks = static_cast<const ZKVData&>(value);
        for (int i = 0; i < count; ++i) {
            out.write_packed_int(static_cast<uint32_t>(blocks[i].inq_size()));
            out.write_data(blocks[i]);
        }
        break;
    }
    case zkv_kvd: {
        const auto& dictionaries = static_cast<const ZKVKVD&>(value);
        // A null entry is written as an empty dictionary, a lone zero byte, so the number of
        // dictionaries still matches the count.
        for (int i = 0; i < count; ++i)
            write_dictionary(dictionaries[i] ? *dictionaries[i] : ZKVD());
        break;
    }
    case zkv_object:
        // The id was checked to lie between 0 and 0x3FFFFFFF, so the cast to unsigned leaves it
        // unchanged.
        out.write_packed_int(static_cast<uint32_t>(static_cast<const ZKVObjectPtr&>(value).inq_id()));
        break;
    default:
        break;
    }
}
