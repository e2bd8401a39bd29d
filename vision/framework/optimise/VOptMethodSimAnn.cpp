// VOptMethodSimAnn: the annealing walk.
#include "vision/framework/optimise/VOptMethodSimAnn.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include <cmath>

namespace TavikVisionLib {

// Keeps two points: current, which is being tried, and accepted, which the walk returns to. next
// scores current, may copy it into accepted, cools, and has move build another trial from
// accepted, so a rejected trial is simply overwritten. initialise must run first to size accepted
// and changed; with no dimensions it finishes the search, as move would take a remainder by zero.
void VOptMethodSimAnn::initialise(bool choose_start)
{
    temperature = 1.0;
    accepted_fitness = 0.0;
    if (no_dims == 0) {
        VError("VOptMethodSimAnn::initialise -- the search space has no dimensions\n");
        finished = true;
        return;
    }
    if (choose_start) {
        for (int d = 0; d < no_dims; ++d) {
            const VOptSearchRange& r = ranges[d];
            const double v = double(VRandRaw()) / double(VRandMax) * (r.upper - r.lower) + r.lower;
            current[size_t(d)] = double(VRound(v / r.step)) * r.step;
        }
    }
    accepted = current;
    changed.assign(size_t(no_dims), false);
}

void VOptMethodSimAnn::next(double fitness)
{
    const double u = double(VRandRaw()) / double(VRandMax);
    // With 5 accepted, a fitness of 4 gives exp(-1), about 0.37, at temperature 1, but exp(-10),
    // about 0.00005, at 0.1.
    const double p = fitness >= accepted_fitness ? 1.0 : std::exp((fitness - accepted_fitness) / temperature);
    if (p > u) {
        accepted = current;
        accepted_fitness = fitness;
    }
    temperature -= 0.001;
    if (temperature > 0.0)
        move();
    else
        finished = true;
}

void VOptMethodSimAnn::move()
{
    changed.assign(size_t(no_dims), false);
    current = accepted;
    const int k = VRandRaw() % no_dims;
    // Alters k + 1 different dimensions; as k is below no_dims, the redraw loop still has an
    // unmarked one to find.
    for (int i = 0; i <= k; ++i) {
        int d = VRandRaw() % no_dims;
        while (changed[size_t(d)])
            d = VRandRaw() % no_dims;
        changed[size_t(d)] = true;
        const VOptSearchRange& r = ranges[d];
        double& value = current[size_t(d)];
        if (!r.quantitative) {
            value = double(VRandRaw() % inq_grid_size(d)) * r.step + r.lower;
            continue;
        }
        if (VRandRaw() % 2 == 0)
            value -= r.step;
        else
            value += r.step;
        if (value > r.upper)
            value = r.upper;
        if (value < r.lower)
            value = r.lower;
    }
}

int VOptMethodSimAnn::inq_percent_done() const { return VRound((1.0 - temperature) * 100.0); }

}  // namespace TavikVisionLib
