// VOptMethodBrute: the odometer over the grid.
#include "vision/framework/optimise/VOptMethodBrute.h"

#include "vision/core/numerics/VScalar.h"

namespace TavikVisionLib {

void VOptMethodBrute::initialise(bool choose_start)
{
    if (!choose_start)
        return;
    for (int d = 0; d < no_dims; ++d)
        current[size_t(d)] = ranges[d].lower;
}

void VOptMethodBrute::next(double)
{
    // A space without dimensions holds one point, the empty one.
    if (no_dims == 0) {
        finished = true;
        return;
    }
    for (int d = no_dims - 1; d >= 0; --d) {
        double& value = current[size_t(d)];
        value += ranges[d].step;
        if (value <= ranges[d].upper)
            return;
        if (d == 0) {
            finished = true;
            return;
        }
        value = ranges[d].lower;
    }
}

int VOptMethodBrute::inq_percent_done() const
{
    // At the end the first coordinate stands one step beyond its range.
    if (finished)
        return 100;
    if (no_dims == 0)
        return 0;
    const double lower = ranges[0].lower;
    const double upper = ranges[0].upper;
    const double span = upper == lower ? lower : upper - lower;
    return VRound((current[0] - lower) / span * 100.0);
}

}  // namespace TavikVisionLib
