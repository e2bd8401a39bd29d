/*
 * Parses the text form of a dictionary from a stream, choosing the kind of each value by its next
 * unread character. The inherited read_kvd drives it: read_key takes a name and its ':', then
 * read_value takes the value and comes back to read_kvd for nested dictionaries. Opening marks are
 * only peeked at when a kind is chosen; the reader of that element takes them, so a helper must
 * leave the stream where the next one expects it. Number texts are checked in full by the local
 * scanners before they are stored, and elements are charged to the memory limit of the base class.
 */
#include "foundation/kv/ZKVDRAscii.h"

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

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Code = ZKVDRException::Code;

// Accepts the space and the range from tab to carriage return, whatever the locale.
bool is_text_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Needs a zero-terminated text: the terminator is not white space, so the loop stops there at the
// latest.
const char* skip_text_space(const char* s)
{
    while (is_text_space(*s))
        ++s;
    return s;
}

// The integer at the start of a text: optional white space and '-', then
// decimal digits, 0x/0X and hexadecimal digits, or 0b/0B and binary digits.
// Overflow is detected digit by digit, so no run of digits can wrap round
// into the signed 32-bit range.
struct IntegerScan {
    bool has_digits = false;
    bool fits = true;
    // Meaningful only when has_digits and fits are both true.
    int32_t value = 0;
    const char* end = nullptr;  // just after the digits
};

IntegerScan scan_integer(const char* s)
{
    IntegerScan scan;
    s = skip_text_space(s);
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    int radix = 10;
    // The sign comes before the prefix, so "-0x10" gives -16. A prefix is used up even when no
    // digit follows, which leaves has_digits false: "0x" is refused, not read as 0.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s += 2;
    } else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        radix = 2;
        s += 2;
    }
    // The negative side reaches one further: "-2147483648" fits, "2147483648" does not.
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t value = 0;
    for (;; ++s) {
        int d;
        if (is_digit(*s))
            d = *s - '0';
        else if (*s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else if (*s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else
            break;
        // A digit outside the radix ends the number. "0b102" stops at the '2' with value 2, and
        // parse_int32 then refuses it for the text left over.
        if (d >= radix)
            break;
        scan.has_digits = true;
        // After an overflow the remaining digits are still stepped over, so end lies behind the
        // whole run, but value stops growing and stays far inside 64 bits.
        if (scan.fits) {
            value = value * radix + d;
            if (value > limit)
                scan.fits = false;
        }
    }
    scan.end = s;
    // Negating in 64 bits before narrowing lets 2147483648 become -2147483648 without overflow.
    scan.value = static_cast<int32_t>(negative ? -value : value);
    return scan;
}

// A whole integer text: the integer, then nothing but white space. Text
// after the digits ("1e5", "12abc") is a malformed number, not 1 or 12.
bool parse_int32(const char* s, int32_t& out)
{
    const IntegerScan scan = scan_integer(s);
    if (!scan.has_digits || !scan.fits || *skip_text_space(scan.end) != '\0')
        return false;
    // Written only on success; a refused text leaves out unchanged.
    out = scan.value;
    return true;
}

locale_t c_locale()
{
    // Created on the first call and kept for the life of the process, so callers must not free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// A whole floating-point text: optional white space, an optional sign,
// decimal digits with one '.', an optional exponent, then nothing but white
// space; the value must be finite (an exponent beyond the double range is an
// error; one below it gives the nearest value, 0 or a subnormal). Texts such
// as "1.2.3", "nan.0" or hexadecimal floating point are refused, and the
// conversion is the same under every locale.
bool parse_double(const char* s, double& out)
{
    const char* p = skip_text_space(s);
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (is_digit(*p)) {
        ++p;
        ++digits;
    }
    // The point is required, so "1e5" ends here. "5." and ".5" both pass, because digits counts
    // both sides of the point, while "." alone fails the check below.
    if (*p != '.')
        return false;
    ++p;
    while (is_digit(*p)) {
        ++p;
        ++digits;
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // strtod would read "1.0e" as 1.0 and stop at the 'e', so an exponent without digits has
        // to be refused here.
        if (!is_digit(*p))
            return false;
        while (is_digit(*p))
            ++p;
    }
    if (*skip_text_space(p) != '\0')
        return false;
    // The copy ends where the accepted syntax ends, so the conversion sees neither trailing white
    // space nor anything the scan did not check.
    const std::string number(start, p);
    const double value = strtod_l(number.c_str(), nullptr, c_locale());
    // "1.0e999" converts to infinity and is refused here.
    if (!std::isfinite(value))
        return false;
    out = value;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

ZKVDRAscii::ZKVDRAscii(ZRStream& stream) : ZKVDR(stream) {}

ZWideString ZKVDRAscii::describe() const
{
    return stream.inq_description(false);
}

// On a mismatch the character stays in the stream, which lets read_nested name it in its error.
bool ZKVDRAscii::begin_kvd()
{
    if (stream.skip_space_and_peek() != '{')
        return false;
    stream.get();
    return true;
}

bool ZKVDRAscii::end_kvd()
{
    if (stream.skip_space_and_peek() != '}')
        return false;
    stream.get();
    return true;
}

// Trimming makes a run of mere white space count as no key. Without a key, a '}' is left unread
// for end_kvd to take; anything else, such as a ':' with no name before it, is a missing key name.
bool ZKVDRAscii::read_key(ZString& key)
{
    ZString run;
    const int next = stream.read_phrase(run);
    run.trim();
    if (!run.is_empty()) {
        if (next != ':')
            fail(Code::code_missing_keyname, run);
        stream.get();
        key = run;
        return true;
    }
    if (next == '}')
        return false;
    fail(Code::code_missing_keyname);
}

void ZKVDRAscii::expect(const ZString& key, char expected)
{
    const int c = stream.skip_space_and_peek();
    // The cast matters where plain char is signed: a negative expected value would not match a
    // byte delivered as 0 to 255.
    if (c != static_cast<unsigned char>(expected))
        fail(Code::code_unexpected_character, key, c);
    stream.get();
}

// Takes the separator and returns it, so the array loops can stop at ']'. After a ',' they demand
// another element, which is why "[1,2,]" is refused.
int ZKVDRAscii::read_separator(const ZString& key)
{
    const int c = stream.skip_space_and_peek();
    if (c != ',' && c != ']')
        fail(Code::code_unexpected_character, key, c);
    stream.get();
    return c;
}

// Only peeks: the element readers take the opening mark themselves.
void ZKVDRAscii::expect_element_start(const ZString& key, char start)
{
    const int c = stream.skip_space_and_peek();
    if (c != static_cast<unsigned char>(start))
        fail(Code::code_unexpected_character, key, c);
}

ZKV* ZKVDRAscii::read_value(const ZString& key)
{
    const int c = stream.skip_space_and_peek();
    switch (c) {
    case '[':
        stream.get();
        return read_array(key);
    case '{':
        // The brace is still unread here because begin_kvd takes it. No ';' is expected after the
        // closing brace.
        return new ZKVKVD(key, read_nested(key));
    case '"': {
        ZString text = read_string_element(key);
        expect(key, ';');
        return new ZKVString(key, text);
    }
    case '$': {
        ZData block;
        read_block_element(key, block);
        expect(key, ';');
        return new ZKVData(key, block);
    }
    case '\'': {
        std::vector<int32_t> values(1, read_char_element(key));
        expect(key, ';');
        return new ZKVInteger(key, std::move(values), false, ZKVInteger::style_char, 0);
    }
    case '@':
        return read_reference(key);
    default: {
        // Unknown lets the one number decide between the integer and the floating-point value
        // class.
        NumberSort sort = NumberSort::unknown;
        std::vector<int32_t> integers;
        std::vector<double> floats;
        read_number(key, sort, integers, floats);
        expect(key, ';');
        if (sort == NumberSort::floating)
            return new ZKVFloat(key, std::move(floats), ZKVFloat::mode_auto, 6);
        return new ZKVInteger(key, std::move(integers), false, ZKVInteger::style_decimal, 0);
    }
    }
}

// Goes through read_kvd, so nested dictionaries count against the same depth and memory limits. A
// null result means no '{' was found and becomes an error, so callers always get a dictionary.
ZKVD* ZKVDRAscii::read_nested(const ZString& key)
{
    ZKVD* dictionary = read_kvd();
    if (dictionary == nullptr)
        fail(Code::code_unexpected_character, key, stream.skip_space_and_peek());
    return dictionary;
}

ZKV* ZKVDRAscii::read_array(const ZString& key)
{
    // The first element fixes the kind of the whole array. A bare "[]" lands in the number branch
    // and fails as a bad integer; an empty array has to name its kind, as in "[*I]".
    const int first = stream.skip_space_and_peek();
    switch (first) {
    case '*':
        return read_typed_empty_array(key);
    case '@':
        // References exist only as single values; an array of them fails in
        // the reference reader, which wants its ';'.
        return read_reference(key);
    case '{': {
        // Owns the finished dictionaries while later ones are read, so a failure halfway destroys
        // them.
        std::vector<std::unique_ptr<ZKVD>> dictionaries;
        for (;;) {
            expect_element_start(key, '{');
            // Two pointers for each element: one in this growing vector, one in the list handed to
            // the value.
            charge(2 * sizeof(ZKVD*), key);
            dictionaries.emplace_back(read_nested(key));
            if (read_separator(key) == ']')
                break;
        }
        auto* list = new std::vector<ZKVD*>();
        // With the room reserved, push_back does not allocate, so it cannot throw after a
        // dictionary has been released.
        list->reserve(dictionaries.size());
        for (auto& d : dictionaries)
            list->push_back(d.release());
        return new ZKVKVD(key, list);
    }
    case '"': {
        std::vector<ZString> strings;
        for (;;) {
            expect_element_start(key, '"');
            strings.push_back(read_string_element(key));
            if (read_separator(key) == ']')
                break;
        }
        return new ZKVString(key, std::move(strings));
    }
    case '$': {
        std::vector<ZData> blocks;
        for (;;) {
            expect_element_start(key, '$');
            blocks.emplace_back();
            read_block_element(key, blocks.back());
            if (read_separator(key) == ']')
                break;
        }
        return new ZKVData(key, std::move(blocks));
    }
    case '\'': {
        std::vector<int32_t> values;
        for (;;) {
            expect_element_start(key, '\'');
            values.push_back(read_char_element(key));
            if (read_separator(key) == ']')
                break;
        }
        return new ZKVInteger(key, std::move(values), false, ZKVInteger::style_char, 0);
    }
    default: {
        NumberSort sort = NumberSort::unknown;
        std::vector<int32_t> integers;
        std::vector<double> floats;
        for (;;) {
            // read_number tests the very first byte for '-', so white space after a ',' must be
            // gone before it runs.
            stream.skip_space();
            read_number(key, sort, integers, floats);
            if (read_separator(key) == ']')
                break;
        }
        if (sort == NumberSort::floating)
            return new ZKVFloat(key, std::move(floats), ZKVFloat::mode_auto, 6);
        return new ZKVInteger(key, std::move(integers), false, ZKVInteger::style_decimal, 0);
    }
    }
}

ZKV* ZKVDRAscii::read_typed_empty_array(const ZString& key)
{
    stream.get();  // '*'
    ZString text;
    const int end = stream.read_until("]", text);
    if (end != ']')
        fail(Code::code_unexpected_character, key, end);
    stream.get();
    // Only the first character counts, so text after the kind letter is ignored. An empty "[*]" is
    // reported as an unexpected ']'.
    const char kind = text.is_empty() ? ']' : text.inq_data()[0];
    switch (kind) {
    case 'D':
        return new ZKVData(key, std::vector<ZData>());
    case 'F':
        return new ZKVFloat(key, std::vector<double>(), ZKVFloat::mode_auto, 6);
    case 'I':
        return new ZKVInteger(key, std::vector<int32_t>(), false, ZKVInteger::style_decimal, 0);
    case 'O':
        return new ZKVKVD(key, new std::vector<ZKVD*>());
    case 'S':
        return new ZKVString(key, ZStringArray());
    default:
        fail(Code::code_unexpected_character, key, kind);
    }
}

ZKV* ZKVDRAscii::read_reference(const ZString& key)
{
    stream.get();  // '@'
    ZString text;
    // Stopping at ',', ']' and the line end as well keeps a reference without its ';' from
    // swallowing the text that follows; only a stop at ';' is accepted.
    const int end = stream.read_until(",];\n", text);
    int32_t id = 0;
    if (end != ';' || !parse_int32(text.inq_data() ? text.inq_data() : "", id))
        fail(Code::code_bad_reference, key);
    stream.get();
    return new ZKVObjectPtr(key, id);
}

// Reads one number and appends it to the vector of its sort. The first call sets sort and later
// calls must agree with it, so "[1, 2.5]" and "[1.0, 2]" both fail as mixed types.
void ZKVDRAscii::read_number(const ZString& key, NumberSort& sort, std::vector<int32_t>& integers,
                             std::vector<double>& floats)
{
    ZString text;
    // A number is always followed by ',', ']' or ';': at the end of the data
    // the end is what is wrong, not the digits.
    if (stream.read_until(",];", text) < 0)
        fail(Code::code_unexpected_character, key, -1);
    const char* bytes = text.inq_data() ? text.inq_data() : "";
    // The point alone decides: "1e5" counts as an integer text and is then refused as malformed.
    const bool is_float = std::strchr(bytes, '.') != nullptr;
    int32_t integer = 0;
    const bool is_integer = !is_float && parse_int32(bytes, integer);
    // A negative element must start as an integer before its sort is looked
    // at; for a floating-point text only its digits before the point count.
    if (bytes[0] == '-' && !(is_float ? scan_integer(bytes).has_digits : is_integer))
        fail(Code::code_bad_integer, key);
    if (sort == NumberSort::unknown)
        sort = is_float ? NumberSort::floating : NumberSort::integer;
    else if ((sort == NumberSort::floating) != is_float)
        fail(Code::code_mixed_types, key);
    if (is_float) {
        double value = 0.0;
        if (!parse_double(bytes, value))
            fail(Code::code_bad_float, key);
        charge(sizeof(double), key);
        floats.push_back(value);
    } else {
        if (!is_integer)
            fail(Code::code_bad_integer, key);
        charge(sizeof(int32_t), key);
        integers.push_back(integer);
    }
}

ZString ZKVDRAscii::read_string_element(const ZString& key)
{
    stream.get();  // the opening double quote
    ZString text;
    // The line end also stops the search, so a missing closing quote fails on its own line instead
    // of running into later entries.
    if (stream.read_until("\"\n", text) != '"')
        fail(Code::code_unexpected_character, key, '"');
    stream.get();
    // Room in the growing list of an array and in the value.
    charge(2 * (string_cost + text.inq_length() + 1), key);
    return text;
}

// Joins one or more runs of hexadecimal digits, each opened by '$', into a single block. With "$4a
// 4B$*" the first pass stores 0x4A and 0x4B and stops at the second '$'; the next pass finds an
// empty run before '*' and ends the block. A run that stops at any other character ends the block
// too, and that character is left for the caller to check.
void ZKVDRAscii::read_block_element(const ZString& key, ZData& block)
{
    std::string bytes;
    for (;;) {
        stream.get();  // '$'
        ZString run;
        const int next = stream.read_phrase(run);
        const char* p = run.inq_data() ? run.inq_data() : "";
        if (*p == '\0' && next == '*') {
            stream.get();
            break;
        }
        while (*p) {
            if (is_text_space(*p)) {
                ++p;
                continue;
            }
            const int high = hex_value(*p);
            if (high < 0)
                fail(Code::code_unexpected_character, key, *p);
            ++p;
            // Both digits of a byte must stand together: white space or the end of the run between
            // them is an odd digit count, even if another run follows.
            if (*p == '\0' || is_text_space(*p))
                fail(Code::code_odd_hex_digits, key);
            const int low = hex_value(*p);
            if (low < 0)
                fail(Code::code_unexpected_character, key, *p);
            ++p;
            // For "4a" this is 4 * 16 + 10 = 74.
            bytes.push_back(static_cast<char>(high * 16 + low));
        }
        if (next != '$')
            break;
    }
    charge(block_cost + int64_t(bytes.size()), key);
    // Exactly the bytes read: an element of a few characters keeps a few
    // bytes, not a growth reserve.
    block.assign(bytes.data(), static_cast<int>(bytes.size()));
}

int ZKVDRAscii::read_char_element(const ZString& key)
{
    stream.get();  // the opening single quote
    ZString text;
    const int end = stream.read_until("'\n", text);
    const int length = text.inq_length();
    // An empty element is refused. One character is accepted whatever stopped the search, but a
    // longer text needs its closing quote, and then only its first byte is used: 'ab' gives 97.
    if (length == 0 || (length != 1 && end != '\''))
        fail(Code::code_unexpected_character, key, end);
    // Going through signed char gives the same number on every platform: byte 0xE9 becomes -23,
    // whether or not plain char is signed.
    const int value = static_cast<signed char>(text.inq_data()[0]);
    charge(sizeof(int32_t), key);
    // Whatever comes next stands for the closing quote.
    stream.skip_space();
    stream.get();
    return value;
}
