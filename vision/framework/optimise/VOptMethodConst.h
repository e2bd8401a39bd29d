#pragma once
// VOptMethodConst: one fixed point, the start or a uniformly drawn grid
// point, proposed until the control's iteration limit.

#include "vision/framework/optimise/VOptMethodBase.h"

namespace TavikVisionLib {

class VOptMethodConst : public VOptMethodBase {
public:
    using VOptMethodBase::VOptMethodBase;

    int inq_percent_done() const override { return 0; }

protected:
    void initialise(bool choose_start) override;
    void next(double) override {}
};

}  // namespace TavikVisionLib
