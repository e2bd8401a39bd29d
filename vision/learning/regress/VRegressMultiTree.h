#pragma once
// VRegressMultiTree: one VRegressTree per output dimension ("Tree_Multi"). Members take
// all five of the prototype's settings: depth limit, minimum node size, termination
// criterion, cross-validation folds and the harsh pruning flag.

#include "vision/learning/regress/VRegressSingleToMultiBase.h"

namespace TavikVisionLib {

class VRegressMultiTree : public VRegressSingleToMultiBase {
public:
    VRegressMultiTree();
    ~VRegressMultiTree() override;
    VString inq_component_sub_type() const override;

protected:
    bool create_prototype_regressor() override;
    bool create_regressors(unsigned count) override;
};

}  // namespace TavikVisionLib
