#pragma once
// VRegressBoostArcTan: one output as a sum of K arc-tangent ridge functions
// of the standardised input,
//   y = target_mean + target_scale (bias + sum_k c_k atan(v_k . z + o_k)),
// fitted stage by stage: stage k adds one ridge function and re-fits the
// weights of all ridge functions so far with the bias, minimising the
// squared error plus alpha |v_k|^2 + phi |c|^2 with the gradient optimiser.
// Inputs and targets are standardised with their population deviations (1
// for a constant dimension or constant targets).
//
// Side file (little-endian, no header): uint32 D, uint32 K, double
// target_mean, double target_scale, input_means and input_scales as array
// records, double bias, coefficients (K x 1), offsets (1 x K) and directions
// (D x K) as array records, double training_mse. A loaded regressor
// predicts but holds no training data.

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/framework/optimise/VOptParam.h"

#include <initializer_list>
#include <vector>

namespace TavikVisionLib {

class VRegressBoostArcTan : public VRegressSinglePredBase, public VOptNonLin {
public:
    int inq_no_opt_parameters() const override { return 3; }
    // By position: phi, alpha, n_weak_regressor.
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    // False when "src" is missing or the side file does not hold one model;
    // the regressor then keeps what it had.
    bool read_params_from_xml(const VXmlNode& node) override;

    // False (after a report) for empty data, fewer targets than examples or
    // values that are not finite; nothing changes then.
    bool train(const VArray& data, const VArray& targets) override;
    bool is_trained() const override { return dimensions != 0; }
    // A single column of D values; anything else, or an untrained regressor,
    // is reported and gives 0. The confidence is training_mse.
    double predict_one(const VArray& x, double* confidence_out) override;
    void flip_about(double value) override;

    double compute_cost() override;
    void compute_derivatives() override;

    // 0 phi, 1 alpha, 2 n_weak_regressor, 3 max_iterations; other indexes
    // read 1 and set nothing. Always true.
    double inq_parameter_value(unsigned index) const;
    bool set_parameter_value(unsigned index, double value);

    bool load_binary(const VString& file_name) override;
    bool save_binary(const VString& file_name) const;

    unsigned inq_dimensions() const { return dimensions; }
    double inq_bias() const { return bias; }
    double inq_target_mean() const { return target_mean; }
    double inq_target_scale() const { return target_scale; }
    double inq_training_mse() const { return training_mse; }
    const VArray& inq_coefficients() const { return coefficients; }

private:
    // a_n = v . z_n + o and the model's f_n at the current stage parameters.
    void evaluate_stage();

    unsigned n_weak_regressor = 10;
    double regularisation_factor_alpha = 0.00001;
    double regularisation_factor_phi = 0.00001;
    unsigned dimensions = 0;
    unsigned no_examples = 0;
    VArray training_data;     // D x N, standardised
    VArray training_targets;  // 1 x N, standardised
    double bias = 0.0;
    VArray coefficients;  // K x 1
    VArray offsets;       // 1 x K
    VArray directions;    // D x K
    double training_mse = 0.0;
    double target_mean = 0.0;
    double target_scale = 1.0;
    VArray input_scales;  // D x 1
    VArray input_means;   // D x 1
    unsigned max_iterations = 200;
    VArray responses;  // K x N: row k is ridge function k on every example

    // The stage being fitted: its index, offset, direction (D x 1) and the
    // weights of the ridge functions so far ((k + 1) x 1).
    int stage = 0;
    double stage_offset = 0.0;
    VArray stage_direction;
    VArray stage_coefficients;
    std::vector<double> activations;  // a_n
    std::vector<double> fitted;       // f_n
};

// The hyper-parameters the boosted regressors offer the search:
// "regularisation_value_phi" and "regularisation_value_alpha" (0.00001,
// 0.001, 0.01, 0.1, 1) and "n_weak_regressors" (0 to 10 in steps of 10).
std::vector<VOptParam> VBoostedRegressorOptParameters();
// Copies such a list, by position, into phi, alpha and the stage count;
// a shorter list changes nothing.
void VApplyBoostedRegressorParameters(const std::vector<VOptParam>& list, double& phi, double& alpha,
                                      unsigned& stages);

// False after "<class_name>::<method> -- the incoming data contains infinite
// values" when an array holds a value that is not finite.
bool VRegressDataIsFinite(std::initializer_list<const VArray*> arrays, const char* class_name, const char* method);

}  // namespace TavikVisionLib
