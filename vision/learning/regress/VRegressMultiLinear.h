#pragma once
// VRegressMultiLinear: one VRegressLinear per output dimension ("Linear_Multi"). Members take
// the prototype's settings indexes 0 and 1: the regularisation factor and the dual flag.

#include "vision/learning/regress/VRegressSingleToMultiBase.h"

namespace TavikVisionLib {

class VRegressMultiLinear : public VRegressSingleToMultiBase {
public:
    VRegressMultiLinear();
    ~VRegressMultiLinear() override;
    VString inq_component_sub_type() const override;

protected:
    bool create_prototype_regressor() override;
    bool create_regressors(unsigned count) override;
};

}  // namespace TavikVisionLib
