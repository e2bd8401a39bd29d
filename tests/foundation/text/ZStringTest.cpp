/*
 * Pins down the byte string: its null and allocated-empty forms, construction, stream output,
 * appending, comparison, editing and number parsing. Both empty forms compare equal, so the tests
 * look at the buffer pointer through is_null to see which one an operation leaves behind. Each
 * test builds its own strings, but inside a test many steps continue from the text or formatting
 * that the steps before them left.
 */
#include "foundation/text/ZString.h"

#include "foundation/text/ZWideString.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <gtest/gtest.h>

namespace {

bool is_null(const ZString& s)
{
    return s.inq_data() == nullptr;
}

} // namespace

TEST(ZStringTest, FormsAndConstruction)
{
    const ZString null_string;
    const ZString empty_string("");
    EXPECT_TRUE(is_null(null_string));
    EXPECT_FALSE(is_null(empty_string));
    EXPECT_TRUE(null_string == empty_string);
    // The size includes the terminating zero, so null gives 1 and "abc" gives 4.
    EXPECT_EQ(null_string.inq_size(), 1);
    EXPECT_EQ(ZString("abc").inq_size(), 4);
    EXPECT_EQ(null_string.compare(ZString("a")), -1);

    EXPECT_TRUE(is_null(ZString("abc", 0)));
    EXPECT_EQ(ZString("abc", 2), "ab");
    EXPECT_EQ(ZString("abc", -1), "abc");
    EXPECT_EQ(ZString(3, 'q'), "qqq");
    EXPECT_FALSE(is_null(ZString(0, 'q')));
    // A negative start counts back from the end: 6 - 3 = 3, and two characters from there are
    // "de".
    EXPECT_EQ(ZString("abcdef", -3, 2), "de");
    EXPECT_EQ(ZString(ZString("abcdef"), 2, -1), "cdef");
    EXPECT_TRUE(is_null(ZString("abcdef").inq_substring(6, -1)));
    // Here 6 - 8 = -2, so two of the four characters fall before the text and only "ab" remains.
    EXPECT_EQ(ZString("abcdef").inq_substring(-8, 4), "ab");
}

TEST(ZStringTest, FromWideText)
{
    // UTF-8 from a ZWideString, always allocated.
    EXPECT_EQ(ZString(ZWideString(u"caf\u00e9")), "caf\xC3\xA9");
    EXPECT_FALSE(is_null(ZString(ZWideString())));

    // From a raw wide text: units above 255 become a question mark.
    const ZString narrowed(u"a\u263Ab\u00e9");
    // A unit up to 255 stays one byte, so the accented e is E9 here but C3 A9 through ZWideString
    // above.
    EXPECT_EQ(narrowed, "a?b\xE9");
    EXPECT_FALSE(is_null(ZString(static_cast<const char16_t*>(nullptr))));
}

TEST(ZStringTest, IsAStreamWhoseCopiesStartWithDefaultFormatting)
{
    ZString s;
    s << zw_hex << manip_width(4) << manip_fill('0');
    s << 255u;
    EXPECT_EQ(s, "00FF");
    // Radix and fill persist, but the width was used up by the first number, so this one adds only
    // "FF".
    s << 255u;
    EXPECT_EQ(s, "00FFFF");

    const ZString copy(s);
    EXPECT_EQ(copy, "00FFFF");
    EXPECT_EQ(copy.inq_radix(), 10);

    ZString target;
    target << zw_hex;
    target = ZString("x");
    EXPECT_EQ(target.inq_radix(), 16);  // assignment leaves the formatting state
    target.clear();
    EXPECT_TRUE(is_null(target));
    EXPECT_EQ(target.inq_radix(), 10);  // clear resets it
}

TEST(ZStringTest, AppendAndAssignBytes)
{
    ZString s;
    // A count of zero adds no text but still turns the null string into an allocated empty one.
    s.append("abc", 0);
    EXPECT_FALSE(is_null(s));
    EXPECT_EQ(s.inq_length(), 0);
    s.append("abcdef", 3);
    EXPECT_EQ(s, "abc");
    s.append("de\0fg", 5);  // stops at the zero byte
    EXPECT_EQ(s, "abcde");
    s.append("xy", -1);
    EXPECT_EQ(s, "abcdexy");
    ZString t;
    t.append(nullptr, 5);
    EXPECT_FALSE(is_null(t));

    ZString u("hello world");
    // The source lies inside the buffer being replaced, so it must stay readable until its five
    // bytes are copied.
    u.assign_bytes(u.inq_data() + 6, 5);  // from its own buffer
    EXPECT_EQ(u, "world");
    u.assign_bytes("ab", 0);
    EXPECT_FALSE(is_null(u));
    EXPECT_EQ(u.inq_length(), 0);

    ZString v("self");
    v = v.inq_data() + 2;
    EXPECT_EQ(v, "lf");

    ZString w;
    // Adding a null string to a null string allocates nothing, unlike append with a null pointer
    // above.
    w += ZString();
    EXPECT_TRUE(is_null(w));
    w += 'a';
    w += "bc";
    w += ZString("d");
    EXPECT_EQ(w, "abcd");
    EXPECT_EQ("x" + ZString("y") + 'z' + "!", "xyz!");
}

TEST(ZStringTest, ComparisonSearchAndEditing)
{
    EXPECT_EQ(ZString("\xFF").compare(ZString("a")), 1);  // bytes compare unsigned
    EXPECT_EQ(ZString("ab").compare(ZString("abc")), -1);
    EXPECT_TRUE(ZString("ABC").equals_no_case(ZString("abc")));
    EXPECT_EQ(ZString("abc").compare_no_case(ZString("ABD")), -1);
    EXPECT_TRUE(ZString("a") < ZString("b"));
    EXPECT_TRUE(ZString("b") > ZString("a"));
    EXPECT_TRUE(ZString("a") != "b");

    const ZString s("key=value=x");
    EXPECT_EQ(s.find(ZString("="), 0), 3);
    // Starting at 4 skips the "=" at 3; the result still counts from the start of the text.
    EXPECT_EQ(s.find(ZString("="), 4), 9);
    EXPECT_EQ(s.find_char('x'), 10);
    EXPECT_EQ(s.find_last_char('='), 9);
    EXPECT_EQ(s.inq_left(3), "key");
    EXPECT_EQ(s.inq_right(1), "x");
    EXPECT_EQ(s.inq_middle(4, 5), "value");
    EXPECT_EQ(s.inq_char(100), 0);

    ZString t(" \t caf\xC3\xA9 \xA0");
    t.trim();  // bytes of 128 and above are always text
    // The byte A0 counts as text, so the space before it is no longer at the end and stays.
    EXPECT_EQ(t, "caf\xC3\xA9 \xA0");
    ZString blank("  ");
    blank.trim();
    EXPECT_TRUE(is_null(blank));

    ZString u("MiXed \xC3\x89");
    u.to_lower();
    EXPECT_EQ(u, "mixed \xC3\x89");  // UTF-8 bytes are left alone
    u.to_upper();
    EXPECT_EQ(u, "MIXED \xC3\x89");

    ZString r("abab");
    r.replace_all(ZString("ab"), ZString());
    // Removing both pairs leaves no text, and the result is null, not an allocated empty string.
    EXPECT_TRUE(is_null(r));
    ZString lines("a\nb");
    lines.convert_newlines_to_crlf();
    EXPECT_EQ(lines, "a\r\nb");
    lines.remove_carriage_returns();
    EXPECT_EQ(lines, "a\nb");
}

TEST(ZStringTest, Parsing)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
        int radix;
    };
    const Case cases[] = {
        {"  -0x1F", true, -31, 16}, {"0b101", true, 5, 2}, {"0", true, 0, 10}, {"12abc", true, 12, 10},
        {"0x", false, 0, 0},        {"+5", false, 0, 0},   {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = 99;
        int radix = 0;
        EXPECT_EQ(ZString(c.text).to_int64(value, &radix), c.ok);
        // A failed parse must leave the 99 in place.
        EXPECT_EQ(value, c.ok ? c.value : 99);
        if (c.ok) {
            EXPECT_EQ(radix, c.radix);
        }
    }
    int32_t i = 0;
    EXPECT_FALSE(ZString("2147483648").to_int32(i));
    // The lowest value is accepted although its magnitude, 2147483648, was just refused as a
    // positive number.
    EXPECT_TRUE(ZString("-2147483648").to_int32(i));
    uint32_t u = 0;
    EXPECT_TRUE(ZString("4294967295").to_uint32(u));
    EXPECT_FALSE(ZString("-1").to_uint32(u));

    double d = 0;
    EXPECT_TRUE(ZString(" 2.25e1 rest").to_double(d));
    EXPECT_EQ(d, 22.5);
    EXPECT_FALSE(ZString().to_double(d));
    EXPECT_FALSE(ZString("x1").to_double(d));
}
