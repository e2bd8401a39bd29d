#pragma once
// VOptMethodBrute: exhaustive search, an odometer over the grid with the
// last dimension fastest. From the lower corner it visits every grid point
// once in lexicographic order and then finishes.

#include "vision/framework/optimise/VOptMethodBase.h"

namespace TavikVisionLib {

class VOptMethodBrute : public VOptMethodBase {
public:
    using VOptMethodBase::VOptMethodBase;

    // How far the first coordinate has come from its lower to its upper end.
    int inq_percent_done() const override;

protected:
    void initialise(bool choose_start) override;
    void next(double fitness) override;
};

}  // namespace TavikVisionLib
