/*
 * Describes a colour whose limits are fixed at 0 and 1 per component, while the caller gives the
 * default and neutral colours at construction or later through set_values.
 */
#include "operations/core/parameters/MetaParameterColour.h"

namespace {
const ZF_Pixel colour_minimum(0.0, 0.0, 0.0, 0.0);
const ZF_Pixel colour_maximum(1.0, 1.0, 1.0, 1.0);
}  // namespace

// The base takes two pairs of limits here, and both get the same range.
MetaParameterColour::MetaParameterColour(const QString& name, const QString& help, const ZF_Pixel& default_colour,
                                         bool checks_neutral, const ZF_Pixel& neutral_colour)
    : MetaParameterTyped<ZF_Pixel>(name, help, checks_neutral, default_colour, colour_minimum, colour_maximum,
                                   colour_minimum, colour_maximum, neutral_colour)
{
}

MetaParameterColour::~MetaParameterColour() = default;

void MetaParameterColour::set_values(const ZF_Pixel& default_colour, bool checks_neutral,
                                     const ZF_Pixel& neutral_colour, int extra)
{
    MetaParameterTyped<ZF_Pixel>::set_values(checks_neutral, default_colour, colour_minimum, colour_maximum,
                                             neutral_colour);
    // Stored separately because the typed call above does not carry it.
    set_extra_value(extra);
}
