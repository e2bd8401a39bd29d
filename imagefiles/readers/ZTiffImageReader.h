#pragma once
// ZTiffImageReader: the picture reader for TIFF files (libtiff). It gives
// 8-bit and 16-bit grey and colour pictures, stored contiguously or in
// separate planes, with the file's ICC profile, IPTC block and resolution.
// The RAW import reads the TIFFs of its converter here too.
//
// Pixels are delivered as stored: the first three samples as red, green and
// blue (turned into blue, green, red, alpha), a fourth as alpha; only
// WhiteIsZero is converted (inverted). Palette, CMYK and YCbCr files are
// not converted. Rows: the file's first scan line goes to the last stored
// row. The Orientation tag is reported in the attributes, not applied.
//
// libtiff's messages reach this reader through handlers bound to the file
// handle, so readers on any number of threads keep their messages apart; a
// library error during a read makes the read fail with code 10 and the
// library's words, and no picture with unread rows is ever returned.

#include "foundation/text/ZString.h"
#include "imagefiles/readers/ZImageReaderBase.h"

#include <cstdarg>

struct tiff;

class ZTiffImageReader : public ZImageReaderBase {
public:
    explicit ZTiffImageReader(const ZFilePath& path);
    ~ZTiffImageReader() override;

    void read_info() override;
    // 8-bit files only (code 7 for 16-bit ones); the sizes are ignored.
    ZImageBuffer read_image8(int32_t requested_width, int32_t requested_height) override;
    // grey8, grey16, bgra8 or bgra16; the sizes are ignored.
    std::unique_ptr<ZGeneralPixelMap> read_pixel_map(int32_t requested_width,
                                                     int32_t requested_height) override;

    // The last library error or the reader's own failure of the last read
    // (empty when it went well), and the last library warning.
    const ZString& inq_error_text() const { return error_text; }
    const ZString& inq_warning_text() const { return warning_text; }

private:
    static int error_handler(tiff* file, void* reader, const char* module, const char* format,
                             va_list arguments);
    static int warning_handler(tiff* file, void* reader, const char* module, const char* format,
                               va_list arguments);

    // Opens the file and reads the header into the attributes and metadata;
    // the file stays open for the pixels. Throws ZImageRWError.
    void read_header();
    std::unique_ptr<ZGeneralPixelMap> read_map();
    ZImageBuffer read_buffer8();
    // Checks the layout and size, then reads every row of the file into
    // pixels (first scan line into the last row) as blue, green, red, alpha
    // or grey. False, with the error text set, on any failure.
    bool read_rows(uint8_t* pixels, int64_t stride, int pixel_bytes);
    void close();
    // Throws code 10 with the error text when a library error or a failure
    // of the reader was recorded.
    void throw_if_error();

    tiff* file = nullptr;
    ZString error_text;
    ZString warning_text;
};
