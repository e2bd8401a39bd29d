/*
 * Decodes the binary form one key and one typed value at a time. A value starts with a type byte
 * whose low four bits give the kind and whose upper bits carry the array flag and the integer
 * layout; a count follows for arrays only, then the elements. The readers of the element kinds
 * share one pattern: charge the claimed size, reserve a little, then read until the count is met
 * or the input runs out. Nested dictionaries go back through the inherited read_kvd.
 */
#include "foundation/kv/ZKVDRBinary.h"

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDRException.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"
#include "foundation/streams/ZRStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Code = ZKVDRException::Code;

// Storage reserved ahead of the elements; the rest grows as they arrive.
size_t initial_reserve(int32_t count)
{
    // A claimed count of 1000000 reserves room for 4096 elements only. Counts come from read_count
    // or are 1, so the cast never meets a negative number, which it would turn into a huge size.
    return static_cast<size_t>(std::min<int32_t>(count, 4096));
}

} // namespace

ZKVDRBinary::ZKVDRBinary(ZRStream& stream) : ZKVDR(stream) {}

ZWideString ZKVDRBinary::describe() const
{
    return stream.inq_description(true);
}

// A document that ends inside a key or a value reports the end of the data
// as an unexpected character (-1), as the text form does.
void ZKVDRBinary::fail_truncated(const ZString& key) const
{
    fail(Code::code_unexpected_character, key, -1);
}

bool ZKVDRBinary::read_key(ZString& key)
{
    ZString text;
    if (!stream.read_string(text))
        fail_truncated(ZString());
    // An empty string in the place of a key ends the dictionary. The text goes through a local
    // variable, so the caller's key keeps its old content in that case.
    if (text.is_empty())
        return false;
    key = text;
    return true;
}

int32_t ZKVDRBinary::read_count(const ZString& key)
{
    int32_t count = 0;
    // The read is checked before the sign, so input that stops inside the count is reported as
    // truncated and not as a count out of range.
    if (!stream.read_packed_int(count) || !stream.is_good())
        fail_truncated(key);
    if (count < 0)
        fail(Code::code_count_out_of_range, key);
    return count;
}

ZKV* ZKVDRBinary::read_value(const ZString& key)
{
    uint8_t type = 0;
    if (!stream.read_uint8(type))
        fail_truncated(key);
    const int kind = type & 0x0F;
    const bool is_array = (type & 0x80) != 0;
    const bool integer_bits = (type & 0x70) != 0;
    // The width and unsigned bits belong to integers alone, and an object reference is a single
    // value, so stray bits or an array of references are taken as damage before any count is read.
    if (kind > zkv_object || (kind != zkv_integer && integer_bits) || (kind == zkv_object && is_array))
        fail(Code::code_error_reading_key);
    // A single value has no count in the file. An array has one even when it is empty: the array
    // bit followed by a count of 0 gives a value without elements.
    const int32_t count = is_array ? read_count(key) : 1;
    switch (kind) {
    case zkv_integer:
        return read_integers(key, type, count);
    case zkv_float:
        return read_floats(key, count);
    case zkv_string:
        return read_strings(key, count);
    case zkv_data:
        return read_blocks(key, count);
    case zkv_kvd:
        return read_dictionaries(key, count);
    default: {
        // The id is stored as a packed integer like a count, so a negative one fails with the
        // count error.
        const int32_t id = read_count(key);
        return new ZKVObjectPtr(key, id);
    }
    }
}

ZKV* ZKVDRBinary::read_integers(const ZString& key, int type, int32_t count)
{
    const bool is_unsigned = (type & 0x10) != 0;
    // Width codes are 0 for four bytes, 1 for two, 2 for one and 3 for no bytes at all, where
    // every element is zero. A type byte with the bits 0x50 gives (0x50 >> 5) & 3 = 2 and has 0x10
    // set: unsigned integers stored in one byte each.
    const int width = (type >> 5) & 3;
    // Zero-width elements cost no input at all: only this charge bounds them.
    charge_elements(count, sizeof(int32_t), key);
    std::vector<int32_t> values;
    if (width == 3) {
        values.assign(static_cast<size_t>(count), 0);
    } else {
        values.reserve(initial_reserve(count));
        for (int32_t i = 0; i < count; ++i) {
            bool ok = false;
            int32_t value = 0;
            if (width == 0) {
                ok = stream.read_int32(value);
            } else if (width == 1) {
                int16_t v16 = 0;
                ok = stream.read_int16(v16);
                value = v16;
            } else {
                int8_t v8 = 0;
                ok = stream.read_int8(v8);
                // The narrow value is widened with its sign even when the value is unsigned: a
                // byte 0xFF becomes -1, the pattern 0xFFFFFFFF. The writer picks the width from
                // the signed values, so the 32-bit pattern comes back unchanged.
                value = v8;
            }
            if (!ok)
                fail_truncated(key);
            values.push_back(value);
        }
    }
    // The file keeps the unsigned flag but no number style, so integers come back in decimal style
    // whatever they had when written.
    return new ZKVInteger(key, std::move(values), is_unsigned, ZKVInteger::style_decimal, 0);
}

ZKV* ZKVDRBinary::read_floats(const ZString& key, int32_t count)
{
    charge_elements(count, sizeof(double), key);
    std::vector<double> values;
    values.reserve(initial_reserve(count));
    for (int32_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        if (!stream.read_uint32(bits))
            fail_truncated(key);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // The file holds single precision. A 0.1 stored there widens to about 0.10000000149, not
        // to the double nearest to 0.1.
        values.push_back(value);
    }
    return new ZKVFloat(key, std::move(values), ZKVFloat::mode_auto, 6);
}

ZKV* ZKVDRBinary::read_strings(const ZString& key, int32_t count)
{
    // The strings are gathered in a growing list before they move into the
    // value: each one takes room in both.
    charge_elements(count, 2 * string_cost, key);
    std::vector<ZString> strings;
    strings.reserve(initial_reserve(count));
    for (int32_t i = 0; i < count; ++i) {
        strings.emplace_back();
        if (!stream.read_string(strings.back()))
            fail_truncated(key);
        // The length is known only once the string has arrived. Five characters add 2 * (5 + 1) =
        // 12 to the fixed cost charged above.
        charge(2 * (int64_t(strings.back().inq_length()) + 1), key);
    }
    return new ZKVString(key, std::move(strings));
}

ZKV* ZKVDRBinary::read_blocks(const ZString& key, int32_t count)
{
    charge_elements(count, block_cost, key);
    std::vector<ZData> blocks;
    blocks.reserve(initial_reserve(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t length = read_count(key);
        // The length is charged before read_data is called, so a block that claims more than the
        // limit allows fails without being read.
        charge(length, key);
        blocks.emplace_back();
        if (!stream.read_data(static_cast<int64_t>(length), blocks.back()))
            fail_truncated(key);
    }
    return new ZKVData(key, std::move(blocks));
}

ZKV* ZKVDRBinary::read_dictionaries(const ZString& key, int32_t count)
{
    // The dictionaries charge themselves as they are read; here only the two
    // lists of pointers.
    charge_elements(count, 2 * sizeof(ZKVD*), key);
    // Until the last dictionary has been read the unique_ptrs own the earlier ones, so a failure
    // in the middle of the array frees them.
    std::vector<std::unique_ptr<ZKVD>> dictionaries;
    dictionaries.reserve(initial_reserve(count));
    for (int32_t i = 0; i < count; ++i)
        dictionaries.emplace_back(read_kvd());
    auto* list = new std::vector<ZKVD*>();
    // With the room reserved, push_back does not reallocate, so it cannot throw and lose a pointer
    // that was just released.
    list->reserve(dictionaries.size());
    for (auto& d : dictionaries)
        list->push_back(d.release());
    return new ZKVKVD(key, list);
}
