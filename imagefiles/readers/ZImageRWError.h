#pragma once
// ZImageRWError: the failure of reading or writing a picture file. Its module
// text is "FILE" and its code says what went wrong (the table below); the
// path names the file and the detail, when not empty, carries the words of
// the library or system that failed. The description reads
//   "ZImageRWError: /a/b.jpg, error: 12, Not a JPEG file: starts with 0x89 0x50"
//
// Codes: 1 unsupported image type, 2 sample layout not writable, 3 pixel type
// not writable, 4 TIFF file cannot be created, 5 writing a TIFF row failed,
// 6 TIFF file cannot be opened, 7 TIFF bits per sample, 8 TIFF samples per
// pixel, 9 TIFF header tag missing, 10 TIFF library error while reading,
// 11 JPEG file cannot be opened, 12 JPEG library error, 13 JPEG file cannot
// be created, 14 PNG file cannot be opened, 15 PNG library error or size,
// 17 PNG bit depth, 18 unsupported number of samples per pixel.

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZString.h"

class ZImageRWError : public ZException {
public:
    enum Code : int32_t {
        unsupported_type = 1,
        jpeg_layout_not_writable = 2,
        pixel_type_not_writable = 3,
        tiff_cannot_create = 4,
        tiff_row_write_failed = 5,
        tiff_cannot_open = 6,
        tiff_bits_per_sample = 7,
        tiff_samples_per_pixel = 8,
        tiff_missing_tag = 9,
        tiff_library_error = 10,
        jpeg_cannot_open = 11,
        jpeg_library_error = 12,
        jpeg_cannot_create = 13,
        png_cannot_open = 14,
        png_library_error = 15,
        png_bit_depth = 17,
        unsupported_samples = 18
    };

    ZImageRWError(const ZFilePath& path, int32_t code);
    ZImageRWError(const ZFilePath& path, int32_t code, const ZString& detail);
    ZImageRWError(const ZImageRWError& other);
    ZImageRWError& operator=(const ZImageRWError& other);
    ~ZImageRWError() override;

    [[noreturn]] void throw_copy() const override;
    ZWideString inq_description() const override;

    const ZFilePath& inq_path() const { return path; }
    const ZString& inq_detail() const { return detail; }

private:
    ZFilePath path;
    ZString detail;
};
