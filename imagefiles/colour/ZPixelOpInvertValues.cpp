/*
 * Complements the bytes of an 8-bit image buffer in place, row by row.
 */
#include "imagefiles/colour/ZPixelOpInvertValues.h"

#include <cstdint>

bool ZPixelOpInvertValues::accepts(const ZImageBuffer&) const
{
    return true;
}

void ZPixelOpInvertValues::apply(ZImageBuffer& buffer)
{
    if (buffer.is_empty() || !buffer.inq_pixels())
        return;
    // The pixels of each row only; padding and borrowed neighbours stay.
    const int64_t row_bytes = int64_t(buffer.inq_width()) * buffer.inq_bytes_per_pixel();
    const int32_t height = buffer.inq_height();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer.inq_row(y);
        // A byte of 200 becomes 55, and a second pass turns 55 back into 200, so the operation
        // undoes itself.
        for (int64_t i = 0; i < row_bytes; ++i)
            row[i] = uint8_t(255 - row[i]);
    }
}
