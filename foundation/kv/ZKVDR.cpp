/*
 * Builds a dictionary by driving the virtual key and value readers of a derived class, and
 * enforces the nesting and memory limits on the way. A derived read_value may call read_kvd again
 * for a nested dictionary, so depth and the running charge are members shared by all levels.
 */
#include "foundation/kv/ZKVDR.h"

#include "foundation/errors/ZDepthGuard.h"
#include "foundation/kv/ZKV.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDRException.h"
#include "foundation/streams/ZRStream.h"

#include <algorithm>
#include <memory>

ZKVDR::ZKVDR(ZRStream& stream) : stream(stream) {}

ZKVDR::~ZKVDR() = default;

bool ZKVDR::begin_kvd()
{
    return true;
}

bool ZKVDR::end_kvd()
{
    return true;
}

void ZKVDR::fail(int code, const ZString& key, int character) const
{
    throw ZKVDRException(code, describe(), key, character);
}

void ZKVDR::set_size_limit(int64_t bytes)
{
    size_limit = std::clamp<int64_t>(bytes, 0, max_document_size);
}

void ZKVDR::charge(int64_t bytes, const ZString& key)
{
    // Comparing with what is left avoids the overflow that adding bytes to charged could cause.
    if (bytes < 0 || bytes > size_limit - charged)
        fail(ZKVDRException::code_document_too_large, key);
    charged += bytes;
}

void ZKVDR::charge_elements(int64_t count, int64_t element_bytes, const ZString& key)
{
    // Divides instead of multiplying, so no claimed count can overflow.
    if (count < 0 || (element_bytes > 0 && count > (size_limit - charged) / element_bytes))
        fail(ZKVDRException::code_document_too_large, key);
    charged += count * element_bytes;
}

ZKVD* ZKVDR::read_kvd()
{
    ZDepthGuard guard(depth);
    if (depth > max_depth)
        fail(ZKVDRException::code_nesting_too_deep);
    if (!begin_kvd())
        return nullptr;
    charge(dictionary_cost, ZString());
    auto dictionary = std::make_unique<ZKVD>();
    for (;;) {
        ZString key;
        if (!read_key(key)) {
            if (!end_kvd())
                fail(ZKVDRException::code_error_reading_key, key);
            return dictionary.release();
        }
        // Checked before the value is read, so a repeated key costs no parsing and never replaces
        // the first value.
        if (dictionary->contains(key))
            fail(ZKVDRException::code_duplicate_keyname, key);
        charge(entry_cost + key.inq_length(), key);
        std::unique_ptr<ZKV> value(read_value(key));
        // The pointer lets go only after the dictionary has accepted the value; until then an
        // exception destroys it.
        if (dictionary->add(value.get()).second)
            value.release();
    }
}
