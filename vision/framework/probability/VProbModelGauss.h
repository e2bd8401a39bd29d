#pragma once
// VProbModelGauss: the one-dimensional Gaussian, fitted by maximum
// likelihood, as the MAP estimate under a normal-scaled-inverse-gamma prior,
// or by the conjugate Bayesian update of that prior. The regression trees and
// the independent shape model score values by its log density.

#include "vision/framework/probability/VNormInvGammaParams.h"
#include "vision/framework/probability/VProbModelBase.h"

namespace TavikVisionLib {

class VArray;

// The prior (alpha, beta, gamma, delta) over mean and variance.
using VNormInvGammaPrior = VNormInvGammaParams;

class VProbModelGauss : public VProbModelBase {
public:
    // Mean 0, variance 1, prior (1, 1, 1, 0).
    VProbModelGauss() = default;
    VProbModelGauss(double mean, double variance);

    // Always true; the model counts as a maximum-likelihood one.
    bool set(double mean, double variance);
    double inq_mean() const { return mean; }
    double inq_var() const { return var; }
    const VNormInvGammaPrior& inq_prior() const { return prior; }

    // Data a row or a column vector; the biased variance. 0 (reported) and
    // the model unchanged for another shape.
    double fit_ml(const VArray& data);
    // Data of at most one row; the mode of the posterior. 0 (reported) and
    // the model unchanged for more rows.
    double fit_map(const VArray& data, VNormInvGammaPrior prior);
    // Replaces the prior by the posterior; mean and variance stay. Returns
    // the log likelihood under them.
    double fit_bayes(const VArray& data, VNormInvGammaPrior prior);

    double inq_log_prob(double x) const;
    // 1 x n; empty (reported) unless the data are a vector.
    VArray inq_log_prob(const VArray& data) const;
    double inq_prob(double x) const;
    // The log of the Student-t predictive density under the prior.
    double inq_log_prob_bayes(double x) const;
    double inq_log_likelihood(const VArray& data) const;
    // mean + sqrt(var) VRandn().
    double inq_sample() const;

private:
    double mean = 0.0;
    double var = 1.0;
    VNormInvGammaPrior prior;
};

}  // namespace TavikVisionLib
