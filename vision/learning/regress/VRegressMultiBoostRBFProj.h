#pragma once
// VRegressMultiBoostRBFProj: one VRegressBoostRBFProj per output dimension ("BoostRBFProj_Multi").
// Members take all nine of the prototype's settings. Unlike the other multi-output
// regressors it keeps its members while the output count stays the same, so training
// again continues each member's stage-wise fit instead of starting afresh; a different
// output count replaces them.

#include "vision/learning/regress/VRegressSingleToMultiBase.h"

namespace TavikVisionLib {

class VRegressMultiBoostRBFProj : public VRegressSingleToMultiBase {
public:
    VRegressMultiBoostRBFProj();
    ~VRegressMultiBoostRBFProj() override;
    VString inq_component_sub_type() const override;

protected:
    bool create_prototype_regressor() override;
    bool create_regressors(unsigned count) override;
};

}  // namespace TavikVisionLib
