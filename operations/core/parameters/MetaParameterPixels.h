// MetaParameterPixels: the metadata of a length given in percent of the
// picture: which side the percentage measures, and whether the length in
// pixels is kept at one pixel or more.
#pragma once

#include "operations/core/parameters/MetaParameterTyped.h"

class MetaParameterPixels : public MetaParameterTyped<float> {
public:
    // Both flags off; the kind sets the values afterwards.
    MetaParameterPixels() = default;
    MetaParameterPixels(const QString& name, const QString& help, bool checks_neutral, float default_value,
                        float minimum, float maximum, float neutral, bool measure_height,
                        bool at_least_one_pixel);
    MetaParameterPixels(const QString& name, const QString& help, bool checks_neutral, float default_value,
                        float minimum, float maximum, float slider_minimum, float slider_maximum, float neutral,
                        bool measure_height, bool at_least_one_pixel);
    ~MetaParameterPixels() override;

    // false: the percentage is of the width.
    bool measure_height = false;
    bool at_least_one_pixel = false;
};
