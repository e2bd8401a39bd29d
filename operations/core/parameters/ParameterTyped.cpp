#include "operations/core/parameters/ParameterTyped.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

#include <cmath>
#include <cstdlib>
#include <limits>

template class ParameterTyped<int>;
template class ParameterTyped<float>;
template class ParameterTyped<bool>;
template class ParameterTyped<ZF_Pixel>;
template class ParameterTyped<ZGradientStops>;

namespace {

constexpr float fraction_one_f = 268435456.0f;  // 2^28: the maximum of the range
constexpr double fraction_one = 268435456.0;
// Written fractions at or beyond this read back as the minimum: no writer
// produces them, so they are taken for damage.
constexpr uint32_t fraction_limit = 0x10100000u;

// The low 32 bits of x truncated towards zero. Values that have no 64-bit
// integer (a range of zero width, infinities, NaN) give 0 rather than
// undefined behaviour.
uint32_t low_bits_of_truncated(double x)
{
    if (!std::isfinite(x) || std::fabs(x) >= 9.0e18)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

// x truncated towards zero, saturated to the int32 range; NaN gives 0.
int32_t saturated_int32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

uint32_t colour_component_fraction(double component, double low, double high)
{
    double v = component;
    if (v < low)
        v = low;
    else if (v > high)
        v = high;
    v = static_cast<double>(static_cast<float>(v));
    if (high == low)
        return 0;
    return low_bits_of_truncated((v - low) * fraction_one / (high - low));
}

// Read like a float: a fraction up to the small margin past the maximum
// that float fractions allow is the maximum; one at or beyond that margin no
// writer produced, so it is taken for damage and read as the minimum. Kernels
// turn components into 8- and 16-bit channels, so a component past its range
// must never reach them.
double colour_component_from_fraction(uint32_t n, double low, double high)
{
    if (n >= fraction_limit)
        return low;
    if (n >= static_cast<uint32_t>(fraction_one))
        return high;
    return (high - low) * static_cast<double>(static_cast<float>(n)) * (1.0 / fraction_one) + low;
}

int clamped_colour_channel(int32_t channel)
{
    return channel < 0 ? 0 : (channel > 255 ? 255 : channel);
}

}  // namespace

// ---- int --------------------------------------------------------------------------

void write_parameter_value(ZWStream& stream, int value, const MetaParameterTyped<int>&)
{
    stream.write_int32(value);
}

bool read_parameter_value(ZRStream& stream, int& value, const MetaParameterTyped<int>& meta)
{
    int32_t n = 0;
    if (!stream.read_int32(n))
        return false;
    // Counts and indices from files reach tables sized by the range: a
    // damaged or hostile value is pulled into it. Metadata left without a
    // range (minimum not below maximum) takes the value as it stands.
    if (meta.minimum < meta.maximum) {
        if (n < meta.minimum)
            n = meta.minimum;
        else if (n > meta.maximum)
            n = meta.maximum;
    }
    value = n;
    return true;
}

bool are_parameter_values_similar(int a, int b, const MetaParameterTyped<int>& meta)
{
    const int64_t tolerance = (static_cast<int64_t>(meta.maximum) - meta.minimum) / 100;
    return std::llabs(static_cast<int64_t>(b) - a) <= tolerance;
}

// ---- float ------------------------------------------------------------------------

void write_parameter_value(ZWStream& stream, float value, const MetaParameterTyped<float>& meta)
{
    const float low = meta.minimum;
    const float high = meta.maximum;
    float v = value;
    if (v < low)
        v = low;
    else if (v > high)
        v = high;
    uint32_t n = 0;
    if (high != low) {
        const float fraction = (v - low) * fraction_one_f / (high - low);
        n = low_bits_of_truncated(fraction);
    }
    stream.write_uint32(n);
}

bool read_parameter_value(ZRStream& stream, float& value, const MetaParameterTyped<float>& meta)
{
    uint32_t n = 0;
    if (!stream.read_uint32(n))
        return false;
    const float low = meta.minimum;
    const float high = meta.maximum;
    if (n >= fraction_limit) {
        value = low;
        return true;
    }
    // Single precision, in this order, so that stored values decode to the
    // same floats as they always have.
    float decoded = (high - low) * static_cast<float>(n);
    decoded = decoded * (1.0f / fraction_one_f);
    value = decoded + low;
    return true;
}

bool are_parameter_values_similar(float a, float b, const MetaParameterTyped<float>& meta)
{
    return std::fabs(b - a) < (meta.maximum - meta.minimum) / 20.0f;
}

// ---- bool -------------------------------------------------------------------------

void write_parameter_value(ZWStream& stream, bool value, const MetaParameterTyped<bool>&)
{
    stream.write_int8(value ? 1 : 0);
}

bool read_parameter_value(ZRStream& stream, bool& value, const MetaParameterTyped<bool>&)
{
    uint8_t byte = 0;
    if (!stream.read_uint8(byte))
        return false;
    value = byte != 0;
    return true;
}

bool are_parameter_values_similar(bool a, bool b, const MetaParameterTyped<bool>&)
{
    return a == b;
}

// ---- colour -----------------------------------------------------------------------

void write_parameter_value(ZWStream& stream, const ZF_Pixel& value, const MetaParameterTyped<ZF_Pixel>& meta)
{
    stream.write_uint32(colour_component_fraction(value.red, meta.minimum.red, meta.maximum.red));
    stream.write_uint32(colour_component_fraction(value.green, meta.minimum.green, meta.maximum.green));
    stream.write_uint32(colour_component_fraction(value.blue, meta.minimum.blue, meta.maximum.blue));
}

bool read_parameter_value(ZRStream& stream, ZF_Pixel& value, const MetaParameterTyped<ZF_Pixel>& meta)
{
    uint32_t red = 0, green = 0, blue = 0;
    if (!stream.read_uint32(red) || !stream.read_uint32(green) || !stream.read_uint32(blue))
        return false;
    value = ZF_Pixel(colour_component_from_fraction(red, meta.minimum.red, meta.maximum.red),
                     colour_component_from_fraction(green, meta.minimum.green, meta.maximum.green),
                     colour_component_from_fraction(blue, meta.minimum.blue, meta.maximum.blue), 1.0);
    return true;
}

bool are_parameter_values_similar(const ZF_Pixel& a, const ZF_Pixel& b, const MetaParameterTyped<ZF_Pixel>& meta)
{
    return std::fabs(b.red - a.red) < (meta.maximum.red - meta.minimum.red) / 20.0 &&
           std::fabs(b.green - a.green) < (meta.maximum.green - meta.minimum.green) / 20.0 &&
           std::fabs(b.blue - a.blue) < (meta.maximum.blue - meta.minimum.blue) / 20.0;
}

ZF_Pixel interpolate_colour(double t, const ZF_Pixel& a, const ZF_Pixel& b)
{
    return ZF_Pixel((1.0 - t) * a.red + t * b.red, (1.0 - t) * a.green + t * b.green,
                    (1.0 - t) * a.blue + t * b.blue, (1.0 - t) * a.alpha + t * b.alpha);
}

// ---- gradient ---------------------------------------------------------------------

void write_parameter_value(ZWStream& stream, const ZGradientStops& value, const MetaParameterTyped<ZGradientStops>&)
{
    stream.write_int32(value.size());
    for (const auto& stop : value) {
        int red = 0, green = 0, blue = 0, alpha = 0;
        stop.second.getRgb(&red, &green, &blue, &alpha);
        stream.write_int32(saturated_int32(stop.first * 1000.0));
        stream.write_int32(red);
        stream.write_int32(blue);
        stream.write_int32(green);
        stream.write_int32(alpha);
    }
}

bool read_parameter_value(ZRStream& stream, ZGradientStops& value, const MetaParameterTyped<ZGradientStops>&)
{
    int32_t n = 0;
    if (!stream.read_int32(n) || n < 0)
        return false;
    // The list grows only with stops that actually arrive, so a damaged
    // count cannot make it allocate more than the stream holds.
    ZGradientStops stops;
    for (int32_t i = 0; i < n; ++i) {
        int32_t position = 0, red = 0, blue = 0, green = 0, alpha = 0;
        if (!stream.read_int32(position) || !stream.read_int32(red) || !stream.read_int32(blue) ||
            !stream.read_int32(green) || !stream.read_int32(alpha))
            return false;
        QColor colour;
        colour.setRgb(clamped_colour_channel(red), clamped_colour_channel(green), clamped_colour_channel(blue),
                      clamped_colour_channel(alpha));
        stops.append(qMakePair(position / 1000.0, colour));
    }
    value = stops;
    return true;
}

ZGradientStops stored_parameter_value(const ZGradientStops& value, const MetaParameterTyped<ZGradientStops>&)
{
    return stored_gradient_stops(value);
}

ZGradientStops stored_gradient_stops(const ZGradientStops& value)
{
    // The writer's and the reader's own steps, one after the other.
    ZGradientStops kept;
    kept.reserve(value.size());
    for (const auto& stop : value) {
        int red = 0, green = 0, blue = 0, alpha = 0;
        stop.second.getRgb(&red, &green, &blue, &alpha);
        QColor colour;
        colour.setRgb(clamped_colour_channel(red), clamped_colour_channel(green), clamped_colour_channel(blue),
                      clamped_colour_channel(alpha));
        kept.append(qMakePair(saturated_int32(stop.first * 1000.0) / 1000.0, colour));
    }
    return kept;
}

bool are_parameter_values_similar(const ZGradientStops& a, const ZGradientStops& b,
                                  const MetaParameterTyped<ZGradientStops>&)
{
    return a == b;
}
