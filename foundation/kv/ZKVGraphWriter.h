#pragma once
// Writes a graph of ZObjects as one ZKVD document: every object reached gets
// an id and its dictionary (plus "classname") is stored under the id in
// decimal; "root" names the root object. Cycles end because an object is
// recorded before its own dictionary is built.

#include "foundation/kv/ZKVD.h"

#include <map>
#include <memory>

class ZKVDocumentWriter;
class ZKVObjectPtr;
class ZObject;
class ZWStream;

class ZKVGraphWriter {
public:
    // Writes the document header at once (text form unless binary).
    ZKVGraphWriter(ZWStream& out, bool binary);
    ZKVGraphWriter(const ZKVGraphWriter&) = delete;
    ZKVGraphWriter& operator=(const ZKVGraphWriter&) = delete;
    ~ZKVGraphWriter();

    // A new reference value under key; a null object gives id 0. An object
    // met for the first time is given the next id and its dictionary is
    // added to the document.
    ZKVObjectPtr* make_reference(const ZString& key, const ZObject* object);
    // Adds "root" as a reference to the object, then writes the document.
    void write_root_reference(const ZObject* object);
    // Adds "root" as the object's own dictionary (no "classname"), then
    // writes the document; a null object gives an empty dictionary.
    void write_root_inline(const ZObject* object);

private:
    std::unique_ptr<ZKVDocumentWriter> writer;
    ZKVD top;
    int next_id = 1;
    std::map<const ZObject*, int> objects;
};
