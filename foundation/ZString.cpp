// ZString: narrow strings with exact-size buffers, appended to as a stream.
// Case changes and white space look only at ASCII bytes, so UTF-8 text keeps
// its multi-byte characters under every locale.
#include "foundation/ZString.h"

#include "foundation/ZTextAlgorithms.h"
#include "foundation/ZWideString.h"

#include <cstring>
#include <string>

namespace {

// The cast matters where char is signed: a UTF-8 lead or continuation byte would otherwise be
// negative. The range '\t' to '\r' covers codes 9 to 13.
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

// Takes ownership of the buffer, which must come from new char[] and end in a zero byte, since the
// destructor uses delete[] and the length is found from the terminator.
ZString ZString::adopt(char* buffer)
{
    ZString s;
    s.m_data = buffer;
    return s;
}

// Frees the old buffer at once, so callers must finish reading from it, and build the new one,
// before they call. Null leaves the string without a buffer.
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

// A negative count takes the whole text, while a positive one is an upper limit: ("abc", 10) gives
// "abc". Null text or a count of 0 allocates nothing.
ZString::ZString(const char* text, int count)
{
    if (!text || count == 0)
        return;
    if (count < 0) {
        m_data = ztext::copy_units(text, ztext::length(text));
        return;
    }
    // The count is tested before the byte is read, so text of at least count bytes needs no
    // terminator.
    int n = 0;
    while (n < count && text[n])
        ++n;
    m_data = ztext::copy_units(text, n);
}

ZString::ZString(const char* text, int start, int count)
{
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

// A count of zero or less still allocates a buffer holding just the terminator, unlike the
// constructors that leave the pointer null.
ZString::ZString(int count, char c)
{
    if (count < 0)
        count = 0;
    m_data = new char[size_t(count) + 1];
    std::memset(m_data, c, size_t(count));
    m_data[count] = 0;
}

ZString::ZString(const ZWideString& text)
{
    const std::string utf8 = text.to_utf8();
    // Checked before the size is narrowed to int; the limit leaves room for the terminator within
    // the int range.
    if (utf8.size() > size_t(INT32_MAX - 1))
        ztext::throw_text_too_long();
    m_data = ztext::copy_units(utf8.data(), int(utf8.size()));
}

ZString::ZString(const char16_t* text)
{
    const int n = ztext::length(text);
    m_data = new char[size_t(n) + 1];
    // One unit becomes one byte, with no UTF-8 encoding: unit 233 becomes the single byte 0xE9,
    // and 0x20AC becomes '?'. A surrogate pair gives two question marks.
    for (int i = 0; i < n; ++i)
        m_data[i] = text[i] > 255 ? '?' : char(text[i]);
    m_data[n] = 0;
}

// The stream base starts fresh instead of being copied from other. A string without a buffer is
// copied as one without a buffer.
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
    // The copy is made before replace_buffer frees the old text, so a failed allocation leaves
    // this string as it was.
    if (this != &other)
        replace_buffer(other.m_data ? ztext::copy_units(other.m_data, other.inq_length()) : nullptr);
    return *this;
}

ZString& ZString::operator=(ZString&& other) noexcept
{
    // Without this test a self-move would free the buffer and then lose the text.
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

// Each call allocates a buffer of exactly the joined size, so many small writes copy the earlier
// text again each time. Appending 2 bytes to "abc" allocates 6. Nothing to write counts as success
// and leaves a null buffer null.
bool ZString::write(const void* bytes, int length)
{
    if (!bytes || length <= 0)
        return true;
    const int old = inq_length();
    // Summed in 64 bits, because two large int lengths could overflow before the comparison.
    if (int64_t(old) + length > INT32_MAX - 1)
        ztext::throw_text_too_long();
    char* joined = new char[size_t(old) + size_t(length) + 1];
    if (old > 0)
        std::memcpy(joined, m_data, size_t(old));
    std::memcpy(joined + old, bytes, size_t(length));
    joined[old + length] = 0;
    // The old buffer goes only after both copies, which is what lets a string be appended to
    // itself.
    replace_buffer(joined);
    return true;
}

void ZString::write(ZWStream& stream) const
{
    stream.write_string(*this);
}

ZString& ZString::operator+=(const ZString& other)
{
    // Assignment, not write, so that adding an empty string with a buffer gives this string a
    // buffer too; write would ignore the zero length.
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
    // The count of 1 is needed because &c points to a lone character with no terminator. A zero
    // character adds no text.
    return *this += ZString(&c, 1);
}

// Stops at count bytes or the first zero byte, whichever comes first; a negative count means up to
// the zero byte. Afterwards the string has a buffer even if nothing was added.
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

// Unlike append, copies exactly n bytes, zeros included, or n zero bytes when the source is null.
// inq_length still stops at the first zero, so the caller has to remember n.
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

int ZString::compare(const ZString& other) const
{
    const bool e1 = is_empty();
    const bool e2 = other.is_empty();
    // Settles empty strings first, keeping null pointers away from strcmp: two empties are equal,
    // and an empty one sorts before any text.
    if (e1 || e2)
        return e1 && e2 ? 0 : (e1 ? -1 : 1);
    const int r = std::strcmp(m_data, other.m_data);  // strcmp compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int ZString::compare_no_case(const ZString& other) const
{
    const bool e1 = is_empty();
    const bool e2 = other.is_empty();
    if (e1 || e2)
        return e1 && e2 ? 0 : (e1 ? -1 : 1);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_data);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other.m_data);
    // No length is needed, because the shorter string's terminator compares below any other byte:
    // "ab" against "ABC" ends at 0 against 'c' and gives -1.
    for (;; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(lower_byte(char(*a)));
        const unsigned char y = static_cast<unsigned char>(lower_byte(char(*b)));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

bool ZString::equals_no_case(const ZString& other) const
{
    return compare_no_case(other) == 0;
}

// Measured anew on every call, so loops here fetch it once beforehand.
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

// A negative start searches from the beginning; a start at or past the end finds nothing and gives
// -1.
int ZString::find_char(char c, int start) const
{
    const int n = inq_length();
    for (int i = start < 0 ? 0 : start; i < n; ++i)
        if (m_data[i] == c)
            return i;
    return -1;
}

int ZString::find_last_char(char c) const
{
    for (int i = inq_length() - 1; i >= 0; --i)
        if (m_data[i] == c)
            return i;
    return -1;
}

ZString ZString::inq_substring(int start, int count) const
{
    return ZString(*this, start, count);
}

ZString ZString::inq_left(int n) const
{
    const int L = inq_length();
    if (n > L)
        n = L;
    if (n <= 0)
        return ZString();
    return adopt(ztext::copy_units(m_data, n));
}

ZString ZString::inq_right(int n) const
{
    const int L = inq_length();
    if (n > L)
        return *this;
    if (n <= 0)
        return ZString();
    // For "hello" and n = 3 the copy starts at 5 - 3 = 2 and gives "llo".
    return adopt(ztext::copy_units(m_data + (L - n), n));
}

ZString ZString::inq_middle(int index, int count) const
{
    const int L = inq_length();
    // A range reaching past the end returns the whole string, not the remaining tail: index 3 with
    // count 5 on "hello" gives "hello". The 64-bit sum avoids overflow.
    if (int64_t(index) + count > L)
        return *this;
    // The part before the start is cut from the count: index -2 with count 4 becomes index 0 with
    // count 2.
    if (index < 0) {
        count += index;
        index = 0;
    }
    if (count <= 0)
        return ZString();
    return adopt(ztext::copy_units(m_data + index, count));
}

void ZString::trim()
{
    const int L = inq_length();
    int first = 0;
    while (first < L && is_byte_space(m_data[first]))
        ++first;
    int end = L;
    while (end > first && is_byte_space(m_data[end - 1]))
        --end;
    // Covers blank, empty and null strings alike, and must come before the terminator is written
    // below, which needs a buffer.
    if (end == first) {
        replace_buffer(nullptr);
        return;
    }
    // Shifts within the same buffer, where the ranges may overlap, hence memmove. For "  ab "
    // first is 2 and end is 4, so two bytes move and the terminator goes to index 2.
    if (first > 0)
        std::memmove(m_data, m_data + first, size_t(end - first));
    m_data[end - first] = 0;
}

void ZString::to_lower()
{
    for (char* p = m_data; p && *p; ++p)
        *p = lower_byte(*p);
}

void ZString::to_upper()
{
    for (char* p = m_data; p && *p; ++p)
        *p = upper_byte(*p);
}

void ZString::replace_all(const ZString& pattern, const ZString& replacement)
{
    const int pl = pattern.inq_length();
    // An empty pattern has no meaningful match, so the text stays as it is.
    if (pl == 0 || !m_data)
        return;
    replace_buffer(ztext::replace_all(m_data, inq_length(), pattern.m_data, pl, replacement.m_data,
                                      replacement.inq_length()));
}

// Expects bare newlines: an existing "\r\n" would become "\r\r\n", so carriage returns have to be
// removed beforehand.
void ZString::convert_newlines_to_crlf()
{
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
    return ztext::parse_int64(m_data, out, radix, is_byte_space);
}

bool ZString::to_int32(int32_t& out) const
{
    int64_t v;
    // The range tests run only once v has been set by a successful parse, and out keeps its value
    // on failure. "3000000000" is refused here but accepted by to_uint32, whose limit is
    // 4294967295.
    if (!to_int64(v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

bool ZString::to_uint32(uint32_t& out) const
{
    int64_t v;
    if (!to_int64(v) || v < 0 || v > int64_t(UINT32_MAX))
        return false;
    out = uint32_t(v);
    return true;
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
    const char* p = a.inq_data();
    // Null and "" count as equal on either side; past this point p is a real text, and only b
    // still needs a null test before strcmp.
    if (!p || !*p)
        return !b || !*b;
    return b && std::strcmp(p, b) == 0;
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
