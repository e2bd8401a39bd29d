/*
 * Carries a picture file's failure as an exception: the file's path, a numeric code and optional
 * words from the library or system. The base class holds the code, while path and detail live
 * here, so copying, assigning and rethrowing must carry both parts along.
 */
#include "imagefiles/readers/ZImageRWError.h"

#include <QString>

namespace {

const char* const module_text = "FILE";

} // namespace

ZImageRWError::ZImageRWError(const ZFilePath& path, int32_t code)
    : ZException(module_text, code), path(path)
{
}

ZImageRWError::ZImageRWError(const ZFilePath& path, int32_t code, const ZString& detail)
    : ZException(module_text, code), path(path), detail(detail)
{
}

ZImageRWError::ZImageRWError(const ZImageRWError& other)
    : ZException(other), path(other.path), detail(other.detail)
{
}

ZImageRWError& ZImageRWError::operator=(const ZImageRWError& other)
{
    ZException::operator=(other);
    path = other.path;
    detail = other.detail;
    return *this;
}

ZImageRWError::~ZImageRWError() = default;

void ZImageRWError::throw_copy() const
{
    // Throws by this class's own type, so a caller holding only a ZException reference still
    // raises an error with its path and detail.
    throw ZImageRWError(*this);
}

ZWideString ZImageRWError::inq_description() const
{
    // The path as the user knows it on this system, not the internal
    // backslash form.
    ZWideString text(u"ZImageRWError: ");
    text += ZWideString(path.to_native_qstring());
    text += u", error: ";
    text += int(code);
    if (!detail.is_empty()) {
        text += u", ";
        ZWideString words = ZWideString::from_utf8(detail.inq_data());
        // The detail is known to be non-empty here, so an empty result is taken as a failed
        // decoding.
        if (words.is_empty())
            words = ZWideString(detail.inq_data()); // not UTF-8: take the bytes as they are
        text += words;
    }
    return text;
}
