// Helpers shared by the source and geometry operations of this folder; not
// used outside it.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/HeldMap.h" // HeldMap, used by every operation here
#include "pixelmaps/containers/PixelMapContainerBase.h"

#include <cmath>
#include <cstdint>

class ZGeneralPixelMap;

namespace source_ops {

// The most pixels an operation of this family makes an output of: larger
// sizes come from slips of the user (thousands of per cent) and would only
// exhaust memory.
constexpr int64_t max_output_pixels = 80000000;

// A single-precision size rounded to the nearest integer, ties to even,
// kept within 0 .. 2^31 - 1 (NaN gives 0).
inline int64_t round_size(float value)
{
    if (!(value > 0.0f))
        return 0;
    const double r = std::nearbyint(static_cast<double>(value));
    return r >= 2147483647.0 ? 2147483647 : static_cast<int64_t>(r);
}

// Whether a w x h output may be made: both at least 1 and at most
// max_output_pixels together (the product in 64 bits).
inline bool is_output_size_allowed(int64_t w, int64_t h)
{
    return w > 0 && h > 0 && w <= max_output_pixels && h <= max_output_pixels && w * h <= max_output_pixels;
}

} // namespace source_ops
