// VOptMethodRandom: a new uniform grid point on every report.
#include "vision/framework/optimise/VOptMethodRandom.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

// Proposes a fresh point on each report by redrawing every coordinate, whatever the fitness;
// initialise draws only when it is to choose the start, and otherwise leaves current as it was
// given.
void VOptMethodRandom::initialise(bool choose_start)
{
    if (no_dims == 0) {
        VError("VOptMethodRandom::initialise -- the search space has no dimensions\n");
        finished = true;
        return;
    }
    if (choose_start)
        draw();
}

void VOptMethodRandom::next(double) { draw(); }

void VOptMethodRandom::draw()
{
    for (int d = 0; d < no_dims; ++d)
        current[size_t(d)] = draw_grid_value(d);
}

}  // namespace TavikVisionLib
