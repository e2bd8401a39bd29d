// Float colour operations (see the header).
#include "pixelmaps/map/ZFloatColour.h"

#include "foundation/kv/ZKVFloat.h"

namespace ZFloatColour {

void clear(ZF32_Pixel& colour)
{
    colour.red = colour.green = colour.blue = colour.alpha = 0.0f;
}

ZF32_Pixel interpolated(const ZF32_Pixel& a, const ZF32_Pixel& b, double t)
{
    ZF32_Pixel result = a;
    interpolate(result, b, t);
    return result;
}

void interpolate(ZF32_Pixel& a, const ZF32_Pixel& b, double t)
{
    auto mix = [t](float from, float to) {
        return static_cast<float>(from + (static_cast<double>(to) - from) * t);
    };
    a.red = mix(a.red, b.red);
    a.green = mix(a.green, b.green);
    a.blue = mix(a.blue, b.blue);
    a.alpha = mix(a.alpha, b.alpha);
}

void composite_over(ZF32_Pixel& colour, const ZF32_Pixel& s)
{
    const double a = s.alpha;
    const double b = colour.alpha;
    if (a <= 0.000001)
        return;
    const double alpha = a + b - a * b;
    if (alpha == 0.0) {
        // Only reachable with alphas outside 0..1 (a + b = a * b): there is
        // no coverage to divide by, so the source colour stands alone rather
        // than the division turning every component into NaN.
        colour.red = s.red;
        colour.green = s.green;
        colour.blue = s.blue;
        colour.alpha = 0.0f;
        return;
    }
    const double backdrop = (1.0 - a) * b;
    auto over = [&](float source, float c) {
        return static_cast<float>((source * a + c * backdrop) / alpha);
    };
    colour.red = over(s.red, colour.red);
    colour.green = over(s.green, colour.green);
    colour.blue = over(s.blue, colour.blue);
    colour.alpha = static_cast<float>(alpha);
}

double inq_luminance(const ZF32_Pixel& colour)
{
    return 0.3 * colour.red + 0.6 * colour.green + 0.1 * colour.blue;
}

ZKVFloat* to_kv(const ZF32_Pixel& colour, const ZString& key)
{
    return new ZKVFloat(key, colour.red, colour.green, colour.blue, colour.alpha, 0, 6);
}

} // namespace ZFloatColour
