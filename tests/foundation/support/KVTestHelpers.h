#pragma once
// Helpers shared by the key-value and stream tests.

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVDException.h"

#include <QString>

#include <string>

// The description of the exception a call throws, or "(no exception)".
template <class F>
QString kvd_error(F&& call)
{
    try {
        call();
    } catch (const ZKVDException& e) {
        return e.inq_description().to_qstring();
    }
    return "(no exception)";
}

// The bytes as a std::string, for comparing written text forms.
inline std::string as_text(const ZData& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.inq_data()), size_t(bytes.inq_size()));
}
