// ZWStream: text formatting and big-endian binary output over one virtual
// byte writer. Floating-point text is generated with std::to_chars, so a
// comma-decimal locale never changes what is written.
#include "foundation/streams/ZWStream.h"

#include "foundation/streams/ZData.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The value's p significant decimal digits (rounded) and the position d of
// the decimal point: |value| = 0.digits x 10^d. Value 0 gives d = 1.
void exponent_digits(double magnitude, int p, std::string& digits, int& d)
{
    // The caller's size check keeps p at 496 or less, so the digits, the point and the exponent
    // fit.
    char buffer[700];
    // Scientific precision counts the digits after the point, hence p - 1. With p = 3, 1234.5
    // becomes "1.23e+03", which gives the digits "123" and d = 4.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, p - 1);
    const std::string text(buffer, r.ptr);
    const size_t e = text.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.')
            digits.push_back(text[i]);
    d = std::stoi(text.substr(e + 1)) + 1;
}

// The value rounded to p decimals as digits without leading zeros, and the
// position d of the decimal point (|value| = 0.digits x 10^d). A value that
// rounds to 0 gives no digits and d = -p.
void fixed_digits(double magnitude, int p, std::string& digits, int& d)
{
    // The largest double has 309 digits before the point, so 400 extra characters cover them and
    // the point itself.
    std::vector<char> buffer(size_t(p) + 400);
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed, p);
    const std::string text(buffer.data(), r.ptr);
    const size_t point = text.find('.');
    const std::string integer = point == std::string::npos ? text : text.substr(0, point);
    const std::string all = point == std::string::npos ? text : integer + text.substr(point + 1);
    // Dropping leading zeros moves the point. 0.05 with p = 3 is "0.050": all is "0050", k is 2,
    // the digits are "50" and d = 1 - 2 = -1. 12.5 with p = 2 gives "1250" and d = 2.
    size_t k = 0;
    while (k < all.size() && all[k] == '0')
        ++k;
    if (k == all.size()) {
        digits.clear();
        d = -p;
        return;
    }
    digits = all.substr(k);
    d = int(integer.size()) - int(k);
}

ZWStream& set_radix_function(ZWStream& s, int n)
{
    s.set_radix(n);
    return s;
}

ZWStream& set_width_function(ZWStream& s, int n)
{
    s.set_width(n);
    return s;
}

ZWStream& set_fill_function(ZWStream& s, int c)
{
    s.set_fill(char(c));
    return s;
}

ZWStream& set_precision_function(ZWStream& s, int n)
{
    s.set_precision(n);
    return s;
}

} // namespace

// Restores the same values as the member initializers; the error state is left alone.
void ZWStream::reset_format()
{
    radix = 10;
    format_flags = 0;
    width = 0;
    fill = ' ';
    precision = 6;
}

void ZWStream::set_radix(int n)
{
    // The upper limit is the number of characters in write_unsigned's digit table. Its division
    // loop would never end with radix 1 and would divide by zero with radix 0.
    if (n >= 2 && n <= 36)
        radix = n;
}

// Applies the one-shot width: the first item that is not empty uses it up, whether or not padding
// was needed. The length is counted in bytes. The result of write is not passed on, so a caller
// learns of a refusal only through the state.
void ZWStream::write_padded(const char* bytes, int length)
{
    if (!bytes || length < 1)
        return;  // the width stays pending for the next item
    if (width < 1) {
        write(bytes, length);
        return;
    }
    if (width <= length) {
        write(bytes, length);
        width = 0;
        return;
    }
    // Padding and item are joined so that they go out in a single write. With width 6 and fill
    // '0', "42" becomes "000042", or "420000" when left-justified.
    std::string padded;
    padded.reserve(size_t(width));
    if (format_flags & flag_left_justify) {
        padded.append(bytes, size_t(length));
        padded.append(size_t(width - length), fill);
    } else {
        padded.append(size_t(width - length), fill);
        padded.append(bytes, size_t(length));
    }
    width = 0;
    write(padded.data(), int(padded.size()));
}

void ZWStream::write_unsigned(uint64_t value)
{
    static const char digit_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Radix 2 is the longest case: 64 digits for a 64-bit value. Digits are filled in from the end
    // because the division yields the lowest one first.
    char buffer[64];
    int i = 64;
    const uint64_t r = uint64_t(radix);
    // The test comes last so that 0 still produces one digit.
    do {
        buffer[--i] = digit_chars[value % r];
        value /= r;
    } while (value != 0);
    write_padded(buffer + i, 64 - i);
}

void ZWStream::write_signed(int64_t value)
{
    if (radix == 10 && value < 0) {
        write_padded("-", 1);
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // counterpart does not fit the signed type.
        write_unsigned(0 - uint64_t(value));
        return;
    }
    // In other radixes a negative value appears as its 64-bit two's complement without a minus
    // sign: -1 in radix 16 gives sixteen F digits, even when it came from an int.
    write_unsigned(uint64_t(value));
}

ZWStream& ZWStream::operator<<(const ZString& text)
{
    write_padded(text.inq_data(), text.inq_length());
    return *this;
}

ZWStream& ZWStream::operator<<(const ZWideString& text)
{
    const std::string utf8 = text.to_utf8();
    // The width is compared with the UTF-8 byte count, so a character encoded in two bytes takes
    // up two places of the field.
    write_padded(utf8.data(), int(utf8.size()));
    return *this;
}

ZWStream& ZWStream::operator<<(const char* text)
{
    if (text)
        write_padded(text, int(std::strlen(text)));
    return *this;
}

ZWStream& ZWStream::operator<<(char c)
{
    write_padded(&c, 1);
    return *this;
}

ZWStream& ZWStream::operator<<(int value)
{
    write_signed(value);
    return *this;
}

ZWStream& ZWStream::operator<<(long value)
{
    write_signed(value);
    return *this;
}

ZWStream& ZWStream::operator<<(long long value)
{
    write_signed(value);
    return *this;
}

ZWStream& ZWStream::operator<<(unsigned int value)
{
    write_unsigned(value);
    return *this;
}

ZWStream& ZWStream::operator<<(unsigned long value)
{
    write_unsigned(value);
    return *this;
}

ZWStream& ZWStream::operator<<(unsigned long long value)
{
    write_unsigned(value);
    return *this;
}

ZWStream& ZWStream::operator<<(double value)
{
    if (!std::isfinite(value)) {
        // The digit conversions have no digits for these; write them plainly.
        const char* text = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
        // Precision and notation do not matter here, but the pending width and fill still apply.
        write_padded(text, int(std::strlen(text)));
        return *this;
    }
    const int p = precision < 0 ? 0 : precision;
    // Taken from the value before rounding: -0.001 with precision 2 gives "-0.00". Negative zero
    // is not below 0 and gets no sign.
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);

    // The exponent of the value in exponent notation (0 for 0).
    int decimal_exponent = 0;
    if (magnitude != 0) {
        std::string unused;
        int d = 0;
        // One rounded digit is enough for the size check below, though rounding can raise the
        // exponent: 9.7 becomes 1e+01 and counts as 1.
        exponent_digits(magnitude, 1, unused, d);
        decimal_exponent = d - 1;
    }
    // Limits exponent and precision together, before any digits are made. The default precision of
    // 6 passes for every finite double, while 1e300 with precision 200 gives 516 and is reported
    // instead of written. The width then stays pending. The sum is 64-bit so that a huge precision
    // cannot overflow it.
    if (int64_t(std::abs(decimal_exponent)) + p + 16 > 512) {
        Z_PROGRAM_ERROR(ZWideString(u"Buffer too small"));
        return *this;
    }

    std::string text;
    if (negative)
        text.push_back('-');
    std::string digits;
    int d = 0;
    if (format_flags & flag_scientific) {
        // In exponent notation the precision counts significant digits, not decimals, and at least
        // one is needed for digits[0]. With precision 3, 1234.5 is written as "1.23e003".
        exponent_digits(magnitude, p < 1 ? 1 : p, digits, d);
        text.push_back(digits[0]);
        text.push_back('.');
        if (p > 1)
            text.append(digits, 1, size_t(p - 1));
        text.push_back('e');
        const int e = d - 1;
        if (e < 0)
            text.push_back('-');
        const int a = e < 0 ? -e : e;
        // The exponent always has three digits, enough for every double, and carries a sign only
        // when negative.
        text.push_back(char('0' + (a / 100) % 10));
        text.push_back(char('0' + (a / 10) % 10));
        text.push_back(char('0' + a % 10));
    } else {
        fixed_digits(magnitude, p, digits, d);
        // The first d digits stand before the point: "1250" with d = 2 becomes "12.50". The point
        // is written even when precision 0 leaves nothing behind it.
        if (d > 0) {
            text.append(digits, 0, size_t(d));
            text.push_back('.');
            text.append(digits, size_t(d), std::string::npos);
        } else {
            text += "0.";
            // For d <= 0 the decimals start with -d zeros, at most p. 0.05 with p = 3 has d = -1
            // and digits "50", giving "0.050". A value rounded to 0 has d = -p, so the zeros alone
            // fill all the decimals.
            const int zeros = -d < p ? -d : p;
            text.append(size_t(zeros), '0');
            if (zeros < p)
                text += digits;
        }
    }
    write_padded(text.data(), int(text.size()));
    return *this;
}

ZWStream& ZWStream::operator<<(ZWStream& (*function)(ZWStream&))
{
    return function(*this);
}

ZWStream& ZWStream::operator<<(const ZWStreamManip_i& manipulator)
{
    // The manipulator changes the stream's formatting state, so its effect lasts beyond this
    // expression; only the width is used up by the next item.
    manipulator.apply(*this);
    return *this;
}

void ZWStream::write_uint8(uint8_t value)
{
    write(&value, 1);
}

void ZWStream::write_int8(int value)
{
    const uint8_t b = uint8_t(value);
    write(&b, 1);
}

void ZWStream::write_bool(bool value)
{
    write_uint8(value ? 1 : 0);
}

void ZWStream::write_uint16(uint16_t value)
{
    // Shifting makes the byte order independent of the machine: 0x1234 is written as 12 34.
    const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
    write(b, 2);
}

void ZWStream::write_int16(int16_t value)
{
    write_uint16(uint16_t(value));
}

void ZWStream::write_int32(int32_t value)
{
    write_uint32(uint32_t(value));
}

void ZWStream::write_uint32(uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    write(b, 4);
}

void ZWStream::write_float(float value)
{
    uint32_t bits;
    // Copies the bit pattern without converting the number, so 1.0f is written as 3F 80 00 00.
    std::memcpy(&bits, &value, 4);
    write_uint32(bits);
}

void ZWStream::write_uint16_array(const uint16_t* values, int count)
{
    if (!values || count <= 0)
        return;
    // The whole array is converted first, so the destination gets one write instead of one per
    // element.
    std::vector<uint8_t> bytes(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        bytes[size_t(i) * 2] = uint8_t(values[i] >> 8);
        bytes[size_t(i) * 2 + 1] = uint8_t(values[i]);
    }
    write(bytes.data(), int(bytes.size()));
}

void ZWStream::write_string(const ZString& text)
{
    // inq_size counts the terminator; an empty string writes the zero alone.
    static const char zero = 0;
    const char* data = text.inq_data();
    // With null data only the static zero can be read, so this relies on inq_size being 1 for an
    // empty string.
    write(data ? data : &zero, text.inq_size());
}

void ZWStream::write_wide_string(const ZWideString& text)
{
    const int n = text.inq_length();
    // Two bytes more than the text needs; they stay zero and form the terminating unit. The low
    // byte goes first here, unlike in the big-endian number output.
    std::vector<uint8_t> bytes(size_t(n) * 2 + 2, 0);
    const char16_t* units = text.inq_data();
    for (int i = 0; i < n; ++i) {
        bytes[size_t(i) * 2] = uint8_t(units[i]);
        bytes[size_t(i) * 2 + 1] = uint8_t(units[i] >> 8);
    }
    write(bytes.data(), int(bytes.size()));
}

void ZWStream::write_qstring(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    write(utf8.constData(), utf8.size() + 1);  // QByteArray keeps a terminating zero
}

void ZWStream::write_qstring_utf16(const QString& text)
{
    const int n = text.size();
    // Same layout as write_wide_string: low byte first, then the zero unit left over from the
    // initial fill.
    std::vector<uint8_t> bytes(size_t(n) * 2 + 2, 0);
    const ushort* units = text.utf16();
    for (int i = 0; i < n; ++i) {
        bytes[size_t(i) * 2] = uint8_t(units[i]);
        bytes[size_t(i) * 2 + 1] = uint8_t(units[i] >> 8);
    }
    write(bytes.data(), int(bytes.size()));
}

void ZWStream::write_data(const ZData& data)
{
    // No length is written, so whoever reads the bytes back must know the count from elsewhere.
    // Empty data makes no write call.
    if (data.inq_size() > 0)
        write(data.inq_data(), data.inq_size());
}

// The top bits of the first byte tell the length: 0 for one byte, 10 for two, 11 for four. Each
// value takes the shortest form that holds it: 300 (0x12C) is written as 81 2C, and 0x4000 as C0
// 00 40 00.
void ZWStream::write_packed_int(uint32_t value)
{
    if (value < 0x80) {
        write_uint8(uint8_t(value));
    } else if (value < 0x4000) {
        write_uint16(uint16_t(value | 0x8000));
    } else if (value < 0x40000000) {
        write_uint32(value | 0xC0000000u);
    } else {
        // The two top bits are overwritten by the length mark, so the value itself is lost:
        // 0x40000001 gives the same bytes as 1 in the four-byte form. Four bytes still go out
        // before the error is reported.
        write_uint32(value | 0xC0000000u);
        Z_PROGRAM_ERROR(ZWideString(u"PackedInt out of range"));
    }
}

void ZWStream::write_utf16_newline()
{
    // Carriage return and line feed as two UTF-16LE units, matching the byte order of
    // write_wide_string.
    const uint8_t b[4] = {0x0D, 0x00, 0x0A, 0x00};
    write(b, 4);
}

ZWStream& zw_dec(ZWStream& s)
{
    s.set_radix(10);
    return s;
}

ZWStream& zw_hex(ZWStream& s)
{
    s.set_radix(16);
    return s;
}

ZWStream& zw_oct(ZWStream& s)
{
    s.set_radix(8);
    return s;
}

ZWStream& zw_left(ZWStream& s)
{
    // Flags are added to those already set, so the chosen notation is kept; zw_right removes only
    // this one again.
    s.set_format_flags(ZWStream::flag_left_justify);
    return s;
}

ZWStream& zw_right(ZWStream& s)
{
    s.clear_flags(ZWStream::flag_left_justify);
    return s;
}

ZWStream& zw_scientific(ZWStream& s)
{
    s.set_format_flags(ZWStream::flag_scientific);
    return s;
}

ZWStream& zw_fixed(ZWStream& s)
{
    s.clear_flags(ZWStream::flag_scientific);
    return s;
}

ZWStream& zw_endl(ZWStream& s)
{
    // Goes through write_padded, so a width still pending pads the newline. Unlike std::endl, this
    // flushes nothing.
    s.write_padded("\n", 1);
    return s;
}

ZWStreamManip_i manip_radix(int n)
{
    // Nothing changes until the returned object is applied to a stream; a radix outside the
    // accepted range is then ignored by set_radix.
    return ZWStreamManip_i(set_radix_function, n);
}

ZWStreamManip_i manip_width(int n)
{
    return ZWStreamManip_i(set_width_function, n);
}

ZWStreamManip_i manip_fill(char c)
{
    // The cast carries the character as 0..255 through the int argument, and set_fill_function
    // converts it back to the same char.
    return ZWStreamManip_i(set_fill_function, static_cast<unsigned char>(c));
}

ZWStreamManip_i manip_precision(int n)
{
    return ZWStreamManip_i(set_precision_function, n);
}
