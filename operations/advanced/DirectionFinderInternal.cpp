#include "operations/advanced/DirectionFinderInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace direction {

uint64_t int_sqrt(uint64_t value)
{
    if (value < (uint64_t(1) << 52))
        return static_cast<uint64_t>(int_sqrt_small(static_cast<double>(value)));
    // Within one of the answer; no root of a 64-bit value passes 2^32 - 1.
    constexpr uint64_t top = 0xFFFFFFFFu;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::sqrt(static_cast<double>(value))), top);
    while (n * n > value)
        --n;
    while (n < top && (n + 1) * (n + 1) <= value)
        ++n;
    return n;
}

int64_t threshold_for_scale(float scale, int64_t full)
{
    const float c = static_cast<float>(3 * full);
    const int64_t t = static_cast<int64_t>(c / (50.0f * scale + 1.0f));
    // A scale past the range would make it 0 and divide flat places by 0.
    return std::max<int64_t>(1, t);
}

} // namespace direction

template <class T, class S>
DirectionFinderInternalTyped<T, S>::DirectionFinderInternalTyped()
{
    set_scale(0.5f);
}

template <class T, class S>
void DirectionFinderInternalTyped<T, S>::set_scale(float scale)
{
    threshold = static_cast<S>(direction::threshold_for_scale(scale, full));
}

namespace {

template <class T, class S>
inline S brightness(const T* p)
{
    return static_cast<S>(p[0]) + p[1] + p[2];
}

} // namespace

template <class T, class S>
void DirectionFinderInternalTyped<T, S>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                         const ZIntRect* input_rects,
                                                         ZGeneralPixelMap* const* output_maps,
                                                         const ZIntPoint& output_position,
                                                         const ZIntPoint& level_position, int)
{
    const ZGeneralPixelMap& in = *input_maps[0];
    ZGeneralPixelMap& out = *output_maps[0];
    const ZIntRect& r = input_rects[0];
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Columns and rows (of the band) that have both neighbours.
    const int inner_w = std::clamp(level_width - 1 - level_position.x, 0, w);
    const int inner_h = std::clamp(level_height - 1 - level_position.y, 0, h);
    constexpr int shift = sizeof(T) == 1 ? 10 : 18;
    using F = std::conditional_t<sizeof(T) == 1, float, double>;
    const F td = static_cast<F>(threshold);
    const bool second = component != 0;
    for (int y = 0; y < h; ++y) {
        T* d = reinterpret_cast<T*>(out.inq_row(output_position.y + y)) + output_position.x;
        if (y >= inner_h) {
            std::fill(d, d + w, static_cast<T>(neutral));
            continue;
        }
        const T* p = reinterpret_cast<const T*>(in.inq_row(r.y0 + y)) + 4 * r.x0;
        const T* q = reinterpret_cast<const T*>(in.inq_row(r.y0 + y + 1)) + 4 * r.x0;
        // In floating point, exactly (single precision at 8 bits, double at
        // 16): the squared lengths and the products are whole numbers the
        // type holds, their roots floor to the integer roots, and a quotient
        // of integers is never within rounding of the next integer, so the
        // casts truncate as integer division does.
        for (int x = 0; x < inner_w; ++x) {
            const S s = brightness<T, S>(p + 4 * x);
            const S dx = s - brightness<T, S>(p + 4 * x + 4);
            const S dy = s - brightness<T, S>(q + 4 * x);
            const F n = direction::int_sqrt_small(static_cast<F>(dx * dx + dy * dy));
            const F dd = n > td ? n : td;
            const S u = static_cast<S>(static_cast<F>(dx * full) / dd);
            const S v = static_cast<S>(static_cast<F>(dy * full) / dd);
            const S value = second ? 2 * u * v : u * u - v * v;
            d[x] = static_cast<T>((value >> shift) + neutral);
        }
        std::fill(d + inner_w, d + w, static_cast<T>(neutral));
    }
}

template class DirectionFinderInternalTyped<uint8_t, int>;
template class DirectionFinderInternalTyped<uint16_t, int64_t>;
