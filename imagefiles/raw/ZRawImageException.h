#pragma once
// ZRawImageException: a failure of the RAW import. Its module text is "ZRAW"
// and its code says what went wrong:
//   1  the converter program was not found
//   2  the converter could not be started
//   10 the converter found no RAW file
//   11 the converter could not read the RAW file (also: it crashed on it,
//      or it reported success without writing a picture)
//   14 the converter's camera-maker reader failed to load
//   -2 the import was cancelled (no exit code is negative)
//   -3 the converter did not end within the wait limit and was stopped
//   -4 the name is no regular file (a folder, a pipe, a device): it is
//      never handed to the converter
//   any other: the converter's own exit code.
// The converter's last words on its output, when it said any, follow the
// description on a line of their own.
// The file is the RAW file concerned, empty for codes 1, 2 and -3.

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"

#include <QByteArray>

class ZRawImageException : public ZException {
public:
    enum Code : int32_t {
        no_error = 0,
        converter_not_found = 1,
        converter_failed_to_load = 2,
        file_not_found = 10,
        read_failed = 11,
        canon_reader_failed = 14,
        cancelled = -2,
        timed_out = -3,
        not_regular_file = -4,
    };

    explicit ZRawImageException(int32_t code);
    ZRawImageException(const ZFilePath& file, int32_t code);
    ZRawImageException(int32_t code, const QByteArray& converter_output);
    ZRawImageException(const ZFilePath& file, int32_t code, const QByteArray& converter_output);
    ZRawImageException(const ZRawImageException& other);
    ZRawImageException& operator=(const ZRawImageException& other);
    ~ZRawImageException() override;

    [[noreturn]] void throw_copy() const override;
    // "ZRawImageException: " + the code's text + " while reading RAW file: "
    // and the file, or "." when there is no file.
    ZWideString inq_description() const override;

    const ZFilePath& inq_file() const { return file; }
    const QByteArray& inq_converter_output() const { return converter_output; }

private:
    ZFilePath file;
    QByteArray converter_output;
};
