/*
 * Checks a string of 16-bit units, from construction and UTF-8 conversion through appending,
 * comparison, searching and editing to number parsing. Null and allocated-empty strings compare
 * equal, so a test asks is_null wherever the form matters and uses == for the text alone. The
 * larger rule sets are tables: a loop sends each row of input and expected result through the same
 * calls, and SCOPED_TRACE names the row that fails. The tests share only a null pointer constant
 * and a helper, so they can run in any order.
 */
#include "foundation/text/ZWideString.h"

#include "tests/foundation/support/ZTextPrinters.h"

#include <QString>

#include <gtest/gtest.h>

#include <climits>

namespace {

// "Null" in the tables below means the computed result has no buffer at all.
const char16_t* const null_text = nullptr;

bool is_null(const ZWideString& s)
{
    return s.inq_data() == nullptr;
}

} // namespace

TEST(ZWideStringTest, NullAndAllocatedEmptyAreTheSameText)
{
    // The typed constant selects the char16_t constructor; a bare nullptr would fit the const char
    // one equally well.
    const ZWideString null_string(null_text);
    const ZWideString empty_string(u"");
    EXPECT_TRUE(is_null(null_string));
    // This has to be an ASSERT, because the next line reads through the pointer.
    ASSERT_NE(empty_string.inq_data(), nullptr);
    EXPECT_EQ(empty_string.inq_data()[0], 0);
    EXPECT_EQ(null_string.inq_length(), 0);
    EXPECT_EQ(empty_string.inq_length(), 0);
    EXPECT_TRUE(null_string.is_empty());
    EXPECT_TRUE(empty_string.is_empty());
    EXPECT_EQ(null_string.compare(empty_string), 0);
    EXPECT_TRUE(null_string == empty_string);
    // Both empty forms sort before a string that has text.
    EXPECT_EQ(null_string.compare(ZWideString(u"a")), -1);
    EXPECT_EQ(empty_string.compare(ZWideString(u"a")), -1);
    EXPECT_EQ(ZWideString(u"a").compare(null_string), 1);
    EXPECT_TRUE(null_string.equals_no_case(empty_string));

    // Copies keep the form they are given.
    EXPECT_TRUE(is_null(ZWideString(null_string)));
    EXPECT_FALSE(is_null(ZWideString(empty_string)));
    ZWideString assigned(u"x");
    assigned = empty_string;
    EXPECT_FALSE(is_null(assigned));
    assigned = null_string;
    EXPECT_TRUE(is_null(assigned));
}

TEST(ZWideStringTest, ConstructionForms)
{
    // Text and count: negative takes all, 0 is null, positive stops at the end.
    EXPECT_EQ(ZWideString(u"abc", -1), ZWideString(u"abc"));
    EXPECT_TRUE(is_null(ZWideString(u"abc", 0)));
    EXPECT_TRUE(is_null(ZWideString(null_text, 3)));
    EXPECT_EQ(ZWideString(u"abc", 2), ZWideString(u"ab"));
    EXPECT_EQ(ZWideString(u"abc", 10), ZWideString(u"abc"));
    const char16_t zero = 0;
    EXPECT_FALSE(is_null(ZWideString(&zero, 1)));  // positive count: always allocated

    // Count copies of one unit, allocated also for 0.
    EXPECT_EQ(ZWideString(3, u'z'), ZWideString(u"zzz"));
    EXPECT_FALSE(is_null(ZWideString(0, u'z')));

    // Narrow text: each byte widened, a null text gives an allocated empty string.
    const ZWideString latin1("caf\xE9");
    ASSERT_EQ(latin1.inq_length(), 4);
    // The byte must be widened as unsigned. With a signed char, plain conversion would extend the
    // sign and give 0xFFE9.
    EXPECT_EQ(latin1.inq_char(3), char16_t(0xE9));
    EXPECT_FALSE(is_null(ZWideString(static_cast<const char*>(nullptr))));

    // QString: the same code units, a leading byte-order mark included.
    const QString q = QString(QChar(0xFEFF)) + QStringLiteral("x\u00e9");
    const ZWideString from_q(q);
    ASSERT_EQ(from_q.inq_length(), 3);
    EXPECT_EQ(from_q.inq_char(0), char16_t(0xFEFF));
    EXPECT_EQ(from_q.to_qstring(), q);
    EXPECT_FALSE(is_null(ZWideString(QString())));
    EXPECT_TRUE(ZWideString().to_qstring().isEmpty());
}

TEST(ZWideStringTest, SubstringRule)
{
    struct Case {
        int start;
        int count;
        const char16_t* expected;  // null: the result is null
    };
    // A negative start first counts from the end: -3 becomes 6 - 3 = 3 and gives "de". If it is
    // still negative, the units before the text are taken off a positive count: -8 becomes -2, so
    // a count of 4 shrinks to 2 and gives "ab", while -10 becomes -4 and uses up a count of 2. A
    // count of -1 runs to the end and is not reduced, so -9 gives the whole text. A start at or
    // past the end gives null.
    const Case cases[] = {
        {-3, 2, u"de"},   {-8, 4, u"ab"},   {2, -1, u"cdef"}, {6, -1, nullptr},  {4, 0, nullptr},
        {0, 100, u"abcdef"}, {5, 1, u"f"},  {-2, -1, u"ef"},  {-9, -1, u"abcdef"}, {7, 2, nullptr},
        // A start before the text that uses the whole count up gives nothing.
        {-10, 2, nullptr}, {-6, 6, u"abcdef"},
    };
    const ZWideString s(u"abcdef");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        const ZWideString sub = s.inq_substring(c.start, c.count);
        if (!c.expected) {
            EXPECT_TRUE(is_null(sub));
        } else {
            EXPECT_EQ(sub, ZWideString(c.expected));
        }
        // The constructors follow the same rule.
        EXPECT_EQ(ZWideString(s, c.start, c.count), sub);
        // The raw text carries no length, so this form has to find the end itself before it can
        // resolve a negative start.
        EXPECT_EQ(ZWideString(u"abcdef", c.start, c.count), sub);
    }
}

TEST(ZWideStringTest, Utf8DecodingIsStrict)
{
    const ZWideString decoded = ZWideString::from_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The input holds sequences of one, two, three and four bytes. The first three give one unit
    // each and the last a surrogate pair, so the length is 1 + 1 + 1 + 2 = 5.
    ASSERT_EQ(decoded.inq_length(), 5);
    EXPECT_EQ(decoded.inq_char(0), u'a');
    EXPECT_EQ(decoded.inq_char(1), char16_t(0xE9));
    EXPECT_EQ(decoded.inq_char(2), char16_t(0x20AC));
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten bits, 0x200, to 0xDC00.
    EXPECT_EQ(decoded.inq_char(3), char16_t(0xD83D));
    EXPECT_EQ(decoded.inq_char(4), char16_t(0xDE00));
    EXPECT_EQ(decoded.to_utf8(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

    const char* const rejected[] = {
        "\xC3",              // truncated
        "ab\xE2\x82",        // truncated at the end
        "\xC0\x80",          // overlong zero
        "\xE0\x80\xAF",      // overlong slash
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
        "\x80",              // a lone continuation byte
    };
    // One bad sequence rejects the whole text: "ab" followed by a cut-off sequence gives null, not
    // "ab".
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(is_null(ZWideString::from_utf8(text)));
    }
    EXPECT_TRUE(is_null(ZWideString::from_utf8(static_cast<const char*>(nullptr))));
    // Empty input is valid and gives an allocated string, which keeps it apart from the null
    // returned for malformed input.
    const ZWideString empty = ZWideString::from_utf8("");
    EXPECT_FALSE(is_null(empty));
    EXPECT_EQ(empty.inq_length(), 0);
}

TEST(ZWideStringTest, LoneSurrogateEncodesAsReplacementCharacter)
{
    // The high surrogate is followed by "b" and so has no partner. Only the surrogate is replaced;
    // the "b" must not be swallowed with it.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // The literal is split because "b" is also a hex digit and would otherwise be read as part of
    // the escape before it.
    EXPECT_EQ(ZWideString(lone).to_utf8(), "a\xEF\xBF\xBD" "b");
}

TEST(ZWideStringTest, AppendingKeepsForms)
{
    ZWideString s;
    s += ZWideString();
    EXPECT_TRUE(is_null(s));
    s += ZWideString(u"");
    EXPECT_FALSE(is_null(s));  // a null string becomes a copy of the other

    ZWideString t;
    // Appending a zero unit allocates the buffer but adds no length.
    t += char16_t(0);
    EXPECT_FALSE(is_null(t));
    EXPECT_EQ(t.inq_length(), 0);

    ZWideString u(u"n=");
    // The type of the argument decides what is appended: an int becomes decimal digits, while a
    // char or char16_t becomes one unit.
    u += -42;
    u += u' ';
    u += "x";
    u += '\xE9';
    u += u"!";
    EXPECT_EQ(u, ZWideString(u"n=-42 x\u00e9!"));
    ZWideString v(u"ab");
    v += ZWideString();
    EXPECT_EQ(v, ZWideString(u"ab"));
    ZWideString m;
    // INT_MIN has no positive counterpart in int, so producing the digits by simply negating the
    // value would overflow.
    m += INT_MIN;
    EXPECT_EQ(m, ZWideString(u"-2147483648"));

    EXPECT_TRUE(is_null(ZWideString() + ZWideString()));
    EXPECT_FALSE(is_null(ZWideString() + ZWideString(u"")));
    EXPECT_EQ(ZWideString(u"ab") + u"cd", ZWideString(u"abcd"));
    EXPECT_EQ(u"ab" + ZWideString(u"cd"), ZWideString(u"abcd"));
    EXPECT_EQ(ZWideString(u"ab") + u'c', ZWideString(u"abc"));
}

TEST(ZWideStringTest, AssignmentFromItsOwnBuffer)
{
    ZWideString s(u"abcdef");
    // The source points into the string's own buffer, which must not be released or overwritten
    // before "cdef" has been copied out of it.
    s = s.inq_data() + 2;
    EXPECT_EQ(s, ZWideString(u"cdef"));
    const ZWideString& alias = s;
    // The same string on both sides must keep its text.
    s = alias;
    EXPECT_EQ(s, ZWideString(u"cdef"));
}

TEST(ZWideStringTest, Comparison)
{
    // Units compare unsigned; a prefix sorts first.
    const char16_t high[] = {0xFFFF, 0};
    EXPECT_EQ(ZWideString(high).compare(ZWideString(u"a")), 1);
    EXPECT_EQ(ZWideString(u"ab").compare(ZWideString(u"abc")), -1);
    EXPECT_EQ(ZWideString(u"abc").compare(ZWideString(u"ab")), 1);
    EXPECT_EQ(ZWideString(u"abc").compare(ZWideString(u"abd")), -1);
    EXPECT_TRUE(ZWideString(u"a") < ZWideString(u"b"));
    EXPECT_TRUE(ZWideString(u"b") > ZWideString(u"a"));
    EXPECT_TRUE(ZWideString(u"x") != ZWideString(u"y"));
    EXPECT_TRUE(ZWideString(u"x") == u"x");
    EXPECT_TRUE(ZWideString() == u"");
    EXPECT_TRUE(ZWideString(u"x") != u"xy");

    EXPECT_EQ(ZWideString(u"Hello").compare_no_case(ZWideString(u"hELLO")), 0);
    // With case ignored the first two letters match, and "c" sorts before "d".
    EXPECT_EQ(ZWideString(u"abc").compare_no_case(ZWideString(u"ABD")), -1);
    EXPECT_TRUE(ZWideString(u"Img.TIF").equals_no_case(ZWideString(u"img.tif")));
    EXPECT_FALSE(ZWideString(u"a").equals_no_case(ZWideString()));
}

TEST(ZWideStringTest, QueriesAndSearch)
{
    const ZWideString s(u"abcabc");
    EXPECT_EQ(s.inq_char(0), u'a');
    EXPECT_EQ(s.inq_char(-1), 0);
    // Index 6 is one past the last unit. Positions outside the text read as 0 at either end.
    EXPECT_EQ(s.inq_char(6), 0);

    struct FindCase {
        const char16_t* pattern;
        int start;
        int expected;
    };
    // The start limits where a match may begin, but the result counts from the start of the text:
    // "bc" from 2 passes over the match at 1 and is found at 4. An empty pattern matches right at
    // the start position, here 3. A pattern longer than the text is not found.
    const FindCase finds[] = {
        {u"c", 0, 2}, {u"c", 3, 5}, {u"bc", 2, 4}, {u"x", 0, -1}, {u"", 3, 3}, {u"a", 6, -1}, {u"abcabcd", 0, -1},
    };
    for (const FindCase& f : finds) {
        SCOPED_TRACE(testing::Message() << "start " << f.start);
        EXPECT_EQ(s.find(ZWideString(f.pattern), f.start), f.expected);
    }
    // A null text has no match, not even for an empty pattern.
    EXPECT_EQ(ZWideString().find(ZWideString(u""), 0), -1);
    EXPECT_EQ(s.find_char(u'b', 2), 4);
    EXPECT_EQ(s.find_char(u'z'), -1);
    EXPECT_EQ(s.find_last_char(u'a'), 3);
    EXPECT_EQ(s.find_last_char(u'z'), -1);

    EXPECT_EQ(s.inq_left(2), ZWideString(u"ab"));
    // A count beyond the length is cut to the whole text.
    EXPECT_EQ(s.inq_left(10), s);
    EXPECT_TRUE(is_null(s.inq_left(0)));
    EXPECT_EQ(s.inq_right(2), ZWideString(u"bc"));
    EXPECT_EQ(s.inq_right(10), s);
    EXPECT_EQ(s.inq_middle(1, 3), ZWideString(u"bca"));
    // 4 + 5 = 9 exceeds the length of 6. The count is not shortened as inq_substring does it,
    // which would give "bc".
    EXPECT_EQ(s.inq_middle(4, 5), s);  // past the end: the whole string
}

TEST(ZWideStringTest, TrimAndCase)
{
    ZWideString s(u"  a b \t\n");
    s.trim();
    EXPECT_EQ(s, ZWideString(u"a b"));
    ZWideString blank(u" \t ");
    blank.trim();
    EXPECT_TRUE(is_null(blank));
    ZWideString empty(u"");
    empty.trim();
    // Trimming text that was already empty also gives up the allocated form, so callers cannot
    // rely on a buffer afterwards.
    EXPECT_TRUE(is_null(empty));

    ZWideString c(u"MiXeD 1");
    c.to_lower();
    EXPECT_EQ(c, ZWideString(u"mixed 1"));
    c.to_upper();
    EXPECT_EQ(c, ZWideString(u"MIXED 1"));
}

TEST(ZWideStringTest, ReplaceAll)
{
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        const char16_t* replacement;
        const char16_t* expected;  // null: the result is null
    };
    // Matches are taken from left to right without overlap, so "aaa" turns into "b" and the
    // left-over "a". Inserted text is not searched again, otherwise replacing "." with ".." would
    // never end. A null replacement deletes matches just as an empty one does. A result without
    // text is null, even for the empty input in which nothing matched.
    const Case cases[] = {
        {u"a/b/c", u"/", u"\\", u"a\\b\\c"},
        {u"abab", u"ab", u"", nullptr},
        {u"abab", u"ab", nullptr, nullptr},
        {u"aaa", u"aa", u"b", u"ba"},
        {u"xyz", u"q", u"r", u"xyz"},
        {u"", u"a", u"b", nullptr},
        {u"abc", u"", u"x", u"abc"},  // an empty pattern changes nothing
        {u"a.b", u".", u"..", u"a..b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ZWideString(c.text).to_utf8());
        ZWideString s(c.text);
        s.replace_all(ZWideString(c.pattern), ZWideString(c.replacement));
        if (!c.expected) {
            EXPECT_TRUE(is_null(s));
        } else {
            EXPECT_EQ(s, ZWideString(c.expected));
        }
    }
    ZWideString null_string;
    null_string.replace_all(ZWideString(u"a"), ZWideString(u"b"));
    EXPECT_TRUE(is_null(null_string));

    ZWideString lines(u"a\nb\r\n");
    lines.convert_newlines_to_crlf();
    // A newline gets a carriage return even when one already stands before it, so "\r\n" grows to
    // "\r\r\n" and a second conversion would change the text again.
    EXPECT_EQ(lines, ZWideString(u"a\r\nb\r\r\n"));
    lines.remove_carriage_returns();
    // All three carriage returns go, including the one from the original text, so this does not
    // undo the conversion exactly.
    EXPECT_EQ(lines, ZWideString(u"a\nb\n"));
}

TEST(ZWideStringTest, ToInt64)
{
    struct Case {
        const char16_t* text;
        bool ok;
        int64_t value;
        int radix;
    };
    // Blanks are skipped first, then a minus sign may come, then 0x or 0b chooses the radix, and
    // digits are read up to the first unit that does not fit. So "0b102" reads binary 10, which is
    // 2, and stops at the last digit, while "007" stays decimal. A plus sign, or a prefix with no
    // digit after it, is a failure.
    const Case cases[] = {
        {u"  -0x1F", true, -31, 16},
        {u"0b101", true, 5, 2},
        {u"0", true, 0, 10},
        {u"12abc", true, 12, 10},
        {u"007", true, 7, 10},
        {u"0xfFz", true, 255, 16},
        {u"0b102", true, 2, 2},
        {u"\t42 ", true, 42, 10},
        {u"0xFFFFFFFFFFFFFFFF", true, -1, 16},  // 64-bit arithmetic wraps
        {u"0x", false, 0, 0},
        {u"+5", false, 0, 0},
        {u"", false, 0, 0},
        {u"   ", false, 0, 0},
        {u"-", false, 0, 0},
        {u"abc", false, 0, 0},
        {u"0b", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ZWideString(c.text).to_utf8());
        int64_t value = 1234;
        int radix = -1;
        EXPECT_EQ(ZWideString(c.text).to_int64(value, &radix), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(radix, c.radix);
        } else {
            EXPECT_EQ(value, 1234);  // untouched on failure
            EXPECT_EQ(radix, -1);
        }
    }
    int64_t value = 0;
    // The radix argument may be left out. A null text is a failure, not a zero.
    EXPECT_FALSE(ZWideString().to_int64(value));
}

TEST(ZWideStringTest, ToInt32AndUint32Ranges)
{
    struct Case {
        const char16_t* text;
        bool int32_ok;
        bool uint32_ok;
    };
    // Each text goes through both conversions, which refuse a value that does not fit instead of
    // wrapping it. 2147483648 is 2^31, one too large for int32_t but well inside uint32_t, and
    // "-1" is not turned into 4294967295.
    const Case cases[] = {
        {u"2147483647", true, true},   {u"2147483648", false, true}, {u"-2147483648", true, false},
        {u"-2147483649", false, false}, {u"4294967295", false, true}, {u"4294967296", false, false},
        {u"-1", true, false},           {u"0x7FFFFFFF", true, true},  {u"x", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ZWideString(c.text).to_utf8());
        int32_t i = 77;
        uint32_t u = 77;
        EXPECT_EQ(ZWideString(c.text).to_int32(i), c.int32_ok);
        EXPECT_EQ(ZWideString(c.text).to_uint32(u), c.uint32_ok);
        if (!c.int32_ok) {
            EXPECT_EQ(i, 77);
        }
        if (!c.uint32_ok) {
            EXPECT_EQ(u, 77u);
        }
    }
    // The table only checks which texts are accepted, so the values at the two extremes are
    // compared here.
    int32_t i = 0;
    ASSERT_TRUE(ZWideString(u"-2147483648").to_int32(i));
    EXPECT_EQ(i, INT32_MIN);
    uint32_t u = 0;
    ASSERT_TRUE(ZWideString(u"4294967295").to_uint32(u));
    EXPECT_EQ(u, UINT32_MAX);
}

TEST(ZWideStringTest, ToDouble)
{
    double d = 0;
    // Leading blanks are skipped and whatever follows the number is ignored.
    ASSERT_TRUE(ZWideString(u"  3.5xyz").to_double(d));
    EXPECT_DOUBLE_EQ(d, 3.5);
    ASSERT_TRUE(ZWideString(u"-1e3").to_double(d));
    EXPECT_DOUBLE_EQ(d, -1000.0);
    // Preset so that a write by any of the three failing calls shows in the final check.
    d = 9;
    EXPECT_FALSE(ZWideString(u"abc").to_double(d));
    EXPECT_FALSE(ZWideString().to_double(d));
    EXPECT_FALSE(ZWideString(u"  ").to_double(d));
    EXPECT_EQ(d, 9);
}
