// Small pictures and masks for the scribble brush's tests.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/scene/support/RefineScene.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace brush_test {

using refine_test::at;
using refine_test::grey;

// A bgra8 picture whose pixel (x, y) is colour(x, y) packed as blue, green, red.
inline ZGeneralPixelMap picture(int width, int height, const std::function<uint32_t(int, int)>& colour)
{
    return refine_test::make_photo(width, height, colour);
}

inline const uint8_t* pixel(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y) + size_t(x) * size_t(map.inq_bytes_per_pixel());
}

// The map's pixel bytes, row after row.
inline std::vector<uint8_t> bytes_of(const ZGeneralPixelMap& map)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < map.inq_height(); ++y)
        out.insert(out.end(), map.inq_row(y), map.inq_row(y) + map.inq_width() * map.inq_bytes_per_pixel());
    return out;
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
