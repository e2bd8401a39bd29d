#include "foundation/kv/ZKVDW.h"

#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVDR.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

ZKVDW::~ZKVDW() = default;

namespace {

// The largest number a binary PackedInt holds.
constexpr int64_t max_packed = 0x3FFFFFFF;

bool is_key_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space_byte(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text reader takes a key as a run of letters, digits, '_' and white
// space, trimmed: only keys of those bytes with white space inside them come
// back as they went in, which is every key the text reader can give. Any
// other key would come back changed, or collide with another key once
// changed.
bool is_text_key(const ZString& key)
{
    const char* p = key.inq_data();
    const int length = key.inq_length();
    for (int i = 0; i < length; ++i)
        if (!is_key_byte(p[i]) && !(is_space_byte(p[i]) && i > 0 && i < length - 1))
            return false;
    return true;
}

[[noreturn]] void refuse(const ZString& key, const char16_t* message)
{
    throw ZKVDException(key, ZWideString(message));
}

void check_dictionary(const ZKVD& dictionary, ZKVDW::Form form, int depth);

void check_value(const ZKV& value, ZKVDW::Form form, int depth)
{
    const ZString& key = value.inq_key();
    const bool text = form == ZKVDW::Form::text;
    if (key.is_empty())
        refuse(key, u"An empty key cannot be written.");
    if (text && !is_text_key(key))
        refuse(key, u"Key cannot be written to a text document: only letters, digits, '_' and interior white space.");
    const int count = value.inq_count();
    if (!text && count > max_packed)
        refuse(key, u"Too many elements to be written.");
    switch (value.inq_kind()) {
    case zkv_integer:
    case zkv_string:
        break;
    case zkv_float: {
        const auto& floats = static_cast<const ZKVFloat&>(value);
        for (int i = 0; i < count; ++i) {
            const double x = floats[i];
            if (text && !std::isfinite(x))
                refuse(key, u"An infinite or undefined number cannot be written to a text document.");
            if (!text && std::isfinite(x) && std::fabs(x) > FLT_MAX)
                refuse(key, u"Number out of the single-precision range of a binary document.");
        }
        break;
    }
    case zkv_data:
        if (!text) {
            const auto& blocks = static_cast<const ZKVData&>(value);
            for (int i = 0; i < count; ++i)
                if (blocks[i].inq_size() > max_packed)
                    refuse(key, u"Byte block too large to be written.");
        }
        break;
    case zkv_kvd: {
        // The readers count the outermost dictionary as the first level.
        if (count > 0 && depth + 1 > ZKVDR::max_depth)
            refuse(key, u"Dictionaries nested too deeply to be read back.");
        const auto& dictionaries = static_cast<const ZKVKVD&>(value);
        for (int i = 0; i < count; ++i)
            if (dictionaries[i] != nullptr)
                check_dictionary(*dictionaries[i], form, depth + 1);
        break;
    }
    case zkv_object: {
        const int32_t id = static_cast<const ZKVObjectPtr&>(value).inq_id();
        if (!text && (id < 0 || id > max_packed))
            refuse(key, u"Object reference ID out of range.");
        break;
    }
    default:
        refuse(key, u"Unknown ZKV type.");
    }
}

void check_dictionary(const ZKVD& dictionary, ZKVDW::Form form, int depth)
{
    for (const ZKV* value : dictionary)
        check_value(*value, form, depth);
}

} // namespace

void ZKVDW::check_writable(const ZKVD& dictionary, Form form)
{
    check_dictionary(dictionary, form, 1);
}
