/*
 * Checks the text and binary output that streams share, mostly through tables of small lambdas.
 * Each lambda runs against a fresh memory target, so a format set in one row cannot leak into the
 * next, and the collected text or bytes are compared with the expected ones. Text goes into a
 * ZString, which is itself a stream, and bytes go through a ZWMemory into a ZData. Other tests
 * cover the format state, error reports, the process locale and a stream that refuses its writes.
 */
#include "foundation/streams/ZWStream.h"

#include "foundation/streams/ZData.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"
#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QString>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs the output on an empty string and returns what it collected. A ZString without text may
// give a null pointer, which std::string must not be built from, so that case becomes an empty
// result.
std::string text_of(const std::function<void(ZWStream&)>& output)
{
    ZString s;
    output(s);
    return s.inq_data() ? std::string(s.inq_data()) : std::string();
}

// Copies the bytes while the stream is still alive, which works because ZWMemory puts each write
// into data at once. With nothing written the range is a null pointer plus 0, an empty range.
std::vector<uint8_t> bytes_of(const std::function<void(ZWStream&)>& output)
{
    ZData data;
    ZWMemory stream(data);
    output(stream);
    return std::vector<uint8_t>(data.inq_data(), data.inq_data() + data.inq_size());
}

// A stream that refuses every write, as a full disk would.
class RefusingStream : public ZWStream {
public:
    // Reports failure through the return value and the inherited state, and throws nothing, so
    // callers that ignore the result can still find out from the state.
    bool write(const void*, int) override
    {
        state = state_write_refused;
        return false;
    }
};

} // namespace

TEST(ZWStreamTest, TextFormatting)
{
    struct Case {
        // Names the row in a failure message, as all rows share one EXPECT line.
        const char* what;
        std::function<void(ZWStream&)> output;
        const char* expected;
    };
    // Precision counts decimals in fixed form but significant digits in scientific form: 12.5 at
    // precision 3 gives 1.25e001, with at least three exponent digits. Precision 0 keeps the
    // point, as in "2.". A width serves one item and is then dropped, though empty text does not
    // use it up; it pads but never cuts. A radix outside 2 to 36 leaves the current one in force.
    // Negative numbers in hex appear as their 64-bit pattern, hence sixteen F digits for -1.
    const Case cases[] = {
        {"mixed items", [](ZWStream& s) { s << "x=" << 42 << ' ' << manip_precision(2) << 3.5; }, "x=42 3.50"},
        {"default precision", [](ZWStream& s) { s << 3.5; }, "3.500000"},
        {"hex", [](ZWStream& s) { s << zw_hex << 255u; }, "FF"},
        {"radix 2", [](ZWStream& s) { s << manip_radix(2) << 5u; }, "101"},
        {"radix 36", [](ZWStream& s) { s << manip_radix(36) << 35u << zw_dec << 35u; }, "Z35"},
        {"octal", [](ZWStream& s) { s << zw_oct << 8u; }, "10"},
        {"radix 1 ignored", [](ZWStream& s) { s << zw_hex << manip_radix(1) << 255u; }, "FF"},
        {"radix 37 ignored", [](ZWStream& s) { s << manip_radix(37) << 255u; }, "255"},
        {"zero fill", [](ZWStream& s) { s << manip_width(5) << manip_fill('0') << 42; }, "00042"},
        {"left", [](ZWStream& s) { s << zw_left << manip_width(5) << manip_fill('0') << 42; }, "42000"},
        {"width is one-shot", [](ZWStream& s) { s << manip_width(4) << 1 << 2; }, "   12"},
        {"empty text keeps width", [](ZWStream& s) { s << manip_width(5) << "" << 7; }, "    7"},
        {"narrower width", [](ZWStream& s) { s << manip_width(2) << "abcd" << 5; }, "abcd5"},
        {"right again", [](ZWStream& s) { s << zw_left << zw_right << manip_width(3) << 'x'; }, "  x"},
        {"negative decimal", [](ZWStream& s) { s << -42; }, "-42"},
        {"negative hex", [](ZWStream& s) { s << zw_hex << -1; }, "FFFFFFFFFFFFFFFF"},
        {"int64 min", [](ZWStream& s) { s << std::numeric_limits<long long>::min(); }, "-9223372036854775808"},
        {"uint64 max", [](ZWStream& s) { s << std::numeric_limits<unsigned long long>::max(); },
         "18446744073709551615"},
        {"zero", [](ZWStream& s) { s << 0u << zw_hex << 0; }, "00"},
        {"scientific", [](ZWStream& s) { s << zw_scientific << manip_precision(3) << 12.5; }, "1.25e001"},
        {"scientific p6", [](ZWStream& s) { s << zw_scientific << 12.5; }, "1.25000e001"},
        {"scientific small", [](ZWStream& s) { s << zw_scientific << 0.25; }, "2.50000e-001"},
        {"scientific p1", [](ZWStream& s) { s << zw_scientific << manip_precision(1) << 12.5; }, "1.e001"},
        {"scientific negative", [](ZWStream& s) { s << zw_scientific << manip_precision(2) << -0.00123; },
         "-1.2e-003"},
        {"scientific rounds up", [](ZWStream& s) { s << zw_scientific << manip_precision(3) << 9.999; },
         "1.00e001"},
        {"scientific zero", [](ZWStream& s) { s << zw_scientific << 0.0; }, "0.00000e000"},
        {"scientific big", [](ZWStream& s) { s << zw_scientific << manip_precision(2) << 1e300; }, "1.0e300"},
        {"back to fixed", [](ZWStream& s) { s << zw_scientific << zw_fixed << 1.5; }, "1.500000"},
        {"precision 0", [](ZWStream& s) { s << manip_precision(0) << 2.0; }, "2."},
        {"small fixed", [](ZWStream& s) { s << manip_precision(3) << 0.05; }, "0.050"},
        {"rounds to zero", [](ZWStream& s) { s << manip_precision(2) << 0.001; }, "0.00"},
        {"fixed zero", [](ZWStream& s) { s << 0.0; }, "0.000000"},
        {"negative fixed", [](ZWStream& s) { s << manip_precision(2) << -123.456; }, "-123.46"},
        {"fixed carries", [](ZWStream& s) { s << manip_precision(1) << 9.96; }, "10.0"},
        {"padded double", [](ZWStream& s) { s << manip_width(8) << manip_precision(1) << 2.5; }, "     2.5"},
        {"wide text", [](ZWStream& s) { s << ZWideString(u"caf\u00e9"); }, "caf\xC3\xA9"},
        {"zstring", [](ZWStream& s) { s << ZString("ab") << ZString(); }, "ab"},
        {"null text", [](ZWStream& s) { s << static_cast<const char*>(nullptr) << "z"; }, "z"},
        {"endl", [](ZWStream& s) { s << "a" << zw_endl << "b"; }, "a\nb"},
        {"not finite", [](ZWStream& s) { s << std::nan("") << ' ' << -HUGE_VAL; }, "nan -inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_of(c.output), c.expected);
    }
}

TEST(ZWStreamTest, FormatStateAccessors)
{
    ZString s;
    // Manipulators write no item, so the one-shot width is still there to be read afterwards.
    s << zw_hex << zw_left << zw_scientific << manip_width(3) << manip_fill('*') << manip_precision(9);
    EXPECT_EQ(s.inq_radix(), 16);
    EXPECT_EQ(s.inq_format_flags(), ZWStream::flag_left_justify | ZWStream::flag_scientific);
    EXPECT_EQ(s.inq_width(), 3);
    EXPECT_EQ(s.inq_fill(), '*');
    EXPECT_EQ(s.inq_precision(), 9);
    // Clears just the named bit; the left-justify flag has to stay.
    s.clear_flags(ZWStream::flag_scientific);
    EXPECT_EQ(s.inq_format_flags(), ZWStream::flag_left_justify);
    // Brings back the defaults that a new stream formats with: radix 10, no flags, no width, a
    // blank as fill and precision 6.
    s.reset_format();
    EXPECT_EQ(s.inq_radix(), 10);
    EXPECT_EQ(s.inq_format_flags(), 0u);
    EXPECT_EQ(s.inq_width(), 0);
    EXPECT_EQ(s.inq_fill(), ' ');
    EXPECT_EQ(s.inq_precision(), 6);
}

TEST(ZWStreamTest, OversizedFloatIsReportedNotWritten)
{
    RecordingErrorOutput errors;
    // In fixed form this needs 201 digits, the point and 400 decimals, 602 characters in all. The
    // number is left out whole, one report is made, and the stream goes on with the next item.
    EXPECT_EQ(text_of([](ZWStream& s) { s << manip_precision(400) << 1e200 << "after"; }), "after");
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last_message(), QStringLiteral("Buffer too small"));
    // At the limit itself the value is still written.
    const std::string written = text_of([](ZWStream& s) { s << manip_precision(496) << 1.0; });
    // "1." and 496 decimals make 498 characters. The count below stays at 1, so no second report
    // was made.
    EXPECT_EQ(written.size(), 498u);
    EXPECT_EQ(errors.count(), 1);
}

TEST(ZWStreamTest, NumbersIgnoreTheUserLocale)
{
    // With a null name setlocale only asks for the current locale. The answer is copied because a
    // later setlocale call may overwrite the text it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The same locale goes by different names on different systems. setlocale returns null for a
    // name it does not know and changes nothing, so the next one can be tried.
    const char* const german[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
    bool switched = false;
    for (const char* name : german)
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    if (!switched)
        GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup.sh generates it)";
    // In this locale the C library itself would use a decimal comma.
    char buffer[32];
    // Proves that the switch took effect; without it the checks below could pass under a locale
    // that uses a decimal point.
    std::snprintf(buffer, sizeof buffer, "%.1f", 3.5);
    EXPECT_STREQ(buffer, "3,5");

    EXPECT_EQ(text_of([](ZWStream& s) { s << 3.5; }), "3.500000");
    EXPECT_EQ(text_of([](ZWStream& s) { s << zw_scientific << 1234.5; }), "1.23450e003");
    double wide = 0;
    double narrow = 0;
    // The parsing must run while the German locale is active, but its results are only stored
    // here, so that they are checked after the locale has been put back.
    const bool wide_ok = ZWideString(u"3.5").to_double(wide);
    const bool narrow_ok = ZString("3.5").to_double(narrow);
    // The locale belongs to the whole process and would otherwise carry over into later tests. The
    // checks above are EXPECTs, which do not leave the test, so a failed one still gets here.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(wide_ok);
    EXPECT_EQ(wide, 3.5);
    EXPECT_TRUE(narrow_ok);
    EXPECT_EQ(narrow, 3.5);
}

TEST(ZWStreamTest, BinaryLayouts)
{
    using Bytes = std::vector<uint8_t>;
    // Given as numbers in the machine's own byte order; the array must still come out high byte
    // first, like single values.
    const uint16_t words[] = {0x0102, 0xFFFE};
    struct Case {
        const char* what;
        std::function<void(ZWStream&)> output;
        Bytes expected;
    };
    // Numbers are written high byte first, so 258 becomes 00 00 01 02, but UTF-16 text is written
    // low byte first, so U+263A becomes 3A 26. Strings end with a zero, one byte or one 16-bit
    // unit wide, and an empty string is that zero alone. Raw data gets neither a length nor an end
    // mark. Narrow writes keep the low bits: 0x1FF as int8 is FF.
    const Case cases[] = {
        {"int32", [](ZWStream& s) { s.write_int32(258); }, {0x00, 0x00, 0x01, 0x02}},
        {"int32 negative", [](ZWStream& s) { s.write_int32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"uint32", [](ZWStream& s) { s.write_uint32(0xA1B2C3D4u); }, {0xA1, 0xB2, 0xC3, 0xD4}},
        {"int16", [](ZWStream& s) { s.write_int16(-2); }, {0xFF, 0xFE}},
        {"uint16", [](ZWStream& s) { s.write_uint16(0x1234); }, {0x12, 0x34}},
        {"int8 low byte", [](ZWStream& s) { s.write_int8(0x1FF); }, {0xFF}},
        {"uint8", [](ZWStream& s) { s.write_uint8(7); }, {0x07}},
        {"bool", [](ZWStream& s) { s.write_bool(true); s.write_bool(false); }, {0x01, 0x00}},
        {"float", [](ZWStream& s) { s.write_float(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
        {"float negative", [](ZWStream& s) { s.write_float(-2.5f); }, {0xC0, 0x20, 0x00, 0x00}},
        {"uint16 array", [&](ZWStream& s) { s.write_uint16_array(words, 2); }, {0x01, 0x02, 0xFF, 0xFE}},
        {"string", [](ZWStream& s) { s.write_string(ZString("ab")); }, {'a', 'b', 0}},
        {"empty string", [](ZWStream& s) { s.write_string(ZString()); }, {0}},
        {"string write", [](ZWStream& s) { ZString("x").write(s); }, {'x', 0}},
        {"wide string", [](ZWStream& s) { s.write_wide_string(ZWideString(u"a\u263A")); },
         {'a', 0, 0x3A, 0x26, 0, 0}},
        {"empty wide string", [](ZWStream& s) { s.write_wide_string(ZWideString()); }, {0, 0}},
        {"qstring", [](ZWStream& s) { s.write_qstring(QStringLiteral("\u00e9")); }, {0xC3, 0xA9, 0}},
        {"qstring utf16", [](ZWStream& s) { s.write_qstring_utf16(QStringLiteral("A\u263A")); },
         {'A', 0, 0x3A, 0x26, 0, 0}},
        {"newline", [](ZWStream& s) { s.write_utf16_newline(); }, {0x0D, 0, 0x0A, 0}},
        {"data", [](ZWStream& s) { s.write_data(ZData("xyz")); }, {'x', 'y', 'z'}},
        {"raw", [](ZWStream& s) { s.write("\x01\x00\x02", 3); }, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bytes_of(c.output), c.expected);
    }
}

TEST(ZWStreamTest, PackedIntegers)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        uint32_t value;
        Bytes expected;
    };
    // The rows sit on the edges of the three lengths. Values below 0x80 take one byte, those below
    // 0x4000 take two with 0x80 set in the first, and larger ones take four with 0xC0 set. For
    // example, 0x3FFF splits into 0x3F and 0xFF, and 0x80 | 0x3F gives BF. The top bits of the
    // first byte thus tell the length.
    const Case cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x80, 0x80}},
        {0x3FFF, {0xBF, 0xFF}},
        {0x4000, {0xC0, 0x00, 0x40, 0x00}},
        {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    RecordingErrorOutput errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(bytes_of([&](ZWStream& s) { s.write_packed_int(c.value); }), c.expected);
    }
    // The largest value, 0x3FFFFFFF, is still in range and must not be reported.
    EXPECT_EQ(errors.count(), 0);

    // Out of range: the four bytes with the top bits forced, then a report.
    EXPECT_EQ(bytes_of([](ZWStream& s) { s.write_packed_int(0x40000001u); }), (Bytes{0xC0, 0x00, 0x00, 0x01}));
    // Bit 30 of the value falls on a bit that is forced anyway, so the bytes are those of a
    // four-byte 1. The value is lost, and the report is the only sign of it.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last_message(), QStringLiteral("PackedInt out of range"));
}

TEST(ZWStreamTest, MemoryStreamEmptiesItsBufferAndAppends)
{
    ZData data("old contents");
    ZWMemory stream(data);
    // Creating the stream already empties the target, before anything is written.
    EXPECT_EQ(data.inq_size(), 0);
    EXPECT_EQ(data.inq_data(), nullptr);
    stream << "abc";
    stream.write_int16(1);
    // Compared while the stream is open, with no flush or close, as the bytes go straight into
    // data. The length 5 is needed because the literal contains a zero byte.
    EXPECT_EQ(data, ZData("abc\x00\x01", 5));
    EXPECT_TRUE(stream.is_good());
}

TEST(ZWStreamTest, RefusedWritesSetTheState)
{
    RefusingStream s;
    EXPECT_TRUE(s.is_good());
    // The result of the inner write is not passed on here, so the state is where the failure
    // shows.
    s.write_int32(1);
    EXPECT_EQ(s.inq_state(), ZWStream::state_write_refused);
    s << "more";  // carries on writing; the state stays
    EXPECT_EQ(s.inq_state(), ZWStream::state_write_refused);
}
