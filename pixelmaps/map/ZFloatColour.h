// Operations on ZF32_Pixel, the colour of four single-precision floats (red,
// green, blue, alpha, nominally 0 to 1) that the colour parameters and
// gradients of the operations work in: interpolation, source-over
// compositing, luminance, clearing and the key-value form. The type itself
// and its conversions belong to the foundation (foundation/ZPixel.h); these
// sit beside the pixel maps because only the imaging code needs them.
#pragma once

#include "foundation/colour/ZPixel.h"

#include <cstdint>

class ZKVFloat;
class ZString;

namespace ZFloatColour {

// All four components 0.
void clear(ZF32_Pixel& colour);

// a + (b - a) * t per component, alpha included; t outside 0..1
// extrapolates.
ZF32_Pixel interpolated(const ZF32_Pixel& a, const ZF32_Pixel& b, double t);
// The same, in place on a.
void interpolate(ZF32_Pixel& a, const ZF32_Pixel& b, double t);

// Composites s over colour (colour is the backdrop): a source alpha of at
// most 0.000001 changes nothing; otherwise the alphas a (of s) and b (of the
// backdrop) give alpha' = a + b - a * b and each colour component becomes
// (s * a + c * (1 - a) * b) / alpha'. Arithmetic in doubles.
void composite_over(ZF32_Pixel& colour, const ZF32_Pixel& s);

// 0.3 * red + 0.6 * green + 0.1 * blue.
double inq_luminance(const ZF32_Pixel& colour);

// A new floating-point value under the key holding red, green, blue and
// alpha, in automatic notation with precision 6; the caller owns it.
ZKVFloat* to_kv(const ZF32_Pixel& colour, const ZString& key);

} // namespace ZFloatColour

// The low 16 bits of a value, as an unsigned 16-bit level.
inline uint16_t to_word(int value)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
}
