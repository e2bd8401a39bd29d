#pragma once
// VRegressMultiKNN: one VRegressKNN per output dimension ("KNN_Multi"). Members take
// the prototype's settings k and the distance metric only; the weighting flag and the distance sigma stay at the member's defaults.

#include "vision/learning/regress/VRegressSingleToMultiBase.h"

namespace TavikVisionLib {

class VRegressMultiKNN : public VRegressSingleToMultiBase {
public:
    VRegressMultiKNN();
    ~VRegressMultiKNN() override;
    VString inq_component_sub_type() const override;

protected:
    bool create_prototype_regressor() override;
    bool create_regressors(unsigned count) override;
};

}  // namespace TavikVisionLib
