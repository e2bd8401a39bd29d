#pragma once
// ZKV: one keyed entry of a key-value dictionary, a key and a typed array of
// elements. Every value is an array; a single value has exactly one element.
// One class per kind derives from it (ZKVInteger, ZKVFloat, ZKVString,
// ZKVData, ZKVKVD, ZKVObjectPtr).

#include "foundation/text/ZString.h"

// The number is stored in every value and in binary documents.
enum ZKVKind : int {
    zkv_integer = 0,
    zkv_float = 1,
    zkv_string = 2,
    zkv_data = 3,
    zkv_kvd = 4,
    zkv_object = 5,
    // Only the lookup probe (a bare ZKV built from a key) has this kind.
    zkv_probe = 6,
};

// "integer number", "floating point number", "string", "binary data", "KVD",
// "ZObject pointer"; "unknown type!!!" for any other number.
const char* zkv_kind_name(int kind);

class ZKVInteger;
class ZKVFloat;
class ZKVString;
class ZKVData;
class ZKVKVD;
class ZKVObjectPtr;

class ZKV {
public:
    ZKV(int kind, const ZString& key);
    // The lookup probe: kind 6, never stored.
    explicit ZKV(const ZString& key);
    ZKV(const ZKV& other);
    virtual ~ZKV();

    // A deep heap copy; the base has nothing to copy and returns null.
    virtual ZKV* clone() const;
    // The number of elements; 0 for the base.
    virtual int inq_count() const;

    int inq_kind() const { return kind; }
    const ZString& inq_key() const { return key; }

    // Throws ZKVDException when the kind differs, or when count is not 0 and
    // differs from the number of elements (0 accepts any number).
    void check_kind(int expected_kind, int expected_count) const;

    ZKVInteger& check_integer(int count);
    const ZKVInteger& check_integer(int count) const;
    ZKVFloat& check_float(int count);
    const ZKVFloat& check_float(int count) const;
    ZKVString& check_string(int count);
    const ZKVString& check_string(int count) const;
    ZKVData& check_data(int count);
    const ZKVData& check_data(int count) const;
    ZKVKVD& check_kvd(int count);
    const ZKVKVD& check_kvd(int count) const;
    ZKVObjectPtr& check_object();
    const ZKVObjectPtr& check_object() const;

protected:
    ZKV& operator=(const ZKV& other);

    int32_t kind;
    ZString key;
};
