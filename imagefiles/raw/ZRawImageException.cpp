/*
 * Carries what is known about a failed RAW import and turns it into a message. The constructors
 * only store the code, the file and the converter's output; the text is put together anew at each
 * request, and a part that was not given is recognised by being empty.
 */
#include "imagefiles/raw/ZRawImageException.h"

#include <QString>

// File and output stay empty, so the description ends with a full stop and has no second line.
ZRawImageException::ZRawImageException(int32_t code) : ZException("ZRAW", code)
{
}

ZRawImageException::ZRawImageException(const ZFilePath& file, int32_t code)
    : ZException("ZRAW", code), file(file)
{
}

ZRawImageException::ZRawImageException(int32_t code, const QByteArray& converter_output)
    : ZException("ZRAW", code), converter_output(converter_output)
{
}

ZRawImageException::ZRawImageException(const ZFilePath& file, int32_t code, const QByteArray& converter_output)
    : ZException("ZRAW", code), file(file), converter_output(converter_output)
{
}

ZRawImageException::ZRawImageException(const ZRawImageException& other) = default;

ZRawImageException& ZRawImageException::operator=(const ZRawImageException& other) = default;

ZRawImageException::~ZRawImageException() = default;

// Throws with the full type, so a handler holding only a base reference can pass the error on
// without losing the file or the output.
void ZRawImageException::throw_copy() const
{
    throw ZRawImageException(*this);
}

ZWideString ZRawImageException::inq_description() const
{
    ZWideString text(u"ZRawImageException: ");
    switch (code) {
    case no_error:
        text += u"No error";
        break;
    case converter_not_found:
        text += u"Korvid not found";
        break;
    case converter_failed_to_load:
        text += u"Korvid failed to load";
        break;
    case file_not_found:
        text += u"File not found";
        break;
    case read_failed:
        text += u"Read RAW image file failed";
        break;
    case canon_reader_failed:
        text += u"Loading Canon image reader failed";
        break;
    case cancelled:
        text += u"Conversion cancelled";
        break;
    case timed_out:
        text += u"Korvid timed out: it did not finish in time and was stopped";
        break;
    case not_regular_file:
        text += u"Not a photo file (a folder, a pipe or a device)";
        break;
    // Exit codes without a text of their own end up here. The cast shows the bits unsigned: 255
    // gives 0xFF and -5 gives 0xFFFFFFFB. Only the digits are put in upper case, as the prefix is
    // added separately.
    default:
        text += u"Unknown error (id=0x";
        text += ZWideString(QString::number(static_cast<uint32_t>(code), 16).toUpper());
        text += u")";
        break;
    }
    if (file.is_empty()) {
        text += u".";
    } else {
        // The path as the user knows it on this system.
        text += u" while reading RAW file: ";
        text += ZWideString(file.to_native_qstring());
    }
    // The bytes are decoded as UTF-8, and invalid sequences become replacement characters.
    if (!converter_output.isEmpty()) {
        text += u"\n";
        text += ZWideString(QString::fromUtf8(converter_output));
    }
    return text;
}
