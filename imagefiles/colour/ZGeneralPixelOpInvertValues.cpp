#include "imagefiles/colour/ZGeneralPixelOpInvertValues.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <cstring>

bool ZGeneralPixelOpInvertValues::accepts(const ZGeneralPixelMap& map) const
{
    const int type = map.inq_pixel_type();
    return type == grey8 || type == grey16 || type == bgra8 || type == bgra16;
}

void ZGeneralPixelOpInvertValues::apply(ZGeneralPixelMap& map)
{
    if (!accepts(map) || !map.inq_data())
        return;
    // Only the pixels of each row: the stride of a view also spans pixels of
    // its parent that lie outside the view, and those are not ours to change.
    const int64_t row_bytes = int64_t(map.inq_width()) * map.inq_bytes_per_pixel();
    const int height = map.inq_height();
    if (map.inq_bytes_per_channel() == 2) {
        const int64_t count = row_bytes / 2;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = map.inq_row(y);
            for (int64_t i = 0; i < count; ++i) {
                // memcpy: a view's rows need not be 2-byte aligned.
                uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                v = uint16_t(65535 - v);
                std::memcpy(row + 2 * i, &v, 2);
            }
        }
    } else {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = map.inq_row(y);
            for (int64_t i = 0; i < row_bytes; ++i)
                row[i] = uint8_t(255 - row[i]);
        }
    }
}
