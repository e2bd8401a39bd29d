#pragma once
// Reader of the text form of ZKVD documents: '{' key ':' value ... '}', with
// white space and '#' comments skipped between the structural characters.

#include "foundation/kv/ZKVDR.h"

#include <cstdint>
#include <vector>

class ZData;

class ZKVDRAscii : public ZKVDR {
public:
    explicit ZKVDRAscii(ZRStream& stream);

    // The stream's description with ":" and the line (from 1).
    ZWideString describe() const override;
    bool read_key(ZString& key) override;
    ZKV* read_value(const ZString& key) override;
    bool begin_kvd() override;
    bool end_kvd() override;

private:
    enum class NumberSort { unknown, integer, floating };

    ZKV* read_array(const ZString& key);
    ZKV* read_typed_empty_array(const ZString& key);
    ZKV* read_reference(const ZString& key);
    ZKVD* read_nested(const ZString& key);
    void read_number(const ZString& key, NumberSort& sort, std::vector<int32_t>& integers,
                     std::vector<double>& floats);
    ZString read_string_element(const ZString& key);
    void read_block_element(const ZString& key, ZData& block);
    int read_char_element(const ZString& key);
    // Skips, then consumes the expected character or fails naming the one found.
    void expect(const ZString& key, char expected);
    // Skips, then consumes ',' or ']' and returns it; anything else fails.
    int read_separator(const ZString& key);
    // Skips and checks that the next element starts with the character.
    void expect_element_start(const ZString& key, char start);
};
