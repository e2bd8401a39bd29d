#pragma once
// ZPngImageReader: the reader of PNG files (libpng). Palette pictures arrive
// as colour, samples of fewer than 8 bits as 8 bits, a transparency chunk as
// alpha; colour pixels as blue, green, red, alpha and 16-bit samples in the
// machine's order. Grey pictures with alpha arrive as grey without it.
//
//   file                          read_pixel_map      read_image8
//   grey 1-8 bits (+ alpha)       grey8               grey buffer
//   grey 16 bits (+ alpha)        grey16              refused, code 17
//   palette, RGB 8 bits (+ alpha) bgra8               colour buffer
//   RGB 16 bits (+ alpha)         bgra16              refused, code 17
//
// The attributes describe the rows after the expansion (channels 1 to 4,
// 8 or 16 bits); the metadata holds the embedded ICC profile only. Every
// other ancillary chunk (text above all) is skipped unread, and what libpng
// may allocate for a chunk is capped, so a file costs memory and time by
// its picture, not by what its chunks claim. A file too short to hold its
// picture is refused before the picture is allocated.
// Library messages go to the console as "libpng error: ..." and
// "libpng warning: ..."; an error fails the read with code 15.

#include "imagefiles/readers/ZImageReaderBase.h"

#include <memory>

class ZPngImageReader : public ZImageReaderBase {
public:
    explicit ZPngImageReader(const ZFilePath& path);
    ~ZPngImageReader() override;

    void read_info() override;
    ZImageBuffer read_image8(int32_t requested_width, int32_t requested_height) override;
    std::unique_ptr<ZGeneralPixelMap> read_pixel_map(int32_t requested_width,
                                                     int32_t requested_height) override;
    // The rows of read_pixel_map one at a time; false for interlaced files.
    bool stream_rows(int32_t requested_width, int32_t requested_height, RowTarget& target) override;

    // The stream and library state of one read.
    struct Session;

private:
    void open();
    void read_header();
    // The map type of the delivered rows; throws (closing the file) for a
    // depth or channel count the maps do not take.
    int inq_map_type();
    // Reads every row into rows that begin at last_row and step by -stride.
    void read_rows(uint8_t* last_row, int64_t stride);
    void close();
    [[noreturn]] void fail_with_library_message();

    std::unique_ptr<Session> session;
};
