// The pixel kernels of Direction Finder.
//
// For every pixel with a right-hand and a next-row neighbour, the gradient
// (dx, dy) of the brightness sum S = blue + green + red towards them is
// brought to length M (255 or 65535) when at least `threshold` long, or
// shortened in proportion below that: u = dx M / d, v = dy M / d with
// d = max(|(dx, dy)|, threshold). Output 0 holds (u^2 - v^2) >> 10 + 127
// (>> 18 + 32767 at 16 bits), about the middle plus half the range times
// cos 2 theta; output 1 the same of 2 u v (sin 2 theta). Flat places, the
// last column and the last row of the picture hold the middle value.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cmath>
#include <cstdint>

namespace direction {

// The integer square root of a whole number below 2^52 held in a double:
// the double root is correctly rounded and never reaches the next integer
// there, so its floor is exact. The kernels take their lengths with it.
inline double int_sqrt_small(double value)
{
    // Truncation is the floor of a root (never negative), without a call.
    return static_cast<double>(static_cast<int64_t>(std::sqrt(value)));
}

// The same in single precision, exact below 2^24 whenever the root is
// below 2^11 (the 8-bit kernel's squared lengths, up to 2 x 765^2): the
// gap to the next integer is then larger than the rounding.
inline float int_sqrt_small(float value)
{
    return static_cast<float>(static_cast<int32_t>(std::sqrt(value)));
}

// The integer square root: the largest n with n^2 <= value (int_sqrt_small
// below 2^52, corrected above).
uint64_t int_sqrt(uint64_t value);

// threshold = trunc(C / (50 scale + 1)) in single precision, C = 3 x full,
// at least 1.
int64_t threshold_for_scale(float scale, int64_t full);

} // namespace direction

class DirectionFinderInternal : public PMOInternal {
public:
    DirectionFinderInternal() = default;
    virtual void set_scale(float scale) = 0;

    // 0: the cos 2 theta map, 1: the sin 2 theta map.
    int component = 0;
    // The picture's size at the level being computed.
    int level_width = 0;
    int level_height = 0;
};

template <class T, class S>
class DirectionFinderInternalTyped : public DirectionFinderInternal {
public:
    static constexpr S full = T(~T(0));
    static constexpr S neutral = full / 2;

    DirectionFinderInternalTyped();

    void set_scale(float scale) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    S threshold = 1;
};

extern template class DirectionFinderInternalTyped<uint8_t, int>;
extern template class DirectionFinderInternalTyped<uint16_t, int64_t>;
