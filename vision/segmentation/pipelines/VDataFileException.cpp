/*
 * Adds a data file's path to a ZException, throws copies of itself under its own type, and
 * describes itself as the text, a colon and the path.
 */
#include "vision/segmentation/pipelines/VDataFileException.h"

namespace TavikVisionLib {

VDataFileException::VDataFileException(const char* text, const VString& path)
    : ZException(text, 0), path(ZWideString(path.to_q_string()))
{
}

void VDataFileException::throw_copy() const
{
    throw VDataFileException(*this);
}

ZWideString VDataFileException::inq_description() const
{
    ZWideString s = ZWideString::from_utf8(text);
    s += u": ";
    s += path;
    return s;
}

}  // namespace TavikVisionLib
