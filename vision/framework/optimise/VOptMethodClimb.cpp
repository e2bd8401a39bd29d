// VOptMethodClimb: the climbing steps.
#include "vision/framework/optimise/VOptMethodClimb.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"

namespace TavikVisionLib {

// Searches a grid by trial and undo: initialise sets the baseline, then each next judges the last
// move, puts back the one coordinate it touched if the fitness fell, and makes another move.
// last_dim and last_value are the undo record, so they are saved before current changes. next
// relies on initialise having found a movable dimension, as its redraw loop could not end without
// one.
void VOptMethodClimb::initialise(bool choose_start)
{
    last_dim = 0;
    last_value = no_dims > 0 ? current[0] : 0.0;
    climb_fitness = -1e30;
    bool movable = false;
    for (int d = 0; d < no_dims && !movable; ++d)
        movable = ranges[d].upper >= ranges[d].lower + ranges[d].step;
    if (!movable) {
        VError("VOptMethodClimb::initialise -- the search space has no dimension with two values\n");
        finished = true;
    }
    if (!choose_start)
        return;
    VRandSeed();
    for (int d = 0; d < no_dims; ++d)
        current[size_t(d)] = draw_grid_value(d);
    last_value = no_dims > 0 ? current[0] : 0.0;
}

void VOptMethodClimb::next(double fitness)
{
    // Reports of 5 and then 3 restore last_value and leave climb_fitness at 5.
    if (fitness < climb_fitness)
        current[size_t(last_dim)] = last_value;
    else
        climb_fitness = fitness;

    int d = VRandInt(no_dims - 1);
    while (!(ranges[d].upper >= ranges[d].lower + ranges[d].step))
        d = VRandInt(no_dims - 1);
    last_dim = d;
    last_value = current[size_t(d)];

    const VOptSearchRange& r = ranges[d];
    if (!r.quantitative) {
        current[size_t(d)] = draw_grid_value(d);
        return;
    }
    // A step that leaves the range is dropped and the direction drawn again, so from upper only a
    // step down passes.
    for (;;) {
        if (VRandInt(1) == 1) {
            const double v = current[size_t(d)] + r.step;
            if (v <= r.upper) {
                current[size_t(d)] = v;
                return;
            }
        } else {
            const double v = current[size_t(d)] - r.step;
            if (v >= r.lower) {
                current[size_t(d)] = v;
                return;
            }
        }
    }
}

}  // namespace TavikVisionLib
