/*
 * Tests the reading operations shared by the streams, binary and text, mostly through a memory
 * stream. A helper cuts the input into blocks, and the parameterised tests run with the whole text
 * in one block and with blocks of 1 and 3 bytes, so that numbers, characters and escapes also fall
 * across borders. Each test reads values in order and checks the result, the state and the
 * position. A failed read puts the stream in a state that later reads respect: they fail and leave
 * their targets alone. Several round trips write with ZWMemory first and read the same bytes back.
 */
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QString>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

namespace {

// A memory stream over a text cut into blocks of a chosen size, so every
// read is also tried across block boundaries.
class Blocks {
public:
    // The last piece may be shorter: "abcde" in blocks of 3 becomes "abc" and "de". Empty text
    // adds no block at all. block_size must be above zero, or the loop would not advance.
    Blocks(const std::string& bytes, int block_size)
    {
        for (size_t at = 0; at < bytes.size(); at += size_t(block_size)) {
            const std::string piece = bytes.substr(at, size_t(block_size));
            pieces.push_back(std::make_unique<ZData>(piece.data(), int(piece.size())));
            stream.append_block(pieces.back().get());
        }
    }
    ZRMemory stream;

private:
    // The stream is handed plain pointers, so the blocks are owned here, each in its own
    // allocation whose address stays the same when the vector grows.
    std::vector<std::unique_ptr<ZData>> pieces;
};

// Taking ints lets a test write 0xFF without a cast and put a zero byte in the middle, which a
// string literal passed as a C string would cut off.
std::string bytes_of(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// A ZString may have a null data pointer, which must not reach the std::string constructor; it
// counts as empty text here.
std::string text_of(const ZString& s)
{
    return s.inq_data() ? std::string(s.inq_data()) : std::string();
}

// Every stream test runs over whole blocks and over blocks of 1 and 3 bytes.
class ZRStreamTest : public ::testing::TestWithParam<int> {
protected:
    std::unique_ptr<Blocks> over(const std::string& bytes)
    {
        // Parameter 0 stands for one block holding everything. The lower bound of 1 keeps the
        // block size valid when the text is empty.
        const int size = GetParam() == 0 ? std::max<int>(1, int(bytes.size())) : GetParam();
        return std::make_unique<Blocks>(bytes, size);
    }
};

INSTANTIATE_TEST_SUITE_P(BlockSizes, ZRStreamTest, ::testing::Values(0, 1, 3));

} // namespace

// ---------------------------------------------------------------------------
// Binary reads

TEST_P(ZRStreamTest, BigEndianNumbers)
{
    auto b = over(bytes_of({0x01, 0x02, 0xFF, 0xFE, 0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE,
                            0x80, 0x07, 0x00}));
    ZRStream& s = b->stream;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    long l = 0;
    uint8_t u8 = 0;
    bool flag = false;
    EXPECT_TRUE(s.read_uint16(u16));
    EXPECT_EQ(u16, 0x0102);
    EXPECT_TRUE(s.read_int16(i16));
    EXPECT_EQ(i16, -2);
    EXPECT_TRUE(s.read_int32(i32));
    EXPECT_EQ(i32, 258);
    // A long takes four bytes in the stream whatever its size in memory, so FF FF FF FE must be
    // sign-extended to give -2.
    EXPECT_TRUE(s.read_long(l));
    EXPECT_EQ(l, -2);
    EXPECT_TRUE(s.read_uint8(u8));
    EXPECT_EQ(u8, 0x80);
    // Any non-zero byte counts as true, here 0x07.
    EXPECT_TRUE(s.read_bool(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(s.read_bool(flag));
    EXPECT_FALSE(flag);
    // 2 + 2 + 4 + 4 bytes for the numbers and three single bytes make 15. Having used them all
    // does not yet fail the stream.
    EXPECT_EQ(s.inq_consumed(), 15);
    EXPECT_TRUE(s.is_good());
    // Nothing left: the read fails quietly and the destination stays.
    u16 = 77;
    EXPECT_FALSE(s.read_uint16(u16));
    EXPECT_EQ(u16, 77);
    EXPECT_EQ(s.inq_state(), ZRStream::state_end);
}

TEST_P(ZRStreamTest, ShortReadReportsCopiedBytesAndStaysFailed)
{
    auto b = over("abc");
    ZRStream& s = b->stream;
    char out[8] = {};
    int copied = -1;
    // Five bytes are asked for and three exist: the three are delivered and counted, but the call
    // still returns false.
    EXPECT_FALSE(s.read(out, 5, false, &copied));
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(s.inq_state(), ZRStream::state_end);
    // A failed stream stays failed and changes nothing.
    EXPECT_EQ(s.peek(), -1);
    EXPECT_EQ(s.get(), -1);
    EXPECT_TRUE(s.is_at_end());
    EXPECT_EQ(s.peek_bytes(out, 2), 0);
    EXPECT_EQ(s.inq_consumed(), 3);
    EXPECT_TRUE(s.inq_position_text(true).is_empty());
}

TEST_P(ZRStreamTest, ReadCountsNewlinesOnlyWhenAsked)
{
    auto b = over("a\nb\nc\nd\n");
    ZRStream& s = b->stream;
    char out[4];
    EXPECT_TRUE(s.read(out, 4));
    EXPECT_EQ(s.inq_line(), 0);
    // Each read takes two line feeds. The first was not asked to count them, so the total is 2 and
    // not 4.
    EXPECT_TRUE(s.read(out, 4, true));
    EXPECT_EQ(s.inq_line(), 2);
}

// One encoded number with the value it must give and the state the stream is left in.
struct PackedCase {
    std::vector<int> bytes;
    int32_t value;
    int32_t state_after;
};

TEST_P(ZRStreamTest, PackedInts)
{
    // The top bits of the first byte give the length. A clear top bit means one byte with 7 bits
    // of value, 10 means two bytes with 14 bits, and 11 means four bytes with 30 bits. So 81 00
    // drops its marker bit and gives 0x0100 = 256.
    const PackedCase cases[] = {
        {{0x7F}, 127, ZRStream::state_good},
        {{0x0A}, 10, ZRStream::state_good},
        {{0x81, 0x00}, 256, ZRStream::state_good},
        {{0xBF, 0xFF}, 0x3FFF, ZRStream::state_good},
        {{0xC0, 0x00, 0x01, 0x00}, 256, ZRStream::state_good},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x3FFFFFFF, ZRStream::state_good},
        {{0x80}, 0, ZRStream::state_end},             // truncated: value 0, still true
        {{0xC0, 0x00, 0x01}, 0, ZRStream::state_end},
    };
    for (const PackedCase& c : cases) {
        std::string bytes;
        for (int v : c.bytes)
            bytes += static_cast<char>(v);
        auto b = over(bytes);
        int32_t value = -5;
        // A number cut short still returns true, with value 0, so a caller has to look at the
        // state to notice it. The return value is false when not even a first byte is there, as
        // the empty stream below shows.
        EXPECT_TRUE(b->stream.read_packed_int(value)) << c.value;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(b->stream.inq_state(), c.state_after) << c.value;
        EXPECT_EQ(b->stream.inq_line(), 0); // binary reads count no lines
    }
    auto empty = over("");
    int32_t value = 9;
    EXPECT_FALSE(empty->stream.read_packed_int(value));
    EXPECT_EQ(empty->stream.inq_state(), ZRStream::state_end);
}

TEST_P(ZRStreamTest, PackedIntsRoundTripThroughWriter)
{
    ZData buffer;
    ZWMemory out(buffer);
    // The values sit on both sides of each change of length: 0x7F and 0x80, 0x3FFF and 0x4000, up
    // to 0x3FFFFFFF, the largest that fits in 30 bits.
    const uint32_t values[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 123456789, 0x3FFFFFFF};
    for (uint32_t v : values)
        out.write_packed_int(v);
    auto b = over(std::string(reinterpret_cast<const char*>(buffer.inq_data()), size_t(buffer.inq_size())));
    for (uint32_t v : values) {
        int32_t back = -1;
        ASSERT_TRUE(b->stream.read_packed_int(back));
        EXPECT_EQ(uint32_t(back), v);
    }
    EXPECT_TRUE(b->stream.is_at_end());
}

TEST_P(ZRStreamTest, Strings)
{
    std::string bytes = "hello";
    // The zero bytes are added as single characters, because appending a literal stops at its
    // first zero.
    bytes += '\0';
    bytes += "x\ny";
    bytes += '\0';
    bytes += "unterminated";
    auto b = over(bytes);
    ZRStream& s = b->stream;
    ZString text;
    EXPECT_TRUE(s.read_string(text));
    EXPECT_EQ(text_of(text), "hello");
    EXPECT_TRUE(s.read_string(text, true));
    EXPECT_EQ(text_of(text), "x\ny");
    // The line feed inside the string is counted because the second argument asked for it.
    EXPECT_EQ(s.inq_line(), 1);
    EXPECT_FALSE(s.read_string(text));
    EXPECT_EQ(text_of(text), "x\ny"); // untouched on failure
    EXPECT_EQ(s.inq_state(), ZRStream::state_end);
}

TEST_P(ZRStreamTest, QStringsInUtf8AndUtf16)
{
    ZData buffer;
    ZWMemory out(buffer);
    // The text mixes characters of one, two and three UTF-8 bytes. The literal is split before the
    // 'e' because a hex escape would otherwise take it as another digit.
    const QString text = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\xBA");
    out.write_qstring(text);
    out.write_qstring_utf16(text);
    out.write_wide_string(ZWideString(text));
    out.write_qstring(QString());
    auto b = over(std::string(reinterpret_cast<const char*>(buffer.inq_data()), size_t(buffer.inq_size())));
    ZRStream& s = b->stream;
    QString back = "old";
    EXPECT_TRUE(s.read_qstring(back));
    EXPECT_EQ(back, text);
    back = "old";
    EXPECT_TRUE(s.read_qstring_utf16(back));
    EXPECT_EQ(back, text);
    ZWideString wide(u"old");
    EXPECT_TRUE(s.read_wide_string(wide));
    EXPECT_EQ(wide.to_qstring(), text);
    // The null QString was written as an empty string, so this read succeeds and clears the old
    // text. The next one finds nothing left and fails.
    EXPECT_TRUE(s.read_qstring(back));
    EXPECT_TRUE(back.isEmpty());
    EXPECT_FALSE(s.read_qstring(back));
    EXPECT_TRUE(back.isEmpty());
    EXPECT_FALSE(s.read_qstring_utf16(back));
}

TEST_P(ZRStreamTest, LongWideStringAndItsNewlines)
{
    std::u16string units;
    // Each hundredth unit is a line feed, which makes 10 in 1000 units and gives the line count
    // checked at the end.
    for (int i = 0; i < 1000; ++i)
        units += (i % 100 == 99) ? u'\n' : char16_t(u'a' + i % 26);
    std::string bytes;
    for (char16_t u : units) {
        // Wide strings are stored with the low byte first, unlike the binary numbers, which have
        // the high byte first. With blocks of 1 and 3 bytes a unit is split between blocks.
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    bytes += std::string(2, '\0');
    auto b = over(bytes);
    ZWideString text;
    EXPECT_TRUE(b->stream.read_wide_string(text, true));
    EXPECT_EQ(text.inq_length(), 1000);
    EXPECT_EQ(std::u16string(text.inq_data()), units);
    EXPECT_EQ(b->stream.inq_line(), 10);
}

TEST_P(ZRStreamTest, UnterminatedWideStringFails)
{
    // One whole unit and half of another: the data ends before a terminator, and even before the
    // unit is complete.
    auto b = over(bytes_of({'a', 0, 'b'}));
    ZWideString text(u"old");
    EXPECT_FALSE(b->stream.read_wide_string(text));
    EXPECT_EQ(b->stream.inq_state(), ZRStream::state_end);
}

TEST_P(ZRStreamTest, ReadAll)
{
    auto b = over("0123456789");
    ZRStream& s = b->stream;
    char first[3];
    ASSERT_TRUE(s.read(first, 3));
    ZData rest("stale");
    // read_all() runs into the end on purpose, so the stream finishes in state_end and the call
    // still returns true.
    EXPECT_TRUE(s.read_all(rest));
    EXPECT_EQ(rest, ZData("3456789"));
    EXPECT_EQ(s.inq_state(), ZRStream::state_end);
    EXPECT_EQ(s.inq_consumed(), 10);
    // At the end already: true and an empty buffer.
    EXPECT_TRUE(s.read_all(rest));
    EXPECT_EQ(rest.inq_size(), 0);
}

TEST_P(ZRStreamTest, ReadAllOnOtherFailureIsFalse)
{
    auto b = over("abc");
    b->stream.seek(0); // memory streams do not seek
    EXPECT_EQ(b->stream.inq_state(), ZRStream::state_no_seek);
    ZData data("x");
    // Only reaching the end counts as success for read_all(). With the stream failed for another
    // reason it returns false, and the old content of the buffer is cleared all the same.
    EXPECT_FALSE(b->stream.read_all(data));
    EXPECT_EQ(data.inq_size(), 0);
}

TEST_P(ZRStreamTest, Skip)
{
    auto b = over(std::string(40000, 'x') + "yz");
    ZRStream& s = b->stream;
    EXPECT_TRUE(s.skip(40000));
    EXPECT_EQ(s.get(), 'y');
    // One byte, 'z', is left after 'y', so skipping five runs into the end.
    EXPECT_FALSE(s.skip(5));
    EXPECT_EQ(s.inq_state(), ZRStream::state_end);
}

TEST_P(ZRStreamTest, DataRoundTripAndBounds)
{
    ZData original(300000);
    // i * 31 alone would repeat every 256 bytes; i / 7 keeps changing the sequence, so exchanged
    // or repeated pieces would show.
    for (int i = 0; i < original.inq_size(); ++i)
        original[i] = uint8_t(i * 31 + i / 7);
    ZData buffer;
    ZWMemory out(buffer);
    original.write(out);
    ZRMemory in(buffer);
    ZData back;
    EXPECT_TRUE(back.read(in));
    EXPECT_EQ(back, original);

    // A size of 10,000,000 is refused before anything else is read.
    auto big = over(bytes_of({0x00, 0x98, 0x96, 0x80, 'a', 'b'}));
    ZData refused;
    EXPECT_FALSE(refused.read(big->stream));
    // Just the four bytes of the size were used, 00 98 96 80, which is 10,000,000; the data behind
    // them is still unread.
    EXPECT_EQ(big->stream.inq_consumed(), 4);
    EXPECT_EQ(big->stream.peek(), 'a');

    // The four bytes read as -1, and a negative size is refused as well.
    auto negative = over(bytes_of({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(refused.read(negative->stream));

    // A size just under the limit with only a few bytes behind it fails
    // without allocating the claimed size.
    auto short_data = over(bytes_of({0x00, 0x98, 0x96, 0x7F, 'a', 'b'}));
    ZData partial;
    EXPECT_FALSE(partial.read(short_data->stream));
    // The size field claims 9,999,999 bytes. The buffer ends up with the two that arrived, and its
    // capacity shows that it grew with the data and not with the claim.
    EXPECT_EQ(partial.inq_size(), 2);
    EXPECT_LE(partial.inq_capacity(), 65536);
    EXPECT_EQ(short_data->stream.inq_state(), ZRStream::state_end);
}

TEST_P(ZRStreamTest, ReadDataFillsTheBufferSize)
{
    auto b = over("abcdef");
    ZData data(4);
    // The size the buffer already has decides how many bytes are read.
    EXPECT_TRUE(b->stream.read_data(data));
    EXPECT_EQ(data, ZData("abcd"));
    ZData more(4);
    // Two bytes, "ef", are left for a buffer of four, so the read fails.
    EXPECT_FALSE(b->stream.read_data(more));
}

TEST_P(ZRStreamTest, ZStringRead)
{
    std::string bytes = "abc";
    bytes += '\0';
    bytes += "tail";
    auto b = over(bytes);
    ZString s;
    EXPECT_TRUE(s.read(b->stream));
    EXPECT_EQ(text_of(s), "abc");
    EXPECT_FALSE(s.read(b->stream)); // the end comes before a zero byte
    // Here the text read before the end is kept although the call returns false. read_string()
    // differs: it leaves its target untouched when the terminator is missing.
    EXPECT_EQ(text_of(s), "tail");
}

// ---------------------------------------------------------------------------
// Peeking and position

TEST_P(ZRStreamTest, PeekAndPosition)
{
    auto b = over("ab\ncd");
    ZRStream& s = b->stream;
    EXPECT_EQ(s.peek(), 'a');
    EXPECT_EQ(s.peek(), 'a');
    EXPECT_EQ(s.get(), 'a');
    char two[2];
    // peek_bytes() may give fewer bytes than asked for, so the test relies on no more than the
    // first one.
    const int n = s.peek_bytes(two, 2);
    ASSERT_GE(n, 1);
    EXPECT_EQ(two[0], 'b');
    EXPECT_EQ(s.get(), 'b');
    EXPECT_EQ(s.get(), '\n');
    EXPECT_EQ(s.inq_position_text(true), ZWideString(u"[3]"));
    EXPECT_EQ(s.inq_position_text(false), ZWideString(u":2"));
    EXPECT_FALSE(s.is_at_end());
    EXPECT_EQ(s.get(), 'c');
    EXPECT_EQ(s.get(), 'd');
    EXPECT_TRUE(s.is_at_end());
    EXPECT_EQ(s.peek(), -1);
    // At the end of a good stream the result is -1, while a stream that has already failed gives
    // 0.
    EXPECT_EQ(s.peek_bytes(two, 2), -1);
    // Peeking at the end does not fail the stream.
    EXPECT_TRUE(s.is_good());
}

// ---------------------------------------------------------------------------
// Text reads

struct UnsignedCase {
    // Text to parse, the number expected from it, and what the parser must leave behind.
    const char* text;
    uint64_t value;
    int next; // the byte left unread, -1 for none
};

TEST_P(ZRStreamTest, UnsignedTextWithRadixPrefixes)
{
    // Digits and prefixes depend on case. "0x1f" stops before the small f and gives 1, while
    // "0x1F" gives 31; "0X10" has no valid prefix, so it gives 0 and leaves the X. In "0b102" the
    // digits 10 give 2 and the last 2 stays unread. "abc" gives 0 and consumes nothing. The
    // longest number is 2^64 + 1 and wraps to 1. None of this fails the stream.
    const UnsignedCase cases[] = {
        {"0x1f", 1, 'f'},     {"0x1F", 31, -1},  {"0X10", 0, 'X'}, {"0b101", 5, -1},
        {"0b102", 2, '2'},    {"  42 ", 42, ' '}, {"0", 0, -1},     {"007", 7, -1},
        {"abc", 0, 'a'},      {"0xFFFFFFFFFFFFFFFF", ~uint64_t(0), -1},
        {"18446744073709551617", 1, -1}, // wraps
    };
    for (const UnsignedCase& c : cases) {
        auto b = over(c.text);
        EXPECT_EQ(b->stream.read_unsigned_text(), c.value) << c.text;
        EXPECT_EQ(b->stream.peek(), c.next) << c.text;
        EXPECT_TRUE(b->stream.is_good()) << c.text;
    }
}

TEST_P(ZRStreamTest, SignedText)
{
    // A sign may come before a radix prefix, so "-0x10" is -16. The largest magnitude accepted is
    // INT64_MAX for either sign; one more gives 0 and the out-of-range state.
    struct Case {
        const char* text;
        int64_t value;
        int32_t state;
    } cases[] = {
        {"-0", 0, ZRStream::state_good},
        {" +17", 17, ZRStream::state_good},
        {"-0x10", -16, ZRStream::state_good},
        {"9223372036854775807", INT64_MAX, ZRStream::state_good},
        {"9223372036854775808", 0, ZRStream::state_out_of_range},
        {"-9223372036854775808", 0, ZRStream::state_out_of_range},
    };
    for (const Case& c : cases) {
        auto b = over(c.text);
        EXPECT_EQ(b->stream.read_signed_text(), c.value) << c.text;
        EXPECT_EQ(b->stream.inq_state(), c.state) << c.text;
    }
}

TEST_P(ZRStreamTest, ExtractionRangeChecks)
{
    {
        auto b = over("2147483648");
        int v = 0;
        // 2147483648 is 0x80000000, one above INT32_MAX. The target is still written, so the state
        // has to be checked before the value is used.
        b->stream >> v;
        EXPECT_EQ(b->stream.inq_state(), ZRStream::state_out_of_range);
        EXPECT_EQ(v, INT32_MIN); // the low bits of the value read
    }
    {
        // Each number lies exactly on a limit of its target type, so a range check that is off by
        // one would fail the stream here.
        auto b = over("-2147483648 4294967295 65535 255 -32768");
        int i = 0;
        unsigned int u = 0;
        unsigned short us = 0;
        unsigned char uc = 0;
        short sh = 0;
        b->stream >> i >> u >> us >> uc >> sh;
        EXPECT_TRUE(b->stream.is_good());
        EXPECT_EQ(i, INT32_MIN);
        EXPECT_EQ(u, 4294967295u);
        EXPECT_EQ(us, 65535);
        EXPECT_EQ(uc, 255);
        EXPECT_EQ(sh, -32768);
    }
    // Each text is one above the largest value of its target: unsigned char, unsigned short, short
    // and unsigned int, picked by k in that order.
    const char* too_big[] = {"256", "65536", "32768", "4294967296"};
    for (int k = 0; k < 4; ++k) {
        auto b = over(too_big[k]);
        unsigned char uc = 0;
        unsigned short us = 0;
        short sh = 0;
        unsigned int ui = 0;
        if (k == 0)
            b->stream >> uc;
        else if (k == 1)
            b->stream >> us;
        else if (k == 2)
            b->stream >> sh;
        else
            b->stream >> ui;
        EXPECT_EQ(b->stream.inq_state(), ZRStream::state_out_of_range) << too_big[k];
    }
    {
        // int64_t and uint64_t are long and unsigned long here: no 32-bit cut.
        auto b = over("-2147483649 4294967296");
        int64_t l = 0;
        uint64_t ul = 0;
        b->stream >> l >> ul;
        EXPECT_TRUE(b->stream.is_good());
        EXPECT_EQ(l, -2147483649LL);
        EXPECT_EQ(ul, 4294967296ULL);
    }
    {
        auto b = over("99999999999 -5");
        long long ll = 0;
        unsigned long long ull = 0;
        b->stream >> ll;
        EXPECT_EQ(ll, 99999999999LL);
        b->stream >> ull; // "-" is no digit of an unsigned number
        EXPECT_EQ(ull, 0u);
    }
}

TEST_P(ZRStreamTest, TargetsUntouchedOnceFailed)
{
    auto b = over("abc");
    // The refused seek fails the stream while all its bytes are unread, so the targets are kept
    // because of the state and not for lack of input.
    b->stream.seek(0);
    int i = 7;
    double d = 1.5;
    char c = 'q';
    bool flag = true;
    ZString word("keep");
    b->stream >> i >> d >> c >> flag >> word;
    EXPECT_EQ(i, 7);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(c, 'q');
    EXPECT_TRUE(flag);
    EXPECT_EQ(text_of(word), "keep");
}

TEST_P(ZRStreamTest, CommentsAndLineCount)
{
    // The digits inside the comment must not be taken for the number. The line feed that ends the
    // comment is counted, so the value is found on line index 1.
    auto b = over("   # a comment 123\n42");
    int v = 0;
    b->stream >> v;
    EXPECT_EQ(v, 42);
    EXPECT_EQ(b->stream.inq_line(), 1);
    EXPECT_TRUE(b->stream.is_good());
}

TEST_P(ZRStreamTest, PositionTextCountsLinesFromOne)
{
    auto b = over("one\ntwo\nthree");
    ZString line;
    EXPECT_TRUE(b->stream.read_line(line));
    EXPECT_TRUE(b->stream.read_line(line));
    EXPECT_EQ(b->stream.inq_position_text(false), ZWideString(u":3"));
}

TEST_P(ZRStreamTest, DoubleTextIgnoresLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale() returns storage that a later call may overwrite, so the name is copied before
    // the locale is changed.
    const std::string saved = previous ? previous : "C";
    // A locale with a decimal comma, when the system has one.
    const bool comma_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The forms tried are a plain fraction, a negative number with exponent, a leading plus, a
    // missing integer part, an exponent without digits and a number running into letters.
    auto b = over("3.25 -1.5e3 +2 .5e-1 1e 12abc");
    double values[6] = {};
    for (double& v : values)
        b->stream >> v;
    // The locale belongs to the whole process, so it is put back as soon as the reading is done.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(values[0], 3.25);
    EXPECT_EQ(values[1], -1500.0);
    EXPECT_EQ(values[2], 2.0);
    EXPECT_EQ(values[3], 0.05);
    EXPECT_EQ(values[4], 1.0); // the longest number in "1e"
    EXPECT_EQ(values[5], 12.0);
    EXPECT_EQ(b->stream.peek(), 'a');
    (void)comma_locale;
}

TEST_P(ZRStreamTest, DoubleTextTakesAtMostHundredBytes)
{
    auto b = over(std::string(150, '1'));
    const double v = b->stream.read_double_text();
    // One hundred ones are a number of the order of 1e99. The other 50 digits stay in the stream,
    // as the consumed count shows.
    EXPECT_DOUBLE_EQ(v, 1.1111111111111111e99);
    EXPECT_EQ(b->stream.inq_consumed(), 100);
    float f = 0;
    auto c = over("0.1");
    c->stream >> f;
    EXPECT_EQ(f, 0.1f);
}

TEST_P(ZRStreamTest, WordsPhrasesCharsAndBools)
{
    auto b = over("  key_1: value\n  a phrase  here:x  y T n 1 0");
    ZRStream& s = b->stream;
    ZString word;
    s.read_word(word);
    EXPECT_EQ(text_of(word), "key_1");
    s.read_word(word);
    EXPECT_EQ(text_of(word), ":"); // a punctuation mark alone
    s >> word;
    EXPECT_EQ(text_of(word), "value");
    ZString phrase;
    // The phrase loses the line feed and spaces in front of it but keeps the double space inside.
    // It stops before the colon, which is returned and left for the next read.
    EXPECT_EQ(s.read_phrase(phrase), ':');
    EXPECT_EQ(text_of(phrase), "a phrase  here");
    EXPECT_EQ(s.get(), ':');
    char c = 0;
    s >> c;
    EXPECT_EQ(c, 'x');
    // The first three flags start with the opposite of the expected value, so a read that did not
    // store anything would be noticed.
    bool flags[4] = {false, false, true, true};
    s >> flags[0] >> flags[1] >> flags[2] >> flags[3];
    EXPECT_TRUE(flags[0]);  // y
    EXPECT_TRUE(flags[1]);  // T
    EXPECT_FALSE(flags[2]); // n
    EXPECT_TRUE(flags[3]);  // 1
    // The byte is looked at and not taken, so the get() that follows is needed to reach the end.
    EXPECT_EQ(s.skip_space_and_peek(), '0');
    s.get();
    word = "kept";
    s.read_word(word); // nothing at the end
    EXPECT_EQ(text_of(word), "kept");
    EXPECT_EQ(s.read_phrase(phrase), -1);
}

TEST_P(ZRStreamTest, ReadUntilWithEscapes)
{
    // The stream holds a\,b,c: the backslash makes the first comma part of the text, and the
    // second one ends it and stays unread.
    auto b = over("a\\,b,c");
    ZString out;
    EXPECT_EQ(b->stream.read_until(",]", out), ',');
    EXPECT_EQ(text_of(out), "a,b");
    EXPECT_EQ(b->stream.get(), ',');

    // \n and \t become control characters, an escaped quote or backslash stands for itself, and
    // the unknown \q loses just its backslash. No bare quote follows, so the result is -1, yet the
    // text gathered so far is delivered.
    auto e = over("x\\ny\\t\\\"\\\\z\\q");
    ZString escaped;
    EXPECT_EQ(e->stream.read_until("\"", escaped), -1);
    EXPECT_EQ(text_of(escaped), "x\ny\t\"\\zq");

    auto q = over("say \\\"hi\\\"\" rest");
    ZString quoted;
    EXPECT_EQ(q->stream.read_until("\"", quoted), '"');
    EXPECT_EQ(text_of(quoted), "say \"hi\"");
}

TEST_P(ZRStreamTest, Lines)
{
    auto b = over("first\r\n\nlast");
    ZRStream& s = b->stream;
    ZString line;
    EXPECT_TRUE(s.read_line(line));
    EXPECT_EQ(text_of(line), "first");
    EXPECT_TRUE(s.read_line(line)); // an empty line counts
    EXPECT_EQ(text_of(line), "");
    EXPECT_TRUE(s.read_line(line));
    EXPECT_EQ(text_of(line), "last");
    EXPECT_FALSE(s.read_line(line));
    // The count is of line feeds taken, not of lines returned: three lines were read, but "last"
    // ends with the data.
    EXPECT_EQ(s.inq_line(), 2);
}

TEST_P(ZRStreamTest, WideLines)
{
    // A carriage return is dropped before a line feed, after one, and at the very end of the data,
    // so none may show up in the lines.
    std::u16string text = u"one\r\ntwo\n\rthree\nfour\r";
    std::string bytes;
    for (char16_t u : text) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    auto b = over(bytes);
    ZWideString line;
    std::vector<std::u16string> lines;
    // The loop ends at the first false. "four" has no line feed behind it and must still be
    // returned as a line.
    while (b->stream.read_wide_line(line))
        lines.push_back(line.inq_data() ? std::u16string(line.inq_data()) : std::u16string());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], u"one");
    EXPECT_EQ(lines[1], u"two");
    EXPECT_EQ(lines[2], u"three");
    EXPECT_EQ(lines[3], u"four");
}

TEST(ZRStreamSeekTest, MemoryStreamsDoNotSeek)
{
    ZData data("abc");
    ZRMemory in(data);
    // The refused seek does more than return -1: it fails the stream, so the get() below gives -1
    // although three bytes are unread.
    EXPECT_EQ(in.seek(1), -1);
    EXPECT_EQ(in.inq_state(), ZRStream::state_no_seek);
    EXPECT_EQ(in.get(), -1);
}
