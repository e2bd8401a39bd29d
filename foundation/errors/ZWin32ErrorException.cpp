/*
 * Pairs a system error code with an optional path. The code is fixed at construction, but its
 * message is looked up only when a description is built, through format_system_message, which the
 * other error texts share.
 */
#include "foundation/errors/ZWin32ErrorException.h"

#include "platform/PlatformFiles.h"

#include <QString>

#include <cstdio>

namespace {

// The base class keeps only this pointer, so the text must outlive every exception and copy.
const char* const module_text = "WIN32ERROR";

} // namespace

// The base is initialised first, so errno is read before copying the path
// can disturb it.
ZWin32ErrorException::ZWin32ErrorException()
    : ZException(module_text, platform::last_error())
{
}

ZWin32ErrorException::ZWin32ErrorException(const ZFilePath& path)
    : ZException(module_text, platform::last_error()), path(path)
{
}

ZWin32ErrorException::ZWin32ErrorException(const ZFilePath& path, int32_t error_code)
    : ZException(module_text, error_code), path(path)
{
}

void ZWin32ErrorException::throw_copy() const
{
    // Without this override the base version would throw a sliced ZException, losing the path.
    throw ZWin32ErrorException(*this);
}

ZWideString ZWin32ErrorException::inq_description() const
{
    // "0x", eight digits and the terminator need 11 bytes; a code of -1 prints as 0xFFFFFFFF.
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    ZWideString text(u"ZWin32ErrorException: Error ");
    text += number;
    if (!path.is_empty()) {
        text += u" with file '";
        text += ZWideString(path.to_native_qstring());
        text += u"'";
    }
    text += u", ";
    text += format_system_message(code);
    return text;
}

ZWideString format_system_message(int32_t error_code)
{
    const std::string message = platform::error_text(error_code);
    ZWideString text = ZWideString::from_utf8(message);
    if (text.is_empty())
        text = ZWideString(message.c_str()); // not UTF-8: take the bytes as they are
    return text;
}
