// ZWideString: UTF-16 strings with exact-size buffers. Case changes and white
// space follow the C runtime's wide classification of each unit.
#include "foundation/text/ZWideString.h"

#include "foundation/text/ZTextAlgorithms.h"

#include <QString>

#include <cwctype>
#include <string>
#include <utility>

namespace {

// One classification serves trim, to_int64 and to_double, so all three agree on what counts as
// white space. It follows the current C locale and sees a surrogate half as a unit of its own.
bool is_wide_space(char16_t u)
{
    return std::iswspace(wint_t(u)) != 0;
}

char16_t lower_unit(char16_t u)
{
    const wint_t r = std::towlower(wint_t(u));
    // The runtime may return a value wider than 16 bits, which the cast would cut to an unrelated
    // unit; such a unit keeps its old value. One unit always gives one unit, so case changes can
    // work in place.
    return r <= 0xFFFF ? char16_t(r) : u;
}

char16_t upper_unit(char16_t u)
{
    const wint_t r = std::towupper(wint_t(u));
    return r <= 0xFFFF ? char16_t(r) : u;
}

// Decodes UTF-8 strictly: overlong forms, surrogates, values above 0x10FFFF
// and truncated sequences are rejected. Appends UTF-16 units to out.
bool decode_utf8(const unsigned char* s, size_t n, std::u16string& out)
{
    // Units decoded before an error stay in out, so a caller has to discard out when the result is
    // false, as from_utf8 does.
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        uint32_t cp;
        int extra;
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 could only begin overlong forms of values below 0x80.
            // Starting the range at 0xC2 rejects them here, which is why the overlong test further
            // down has no case for extra == 1.
            cp = b & 0x1F;
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            extra = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // The bound is tested before each continuation byte is read, so a sequence cut off by
            // the end of the text fails without reading past it.
            if (i + size_t(k) >= n)
                return false;
            const unsigned char c = s[i + size_t(k)];
            if ((c & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six low bits. For E2 82 AC, cp goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone can't settle these cases: E0 80 80 decodes to 0, an overlong form,
        // and F4 90 80 80 decodes to 0x110000, just above the last code point.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return false;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into two halves. 0x1F600 becomes
            // 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give
            // 0xDE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += size_t(extra) + 1;
    }
    return true;
}

// Expects a code point up to 0x10FFFF that is not a surrogate. It tests neither; to_utf8 replaces
// lone surrogates before calling.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

ZWideString decimal_text(int value)
{
    // The digits and the sign are ASCII, so the Latin-1 constructor widens them unchanged; the
    // smallest int needs no special case.
    const std::string digits = std::to_string(value);
    return ZWideString(digits.c_str());
}

} // namespace

// The left, right and middle helpers receive this function as an argument, so that they can turn a
// buffer into a string without access to the private member.
ZWideString ZWideString::adopt(char16_t* buffer)
{
    ZWideString s;
    s.m_data = buffer;
    return s;
}

ZWideString::ZWideString(const char16_t* text)
{
    if (text)
        m_data = ztext::copy_units(text, ztext::length(text));
}

ZWideString::ZWideString(const char16_t* text, int count) : m_data(ztext::copy_up_to(text, count))
{
}

ZWideString::ZWideString(const char16_t* text, int start, int count)
{
    // Both stay uninitialised unless substring_range returns true. The short-circuit keeps them
    // unread otherwise, and the string then stays null through its member initialiser.
    int first, n;
    if (text && ztext::substring_range(ztext::length(text), start, count, first, n))
        m_data = ztext::copy_units(text + first, n);
}

ZWideString::ZWideString(const ZWideString& other, int count)
    : ZWideString(other.m_data, count)
{
}

ZWideString::ZWideString(const ZWideString& other, int start, int count)
    : ZWideString(other.m_data, start, count)
{
}

ZWideString::ZWideString(int count, char16_t unit) : m_data(ztext::filled(count, unit))
{
}

// The step through unsigned char matters where char is signed: byte 0xE9 must become 0x00E9, not
// the sign-extended 0xFFE9.
ZWideString::ZWideString(const char* latin1)
    : m_data(ztext::converted<char16_t>(latin1, [](char c) { return char16_t(static_cast<unsigned char>(c)); }))
{
}

ZWideString::ZWideString(const QString& text)
{
    // No length is stored with the buffer, so if the QString holds a zero unit inside, later
    // queries see the text end there.
    m_data = ztext::copy_units(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

ZWideString::ZWideString(const ZWideString& other)
{
    if (other.m_data)
        m_data = ztext::copy_units(other.m_data, other.inq_length());
}

ZWideString::ZWideString(ZWideString&& other) noexcept : m_data(other.m_data)
{
    // Leaves the source a valid null string; otherwise both destructors would delete the same
    // buffer.
    other.m_data = nullptr;
}

ZWideString::~ZWideString()
{
    delete[] m_data;
}

ZWideString ZWideString::from_utf8(const char* text)
{
    if (!text)
        return ZWideString();
    std::u16string units;
    if (!decode_utf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text), units))
        return ZWideString();
    // Lengths are int throughout. The limit keeps the cast below exact and leaves room to count
    // the terminating zero.
    if (units.size() > size_t(INT32_MAX - 1))
        ztext::throw_text_too_long();
    return adopt(ztext::copy_units(units.data(), int(units.size())));
}

ZWideString ZWideString::from_utf8(const std::string& text)
{
    // Like the zero-terminated form: the text ends at its first zero byte.
    return from_utf8(text.c_str());
}

ZWideString& ZWideString::operator=(const ZWideString& other)
{
    if (this != &other) {
        // Copying before the delete means that an allocation failure leaves this string with its
        // old text. A null source stays null instead of becoming an allocated empty string.
        char16_t* copy = other.m_data ? ztext::copy_units(other.m_data, other.inq_length()) : nullptr;
        delete[] m_data;
        m_data = copy;
    }
    return *this;
}

ZWideString& ZWideString::operator=(ZWideString&& other) noexcept
{
    // Without this test, moving a string onto itself would delete its text and leave it null.
    if (this != &other) {
        delete[] m_data;
        m_data = other.m_data;
        other.m_data = nullptr;
    }
    return *this;
}

ZWideString& ZWideString::operator=(const char16_t* text)
{
    // The text may point into this string's own buffer: copy it first.
    char16_t* copy = text ? ztext::copy_units(text, ztext::length(text)) : nullptr;
    delete[] m_data;
    m_data = copy;
    return *this;
}

void ZWideString::clear()
{
    delete[] m_data;
    m_data = nullptr;
}

ZWideString& ZWideString::operator+=(const ZWideString& other)
{
    // Appending to a null string takes over the other's form as well: null plus an allocated empty
    // string gives an allocated empty string.
    if (!m_data) {
        *this = other;
        return *this;
    }
    if (!other.m_data)
        return *this;
    // The old buffer is deleted only after the joined one is built, so s += s works although both
    // arguments are the same buffer.
    char16_t* joined = ztext::joined(m_data, inq_length(), other.m_data, other.inq_length());
    delete[] m_data;
    m_data = joined;
    return *this;
}

ZWideString& ZWideString::operator+=(const char16_t* text)
{
    // The temporary holds its own copy, so text may point into this string. A null pointer makes a
    // null temporary, which adds nothing.
    return *this += ZWideString(text);
}

ZWideString& ZWideString::operator+=(char16_t unit)
{
    // The count of 1 is required: a single unit on the stack has no terminating zero after it.
    return *this += ZWideString(&unit, 1);
}

ZWideString& ZWideString::operator+=(char byte)
{
    const char16_t unit = char16_t(static_cast<unsigned char>(byte));
    return *this += ZWideString(&unit, 1);
}

ZWideString& ZWideString::operator+=(const char* latin1)
{
    return *this += ZWideString(latin1);
}

// The argument type decides the meaning: += 65 appends the two units of "65", while += 'A' picks
// the char overload and appends one unit.
ZWideString& ZWideString::operator+=(int value)
{
    return *this += decimal_text(value);
}

int ZWideString::compare(const ZWideString& other) const
{
    return ztext::compare<char16_t>(m_data, other.m_data, ztext::same_unit<char16_t>);
}

int ZWideString::compare_no_case(const ZWideString& other) const
{
    // Shares lower_unit with to_lower, so folding goes unit by unit and depends on the C locale in
    // the same way.
    return ztext::compare<char16_t>(m_data, other.m_data, lower_unit);
}

bool ZWideString::equals_no_case(const ZWideString& other) const
{
    return compare_no_case(other) == 0;
}

int ZWideString::inq_length() const
{
    // The length is counted from the buffer at each call, so a loop should keep it in a local, as
    // to_utf8 does.
    return ztext::length(m_data);
}

char16_t ZWideString::inq_char(int index) const
{
    // This also covers a null buffer, whose length is 0. No unit within the length is zero, so a
    // result of 0 always means an index out of range.
    if (index < 0 || index >= inq_length())
        return 0;
    return m_data[index];
}

QString ZWideString::to_qstring() const
{
    // Through QChar rather than fromUtf16, which would drop a leading BOM unit.
    return m_data ? QString(reinterpret_cast<const QChar*>(m_data), inq_length()) : QString();
}

std::string ZWideString::to_utf8() const
{
    std::string out;
    const int n = inq_length();
    // A lower bound only: one unit can take up to three bytes, and a surrogate pair takes four.
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const char16_t u = m_data[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && m_data[i + 1] >= 0xDC00 && m_data[i + 1] <= 0xDFFF) {
            // The reverse of the split in decode_utf8: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The extra increment then skips the low half, which would otherwise
            // be written again as a lone surrogate.
            append_utf8(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(m_data[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);  // a lone surrogate has no UTF-8 form
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

int ZWideString::find(const ZWideString& pattern, int start) const
{
    return ztext::find(m_data, inq_length(), pattern.m_data, pattern.inq_length(), start);
}

int ZWideString::find_char(char16_t unit, int start) const
{
    return ztext::find_unit(m_data, inq_length(), unit, start);
}

int ZWideString::find_last_char(char16_t unit) const
{
    return ztext::find_last_unit(m_data, inq_length(), unit);
}

ZWideString ZWideString::inq_substring(int start, int count) const
{
    return ZWideString(*this, start, count);
}

ZWideString ZWideString::inq_left(int n) const
{
    return ztext::left<ZWideString>(m_data, inq_length(), n, adopt);
}

ZWideString ZWideString::inq_right(int n) const
{
    return ztext::right(*this, m_data, inq_length(), n, adopt);
}

ZWideString ZWideString::inq_middle(int index, int count) const
{
    return ztext::middle(*this, m_data, inq_length(), index, count, adopt);
}

void ZWideString::trim()
{
    // When nothing is left the buffer is released, so the result is a null string like other
    // computed empty results.
    if (!ztext::trim_in_place(m_data, inq_length(), is_wide_space))
        clear();
}

void ZWideString::to_lower()
{
    ztext::map_in_place(m_data, lower_unit);
}

void ZWideString::to_upper()
{
    ztext::map_in_place(m_data, upper_unit);
}

void ZWideString::replace_all(const ZWideString& pattern, const ZWideString& replacement)
{
    const int pl = pattern.inq_length();
    if (pl == 0 || !m_data)
        return;  // nothing to look for; a null string stays null
    char16_t* out = ztext::replace_all(m_data, inq_length(), pattern.m_data, pl, replacement.m_data,
                                       replacement.inq_length());
    // Deleted only once the result exists, so pattern or replacement may be this very string.
    delete[] m_data;
    m_data = out;
}

void ZWideString::convert_newlines_to_crlf()
{
    // Every newline gains a carriage return, even one that already has it: "\r\n" becomes
    // "\r\r\n". Call remove_carriage_returns first when the text may hold mixed line ends.
    replace_all(ZWideString(u"\n"), ZWideString(u"\r\n"));
}

void ZWideString::remove_carriage_returns()
{
    replace_all(ZWideString(u"\r"), ZWideString());
}

bool ZWideString::to_double(double& out) const
{
    if (!m_data)
        return false;
    int i = 0;
    // White space is skipped on the wide units, before the ASCII cut, so leading spaces outside
    // ASCII don't end the number early.
    while (m_data[i] && is_wide_space(m_data[i]))
        ++i;
    // Numbers are ASCII: the first other unit ends the text to read.
    std::string ascii;
    for (; m_data[i] && m_data[i] < 0x80; ++i)
        ascii.push_back(char(m_data[i]));
    return ztext::parse_double(ascii.c_str(), out);
}

bool ZWideString::to_int64(int64_t& out, int* radix) const
{
    return ztext::parse_int64(m_data, out, radix, is_wide_space);
}

bool ZWideString::to_int32(int32_t& out) const
{
    return ztext::to_int32(*this, out);
}

bool ZWideString::to_uint32(uint32_t& out) const
{
    return ztext::to_uint32(*this, out);
}

bool operator==(const ZWideString& a, const ZWideString& b)
{
    return a.compare(b) == 0;
}

bool operator!=(const ZWideString& a, const ZWideString& b)
{
    return a.compare(b) != 0;
}

bool operator==(const ZWideString& a, const char16_t* b)
{
    // Compares against the raw pointer directly, which avoids allocating a temporary string for
    // each test.
    return ztext::compare<char16_t>(a.inq_data(), b, ztext::same_unit<char16_t>) == 0;
}

bool operator!=(const ZWideString& a, const char16_t* b)
{
    return !(a == b);
}

bool operator<(const ZWideString& a, const ZWideString& b)
{
    return a.compare(b) < 0;
}

bool operator>(const ZWideString& a, const ZWideString& b)
{
    return a.compare(b) > 0;
}

ZWideString operator+(const ZWideString& a, const ZWideString& b)
{
    // The sum is built in a copy, so neither operand changes, and the null and empty rules are
    // those of +=.
    ZWideString r(a);
    r += b;
    return r;
}

ZWideString operator+(const ZWideString& a, const char16_t* b)
{
    return a + ZWideString(b);
}

ZWideString operator+(const char16_t* a, const ZWideString& b)
{
    return ZWideString(a) + b;
}

ZWideString operator+(const ZWideString& a, char16_t unit)
{
    return a + ZWideString(&unit, 1);
}
