#pragma once
// ZTiffImageWriter: writes TIFF files (libtiff) of 8 or 16 bits a sample,
// optionally LZW-compressed with horizontal differencing, with the ICC
// profile (colour pictures only), the IPTC block, the resolution and the
// EXIF data of the metadata. Grey sources give one sample (MinIsBlack),
// BGRA sources three samples (RGB), or four with unassociated alpha when
// keep_alpha is set. BGRX sources (3 channels) cannot be written (code 18).
//
// The EXIF data is merged into the first directory of the finished file
// (write_exif_into_tiff); a failed merge is a failed save (code 5, with the
// reason), never a picture without its EXIF data. Failures: code 2 (bits not
// 8 or 16), 4 (file cannot be created or put in place), 5 (writing failed),
// 18; the target is then left as it was.

#include "imagefiles/writers/ZImageWriter.h"

class ZTiffImageWriter : public ZImageWriter {
public:
    // Non-zero: LZW compression.
    explicit ZTiffImageWriter(int compress);
    ~ZTiffImageWriter() override;

    ZString inq_format_name() const override;
    bool is_lossless() const override;
    bool write_pixels(const ZFilePath& path, int32_t width, int32_t height, const uint8_t* pixels,
                      int channels, int bits_per_sample, int32_t row_stride) override;

    bool is_compressing() const { return compress != 0; }

private:
    // Writes the picture without EXIF data to the file at native_path; false
    // when the stop check stopped it.
    bool write_file(const ZFilePath& path, PendingFile& output, int32_t width, int32_t height,
                    const uint8_t* pixels, int channels, int bits, int32_t row_stride);

    int compress;
};
