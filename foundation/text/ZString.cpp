// ZString: narrow strings with exact-size buffers, appended to as a stream.
// Case changes and white space look only at ASCII bytes, so UTF-8 text keeps
// its multi-byte characters under every locale.
#include "foundation/text/ZString.h"

#include "foundation/text/ZTextAlgorithms.h"
#include "foundation/text/ZWideString.h"

#include <cstring>
#include <string>

namespace {

bool is_byte_space(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 128 && (u == ' ' || (u >= '\t' && u <= '\r'));
}

char lower_byte(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char upper_byte(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

// Takes ownership of buffer, which must be zero-terminated and come from new char[], since the
// destructor releases it with delete[].
ZString ZString::adopt(char* buffer)
{
    ZString s;
    s.m_data = buffer;
    return s;
}

// Callers finish the new buffer before the call, and only then is the old one freed here. The new
// text may therefore be made from the old, and an allocation that throws leaves the string
// unchanged.
void ZString::replace_buffer(char* buffer)
{
    delete[] m_data;
    m_data = buffer;
}

ZString::ZString(const char* text)
{
    if (text)
        m_data = ztext::copy_units(text, ztext::length(text));
}

ZString::ZString(const char* text, int count) : m_data(ztext::copy_up_to(text, count))
{
}

ZString::ZString(const char* text, int start, int count)
{
    // A negative start counts from the end: on hello, start -3 and count 2 give ll. A start before
    // the text uses up count, so -7 and 4 give he. An empty result leaves m_data null.
    int first, n;
    if (text && ztext::substring_range(ztext::length(text), start, count, first, n))
        m_data = ztext::copy_units(text + first, n);
}

ZString::ZString(const ZString& other, int count) : ZString(other.m_data, count)
{
}

ZString::ZString(const ZString& other, int start, int count) : ZString(other.m_data, start, count)
{
}

ZString::ZString(int count, char c) : m_data(ztext::filled(count, c))
{
}

ZString::ZString(const ZWideString& text)
{
    const std::string utf8 = text.to_utf8();
    if (utf8.size() > size_t(INT32_MAX - 1))
        ztext::throw_text_too_long();
    m_data = ztext::copy_units(utf8.data(), int(utf8.size()));
}

ZString::ZString(const char16_t* text)
    : m_data(ztext::converted<char>(text, [](char16_t u) { return u > 255 ? '?' : char(u); }))
{
}

ZString::ZString(const ZString& other) : ZWStream()
{
    if (other.m_data)
        m_data = ztext::copy_units(other.m_data, other.inq_length());
}

ZString::ZString(ZString&& other) noexcept : ZWStream(), m_data(other.m_data)
{
    other.m_data = nullptr;
}

ZString::~ZString()
{
    delete[] m_data;
}

ZString& ZString::operator=(const ZString& other)
{
    if (this != &other)
        replace_buffer(other.m_data ? ztext::copy_units(other.m_data, other.inq_length()) : nullptr);
    return *this;
}

ZString& ZString::operator=(ZString&& other) noexcept
{
    // Moving a string onto itself would otherwise free its text and leave it null.
    if (this != &other) {
        delete[] m_data;
        m_data = other.m_data;
        other.m_data = nullptr;
    }
    return *this;
}

ZString& ZString::operator=(const char* text)
{
    // The text may lie inside this string's buffer: copy before releasing.
    replace_buffer(text ? ztext::copy_units(text, ztext::length(text)) : nullptr);
    return *this;
}

void ZString::clear()
{
    replace_buffer(nullptr);
    reset_format();
}

// Each call allocates a buffer of the exact new size and copies the old text into it, so many
// small writes cost a copy each. bytes may point into this string, because the old buffer is freed
// last.
bool ZString::write(const void* bytes, int length)
{
    if (!bytes || length <= 0)
        return true;
    replace_buffer(ztext::joined(m_data, inq_length(), static_cast<const char*>(bytes), length));
    return true;
}

void ZString::write(ZWStream& stream) const
{
    stream.write_string(*this);
}

ZString& ZString::operator+=(const ZString& other)
{
    // A null string takes over the form of other: null plus an allocated empty string becomes
    // allocated, null plus null stays null.
    if (!m_data) {
        *this = other;
        return *this;
    }
    if (!other.m_data)
        return *this;
    write(other.m_data, other.inq_length());
    return *this;
}

ZString& ZString::operator+=(const char* text)
{
    return *this += ZString(text);
}

ZString& ZString::operator+=(char c)
{
    return *this += ZString(&c, 1);
}

// Leaves the string allocated even when nothing is appended, unlike write(). With count 4, the
// bytes a, b, 0, c append only ab.
void ZString::append(const char* bytes, int count)
{
    if (!bytes || count == 0) {
        if (!m_data)
            m_data = ztext::copy_units("", 0);
        return;
    }
    int n = 0;
    while ((count < 0 || n < count) && bytes[n])
        ++n;
    if (n == 0) {
        if (!m_data)
            m_data = ztext::copy_units("", 0);
        return;
    }
    write(bytes, n);
}

// A null bytes with n above 0 gives n zero bytes. The buffer keeps all n bytes, but inq_length()
// counts only up to the first zero.
void ZString::assign_bytes(const char* bytes, int n)
{
    if (n < 0)
        n = 0;
    char* copy = new char[size_t(n) + 1];
    if (bytes && n > 0)
        std::memcpy(copy, bytes, size_t(n));
    else if (n > 0)
        std::memset(copy, 0, size_t(n));
    copy[n] = 0;
    replace_buffer(copy);
}

// Bytes compare as unsigned char, as strcmp does.
int ZString::compare(const ZString& other) const
{
    return ztext::compare<unsigned char>(m_data, other.m_data, ztext::same_unit<char>);
}

int ZString::compare_no_case(const ZString& other) const
{
    // Mapping to lower case decides where the characters between Z and a sort: _ comes before Z
    // here but after it in compare().
    return ztext::compare<unsigned char>(m_data, other.m_data, lower_byte);
}

bool ZString::equals_no_case(const ZString& other) const
{
    return compare_no_case(other) == 0;
}

// The length is not stored; every call walks the text to its first zero byte.
int ZString::inq_length() const
{
    return ztext::length(m_data);
}

char ZString::inq_char(int index) const
{
    if (index < 0 || index >= inq_length())
        return 0;
    return m_data[index];
}

int ZString::find(const ZString& pattern, int start) const
{
    return ztext::find(m_data, inq_length(), pattern.m_data, pattern.inq_length(), start);
}

int ZString::find_char(char c, int start) const
{
    return ztext::find_unit(m_data, inq_length(), c, start);
}

int ZString::find_last_char(char c) const
{
    return ztext::find_last_unit(m_data, inq_length(), c);
}

ZString ZString::inq_substring(int start, int count) const
{
    return ZString(*this, start, count);
}

ZString ZString::inq_left(int n) const
{
    return ztext::left<ZString>(m_data, inq_length(), n, adopt);
}

ZString ZString::inq_right(int n) const
{
    return ztext::right(*this, m_data, inq_length(), n, adopt);
}

ZString ZString::inq_middle(int index, int count) const
{
    // A range past the end returns the whole string instead of a shortened slice: on hello, index
    // 3 and count 4 give hello, where inq_substring() gives lo.
    return ztext::middle(*this, m_data, inq_length(), index, count, adopt);
}

void ZString::trim()
{
    if (!ztext::trim_in_place(m_data, inq_length(), is_byte_space))
        replace_buffer(nullptr);
}

void ZString::to_lower()
{
    ztext::map_in_place(m_data, lower_byte);
}

void ZString::to_upper()
{
    ztext::map_in_place(m_data, upper_byte);
}

void ZString::replace_all(const ZString& pattern, const ZString& replacement)
{
    const int pl = pattern.inq_length();
    // An empty pattern would match without moving forward, so the search would never end.
    if (pl == 0 || !m_data)
        return;
    // Matches are taken from the left without overlap and inserted text is not searched again:
    // replacing aa by b turns aaa into ba.
    replace_buffer(ztext::replace_all(m_data, inq_length(), pattern.m_data, pl, replacement.m_data,
                                      replacement.inq_length()));
}

void ZString::convert_newlines_to_crlf()
{
    // A line feed that already follows a carriage return gets another one, so mixed text must go
    // through remove_carriage_returns() first.
    replace_all(ZString("\n"), ZString("\r\n"));
}

void ZString::remove_carriage_returns()
{
    replace_all(ZString("\r"), ZString());
}

bool ZString::to_double(double& out) const
{
    if (!m_data)
        return false;
    const char* p = m_data;
    while (*p && is_byte_space(*p))
        ++p;
    return ztext::parse_double(p, out);
}

bool ZString::to_int64(int64_t& out, int* radix) const
{
    // out and radix are set only on success. -0x10 gives -16 with radix 16, and 12abc gives 12.
    return ztext::parse_int64(m_data, out, radix, is_byte_space);
}

bool ZString::to_int32(int32_t& out) const
{
    // Fails outside the signed 32-bit range: 0xFFFFFFFF is refused here but read by to_uint32() as
    // 4294967295.
    return ztext::to_int32(*this, out);
}

bool ZString::to_uint32(uint32_t& out) const
{
    return ztext::to_uint32(*this, out);
}

bool operator==(const ZString& a, const ZString& b)
{
    return a.compare(b) == 0;
}

bool operator!=(const ZString& a, const ZString& b)
{
    return a.compare(b) != 0;
}

bool operator==(const ZString& a, const char* b)
{
    // Compares with b in place, without a copy; a null b equals an empty string.
    return ztext::compare<unsigned char>(a.inq_data(), b, ztext::same_unit<char>) == 0;
}

bool operator!=(const ZString& a, const char* b)
{
    return !(a == b);
}

bool operator<(const ZString& a, const ZString& b)
{
    return a.compare(b) < 0;
}

bool operator>(const ZString& a, const ZString& b)
{
    return a.compare(b) > 0;
}

ZString operator+(const ZString& a, const ZString& b)
{
    ZString r(a);
    r += b;
    return r;
}

ZString operator+(const ZString& a, const char* b)
{
    return a + ZString(b);
}

ZString operator+(const char* a, const ZString& b)
{
    return ZString(a) + b;
}

ZString operator+(const ZString& a, char c)
{
    return a + ZString(&c, 1);
}
