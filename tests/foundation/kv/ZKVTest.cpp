// Key-value values: element storage, the kind and count checks and the
// accessors that report a signedness mismatch instead of throwing.
#include "tests/foundation/support/KVTestHelpers.h"
#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include "foundation/streams/ZData.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"
#include "foundation/math/ZShortVector.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>

// The numbers are the kinds as stored, 0 to 5. Values on either side of that range must give the
// fallback text and not index past the names. CheckKindMessages relies on the same wording.
TEST(ZKVTest, KindNames)
{
    EXPECT_STREQ(zkv_kind_name(0), "integer number");
    EXPECT_STREQ(zkv_kind_name(1), "floating point number");
    EXPECT_STREQ(zkv_kind_name(2), "string");
    EXPECT_STREQ(zkv_kind_name(3), "binary data");
    EXPECT_STREQ(zkv_kind_name(4), "KVD");
    EXPECT_STREQ(zkv_kind_name(5), "ZObject pointer");
    EXPECT_STREQ(zkv_kind_name(6), "unknown type!!!");
    EXPECT_STREQ(zkv_kind_name(-1), "unknown type!!!");
}

TEST(ZKVTest, IntegerSourcesAreWidenedBySignedness)
{
    RecordingErrorOutput errors;
    // Plain char has to be signed for the -1 expected below to hold.
    const char c = -1;
    const unsigned char uc = 255;
    const short s = -2;
    const unsigned short us = 65535;
    // Signed sources are read with the signed accessors and unsigned ones with the unsigned
    // accessor. The match matters, because a mismatch would be reported and counted at the end.
    EXPECT_EQ(ZKVInteger("k", c).inq_value(), -1);
    EXPECT_EQ(ZKVInteger("k", uc).inq_unsigned_value(), 255u);
    EXPECT_EQ(ZKVInteger("k", s).inq_values()[0], -2);
    EXPECT_EQ(ZKVInteger("k", us).inq_unsigned_value(), 65535u);
    EXPECT_EQ(ZKVInteger("k", 4000000000u).inq_unsigned_value(), 4000000000u);

    const signed char bytes[] = {-128, 127, -1};
    const ZKVInteger from_chars("k", reinterpret_cast<const char*>(bytes), 3);
    EXPECT_FALSE(from_chars.is_unsigned());
    EXPECT_EQ(from_chars.inq_element(0), -128);
    EXPECT_EQ(from_chars.inq_element(2), -1);
    const unsigned short words[] = {1, 40000};
    // After the count 2 come the style 2 and the digits 4. Because the source is unsigned, 40000
    // stays positive instead of becoming -25536.
    const ZKVInteger from_words("k", words, 2, 2, 4);
    EXPECT_TRUE(from_words.is_unsigned());
    EXPECT_EQ(from_words.inq_element(1), 40000);
    EXPECT_EQ(from_words.inq_style(), 2);
    EXPECT_EQ(from_words.inq_digits(), 4);
    EXPECT_EQ(errors.count(), 0);

    std::vector<int16_t> low;
    // Copying to 16 bits keeps the low half without a range check: 0x12345 becomes 0x2345, and -1
    // stays -1.
    ZKVInteger("k", std::vector<int>{0x12345, -1}).copy_to_int16(low);
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[0], 0x2345);
    EXPECT_EQ(low[1], -1);

    const int raw[] = {70000, -3, 5};
    const ZKVInteger from_array("k", ZIntArray(3, raw));
    EXPECT_EQ(from_array.inq_count(), 3);
    EXPECT_EQ(from_array.inq_element(0), 70000);
    ZShortVector shorts;
    // The target starts empty and is sized by the copy. 70000 is 65536 + 4464, so 4464 arrives.
    from_array.copy_to_int16(shorts);
    ASSERT_EQ(shorts.inq_count(), 3);
    EXPECT_EQ(shorts[0], int16_t(70000 & 0xFFFF));
    EXPECT_EQ(shorts[1], -3);
}

TEST(ZKVTest, SignednessMismatchIsReportedNotThrown)
{
    RecordingErrorOutput errors;
    const unsigned int u[] = {7, 8};
    const ZKVInteger unsigned_value("k", u, 2);
    const int* values = unsigned_value.inq_values();
    EXPECT_EQ(values[1], 8);  // still delivers the data
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last_message(), "Unexpected cast from unsigned to signed.\n");
    EXPECT_EQ(errors.reports()[0].source_file, "ZKVInteger");
    // The reported line is part of the expected behaviour and tells the cases apart: 344 for a
    // signed read of unsigned data, 331 for the reverse and 308 for a single value taken from
    // several elements.
    EXPECT_EQ(errors.reports()[0].line, 344);

    errors.clear();
    EXPECT_EQ(ZKVInteger("k", 5).inq_unsigned_value(), 5u);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.reports()[0].line, 331);

    // Clearing before each step keeps the counts independent of the reports already made.
    errors.clear();
    const int two[] = {1, 2};
    EXPECT_EQ(ZKVInteger("k", two, 2).inq_value(), 1);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.reports()[0].line, 308);

    errors.clear();
    // Reading a single value from an empty one yields a neutral result and one report each, hence
    // four in the end.
    EXPECT_EQ(ZKVInteger("k", std::vector<int>()).inq_value(), 0);  // nothing to return: 0
    EXPECT_EQ(ZKVFloat("k", std::vector<double>()).inq_value(), 0.0);
    EXPECT_EQ(ZKVKVD("k", new std::vector<ZKVD*>()).inq_value(), nullptr);
    EXPECT_TRUE(ZKVString("k", ZStringArray()).inq_value().is_empty());
    EXPECT_EQ(errors.count(), 4);
}

TEST(ZKVTest, CheckKindMessages)
{
    const int two[] = {1, 2};
    ZKVInteger pair("size", two, 2);
    EXPECT_NO_THROW(pair.check_integer(0));  // 0 accepts any count
    EXPECT_NO_THROW(pair.check_integer(2));
    // The kind is right here, so the message is about the count. In the two cases after it the
    // kind is wrong, and the message names both kinds.
    EXPECT_EQ(kvd_error([&] { pair.check_integer(3); }),
              "Error with KVD key 'size': Wrong number of elements '2', expected '3'");

    ZKVString name("name", ZString("x"));
    EXPECT_EQ(kvd_error([&] { name.check_float(1); }),
              "Error with KVD key 'name': Wrong type 'string', expected type 'floating point number'");
    EXPECT_EQ(kvd_error([&] { ZKVObjectPtr("o", 3).check_integer(1); }),
              "Error with KVD key 'o': Wrong type 'ZObject pointer', expected type 'integer number'");
    // A reference counts as one element even when its id is 0, so 0 does not mean empty.
    EXPECT_EQ(ZKVObjectPtr("o", 0).check_object().inq_count(), 1);
    EXPECT_EQ(ZKVObjectPtr("o", 0).inq_id(), 0);
}

TEST(ZKVTest, ExceptionDescriptionAndCopies)
{
    const ZKVDException e(ZString("nr"), ZWideString(u"Key not found."));
    EXPECT_EQ(e.inq_description(), u"Error with KVD key 'nr': Key not found.");
    EXPECT_STREQ(e.inq_text(), "ZKVD");
    EXPECT_EQ(e.inq_code(), 0);
    try {
        // Called through the base class on purpose. If the copy were cut down to a ZException, the
        // handler below would not match and the key would be lost.
        static_cast<const ZException&>(e).throw_copy();
        FAIL();
    } catch (const ZKVDException& copy) {
        EXPECT_EQ(copy.inq_key(), "nr");
        EXPECT_EQ(copy.inq_description(), e.inq_description());
    }
    // A key that is not UTF-8 (from a damaged file) still shows its bytes.
    const ZKVDException latin(ZString("k\xE9y"), ZWideString(u"m"));
    // The lone byte 0xE9 is not valid UTF-8, so it is shown as the character with that number,
    // U+00E9.
    EXPECT_EQ(latin.inq_description(), u"Error with KVD key 'k\u00E9y': m");
}

TEST(ZKVTest, ClonesAreDeep)
{
    // The dictionary passes to the original value, and this pointer is kept only to watch it while
    // the copy is changed.
    auto* inner = new ZKVD();
    inner->set("v", 1);
    const ZKVKVD original("d", inner);
    std::unique_ptr<ZKV> copy(original.clone());
    ASSERT_EQ(copy->inq_kind(), zkv_kvd);
    ZKVD* copied = copy->check_kvd(1).inq_value();
    // Must hold before the changes below, which would otherwise alter the original itself.
    ASSERT_NE(copied, inner);
    copied->remove("v");
    copied->set("w", 2);
    EXPECT_TRUE(inner->contains("v"));
    EXPECT_FALSE(inner->contains("w"));

    const ZKVData block("b", ZData("abc"));
    std::unique_ptr<ZKV> block_copy(block.clone());
    // Different addresses show that the bytes were duplicated and not shared.
    EXPECT_NE(block_copy->check_data(1).inq_value().inq_data(), block.inq_value().inq_data());
    EXPECT_EQ(block_copy->check_data(1).inq_value(), ZData("abc"));

    EXPECT_EQ(ZKV("probe").inq_kind(), zkv_probe);
    // A plain ZKV serves only as a probe and has nothing to copy, so clone can return null.
    EXPECT_EQ(ZKV("probe").clone(), nullptr);
    EXPECT_EQ(ZKV("probe").inq_count(), 0);
}

TEST(ZKVTest, FloatStringAndDataConstructors)
{
    const ZKVFloat four("f", 1.0, 2.0, 3.0, 4.0, 1, 3);
    EXPECT_EQ(four.inq_count(), 4);
    EXPECT_EQ(four[3], 4.0);
    EXPECT_EQ(four.inq_mode(), 1);
    EXPECT_EQ(four.inq_precision(), 3);
    // The second number is a double and so counts as another element, not as the mode. Mode and
    // precision take their defaults, 0 and 6.
    const ZKVFloat two("f", 0.5, 0.25);
    EXPECT_EQ(two.inq_count(), 2);
    EXPECT_EQ(two.inq_mode(), 0);
    EXPECT_EQ(two.inq_precision(), 6);

    const std::list<ZString> list{ZString("a"), ZString("b"), ZString("c")};
    const ZKVString strings("s", list);
    ASSERT_EQ(strings.inq_count(), 3);
    EXPECT_EQ(strings[2], "c");
    const ZStringArray array = zstring_array_from_kv(strings);
    EXPECT_EQ(array.inq_count(), 3);
    // The conversion returns a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<ZKVString> back(zstring_array_to_kv(array, "t"));
    EXPECT_EQ(back->inq_key(), "t");
    EXPECT_EQ(back->inq_strings(), array);
    // Converting a value of another kind throws, unlike the signedness mismatches, which are only
    // reported.
    EXPECT_THROW(zstring_array_from_kv(two), ZKVDException);

    const ZKVData blocks("d", std::vector<ZData>{ZData("x"), ZData()});
    EXPECT_EQ(blocks.inq_count(), 2);
    EXPECT_EQ(blocks[1].inq_size(), 0);
}
