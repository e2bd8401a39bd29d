#include "foundation/kv/ZKVDWAscii.h"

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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char text_header[8] = {'Z', 'K', 'V', 'D', ':', 'A', '0', '\n'};

// A character literal reads back as a signed byte and cannot hold a zero
// byte; values outside that are written as decimal numbers instead.
bool fits_char_literal(int32_t v)
{
    return v >= -128 && v <= 127 && v != 0;
}

bool all_fit_char_literals(const ZKVInteger& value)
{
    for (int i = 0; i < value.inq_count(); ++i)
        if (!fits_char_literal(value.inq_element(i)))
            return false;
    return true;
}

// Significant decimal digits that give any double back exactly.
const int exact_significant_digits = 17;

// The most digits after the point plus the exponent that the number
// formatter takes in the fixed form (its buffer holds 512 characters with a
// margin of 16).
const int max_fixed_digits = 490;

// The power of ten of the value's leading digit (0 for 0), as the exponent
// form writes it.
int decimal_exponent(double magnitude)
{
    if (magnitude == 0.0 || !std::isfinite(magnitude))
        return 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.16e", magnitude);
    const char* e = std::strchr(buffer, 'e');
    return e ? std::atoi(e + 1) : 0;
}

} // namespace

ZKVDWAscii::ZKVDWAscii(ZWStream& out) : ZKVDW(out) {}

void ZKVDWAscii::write_header()
{
    out.write(text_header, 8);
}

void ZKVDWAscii::write_kvd(const ZKVD& dictionary)
{
    check_writable(dictionary, Form::text);
    write_dictionary(dictionary);
}

void ZKVDWAscii::write_dictionary(const ZKVD& dictionary)
{
    out << "{\n";
    for (const ZKV* value : dictionary) {
        out << value->inq_key() << ": ";
        write_value(*value);
    }
    out << "}\n";
}

void ZKVDWAscii::write_value(const ZKV& value)
{
    const int kind = value.inq_kind();
    const int count = value.inq_count();
    const bool as_chars = kind == zkv_integer &&
                          static_cast<const ZKVInteger&>(value).inq_style() == ZKVInteger::style_char &&
                          all_fit_char_literals(static_cast<const ZKVInteger&>(value));
    if (kind < zkv_integer || kind > zkv_object) {
        if (report_program_error(ZWideString(u"Unknown ZKV type."), "ZKVDWAscii", 145))
            program_error_break();
        return;
    }
    if (count == 1) {
        write_element(value, 0, as_chars);
        if (kind != zkv_kvd)
            out << ";\n";
        return;
    }
    out << "[";
    const bool numbers = kind == zkv_integer || kind == zkv_float;
    if (!numbers)
        out << "\n";
    if (count == 0) {
        static const char* const markers[] = {"*I", "*F", "*S", "*D", "*O", "*O"};
        out << markers[kind] << "]\n";
        return;
    }
    const int per_line = numbers ? 8 : 1;
    int on_line = 0;
    bool broke_line = false;
    for (int i = 0; i < count; ++i) {
        write_element(value, i, as_chars);
        if (i + 1 == count)
            break;
        if (++on_line == per_line) {
            out << ",\n";
            on_line = 0;
            broke_line = true;
        } else {
            out << ", ";
        }
    }
    if (broke_line)
        out << "\n";
    out << "]\n";
}

void ZKVDWAscii::write_element(const ZKV& value, int index, bool as_chars)
{
    switch (value.inq_kind()) {
    case zkv_integer:
        write_integer(static_cast<const ZKVInteger&>(value), index, as_chars);
        break;
    case zkv_float:
        write_float(static_cast<const ZKVFloat&>(value), index);
        break;
    case zkv_string:
        write_string(static_cast<const ZKVString&>(value)[index]);
        break;
    case zkv_data:
        write_block(static_cast<const ZKVData&>(value)[index]);
        break;
    case zkv_kvd: {
        const ZKVD* dictionary = static_cast<const ZKVKVD&>(value)[index];
        write_dictionary(dictionary ? *dictionary : ZKVD());
        break;
    }
    case zkv_object:
        out << "@" << static_cast<const ZKVObjectPtr&>(value).inq_id();
        break;
    default:
        break;
    }
}

void ZKVDWAscii::write_integer(const ZKVInteger& value, int index, bool as_chars)
{
    const int32_t v = value.inq_element(index);
    const int style = value.inq_style();
    if (as_chars) {
        // Escapes that the reader's backslash rule turns back into the byte.
        const char c = static_cast<char>(v);
        out << '\'';
        if (c == '\\' || c == '\'')
            out << '\\' << c;
        else if (c == '\n')
            out << "\\n";
        else
            out << c;
        out << '\'';
        return;
    }
    if ((style == ZKVInteger::style_binary || style == ZKVInteger::style_hex) && v >= 0) {
        // With the radix prefix the reader converts the digits correctly.
        const int radix = style == ZKVInteger::style_binary ? 2 : 16;
        out << (radix == 2 ? "0b" : "0x");
        const int saved = out.inq_radix();
        out.set_radix(radix);
        out << static_cast<unsigned int>(v);
        out.set_radix(saved);
        return;
    }
    const int saved = out.inq_radix();
    out.set_radix(10);
    if (value.is_unsigned() && v >= 0)
        out << static_cast<unsigned int>(v);
    else
        out << static_cast<int>(v);  // unsigned values above 2^31 - 1 keep their bits
    out.set_radix(saved);
}

void ZKVDWAscii::write_float(const ZKVFloat& value, int index)
{
    // Infinities and NaN have no text form; the dictionary was refused
    // before anything was written.
    const double x = value[index];
    const int mode = value.inq_mode();
    const double magnitude = std::fabs(x);
    bool exponent_form = mode == ZKVFloat::mode_exponent ||
                         (mode != ZKVFloat::mode_fixed && (magnitude < 0.001 || magnitude >= 1000.0));
    // More digits than give the value back exactly change nothing that is
    // read, so the precision is cut to that many; a larger one could only
    // overrun the formatter. In the fixed form a tiny value may need more
    // digits than the formatter takes: it is written exactly in the
    // exponent form instead.
    const int precision = std::max(0, value.inq_precision());
    int digits = std::min(precision, exact_significant_digits);
    if (!exponent_form) {
        const int exponent = decimal_exponent(magnitude);
        const int needed = std::max(0, exact_significant_digits - exponent);
        digits = std::min(precision, needed);
        if (std::abs(exponent) + digits > max_fixed_digits) {
            exponent_form = true;
            digits = exact_significant_digits;
        }
    }
    const uint32_t saved_flags = out.inq_format_flags();
    const int saved_precision = out.inq_precision();
    const int saved_width = out.inq_width();
    out.set_width(0);
    if (exponent_form)
        out.set_format_flags(ZWStream::flag_scientific);
    else
        out.clear_flags(ZWStream::flag_scientific);
    out.set_precision(digits);
    // The number formatter drops the sign of a negative zero.
    if (x == 0.0 && std::signbit(x))
        out << '-';
    out << x;
    out.clear_flags(ZWStream::flag_scientific);
    out.set_format_flags(saved_flags & ZWStream::flag_scientific);
    out.set_precision(saved_precision);
    out.set_width(saved_width);
}

void ZKVDWAscii::write_string(const ZString& text)
{
    out << '"';
    const char* p = text.inq_data();
    const int length = text.inq_length();
    int start = 0;
    for (int i = 0; i < length; ++i) {
        const char* escape = nullptr;
        switch (p[i]) {
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        default:
            continue;
        }
        if (i > start)
            out.write(p + start, i - start);
        out << escape;
        start = i + 1;
    }
    if (length > start)
        out.write(p + start, length - start);
    out << '"';
}

void ZKVDWAscii::write_block(const ZData& block)
{
    static const char digits[] = "0123456789ABCDEF";
    const int size = block.inq_size();
    if (size == 0) {
        out << "$*";
        return;
    }
    if (size > 16)
        out << "\n";
    char run[1 + 32];
    for (int start = 0; start < size; start += 16) {
        if (start > 0)
            out << "\n";
        const int n = std::min(16, size - start);
        run[0] = '$';
        for (int i = 0; i < n; ++i) {
            const uint8_t b = block[start + i];
            run[1 + 2 * i] = digits[b >> 4];
            run[2 + 2 * i] = digits[b & 15];
        }
        out.write(run, 1 + 2 * n);
    }
}
