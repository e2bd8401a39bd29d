#pragma once
// Reads a ZKVD document written by ZKVGraphWriter and creates its objects on
// demand through the class registry. The constructors read and index the
// whole document; header and syntax errors (ZKVDRException) and stream
// errors pass through them.

#include "foundation/kv/ZKVD.h"

#include <map>
#include <memory>

class ZData;
class ZFilePath;
class ZObject;
class ZRStream;

class ZKVGraphReader {
public:
    explicit ZKVGraphReader(ZRStream& in);
    explicit ZKVGraphReader(const ZFilePath& path);
    explicit ZKVGraphReader(const ZData& data);
    ZKVGraphReader(const ZKVGraphReader&) = delete;
    ZKVGraphReader& operator=(const ZKVGraphReader&) = delete;
    ~ZKVGraphReader();

    // The nested dictionary under "root".
    ZKVD* root_dictionary() const;
    // The value under "root".
    const ZKV& root_value() const;
    // The object "root" refers to (null for id 0).
    ZObject* root_object();

    // The object a reference value refers to: null for an id below 1, the
    // recorded object when there is one, else a new object built by the
    // registered factory of its "classname" (the caller owns it).
    ZObject* resolve(const ZKV& value);
    // Stores an object under its id (the ZObject constructor that takes a
    // reader calls it); an id without an entry is ignored.
    void record_object(int id, ZObject* object);

private:
    struct Entry {
        ZObject* object = nullptr;
        const ZKVD* dictionary = nullptr;
        bool building = false;
    };

    void read_document(ZRStream& in);

    std::unique_ptr<ZKVD> top;
    std::map<int, Entry> entries;
    int resolve_depth = 0;
};
