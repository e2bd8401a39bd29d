// MetaParameterColour: the metadata of a colour parameter whose components
// range over 0 to 1 (alpha included).
#pragma once

#include "operations/core/parameters/MetaParameterTyped.h"

class MetaParameterColour : public MetaParameterTyped<ZF_Pixel> {
public:
    // All six colours zero; colour-operation metadata fills them in with
    // set_values.
    MetaParameterColour() = default;
    // Note the order: the default colour comes before the neutral flag.
    MetaParameterColour(const QString& name, const QString& help, const ZF_Pixel& default_colour,
                        bool checks_neutral, const ZF_Pixel& neutral_colour);
    ~MetaParameterColour() override;

    using MetaParameterTyped<ZF_Pixel>::set_values;
    // Default and neutral colour over the 0..1 range; extra is kept as the
    // metadata's spare integer.
    void set_values(const ZF_Pixel& default_colour, bool checks_neutral, const ZF_Pixel& neutral_colour,
                    int extra);
};
