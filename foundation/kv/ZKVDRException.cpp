/*
 * Carries the details of a failed read and turns them into text on request. The code is kept in
 * the ZException base, while the place, key and character are kept here; no message is stored, as
 * inq_description builds it from these parts through message_of. Copying, assigning and rethrowing
 * keep the base and the details together.
 */
#include "foundation/kv/ZKVDRException.h"

#include "foundation/kv/ZKVDException.h"

// The character is kept as a signed byte: the -1 for the end of the data stays -1, and a byte 233
// becomes -23.
ZKVDRException::ZKVDRException(int32_t code, const ZWideString& place, const ZString& key, int character)
    : ZException("ZKVFR", code), key(key), character(static_cast<int8_t>(character)), place(place)
{
}

// The base has to be named here: a copy constructor that leaves it out would default-construct it
// instead of copying the code.
ZKVDRException::ZKVDRException(const ZKVDRException& other)
    : ZException(other), key(other.key), character(other.character), place(other.place)
{
}

ZKVDRException& ZKVDRException::operator=(const ZKVDRException& other)
{
    if (this != &other) {
        ZException::operator=(other);
        key = other.key;
        character = other.character;
        place = other.place;
    }
    return *this;
}

void ZKVDRException::throw_copy() const
{
    // Throwing from this override keeps the full type. A throw through a ZException reference
    // would copy only the base and lose the place and key.
    throw ZKVDRException(*this);
}

ZWideString ZKVDRException::message_of(int32_t code, int character)
{
    switch (code) {
    case code_no_header:
        return ZWideString(u"No header.");
    case code_missing_keyname:
        return ZWideString(u"Missing keyname.");
    case code_error_reading_key:
        return ZWideString(u"Error reading key.");
    case code_duplicate_keyname:
        return ZWideString(u"Duplicate keyname.");
    case code_unexpected_character: {
        ZWideString text(u"Unexpected character: '");
        // The character is shown as a number: '}' gives 125 and the end of the data gives -1. The
        // narrowing is repeated because callers can pass an unsigned byte straight to this static
        // method.
        text += static_cast<int>(static_cast<int8_t>(character));
        text += u"'.";
        return text;
    }
    case code_odd_hex_digits:
        return ZWideString(u"Data ends in middle of byte.");
    case code_mixed_types:
        return ZWideString(u"Mixed types in array.");
    case code_bad_float:
        return ZWideString(u"Error reading floating point number.");
    case code_bad_integer:
        return ZWideString(u"Error reading integer number.");
    case code_bad_reference:
        return ZWideString(u"Error reading object reference ID.");
    case code_nesting_too_deep:
        return ZWideString(u"Dictionaries nested too deeply.");
    case code_count_out_of_range:
        return ZWideString(u"Element count out of range.");
    case code_document_too_large:
        return ZWideString(u"Document too large.");
    default: {
        ZWideString text(u"Unknown error code ");
        text += static_cast<int>(code);
        text += u".";
        return text;
    }
    }
}

ZWideString ZKVDRException::inq_description() const
{
    ZWideString text(u"ZKVDRException: ");
    text += place;
    text += u", ";
    text += message_of(code, character);
    // Some failures have no key to name, such as input that ends inside the key itself.
    if (!key.is_empty()) {
        text += u"  Key: '";
        text += ZKVDException::to_wide(key);
        text += u"'.";
    }
    return text;
}
