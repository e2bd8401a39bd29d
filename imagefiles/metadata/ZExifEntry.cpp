/*
 * Holds the value of one directory entry as raw bytes in the byte order of its directory and turns
 * numbers and texts into those bytes and back. The setters bring type, count and bytes in line
 * with each other, padding a value shorter than four bytes with zeros. The getters test type and
 * held size before decoding, because an entry may declare a value that has not been loaded. To
 * move to a directory of the other order, an entry is copied and the numbers in the copy are
 * reversed.
 */
#include "imagefiles/metadata/ZExifEntry.h"

#include "foundation/text/ZString.h"

#include <algorithm>
#include <cstring>

// The 0 for an unknown type makes the value size 0 whatever the count, so such an entry counts as
// inline and its four field bytes are carried along undecoded.
int ZExifEntry::inq_type_size(uint16_t type)
{
    switch (type) {
    case type_byte:
    case type_ascii:
    case type_sbyte:
    case type_undefined:
        return 1;
    case type_short:
    case type_sshort:
        return 2;
    case type_long:
    case type_slong:
    case type_float:
        return 4;
    case type_rational:
    case type_srational:
    case type_double:
        return 8;
    default:
        return 0;
    }
}

ZExifEntry::ZExifEntry(uint16_t tag, bool big_endian) : tag(tag), big_endian(big_endian), value(4)
{
    value.zero();
}

ZExifEntry::ZExifEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_offset,
                       const ZData& value, bool big_endian)
    : tag(tag), type(type), count(count), value_offset(value_offset), big_endian(big_endian),
      value(value)
{
}

// In 32 bits a LONG count of 0x40000001 would wrap to a size of 4 and pass for an inline value.
uint64_t ZExifEntry::inq_value_size() const
{
    return uint64_t(count) * uint64_t(inq_type_size(type));
}

// The caller must have checked that four bytes are held from offset on. Each byte is widened to
// unsigned before the shift, since 0x80 or more shifted by 24 does not fit a signed int.
uint32_t ZExifEntry::get32(int offset) const
{
    const uint8_t* b = value.inq_data() + offset;
    if (big_endian)
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

uint16_t ZExifEntry::get16(int offset) const
{
    const uint8_t* b = value.inq_data() + offset;
    return big_endian ? static_cast<uint16_t>(b[0] << 8 | b[1])
                      : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

void ZExifEntry::put32(uint8_t* b, uint32_t number) const
{
    if (big_endian) {
        b[0] = uint8_t(number >> 24);
        b[1] = uint8_t(number >> 16);
        b[2] = uint8_t(number >> 8);
        b[3] = uint8_t(number);
    } else {
        b[0] = uint8_t(number);
        b[1] = uint8_t(number >> 8);
        b[2] = uint8_t(number >> 16);
        b[3] = uint8_t(number >> 24);
    }
}

void ZExifEntry::put16(uint8_t* b, uint16_t number) const
{
    if (big_endian) {
        b[0] = uint8_t(number >> 8);
        b[1] = uint8_t(number);
    } else {
        b[0] = uint8_t(number);
        b[1] = uint8_t(number >> 8);
    }
}

void ZExifEntry::set_ascii(const ZString& text)
{
    set_ascii(text.inq_data() ? text.inq_data() : "");
}

// The count includes the closing zero byte: "Hi" gives count 3 in a four-byte buffer, "Photo"
// gives count 6 and is no longer inline. A null text becomes the empty text with count 1.
void ZExifEntry::set_ascii(const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    type = type_ascii;
    count = static_cast<uint32_t>(length + 1);
    ZData bytes(static_cast<int>(std::max<size_t>(length + 1, 4)));
    bytes.zero();
    if (length)
        std::memcpy(bytes.inq_data(), text, length);
    value = std::move(bytes);
}

void ZExifEntry::set_long(uint32_t number)
{
    type = type_long;
    count = 1;
    value.resize(4);
    put32(value.inq_data(), number);
}

// The limit on n keeps n * 4 at 0x7FFFFFFC or less, which still fits the int size of the buffer.
// The value offset is left as it was, so a changed length needs a new layout before writing.
bool ZExifEntry::set_long_array(const uint32_t* numbers, uint32_t n)
{
    if (type != type_long || (n && !numbers) || n > 0x1FFFFFFF)
        return false;
    ZData bytes(static_cast<int>(std::max<uint32_t>(n * 4, 4)));
    bytes.zero();
    for (uint32_t i = 0; i < n; ++i)
        put32(bytes.inq_data() + 4 * i, numbers[i]);
    count = n;
    value = std::move(bytes);
    return true;
}

void ZExifEntry::set_short(uint16_t number)
{
    type = type_short;
    count = 1;
    value.resize(4);
    // The number fills just two of the four bytes: 6 is held as 00 06 00 00 in big-endian order
    // and as 06 00 00 00 in little-endian order.
    value.zero();
    put16(value.inq_data(), number);
}

bool ZExifEntry::inq_text(ZString& text) const
{
    if (type != type_ascii)
        return false;
    // Bounded both ways: padding behind a short text is not part of it, and a declared size larger
    // than the held bytes is not read past their end.
    const uint64_t n = std::min<uint64_t>(inq_value_size(), uint64_t(value.inq_size()));
    const char* chars = reinterpret_cast<const char*>(value.inq_data());
    const void* zero = n ? std::memchr(chars, 0, n) : nullptr;
    const size_t length = zero ? static_cast<const char*>(zero) - chars : n;
    text.assign_bytes(chars, static_cast<int>(length));
    return true;
}

bool ZExifEntry::inq_integer(uint32_t& number) const
{
    if (count < 1)
        return false;
    // The size test matters for a count of 2 or more: those 8 bytes lie outside the table, and the
    // entry holds nothing until they are loaded.
    if (type == type_long && value.inq_size() >= 4) {
        number = get32(0);
        return true;
    }
    if (type == type_short && value.inq_size() >= 2) {
        number = get16(0);
        return true;
    }
    return false;
}

bool ZExifEntry::inq_short(uint16_t& number) const
{
    if (type != type_short || count < 1 || value.inq_size() < 2)
        return false;
    number = get16(0);
    return true;
}

bool ZExifEntry::inq_rational(double& number) const
{
    if (type != type_rational || count < 1 || value.inq_size() < 8)
        return false;
    const uint32_t numerator = get32(0);
    const uint32_t denominator = get32(4);
    number = denominator ? double(numerator) / double(denominator) : 0.0;
    return true;
}

bool ZExifEntry::inq_long_array(std::vector<uint32_t>& numbers) const
{
    // A count of 0 succeeds and gives an empty vector.
    if (type != type_long || uint64_t(count) * 4 > uint64_t(value.inq_size()))
        return false;
    numbers.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        numbers[i] = get32(static_cast<int>(4 * i));
    return true;
}

ZExifEntry ZExifEntry::converted_to(bool to_big_endian) const
{
    ZExifEntry copy(*this);
    copy.big_endian = to_big_endian;
    if (to_big_endian == big_endian)
        return copy;
    int unit = 0;  // the width of each number that changes order
    // The unit follows the single number, not the whole value. Reversing a rational's eight bytes
    // at once would also exchange numerator and denominator.
    switch (type) {
    case type_short:
    case type_sshort:
        unit = 2;
        break;
    case type_long:
    case type_slong:
    case type_float:
    case type_rational:   // each half on its own
    case type_srational:
        unit = 4;
        break;
    case type_double:
        unit = 8;
        break;
    default:
        return copy;  // bytes and texts keep their order
    }
    // Only the value itself turns; the padding of an inline value stays.
    const uint64_t n = std::min<uint64_t>(inq_value_size(), uint64_t(copy.value.inq_size()));
    uint8_t* bytes = copy.value.inq_data();
    // Two SHORTs 06 00 08 00 become 00 06 00 08, each staying in its place. A trailing piece
    // shorter than one unit is left alone.
    for (uint64_t i = 0; i + unit <= n; i += unit)
        std::reverse(bytes + i, bytes + i + unit);
    return copy;
}
