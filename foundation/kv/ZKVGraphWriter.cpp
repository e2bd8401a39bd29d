/*
 * Numbers objects from 1 as they are first met and gathers their dictionaries in top, which is
 * written in one piece once the root is added. An object's to_kvd receives this writer and can
 * call make_reference for its members, so the graph is walked by recursion. If object 1 refers to
 * object 2, the entry for 2 is added to top before that of 1.
 */
#include "foundation/kv/ZKVGraphWriter.h"

#include "foundation/kv/ZKVDocumentWriter.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZObject.h"

ZKVGraphWriter::ZKVGraphWriter(ZWStream& out, bool binary)
    : writer(std::make_unique<ZKVDocumentWriter>(out, binary))
{
}

ZKVGraphWriter::~ZKVGraphWriter() = default;

ZKVObjectPtr* ZKVGraphWriter::make_reference(const ZString& key, const ZObject* object)
{
    if (object == nullptr)
        return new ZKVObjectPtr(key, 0);
    auto known = objects.find(object);
    if (known != objects.end())
        return new ZKVObjectPtr(key, known->second);

    const int id = next_id++;
    // Recorded before the object describes itself, so that a reference back
    // to it finds the id and a cycle ends here.
    objects.emplace(object, id);
    std::unique_ptr<ZKVD> dictionary(object->to_kvd(this));
    if (!dictionary)
        dictionary = std::make_unique<ZKVD>();
    dictionary->set(ZString("classname"), ZString(object->inq_class_name()));
    ZString id_text;
    id_text << id;
    std::unique_ptr<ZKVKVD> entry = std::make_unique<ZKVKVD>(id_text, dictionary.release());
    // Ownership passes to top only if the key was new; otherwise the smart pointer still frees the
    // entry.
    if (top.add(entry.get()).second)
        entry.release();
    return new ZKVObjectPtr(key, id);
}

void ZKVGraphWriter::write_root_reference(const ZObject* object)
{
    std::unique_ptr<ZKV> root(make_reference(ZString("root"), object));
    if (top.add(root.get()).second)
        root.release();
    writer->write(top);
}

void ZKVGraphWriter::write_root_inline(const ZObject* object)
{
    // The root is not recorded in objects here, so a reference back to it gives it an id and a
    // numbered entry of its own.
    std::unique_ptr<ZKVD> dictionary(object ? object->to_kvd(this) : nullptr);
    if (!dictionary)
        dictionary = std::make_unique<ZKVD>();
    std::unique_ptr<ZKV> root = std::make_unique<ZKVKVD>(ZString("root"), dictionary.release());
    if (top.add(root.get()).second)
        root.release();
    writer->write(top);
}
