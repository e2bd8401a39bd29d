/*
 * Carries the key and message of a failed key-value lookup and builds its readable text on demand,
 * widening the key only then.
 */
#include "foundation/kv/ZKVDException.h"

ZKVDException::ZKVDException(const ZString& key, const ZWideString& message)
    : ZException("ZKVD", 0), key(key), message(message)
{
}

ZKVDException::ZKVDException(const ZKVDException& other)
    : ZException(other), key(other.key), message(other.message)
{
}

ZKVDException& ZKVDException::operator=(const ZKVDException& other)
{
    if (this != &other) {
        ZException::operator=(other);
        key = other.key;
        message = other.message;
    }
    return *this;
}

void ZKVDException::throw_copy() const
{
    // Copies as the derived type, so the key and message are not sliced off.
    throw ZKVDException(*this);
}

ZWideString ZKVDException::inq_description() const
{
    ZWideString text(u"Error with KVD key '");
    text += to_wide(key);
    text += u"': ";
    text += message;
    return text;
}

ZWideString ZKVDException::to_wide(const ZString& text)
{
    // A null data pointer becomes an empty text before decoding.
    const char* bytes = text.inq_data() ? text.inq_data() : "";
    ZWideString wide = ZWideString::from_utf8(bytes);
    if (wide.inq_data() == nullptr)
        wide = ZWideString(bytes);
    return wide;
}
