#pragma once
// VRegressMultiBoostArcTan: one VRegressBoostArcTan per output dimension ("BoostArcTan_Multi").
// Members take all four of the prototype's settings: both regularisation factors, the
// number of weak regressors and the iteration limit.

#include "vision/learning/regress/VRegressSingleToMultiBase.h"

namespace TavikVisionLib {

class VRegressMultiBoostArcTan : public VRegressSingleToMultiBase {
public:
    VRegressMultiBoostArcTan();
    ~VRegressMultiBoostArcTan() override;
    VString inq_component_sub_type() const override;

protected:
    bool create_prototype_regressor() override;
    bool create_regressors(unsigned count) override;
};

}  // namespace TavikVisionLib
