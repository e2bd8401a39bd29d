/*
 * Composites a stack of layers into one picture from the bottom up: the lowest layer is copied
 * whole, then each further one is blended onto the result so far through its mask. The blend loop
 * is a template so that one body serves both channel depths, and the pixel type of layer 0 picks
 * the instance.
 */
#include "operations/sky/ImageSeparator.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <cstring>

int ImageSeparator::inq_n_layers() const
{
    // A base and one layer over it; recombine loops up to this number, so its arrays need that
    // many elements.
    return 2;
}

void ImageSeparator::set_source(const ZFilePath&) {}

namespace {

// One layer over out through its mask, on channel type T.
template <class T>
void lay_layer(const ZGeneralPixelMap& layer, const ZGeneralPixelMap& mask, ZGeneralPixelMap& out, uint32_t max)
{
    const int width = out.inq_width();
    for (int y = 0; y < out.inq_height(); ++y) {
        const T* l = reinterpret_cast<const T*>(layer.inq_row(y));
        const T* m = reinterpret_cast<const T*>(mask.inq_row(y));
        T* o = reinterpret_cast<T*>(out.inq_row(y));
        for (int x = 0; x < width; ++x, l += 4, o += 4) {
            const uint64_t c = m[x];
            if (c == 0)
                continue;
            // The weights c and max - c add up to max, so the quotient always fits T. In 8 bits,
            // 200 at mask 64 over 100 gives (200 * 64 + 100 * 191) / 255 = 125, the fraction
            // dropped.
            for (int k = 0; k < 3; ++k)
                o[k] = T((uint64_t(l[k]) * c + uint64_t(o[k]) * (max - c)) / max);
        }
    }
}

}  // namespace

void MaskSeparator::recombine(const ZGeneralPixelMap* layers, const ZGeneralPixelMap* masks, ZGeneralPixelMap& out)
{
    const ZGeneralPixelMap& base = layers[0];
    const int type = base.inq_pixel_type();
    const bool wide = type == bgra16;
    if (!wide && type != bgra8)
        return;
    out.resize(base.inq_width(), base.inq_height(), type);
    const size_t row_bytes = size_t(base.inq_width()) * size_t(base.inq_bytes_per_pixel());
    for (int y = 0; y < base.inq_height(); ++y)
        std::memcpy(out.inq_row(y), base.inq_row(y), row_bytes);
    // The layer count is asked again after every layer, as a separator may
    // change it while laying.
    for (int i = 1; i < inq_n_layers(); ++i) {
        if (wide)
            lay_layer<uint16_t>(layers[i], masks[i], out, 65535);
        else
            lay_layer<uint8_t>(layers[i], masks[i], out, 255);
    }
}
