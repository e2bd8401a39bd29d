// VArrayInt: conversions from 8-bit images and 16-bit pixel maps.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/image/VImage.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <utility>

namespace TavikVisionLib {

VArrayInt::VArrayInt(const VImage& image) { from_v_image(image); }

VArrayInt::VArrayInt(const ZGeneralPixelMap& map) { from_z_general_pixel_map(map, true); }

bool VArrayInt::from_v_image(const VImage& image)
{
    VArrayInt result;
    result.allocate(image.inq_no_rows(), image.inq_no_cols(), image.inq_no_layers());
    const uint8_t* in = image.inq_data_ptr();
    for (int i = 0; i < result.count; ++i)
        result.data[i] = in[i];
    *this = std::move(result);
    return true;
}

bool VArrayInt::from_z_general_pixel_map(const ZGeneralPixelMap& map, bool flip)
{
    const int type = map.inq_pixel_type();
    if (type != grey16 && type != bgra16)
        return false;
    const int w = map.inq_width();
    const int h = map.inq_height();
    VArrayInt result;
    result.allocate(h, w, type == grey16 ? 1 : 3);
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(map.inq_row(flip ? h - 1 - i : i));
        int* out = result.data + int64_t(i) * w;
        for (int c = 0; c < w; ++c) {
            if (type == grey16) {
                out[c] = s[c];
            } else {
                out[c] = s[4 * c + 2];
                out[plane + c] = s[4 * c + 1];
                out[2 * plane + c] = s[4 * c];
            }
        }
    }
    *this = std::move(result);
    return true;
}

}  // namespace TavikVisionLib
