#pragma once
// ZObject: the base of objects that can be stored as key-value data and
// rebuilt from it, references between objects included (ZKVGraphWriter,
// ZKVGraphReader). A class takes part by deriving from ZObject, answering
// its registry name and its dictionary, and registering a factory with a
// static ZKVClassRegistration.

class ZKVD;
class ZKVGraphReader;
class ZKVGraphWriter;

class ZObject {
public:
    ZObject() = default;
    // Records the new object in the reader under id (when id > 0) before any
    // derived member is built, so references back to it that are resolved
    // while it is being built find it.
    ZObject(ZKVGraphReader* reader, int id);
    ZObject(const ZObject&) = default;
    ZObject& operator=(const ZObject&) = default;
    virtual ~ZObject();

    // The class's registry name; "ZObject" for the base.
    virtual const char* inq_class_name() const;
    // A new heap dictionary of the object's keys, owned by the caller; the
    // base gives an empty one. References to other objects are stored as
    // values made by writer->make_reference.
    virtual ZKVD* to_kvd(ZKVGraphWriter* writer) const;
};
