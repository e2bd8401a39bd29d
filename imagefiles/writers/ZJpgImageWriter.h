#pragma once
// ZJpgImageWriter: writes 8-bit JPEG files (libjpeg-turbo) with the
// picture's EXIF data (APP1, the tags that may be written again), ICC
// profile (APP2 chunks, colour pictures only), IPTC block (APP13, as
// Photoshop image resources) and resolution (JFIF density). 16-bit pictures
// are written from their high bytes; alpha is dropped.
//
// Accepts 1 (grey) or 4 (BGRA) channels of 8 or 16 bits (code 2 otherwise).
// Every failure to write fails with code 13 (a file that cannot be
// created, completed or that the library cannot write, with a detail that
// says which), the target then left as it was; code 12 is the reader's.

#include "imagefiles/writers/ZImageWriter.h"

class ZJpgImageWriter : public ZImageWriter {
public:
    // The quality (0 to 100) handed to the library unchanged.
    explicit ZJpgImageWriter(int quality);
    ~ZJpgImageWriter() override;

    ZString inq_format_name() const override;
    bool is_lossless() const override;
    bool write_pixels(const ZFilePath& path, int32_t width, int32_t height, const uint8_t* pixels,
                      int channels, int bits_per_sample, int32_t row_stride) override;

    int inq_quality() const { return quality; }

    // The compression state of one write.
    struct Session;

private:
    int quality;
};
