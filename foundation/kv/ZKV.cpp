/*
 * Implements the base part of a dictionary entry and the checked downcasts from it. Each check_
 * method goes through check_kind, which compares the stored kind and the virtual inq_count with
 * what the caller expects, and casts to the derived class only after that. A mismatch leaves as a
 * ZKVDException carrying the entry's key.
 */
#include "foundation/kv/ZKV.h"

#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"

const char* zkv_kind_name(int kind)
{
    switch (kind) {
    case zkv_integer:
        return "integer number";
    case zkv_float:
        return "floating point number";
    case zkv_string:
        return "string";
    case zkv_data:
        return "binary data";
    case zkv_kvd:
        return "KVD";
    case zkv_object:
        return "ZObject pointer";
    default:
        return "unknown type!!!";
    }
}

ZKV::ZKV(int kind, const ZString& key) : kind(kind), key(key) {}

ZKV::ZKV(const ZString& key) : kind(zkv_probe), key(key) {}

ZKV::ZKV(const ZKV& other) : kind(other.kind), key(other.key) {}

ZKV::~ZKV() = default;

// Replaces the key as well as the kind, so assigning to an entry that a ZKVD holds would change
// the key it is filed under.
ZKV& ZKV::operator=(const ZKV& other)
{
    kind = other.kind;
    key = other.key;
    return *this;
}

// A derived class has to override this to be copied with its dictionary: the ZKVD copy constructor
// skips an entry whose clone is null.
ZKV* ZKV::clone() const
{
    return nullptr;
}

int ZKV::inq_count() const
{
    return 0;
}

void ZKV::check_kind(int expected_kind, int expected_count) const
{
    if (kind != expected_kind) {
        ZString message;
        message << "Wrong type '" << zkv_kind_name(kind) << "', expected type '" << zkv_kind_name(expected_kind)
                << "'";
        throw ZKVDException(key, ZKVDException::to_wide(message));
    }
    // The call is virtual, so the derived class supplies the number. With expected_count 1, an
    // entry of three elements throws; with 0, it passes.
    const int count = inq_count();
    if (expected_count != 0 && expected_count != count) {
        ZString message;
        message << "Wrong number of elements '" << count << "', expected '" << expected_count << "'";
        throw ZKVDException(key, ZKVDException::to_wide(message));
    }
}

ZKVInteger& ZKV::check_integer(int count)
{
    // The static_cast does no check of its own. It relies on kind matching the real class of the
    // object, which the constructor's caller must ensure.
    check_kind(zkv_integer, count);
    return static_cast<ZKVInteger&>(*this);
}

const ZKVInteger& ZKV::check_integer(int count) const
{
    check_kind(zkv_integer, count);
    return static_cast<const ZKVInteger&>(*this);
}

ZKVFloat& ZKV::check_float(int count)
{
    check_kind(zkv_float, count);
    return static_cast<ZKVFloat&>(*this);
}

const ZKVFloat& ZKV::check_float(int count) const
{
    check_kind(zkv_float, count);
    return static_cast<const ZKVFloat&>(*this);
}

ZKVString& ZKV::check_string(int count)
{
    check_kind(zkv_string, count);
    return static_cast<ZKVString&>(*this);
}

const ZKVString& ZKV::check_string(int count) const
{
    check_kind(zkv_string, count);
    return static_cast<const ZKVString&>(*this);
}

ZKVData& ZKV::check_data(int count)
{
    check_kind(zkv_data, count);
    return static_cast<ZKVData&>(*this);
}

const ZKVData& ZKV::check_data(int count) const
{
    check_kind(zkv_data, count);
    return static_cast<const ZKVData&>(*this);
}

ZKVKVD& ZKV::check_kvd(int count)
{
    check_kind(zkv_kvd, count);
    return static_cast<ZKVKVD&>(*this);
}

const ZKVKVD& ZKV::check_kvd(int count) const
{
    check_kind(zkv_kvd, count);
    return static_cast<const ZKVKVD&>(*this);
}

ZKVObjectPtr& ZKV::check_object()
{
    // Takes no count, unlike its siblings: exactly one element is required.
    check_kind(zkv_object, 1);
    return static_cast<ZKVObjectPtr&>(*this);
}

const ZKVObjectPtr& ZKV::check_object() const
{
    check_kind(zkv_object, 1);
    return static_cast<const ZKVObjectPtr&>(*this);
}
