#include "foundation/kv/ZKVClassRegistry.h"

ZKVClassRegistration::ZKVClassRegistration(const char* class_name, const char* base_class_name, Factory factory)
    : class_name(class_name), base_class_name(base_class_name), factory(factory)
{
    ZKVClassRegistry::instance().register_class(this);
}

ZObject* ZKVClassRegistration::create(const ZKVD& dictionary, ZKVGraphReader* reader, int id) const
{
    return factory ? factory(dictionary, reader, id) : nullptr;
}

ZKVClassRegistry& ZKVClassRegistry::instance()
{
    // Built on first use, so registrations in any translation unit may run
    // before or after this file's static objects; the construction itself is
    // thread-safe.
    static ZKVClassRegistry registry;
    return registry;
}

void ZKVClassRegistry::register_class(const ZKVClassRegistration* registration)
{
    if (registration == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    classes.emplace(registration->inq_class_name(), registration);
}

const ZKVClassRegistration* ZKVClassRegistry::find(const ZString& class_name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = classes.find(class_name);
    return it == classes.end() ? nullptr : it->second;
}
