#pragma once
// Text rules shared by ZString (bytes) and ZWideString (UTF-16 units): the
// substring rule, searching, replacing and integer parsing work the same on
// both. Internal to the foundation library.

#include <clocale>
#include <cstdint>
#include <cstring>
#include <locale.h>

namespace ztext {

// Throws the out-of-memory exception: a text would pass the 32-bit length.
[[noreturn]] void throw_text_too_long();

template <class C>
inline int length(const C* s)
{
    if (!s)
        return 0;
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

// A new zero-terminated array holding n units of s (s may be null when n is 0).
template <class C>
inline C* copy_units(const C* s, int n)
{
    C* buffer = new C[size_t(n) + 1];
    if (n > 0)
        std::memcpy(buffer, s, size_t(n) * sizeof(C));
    buffer[n] = 0;
    return buffer;
}

// Up to count units of text, stopping at a zero unit: count < 0 takes the
// whole text, 0 (or a null text) gives null.
template <class C>
inline C* copy_up_to(const C* text, int count)
{
    if (!text || count == 0)
        return nullptr;
    if (count < 0)
        return copy_units(text, length(text));
    int n = 0;
    while (n < count && text[n])
        ++n;
    return copy_units(text, n);
}

// count copies of c, always allocated.
template <class C>
inline C* filled(int count, C c)
{
    if (count < 0)
        count = 0;
    C* buffer = new C[size_t(count) + 1];
    for (int i = 0; i < count; ++i)
        buffer[i] = c;
    buffer[count] = 0;
    return buffer;
}

// Each unit of text mapped by convert, always allocated (a null text gives "").
template <class To, class From, class Convert>
inline To* converted(const From* text, Convert convert)
{
    const int n = length(text);
    To* buffer = new To[size_t(n) + 1];
    for (int i = 0; i < n; ++i)
        buffer[i] = convert(text[i]);
    buffer[n] = 0;
    return buffer;
}

// A new text of a's al units followed by b's bl units.
template <class C>
inline C* joined(const C* a, int al, const C* b, int bl)
{
    if (int64_t(al) + bl > INT32_MAX - 1)
        throw_text_too_long();
    C* buffer = new C[size_t(al) + size_t(bl) + 1];
    if (al > 0)
        std::memcpy(buffer, a, size_t(al) * sizeof(C));
    if (bl > 0)
        std::memcpy(buffer + al, b, size_t(bl) * sizeof(C));
    buffer[al + bl] = 0;
    return buffer;
}

// Compares unit by unit after map, as the unsigned type U, so that the
// terminator sorts first. Null and "" are both the empty text, which sorts
// before every other.
template <class U, class C, class Map>
inline int compare(const C* a, const C* b, Map map)
{
    const bool e1 = !a || !*a;
    const bool e2 = !b || !*b;
    if (e1 || e2)
        return e1 && e2 ? 0 : (e1 ? -1 : 1);
    for (;; ++a, ++b) {
        const U x = U(map(*a));
        const U y = U(map(*b));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

template <class C>
inline C same_unit(C c)
{
    return c;
}

// Applies the substring rule to a text of length L. Returns false when the
// result is empty (null); otherwise sets the first unit and the unit count.
inline bool substring_range(int L, int start, int count, int& out_start, int& out_count)
{
    if (start < 0) {
        start += L;
        if (start < 0) {
            if (count >= 0) {
                // A start before the text eats into the count; a count that is
                // used up gives nothing rather than turning into "to the end".
                count += start;
                if (count < 0)
                    count = 0;
            }
            start = 0;
        }
    }
    if (count >= 0) {
        if (count > L - start)
            count = L - start;
        if (count <= 0)
            return false;
    } else {
        if (start >= L)
            return false;
        count = L - start;
    }
    out_start = start;
    out_count = count;
    return true;
}

template <class C>
inline int find(const C* s, int L, const C* p, int pl, int start)
{
    if (L == 0)
        return -1;
    if (start < 0)
        start = 0;
    if (start >= L)
        return -1;
    if (pl == 0)
        return start;
    for (int i = start; i + pl <= L; ++i)
        if (std::memcmp(s + i, p, size_t(pl) * sizeof(C)) == 0)
            return i;
    return -1;
}

template <class C>
inline int find_unit(const C* s, int L, C c, int start)
{
    for (int i = start < 0 ? 0 : start; i < L; ++i)
        if (s[i] == c)
            return i;
    return -1;
}

template <class C>
inline int find_last_unit(const C* s, int L, C c)
{
    for (int i = L - 1; i >= 0; --i)
        if (s[i] == c)
            return i;
    return -1;
}

// inq_left, inq_right and inq_middle of a string whose units are data (L of
// them). A computed empty result is null; a slice that runs past the end is
// a copy of the string itself (self), keeping its form; adopt takes a new
// buffer.
template <class S, class C, class Adopt>
inline S left(const C* data, int L, int n, Adopt adopt)
{
    if (n > L)
        n = L;
    if (n <= 0)
        return S();
    return adopt(copy_units(data, n));
}

template <class S, class C, class Adopt>
inline S right(const S& self, const C* data, int L, int n, Adopt adopt)
{
    if (n > L)
        return self;
    if (n <= 0)
        return S();
    return adopt(copy_units(data + (L - n), n));
}

template <class S, class C, class Adopt>
inline S middle(const S& self, const C* data, int L, int index, int count, Adopt adopt)
{
    if (int64_t(index) + count > L)
        return self;
    if (index < 0) {
        count += index;
        index = 0;
    }
    if (count <= 0)
        return S();
    return adopt(copy_units(data + index, count));
}

// Removes leading and trailing space units in place. False when nothing is
// left (the caller then makes the text null).
template <class C, class IsSpace>
inline bool trim_in_place(C* s, int L, IsSpace is_space)
{
    int first = 0;
    while (first < L && is_space(s[first]))
        ++first;
    int end = L;
    while (end > first && is_space(s[end - 1]))
        --end;
    if (end == first)
        return false;
    if (first > 0)
        std::memmove(s, s + first, size_t(end - first) * sizeof(C));
    s[end - first] = 0;
    return true;
}

template <class C, class Map>
inline void map_in_place(C* s, Map map)
{
    for (C* p = s; p && *p; ++p)
        *p = map(*p);
}

template <class C>
inline int count_occurrences(const C* s, int L, const C* p, int pl)
{
    int n = 0;
    for (int i = 0; i + pl <= L;) {
        if (std::memcmp(s + i, p, size_t(pl) * sizeof(C)) == 0) {
            ++n;
            i += pl;
        } else {
            ++i;
        }
    }
    return n;
}

// The text with every non-overlapping occurrence of p replaced by r, or null
// when the result is empty. pl must be at least 1.
template <class C>
inline C* replace_all(const C* s, int L, const C* p, int pl, const C* r, int rl)
{
    const int occurrences = count_occurrences(s, L, p, pl);
    const int64_t new_length = int64_t(L) + int64_t(rl - pl) * occurrences;
    if (new_length <= 0)
        return nullptr;
    if (new_length > INT32_MAX - 1)
        throw_text_too_long();
    C* out = new C[size_t(new_length) + 1];
    int o = 0;
    for (int i = 0; i < L;) {
        if (i + pl <= L && std::memcmp(s + i, p, size_t(pl) * sizeof(C)) == 0) {
            if (rl > 0)
                std::memcpy(out + o, r, size_t(rl) * sizeof(C));
            o += rl;
            i += pl;
        } else {
            out[o++] = s[i++];
        }
    }
    out[o] = 0;
    return out;
}

// Reads an integer: optional "-", then "0x"/"0X" (radix 16), "0b"/"0B"
// (radix 2) or decimal digits; what follows the digits is ignored.
template <class C, class IsSpace>
inline bool parse_int64(const C* s, int64_t& out, int* radix_out, IsSpace is_space)
{
    if (!s)
        return false;
    int i = 0;
    while (s[i] && is_space(s[i]))
        ++i;
    if (!s[i])
        return false;
    bool negative = false;
    if (s[i] == C('-')) {
        negative = true;
        ++i;
    }
    int radix = 10;
    if (s[i] == C('0') && (s[i + 1] == C('x') || s[i + 1] == C('X'))) {
        radix = 16;
        i += 2;
    } else if (s[i] == C('0') && (s[i + 1] == C('b') || s[i + 1] == C('B'))) {
        radix = 2;
        i += 2;
    }
    uint64_t value = 0;
    int digits = 0;
    for (;; ++i) {
        const uint32_t c = uint32_t(s[i]) & (sizeof(C) == 1 ? 0xFFu : 0xFFFFu);
        int d;
        if (c >= '0' && c <= '9')
            d = int(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = int(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = int(c - 'a' + 10);
        else
            break;
        if (d >= radix)
            break;
        value = value * uint64_t(radix) + uint64_t(d);  // wraps on overflow
        ++digits;
    }
    if (digits == 0)
        return false;
    out = int64_t(negative ? 0 - value : value);
    if (radix_out)
        *radix_out = radix;
    return true;
}

// The 32-bit readings of a text's to_int64.
template <class S>
inline bool to_int32(const S& text, int32_t& out)
{
    int64_t v;
    if (!text.to_int64(v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

template <class S>
inline bool to_uint32(const S& text, uint32_t& out)
{
    int64_t v;
    if (!text.to_int64(v) || v < 0 || v > int64_t(UINT32_MAX))
        return false;
    out = uint32_t(v);
    return true;
}

// The "C" locale, for number conversions that must not follow the user's.
locale_t c_locale();

// Reads one floating-point value from an ASCII text (leading white space
// skipped, trailing text ignored) the same under every locale.
bool parse_double(const char* ascii, double& out);

} // namespace ztext
