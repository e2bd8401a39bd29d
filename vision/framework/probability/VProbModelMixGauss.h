#pragma once
// VProbModelMixGauss: a weighted sum of K multivariate Gaussians, the weights
// held in a categorical model. Fitted by expectation-maximisation from
// k-means centres, with a variance floor taken from a diagonal Gaussian
// fitted to all the data (the background), also with missing entries.
// Responsibilities never fall below 1e-6, variances never below min_variance
// times the smallest background variance, and full covariances keep
// eigenvalues of at least min_variance (when floor_eigenvalues is set).
//
// The EM loop stops at max_iterations, when the log likelihood gains less
// than ll_tolerance (0: test off) or when no responsibility moved by more
// than resp_tolerance (0: test off); the tests start after min_iterations.
// It prints why it stopped.
//
// The mode search (VProbModelMixGaussModes.cpp) climbs the density with
// L-BFGS from every component mean; it also fills in missing entries.

#include "vision/framework/probability/VProbModelCat.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include <vector>

namespace TavikVisionLib {

class VFile;

class VProbModelMixGauss : public VProbModelBase {
public:
    VProbModelMixGauss() = default;
    VProbModelMixGauss(const VProbModelMixGauss&) = default;
    VProbModelMixGauss& operator=(const VProbModelMixGauss&) = default;
    // K components of zero mean and unit covariance in the given storage,
    // weights 1/K each.
    VProbModelMixGauss(int d, int K, VCovType type);

    // EM fit of K components of storage type to the columns of data (d x n).
    void fit(const VArray& data, int K, VCovType type);
    // The same with missing entries (non-zero mask entries).
    void fit_missing(const VArray& data, const VArray& missing, int K, VCovType type);

    // K x n posterior probabilities of the components, floored at 1e-6.
    VArray inq_responsibilities(const VArray& data) const;
    VArray inq_responsibilities_missing(const VArray& data, const VArray& missing) const;
    // 1 x n log densities.
    VArray inq_log_prob(const VArray& data) const;
    // A component whose weight is below min_weight contributes -300, and no
    // component contributes less; with one component its own log density.
    double inq_one_log_prob(const VArray& x, double min_weight) const;
    double inq_prob(const VArray& x) const;
    double inq_log_likelihood(const VArray& data) const;
    double inq_log_likelihood_missing(const VArray& data, const VArray& missing) const;
    double inq_lower_bound(const VArray& data, const VArray& responsibilities) const;
    // 1 x n: the index of the component of largest ln w_k + ln N_k.
    VArray inq_component(const VArray& data) const;
    // K x 1 component densities at x, weights not applied.
    VArray inq_component_probs(const VArray& x) const;
    // Smallest summed absolute difference between x and a mean.
    int inq_nearest_component(const VArray& x) const;
    // Smallest divergence from a component to g.
    int inq_closest_gaussian(const VProbModelMVarGauss& g) const;
    VArray inq_sample(int n);

    VProbModelMVarGauss inq_gaussian(int k) const;
    VProbModelMVarGauss* inq_p_gaussian(int k);
    VArray inq_mean(int k) const;
    VProbModelCat inq_weights() const { return weights; }
    int inq_no_gaussians() const { return int(gaussians.size()); }
    int inq_no_dimensions() const;
    VCovType inq_cov_type() const { return cov_type; }
    const VProbModelMVarGauss& inq_background() const { return background; }
    double inq_min_variance() const { return min_variance; }
    int inq_max_iterations() const { return max_iterations; }
    int inq_min_iterations() const { return min_iterations; }
    double inq_ll_tolerance() const { return ll_tolerance; }
    double inq_resp_tolerance() const { return resp_tolerance; }
    bool inq_floor_eigenvalues() const { return floor_eigenvalues; }
    // The classifiers that own a mixture choose their own EM limit.
    void set_max_iterations(int limit) { max_iterations = limit; }

    void set_gaussian(int k, const VProbModelMVarGauss& g);
    void set_weights(const VProbModelCat& w);
    int add_to_means(const VArray& v);

    VProbModelMixGauss inq_marginal_distribution(const VArray& selection) const;
    VProbModelMixGauss inq_conditional_distribution(const VArray& known, const VArray& values) const;
    VProbModelMixGauss inq_conditional_distribution_given_last(const VArray& values) const;
    VProbModelMixGauss inq_conditional_distribution_given_first(const VArray& values) const;
    void conditional_distribution(const VArray& known, const VArray& values);
    void conditional_distribution_given_last(const VArray& values);
    void conditional_distribution_given_first(const VArray& values);

    // ---- Modes and derivatives (VProbModelMixGaussModes.cpp) -------------
    VArray find_local_mode(const VArray& start);
    VArray inq_mode();
    VArray predict_missing(const VArray& x, const VArray& missing);
    VArray inq_dprob_dx(const VArray& x) const;
    VArray inq_dprob_dmean(int k, const VArray& x) const;
    VArray inq_dlikelihood_dcov(int k, const VArray& data) const;

    // K, the components, the background, cov_type, the weights, then the
    // settings. The reader appends the stored components to those held.
    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);

private:
    void initialise(const VArray& data, const VArray* missing, int K, VCovType type);
    void run_em(const VArray& data, const VArray* missing);
    void m_step(const VArray& data, const VArray& R);
    void m_step_missing(const VArray& data, const VArray& missing, const VArray& R);
    // The variance floor of the M step.
    double variance_floor() const;
    // S with every eigenvalue below min_variance raised to it.
    VArray floor_eigenvalues_of(const VArray& S) const;
    // ln w_k + ln N_k for every component and column (K x n).
    VArray weighted_log_probs(const VArray& data) const;
    VArray weighted_log_probs_missing(const VArray& data, const VArray& missing) const;
    bool check_dimension(const VArray& data, const char* method) const;

    std::vector<VProbModelMVarGauss> gaussians;
    VCovType cov_type = full;
    VProbModelCat weights;
    double min_variance = 0.01;
    VProbModelMVarGauss background;
    int max_iterations = 1000;
    int min_iterations = 20;
    double ll_tolerance = 0.0;
    double resp_tolerance = 0.001;
    bool floor_eigenvalues = true;
};

}  // namespace TavikVisionLib
