// ZKVD documents: the exact text and binary layouts, reading back, the
// reader's error codes, damaged input, and numbers under a comma-decimal
// locale.
#include "tests/foundation/support/KVDocumentHelpers.h"
#include "tests/foundation/support/KVTestHelpers.h"
#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDRException.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVDocumentReader.h"
#include "foundation/kv/ZKVDocumentWriter.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <cmath>
#include <memory>
#include <string>

namespace {

// A dictionary with every kind of value, nesting and the awkward cases of
// the text form.
std::unique_ptr<ZKVD> rich_dictionary()
{
    // The values cover what the two forms treat differently: unsigned integers, number styles,
    // escaped characters, empty arrays and nested dictionaries. Objects made with new are handed
    // over to the dictionary, and nothing here deletes them.
    auto d = std::make_unique<ZKVD>();
    d->set("int", -42);
    const int many[] = {1, -2, 3, 400000, -500000, 6, 7, 8, 9, 10};
    d->set("ints", many, 10);
    // Above INT32_MAX, so the text form has to write it as the signed number with the same bits,
    // 4000000000 - 2^32 = -294967296.
    d->set("big unsigned", 4000000000u);
    d->set("byte", static_cast<unsigned char>(200));  // written in hexadecimal digits
    d->add(new ZKVInteger("bits", 5, ZKVInteger::style_binary, 0));
    d->add(new ZKVInteger("neg hex", -7, ZKVInteger::style_hex, 0));
    d->set("char", 'q');
    // Characters the quoted form must escape, a plain space and a negative char. The braces reject
    // -23 as a narrowing conversion where plain char is unsigned, so this line needs a platform
    // with signed char.
    const char awkward[] = {'\\', '\'', '\n', '"', ' ', -23};
    d->set("chars", awkward, 6);
    // The zero sits in the middle and the length 3 is passed on its own, so code that stopped at
    // the first zero byte would lose the 'b'.
    const char with_zero[] = {'a', 0, 'b'};
    d->set("chars with zero", with_zero, 3);
    d->set("pi", 3.14159);
    const double doubles[] = {0.0, -1e-9, 12345.678, 1e30, -0.25};
    // The values range from -1e-9 to 1e30. All of them stay within single precision, because the
    // same dictionary must also survive the binary form.
    d->add(new ZKVFloat("doubles", doubles, 5, ZKVFloat::mode_auto, 12));
    d->add(new ZKVFloat("exp", 1.5, ZKVFloat::mode_exponent, 3));
    d->add(new ZKVFloat("one digit", 2.0, ZKVFloat::mode_exponent, 0));
    d->add(new ZKVFloat("fixed", 2.0, ZKVFloat::mode_fixed, 0));
    d->set("text", "line one\nsaid \"hi\" \\ back\r\ttab");
    // Element 1 is left as constructed, so the round trip also covers a string that was not
    // assigned, between two that were.
    ZStringArray strings(3);
    strings[0] = "a";
    strings[2] = "c";
    d->add(new ZKVString("texts", strings));
    // Forty bytes need three lines of text, 16 + 16 + 8. The product i * 7 passes 255 from i = 37
    // on, where the cast keeps the low byte: 37 * 7 = 259 becomes 3.
    ZData block(40);
    for (int i = 0; i < 40; ++i)
        block[i] = uint8_t(i * 7);
    d->set("block", block);
    // The lengths 0, 1 and 40 in one array: an empty block must remain an element of its own and
    // not vanish between its neighbours.
    d->add(new ZKVData("blocks", std::vector<ZData>{ZData(), ZData("\xFF", 1), block}));
    auto* inner = new ZKVD();
    inner->set("int", 1);  // the same key as outside: fine
    inner->set("deeper", new ZKVD());
    d->set("nested", inner);
    auto* list = new std::vector<ZKVD*>{new ZKVD(), new ZKVD()};
    (*list)[1]->set("x", 2.5);
    d->add(new ZKVKVD("dicts", list));
    d->add(new ZKVObjectPtr("ref", 17));
    // An empty array has no element that would show its kind, so the document has to record the
    // kind itself. There is one such case for each kind that can be an array.
    d->add(new ZKVInteger("no ints", std::vector<int>()));
    d->add(new ZKVFloat("no floats", std::vector<double>()));
    d->add(new ZKVString("no strings", ZStringArray()));
    d->add(new ZKVData("no blocks", std::vector<ZData>()));
    d->add(new ZKVKVD("no dicts", new std::vector<ZKVD*>()));
    return d;
}

// Element-wise equality of two dictionaries; floating-point elements are
// compared within the given relative tolerance.
void expect_same(const ZKVD& a, const ZKVD& b, double tolerance, const std::string& where = "")
{
    // The size check must come first, because ib is advanced below without being compared with
    // end(). A failing ASSERT leaves only this call; a caller, including an outer level of the
    // recursion, carries on.
    ASSERT_EQ(a.inq_size(), b.inq_size()) << where;
    auto ib = b.begin();
    for (const ZKV* va : a) {
        const ZKV* vb = *ib++;
        const std::string key = va->inq_key().inq_data();
        const std::string at = where + "/" + key;
        ASSERT_EQ(va->inq_key(), vb->inq_key()) << at;
        ASSERT_EQ(va->inq_kind(), vb->inq_kind()) << at;
        ASSERT_EQ(va->inq_count(), vb->inq_count()) << at;
        // Only the elements are compared. Signedness, style and precision are left out because a
        // form may drop them, as WhatTheReadersBuild shows. The argument 0 of the check methods
        // accepts any count. In messages the index follows the key directly, so "/ints3" means
        // element 3 of "ints".
        for (int i = 0; i < va->inq_count(); ++i) {
            switch (va->inq_kind()) {
            case zkv_integer:
                EXPECT_EQ(va->check_integer(0).inq_element(i), vb->check_integer(0).inq_element(i)) << at << i;
                break;
            case zkv_float: {
                const double x = va->check_float(0)[i];
                const double y = vb->check_float(0)[i];
                // The tolerance scales with x: 12345.678 at 1e-5 allows about 0.12. The extra
                // 1e-300 keeps the bound above zero for x = 0. Infinities and NaN take the other
                // branch, since the difference of two infinities is NaN and NaN does not equal
                // itself.
                if (std::isfinite(x))
                    EXPECT_NEAR(x, y, std::fabs(x) * tolerance + 1e-300) << at << i;
                else
                    EXPECT_TRUE(std::isnan(x) ? std::isnan(y) : x == y) << at << i;
                break;
            }
            case zkv_string:
                EXPECT_EQ(va->check_string(0)[i], vb->check_string(0)[i]) << at << i;
                break;
            case zkv_data:
                EXPECT_EQ(va->check_data(0)[i], vb->check_data(0)[i]) << at << i;
                break;
            case zkv_kvd:
                // Passing the path on makes a nested mismatch print as "text/nested/int". The
                // index of a dictionary within an array is not part of the path.
                expect_same(*va->check_kvd(0)[i], *vb->check_kvd(0)[i], tolerance, at);
                break;
            case zkv_object:
                EXPECT_EQ(va->check_object().inq_id(), vb->check_object().inq_id()) << at;
                break;
            }
        }
    }
}

} // namespace

// Pins the layout byte for byte: the 8-byte header, "data" ahead of "nr" although it was set
// later, a semicolon after a single value but none after an array, and exponents of three digits.
TEST(ZKVDocumentTest, TextLayoutOfNumbers)
{
    ZKVD d;
    d.set("nr", 3);
    const double data[] = {1.0, 0.0005};
    d.set("data", data, 2);
    const ZData bytes = write_document(d, false);
    EXPECT_EQ(as_text(bytes), "ZKVD:A0\n{\ndata: [1.000000, 5.00000e-004]\nnr: 3;\n}\n");

    const auto back = read_document(bytes);
    // The arguments 1 and 2 are the exact element counts demanded here, so a wrong count throws
    // before an element is read.
    EXPECT_EQ(back->find("nr").check_integer(1).inq_value(), 3);
    const ZKVFloat& f = back->find("data").check_float(2);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[1], 0.0005);
}

// Each case is a single value under the key "k". The expected text leaves out the header and the
// outer braces, which the loop adds.
TEST(ZKVDocumentTest, TextLineBreaksInArrays)
{
    struct Case {
        const char* what;
        ZKV* value;
        const char* text;
    };
    // The break comes after the eighth number, and only if another follows. Nine numbers therefore
    // put the closing bracket on a line of its own, while eight stay on one line with it.
    const int nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The 40 bytes exceed one line of 16, so the value starts on a new line and each line repeats
    // the '$'. Sixteen bytes fit beside the key. The final 0xAB shows upper-case digits and that
    // the last byte is kept.
    ZData block40(40);
    ZData block16(16);
    block40.zero();
    block16.zero();
    block16[15] = 0xAB;
    const Case cases[] = {
        {"nine integers", new ZKVInteger("k", nine, 9), "k: [1, 2, 3, 4, 5, 6, 7, 8,\n9\n]\n"},
        {"eight integers", new ZKVInteger("k", nine, 8), "k: [1, 2, 3, 4, 5, 6, 7, 8]\n"},
        {"no integers", new ZKVInteger("k", std::vector<int>()), "k: [*I]\n"},
        {"no strings", new ZKVString("k", ZStringArray()), "k: [\n*S]\n"},
        {"no dictionaries", new ZKVKVD("k", new std::vector<ZKVD*>()), "k: [\n*O]\n"},
        {"two strings", new ZKVString("k", std::list<ZString>{ZString("a"), ZString("b")}),
         "k: [\n\"a\",\n\"b\"\n]\n"},
        {"40 bytes", new ZKVData("k", block40),
         "k: \n$00000000000000000000000000000000\n$00000000000000000000000000000000\n$0000000000000000;\n"},
        {"16 bytes", new ZKVData("k", block16), "k: $000000000000000000000000000000AB;\n"},
        {"empty block", new ZKVData("k", ZData()), "k: $*;\n"},
        {"reference", new ZKVObjectPtr("k", 12), "k: @12;\n"},
        {"characters", new ZKVInteger("k", "ab", 2, 3, 0), "k: ['a', 'b']\n"},
        {"nested", new ZKVKVD("k", new ZKVD()), "k: {\n}\n"},
    };
    for (const Case& c : cases) {
        ZKVD d;
        // The dictionary takes the value over here, so the pointer in the table serves for this
        // one pass.
        d.add(c.value);
        EXPECT_EQ(as_text(write_document(d, false)), std::string("ZKVD:A0\n{\n") + c.text + "}\n") << c.what;
        const auto back = read_document(write_document(d, false));
        // No case holds a floating-point value, so a tolerance of zero is enough.
        expect_same(d, *back, 0.0, c.what);
    }
}

TEST(ZKVDocumentTest, RichDictionaryRoundTripsInBothForms)
{
    // Collects error reports for the whole test. A getter or comparison that hit a signedness
    // mismatch would still deliver its data, so only the count at the end reveals it.
    RecordingErrorOutput errors;
    const auto d = rich_dictionary();
    for (bool binary : {false, true}) {
        // Rounding to 6 significant digits costs at most 5 in 10^6, and rounding to single
        // precision at most 2^-24, about 6e-8. Both lie just under the tolerances used.
        const auto back = read_document(write_document(*d, binary));
        // Text keeps about 6 significant digits, binary single precision.
        expect_same(*d, *back, binary ? 1e-7 : 1e-5, binary ? "binary" : "text");
        EXPECT_EQ(back->get_string("text"), d->get_string("text"));
        // From the text this was read as the signed value -294967296. get_uint must give back the
        // same 32 bits as unsigned, and without a report.
        EXPECT_EQ(back->get_uint("big unsigned"), 4000000000u);
        EXPECT_EQ(back->get_uchar("byte"), 200);
        EXPECT_EQ(back->get_int("neg hex"), -7);
    }
    EXPECT_EQ(errors.count(), 0);
}

// Shows what each form drops. Text loses the unsigned flag but tells characters from numbers by
// their quotes. Binary keeps the flag but not the style, so 'q' comes back as a plain number of
// style 1.
TEST(ZKVDocumentTest, WhatTheReadersBuild)
{
    const auto d = rich_dictionary();
    const auto text = read_document(write_document(*d, false));
    EXPECT_EQ(text->find("char").check_integer(1).inq_style(), 3);
    EXPECT_EQ(text->find("int").check_integer(1).inq_style(), 1);
    EXPECT_FALSE(text->find("big unsigned").check_integer(1).is_unsigned());
    EXPECT_EQ(text->find("pi").check_float(1).inq_precision(), 6);

    const auto bin = read_document(write_document(*d, true));
    EXPECT_TRUE(bin->find("big unsigned").check_integer(1).is_unsigned());
    EXPECT_EQ(bin->find("char").check_integer(1).inq_style(), 1);
    // The binary form stores four bytes, so the expected value is the nearest float widened to
    // double, which differs from the double 3.14159.
    EXPECT_EQ(bin->get_double("pi"), double(3.14159f));
}

TEST(ZKVDocumentTest, TextFormWritesSpecialValuesSoTheyReadBack)
{
    ZKVD d;
    d.add(new ZKVInteger("hex", 255u, ZKVInteger::style_hex, 0));
    d.add(new ZKVInteger("bin", 5, ZKVInteger::style_binary, 0));
    d.set("u", 4000000000u);
    // A zero character has no quoted form here. It is written as the number 0 and still reads back
    // through get_char.
    d.set("zero char", static_cast<char>(0));
    d.set("quote", '\'');
    d.set("huge", 1e300);
    d.add(new ZKVFloat("prec", 1.0, ZKVFloat::mode_fixed, 100000));
    // Fixed digits far past the point: more than a short cap would keep.
    d.add(new ZKVFloat("tiny fixed", 1e-120, ZKVFloat::mode_fixed, 200));
    d.add(new ZKVFloat("tinier fixed", 1e-300, ZKVFloat::mode_fixed, 1000));
    // The smallest positive double. It reads back exactly only if the reader accepts subnormal
    // results rather than treating them as underflow to zero.
    d.add(new ZKVFloat("subnormal", 4.9406564584124654e-324, ZKVFloat::mode_exponent, 400));
    // Six places leave 0.000012 of 0.0000123456789. This loss follows from the chosen precision,
    // so the expected value further down is the rounded one.
    d.add(new ZKVFloat("short fixed", 1.23456789e-5, ZKVFloat::mode_fixed, 6));
    const std::string text = as_text(write_document(d, false));
    EXPECT_NE(text.find("hex: 0xFF;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bin: 0b101;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("u: -294967296;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("zero char: 0;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("quote: '\\'';\n"), std::string::npos) << text;
    EXPECT_NE(text.find("short fixed: 0.000012;\n"), std::string::npos) << text;

    const auto back = read_document(write_document(d, false));
    EXPECT_EQ(back->get_int("hex"), 255);
    EXPECT_EQ(back->get_int("bin"), 5);
    EXPECT_EQ(back->get_uint("u"), 4000000000u);
    EXPECT_EQ(back->get_char("zero char"), 0);
    EXPECT_EQ(back->get_char("quote"), '\'');
    // This value has the default precision of about 6 digits, hence a bound of 1e295, a relative
    // 1e-5. The values after it are compared exactly.
    EXPECT_NEAR(back->get_double("huge"), 1e300, 1e295);
    EXPECT_EQ(back->get_double("prec"), 1.0);
    EXPECT_EQ(back->get_double("tiny fixed"), 1e-120);
    EXPECT_EQ(back->get_double("tinier fixed"), 1e-300);
    EXPECT_EQ(back->get_double("subnormal"), 4.9406564584124654e-324);
    EXPECT_EQ(back->get_double("short fixed"), 0.000012);
}

// White space around a key is dropped while the space inside "a b" stays. Between key and colon a
// comment is not skipped: the '#' ends the key and gives code 1. An empty key gives the same code.
TEST(ZKVDocumentTest, TextKeysAreTrimmedAndCheckedForColon)
{
    const auto d = read_text("{\n  a b \t: 1;\n}\n");
    EXPECT_TRUE(d->contains("a b"));
    const ReadError e = text_error("{\nkey # comment\n: 1;\n}\n");
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.key, "key");
    EXPECT_EQ(text_error("{\n: 1;\n}\n").code, 1);
}

TEST(ZKVDocumentTest, HandWrittenTextWithEveryForm)
{
    // Input the writer would not produce but the reader must take: comments, loose spacing,
    // lower-case hexadecimal digits, several '$' groups in one block, and text after the kind
    // letter of an empty array.
    const auto d = read_text(
        "# a comment before the dictionary\n"
        "{ n : 0x1F ; # trailing comment\n"
        "  neg: -0b11;\n"
        "  f: [ 1.5 , -2.25,\n 3. ]\n"
        "  s: \"x\\ty\\\\z\\q\";\n"
        "  c: 'A';\n"
        "  cs: ['\\n', 'z']\n"
        "  d: $01 02\n$ab$CD$*;\n"
        "  e: $*;\n"
        "  o: @ 4;\n"
        "  none: [*F junk]\n"
        "  nest: { inner: [ {a:1;} , { } ] }\n"
        "}\n");
    EXPECT_EQ(d->get_int("n"), 31);
    EXPECT_EQ(d->get_int("neg"), -3);
    double f[3];
    d->get_array("f", f, 3);
    EXPECT_EQ(f[1], -2.25);
    EXPECT_EQ(f[2], 3.0);
    // Known escapes are translated, and an unknown one yields the character itself, so \q becomes
    // q.
    EXPECT_EQ(d->get_string("s"), "x\ty\\zq");
    EXPECT_EQ(d->get_char("c"), 'A');
    char cs[2];
    d->get_array("cs", cs, 2);
    EXPECT_EQ(cs[0], '\n');
    // Spaces, line breaks and further '$' signs may stand between whole bytes, and a final "$*"
    // adds nothing, which leaves the four bytes 01 02 AB CD. A gap inside a byte, as in "$0 1", is
    // error 5 in the next test.
    EXPECT_EQ(d->get_data("d"), ZData("\x01\x02\xAB\xCD", 4));
    EXPECT_EQ(d->get_data("e").inq_size(), 0);
    EXPECT_EQ(d->find("o").check_object().inq_id(), 4);
    EXPECT_EQ(d->find("none").check_float(0).inq_count(), 0);
    const ZKVKVD& inner = d->get_kvd("nest")->find("inner").check_kvd(2);
    EXPECT_EQ(inner[0]->get_int("a"), 1);
    EXPECT_TRUE(inner[1]->is_empty());
}

// The codes as these cases show them: 1 a key or closing brace is missing, 3 duplicate key, 4
// unexpected character, 5 incomplete byte in a block, 6 integers and floats mixed in an array, 7
// malformed float, 8 malformed or oversized integer, 9 malformed reference.
TEST(ZKVDocumentTest, TextErrorCodes)
{
    struct Case {
        const char* body;
        int code;
        const char* key;
        int character;
    };
    // The split between 7 and 8 shows which number reader was chosen. "1e5" has no point, so it
    // counts as a bad integer and not as 100000. "-.5" also gives 8, while "." alone gives 7.
    // Integers must fit the signed 32-bit range, so 3000000000 is refused, and the writer puts
    // large unsigned values as negative numbers.
    const Case cases[] = {
        {"{\nk: [1, 2.5]\n}\n", 6, "k", 0},
        {"{\nk: [1.5, 2]\n}\n", 6, "k", 0},
        {"{\nk: 3000000000;\n}\n", 8, "k", 0},
        {"{\nk: 99999999999999999999;\n}\n", 8, "k", 0},  // no wrap-around into range
        {"{\nk: -2147483649;\n}\n", 8, "k", 0},
        {"{\nk: x.5;\n}\n", 7, "k", 0},
        {"{\nk: [1, -x]\n}\n", 8, "k", 0},
        {"{\nk: 1, 2;\n}\n", 4, "k", ','},
        {"{\nk: 1;\nk: 2;\n}\n", 3, "k", 0},
        {"{\nk: \"open\n\";\n}\n", 4, "k", '"'},
        {"{\nk: \"never closed", 4, "k", '"'},
        {"{\nk: [\"a\", 1]\n}\n", 4, "k", '1'},
        {"{\nk: [{}, 1]\n}\n", 4, "k", '1'},
        {"{\nk: ['a', 1]\n}\n", 4, "k", '1'},
        {"{\nk: $012;\n}\n", 5, "k", 0},
        {"{\nk: $0 1;\n}\n", 5, "k", 0},
        {"{\nk: $0G;\n}\n", 4, "k", 'G'},
        {"{\nk: '';\n}\n", 4, "k", '\''},
        {"{\nk: 'ab\n;\n}\n", 4, "k", '\n'},
        {"{\nk: [*]\n}\n", 4, "k", ']'},
        {"{\nk: [*X]\n}\n", 4, "k", 'X'},
        {"{\nk: [@1, @2]\n}\n", 9, "k", 0},
        {"{\nk: @x;\n}\n", 9, "k", 0},
        {"{\nk: @1\n", 9, "k", 0},
        {"{\nk: 1;\n", 1, "", 0},
        {"{\nk: 1\n}\n", 4, "k", -1},  // '}' belongs to the number's text
        {"{\nk: {\n", 1, "", 0},
        // Malformed numbers are errors, not the number their start reads as.
        {"{\nk: 1.2.3;\n}\n", 7, "k", 0},
        {"{\nk: nan.0;\n}\n", 7, "k", 0},
        {"{\nk: inf.0;\n}\n", 7, "k", 0},
        {"{\nk: 1.0e999;\n}\n", 7, "k", 0},
        {"{\nk: -1.0e999;\n}\n", 7, "k", 0},
        {"{\nk: 0x1.8p3;\n}\n", 7, "k", 0},
        {"{\nk: 1.5e;\n}\n", 7, "k", 0},
        {"{\nk: .;\n}\n", 7, "k", 0},
        {"{\nk: 1.5 # a comment\n;\n}\n", 7, "k", 0},
        {"{\nk: [1.5, 2.5.1]\n}\n", 7, "k", 0},
        {"{\nk: 1e5;\n}\n", 8, "k", 0},
        {"{\nk: 12abc;\n}\n", 8, "k", 0},
        {"{\nk: 0x;\n}\n", 8, "k", 0},
        {"{\nk: -.5;\n}\n", 8, "k", 0},
        {"{\nk: @4x;\n}\n", 9, "k", 0},
    };
    for (const Case& c : cases) {
        const ReadError e = text_error(c.body);
        EXPECT_EQ(e.code, c.code) << c.body << "\n" << e.description.toStdString();
        EXPECT_EQ(e.key, c.key) << c.body;
        // Only code 4 carries a meaningful character; the 0 in the other rows is filler and is not
        // compared.
        if (c.code == 4) {
            EXPECT_EQ(e.character, c.character) << c.body;
        }
    }
    // A file that ends inside a value names the end of the data as -1.
    EXPECT_EQ(text_error("{\nk: 1").character, -1);
}

TEST(ZKVDocumentTest, WellFormedNumberTexts)
{
    struct Case {
        const char* text;
        double value;
    };
    // Compared exactly, so the reader must round correctly up to the largest double. Digits after
    // the point may be missing. Overflow and underflow differ: "1.0e-999" is accepted as 0.0,
    // while "1.0e999" is error 7 above.
    const Case floats[] = {
        {"1.", 1.0},           {"+1.5", 1.5},        {" 2.5e+3 \n", 2500.0}, {"2.e000", 2.0},
        {"-0.25E-2", -0.0025}, {"1.0e-999", 0.0},     {"1.7976931348623157e308", 1.7976931348623157e308},
        {"0.5", 0.5},          {"-12345.678", -12345.678},
    };
    for (const Case& c : floats) {
        const auto d = read_text(std::string("{\nk: ") + c.text + ";\n}\n");
        EXPECT_EQ(d->get_double("k"), c.value) << c.text;
    }
    // Different bases may share one array, and the sign stands before the prefix: -0x10 is -16.
    // INT32_MIN must pass although its magnitude 2147483648 does not fit a signed 32-bit integer.
    const auto ints = read_text("{\nk: [ 7 , -0x10,0b11 ,\n -2147483648\n]\n}\n");
    int values[4];
    ints->get_array("k", values, 4);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], -16);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(values[3], INT32_MIN);
}

TEST(ZKVDocumentTest, ErrorsNameTheLineAndTheKey)
{
    const ReadError e = text_error("{\na: 1;\nnr: 1, 2;\n}\n");
    EXPECT_EQ(e.description, "ZKVDRException: memory:4, Unexpected character: '44'.  Key: 'nr'.");
    const ReadError d = text_error("{\nx: {\nk: 1;\n}\nx: 2;\n}\n");
    EXPECT_EQ(d.description, "ZKVDRException: memory:6, Duplicate keyname.  Key: 'x'.");
    // The same key in two dictionaries is fine.
    EXPECT_EQ(text_error("{\nx: {\nx: 1;\n}\n}\n").code, -1);

    // An unknown code must still give a readable message, and without a key the "Key:" part is
    // left out.
    const ZKVDRException odd(42, ZWideString(u"file.kvd:3"));
    EXPECT_EQ(odd.inq_description(), u"ZKVDRException: file.kvd:3, Unknown error code 42.");
    EXPECT_STREQ(odd.inq_text(), "ZKVFR");
    // The character is printed as a signed 8-bit value, so 200 appears as 200 - 256 = -56.
    const ZKVDRException character(4, ZWideString(u"memory:1"), ZString("k"), 200);
    EXPECT_EQ(character.inq_description(), u"ZKVDRException: memory:1, Unexpected character: '-56'.  Key: 'k'.");
}

// Two outcomes have to be kept apart. A wrong or shortened header throws code 0, whereas a valid
// text header with no '{' after it returns null without an exception.
TEST(ZKVDocumentTest, HeaderRecognition)
{
    EXPECT_NE(read_document(ZData("ZKVD:A0X{}")), nullptr);  // any eighth byte
    EXPECT_NE(read_document(binary({0})), nullptr);
    // The length 9 is given because the literal contains a zero byte: 8 bytes of header and the
    // one byte that ends an empty dictionary.
    EXPECT_NE(read_document(ZData("ZKVD:B0\n\0", 9)), nullptr);
    EXPECT_EQ(read_document(ZData("ZKVD:A0\n# nothing\n")), nullptr);  // no dictionary
    EXPECT_EQ(read_document(ZData("ZKVD:A0\n[1]")), nullptr);
    for (const char* bad : {"ZKVD:C0\n{}", "zkvd:A0\n{}", "ZKVD:A", ""}) {
        const ReadError e = read_error(ZData(bad));
        EXPECT_EQ(e.code, 0) << bad;
        EXPECT_TRUE(e.description.startsWith("ZKVDRException: memory")) << bad;
        EXPECT_TRUE(e.description.endsWith(", No header.")) << bad;
    }
}

// Integers are stored in the narrowest of 0, 1, 2 or 4 bytes that holds every element, high byte
// first. The width is part of the type byte, so it applies to a whole array.
TEST(ZKVDocumentTest, BinaryIntegerWidths)
{
    struct Case {
        const char* what;
        ZKV* value;
        std::vector<int> bytes;  // after the key "k" and its zero byte
    };
    const int zeros[] = {0, 0};
    const int small[] = {100, -100};
    const int min[] = {INT32_MIN};
    // Widths are chosen by signed range: 40000 does not fit 16 signed bits and takes four bytes.
    // Unsigned 255 takes two, because the single byte 0xFF would be sign-extended to 0xFFFFFFFF on
    // reading. Zeros need no element bytes at all, only the count.
    const Case cases[] = {
        {"zeros", new ZKVInteger("k", zeros, 2), {0xE0, 0x02}},
        {"bytes", new ZKVInteger("k", small, 2), {0xC0, 0x02, 0x64, 0x9C}},
        {"300", new ZKVInteger("k", 300), {0x20, 0x01, 0x2C}},
        {"40000", new ZKVInteger("k", 40000), {0x00, 0x00, 0x00, 0x9C, 0x40}},
        {"unsigned 255", new ZKVInteger("k", 255u), {0x30, 0x00, 0xFF}},
        {"int min", new ZKVInteger("k", min, 1), {0x00, 0x80, 0x00, 0x00, 0x00}},
        {"float", new ZKVFloat("k", 1.0), {0x01, 0x3F, 0x80, 0x00, 0x00}},
        {"string", new ZKVString("k", ZString("ab")), {0x02, 'a', 'b', 0}},
        {"block", new ZKVData("k", ZData("\x01\x02", 2)), {0x03, 0x02, 0x01, 0x02}},
        {"nested", new ZKVKVD("k", new ZKVD()), {0x04, 0x00}},
        {"reference", new ZKVObjectPtr("k", 200), {0x05, 0x80, 0xC8}},
        {"no strings", new ZKVString("k", ZStringArray()), {0x82, 0x00}},
    };
    for (const Case& c : cases) {
        ZKVD d;
        d.add(c.value);
        ZData expected = binary({'k', 0});
        for (int b : c.bytes)
            expected.push_back(uint8_t(b));
        // The zero byte stands where the next key would begin and so ends the dictionary.
        expected.push_back(0);
        EXPECT_EQ(as_text(write_document(d, true)), as_text(expected)) << c.what;
        // Reads the hand-made bytes rather than the writer's output, so the reader is checked
        // against the layout independently.
        expect_same(d, *read_document(expected), 0.0, c.what);
    }
    // Narrow elements are sign-extended, also for unsigned values.
    const auto back = read_document(binary({'k', 0, 0x50, 0xFF, 0}));
    EXPECT_EQ(back->get_uint("k"), 0xFFFFFFFFu);
    const auto single = read_document(binary({'k', 0, 0x01, 0x3F, 0x8C, 0xCC, 0xCD, 0}));
    EXPECT_EQ(single->get_double("k"), double(1.1f));
}

// Here the body is passed on exactly as listed, without a closing zero byte being added, so a case
// can end at any point.
TEST(ZKVDocumentTest, DamagedBinaryDocumentsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<int> body;
        int code;
    };
    // Code 12 stands for a count that is refused outright, code 4 for data that ends too early.
    // Zero-width elements occupy no bytes, so their count cannot be checked against the data left
    // and needs a limit of its own. A block of 16 bytes with only 3 present is plausible in size
    // and therefore gives 4.
    const Case cases[] = {
        {"unknown kind", {'k', 0, 0x06}, 2},
        {"array of references", {'k', 0, 0x85, 0x01, 0x01}, 2},
        {"flag bits on a float", {'k', 0, 0x11, 0, 0, 0, 0}, 2},
        {"ends in a key", {'k'}, 4},
        {"ends before the type", {'k', 0}, 4},
        {"ends in the count", {'k', 0, 0x80, 0xC0, 0x00}, 4},
        {"ends in the elements", {'k', 0, 0x80, 0x03, 0, 0, 0, 1}, 4},
        {"huge zero-width count", {'k', 0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}, 12},
        {"huge block length", {'k', 0, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, 12},
        {"huge string count", {'k', 0, 0x82, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 12},
        {"huge dictionary count", {'k', 0, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 12},
        {"block longer than the data", {'k', 0, 0x03, 0x10, 1, 2, 3}, 4},
        {"fewer strings than counted", {'k', 0, 0x82, 0x05, 'a', 0, 'b', 0}, 4},
        {"no end of dictionary", {'k', 0, 0x00, 0, 0, 0, 1}, 4},
        {"duplicate key", {'k', 0, 0x60, 'k', 0, 0x60, 0}, 3},
    };
    for (const Case& c : cases) {
        ZData bytes = binary({});
        for (int b : c.body)
            bytes.push_back(uint8_t(b));
        const ReadError e = read_error(bytes);
        EXPECT_EQ(e.code, c.code) << c.what << ": " << e.description.toStdString();
    }
    const ReadError e = read_error(binary({'k', 0, 0x80, 0x03, 0, 0, 0, 1}));
    // Once the stream has failed there is no position to name.
    EXPECT_EQ(e.description, "ZKVDRException: memory, Unexpected character: '-1'.  Key: 'k'.");
    // Binary positions are byte offsets in brackets: 8 bytes of header plus the 6 of the body make
    // 14, just past the unknown type byte.
    const ReadError kind = read_error(binary({'a', 0, 0x60, 'k', 0, 0x06}));
    EXPECT_EQ(kind.description, "ZKVDRException: memory[14], Error reading key.");
}

TEST(ZKVDocumentTest, EveryTruncationFailsCleanly)
{
    const auto d = rich_dictionary();
    for (bool is_binary : {false, true}) {
        const ZData whole = write_document(*d, is_binary);
        // The text form's last byte is the final line feed, which is optional.
        const int must_fail = whole.inq_size() - (is_binary ? 0 : 1);
        // Starts at zero bytes, so cuts inside the header are covered too. In the binary form even
        // the last cut must fail, since it removes only the zero byte that ends the outermost
        // dictionary.
        for (int n = 0; n < must_fail; ++n) {
            const ZData part(whole.inq_data(), n);
            // A text prefix without its '{' holds no dictionary at all.
            try {
                // Accepted are a null result or a ZKVDRException. An exception of another type is
                // not caught here and fails the test.
                auto result = read_document(part);
                EXPECT_EQ(result, nullptr) << (is_binary ? "binary" : "text") << " prefix of " << n << " bytes";
            } catch (const ZKVDRException&) {
            }
        }
    }
}

TEST(ZKVDocumentTest, NestingIsCapped)
{
    // The outermost dictionary counts as a level, hence levels - 1 opening keys but levels closing
    // braces.
    auto nested_text = [](int levels) {
        std::string text = "{\n";
        for (int i = 0; i < levels - 1; ++i)
            text += "k: {\n";
        for (int i = 0; i < levels; ++i)
            text += "}\n";
        return text;
    };
    // Code -1 means that reading succeeded, so 64 levels are the deepest accepted and 65 the first
    // refused.
    EXPECT_EQ(text_error(nested_text(64)).code, -1);
    EXPECT_EQ(text_error(nested_text(65)).code, 10);
    std::string hostile = "{";
    for (int i = 0; i < 100000; ++i)
        hostile += "k:{";
    EXPECT_EQ(text_error(hostile).code, 10);  // no stack exhaustion
    hostile = "{";
    // Dictionaries inside arrays must count towards the same limit as those nested directly, or
    // alternating the two would get round it.
    for (int i = 0; i < 100000; ++i)
        hostile += "k:[{";
    EXPECT_EQ(text_error(hostile).code, 10);

    // The same two paths in the binary form: type 0x04 is a single nested dictionary, and 0x84
    // with the count 1 an array of one. The data simply stops, so code 10 also proves that the
    // limit acts before the end is reached.
    ZData deep = binary({});
    for (int i = 0; i < 100000; ++i) {
        deep.push_back('k');
        deep.push_back(0);
        deep.push_back(0x04);
    }
    EXPECT_EQ(read_error(deep).code, 10);
    ZData deep_arrays = binary({});
    for (int i = 0; i < 100000; ++i) {
        deep_arrays.push_back('k');
        deep_arrays.push_back(0);
        deep_arrays.push_back(0x84);
        deep_arrays.push_back(0x01);
    }
    EXPECT_EQ(read_error(deep_arrays).code, 10);
}

namespace {

// A chain of dictionaries, levels deep counting the outermost.
std::unique_ptr<ZKVD> nested_chain(int levels)
{
    // The loop starts at 1 because top is already the first level; nested_chain(1) is one
    // dictionary with just the leaf. Each inner dictionary belongs to its parent once it is set,
    // and "at" only points to the innermost one.
    auto top = std::make_unique<ZKVD>();
    ZKVD* at = top.get();
    for (int i = 1; i < levels; ++i) {
        auto* inner = new ZKVD();
        at->set("k", inner);
        at = inner;
    }
    at->set("leaf", 1);
    return top;
}

} // namespace

TEST(ZKVDocumentTest, WhatAFormCannotCarryIsRefusedBeforeAnyByte)
{
    struct Case {
        const char* what;
        std::function<void(ZKVD&)> fill;
        bool text_refused;
        bool binary_refused;
        const char* key;  // named by the refusal
    };
    // The dictionary d is itself a level, so a chain of 64 makes 65 and is refused, while a chain
    // of 63 just fits. The limits differ by form: 1e39 is beyond the largest float, about 3.4e38,
    // but fine as text, and infinity is the reverse.
    const Case cases[] = {
        {"colliding keys", [](ZKVD& d) { d.set("a#", 1); d.set("a$", 2); }, true, false, "a#"},
        {"empty key", [](ZKVD& d) { d.set("", 1); }, true, true, ""},
        {"leading space", [](ZKVD& d) { d.set(" a", 1); }, true, false, " a"},
        {"tab inside", [](ZKVD& d) { d.set("a\tb", 1); }, false, false, ""},
        {"line break at the end", [](ZKVD& d) { d.set("ab\n", 1); }, true, false, "ab\n"},
        {"non-ASCII key", [](ZKVD& d) { d.set("\xC3\xA9t\xC3\xA9", 1); }, true, false, "\xC3\xA9t\xC3\xA9"},
        {"infinity", [](ZKVD& d) { d.set("x", INFINITY); }, true, false, "x"},
        {"NaN in an array", [](ZKVD& d) { const double v[] = {1.0, NAN}; d.set("x", v, 2); }, true, false, "x"},
        {"beyond single precision", [](ZKVD& d) { d.set("x", 1e39); }, false, true, "x"},
        {"negative reference", [](ZKVD& d) { d.add(new ZKVObjectPtr("r", -1)); }, false, true, "r"},
        {"reference past PackedInt", [](ZKVD& d) { d.add(new ZKVObjectPtr("r", 0x40000000)); }, false, true, "r"},
        {"deep inside", [](ZKVD& d) { auto* in = new ZKVD(); in->set("bad key!", 1); d.set("n", in); }, true, false,
         "bad key!"},
        {"65 levels", [](ZKVD& d) { d.set("n", nested_chain(64).release()); }, true, true, "k"},
        {"64 levels", [](ZKVD& d) { d.set("n", nested_chain(63).release()); }, false, false, ""},
        {"65 levels through an array", [](ZKVD& d) {
             auto* list = new std::vector<ZKVD*>{new ZKVD(), nested_chain(64).release()};
             d.add(new ZKVKVD("list", list));
         }, true, true, "k"},
    };
    for (const Case& c : cases) {
        ZKVD d;
        // A valid entry beside the bad one gives the writer something it could put out early,
        // which the size check below would notice.
        d.set("first", 1);
        c.fill(d);
        for (bool is_binary : {false, true}) {
            const bool refused = is_binary ? c.binary_refused : c.text_refused;
            const char* form = is_binary ? "binary" : "text";
            ZData bytes;
            ZWMemory out(bytes);
            ZKVDocumentWriter writer(out, is_binary);
            try {
                // The checks have to cover the whole tree, nested dictionaries included, before
                // the first entry is written. Otherwise a refusal would leave half a document
                // behind.
                writer.write(d);
                EXPECT_FALSE(refused) << c.what << " in " << form;
                expect_same(d, *read_document(bytes), is_binary ? 1e-7 : 1e-5, c.what);
            } catch (const ZKVDException& e) {
                EXPECT_TRUE(refused) << c.what << " in " << form << ": " << e.inq_description().to_qstring().toStdString();
                // The key's data pointer may be null for an empty key, and building a std::string
                // from null is undefined.
                EXPECT_EQ(std::string(e.inq_key().inq_data() ? e.inq_key().inq_data() : ""), c.key)
                    << c.what << " in " << form << ": " << e.inq_description().to_qstring().toStdString();
                EXPECT_EQ(bytes.inq_size(), 8) << c.what << " in " << form << ": nothing after the header";
            }
        }
    }
}

// Formatting and parsing with the C library follow the decimal separator of the locale, which
// would turn 1.5 into 1,5 and break both the array syntax and the exchange of documents.
TEST(ZKVDocumentTest, NumbersAreTheSameUnderACommaLocale)
{
    const auto d = rich_dictionary();
    const std::string c_text = as_text(write_document(*d, false));
    // Copied into a string because later setlocale calls may overwrite the storage it returns.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Systems spell the name differently, so both forms are tried. A failed call leaves the locale
    // as it was, so skipping needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string locale_text = as_text(write_document(*d, false));
    std::unique_ptr<ZKVD> back;
    // An exception is swallowed so that the locale is still restored; the failure then shows as
    // the null pointer checked afterwards.
    try {
        back = read_text("{\nf: [1.5, 2.25e-003]\n}\n");
    } catch (...) {
    }
    const auto round_trip = read_document(write_document(*d, false));
    // Restored before the first check, since a failing ASSERT returns at once and would leave the
    // comma locale to later tests.
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_STREQ(probe, "1,5");  // the locale really uses a decimal comma
    EXPECT_EQ(locale_text, c_text);
    ASSERT_NE(back, nullptr);
    double f[2];
    back->get_array("f", f, 2);
    EXPECT_EQ(f[0], 1.5);
    EXPECT_EQ(f[1], 0.00225);
    expect_same(*d, *round_trip, 1e-5);
}
