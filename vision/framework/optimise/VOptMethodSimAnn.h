#pragma once
// VOptMethodSimAnn: simulated annealing, maximising. The walk stands on an
// accepted point; each move alters one to all dimensions of it (a step up
// or down for numbers, a random candidate for labels) and is accepted with
// the Metropolis probability. The temperature falls from 1 by 0.001 per
// report, so a search proposes exactly 1000 points.

#include "vision/framework/optimise/VOptMethodBase.h"

#include <vector>

namespace TavikVisionLib {

class VOptMethodSimAnn : public VOptMethodBase {
public:
    using VOptMethodBase::VOptMethodBase;

    int inq_percent_done() const override;
    double inq_temperature() const { return temperature; }
    const double* inq_accepted() const { return accepted.data(); }
    double inq_accepted_fitness() const { return accepted_fitness; }
    // The dimensions the last move altered (or drew again).
    const std::vector<bool>& inq_changed() const { return changed; }

protected:
    // Over a space without dimensions there is no move: the search
    // finishes at once, after a report.
    void initialise(bool choose_start) override;
    void next(double fitness) override;

private:
    void move();

    double accepted_fitness = 0.0;
    double temperature = 1.0;
    std::vector<double> accepted;
    std::vector<bool> changed;
};

}  // namespace TavikVisionLib
