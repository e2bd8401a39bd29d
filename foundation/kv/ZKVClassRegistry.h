#pragma once
// The class registry of object graphs: class names to factories. Each
// registered class defines one static ZKVClassRegistration, which registers
// itself while static objects are constructed; registration and lookup take
// the registry's lock, so registrations from several translation units or
// threads during start-up are safe.

#include "foundation/text/ZString.h"

#include <map>
#include <mutex>

class ZKVD;
class ZKVGraphReader;
class ZObject;

class ZKVClassRegistration {
public:
    // Builds a new heap object of the class from its dictionary, or null.
    using Factory = ZObject* (*)(const ZKVD& dictionary, ZKVGraphReader* reader, int id);

    // Stores the three and registers itself; must outlive every lookup (a
    // static object does).
    ZKVClassRegistration(const char* class_name, const char* base_class_name, Factory factory);
    ZKVClassRegistration(const ZKVClassRegistration&) = delete;
    ZKVClassRegistration& operator=(const ZKVClassRegistration&) = delete;

    // The factory's result; null without a factory.
    ZObject* create(const ZKVD& dictionary, ZKVGraphReader* reader, int id) const;

    const ZString& inq_class_name() const { return class_name; }
    const ZString& inq_base_class_name() const { return base_class_name; }

private:
    ZString class_name;
    ZString base_class_name;
    Factory factory;
};

class ZKVClassRegistry {
public:
    // The one registry of the process, created on first use.
    static ZKVClassRegistry& instance();

    // A name that is already present keeps its first registration.
    void register_class(const ZKVClassRegistration* registration);
    // Null when the name is not registered.
    const ZKVClassRegistration* find(const ZString& class_name) const;

private:
    ZKVClassRegistry() = default;

    mutable std::mutex mutex;
    std::map<ZString, const ZKVClassRegistration*> classes;
};
