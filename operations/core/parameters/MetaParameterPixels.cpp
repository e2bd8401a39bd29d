/*
 * Builds the metadata of a percentage length in two forms, which differ only in where the slider
 * range comes from. Both hand the values to the typed base and keep the two pixel flags here.
 */
#include "operations/core/parameters/MetaParameterPixels.h"

// Without slider limits the base goes through set_values, so a range of 0 to 50 also gives a
// slider of 0 to 50.
MetaParameterPixels::MetaParameterPixels(const QString& name, const QString& help, bool checks_neutral,
                                         float default_value, float minimum, float maximum, float neutral,
                                         bool measure_height, bool at_least_one_pixel)
    : MetaParameterTyped<float>(name, help, checks_neutral, default_value, minimum, maximum, neutral),
      measure_height(measure_height),
      at_least_one_pixel(at_least_one_pixel)
{
}

// The slider limits are stored as given; nothing checks that they lie within minimum and maximum.
MetaParameterPixels::MetaParameterPixels(const QString& name, const QString& help, bool checks_neutral,
                                         float default_value, float minimum, float maximum, float slider_minimum,
                                         float slider_maximum, float neutral, bool measure_height,
                                         bool at_least_one_pixel)
    : MetaParameterTyped<float>(name, help, checks_neutral, default_value, minimum, maximum, slider_minimum,
                                slider_maximum, neutral),
      measure_height(measure_height),
      at_least_one_pixel(at_least_one_pixel)
{
}

MetaParameterPixels::~MetaParameterPixels() = default;
