// Fixtures of the Place And Merge kernel tests: small maps filled by a rule,
// one-pixel runs of the row frame at an exact source position, and a kernel
// driven over a region the way the worker pool drives it.
#pragma once

#include "operations/place/PlaceAndMergeInternalFrame.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using Place8 = PlaceAndMergeInternalTyped<uint8_t, uint32_t>;
using Place16 = PlaceAndMergeInternalTyped<uint16_t, uint64_t>;

namespace place_test {

template <class T>
inline int grey_type()
{
    return sizeof(T) == 1 ? grey8 : grey16;
}
template <class T>
inline int colour_type()
{
    return sizeof(T) == 1 ? bgra8 : bgra16;
}

template <class T>
inline T* at(const ZGeneralPixelMap& map, int x, int y)
{
    return reinterpret_cast<T*>(map.inq_row(y)) + static_cast<ptrdiff_t>(x) * map.inq_n_channels_of_map();
}

// A map whose channel c of pixel (x, y) is f(x, y, c).
template <class T>
inline std::unique_ptr<ZGeneralPixelMap> make_map(int w, int h, bool colour,
                                                  const std::function<int(int, int, int)>& f)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, colour ? colour_type<T>() : grey_type<T>());
    const int ch = colour ? 4 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                at<T>(*map, x, y)[c] = static_cast<T>(f(x, y, c));
    return map;
}

// The whole-map region of a kernel call over base (level position = its
// corner) with the mask, when there is one, aligned with it.
struct Region {
    ZIntRect rects[3];
    ZIntPoint out_pos;
    ZIntPoint level_pos;
};

inline Region whole(const ZGeneralPixelMap& base)
{
    Region r;
    r.rects[0] = ZIntRect(0, 0, base.inq_width(), base.inq_height());
    r.rects[1] = ZIntRect(0, 0, 0, 0);
    r.rects[2] = r.rects[0];
    r.out_pos = ZIntPoint(0, 0);
    r.level_pos = ZIntPoint(0, 0);
    return r;
}

template <class K>
inline void run(K& kernel, ZGeneralPixelMap& base, ZGeneralPixelMap& placed, ZGeneralPixelMap* mask,
                ZGeneralPixelMap& out, const Region& region)
{
    ZGeneralPixelMap* inputs[3] = {&base, &placed, mask};
    ZGeneralPixelMap* outputs[1] = {&out};
    kernel.apply_to_region(inputs, region.rects, outputs, region.out_pos, region.level_pos, 0);
}

// The corner parameters of an axis-aligned frame from (x0, y0) to (x1, y1).
inline void set_box(PlaceAndMergeInternal& k, double x0, double y0, double x1, double y1, int w, int h)
{
    k.set_corners(ZDoublePoint(x0, y0), ZDoublePoint(x1, y1), ZDoublePoint(x1, y0), ZDoublePoint(x0, y1), w, h, 0);
}

} // namespace place_test
