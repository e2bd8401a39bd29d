/*
 * Gives storable objects their defaults: recording in a reader when one comes with a positive id,
 * a base class name and an empty dictionary.
 */
#include "foundation/kv/ZObject.h"

#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVGraphReader.h"

ZObject::ZObject(ZKVGraphReader* reader, int id)
{
    if (reader != nullptr && id > 0)
        reader->record_object(id, this);
}

ZObject::~ZObject() = default;

const char* ZObject::inq_class_name() const
{
    return "ZObject";
}

ZKVD* ZObject::to_kvd(ZKVGraphWriter*) const
{
    return new ZKVD();
}
