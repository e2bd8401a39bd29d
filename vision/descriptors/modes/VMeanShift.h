#pragma once
// VMeanShift: the modes (local density maxima) of a set of points, the
// columns of an array. Mean-shift iterations run from up to
// max_starting_points random points; starts that end within 1e-3 of each
// other are one mode, counted once per start; a mode is kept only when the
// iterations come back to it after a small random push. Modes come sorted
// by count, largest first.
//
// Two kernels: directional, for unit vectors, exp(-(1 - cos) / bandwidth)
// where the cosine exceeds 0.5; and weighted, for points with non-negative
// weights, w exp(-d^2 / bandwidth) where the exponent is below 100.
//
// The random starts and pushes come from the library's shared generator,
// or from random_source when one is given (a caller that runs several
// objects on worker threads gives each its own, so the results do not
// depend on the thread count).

#include "vision/core/array/VArray.h"

#include <vector>

namespace TavikVisionLib {

class VRandGenerator;

struct VMeanShiftMode {
    int count = 0;
    VArray position;  // a column of the points' dimension
};

class VMeanShift {
public:
    explicit VMeanShift(double bandwidth);

    std::vector<VMeanShiftMode> find_modes_directional(const VArray& points) const;
    // weights: 1 x n, one per column of points.
    std::vector<VMeanShiftMode> find_modes_weighted(const VArray& points, const VArray& weights) const;
    std::vector<VMeanShiftMode> find_modes(const VArray& points, const VArray& weights, bool directional) const;

    // The iterations from one start (a column). A step whose kernel weights
    // all vanish leaves the point where it is and ends the iterations.
    VArray converge_directional(const VArray& start, const VArray& points) const;
    VArray converge_weighted(const VArray& start, const VArray& points, const VArray& weights) const;

    double bandwidth;
    int max_iterations = 100;
    int max_starting_points = 100;
    VRandGenerator* random_source = nullptr;

private:
    VArray converge(const VArray& start, const VArray& points, const double* weights, bool directional) const;
    double draw_uniform() const;
};

}  // namespace TavikVisionLib
