// ParameterTyped<T>: a parameter whose value is a plain value: an int32, a
// single-precision float, a bool, a ZF_Pixel colour or a gradient stop list.
// The metadata gives the default, the range and the neutral value.
//
// Bytes of a value (big-endian, nothing before or after it):
//   int       4   int32 (read back clamped to the metadata range)
//   float     4   uint32 fraction of the metadata range, 2^28 = maximum
//   bool      1   1 or 0
//   ZF_Pixel  12  red, green, blue as uint32 fractions of their component
//                 ranges; alpha is not stored (reads back as 1)
//   gradient  4 + 20 n: int32 n, then per stop int32 position x 1000 and
//                 int32 red, blue, green, alpha (0..255; note the order)
// Stored nets and presets hold these bytes, so they must not change.
#pragma once

#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/Parameter.h"

#include <cstdint>

class ParameterOwner;

// The byte codecs and near-equality rules of the five value types. A read
// returns false, leaving value as it was, when the bytes run out or are
// damaged.
void write_parameter_value(ZWStream& stream, int value, const MetaParameterTyped<int>& meta);
void write_parameter_value(ZWStream& stream, float value, const MetaParameterTyped<float>& meta);
void write_parameter_value(ZWStream& stream, bool value, const MetaParameterTyped<bool>& meta);
void write_parameter_value(ZWStream& stream, const ZF_Pixel& value, const MetaParameterTyped<ZF_Pixel>& meta);
void write_parameter_value(ZWStream& stream, const ZGradientStops& value,
                           const MetaParameterTyped<ZGradientStops>& meta);

bool read_parameter_value(ZRStream& stream, int& value, const MetaParameterTyped<int>& meta);
bool read_parameter_value(ZRStream& stream, float& value, const MetaParameterTyped<float>& meta);
bool read_parameter_value(ZRStream& stream, bool& value, const MetaParameterTyped<bool>& meta);
bool read_parameter_value(ZRStream& stream, ZF_Pixel& value, const MetaParameterTyped<ZF_Pixel>& meta);
bool read_parameter_value(ZRStream& stream, ZGradientStops& value, const MetaParameterTyped<ZGradientStops>& meta);

bool are_parameter_values_similar(int a, int b, const MetaParameterTyped<int>& meta);
bool are_parameter_values_similar(float a, float b, const MetaParameterTyped<float>& meta);
bool are_parameter_values_similar(bool a, bool b, const MetaParameterTyped<bool>& meta);
bool are_parameter_values_similar(const ZF_Pixel& a, const ZF_Pixel& b, const MetaParameterTyped<ZF_Pixel>& meta);
bool are_parameter_values_similar(const ZGradientStops& a, const ZGradientStops& b,
                                  const MetaParameterTyped<ZGradientStops>& meta);

// The value as its bytes keep it, which is what a stored net or preset gives
// back: a gradient's positions keep thousandths (truncated toward zero) and
// its colours 8 bits a channel. The other types are held as they are given.
template <typename T>
T stored_parameter_value(const T& value, const MetaParameterTyped<T>&)
{
    return value;
}
ZGradientStops stored_parameter_value(const ZGradientStops& value, const MetaParameterTyped<ZGradientStops>& meta);
// The same for stops not yet given to a parameter.
ZGradientStops stored_gradient_stops(const ZGradientStops& value);

// (1 - t) a + t b, component by component, alpha included.
ZF_Pixel interpolate_colour(double t, const ZF_Pixel& a, const ZF_Pixel& b);

template <typename T>
class ParameterTyped : public Parameter {
public:
    using ValueType = T;

    ParameterTyped(int n_readers, const MetaParameterTyped<T>* meta, ParameterOwner* operation)
        : Parameter(meta, operation, n_readers), value(meta->default_value), typed_meta(meta)
    {
    }

    T inq_value() const { return value; }
    // Takes the value for a reader: its change byte is cleared.
    T read_value(int reader)
    {
        clear_change_flag(reader);
        return value;
    }
    // A value equal to the current one (exact for int, bool and float, within
    // 1e-5 per component for a colour, stop by stop for a gradient) is no
    // change: false and no notification. The value is held as its bytes keep
    // it, so that a session shows what its saved net shows when opened again.
    bool set_value(const T& new_value)
    {
        const T kept = stored_parameter_value(new_value, *typed_meta);
        if (kept == value)
            return false;
        value = kept;
        notify_changed();
        return true;
    }
    // Whether setting v would leave the value as it is.
    bool holds(const T& v) const { return stored_parameter_value(v, *typed_meta) == value; }

    void assign(const Parameter* other) override
    {
        if (const auto* typed = dynamic_cast<const ParameterTyped<T>*>(other))
            set_value(typed->value);
    }
    void write(ZWStream& stream) const override { write_parameter_value(stream, value, *typed_meta); }
    void read(ZRStream& stream) override
    {
        T decoded = value;
        if (read_parameter_value(stream, decoded, *typed_meta))
            set_value(decoded);
    }
    bool is_similar(const Parameter* other) const override
    {
        const auto* typed = dynamic_cast<const ParameterTyped<T>*>(other);
        return typed && are_parameter_values_similar(value, typed->value, *typed_meta);
    }
    const MetaParameterTyped<T>* inq_meta() const override { return typed_meta; }

private:
    T value;
    const MetaParameterTyped<T>* typed_meta;
};

extern template class ParameterTyped<int>;
extern template class ParameterTyped<float>;
extern template class ParameterTyped<bool>;
extern template class ParameterTyped<ZF_Pixel>;
extern template class ParameterTyped<ZGradientStops>;
