#include "imagefiles/readers/ZImageReaderBase.h"

#include "imagefiles/readers/ZImageAttrs.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

bool ZImageReaderBase::is_size_acceptable(int64_t width, int64_t height)
{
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
    ZImageBuffer buffer = read_image8(requested_width, requested_height);
    // The map takes the buffer's pixels over rather than copying them: a
    // second picture of the same size would double the memory and the time
    // of a large photo's load.
    auto map = std::make_unique<ZGeneralPixelMap>();
    const int32_t width = buffer.inq_width();
    const int32_t height = buffer.inq_height();
    const int32_t stride = buffer.inq_row_stride();
    const int type = buffer.is_colour() ? bgra8 : grey8;
    if (uint8_t* pixels = buffer.release_pixels()) {
        map->init_wrap(width, height, type, stride, pixels, true);
        return map;
    }
    // Pixels that are not the buffer's to give are copied (grey8 or bgra8,
    // stride kept).
    const ZImageBuffer& shared = buffer;
    return std::make_unique<ZGeneralPixelMap>(shared);
}

std::shared_ptr<const ZImageAttrs> ZImageReaderBase::inq_attributes()
{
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

bool ZImageReaderBase::stream_rows(int32_t, int32_t, RowTarget&)
{
    return false;
}
