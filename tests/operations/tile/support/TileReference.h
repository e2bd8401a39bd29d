// A per-pixel model of the tile blends written from the blend table, one
// mode at a time in 64-bit integers, sharing nothing with the kernels but
// the three colour functions (Hue, Saturation, Luminosity) that the table
// names: the sweeps compare the kernels against it.
#pragma once

#include <array>
#include <cstdint>

using Px3 = std::array<int64_t, 3>;

// The blended values F of the three channels of base b over tile t.
Px3 tile_reference_blend(int mode, int64_t top, const Px3& b, const Px3& t);
// Whether the mode limits its weighted result to 0 .. top.
bool tile_reference_limited(int mode);
// The output channels: the weighted mix of the base and F, unmasked with
// the opacity weights (w0, w1) or, with mask >= 0, with C = mask x w1 >> 8
// (>> 16 at 16 bits) and 256 - C.
Px3 tile_reference_pixel(int mode, int64_t top, const Px3& b, const Px3& t, int64_t w0, int64_t w1,
                         int64_t mask = -1);
