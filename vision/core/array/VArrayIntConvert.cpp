// VArrayInt: conversions from 8-bit images and 16-bit pixel maps, and to
// arrays of doubles, 8-bit images and 16-bit pixel maps.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VScalar.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <memory>
#include <utility>

namespace TavikVisionLib {

VArrayInt::VArrayInt(const VImage& image) { from_v_image(image); }

// The result of the conversion is dropped here, so an unsupported pixel type shows only as an
// array with no elements.
VArrayInt::VArrayInt(const ZGeneralPixelMap& map) { from_z_general_pixel_map(map, true); }

bool VArrayInt::from_v_image(const VImage& image)
{
    // Filled in a local and moved in at the end, so an exception from the allocation leaves this
    // array as it was.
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
    // Elements per layer, the distance between the red, green and blue values of one pixel: in a 4
    // x 3 map, red at index 5 has green at 17 and blue at 29.
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        // With h = 3 and flip set, array rows 0, 1, 2 read map rows 2, 1, 0.
        const uint16_t* s = reinterpret_cast<const uint16_t*>(map.inq_row(flip ? h - 1 - i : i));
        int* out = result.data + int64_t(i) * w;
        for (int c = 0; c < w; ++c) {
            if (type == grey16) {
                out[c] = s[c];
            } else {
                // Pixels are stored blue, green, red, alpha, so red comes from offset 2; offset 3
                // is never read.
                out[c] = s[4 * c + 2];
                out[plane + c] = s[4 * c + 1];
                out[2 * plane + c] = s[4 * c];
            }
        }
    }
    *this = std::move(result);
    return true;
}

VArray VArrayInt::to_v_array() const
{
    VArray a;
    a.create_array(rows, cols, layers);
    double* out = a.inq_data_ptr();
    // A double holds each 32-bit integer exactly, so nothing is rounded.
    for (int i = 0; i < count; ++i)
        out[i] = double(data[i]);
    return a;
}

VImage VArrayInt::to_v_image() const
{
    VImage image = VImage::zeros_array(rows, cols, layers);
    uint8_t* out = image.inq_data_ptr();
    // Clamping comes before the narrowing cast, which alone would wrap 300 to 44.
    for (int i = 0; i < count; ++i)
        out[i] = uint8_t(VClampToByte(double(data[i])));
    return image;
}

ZGeneralPixelMap* VArrayInt::to_new_z_general_pixel_map_16bit(bool flip) const
{
    if (layers != 1) {
        VError("VArrayInt::to_new_z_general_pixel_map_16bit -- can only convert arrays with 1 layer\n");
        return nullptr;
    }
    auto* map = new ZGeneralPixelMap(cols, rows, grey16);
    for (int r = 0; r < rows; ++r) {
        uint16_t* out = reinterpret_cast<uint16_t*>(map->inq_row(flip ? rows - 1 - r : r));
        const int* in = data + int64_t(r) * cols;
        // Values saturate: -7 is stored as 0 and 70000 as 65535, where a bare cast would give
        // 4464.
        for (int c = 0; c < cols; ++c)
            out[c] = uint16_t(in[c] < 0 ? 0 : (in[c] > 65535 ? 65535 : in[c]));
    }
    return map;
}

ZGeneralPixelMap VArrayInt::to_z_general_pixel_map_16bit(bool flip) const
{
    // Owns the heap map, so it is freed once the returned copy has been made.
    std::unique_ptr<ZGeneralPixelMap> map(to_new_z_general_pixel_map_16bit(flip));
    if (!map)
        return ZGeneralPixelMap();
    return ZGeneralPixelMap(*map);
}

}  // namespace TavikVisionLib
