/*
 * Loads a whole document into top, indexes the single dictionaries with numeric keys by id, and
 * builds an object only when a reference to its id is resolved. Factories called from resolve
 * receive this reader, so they can resolve further references and record their object through
 * record_object. The entries point into dictionaries that top owns, so top must not change while
 * they are in use.
 */
#include "foundation/kv/ZKVGraphReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/errors/ZDepthGuard.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/kv/ZKVClassRegistry.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVDocumentReader.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZObject.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZRMemory.h"

namespace {

// Deeper chains of objects under construction are refused: a damaged graph
// must not exhaust the stack.
const int max_resolve_depth = 256;

[[noreturn]] void fail(const ZString& key, const ZString& message)
{
    throw ZKVDException(key, ZKVDException::to_wide(message));
}

} // namespace

ZKVGraphReader::ZKVGraphReader(ZRStream& in)
{
    read_document(in);
}

ZKVGraphReader::ZKVGraphReader(const ZFilePath& path)
{
    // The file may close at the end of this constructor: later calls use only top and entries, not
    // the stream.
    ZRFile file;
    file.open(path);
    read_document(file);
}

ZKVGraphReader::ZKVGraphReader(const ZData& data)
{
    ZRMemory memory(data);
    read_document(memory);
}

ZKVGraphReader::~ZKVGraphReader() = default;

void ZKVGraphReader::read_document(ZRStream& in)
{
    ZKVDocumentReader document(in);
    top.reset(document.read());
    if (!top)
        fail(ZString("root"), ZString("Empty KVD"));
    for (const ZKV* value : *top) {
        int32_t id = 0;
        if (!value->inq_key().to_int32(id) || value->inq_kind() != zkv_kvd || value->inq_count() != 1)
            continue;
        const ZKVD* dictionary = static_cast<const ZKVKVD*>(value)->inq_value();
        // emplace keeps the first entry, so if a second key converts to the same number its
        // dictionary is ignored.
        if (dictionary != nullptr)
            entries.emplace(id, Entry{nullptr, dictionary, false});
    }
}

ZKVD* ZKVGraphReader::root_dictionary() const
{
    return top->get_kvd(ZString("root"));
}

const ZKV& ZKVGraphReader::root_value() const
{
    return top->find(ZString("root"));
}

ZObject* ZKVGraphReader::root_object()
{
    return resolve(root_value());
}

ZObject* ZKVGraphReader::resolve(const ZKV& value)
{
    if (value.inq_kind() != zkv_object)
        fail(ZString("root"), ZString("Invalid key type for referenced object"));
    const int id = static_cast<const ZKVObjectPtr&>(value).inq_id();
    if (id < 1)
        return nullptr;
    auto it = entries.find(id);
    if (it == entries.end()) {
        ZString message;
        message << "Unknown object ID '" << id << "'";
        fail(value.inq_key(), message);
    }
    // Tested before the building flag, so a cycle back to an object that has already recorded
    // itself gets its address even while it is under construction.
    if (it->second.object != nullptr)
        return it->second.object;
    // A class that does not record itself cannot be referred to while it is
    // being built: resolving it again would build it again without end.
    if (it->second.building || resolve_depth >= max_resolve_depth) {
        ZString message;
        message << "Circular or too deep reference to object ID '" << id << "'";
        fail(value.inq_key(), message);
    }
    // Taken before the factory runs, because record_object clears the entry's pointer while the
    // object is still being built; the handler below needs it to restore the entry.
    const ZKVD& dictionary = *it->second.dictionary;
    const ZString& class_name = dictionary.get_string(ZString("classname"));
    const ZKVClassRegistration* registration = ZKVClassRegistry::instance().find(class_name);
    if (registration == nullptr)
        fail(value.inq_key(), ZString("Unknown class: '") + class_name + "'");

    ZDepthGuard guard(resolve_depth);
    it->second.building = true;
    // The destructor resets the flag on return and on a throw alike, so a failed build can be
    // tried again.
    struct BuildingFlag {
        bool& flag;
        ~BuildingFlag() { flag = false; }
    } clear_flag{it->second.building};
    try {
        // The result is not stored here: for a class that never calls record_object, each later
        // resolve builds another object.
        return registration->create(dictionary, this, id);
    } catch (...) {
        // An object that recorded itself and then failed is gone; the entry
        // must not hand out its address.
        it->second.object = nullptr;
        it->second.dictionary = &dictionary;
        throw;
    }
}

void ZKVGraphReader::record_object(int id, ZObject* object)
{
    auto it = entries.find(id);
    if (it == entries.end())
        return;
    it->second.object = object;
    it->second.dictionary = nullptr;
}
