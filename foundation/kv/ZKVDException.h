#pragma once
// The failure of the key-value layer: a lookup or a kind or count check that
// did not match. It names the key at fault.

#include "foundation/errors/ZException.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

class ZKVDException : public ZException {
public:
    ZKVDException(const ZString& key, const ZWideString& message);
    ZKVDException(const ZKVDException& other);
    ZKVDException& operator=(const ZKVDException& other);

    [[noreturn]] void throw_copy() const override;
    // "Error with KVD key '<key>': <message>"
    ZWideString inq_description() const override;

    const ZString& inq_key() const { return key; }
    // UTF-8 text as a wide text; bytes that are not valid UTF-8 (keys of a
    // damaged file) are widened one by one instead, so nothing is lost.
    static ZWideString to_wide(const ZString& text);
    const ZWideString& inq_message() const { return message; }

private:
    ZString key;
    ZWideString message;
};
