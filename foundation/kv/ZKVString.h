#pragma once
// String key-value value: a counted array of ZString.

#include "foundation/kv/ZKV.h"
#include "foundation/text/ZStringArray.h"

#include <list>
#include <vector>

class ZKVString : public ZKV {
public:
    ZKVString(const ZString& key, const ZString& value);
    ZKVString(const ZString& key, const std::list<ZString>& values);
    ZKVString(const ZString& key, const ZStringArray& values);
    // Readers build values element by element; the texts are moved in.
    ZKVString(const ZString& key, std::vector<ZString>&& values);
    ZKVString(const ZKVString& other) = default;

    ZKV* clone() const override;
    int inq_count() const override;

    // Element 0; a count other than 1 reports a program error (an empty
    // string without any element).
    const ZString& inq_value() const;
    const ZString& operator[](int index) const { return strings[index]; }
    const ZStringArray& inq_strings() const { return strings; }

private:
    ZStringArray strings;
};

// The strings of a string value of any element count (another kind throws
// ZKVDException), and a new string value holding copies of an array.
ZStringArray zstring_array_from_kv(const ZKV& kv);
ZKVString* zstring_array_to_kv(const ZStringArray& strings, const ZString& key);
