/*
 * Keeps only a number under a key; ZKVGraphReader turns it into an object.
 */
#include "foundation/kv/ZKVObjectPtr.h"

ZKVObjectPtr::ZKVObjectPtr(const ZString& key, int id) : ZKV(zkv_object, key), id(id) {}

ZKV* ZKVObjectPtr::clone() const
{
    return new ZKVObjectPtr(*this);
}

int ZKVObjectPtr::inq_count() const
{
    return 1;
}
