#pragma once
// VClassifyLogBoostArcTan: a two-class classifier whose activation is a
// constant plus K weighted arc-tangent ridge functions of the standardised
// input, p = 1 / (1 + exp(-a(x))),
//   a(x) = offset + sum_h c_h atan(w_h0 + sum_j (x_j - m_j) s_j w_h,j+1),
// with m the training means and s = 1 / the training deviations (0 for a
// constant dimension). The ridge functions are fitted one stage at a time by
// L-BFGS, the earlier stages held fixed.
//
// Side file (little-endian, no header): int32 D, int32 K, double offset,
// K doubles c, K (D + 1) doubles w (stage by stage, bias first), D doubles
// s, D doubles m.

#include "vision/framework/families/VClassifyBinaryBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/learning/classify/VStagedSet.h"

#include <vector>

namespace TavikVisionLib {

class VClassifyLogBoostArcTan : public VClassifyBinaryBase, public VOptNonLin {
public:
    VClassifyLogBoostArcTan() = default;
    // Settings and model; the copy's optimiser has no registered parameters.
    VClassifyLogBoostArcTan(const VClassifyLogBoostArcTan& other);
    VClassifyLogBoostArcTan& operator=(const VClassifyLogBoostArcTan&) = delete;
    ~VClassifyLogBoostArcTan() override;

    int inq_no_opt_parameters() const override { return 4; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    // The evaluation set is reported on after every stage; it does not
    // change the fit.
    bool train_classifier_with_eval(const VArray& data, const VArray& labels, const VArray& eval_data,
                                    const VArray& eval_labels, int no_classes) override;
    // [1 - p, p]; an empty sample gives an empty array, a shorter one than
    // the model's dimensions [0.5, 0.5] (both reported).
    VArray classify_one(const VArray& sample) override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;

    double compute_cost() override;
    void compute_derivatives() override;

    double compute_activation(const double* x) const;
    // The probability of one sample for one stage's parameters on top of
    // the accumulated activation of the finished stages.
    double apply_classifier_from_params(double stage_offset, double coefficient, const double* x,
                                        const double* projection, double accumulated) const;

    double inq_opt_value(int index) const;
    bool set_opt_value(int index, double value);

    // Reads a side file; on failure nothing changes.
    bool load_binary(const VString& file_name);
    bool save_binary(const VString& file_name) const;

    unsigned inq_no_dimensions() const { return no_dimensions; }
    int inq_no_weak_classifiers() const { return no_weak_classifiers; }
    void set_no_weak_classifiers(int k) { no_weak_classifiers = k; }
    void set_max_opt_iterations(int n) { max_opt_iterations = n; }
    double inq_offset() const { return offset; }

private:
    bool train(const VArray& data, const VArray& labels, const VArray* eval_data, const VArray* eval_labels,
               int no_classes);
    // u of a projection row for a raw (not yet standardised) sample.
    double inq_raw_projection(const double* projection, const double* x) const;
    // The stage objective on a set for the current stage parameters.
    double inq_objective(const VStagedSet& set) const;
    double inq_percent_correct(const VStagedSet& set) const;
    void add_stage(VStagedSet& set) const;

    std::vector<double> input_scales;
    std::vector<double> input_means;
    double regularization_factor_phi = 0.01;
    double regularization_factor_alpha = 0.01;
    int no_weak_classifiers = 500;
    unsigned no_dimensions = 0;
    double offset = 0.0;
    std::vector<double> coefficients;
    std::vector<double> projections;
    // Working storage of the last training.
    VStagedSet train_set, eval_set;
    int max_opt_iterations = 300;
    int display_opt_every_n = -1;
    // The stage being fitted and its offset.
    int stage = 0;
    double stage_offset = 0.0;
};

}  // namespace TavikVisionLib
