#pragma once
// ZRawImageConversion: one RAW file converted by the converter into a
// temporary TIFF, named after the RAW file (its stem, shortened when it is
// too long, 20 random characters and ".tif") in the system's temporary
// folder. The TIFF lives as long as
// this object: it is deleted when the object goes, whether the reading
// succeeded or not, so conversions never pile up in the temporary folder.
//
// A loader keeps the object while it reads the TIFF (pixels, then EXIF
// data), or lets read_pixel_map do the reading and the deleting at once.

#include "foundation/files/ZFilePath.h"

#include <memory>

class ZGeneralPixelMap;
class ZImageMetaData;
class ZRawImport;
class ZTempFile;

class ZRawImageConversion {
public:
    // Converts at once. Throws ZRawImageException when the converter fails
    // (see ZRawImport::convert) and ZWin32ErrorException when no temporary
    // file can be created; no file is left behind either way.
    explicit ZRawImageConversion(const ZFilePath& raw);
    ZRawImageConversion(const ZFilePath& raw, ZRawImport& import);
    ZRawImageConversion(const ZRawImageConversion&) = delete;
    ZRawImageConversion& operator=(const ZRawImageConversion&) = delete;
    ~ZRawImageConversion();

    const ZFilePath& inq_raw_path() const { return raw; }
    // The temporary TIFF (empty after remove).
    const ZFilePath& inq_tiff_path() const;
    // True when the converter left a picture file (not empty) under the
    // temporary name: it may have ended well without writing one.
    bool is_converted() const;

    // Reads the TIFF with the TIFF reader (16-bit BGRA, the file's first
    // scan line in the last stored row) and deletes it, also when reading
    // fails. The reader's metadata goes to *metadata when asked for.
    // Throws ZRawImageException code 11 when there is no picture to read
    // and ZImageRWError when it cannot be read.
    std::unique_ptr<ZGeneralPixelMap> read_pixel_map(std::shared_ptr<ZImageMetaData>* metadata = nullptr);

    // Deletes the TIFF now; true when it is gone.
    bool remove();

private:
    void convert(ZRawImport& import);

    ZFilePath raw;
    std::unique_ptr<ZTempFile> tiff;
};
