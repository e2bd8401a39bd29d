// Hostile ZKVD documents, text and binary: a few bytes that claim millions
// of elements, swarms of tiny elements, deep nesting. Each is refused with
// the reader's own error (or read, when what it holds is modest) within
// 256 MB of memory. The refusals are the reader's budgets (the document's
// size, the nesting) ending the work, whatever the claims; how long each
// takes is measured in bench/foundation, away from a shared machine's load.
#include "tests/foundation/support/HostileKVDocuments.h"
#include "tests/foundation/support/KVDocumentHelpers.h"
#include "tests/foundation/support/PeakMemory.h"

#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDRException.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using test_memory::PeakMemory;

ZData zero_width_arrays(int entries, uint32_t count)
{
    ZData bytes = binary({});
    for (int i = 0; i < entries; ++i) {
        push_key(bytes, "k" + std::to_string(i));
        bytes.push_back(0xE0);
        push_packed(bytes, count);
    }
    bytes.push_back(0);
    return bytes;
}

// An array of count dictionaries, each holding the entry that fill adds.
ZData dictionary_array(uint32_t count, const std::function<void(ZData&)>& fill)
{
    ZData bytes = binary({'d', 0, 0x84});
    push_packed(bytes, count);
    for (uint32_t i = 0; i < count; ++i) {
        fill(bytes);
        bytes.push_back(0);
    }
    bytes.push_back(0);
    return bytes;
}

ZData text(const std::string& body)
{
    const std::string all = "ZKVD:A0\n" + body;
    return ZData(all.data(), int(all.size()));
}

} // namespace

TEST(ZKVDocumentHostileTest, BudgetsRefuseWhatTheBytesDoNotBackWithinBoundedMemory)
{
    constexpr int not_refused = -1;
    constexpr int too_large = ZKVDRException::code_document_too_large;
    struct Case {
        const char* what;
        std::function<ZData()> make;
        std::set<int> outcomes;  // reader codes that are fine; -1 reads
    };
    const Case cases[] = {
        // Binary: counts that cost no input bytes.
        {"120 zero-width arrays of 2^24 integers (813 bytes)", [] { return zero_width_arrays(120, 1u << 24); },
         {too_large}},
        {"one zero-width array of 2^30 - 1", [] { return zero_width_arrays(1, 0x3FFFFFFF); }, {too_large}},
        {"5000 dictionaries with a zero-width array of 2^20 each",
         [] {
             return dictionary_array(5000, [](ZData& b) {
                 push_key(b, "z");
                 b.push_back(0xE0);
                 push_packed(b, 1u << 20);
             });
         },
         {too_large}},
        {"zero-width arrays that fit read", [] { return zero_width_arrays(3, 1u << 20); }, {not_refused}},
        // Binary: counts the data does not back.
        {"2^30 strings claimed", [] { return binary_array(0x82, 0x3FFFFFFF, 0, 1000); }, {too_large}},
        {"2^30 floats claimed", [] { return binary_array(0x81, 0x3FFFFFFF, 0x41, 1000); }, {too_large}},
        {"2^30 dictionaries claimed", [] { return binary_array(0x84, 0x3FFFFFFF, 0, 1000); }, {too_large}},
        {"2^30 - 1 byte block claimed", [] { return binary_array(0x03, 0x3FFFFFFF, 0, 1000); }, {too_large}},
        // Binary: swarms of elements that cost one byte each.
        {"3 million empty strings", [] { return binary_array(0x82, 3000000, 0, 3000000); }, {too_large}},
        {"300000 empty strings read", [] { return binary_array(0x82, 300000, 0, 300000); }, {not_refused}},
        {"4 million empty dictionaries", [] { return binary_array(0x84, 4000000, 0, 4000000); }, {too_large}},
        {"4 million empty blocks", [] { return binary_array(0x83, 4000000, 0, 4000000); }, {too_large}},
        {"4 million one-byte integers read", [] { return binary_array(0xC0, 4000000, 1, 4000000); }, {not_refused}},
        {"100000 nested dictionaries",
         [] {
             ZData b = binary({});
             for (int i = 0; i < 100000; ++i) {
                 push_key(b, "k");
                 b.push_back(0x04);
             }
             return b;
         },
         {ZKVDRException::code_nesting_too_deep}},
        // Text: swarms of tiny elements.
        {"1 million empty dictionaries in text", [] { return text_array("{}", 1000000); }, {too_large}},
        {"1 million empty strings in text", [] { return text_array("\"\"", 1000000); }, {too_large}},
        {"1.5 million empty blocks in text", [] { return text_array("$*", 1500000); }, {too_large}},
        {"1 million integers in text read", [] { return text_array("7", 1000000); }, {not_refused}},
        {"1 million characters in text read", [] { return text_array("'a'", 1000000); }, {not_refused}},
        {"a 4 MB byte block in text read", [] { return text("{\nk: $" + std::string(8 << 20, 'A') + ";\n}\n"); },
         {not_refused}},
        {"a number of 8 MB", [] { return text("{\nk: " + std::string(8 << 20, '1') + ";\n}\n"); },
         {ZKVDRException::code_bad_integer}},
        {"a floating-point number of 8 MB", [] { return text("{\nk: 1." + std::string(8 << 20, '1') + ";\n}\n"); },
         {not_refused}},
        {"100000 nested dictionaries in text",
         [] {
             std::string body = "{";
             for (int i = 0; i < 100000; ++i)
                 body += "k:[{";
             return text(body);
         },
         {ZKVDRException::code_nesting_too_deep}},
    };
    for (const Case& c : cases) {
        const ZData bytes = c.make();
        const PeakMemory memory;
        const ReadError e = read_error(bytes);
        const int64_t peak_mb = memory.peak_above_start_kb() / 1024;
        EXPECT_TRUE(c.outcomes.count(e.code)) << c.what << ": " << e.code << " " << e.description.toStdString();
        EXPECT_LT(peak_mb, 256) << c.what;
        RecordProperty(c.what, std::to_string(peak_mb) + " MB");
    }
}

TEST(ZKVDocumentHostileTest, ACallerMayLowerTheLimit)
{
    // 4096 integers of one byte each: 16 KB once read.
    const ZData bytes = binary_array(0xC0, 4096, 1, 4096);
    for (const int64_t limit : {int64_t(1) << 10, int64_t(1) << 20, int64_t(1) << 40}) {
        ZRMemory in(bytes);
        ZKVDocumentReader reader(in);
        reader.set_size_limit(limit);
        int code = -1;
        try {
            std::unique_ptr<ZKVD> d(reader.read());
            EXPECT_EQ(d->find("k").inq_count(), 4096);
        } catch (const ZKVDRException& e) {
            code = e.inq_code();
        }
        EXPECT_EQ(code, limit < 16384 ? int(ZKVDRException::code_document_too_large) : -1) << limit;
    }
}
