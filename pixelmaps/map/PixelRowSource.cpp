/*
 * Serves rows of a map in memory by checking the request against both maps and then copying row by
 * row.
 */
#include "pixelmaps/map/PixelRowSource.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstring>

int PixelMapRowSource::inq_width() const
{
    return map.inq_width();
}

int PixelMapRowSource::inq_height() const
{
    return map.inq_height();
}

int PixelMapRowSource::inq_pixel_type() const
{
    return map.inq_pixel_type();
}

bool PixelMapRowSource::read_rows(int first, int n, ZGeneralPixelMap& into) const
{
    if (n <= 0)
        return true;
    // Subtracting first, known to be non-negative here, avoids the overflow first + n could cause.
    // With 10 rows and first = 8, n = 3 fails because 3 > 2.
    if (first < 0 || n > map.inq_height() - first || into.inq_width() != map.inq_width() ||
        into.inq_pixel_type() != map.inq_pixel_type() || into.inq_height() < n)
        return false;
    const size_t row_bytes = size_t(map.inq_width()) * size_t(ZGeneralPixelMap::inq_bytes_per_pixel(map.inq_pixel_type()));
    for (int y = 0; y < n; ++y)
        std::memcpy(into.inq_row(y), map.inq_row(first + y), row_bytes);
    return true;
}
