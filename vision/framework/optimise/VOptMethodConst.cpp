// VOptMethodConst: the fixed point.
#include "vision/framework/optimise/VOptMethodConst.h"

namespace TavikVisionLib {

void VOptMethodConst::initialise(bool choose_start)
{
    if (!choose_start)
        return;
    for (int d = 0; d < no_dims; ++d)
        current[size_t(d)] = draw_grid_value(d);
}

}  // namespace TavikVisionLib
