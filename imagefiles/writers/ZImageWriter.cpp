/*
 * Reduces a pixel map or an image buffer to a bare pointer, size, channel count, bit depth and
 * stride, and passes these to the virtual write_pixels, where the format's own writer encodes
 * them. The metadata object is shared with the caller and stays set from one write to the next.
 * The write_pixels of a format fetches its parts through the getters here.
 */
#include "imagefiles/writers/ZImageWriter.h"

#include "foundation/streams/ZData.h"
#include "foundation/files/ZFileUtils.h"
#include "foundation/colour/ZICC.h"
#include "foundation/colour/ZImageBuffer.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"



ZImageWriter::ZImageWriter() = default;

ZImageWriter::~ZImageWriter() = default;

void ZImageWriter::set_metadata(std::shared_ptr<ZImageMetaData> new_metadata)
{
    // Null is allowed and clears the metadata, since the getters test for it.
    metadata = std::move(new_metadata);
}

std::shared_ptr<ZExifData> ZImageWriter::inq_exif() const
{
    return metadata ? metadata->inq_exif() : nullptr;
}

std::shared_ptr<ZImageExtraInformation> ZImageWriter::inq_resolution() const
{
    return metadata ? metadata->inq_resolution() : nullptr;
}

std::shared_ptr<ZICC> ZImageWriter::inq_icc() const
{
    return metadata ? metadata->inq_icc() : nullptr;
}

std::shared_ptr<ZData> ZImageWriter::inq_iptc() const
{
    return metadata ? metadata->inq_iptc() : nullptr;
}

bool ZImageWriter::write(const ZFilePath& path, const ZGeneralPixelMap& map)
{
    // Checked here because write_pixels receives only channels and bits, which cannot express a
    // packed layout.
    if (map.inq_pixel_type() == packed16)
        throw ZImageRWError(path, ZImageRWError::pixel_type_not_writable);
    // Bytes become bits: 2 bytes per channel give 16.
    return write_pixels(path, map.inq_width(), map.inq_height(), map.inq_data(), map.inq_n_channels_of_map(),
                 map.inq_bytes_per_channel() * 8, map.inq_row_stride());
}

bool ZImageWriter::write(const ZFilePath& path, const ZImageBuffer& buffer)
{
    // Colour is passed as 4 channels, never as 3.
    return write_pixels(path, buffer.inq_width(), buffer.inq_height(), buffer.inq_pixels(), buffer.is_colour() ? 4 : 1,
                 8, buffer.inq_row_stride());
}

