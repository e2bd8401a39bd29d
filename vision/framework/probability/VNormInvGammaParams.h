#pragma once
// VNormInvGammaParams: the four parameters of the normal-inverse-gamma prior
// that every one-dimensional Gaussian model carries.

namespace TavikVisionLib {

struct VNormInvGammaParams {
    double alpha = 1.0;
    double beta = 1.0;
    double gamma = 1.0;
    double delta = 0.0;

    VNormInvGammaParams() = default;
    VNormInvGammaParams(double alpha, double beta, double gamma, double delta)
        : alpha(alpha), beta(beta), gamma(gamma), delta(delta)
    {
    }
};

}  // namespace TavikVisionLib
