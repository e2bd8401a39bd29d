// The maps of a relighting kernel's run in its tests: the photo, the normal
// map, the depth layer and the output, and the optional texture and soften
// layer, with pixel access by type.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <cstddef>
#include <memory>

namespace relight_test {

template <class T>
constexpr int type_of_colour()
{
    return sizeof(T) == 1 ? bgra8 : bgra16;
}
template <class T>
constexpr int type_of_grey()
{
    return sizeof(T) == 1 ? grey8 : grey16;
}

template <class T>
T* px(ZGeneralPixelMap& m, int x, int y)
{
    return reinterpret_cast<T*>(m.inq_row(y)) + static_cast<size_t>(x) * (m.inq_bytes_per_pixel() / sizeof(T));
}

template <class T>
inline void set_pixel(ZGeneralPixelMap& m, int x, int y, int b, int g, int r, int a)
{
    T* p = px<T>(m, x, y);
    p[0] = static_cast<T>(b);
    p[1] = static_cast<T>(g);
    p[2] = static_cast<T>(r);
    p[3] = static_cast<T>(a);
}

// The maps of one kernel run, all w x h except the texture.
template <class T>
struct Scene {
    Scene(int w, int h)
        : image(w, h, type_of_colour<T>()), normals(w, h, type_of_colour<T>()), layer(w, h, type_of_grey<T>()),
          output(w, h, type_of_colour<T>())
    {
        const int c = sizeof(T) == 1 ? 127 : 32767;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                set_pixel<T>(normals, x, y, c, c, c, sizeof(T) == 1 ? 255 : 65535);
                set_pixel<T>(output, x, y, 11, 22, 33, 44);
            }
        layer.fill_grey_all(0);
    }
    ZGeneralPixelMap image;
    ZGeneralPixelMap normals;
    ZGeneralPixelMap layer;
    ZGeneralPixelMap output;
    std::unique_ptr<ZGeneralPixelMap> texture;
    std::unique_ptr<ZGeneralPixelMap> soften;
};

} // namespace relight_test
