#pragma once
// VOptMethodRandom: independent uniform draws of grid points. It never
// finishes by itself, except over a space without dimensions, where it
// finishes at once after a report.

#include "vision/framework/optimise/VOptMethodBase.h"

namespace TavikVisionLib {

class VOptMethodRandom : public VOptMethodBase {
public:
    using VOptMethodBase::VOptMethodBase;

    int inq_percent_done() const override { return 0; }

protected:
    void initialise(bool choose_start) override;
    void next(double fitness) override;

private:
    void draw();
};

}  // namespace TavikVisionLib
