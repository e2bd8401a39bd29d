#pragma once
// VProbModelFactorAnalyser: the linear-Gaussian latent model
// x = mean + phi h + e, h ~ N(0, I_K), e ~ N(0, diag(sigma_sq)), so that
// x ~ N(mean, phi phi' + diag(sigma_sq)). Trained by expectation-maximisation
// (factor analysis) or in closed form (probabilistic PCA). Only K x K
// matrices are inverted. A plain value class, stored in a binary file of
// eight records: mean, phi, log_det, sigma_sq, log_det, hidden_cov,
// inv_sigma_sq, inv_sigma_phi.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VFile;
class VString;

class VProbModelFactorAnalyser {
public:
    VProbModelFactorAnalyser() = default;
    explicit VProbModelFactorAnalyser(VFile& file);
    VProbModelFactorAnalyser(const VArray& data, int no_factors, int no_iterations);

    // EM training on a D x N array (one example per column).
    bool train(const VArray& data, int no_factors, int no_iterations);
    // Closed form from the eigenvectors of the scatter matrix.
    bool train_ppca(const VArray& data, int no_factors);

    // These only assign; derived members are the caller's to supply.
    bool set(const VArray& mean, const VArray& phi, const VArray& sigma_sq);
    bool set_mean(const VArray& mean);
    bool set_phi(const VArray& phi);
    bool set_sigma_sq(const VArray& sigma_sq);
    void set_hidden_cov(const VArray& m) { hidden_cov = m; }
    void set_log_det(double v) { log_det = v; }
    void set_inv_sigma_sq(const VArray& m) { inv_sigma_sq = m; }
    void set_inv_sigma_phi(const VArray& m) { inv_sigma_phi = m; }

    const VArray& inq_mean() const { return mean; }
    const VArray& inq_phi() const { return phi; }
    const VArray& inq_sigma_sq() const { return sigma_sq; }
    double inq_log_det() const { return log_det; }
    const VArray& inq_hidden_cov() const { return hidden_cov; }
    const VArray& inq_inv_sigma_sq() const { return inv_sigma_sq; }
    const VArray& inq_inv_sigma_phi() const { return inv_sigma_phi; }

    VArray inq_hidden(const VArray& data) const;      // K x N expected factors
    VArray inq_observed(const VArray& hidden) const;  // phi h + mean
    VArray project_to_subspace(const VArray& data) const;
    VArray compute_log_prob(const VArray& data) const;  // 1 x N
    double inq_one_log_prob(const VArray& x) const;     // -1e30 when refused
    double inq_total_log_prob(const VArray& data) const;
    VArray inq_log_prob_derivative(const VArray& x) const;
    // missing: 1 for an entry to predict, 0 for an observed one.
    VArray predict_missing_data(const VArray& x, const VArray& missing) const;
    VArray draw_sample() const;
    VArray draw_subspace_sample() const;

    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);
    bool save(const VString& file_name) const;
    bool load(const VString& file_name);

private:
    // Recomputes the four derived members from phi and sigma_sq.
    void refresh();
    // E (K x N) and the summed second moments S (K x K) of centred data.
    void hidden_moments(const VArray& centred, VArray& E, VArray& S) const;
    double log_prob_of_centred(const double* c) const;

    VArray mean;
    VArray phi;
    VArray sigma_sq;
    double log_det = 1.0;
    VArray hidden_cov;
    VArray inv_sigma_sq;
    VArray inv_sigma_phi;
};

}  // namespace TavikVisionLib
