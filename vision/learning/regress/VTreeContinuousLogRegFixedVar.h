#pragma once
// VTreeContinuousLogRegFixedVar: the logistic-split growing tree whose
// mixture keeps both sides' variances at 1, so a split separates the target
// means only. Each fit prints the log likelihood before and after the
// optimisation to the standard output.

#include "vision/learning/regress/VTreeContinuousLogReg.h"

namespace TavikVisionLib {

class VTreeContinuousLogRegFixedVar : public VTreeContinuousLogReg {
public:
    VTreeContinuousLogRegFixedVar(double min_variance, int no_data_to_split)
        : VTreeContinuousLogReg(min_variance, no_data_to_split, true)
    {
    }
    VString inq_component_sub_type() const override { return VString("VTreeContinuousLogRegFixedVar"); }
    std::unique_ptr<VTreeContinuousBase> create_node() const override
    {
        return std::make_unique<VTreeContinuousLogRegFixedVar>(min_variance, no_data_to_split);
    }

protected:
    const char* inq_config_element() const override { return "VTreeContinuousLogRegFixedVarConfig"; }
    const char* inq_param_element() const override { return "VTreeContinuousLogRegFixedVarParam"; }
};

}  // namespace TavikVisionLib
