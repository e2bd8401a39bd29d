#pragma once
// VProbModelMixGaussOptimise: the objective of the mixture's mode search,
// minus the mixture density at parameter 0 (a d x 1 array), with its
// analytic derivative. The mixture is not owned and must outlive the run.

#include "vision/framework/optimise/VOptNonLin.h"

namespace TavikVisionLib {

class VProbModelMixGauss;

class VProbModelMixGaussOptimise : public VOptNonLin {
public:
    explicit VProbModelMixGaussOptimise(VProbModelMixGauss* mixture) : mixture(mixture) {}

    double compute_cost() override;
    void compute_derivatives() override;

private:
    VProbModelMixGauss* const mixture;
};

}  // namespace TavikVisionLib
