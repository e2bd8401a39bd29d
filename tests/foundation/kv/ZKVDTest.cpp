// The key-value dictionary: ordering, ownership, typed setters and getters,
// and the errors of failing lookups.
#include "tests/foundation/support/KVTestHelpers.h"
#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> keys_of(const ZKVD& d)
{
    std::vector<std::string> keys;
    // A key may have a null data pointer; it is listed as "", since building a std::string from
    // null is undefined.
    for (const ZKV* v : d)
        keys.push_back(v->inq_key().inq_data() ? v->inq_key().inq_data() : "");
    return keys;
}

// Counts destructions, to see that the dictionary owns its values.
struct CountedValue : ZKVInteger {
    // In the initialiser the outer counter is the member and the inner one the parameter. The
    // value is fixed at 0, as only the destruction matters.
    CountedValue(const char* key, int* counter) : ZKVInteger(ZString(key), 0), counter(counter) {}
    ~CountedValue() override { ++*counter; }
    // Borrowed, so the int must outlive the value; the tests declare it before the dictionary that
    // holds the value.
    int* counter;
};

} // namespace

TEST(ZKVDTest, KeysIterateInByteOrder)
{
    ZKVD d;
    EXPECT_TRUE(keys_of(d).empty());
    d.set("B", 1);
    d.set("a", 2);
    d.set("A1", 3);
    d.set("\xC3\xA9", 4);  // bytes above 127 sort after ASCII
    // The first bytes are 0x41, 0x42, 0x61 and 0xC3. Compared as signed char, 0xC3 would be
    // negative and come first.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"A1", "B", "a", "\xC3\xA9"}));
    EXPECT_EQ(d.inq_size(), 4);
}

TEST(ZKVDTest, ExistingKeyWins)
{
    RecordingErrorOutput errors;
    ZKVD d;
    EXPECT_TRUE(d.set("nr", 3).second);
    // An Insertion pairs an iterator with a flag. When the key is present, the flag is false and
    // the iterator points at the entry already there, which keeps its value 3.
    const ZKVD::Insertion second = d.set("nr", 4);
    EXPECT_FALSE(second.second);
    EXPECT_EQ((*second.first)->inq_key(), "nr");
    EXPECT_EQ(d.get_int("nr"), 3);

    int destroyed = 0;
    auto* spare = new CountedValue("nr", &destroyed);
    EXPECT_FALSE(d.add(spare).second);  // not taken: still the caller's
    EXPECT_EQ(destroyed, 0);
    delete spare;
    EXPECT_EQ(destroyed, 1);

    // A setter whose key is present destroys the dictionary it was given.
    auto* nested = new ZKVD();
    nested->set("x", 1);
    d.set("n", new ZKVD());
    // Ownership passes even on refusal, unlike with add above, so nested must be neither used nor
    // deleted after this call.
    EXPECT_FALSE(d.set("n", nested).second);
    // A key that is already present is an ordinary result, told by the flag alone and not reported
    // as an error.
    EXPECT_EQ(errors.count(), 0);
}

TEST(ZKVDTest, OwnsAndDestroysValues)
{
    int destroyed = 0;
    {
        ZKVD d;
        d.add(new CountedValue("a", &destroyed));
        d.add(new CountedValue("b", &destroyed));
        d.add(new CountedValue("c", &destroyed));
        EXPECT_TRUE(d.remove("b"));
        // remove destroys the value at once, not when the dictionary goes.
        EXPECT_EQ(destroyed, 1);
        EXPECT_FALSE(d.remove("b"));
        EXPECT_FALSE(d.contains("b"));
        EXPECT_TRUE(d.contains("c"));
    }
    // One destruction came from remove and two from the end of the block, for "a" and "c". The
    // counter runs on, so clear below brings it to 4.
    EXPECT_EQ(destroyed, 3);

    ZKVD d;
    d.add(new CountedValue("a", &destroyed));
    d.clear();
    EXPECT_EQ(destroyed, 4);
    EXPECT_TRUE(d.is_empty());
}

TEST(ZKVDTest, LookupErrors)
{
    ZKVD d;
    const int two[] = {1, 2};
    d.set("pair", two, 2);
    d.set("n", 7);
    EXPECT_EQ(kvd_error([&] { d.find("missing"); }), "Error with KVD key 'missing': Key not found.");
    // The kind matches here, so it is the count that fails: 1 asked for, 2 stored.
    EXPECT_EQ(kvd_error([&] { d.find_kind_count("pair", zkv_integer, 1); }),
              "Error with KVD key 'pair': Wrong number of elements, expected 1 got 2.");
    // An integer is not converted to floating point on reading; the getter insists on the stored
    // kind.
    EXPECT_EQ(kvd_error([&] { d.get_double("n"); }),
              "Error with KVD key 'n': Wrong type of data, expected floating point number got integer number.");
    // Unlike check_kind, a count of 0 is no wildcard here.
    EXPECT_EQ(kvd_error([&] { d.find_kind_count("pair", zkv_integer, 0); }),
              "Error with KVD key 'pair': Wrong number of elements, expected 0 got 2.");
    EXPECT_EQ(kvd_error([&] { d.get_kvd("n"); }),
              "Error with KVD key 'n': Wrong type of data, expected KVD got integer number.");
    // Unlike find and the getters, these two take a missing key as a normal case, and the
    // dictionary keeps its two entries.
    EXPECT_NO_THROW(d.contains("missing"));
    EXPECT_NO_THROW(d.remove("missing"));
    EXPECT_EQ(d.inq_size(), 2);
}

TEST(ZKVDTest, SettersChooseClassStyleAndSignedness)
{
    ZKVD d;
    d.set("b", true);
    d.set("uc", static_cast<unsigned char>(200));
    d.set("c", 'x');
    d.set("i", -5);
    // The u suffix selects the unsigned overload; 4000000000 would not fit a 32-bit int.
    d.set("u", 4000000000u);
    d.set("f", 2.5);
    // A pointer converts to bool by a standard conversion, which C++ prefers to a user-defined one
    // such as to ZString. Without an overload that fits the pointer better, this text would be
    // stored as true.
    d.set("s", "text");
    d.set("data", ZData("\x01\x02", 2));

    // bool, unsigned char and char all end up as integers, and the style records which it was: 1,
    // 2 and 3 in that order. Only the unsigned char among the three is checked to be marked
    // unsigned, with two digits.
    const auto& b = d.find("b").check_integer(1);
    EXPECT_EQ(b.inq_style(), 1);
    EXPECT_FALSE(b.is_unsigned());
    const auto& uc = d.find("uc").check_integer(1);
    EXPECT_EQ(uc.inq_style(), 2);
    EXPECT_EQ(uc.inq_digits(), 2);
    EXPECT_TRUE(uc.is_unsigned());
    EXPECT_EQ(d.find("c").check_integer(1).inq_style(), 3);
    EXPECT_TRUE(d.find("u").check_integer(1).is_unsigned());
    const auto& f = d.find("f").check_float(1);
    EXPECT_EQ(f.inq_mode(), 0);
    EXPECT_EQ(f.inq_precision(), 6);
    EXPECT_EQ(d.find("s").inq_kind(), zkv_string);  // a text, not a bool
}

TEST(ZKVDTest, GettersRoundTripWithoutProgramErrors)
{
    RecordingErrorOutput errors;
    ZKVD d;
    d.set("b", true);
    d.set("uc", static_cast<unsigned char>(200));
    // A negative char has to keep its sign on the way through the wider integer and back.
    d.set("c", static_cast<char>(-3));
    d.set("i", -5);
    d.set("u", 4000000000u);
    d.set("f", 2.5);
    d.set("s", ZString("text"));
    d.set("data", ZData("ab"));
    EXPECT_TRUE(d.get_bool("b"));
    EXPECT_EQ(d.get_uchar("uc"), 200);
    EXPECT_EQ(d.get_char("c"), -3);
    EXPECT_EQ(d.get_int("i"), -5);
    EXPECT_EQ(d.get_uint("u"), 4000000000u);
    EXPECT_EQ(d.get_double("f"), 2.5);
    EXPECT_EQ(d.get_string("s"), "text");
    EXPECT_EQ(d.get_data("data"), ZData("ab"));
    // Stored unsigned values read back through the unsigned getters without
    // a report (the stored bits are the same either way).
    EXPECT_EQ(errors.count(), 0);

    const bool flags[] = {true, false, true};
    // 128 and 255 are the values that would come back negative if a byte passed through a signed
    // char.
    const unsigned char bytes[] = {0, 128, 255};
    const char chars[] = {'a', -1};
    const int ints[] = {-1, 0, 1};
    // 0xFFFFFFFF has the same 32 bits as the -1 in ints, so only the getter's type tells the two
    // apart.
    const unsigned int uints[] = {0u, 0xFFFFFFFFu};
    // -1e300 lies far outside single-precision range, so it survives only if values are held as
    // doubles.
    const double doubles[] = {0.5, -1e300};
    d.set("flags", flags, 3);
    d.set("bytes", bytes, 3);
    d.set("chars", chars, 2);
    d.set("ints", ints, 3);
    d.set("uints", uints, 2);
    d.set("doubles", doubles, 2);
    bool flags_out[3];
    unsigned char bytes_out[3];
    char chars_out[2];
    int ints_out[3];
    unsigned int uints_out[2];
    double doubles_out[2];
    d.get_array("flags", flags_out, 3);
    d.get_array("bytes", bytes_out, 3);
    d.get_array("chars", chars_out, 2);
    d.get_array("ints", ints_out, 3);
    d.get_array("uints", uints_out, 2);
    d.get_array("doubles", doubles_out, 2);
    EXPECT_TRUE(flags_out[0] && !flags_out[1] && flags_out[2]);
    EXPECT_EQ(bytes_out[2], 255);
    EXPECT_EQ(chars_out[1], -1);
    EXPECT_EQ(ints_out[0], -1);
    EXPECT_EQ(uints_out[1], 0xFFFFFFFFu);
    EXPECT_EQ(doubles_out[1], -1e300);
    EXPECT_EQ(errors.count(), 0);
    // The count must match exactly: asking for 2 of 3 elements throws instead of copying the first
    // two.
    EXPECT_THROW(d.get_array("ints", ints_out, 2), ZKVDException);

    const ZString strings[] = {ZString("x"), ZString("y")};
    ZStringArray array(2);
    array[0] = strings[0];
    array[1] = strings[1];
    // The dictionary takes over the value object made here, so the test does not delete it.
    d.add(new ZKVString("strs", array));
    ZString strings_out[2];
    d.get_array("strs", strings_out, 2);
    EXPECT_EQ(strings_out[1], "y");
    // Blocks of different lengths, 1 and 2 bytes, show that each keeps its own size.
    d.add(new ZKVData("blocks", std::vector<ZData>{ZData("1"), ZData("22")}));
    ZData blocks_out[2];
    d.get_array("blocks", blocks_out, 2);
    EXPECT_EQ(blocks_out[1], ZData("22"));
}

TEST(ZKVDTest, CopiesAreDeep)
{
    ZKVD source;
    auto* nested = new ZKVD();
    nested->set("depth", 1);
    source.set("nested", nested);
    source.set("n", 1);

    ZKVD copy(source);
    // Changes the nested dictionary by both a removal and an addition. If the copy shared it with
    // the source, either change would show up in the checks below.
    copy.get_kvd("nested")->remove("depth");
    copy.get_kvd("nested")->set("other", 2);
    copy.remove("n");
    EXPECT_TRUE(source.get_kvd("nested")->contains("depth"));
    EXPECT_FALSE(source.get_kvd("nested")->contains("other"));
    EXPECT_EQ(source.get_int("n"), 1);

    ZKVD assigned;
    // An entry the source lacks, to show that assignment replaces the old contents and does not
    // merge into them.
    assigned.set("old", 1);
    assigned = source;
    EXPECT_FALSE(assigned.contains("old"));
    EXPECT_EQ(assigned.get_kvd("nested")->get_int("depth"), 1);
    // Equal contents are not enough: each dictionary destroys its own values, so a shared nested
    // one would be destroyed twice.
    EXPECT_NE(assigned.get_kvd("nested"), source.get_kvd("nested"));
}
