/*
 * Converts the stored percentage to pixels, against a given map, an input's map or a nominal side.
 * All of it works on the current value and clears no change flag.
 */
#include "operations/core/parameters/ParameterPixels.h"

#include "operations/core/parameters/ParameterOwner.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

ParameterPixels::ParameterPixels(int n_readers, const MetaParameterPixels* meta, ParameterOwner* operation)
    : ParameterTyped<float>(n_readers, meta, operation), pixels_meta(meta)
{
}

ParameterPixels::~ParameterPixels() = default;

float ParameterPixels::inq_measured_side(const ZVirtualGeneralPixelMap& map) const
{
    return static_cast<float>(pixels_meta->measure_height ? map.inq_height() : map.inq_width());
}

float ParameterPixels::inq_pixels(const ZVirtualGeneralPixelMap& map) const
{
    // 2 percent of a 500-pixel side is 10 pixels; 0.1 percent is 0.5, which the flag raises to 1,
    // as it does zero and negative lengths.
    float pixels = inq_measured_side(map) * inq_value() / 100.0f;
    if (pixels_meta->at_least_one_pixel && pixels < 1.0f)
        pixels = 1.0f;
    return pixels;
}

float ParameterPixels::inq_pixels_per_percent(int input) const
{
    ParameterOwner* owner = inq_owner();
    const ZVirtualGeneralPixelMap* map = owner ? owner->inq_input(input) : nullptr;
    if (!map)
        return 10.0f;
    // The side is already a float, so 1250 pixels give 12.5, not 12. The one-pixel minimum is not
    // applied here.
    return inq_measured_side(*map) / 100.0f;
}

float ParameterPixels::inq_default_pixels() const
{
    float pixels = inq_value() * 10.0f;
    if (pixels_meta->at_least_one_pixel && pixels < 1.0f)
        pixels = 1.0f;
    return pixels;
}
