// MetaParameterPointCoordSpace: the choice of how the point parameters of an
// operation follow a picture of another size (its value is the mode of
// every ParameterPoint of the operation).
#pragma once

#include "operations/core/parameters/MetaParameterEnum.h"

class MetaParameterPointCoordSpace : public MetaParameterEnum {
public:
    enum Mode : int32_t {
        change_aspect_ratio = 0,   // x of the width, y of the height
        fix_aspect_and_clip = 1,   // both of the longer side
        fix_aspect_and_pad = 2,    // both of the shorter side
    };

    MetaParameterPointCoordSpace();
    ~MetaParameterPointCoordSpace() override;
};
