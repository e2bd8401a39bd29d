#pragma once
// ZJpgImageReader: the reader of JPEG files (libjpeg-turbo). It delivers
// 8-bit pictures: grey files as grey buffers, colour (YCbCr or RGB) files as
// blue, green, red, 255. Four-component (CMYK or YCCK) files are converted
// to the same opaque colour form: through their embedded CMYK profile to
// sRGB when they have one, else by the plain CMYK formula, with the values
// taken as inverted when an Adobe marker is present (Adobe's convention);
// their attributes then say 3 channels and their metadata holds no profile.
// Files of 2 or more than 4 components are refused.
//
// A file that ends before its picture does is an error (code 12), as is a
// progressive file whose scans would decode each block more than 64 times:
// neither gives a picture with made-up rows, nor minutes of work for a few
// bytes.
//
// The header gives the resolution (JFIF density), the ICC profile (APP2
// chunks) and the IPTC block (the first APP13 marker); EXIF is read from the
// same file by ZExifData. A requested size lets the library decode at a
// reduced scale (eighths), which makes previews of large photos cheap.

#include "imagefiles/readers/ZImageReaderBase.h"

#include <memory>

class ZJpgImageReader : public ZImageReaderBase {
public:
    explicit ZJpgImageReader(const ZFilePath& path);
    ~ZJpgImageReader() override;

    void read_info() override;
    ZImageBuffer read_image8(int32_t requested_width, int32_t requested_height) override;

    // Decodes the picture as read_image8 does, with the same checks and
    // errors, into the target a row at a time (grey8 or bgra8 rows): every
    // JPEG file can be read so, so the answer is always true.
    bool stream_rows(int32_t requested_width, int32_t requested_height, RowTarget& target) override;

    // The scale numerator n (of eighths) for a request, 8 for full size:
    // the largest n that keeps the picture at least as large as requested in
    // one dimension, at least 1.
    static int inq_scale_eighths(int32_t requested_width, int32_t requested_height, int32_t width,
                                 int32_t height);

    // The decompression state of one read: the library's decompressor, its
    // error manager and the open file.
    struct Session;

private:
    void open();
    void decode(int32_t requested_width, int32_t requested_height, RowTarget& target);
    void close();
    [[noreturn]] void fail_with_library_message();

    std::unique_ptr<Session> session;
};
