#include "app/item/DisplayImage.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <cstdint>
#include <cstring>

QImage display_copy(const ZGeneralPixelMap& map)
{
    const int w = map.inq_width();
    const int h = map.inq_height();
    if (w <= 0 || h <= 0 || !map.inq_data())
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const int type = map.inq_pixel_type();
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
        const uint8_t* row = map.inq_row(y);
        switch (type) {
        case bgra8: {
            std::memcpy(out, row, static_cast<size_t>(w) * 4);
            for (int x = 0; x < w; ++x)
                out[x] |= 0xff000000u;
            break;
        }
        case bgra16: {
            const auto* in = reinterpret_cast<const uint16_t*>(row);
            for (int x = 0; x < w; ++x, in += 4)
                out[x] = 0xff000000u | (uint32_t(in[2] >> 8) << 16) | (uint32_t(in[1] >> 8) << 8) | (in[0] >> 8);
            break;
        }
        case grey8: {
            for (int x = 0; x < w; ++x)
                out[x] = 0xff000000u | uint32_t(row[x]) * 0x010101u;
            break;
        }
        case grey16: {
            const auto* in = reinterpret_cast<const uint16_t*>(row);
            for (int x = 0; x < w; ++x)
                out[x] = 0xff000000u | uint32_t(in[x] >> 8) * 0x010101u;
            break;
        }
        default:
            std::memset(out, 0, static_cast<size_t>(w) * 4);
            for (int x = 0; x < w; ++x)
                out[x] = 0xff000000u;
            break;
        }
    }
    return image;
}
