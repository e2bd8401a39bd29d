#include "foundation/kv/ZKVDW.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

ZKVDW::~ZKVDW() = default;

namespace {

bool is_key_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

ZString ZKVDW::writable_key(const ZString& key, bool text_form, const char* source, int line)
{
    const int length = key.inq_length();
    bool fine = length > 0;
    if (fine && text_form) {
        const char* p = key.inq_data();
        for (int i = 0; i < length && fine; ++i)
            fine = is_key_byte(p[i]) || (p[i] == ' ' && i > 0 && i < length - 1);
    }
    if (fine)
        return key;
    if (report_program_error(ZWideString(u"Key cannot be written to a KVD document."), source, line))
        program_error_break();
    if (length == 0)
        return ZString("_");
    ZString result(key);
    if (text_form) {
        ZString cleaned;
        const char* p = key.inq_data();
        for (int i = 0; i < length; ++i)
            cleaned += (is_key_byte(p[i]) || (p[i] == ' ' && i > 0 && i < length - 1)) ? p[i] : '_';
        result = cleaned;
    }
    return result;
}
