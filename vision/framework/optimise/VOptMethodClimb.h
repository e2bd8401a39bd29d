#pragma once
// VOptMethodClimb: stochastic hill climbing, one dimension per step. Each
// report that is strictly worse than the point the climb stands on undoes
// the last move; a tie keeps it. The climb never finishes by itself: the
// control's iteration limit ends it. A start chosen by the method reseeds
// the library's generator with the time.

#include "vision/framework/optimise/VOptMethodBase.h"

namespace TavikVisionLib {

class VOptMethodClimb : public VOptMethodBase {
public:
    using VOptMethodBase::VOptMethodBase;

    int inq_percent_done() const override { return 0; }
    double inq_climb_fitness() const { return climb_fitness; }

protected:
    // A space without a dimension of two values has no move: the search
    // then finishes at once, after a report.
    void initialise(bool choose_start) override;
    void next(double fitness) override;

private:
    int last_dim = 0;
    double last_value = 0.0;
    double climb_fitness = -1e30;
};

}  // namespace TavikVisionLib
