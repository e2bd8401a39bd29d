#pragma once
// VRegressGPBase: Gaussian-process regression of one output. Training
// standardises every input row and the targets (a constant row or constant
// targets keep scale 1), optionally prepends a constant row, may tune the
// noise variance (and the kernel's own parameter) by maximising the marginal
// likelihood, and keeps the inverse of K + sigma^2 I. Prediction is the
// posterior mean m = s_p^2 k . w and variance v = s_p^2 (k0 - s_p^2 k C^-1 k')
// + sigma^2, returned in target units (v target_std^2 as the confidence).
//
// The kernel classes supply the kernel as a row transform of inner
// products; batches are predicted with blocked matrix products.
//
// Parameter element "VRegressGPBase_params": "sigma_squared", "data_file"
// (the side file: ".xml" becoming "_gp_base.bin"), then any kernel
// attributes. Side file: targets, data, kernel_values, inverse_covariance,
// weights (array records), target_mean, target_std (doubles), data_mean,
// data_std (array records).

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include <vector>

namespace TavikVisionLib {

class VRegressGPBase : public VRegressSinglePredBase, public VOptNonLin {
public:
    explicit VRegressGPBase(bool add_constant_flag);
    ~VRegressGPBase() override;

    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    VString inq_config_element_name() const override { return VString("VRegressGPBase_config"); }
    VString inq_params_element_name() const override { return VString("VRegressGPBase_params"); }
    bool read_config_from_xml(const VXmlNode& node) override;
    // True, and trained, only when the side file held all nine items.
    bool read_params_from_xml(const VXmlNode& node) override;

    // False (reported) for empty data, too few targets or a failed
    // factorisation; the regressor is then untrained.
    bool train(const VArray& data, const VArray& targets) override;
    bool is_trained() const override { return trained; }
    // 0 (reported) before training.
    double predict_one(const VArray& x, double* confidence_out) override;
    VArray predict_many(const VArray& data, VArray* confidences_out = nullptr) override;
    VArray predict_many(const VArray& data, const VArray& targets, VArray* confidences_out = nullptr) override;
    using VRegressSinglePredBase::predict_many;

    // The kernel of two columns of equal length.
    double kernel(const VArray& a, const VArray& b) const;
    // Element (i, j): the kernel of column i of a and column j of b.
    VArray kernel_matrix(const VArray& a, const VArray& b) const;

    // The marginal Gaussian of the standardised targets under the current
    // hyper-parameters, and their log probability under it.
    void update_marginal();
    double inq_log_marginal_likelihood();
    double compute_cost() override;

    virtual void optimise_hyperparameters();
    // The floor of the noise variance for the standardised training set.
    void update_noise_floor();
    virtual void initialise_kernel_parameters() {}

    double inq_sigma_p_squared() const { return sigma_p_squared; }
    void set_sigma_p_squared(double value) { sigma_p_squared = value; }
    double inq_sigma_squared() const { return sigma_squared; }
    void set_sigma_squared(double value) { sigma_squared = value; }
    bool inq_optimise_flag() const { return optimise_flag; }
    void set_optimise_flag(bool flag) { optimise_flag = flag; }
    bool inq_add_constant_flag() const { return add_constant_flag; }
    int inq_max_iterations() const { return max_iterations; }
    void set_max_iterations(int value) { max_iterations = value; }
    double inq_target_mean() const { return target_mean; }
    double inq_target_std() const { return target_std; }
    const VArray& inq_data_mean() const { return data_mean; }
    const VArray& inq_data_std() const { return data_std; }
    const VArray& inq_data() const { return data; }
    const VArray& inq_targets() const { return targets; }
    const VArray& inq_kernel_values() const { return kernel_values; }
    const VArray& inq_inverse_covariance() const { return inverse_covariance; }
    const VArray& inq_weights() const { return weights; }

protected:
    // Turns one row of inner products a_i . b_j into kernel values, given
    // the squared lengths of a_i (one value) and of every b_j.
    virtual void apply_kernel(double* row, const double* squares_b, double square_a, int n) const = 0;
    // Kernel attributes of the parameter element beyond the common ones.
    virtual void add_kernel_properties(VXmlNode& node) const;
    virtual void read_kernel_properties(const VXmlNode& node);

    double sigma_p_squared = 1.0;
    double sigma_squared = 0.1;
    double noise_floor = 0.0;  // the least noise variance of a training run
    VArray targets;             // n x 1, standardised
    VArray data;                // (D [+ 1]) x n, standardised
    VArray kernel_values;       // n x n
    VArray inverse_covariance;  // n x n
    VArray weights;             // n x 1
    bool trained = false;
    int max_iterations = 100;
    VProbModelMVarGauss marginal;
    bool optimise_flag = true;
    bool add_constant_flag = false;
    double target_mean = 0.0;
    double target_std = 1.0;
    VArray data_std;   // D x 1
    VArray data_mean;  // D x 1

private:
    // Columns of x standardised like the training data (with the constant).
    VArray standardise(const VArray& x) const;
    // Lower factor L of inverse_covariance = L L', made on first use.
    const std::vector<double>& inq_inverse_factor();
    void forget_inverse_factor() { inverse_factor.clear(); }

    std::vector<double> inverse_factor;  // n x n, column-major
};

}  // namespace TavikVisionLib
