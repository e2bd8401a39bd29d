#pragma once
// ZImageReader: the one door through which the program reads picture files.
// It picks the JPEG, TIFF or PNG reader by the file's first bytes, or by its
// extension when the content is not recognised (so a PNG named .jpg is read
// as PNG), and offers the picture as a map or an 8-bit buffer with its
// attributes and metadata. Rows are in reader order: the file's first scan
// line is the last stored row.

#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZImageBuffer.h"

#include <cstdint>
#include <memory>

class ZGeneralPixelMap;
class ZICC;
class ZImageMetaData;
class ZImageReaderBase;
class ZWideString;
struct ZImageAttrs;

class ZImageReader {
public:
    // The kinds sniff_image_type tells apart.
    enum ImageType : int { type_unknown = 0, type_jpeg = 1, type_tiff = 2, type_png = 3 };

    // Chooses the reader; nothing beyond the first four bytes is read yet.
    // Throws ZImageRWError code 1 when no reader applies.
    explicit ZImageReader(const ZFilePath& path);
    ZImageReader(const ZImageReader&) = delete;
    ZImageReader& operator=(const ZImageReader&) = delete;
    ~ZImageReader();

    // Read the header first when it has not been read.
    std::shared_ptr<const ZImageAttrs> inq_attributes();
    std::shared_ptr<ZImageMetaData> inq_metadata();
    // The profile in the metadata; empty when there is none.
    std::shared_ptr<ZICC> inq_icc();

    // A requested size of 0 or less means full size; only JPEG files are
    // decoded smaller. Errors of the reader pass to the caller.
    ZImageBuffer read_image8(int32_t requested_width, int32_t requested_height);
    std::unique_ptr<ZGeneralPixelMap> read_pixel_map(int32_t requested_width, int32_t requested_height);
    // The same, with every ZException turned into a null result.
    std::unique_ptr<ZGeneralPixelMap> try_read_pixel_map(int32_t requested_width, int32_t requested_height);

    ZImageReaderBase& inq_reader() const { return *reader; }

private:
    std::unique_ptr<ZImageReaderBase> reader;
};

// The kind of a file from its first four bytes: 1 JPEG (FF D8), 2 TIFF
// ("II" 2A 00 or "MM" 00 2A), 3 PNG (89 "PNG"), 0 for anything else and for
// files that cannot be read. Never throws.
int sniff_image_type(const ZFilePath& path);

// Exact comparisons with the extension and its dot (callers lower-case).
bool is_jpeg_extension(const ZWideString& extension);
bool is_tiff_extension(const ZWideString& extension);
bool is_png_extension(const ZWideString& extension);
// The path's extension, lower-cased, is one of the six above.
bool is_supported_image_file(const ZFilePath& path);
