/*
 * Gives image readers a size check, a pixel map built from read_image8, and header records fetched
 * on first use. An inquiry for attributes or metadata calls read_info while its own pointer is
 * empty and then returns that pointer; set_header stores both together.
 */
#include "imagefiles/ZImageReaderBase.h"

#include "imagefiles/ZImageAttrs.h"
#include "pixelmaps/ZGeneralPixelMap.h"

bool ZImageReaderBase::is_size_acceptable(int64_t width, int64_t height)
{
    // Each side is checked before the product is formed, so a huge width or height fails without
    // being multiplied.
    return width > 0 && height > 0 && width <= max_pixels && height <= max_pixels
        && width * height <= max_pixels;
}

ZImageReaderBase::ZImageReaderBase(const ZFilePath& path) : path(path)
{
}

ZImageReaderBase::~ZImageReaderBase() = default;

std::unique_ptr<ZGeneralPixelMap> ZImageReaderBase::read_pixel_map(int32_t requested_width,
                                                                   int32_t requested_height)
{
    const ZImageBuffer buffer = read_image8(requested_width, requested_height);
    // The map constructor from a const buffer makes an owned copy (grey8 or
    // bgra8, stride kept); the buffer goes when this function returns.
    return std::make_unique<ZGeneralPixelMap>(buffer);
}

std::shared_ptr<const ZImageAttrs> ZImageReaderBase::inq_attributes()
{
    // If read_info leaves the pointer empty, null is returned and the next call reads again.
    if (!attributes)
        read_info();
    return attributes;
}

std::shared_ptr<ZImageMetaData> ZImageReaderBase::inq_metadata()
{
    if (!metadata)
        read_info();
    return metadata;
}

void ZImageReaderBase::set_header(std::shared_ptr<const ZImageAttrs> new_attributes,
                                  std::shared_ptr<ZImageMetaData> new_metadata)
{
    attributes = std::move(new_attributes);
    metadata = std::move(new_metadata);
}
