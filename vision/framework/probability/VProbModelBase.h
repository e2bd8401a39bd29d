#pragma once
// VProbModelBase: what every probability model of the library carries, the
// way its parameters were last obtained.

namespace TavikVisionLib {

class VProbModelBase {
public:
    // How the parameters were last obtained.
    enum EstimationState { not_estimated = 0, estimated_ml = 1, estimated_map = 2, estimated_bayes = 3 };

    VProbModelBase() = default;
    VProbModelBase(const VProbModelBase&) = default;
    VProbModelBase& operator=(const VProbModelBase&) = default;
    virtual ~VProbModelBase() = default;

    int inq_estimation_state() const { return estimation_state; }

    // 1 after a maximum-likelihood fit or an explicit set, 2 after a MAP fit,
    // 3 after a Bayesian fit; 0 before any of them.
    int estimation_state = not_estimated;
};

}  // namespace TavikVisionLib
