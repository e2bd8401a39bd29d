// Small pictures and masks for the scribble brush's tests.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <functional>
#include <random>

namespace brush_test {

// A bgra8 picture whose pixel (x, y) is colour(x, y) packed as blue, green, red.
inline ZGeneralPixelMap picture(int width, int height, const std::function<uint32_t(int, int)>& colour)
{
    ZGeneralPixelMap map(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            uint8_t* p = map.inq_row(y) + size_t(x) * 4;
            p[0] = uint8_t(c & 0xFF);
            p[1] = uint8_t((c >> 8) & 0xFF);
            p[2] = uint8_t((c >> 16) & 0xFF);
            p[3] = 255;
        }
    return map;
}

inline ZGeneralPixelMap grey(int width, int height, int value)
{
    ZGeneralPixelMap map(width, height, grey8);
    map.fill_grey_all(value);
    return map;
}

inline int at(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y)[x];
}

inline const uint8_t* pixel(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y) + size_t(x) * size_t(map.inq_bytes_per_pixel());
}

// A clock the test moves by hand.
struct ManualClock {
    int64_t now = 1000;
    std::function<int64_t()> clock()
    {
        return [this] { return now; };
    }
};

}  // namespace brush_test
