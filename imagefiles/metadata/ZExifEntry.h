#pragma once
// ZExifEntry: one entry of a TIFF image file directory: tag, type, count and
// the value bytes, held in the byte order of the directory that owns it.
// A value of at most 4 bytes is held as exactly 4 bytes (the entry's value
// field as it stood in the file, or the value followed by zero bytes); a
// larger value is held whole, and its offset in the block is kept beside it
// (the file's offset when read, the layout's when written).

#include "foundation/streams/ZData.h"

#include <cstdint>
#include <vector>

class ZString;

class ZExifEntry {
public:
    // TIFF 6.0 entry types.
    enum Type : uint16_t {
        type_byte = 1,
        type_ascii = 2,
        type_short = 3,
        type_long = 4,
        type_rational = 5,
        type_sbyte = 6,
        type_undefined = 7,
        type_sshort = 8,
        type_slong = 9,
        type_srational = 10,
        type_float = 11,
        type_double = 12,
    };

    // Bytes of one value of the type; 0 for an unknown type.
    static int inq_type_size(uint16_t type);

    // An entry without a value (type 0, count 0, four zero bytes).
    ZExifEntry(uint16_t tag, bool big_endian);
    // An entry as read from a block. The value must be 4 bytes when the
    // value size is at most 4, else the value size.
    ZExifEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_offset,
               const ZData& value, bool big_endian);

    uint16_t inq_tag() const { return tag; }
    uint16_t inq_type() const { return type; }
    uint32_t inq_count() const { return count; }
    uint32_t inq_value_offset() const { return value_offset; }
    void set_value_offset(uint32_t offset) { value_offset = offset; }
    bool is_big_endian() const { return big_endian; }
    const ZData& inq_value() const { return value; }
    // count x bytes per value, in 64 bits so that no count wraps.
    uint64_t inq_value_size() const;
    bool is_inline() const { return inq_value_size() <= 4; }

    // Setters; each writes in the entry's byte order.
    void set_ascii(const ZString& text);
    void set_ascii(const char* text);
    void set_long(uint32_t number);
    // Only on an entry that is already LONG: false otherwise.
    bool set_long_array(const uint32_t* numbers, uint32_t n);
    void set_short(uint16_t number);

    // Typed getters: false (and the output untouched) when the entry does
    // not have the type asked for.
    // ASCII: the characters up to the first zero byte (or the whole value).
    bool inq_text(ZString& text) const;
    // LONG, or SHORT widened: the first value.
    bool inq_integer(uint32_t& number) const;
    // SHORT only: the first value.
    bool inq_short(uint16_t& number) const;
    // RATIONAL only: numerator / denominator of the first value, 0 when the
    // denominator is 0.
    bool inq_rational(double& number) const;
    // LONG only: every value.
    bool inq_long_array(std::vector<uint32_t>& numbers) const;

    // The same entry in the other byte order when big_endian differs from
    // the entry's: numbers are swapped as the type says, bytes and texts
    // are copied as they are.
    ZExifEntry converted_to(bool big_endian) const;

private:
    uint32_t get32(int offset) const;
    uint16_t get16(int offset) const;
    void put32(uint8_t* bytes, uint32_t number) const;
    void put16(uint8_t* bytes, uint16_t number) const;

    uint16_t tag;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value_offset = 0;
    bool big_endian;
    ZData value;
};
