/*
 * Holds the text of a key as one ZStringArray, filled from a single string, a list, an array or a
 * vector. The constructors settle the element count in their initialisers, before a body assigns
 * any element. The free functions convert between a plain array and this key-value form.
 */
#include "foundation/kv/ZKVString.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

ZKVString::ZKVString(const ZString& key, const ZString& value) : ZKV(zkv_string, key), strings(1)
{
    strings[0] = value;
}

ZKVString::ZKVString(const ZString& key, const std::list<ZString>& values)
    : ZKV(zkv_string, key), strings(static_cast<int>(values.size()))
{
    int i = 0;
    for (const ZString& s : values)
        strings[i++] = s;
}

ZKVString::ZKVString(const ZString& key, const ZStringArray& values) : ZKV(zkv_string, key), strings(values) {}

ZKVString::ZKVString(const ZString& key, std::vector<ZString>&& values)
    : ZKV(zkv_string, key), strings(static_cast<int>(values.size()))
{
    for (size_t i = 0; i < values.size(); ++i)
        strings[static_cast<int>(i)] = std::move(values[i]);
    // Moving leaves the source strings in an unspecified state, so the caller's vector is emptied.
    values.clear();
}

ZKV* ZKVString::clone() const
{
    return new ZKVString(*this);
}

int ZKVString::inq_count() const
{
    return strings.inq_count();
}

const ZString& ZKVString::inq_value() const
{
    // Static because the result is a reference, which must outlive this call.
    static const ZString no_string;
    if (strings.inq_count() != 1) {
        if (report_program_error(ZWideString(u""), "ZKVString", 85))
            program_error_break();
    }
    // With several elements the first is still returned after the report.
    return strings.inq_count() > 0 ? strings[0] : no_string;
}

ZStringArray zstring_array_from_kv(const ZKV& kv)
{
    return kv.check_string(0).inq_strings();
}

ZKVString* zstring_array_to_kv(const ZStringArray& strings, const ZString& key)
{
    return new ZKVString(key, strings);
}
