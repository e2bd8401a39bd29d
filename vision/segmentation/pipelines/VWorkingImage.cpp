/*
 * Picks a level from the photo's size, then builds the pixel array at that level, from a photo in
 * memory or from one read by rows. The level is set in the initialiser because the map's size
 * depends on it.
 */
#include "vision/segmentation/pipelines/VWorkingImage.h"

#include "foundation/errors/ZException.h"
#include "pixelmaps/map/PixelRowSource.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

namespace TavikVisionLib {

namespace {

const int max_working_side = 1000;

}  // namespace

int VWorkingImage::inq_working_level(int width, int height)
{
    if (width <= max_working_side && height <= max_working_side)
        return 0;
    const int longer = width > height ? width : height;
    int n = 1;
    // Starts from 1, as the longer side is known to exceed the limit. For 3000 the shifts give
    // 1500, then 750, so the level is 2.
    while ((longer >> n) > max_working_side)
        ++n;
    return n;
}

int VWorkingImage::inq_working_side(int side, int level)
{
    // Rounds up, so 1001 at level 1 gives 501. The sum is 64-bit because it could overflow an int
    // for very large sides.
    return int((int64_t(side) + (int64_t(1) << level) - 1) >> level);
}

VWorkingImage::VWorkingImage(const ZGeneralPixelMap& photo)
    : level(inq_working_level(photo.inq_width(), photo.inq_height()))
{
    if (level == 0) {
        array = VArray(photo, false);
        return;
    }
    map = std::make_unique<ZGeneralPixelMap>(inq_working_side(photo.inq_width(), level),
                                             inq_working_side(photo.inq_height(), level), photo.inq_pixel_type());
    map->resample_from(&photo);
    array = VArray(*map, false);
}

VWorkingImage::VWorkingImage(const PixelRowSource& photo)
    : level(inq_working_level(photo.inq_width(), photo.inq_height()))
{
    map = std::make_unique<ZGeneralPixelMap>(inq_working_side(photo.inq_width(), level),
                                             inq_working_side(photo.inq_height(), level), photo.inq_pixel_type());
    const bool read = level == 0 ? photo.read_rows(0, photo.inq_height(), *map) : map->resample_from_rows(photo);
    // Thrown before the array is made, so no object with partly read pixels can exist.
    if (!read)
        throw ZException("The photo's rows could not be read for its working copy");
    array = VArray(*map, false);
}

}  // namespace TavikVisionLib
