/*
 * Chooses one format reader for a path and forwards each request for attributes, metadata or
 * pixels to it. The constructor either sets that reader or throws, so the forwarding methods use
 * it without a null check. The free functions below classify a file by content or by name, and the
 * constructor combines them.
 */
#include "imagefiles/readers/ZImageReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "foundation/streams/ZRFile.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZJpgImageReader.h"
#include "imagefiles/readers/ZPngImageReader.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

ZImageReader::ZImageReader(const ZFilePath& path)
{
    int type = sniff_image_type(path);
    const ZWideString extension = path.inq_extension();
    // Unknown also covers a file that could not be opened or is shorter than four bytes. A missing
    // a.JPG therefore still gets the JPEG reader by name, and its failure appears at the first
    // read as code 11 rather than here as code 1.
    if (type == type_unknown) {
        ZWideString lower = extension;
        lower.to_lower();
        if (is_jpeg_extension(lower))
            type = type_jpeg;
        else if (is_tiff_extension(lower))
            type = type_tiff;
        else if (is_png_extension(lower))
            type = type_png;
    }
    switch (type) {
    case type_jpeg:
        reader = std::make_unique<ZJpgImageReader>(path);
        break;
    case type_tiff:
        reader = std::make_unique<ZTiffImageReader>(path);
        break;
    case type_png:
        reader = std::make_unique<ZPngImageReader>(path);
        break;
    default:
        throw ZImageRWError(path, ZImageRWError::unsupported_type,
                            ZString("Can not read unsupported image type '") + ZString(extension) + "'");
    }
}

ZImageReader::~ZImageReader() = default;

std::shared_ptr<const ZImageAttrs> ZImageReader::inq_attributes()
{
    return reader->inq_attributes();
}

std::shared_ptr<ZImageMetaData> ZImageReader::inq_metadata()
{
    return reader->inq_metadata();
}

std::shared_ptr<ZICC> ZImageReader::inq_icc()
{
    // May read the header, and so may throw. For a four-component JPEG the result is null even
    // when the file embeds a CMYK profile, because its pixels are delivered as sRGB.
    const std::shared_ptr<ZImageMetaData> metadata = inq_metadata();
    return metadata ? metadata->inq_icc() : nullptr;
}

ZImageBuffer ZImageReader::read_image8(int32_t requested_width, int32_t requested_height)
{
    // A reduced JPEG can be smaller than asked, as the scale is rounded down to eighths: width
    // 1100 with height 0 from a picture 4000 wide gives 8 * 1100 / 4000 = 2, so 1000 pixels.
    return reader->read_image8(requested_width, requested_height);
}

std::unique_ptr<ZGeneralPixelMap> ZImageReader::read_pixel_map(int32_t requested_width, int32_t requested_height)
{
    return reader->read_pixel_map(requested_width, requested_height);
}

std::unique_ptr<ZGeneralPixelMap> ZImageReader::try_read_pixel_map(int32_t requested_width,
                                                                   int32_t requested_height)
{
    try {
        return reader->read_pixel_map(requested_width, requested_height);
    } catch (const ZException&) {
        // The reason for the failure is dropped here. Exceptions outside the ZException family,
        // such as std::bad_alloc, still reach the caller.
        return nullptr;
    }
}

int sniff_image_type(const ZFilePath& path)
{
    ZData head;
    try {
        ZRFile file;
        file.open(path);
        if (!file.read_data(4, head))
            return ZImageReader::type_unknown;
    } catch (const ZException&) {
        return ZImageReader::type_unknown;
    }
    // The tests below read b[0] to b[3], so a shorter head must not get past this point.
    if (head.inq_size() < 4)
        return ZImageReader::type_unknown;
    const uint8_t* b = head.inq_data();
    if (b[0] == 0xFF && b[1] == 0xD8)
        return ZImageReader::type_jpeg;
    // Both forms hold the number 42 in two bytes, low byte first after II and high byte first
    // after MM.
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0x00)
        || (b[0] == 'M' && b[1] == 'M' && b[2] == 0x00 && b[3] == 0x2A))
        return ZImageReader::type_tiff;
    if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
        return ZImageReader::type_png;
    return ZImageReader::type_unknown;
}

bool is_jpeg_extension(const ZWideString& extension)
{
    return extension == u".jpg" || extension == u".jpeg" || extension == u".jpe";
}

bool is_tiff_extension(const ZWideString& extension)
{
    return extension == u".tif" || extension == u".tiff";
}

bool is_png_extension(const ZWideString& extension)
{
    return extension == u".png";
}

// Judges the name alone without opening the file: a PNG called photo.dat is refused here, although
// ZImageReader would read it by its content.
bool is_supported_image_file(const ZFilePath& path)
{
    ZWideString extension = path.inq_extension();
    extension.to_lower();
    return is_jpeg_extension(extension) || is_tiff_extension(extension) || is_png_extension(extension);
}
