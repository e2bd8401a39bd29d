// ZException and ZFileException: descriptions for the error messages the
// editor shows, and rethrowing with the dynamic type.
#include "foundation/errors/ZException.h"

#include "foundation/errors/ZWin32ErrorException.h"

#include <QString>

const char* const z_out_of_memory_text =
    "Out of memory: the images you are working with are too large.  If you are saving an image, try "
    "exporting at half or quarter size.";

void ZException::throw_copy() const
{
    throw ZException(*this);
}

ZWideString ZException::inq_description() const
{
    ZWideString s(u"ZException: ");
    s += ZWideString(text ? text : "");
    s += u", ";
    s += int(code);
    return s;
}

ZFileException::ZFileException(const ZFilePath& path, int32_t code, int32_t system_error)
    : ZException("FILE", code), path(path), system_error(system_error)
{
}

void ZFileException::throw_copy() const
{
    throw ZFileException(*this);
}

ZWideString ZFileException::inq_description() const
{
    ZWideString s(u"ZFileException: ");
    switch (code) {
    case 0:
        s += u"Missing file: ";
        break;
    case 1:
        s += u"Failed to open file for reading: ";
        break;
    case 2:
        s += u"Failed to open file for writing: ";
        break;
    case 3:
        s += u"Corrupt data in file: ";
        break;
    default:
        s += u"Unknown error (id=";
        s += int(code);
        s += u") with file: ";
        break;
    }
    // The path as the user knows it on this system, and why it failed.
    s += ZWideString(path.to_native_qstring());
    if (system_error != 0) {
        s += u" (";
        s += format_system_message(system_error);
        s += u")";
    }
    return s;
}
