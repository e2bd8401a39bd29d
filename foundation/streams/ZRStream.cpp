/*
 * Turns the blocks that a derived class hands out through next_block into binary values, strings
 * and parsed text. load_block keeps a current block with unread bytes; bulk reads copy from it
 * directly, while text reads go byte by byte through peek, advance and get. Bytes are taken only
 * in state_good, and once the state has left it, nothing here but reset_stream brings it back.
 * Bulk reads set state_end when the bytes run out, but peek and get just return -1 and leave the
 * state good, so text loops test the returned byte.
 */
#include "foundation/streams/ZRStream.h"

#include "foundation/streams/ZData.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZTextAlgorithms.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/text/ZWideString.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The C library's classification in the "C" locale: the text formats are
// ASCII, and a user locale must not change how they parse.
bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

bool is_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_word_byte(int c)
{
    return is_alpha(c) || is_digit(c) || c == '_';
}

// Returns -1 for a byte that is no digit in the radix, and also for the -1 that peek gives at the
// end, so number loops need a single test.
int digit_value(int c, int radix)
{
    if (radix == 16) {
        if (is_digit(c))
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1; // lower-case letters end a hexadecimal number
    }
    if (c >= '0' && c < '0' + radix)
        return c - '0';
    return -1;
}

// Counters are 32-bit and may pass 2 GiB on big files; they wrap rather than
// overflow.
int32_t add_wrapping(int32_t a, int64_t b)
{
    // Unsigned arithmetic wraps by definition where signed overflow would be undefined: 2147483647
    // plus 1 becomes -2147483648. Only the low 32 bits of b count.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Largest text a ZString or ZData can take (32-bit sizes with a terminator).
constexpr int64_t max_buffer_size = INT32_MAX - 1;

} // namespace

void ZRStream::reserved()
{
}

// For streams that do not override it: the call itself spoils the stream, and later reads fail
// until reset_stream.
int64_t ZRStream::seek(int64_t)
{
    state = state_no_seek;
    return -1;
}

// ---------------------------------------------------------------------------
// Block mechanics

bool ZRStream::load_block()
{
    // Unread bytes are kept, so the call costs little and may be repeated before each access.
    // Otherwise blocks are fetched until one holds bytes; empty ones are passed over. On false the
    // state is unchanged, and the caller decides whether running out is an error.
    if (data && pos < size)
        return true;
    data = nullptr;
    size = 0;
    pos = 0;
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    while (next_block(bytes, length)) {
        if (bytes && length > 0) {
            data = bytes;
            size = length;
            return true;
        }
    }
    return false;
}

// Steps over one byte of the current block and never loads a new one, so a successful peek has to
// come first. This is where text reads count their lines.
void ZRStream::advance()
{
    if (state != state_good || !data || pos >= size)
        return;
    if (data[pos] == 10)
        line = add_wrapping(line, 1);
    consumed = add_wrapping(consumed, 1);
    ++pos;
}

void ZRStream::count_lines(const uint8_t* bytes, int length)
{
    int32_t n = 0;
    // Jumps from newline to newline; after one in the last byte the remaining length is 0 and
    // memchr returns null, which ends the loop.
    for (const uint8_t* end = bytes + length;
         (bytes = static_cast<const uint8_t*>(std::memchr(bytes, 10, size_t(end - bytes))));
         ++bytes)
        ++n;
    line = add_wrapping(line, n);
}

// Leaves pos as it was, so reset_position has to follow, as in ZRFile::seek. Both do nothing
// unless the state is good.
void ZRStream::set_block(const uint8_t* bytes, int32_t length)
{
    if (state != state_good)
        return;
    data = bytes;
    size = length;
}

void ZRStream::reset_position(int32_t new_pos, int32_t new_consumed, int32_t new_line)
{
    if (state != state_good)
        return;
    pos = new_pos;
    consumed = new_consumed;
    line = new_line;
}

void ZRStream::reset_stream()
{
    data = nullptr;
    size = 0;
    pos = 0;
    consumed = 0;
    line = 0;
    state = state_good;
}

// ---------------------------------------------------------------------------
// Binary reads

bool ZRStream::read(void* destination, int length, bool count_newlines, int* copied)
{
    // Set before the checks, so the count is valid on failure too. With 4 bytes left and 10 asked
    // for, the 4 are copied and consumed, copied is 4, the state becomes state_end and the result
    // is false. A length of 0 succeeds even when no bytes are left.
    if (copied)
        *copied = 0;
    if (state != state_good || length < 0)
        return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    int done = 0;
    while (done < length) {
        if (!load_block()) {
            state = state_end;
            return false;
        }
        const int take = std::min(size - pos, length - done);
        std::memcpy(out + done, data + pos, size_t(take));
        if (count_newlines)
            count_lines(data + pos, take);
        pos += take;
        consumed = add_wrapping(consumed, take);
        done += take;
        if (copied)
            *copied = done;
    }
    return true;
}

// Only fetches the bytes in stream order; the callers put them together with the first byte
// highest.
bool ZRStream::read_big_endian(uint8_t* bytes, int n)
{
    return read(bytes, n);
}

// On failure value keeps what it held; the fixed-size integer and bool reads below do the same.
bool ZRStream::read_uint8(uint8_t& value)
{
    uint8_t b;
    if (!read(&b, 1))
        return false;
    value = b;
    return true;
}

bool ZRStream::read_int8(int8_t& value)
{
    uint8_t b;
    if (!read(&b, 1))
        return false;
    value = static_cast<int8_t>(b);
    return true;
}

bool ZRStream::read_bool(bool& value)
{
    uint8_t b;
    if (!read(&b, 1))
        return false;
    value = b != 0;
    return true;
}

bool ZRStream::read_uint16(uint16_t& value)
{
    uint8_t b[2];
    if (!read_big_endian(b, 2))
        return false;
    // The bytes 0x12 0x34 give 0x1234.
    value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool ZRStream::read_int16(int16_t& value)
{
    uint16_t v;
    if (!read_uint16(v))
        return false;
    value = static_cast<int16_t>(v);
    return true;
}

bool ZRStream::read_uint32(uint32_t& value)
{
    uint8_t b[4];
    if (!read_big_endian(b, 4))
        return false;
    value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool ZRStream::read_int32(int32_t& value)
{
    uint32_t v;
    if (!read_uint32(v))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool ZRStream::read_long(long& value)
{
    int32_t v;
    if (!read_int32(v))
        return false;
    // Four bytes in the stream whatever the size of long; the sign is extended.
    value = v;
    return true;
}

// The two top bits of the first byte choose the length. Below 0x80 the byte is the value; 10 means
// two bytes with 14 value bits, and 11 four bytes with 30. So 0x81 0x05 gives 0x0105, which is
// 261, and 0xC0 0x01 0x00 0x00 gives 65536. The first byte is only peeked at, because it is also
// part of the longer forms. A longer form cut short by the end gives 0 and leaves the state at
// state_end.
bool ZRStream::read_packed_int(int32_t& value)
{
    if (state != state_good)
        return false;
    const int first = peek();
    if (first < 0) {
        state = state_end;
        return false;
    }
    if (first < 0x80) {
        uint8_t b;
        read(&b, 1); // read, not get: binary reads do not count newlines
        value = b;
        return true;
    }
    if ((first & 0xC0) == 0x80) {
        uint16_t v;
        value = read_uint16(v) ? (v & 0x3FFF) : 0;
        return true;
    }
    uint32_t v;
    value = read_uint32(v) ? static_cast<int32_t>(v & 0x3FFFFFFF) : 0;
    return true;
}

bool ZRStream::read_data(ZData& target, bool count_newlines)
{
    // The target's present size says how many bytes to read.
    return read(target.inq_data(), target.inq_size(), count_newlines);
}

bool ZRStream::read_data(int64_t count, ZData& target)
{
    if (state != state_good || count < 0)
        return false;
    // Refused before the target is touched; later resizes therefore fit a 32-bit size.
    if (count > max_buffer_size) {
        state = state_refused;
        return false;
    }
    // Grow with the bytes that arrive: a damaged length then costs at most
    // twice what the stream really holds.
    constexpr int64_t first_piece = 65536;
    target.resize(static_cast<int>(std::min(count, first_piece)));
    int64_t done = 0;
    while (done < count) {
        if (done == target.inq_size()) {
            // Doubles up to the wanted size: a count of 200000 goes through 65536 and 131072 to
            // 200000.
            const int64_t grown = std::min(count, std::max<int64_t>(done * 2, first_piece));
            target.resize(static_cast<int>(grown));
        }
        int got = 0;
        const int want = static_cast<int>(target.inq_size() - done);
        if (!read(target.inq_data() + done, want, false, &got)) {
            // The target is cut back to the bytes that really arrived.
            target.resize(static_cast<int>(done + got));
            return false;
        }
        done += want;
    }
    return true;
}

// Collects up to a zero byte, which is consumed but not stored. The string may run over several
// blocks, so it is put together aside, and text changes only on success. Without a zero byte the
// read fails at the end of the stream, with the bytes before it already consumed.
bool ZRStream::read_string(ZString& text, bool count_newlines)
{
    if (state != state_good)
        return false;
    std::string collected;
    for (;;) {
        if (!load_block()) {
            state = state_end;
            return false;
        }
        const uint8_t* start = data + pos;
        const int available = size - pos;
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(start, 0, size_t(available)));
        const int piece = zero ? int(zero - start) : available;
        if (int64_t(collected.size()) + piece > max_buffer_size) {
            state = state_refused;
            return false;
        }
        collected.append(reinterpret_cast<const char*>(start), size_t(piece));
        const int taken = zero ? piece + 1 : piece;
        if (count_newlines)
            count_lines(start, piece);
        pos += taken;
        consumed = add_wrapping(consumed, taken);
        if (zero)
            break;
    }
    text.assign_bytes(collected.data(), int(collected.size()));
    return true;
}

bool ZRStream::read_qstring(QString& text)
{
    // Cleared first, so a failed read leaves an empty text and not the former one.
    text.clear();
    ZString bytes;
    if (!read_string(bytes))
        return false;
    text = QString::fromUtf8(bytes.inq_data(), bytes.inq_length());
    return true;
}

template <typename Sink>
bool ZRStream::read_utf16_units(Sink&& sink, bool count_newlines)
{
    // Passes 16-bit units to the sink until a zero unit, which is consumed but not passed on. A
    // sink that returns false stops the read with state_refused.
    if (state != state_good)
        return false;
    for (;;) {
        uint8_t b[2];
        if (!read(b, 2))
            return false;
        // Low byte first, unlike the integers above: 0x41 0x00 is the letter A.
        const char16_t unit = static_cast<char16_t>(b[0] | (b[1] << 8));
        if (unit == 0)
            return true;
        if (!sink(unit)) {
            state = state_refused;
            return false;
        }
        if (count_newlines && unit == 10)
            line = add_wrapping(line, 1);
    }
}

bool ZRStream::read_qstring_utf16(QString& text)
{
    text.clear();
    std::u16string units;
    const bool ok = read_utf16_units(
        [&units](char16_t unit) {
            if (int64_t(units.size()) >= max_buffer_size)
                return false;
            units += unit;
            return true;
        },
        false);
    if (ok)
        text = QString::fromUtf16(units.data(), int(units.size()));
    return ok;
}

bool ZRStream::read_wide_string(ZWideString& text, bool count_newlines)
{
    text.clear();
    // Filled in pieces of 256 units, like the text it is read into.
    char16_t piece[256];
    int filled = 0;
    int64_t total = 0;
    auto flush = [&]() {
        if (filled > 0)
            text += ZWideString(piece, filled);
        filled = 0;
    };
    const bool ok = read_utf16_units(
        [&](char16_t unit) {
            if (++total > max_buffer_size)
                return false;
            piece[filled++] = unit;
            if (filled == 256)
                flush();
            return true;
        },
        count_newlines);
    // Runs after a failure as well, so the units that arrived before it are kept;
    // read_qstring_utf16 leaves its text empty instead.
    flush();
    return ok;
}

bool ZRStream::read_all(ZData& target)
{
    target.resize(0);
    // A stream already at its end has nothing left, which is a success with an empty target. Other
    // states fail.
    if (state == state_end)
        return true;
    if (state != state_good)
        return false;
    for (;;) {
        if (data && pos < size) {
            const int n = size - pos;
            if (int64_t(target.inq_size()) + n > max_buffer_size) {
                state = state_refused;
                return false;
            }
            target.append(data + pos, n);
            // Marks the block as used up; otherwise load_block would return it again.
            pos = size;
            consumed = add_wrapping(consumed, n);
        }
        if (!load_block()) {
            // The end is the normal outcome here, yet the state still becomes state_end, so a
            // following read of another kind fails.
            state = state_end;
            return true;
        }
    }
}

// Walks through the blocks without seeking, so it works on any stream. Newlines passed over are
// not counted, and zero or a negative n succeeds without moving.
bool ZRStream::skip(int64_t n)
{
    if (state != state_good)
        return false;
    while (n > 0) {
        if (!load_block()) {
            state = state_end;
            return false;
        }
        const int take = static_cast<int>(std::min<int64_t>(size - pos, n));
        pos += take;
        consumed = add_wrapping(consumed, take);
        n -= take;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Peeking and position

int ZRStream::peek()
{
    // Returns the byte as 0 to 255, so -1 cannot be mistaken for data. It stands both for no more
    // bytes and for a state other than good.
    if (state != state_good || !load_block())
        return -1;
    return data[pos];
}

int ZRStream::get()
{
    const int c = peek();
    if (c >= 0)
        advance();
    return c;
}

// Looks only into the current block, so fewer than n bytes does not mean the end: with 2 bytes
// left in the block and n of 4 the result is 2, even when another block follows. Nothing is
// consumed. The result is 0 once state_end is set, and -1 in another failed state or when no block
// can be loaded.
int ZRStream::peek_bytes(void* destination, int n)
{
    if (state == state_end)
        return 0;
    if (state != state_good || !load_block())
        return -1;
    const int k = std::max(0, std::min(n, size - pos));
    if (k > 0)
        std::memcpy(destination, data + pos, size_t(k));
    return k;
}

bool ZRStream::is_at_end()
{
    // A failed stream counts as ended, so a loop on this test stops after an error too.
    return state != state_good || !load_block();
}

ZWideString ZRStream::inq_position_text(bool bytes) const
{
    ZWideString text;
    if (state != state_good)
        return text;
    if (bytes) {
        text += u"[";
        text += static_cast<int>(consumed);
        text += u"]";
    } else {
        text += u":";
        // Lines are counted from 0 and shown from 1, so the start of a stream reads as :1.
        text += static_cast<int>(add_wrapping(line, 1));
    }
    return text;
}

// ---------------------------------------------------------------------------
// Text reads

void ZRStream::skip_space()
{
    // A # starts a comment that runs to the end of its line. The loop begins again after it, as
    // more space or another comment may follow.
    for (;;) {
        int c = peek();
        while (c >= 0 && is_space(c)) {
            advance();
            c = peek();
        }
        if (c != '#')
            return;
        skip_line();
    }
}

// Consumes the newline as well, or stops at the end of the stream.
void ZRStream::skip_line()
{
    int c;
    do {
        c = get();
    } while (c >= 0 && c != 10);
}

int ZRStream::skip_space_and_peek()
{
    skip_space();
    return peek();
}

// A word is a run of letters, digits and underscores, or else one single byte of another kind:
// foo_1=3 gives foo_1, then =, then 3. With no bytes left, word keeps its former content.
void ZRStream::read_word(ZString& word)
{
    skip_space();
    int c = peek();
    if (c < 0)
        return;
    std::string collected;
    if (is_word_byte(c)) {
        while (c >= 0 && is_word_byte(c)) {
            collected += static_cast<char>(c);
            advance();
            c = peek();
        }
    } else {
        collected += static_cast<char>(c);
        advance();
    }
    word.assign_bytes(collected.data(), int(collected.size()));
}

// Returns the byte that stopped the phrase, still unread, or -1. From Open File: the phrase is
// Open File and the result is the colon. Newlines count as space, so a phrase can span lines, and
// space before the stopping byte is kept.
int ZRStream::read_phrase(ZString& phrase)
{
    skip_space();
    std::string collected;
    int c = peek();
    while (c >= 0 && c < 128 && (is_word_byte(c) || is_space(c))) {
        collected += static_cast<char>(c);
        advance();
        c = peek();
    }
    phrase.assign_bytes(collected.data(), int(collected.size()));
    return c;
}

int ZRStream::read_until(const char* delimiters, ZWStream& output)
{
    std::string collected;
    int result = -1;
    for (;;) {
        int c = peek();
        if (c < 0)
            break;
        // The delimiter stays unread. Zero is tested apart because strchr would find it in the
        // terminator of delimiters and stop there.
        if (c != 0 && std::strchr(delimiters, c)) {
            result = c;
            break;
        }
        advance();
        // The byte after a backslash is taken without the delimiter test, so an escaped delimiter
        // becomes part of the text. Apart from n, r and t it stands for itself; a backslash at the
        // very end is dropped.
        if (c == '\\') {
            c = get();
            if (c < 0)
                break;
            if (c == 'n')
                c = 10;
            else if (c == 'r')
                c = 13;
            else if (c == 't')
                c = 9;
        }
        collected += static_cast<char>(c);
    }
    // One write in the usual case; texts past 1 GiB go in pieces the
    // stream's 32-bit length can take.
    constexpr size_t piece = size_t(1) << 30;
    for (size_t at = 0; at < collected.size(); at += piece)
        output.write(collected.data() + at, int(std::min(piece, collected.size() - at)));
    return result;
}

bool ZRStream::read_line(ZString& text)
{
    if (state != state_good)
        return false;
    std::string collected;
    // Tells an empty line, which is true with empty text, from the end of the stream, which is
    // false with text unchanged. A last line without a newline still counts.
    bool any = false;
    for (;;) {
        const int c = get();
        if (c < 0)
            break;
        any = true;
        if (c == 10)
            break;
        // Carriage returns are dropped wherever they stand in the line.
        if (c != 13)
            collected += static_cast<char>(c);
    }
    if (any)
        text.assign_bytes(collected.data(), int(collected.size()));
    return any;
}

bool ZRStream::read_wide_line(ZWideString& text)
{
    if (state != state_good)
        return false;
    std::u16string collected;
    bool any = false;
    for (;;) {
        const int low = get();
        if (low < 0)
            break;
        any = true;
        const int high = get();
        if (high < 0)
            break; // half a unit at the end carries no character
        const char16_t unit = static_cast<char16_t>(low | (high << 8));
        if (unit == 13 || unit == 10) {
            // CR LF and LF CR each end one line, so the partner of the first unit is consumed with
            // it. Two equal units in a row are two line ends. The partner is only peeked at, as it
            // may be the start of the next line.
            const int other = unit == 13 ? 10 : 13;
            uint8_t next[2];
            const int k = peek_bytes(next, 2);
            if (k == 2) {
                if (next[0] == other && next[1] == 0) {
                    advance();
                    advance();
                }
            } else if (k == 1 && next[0] == other) {
                // The unit is split between two blocks; blocks of files and
                // of our own buffers hold whole units, so this is the odd
                // case of a hand-made block list.
                advance();
                if (peek() == 0)
                    advance();
            }
            break;
        }
        collected += unit;
    }
    if (any)
        text = ZWideString(collected.data(), int(collected.size()));
    return any;
}

// Reads decimal, hexadecimal after 0x or binary after 0b. A leading 0 alone does not mean octal:
// 010 is 10, 0x1F is 31 and 0b101 is 5. The first byte that is no digit stays unread, so 0x1f
// gives 1 and leaves the f. Without a digit the result is 0 and the state stays good.
uint64_t ZRStream::read_unsigned_text()
{
    skip_space();
    int radix = 10;
    if (peek() == '0') {
        advance();
        const int c = peek();
        if (c == 'x') {
            advance();
            radix = 16;
        } else if (c == 'b') {
            advance();
            radix = 2;
        }
    }
    uint64_t value = 0;
    for (;;) {
        const int d = digit_value(peek(), radix);
        if (d < 0)
            break;
        advance();
        value = value * uint64_t(radix) + uint64_t(d); // wraps by design
    }
    return value;
}

int64_t ZRStream::read_signed_text()
{
    // Space is skipped here and again by read_unsigned_text after the sign, so - 5 reads as -5.
    skip_space();
    bool negative = false;
    const int c = peek();
    if (c == '+' || c == '-') {
        negative = c == '-';
        advance();
    }
    const uint64_t magnitude = read_unsigned_text();
    // The limit holds for the magnitude, before the sign is applied, so -9223372036854775808 is
    // out of range too and gives 0. Below it the negation cannot overflow.
    if (magnitude >= (uint64_t(1) << 63)) {
        if (state == state_good)
            state = state_out_of_range;
        return 0;
    }
    const int64_t value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

double ZRStream::read_double_text()
{
    skip_space();
    // Room for 100 characters and the terminator; characters beyond that stay in the stream. The
    // loop takes whatever could belong to a number, so 1-2 is consumed whole although its value is
    // 1.
    char text[101];
    int n = 0;
    for (int c = peek(); n < 100 && c >= 0
                         && (is_digit(c) || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '.');
         c = peek()) {
        text[n++] = static_cast<char>(c);
        advance();
    }
    text[n] = '\0';
    // atof semantics (longest valid prefix, 0 for none) in the "C" locale.
    return strtod_l(text, nullptr, ztext::c_locale());
}

// ---------------------------------------------------------------------------
// Extraction operators

namespace {

// The value is stored even when out of range, cut to the target's type: 70000 read into a short
// stores 4464 and sets state_out_of_range. An earlier failure state is kept. The number is parsed
// before the call, so state already shows an error from the parsing.
template <typename T>
void store_checked(int32_t& state, T& target, int64_t value, int64_t low, int64_t high)
{
    if ((value < low || value > high) && state == ZRStream::state_good)
        state = ZRStream::state_out_of_range;
    target = static_cast<T>(value);
}

template <typename T>
void store_checked_unsigned(int32_t& state, T& target, uint64_t value, uint64_t high)
{
    if (value > high && state == ZRStream::state_good)
        state = ZRStream::state_out_of_range;
    target = static_cast<T>(value);
}

} // namespace

// Gives the next byte that is neither space nor part of a # comment. At the end value is unchanged
// and the state stays good.
ZRStream& ZRStream::operator>>(char& value)
{
    if (state != state_good)
        return *this;
    skip_space();
    const int c = get();
    if (c >= 0)
        value = static_cast<char>(c);
    return *this;
}

// Reads a number, not a character as the char version does. The unsigned versions take no sign: -5
// gives 0 and leaves the minus unread.
ZRStream& ZRStream::operator>>(unsigned char& value)
{
    if (state == state_good)
        store_checked_unsigned(state, value, read_unsigned_text(), 255);
    return *this;
}

ZRStream& ZRStream::operator>>(short& value)
{
    if (state == state_good)
        store_checked(state, value, read_signed_text(), -32768, 32767);
    return *this;
}

ZRStream& ZRStream::operator>>(unsigned short& value)
{
    if (state == state_good)
        store_checked_unsigned(state, value, read_unsigned_text(), 65535);
    return *this;
}

ZRStream& ZRStream::operator>>(int& value)
{
    if (state == state_good)
        store_checked(state, value, read_signed_text(), INT32_MIN, INT32_MAX);
    return *this;
}

ZRStream& ZRStream::operator>>(long& value)
{
    // long has 64 bits here and is what int64_t names: read it whole.
    if (state == state_good)
        value = static_cast<long>(read_signed_text());
    return *this;
}

ZRStream& ZRStream::operator>>(unsigned int& value)
{
    if (state == state_good)
        store_checked_unsigned(state, value, read_unsigned_text(), 0xFFFFFFFFu);
    return *this;
}

ZRStream& ZRStream::operator>>(unsigned long& value)
{
    if (state == state_good)
        value = static_cast<unsigned long>(read_unsigned_text());
    return *this;
}

ZRStream& ZRStream::operator>>(long long& value)
{
    if (state == state_good)
        value = read_signed_text();
    return *this;
}

ZRStream& ZRStream::operator>>(unsigned long long& value)
{
    if (state == state_good)
        value = read_unsigned_text();
    return *this;
}

ZRStream& ZRStream::operator>>(float& value)
{
    if (state == state_good)
        value = static_cast<float>(read_double_text());
    return *this;
}

ZRStream& ZRStream::operator>>(double& value)
{
    if (state == state_good)
        value = read_double_text();
    return *this;
}

ZRStream& ZRStream::operator>>(ZString& value)
{
    if (state == state_good)
        read_word(value);
    return *this;
}

ZRStream& ZRStream::operator>>(bool& value)
{
    if (state != state_good)
        return *this;
    skip_space();
    const int c = get();
    // Exactly one byte is consumed, so from Yes the letters es remain for the next read. Any other
    // byte gives false, and so does the end.
    value = c == '1' || c == 'T' || c == 'Y' || c == 't' || c == 'y';
    return *this;
}

// ---------------------------------------------------------------------------
// Readers of ZData and ZString, which need the read stream.

bool ZData::read(ZRStream& stream)
{
    int32_t n;
    if (!stream.read_int32(n))
        return false;
    // The count comes from the stream and must be below ten million. A refused count leaves the
    // stream good and placed just after it, so the caller has to go by the result.
    if (n < 0 || n >= 10000000)
        return false;
    return stream.read_data(n, *this);
}

// Reads up to a zero byte. Unlike read_string it also stores the bytes that came before a
// premature end, and then returns false.
bool ZString::read(ZRStream& stream)
{
    std::string collected;
    uint8_t b;
    while (stream.read_uint8(b) && b != 0)
        collected += static_cast<char>(b);
    assign_bytes(collected.data(), int(collected.size()));
    return stream.is_good();
}
