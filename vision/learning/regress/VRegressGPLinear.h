#pragma once
// VRegressGPLinear: Gaussian-process regression with the linear kernel a'b
// over the standardised data with a constant first element, that is
// Bayesian linear regression with an intercept.

#include "vision/learning/regress/VRegressGPBase.h"

namespace TavikVisionLib {

class VRegressGPLinear : public VRegressGPBase {
public:
    VRegressGPLinear() : VRegressGPBase(true) {}
    VString inq_component_sub_type() const override { return VString("VRegressGPLinear"); }

protected:
    // The inner products are the kernel.
    void apply_kernel(double*, const double*, double, int) const override {}
};

}  // namespace TavikVisionLib
