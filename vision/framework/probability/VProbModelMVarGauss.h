#pragma once
// VProbModelMVarGauss: the d-dimensional Gaussian. The covariance is kept as
// a full matrix, a diagonal or one shared variance, always together with its
// inverse and the log of its determinant, so densities cost one quadratic
// form. Fitted by maximum likelihood from the columns of a d x n array, with
// optional column weights, a mask of missing entries and a ridge added to the
// variances. The Bayesian classifier, the Gaussian-process regressors, the
// shape models and the Gaussian mixture are built from it.
//
// The second half of the interface (VProbModelMVarGaussAlgebra.cpp) derives
// Gaussians from Gaussians: marginals, conditionals, products, affine maps,
// derivatives and the divergence. Every inq_ operation leaves the model as
// it is; the in-place forms replace every member by the result. Failures are
// reported and give the empty Gaussian (or an empty array).
//
// Masks hold one entry per dimension: a selection mask selects the
// dimensions whose entry is not 0, a conditioning mask marks the known
// (conditioned-on) dimensions, a missing mask the missing values.

#include "vision/core/array/VArray.h"
#include "vision/framework/probability/VProbModelBase.h"

namespace TavikVisionLib {

class VFile;
class VPoint2DVec;
class VProbModelGauss;
class VTransform2DSim;

enum VCovType { full = 0, diagonal = 1, spherical = 2 };

class VProbModelMVarGauss : public VProbModelBase {
public:
    VProbModelMVarGauss() = default;
    VProbModelMVarGauss(const VProbModelMVarGauss&) = default;
    VProbModelMVarGauss& operator=(const VProbModelMVarGauss&) = default;
    explicit VProbModelMVarGauss(VFile& file);
    // The model stays empty (reported) unless the mean is a column.
    VProbModelMVarGauss(const VArray& mean, const VArray& covariance);
    VProbModelMVarGauss(const VArray& data, VCovType type);
    VProbModelMVarGauss(const VPoint2DVec& points, VCovType type);
    // Zero mean and unit covariance in the given storage, with its factor.
    VProbModelMVarGauss(int d, VCovType type);

    bool set(const VArray& mean, const VArray& covariance);
    bool set_mean(const VArray& mean);
    // One element: spherical; a column of d: diagonal; d x d: full.
    bool set_covariance(const VArray& covariance);
    // Full storage known only through its inverse: the covariance is emptied.
    bool set_inverse_covariance(const VArray& inverse, double log_det);

    VArray inq_mean() const { return mean; }
    VArray inq_covariance() const { return covariance; }
    const VArray& inq_inverse_covariance() const { return inverse_covariance; }
    double inq_log_det() const { return log_det; }
    int inq_no_dimensions() const { return mean.inq_no_rows(); }
    VCovType inq_cov_type() const { return cov_type; }
    bool inq_is_empty() const { return mean.inq_is_empty(); }
    void change_type(VCovType type);
    void to_full();
    void to_diagonal();
    void to_spherical();

    // On success every member is replaced; on failure (reported) nothing
    // changes. A fit with a type outside 0 .. 2 sets only the mean and type.
    void fit_ml(const VArray& data, VCovType type, double regulariser);
    // Weighted, with the unbiased-weight factor W1 / (W1^2 - W2); weights
    // that leave no degrees of freedom (W1^2 = W2) are refused.
    void fit_ml(const VArray& data, const VArray& weights, VCovType type, double regulariser);
    void fit_ml_missing(const VArray& data, const VArray& missing, VCovType type, double regulariser);
    void fit_ml_missing_weighted(const VArray& data, const VArray& missing, const VArray& weights, VCovType type,
                                 double regulariser);

    // 1 x n log densities of the columns; empty (reported) unless the data
    // have d rows.
    VArray compute_log_prob(const VArray& data) const;
    double inq_log_likelihood(const VArray& data) const;
    double inq_one_log_prob(const VArray& x) const;
    double inq_prob(const VArray& x) const;
    VArray inq_sample();
    VArray inq_samples(int n);

    // mean, covariance, inverse (array records), then log_det; the reader
    // takes the storage form from the covariance's shape and changes the
    // model only when every record was read and they agree in size.
    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);

    // ---- Derived Gaussians (VProbModelMVarGaussAlgebra.cpp) ----------------
    VProbModelMVarGauss inq_marginal_distribution(const VArray& selection) const;
    VProbModelGauss inq_marginal_distribution(int index) const;
    VProbModelMVarGauss inq_marginal_distribution_first_n(int n) const;
    VProbModelMVarGauss inq_marginal_distribution_last_n(int n) const;
    // The free dimensions given the known entries of values (only those are
    // read); with full_size (full storage) all d dimensions, the known ones
    // pinned at their values with variance 1e-7.
    VProbModelMVarGauss inq_conditional_distribution(const VArray& known, const VArray& values,
                                                     bool full_size = false) const;
    // The first d - m dimensions given the m values of the last ones, and
    // the last d - m dimensions given the m values of the first ones.
    VProbModelMVarGauss inq_conditional_distribution_first_n(const VArray& values) const;
    VProbModelMVarGauss inq_conditional_distribution_last_n(const VArray& values) const;
    // The identity with the (free rows, known columns) block S_ak S_kk^-1.
    VArray inq_conditional_product_matrix(const VArray& known) const;
    VArray predict_missing(const VArray& x, const VArray& missing) const;
    double inq_log_prob_missing(const VArray& x, const VArray& missing) const;
    // The normalised product; *log_normaliser (when given) receives
    // ln N(m2; m1, S1 + S2).
    VProbModelMVarGauss inq_multiply(const VProbModelMVarGauss& other, double* log_normaliser = nullptr) const;
    VProbModelMVarGauss inq_linear_transform(const VArray& A, const VArray& b) const;
    VProbModelMVarGauss inq_linear_transform(const VTransform2DSim& transform) const;
    // For x ~ N(A h + b, S): N(x; A h + b, S) is proportional to
    // N(h; B x + c, C).
    static void change_of_variables(const VArray& A, const VArray& b, const VArray& S, VArray& B, VArray& c,
                                    VArray& C);
    VArray inq_dprob_dcov(const VArray& data) const;
    VArray inq_dlikelihood_dcov(const VArray& data) const;
    VArray inq_dprob_dx(const VArray& x) const;
    VArray inq_dprob_dmean(const VArray& x) const;
    double compute_log_prob_cov_param_deriv(const VArray& data, const VArray& dS) const;
    // KL(this, other), both taken in full storage.
    double inq_kl_divergence(const VProbModelMVarGauss& other) const;

    void marginal_distribution(const VArray& selection);
    void marginal_distribution_first_n(int n);
    void marginal_distribution_last_n(int n);
    void conditional_distribution(const VArray& known, const VArray& values, bool full_size = false);
    void conditional_distribution_first_n(const VArray& values);
    void conditional_distribution_last_n(const VArray& values);
    void multiply(const VProbModelMVarGauss& other, double* log_normaliser = nullptr);
    void linear_transform(const VArray& A, const VArray& b);
    void linear_transform(const VTransform2DSim& transform);

private:
    // The covariance members from a full matrix S (inverse and log_det).
    void set_full(const VArray& S);
    void set_diagonal(const VArray& v);
    void set_spherical(double s, int d);
    // Installs a fitted mean and covariance of the given storage.
    void install_fit(const VArray& new_mean, const VArray& new_covariance, VCovType type);
    VProbModelMVarGauss conditional_on_blocks(const std::vector<int>& free, const std::vector<int>& known,
                                              const VArray& known_values) const;
    // A copy in full storage; a model known through its inverse gets its
    // covariance back.
    VProbModelMVarGauss as_full() const;
    // The d x d covariance of full storage, from the inverse when only that
    // is held.
    VArray full_covariance() const;

    VArray mean;
    VArray covariance;
    VArray inverse_covariance;
    double log_det = 0.0;
    VArray cov_factor;
    VCovType cov_type = full;
};

// K_ij = a exp(-(i - j)^2 / (2 l^2)) + a c [i = j].
VArray squared_exponential_covariance(int n, double signal_variance, double length_scale, double noise_factor);
VProbModelMVarGauss gp_prior(int n, double mean_value, double signal_variance, double length_scale,
                             double noise_factor);

}  // namespace TavikVisionLib
