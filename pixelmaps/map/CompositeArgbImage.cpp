/*
 * Mixes a painted 8-bit image into a bgra16 map in place, one row at a time. The entry point
 * checks the map's type, cuts the work to the overlap anchored at both top-left corners and
 * converts the image if its format differs. The row loop does no checks of its own and relies on
 * these.
 */
#include "pixelmaps/map/CompositeArgbImage.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QImage>

#include <algorithm>
#include <cstdint>

namespace {

void composite_rows(const QImage& image, ZGeneralPixelMap& map, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<uint16_t*>(map.inq_row(y));
        for (int x = 0; x < width; ++x, dst += 4) {
            const uint32_t argb = src[x];
            const uint32_t a = argb >> 24;
            if (a == 0)
                continue;
            // The weights sum to 255, so the numerator stays within 65535 * 255, which fits 32
            // bits, and the quotient fits 16. With a = 128, C = 255 and D = 0 the result is 32896.
            const uint32_t keep = 255 - a;
            const uint32_t paint = 257 * a;
            // ARGB32 words hold blue in the low byte, like the map's channel order.
            dst[0] = static_cast<uint16_t>(((argb & 0xff) * paint + dst[0] * keep) / 255);
            dst[1] = static_cast<uint16_t>((((argb >> 8) & 0xff) * paint + dst[1] * keep) / 255);
            dst[2] = static_cast<uint16_t>((((argb >> 16) & 0xff) * paint + dst[2] * keep) / 255);
        }
    }
}

} // namespace

void composite_argb_image_16bit(const QImage& image, ZGeneralPixelMap& map)
{
    if (map.inq_pixel_type() != bgra16 || image.isNull())
        return;
    const int width = std::min(image.width(), map.inq_width());
    const int height = std::min(image.height(), map.inq_height());
    if (width <= 0 || height <= 0)
        return;
    // ARGB32 holds colours not multiplied by alpha, as the mixing needs; premultiplied input would
    // otherwise be weighted by alpha twice.
    if (image.format() == QImage::Format_ARGB32)
        composite_rows(image, map, width, height);
    else
        composite_rows(image.convertToFormat(QImage::Format_ARGB32), map, width, height);
}
