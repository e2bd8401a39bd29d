#pragma once
// ZTiffImageReader: the picture reader for TIFF files (libtiff). It gives
// 8-bit and 16-bit grey and colour pictures, stored contiguously or in
// separate planes, with the file's ICC profile, IPTC block and resolution.
// The RAW import reads the TIFFs of its converter here too.
//
// Grey and RGB pixels are delivered as stored: the first three samples as
// red, green and blue (turned into blue, green, red, alpha), a fourth as
// alpha; WhiteIsZero is inverted. Every other colour model becomes RGB or is
// refused with a clear message, never a picture in the wrong colours:
// palette pictures go through their colour map (1 to 16 bits), CMYK inks
// through the file's CMYK profile when it has one, else by the plain ink
// formula (8 or 16 bits); JPEG-compressed YCbCr is turned into RGB by the
// codec, and the rest (uncompressed or subsampled YCbCr, CIE Lab) by
// libtiff's RGBA reader, at 8 bits only. The attributes count the channels
// delivered, so such a picture has 3. A profile that does not describe the
// delivered RGB (a CMYK one, say) is not handed on.
//
// Rows: the file's first scan line goes to the last stored row. The
// Orientation tag is reported in the attributes, not applied.
//
// The ICC tag is read up to the profile's own declared size: our writer
// stores a zero byte after the profile, which must not make the profile
// grow on every save and read.
//
// Before the pixels are allocated the strips must hold enough data for the
// declared size (allowing each compression its largest plausible ratio),
// so a few damaged bytes cannot claim gigabytes.
//
// libtiff's messages reach this reader through handlers bound to the file
// handle, so readers on any number of threads keep their messages apart; a
// library error during a read makes the read fail with code 10 and the
// library's words, and no picture with unread rows is ever returned.

#include "foundation/text/ZString.h"
#include "imagefiles/readers/ZImageReaderBase.h"

#include <cstdarg>
#include <memory>

class ZICC;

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
    // The rows of read_pixel_map one at a time, for strips of contiguous
    // samples in the colour models read here (false for separate planes,
    // tiles and the models libtiff's RGBA reader converts).
    bool stream_rows(int32_t requested_width, int32_t requested_height, RowTarget& target) override;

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
    // Decides how the file's colours become the delivered ones; throws
    // code 10 with the reason for a colour model that cannot be delivered.
    // Sets colours and the delivered channel count.
    void choose_colours(uint16_t photometric, uint16_t bits, uint16_t samples,
                        int32_t& delivered_channels);
    // False, with the error text set, when the strips cannot hold the
    // declared picture.
    bool has_plausible_data();
    std::unique_ptr<ZGeneralPixelMap> read_map();
    ZImageBuffer read_buffer8();
    // The delivered pixel type: grey8, grey16, bgra8 or bgra16.
    int inq_pixel_type() const;
    // Checks the layout and size, tells the target, then reads every row of
    // the file into it in file order as blue, green, red, alpha or grey of
    // the pixel type, each row in its delivered colours (CMYK inks turned
    // into colour, WhiteIsZero inverted). Separate planes need a target
    // whose rows stay (a whole picture). False, with the error text set, on
    // any failure.
    bool read_rows(RowTarget& target, int pixel_type);
    // The colour models libtiff's RGBA reader converts: 8-bit BGRA rows.
    bool read_rows_through_library(uint8_t* pixels, int64_t stride);
    // The rows in the delivered colours into a whole picture (first scan
    // line into the last row).
    bool read_pixels(uint8_t* pixels, int64_t stride, int pixel_type);
    void close();
    // Throws code 10 with the error text when a library error or a failure
    // of the reader was recorded.
    void throw_if_error();

    enum Colours : int {
        colours_as_stored,  // grey, RGB; JPEG YCbCr converted by the codec
        colours_palette,
        colours_cmyk,
        colours_by_library,  // TIFFRGBAImage, 8 bits
    };

    tiff* file = nullptr;
    Colours colours = colours_as_stored;
    int file_samples = 0;
    // The CMYK profile the inks are converted through (null: plain formula).
    std::shared_ptr<ZICC> ink_profile;
    ZString error_text;
    ZString warning_text;
};
