/*
 * Pixels are converted here between double, float, 16-bit and 8-bit channels. The integer
 * conversions use the channel helpers of the header, while the floating-point ones just change the
 * precision. Values are limited to 0..1 solely by the sum and clamp of ZF32_Pixel.
 */
#include "foundation/colour/ZPixel.h"

#include "foundation/kv/ZKVFloat.h"

// For example, a channel of 1.2 becomes 306 and is stored as 50, so callers wanting saturation
// must clamp first.
Z8_Pixel ZF_Pixel::to_pixel8() const
{
    // unit_to_byte without clamping: the byte keeps the low 8 bits.
    return Z8_Pixel(unit_to_byte(red) & 0xFF, unit_to_byte(green) & 0xFF, unit_to_byte(blue) & 0xFF,
                    unit_to_byte(alpha) & 0xFF);
}

ZF32_Pixel ZF_Pixel::to_pixel_f32() const
{
    return ZF32_Pixel(*this);
}

// Multiplying by 257 repeats the byte: 0x12 becomes 0x1212, and the narrowing below restores it
// exactly.
Z16_Pixel Z8_Pixel::to_pixel16() const
{
    return Z16_Pixel(byte_to_word(red), byte_to_word(green), byte_to_word(blue), byte_to_word(alpha));
}

Z8_Pixel Z16_Pixel::to_pixel8() const
{
    return Z8_Pixel(word_to_byte(red), word_to_byte(green), word_to_byte(blue), word_to_byte(alpha));
}

ZF32_Pixel::ZF32_Pixel(const ZF_Pixel& p)
    : red(static_cast<float>(p.red)), green(static_cast<float>(p.green)), blue(static_cast<float>(p.blue)),
      alpha(static_cast<float>(p.alpha))
{
}

ZF32_Pixel::ZF32_Pixel(const ZKV& kv)
{
    const ZKVFloat& v = kv.check_float(4);
    red = static_cast<float>(v[0]);
    green = static_cast<float>(v[1]);
    blue = static_cast<float>(v[2]);
    alpha = static_cast<float>(v[3]);
}

ZF_Pixel ZF32_Pixel::to_pixel_f() const
{
    return ZF_Pixel(red, green, blue, alpha);
}

namespace {

float clamp_unit(float v)
{
    // NaN fails both comparisons and is returned unchanged.
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

// Clamping at each sum makes the order matter: 0.8 plus 0.5 stops at 1, and adding -0.5 then gives
// 0.5, not 0.8.
ZF32_Pixel& ZF32_Pixel::operator+=(const ZF32_Pixel& p)
{
    red = clamp_unit(red + p.red);
    green = clamp_unit(green + p.green);
    blue = clamp_unit(blue + p.blue);
    alpha = clamp_unit(alpha + p.alpha);
    return *this;
}

void ZF32_Pixel::clamp()
{
    red = clamp_unit(red);
    green = clamp_unit(green);
    blue = clamp_unit(blue);
    alpha = clamp_unit(alpha);
}
