#pragma once
// VProbModelMVarGaussSMW: a d-dimensional Gaussian whose covariance is a
// diagonal plus a rank-k part, Sigma = diag(1/psi) + Phi' diag(1/g) Phi
// (Phi the k x d loadings, psi the noise precisions, g the factor
// precisions), the covariance of a factor-analysis model. Densities apply
// the inverse through the Sherman-Morrison-Woodbury identity,
// Sigma^-1 = diag(psi) - W (Phi diag(psi) Phi' + diag(g))^-1 W' with
// W = diag(psi) Phi', so they cost one k x k inversion and never form the
// d x d matrix.

#include "vision/core/array/VArray.h"
#include "vision/framework/probability/VProbModelBase.h"

namespace TavikVisionLib {

class VFile;

class VProbModelMVarGaussSMW : public VProbModelBase {
public:
    VProbModelMVarGaussSMW() = default;
    VProbModelMVarGaussSMW(const VArray& mean, const VArray& noise_precision, const VArray& loadings,
                           const VArray& factor_precision);

    bool set(const VArray& mean, const VArray& noise_precision, const VArray& loadings,
             const VArray& factor_precision);
    bool set(const VArray& noise_precision, const VArray& loadings, const VArray& factor_precision);
    bool set_mean(const VArray& mean);
    // Recomputes the inner inverse, the log-determinant and W.
    void update();

    const VArray& inq_mean() const { return mean; }
    double inq_log_det() const { return log_det; }
    // The d x d matrices, formed whole.
    VArray inq_covariance() const;
    double inq_covariance(int i, int j) const;
    VArray inq_inverse_covariance() const;

    // 1 x n log densities of the columns of a d x n array; empty (reported)
    // for data of another dimension.
    VArray compute_log_prob(const VArray& data) const;
    // One vector of d values; -1e30 (reported) for another length.
    double inq_one_log_prob(const VArray& x) const;
    double inq_log_likelihood(const VArray& data) const;

    // mean, psi, Phi, g, the inner inverse (array records), log_det, W.
    bool write_to_file(VFile& file) const;
    // The same sequence, nothing recomputed. The model changes only when
    // every record was read and their sizes agree.
    bool read_from_file(VFile& file);

private:
    VArray mean;
    VArray noise_precision;
    VArray loadings;
    VArray factor_precision;
    VArray inner_inverse;
    double log_det = 0.0;
    VArray weighted_loadings;
};

}  // namespace TavikVisionLib
