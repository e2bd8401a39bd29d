#pragma once
// The failure of a ZKVD document reader: a missing header, a syntax error in
// a text document or a damaged binary document. It names the place (the
// stream and the line or byte offset), the key being read when known and,
// for an unexpected character, that character.

#include "foundation/errors/ZException.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

class ZKVDRException : public ZException {
public:
    enum Code : int32_t {
        code_no_header = 0,
        code_missing_keyname = 1,
        code_error_reading_key = 2,
        code_duplicate_keyname = 3,
        code_unexpected_character = 4,  // the end of the data reads as -1
        code_odd_hex_digits = 5,
        code_mixed_types = 6,
        code_bad_float = 7,
        code_bad_integer = 8,
        code_bad_reference = 9,
        // Limits that keep a damaged document from exhausting the stack or
        // the memory.
        code_nesting_too_deep = 10,
        code_count_out_of_range = 11,
        code_document_too_large = 12,
    };

    ZKVDRException(int32_t code, const ZWideString& place, const ZString& key = ZString(), int character = 0);
    ZKVDRException(const ZKVDRException& other);
    ZKVDRException& operator=(const ZKVDRException& other);

    [[noreturn]] void throw_copy() const override;
    // "ZKVDRException: <place>, <message>" and "  Key: '<key>'." when a key
    // is known.
    ZWideString inq_description() const override;

    // The message of a code ("Unknown error code <n>." for codes without one).
    static ZWideString message_of(int32_t code, int character);

    const ZString& inq_key() const { return key; }
    int inq_character() const { return character; }
    const ZWideString& inq_place() const { return place; }

private:
    ZString key;
    int8_t character;
    ZWideString place;
};
