#pragma once
// VRegressBoostRBFProj: one output as a sum of K weak regressors on the
// standardised input. Weak regressor k projects the input onto a direction,
// adds an offset and passes the result through a fixed bank of n_rbf
// Gaussian basis functions (centres evenly over [-rbf_range, rbf_range],
// width rbf_width):
//   y = target_mean + target_scale (bias + sum_k sum_j q_k[j] g_j(v_k . z + o_k)).
// Weak regressors are added one per stage; each stage fits the new
// direction, offset and weights together with the weights of all earlier
// ones and the bias, minimising the squared error plus alpha |v|^2 + phi
// sum_k |q_k|^2. Earlier weak regressors enter only through their stored
// basis values, so a stage never recomputes their projections.
//
// The objective runs its examples in a statically scheduled parallel loop
// on no_processors threads (at most the processors this process may use);
// every example's residual has its own slot and the slots are summed in
// order afterwards, so the cost does not depend on the thread count.
//
// Side file (little-endian), double form: int32 D (not 0), int32 n_rbf,
// double rbf_range, double rbf_width, rbf_centres as a double array record,
// int32 weak regressors, double target_mean, double target_scale,
// input_means and input_scales as double records, double bias, the
// coefficient list (int32 count, double records), offsets and directions as
// double records, double training_mse. A model is written so and reads back
// exactly. The float form, read too, starts with int32 0 before D and holds
// float records in place of the double ones after target_scale (the
// centres stay double).

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/optimise/VOptNonLin.h"

#include <vector>

namespace TavikVisionLib {

class VRegressBoostRBFProj : public VRegressSinglePredBase, public VOptNonLin {
public:
    VRegressBoostRBFProj();
    // The defaults, then load_binary of the file.
    explicit VRegressBoostRBFProj(const VString& file_name);

    int inq_no_opt_parameters() const override { return 3; }
    // By position: phi, alpha, n_weak_regressor.
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // False, keeping the former count, for an n_rbf below 2.
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Fits the stages that are missing; true when all n_weak_regressor are.
    bool train(const VArray& data, const VArray& targets) override;
    bool train_with_eval(const VArray& data, const VArray& targets, const VArray& eval_data,
                         const VArray& eval_targets) override;
    // Fits one more weak regressor; the evaluation set (both or neither) is
    // only reported on. False without change for values that are not
    // finite, arrays that do not fit, or when every stage is fitted.
    bool train_internal_partial(const VArray& data, const VArray& targets, const VArray* eval_data,
                                const VArray* eval_targets);
    bool is_trained() const override { return dimensions != 0; }
    // A single column of D values; anything else is reported and gives 0.
    // The confidence is the training variance in target units.
    double predict_one(const VArray& x, double* confidence_out) override;
    void flip_about(double value) override;
    // Reads a side file of either form; a file that does not hold one model
    // is reported and changes nothing.
    bool load_binary(const VString& file_name) override;
    bool save_binary(const VString& file_name) const;

    double compute_cost() override;
    void compute_derivatives() override;

    // 0 phi, 1 alpha, 2 n_weak_regressor, 3 max_iterations, 4 n_rbf, 5
    // rbf_range, 6 rbf_width, 7 no_processors, 8
    // show_progress_every_n_iter; other indexes read 1 and set nothing.
    // Counts are truncated; an n_rbf below 2 is refused (false).
    double inq_parameter_value(unsigned index) const;
    bool set_parameter_value(unsigned index, double value);

    unsigned inq_dimensions() const { return dimensions; }
    unsigned inq_no_weak_so_far() const { return no_weak_so_far; }
    const VArray& inq_rbf_centres() const { return rbf_centres; }
    double inq_training_mse() const { return training_mse; }
    double inq_target_scale() const { return target_scale; }

private:
    void compute_centres();
    bool accept_n_rbf(int value, const char* method);
    int inq_thread_count() const;
    // For the examples start .. end - 1 of the training set: a_n = v . z_n +
    // o and the model's f_n at the current stage parameters.
    void evaluate_block(int start, int end, double* a, double* f) const;
    // bias + sum of the first count weak regressors on a standardised input.
    double inq_standardised_output(const double* z, size_t count) const;

    unsigned n_weak_regressor = 4;
    double regularisation_factor_alpha = 1e-6;
    double regularisation_factor_phi = 1e-7;
    unsigned dimensions = 0;
    unsigned no_examples = 0;
    VArray training_data;     // D x N, standardised
    VArray training_targets;  // 1 x N, standardised
    VArray eval_data;         // D x M, standardised
    double bias = 0.0;
    std::vector<VArray> coefficients;  // 1 x R each
    VArray offsets;                    // K x 1
    VArray directions;                 // K x D
    double training_mse = 0.0;
    double target_mean = 0.0;
    double target_scale = 1.0;
    VArray input_scales;  // D x 1
    VArray input_means;   // D x 1
    unsigned max_iterations = 300;
    std::vector<VArray> responses;  // R x N each
    unsigned n_rbf = 9;
    double rbf_range = 3.0;
    double rbf_width = 0.5;
    VArray rbf_centres;  // R x 1
    unsigned no_processors = 1;
    unsigned no_weak_so_far = 0;
    int show_progress_every_n_iter = 1;

    // The new weak regressor's offset and direction (1 x D) while its stage
    // is fitted.
    double stage_offset = 0.0;
    VArray stage_direction;
    std::vector<double> squared_errors;  // one slot per example
};

}  // namespace TavikVisionLib
