// MetaParameterTyped<T>: the metadata of a parameter with a plain value (int,
// float, bool, ZF_Pixel colour or a gradient stop list): its default, the
// range the value may take, the narrower range a slider may offer, and the
// neutral value at which the parameter leaves the picture unchanged.
//
// The range matters beyond validation: floats and colours are stored in files
// as fractions of it, and int parameters measure near-equality against it.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "operations/core/parameters/MetaParameter.h"

#include <QColor>
#include <QPair>
#include <QVector>

// A colour gradient: stops of (position 0..1, colour) in list order.
using ZGradientStops = QVector<QPair<double, QColor>>;

template <typename T>
class MetaParameterTyped : public MetaParameter {
public:
    // Everything zero (or empty); the kind fills the values in afterwards.
    MetaParameterTyped() = default;

    // The gradient kinds build their metadata from the texts only and set
    // the default stop list with set_default_value.
    MetaParameterTyped(const QString& name, const QString& help) : MetaParameter(name, help) {}

    // The slider offers the whole range.
    MetaParameterTyped(const QString& name, const QString& help, bool checks_neutral, const T& default_value,
                       const T& minimum, const T& maximum, const T& neutral)
        : MetaParameter(name, help)
    {
        set_values(checks_neutral, default_value, minimum, maximum, neutral);
    }

    MetaParameterTyped(const QString& name, const QString& help, bool checks_neutral, const T& default_value,
                       const T& minimum, const T& maximum, const T& slider_minimum, const T& slider_maximum,
                       const T& neutral)
        : MetaParameter(name, help),
          check_neutral(checks_neutral),
          default_value(default_value),
          minimum(minimum),
          maximum(maximum),
          slider_minimum(slider_minimum),
          slider_maximum(slider_maximum),
          neutral(neutral)
    {
    }

    bool checks_neutral() const override { return check_neutral; }

    // Sets every value; the slider offers the whole range.
    void set_values(bool checks_neutral, const T& default_value, const T& minimum, const T& maximum,
                    const T& neutral)
    {
        check_neutral = checks_neutral;
        this->default_value = default_value;
        this->minimum = minimum;
        this->maximum = maximum;
        slider_minimum = minimum;
        slider_maximum = maximum;
        this->neutral = neutral;
    }

    void set_default_value(const T& value) { default_value = value; }

    T inq_default() const { return default_value; }
    T inq_minimum() const { return minimum; }
    T inq_maximum() const { return maximum; }
    T inq_neutral() const { return neutral; }

    bool check_neutral = false;
    T default_value{};
    T minimum{};
    T maximum{};
    T slider_minimum{};
    T slider_maximum{};
    T neutral{};
};
