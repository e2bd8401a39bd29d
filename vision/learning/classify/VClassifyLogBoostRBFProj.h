#pragma once
// VClassifyLogBoostRBFProj: a two-class classifier built like the boosted
// arc-tangent one with a richer stage: each stage projects the centred
// input onto one direction and passes the projection through n_rbf Gaussian
// basis functions with fixed, evenly spaced centres,
//   u_h(x) = w_h0 + sum_j (x_j - m_j) / s_j w_h,j+1   (0 where s_j is 0),
//   a(x) = offset + sum_h sum_r a_h,r exp(-(u_h(x) - c_r)^2 / (2 width^2)),
// p = 1 / (1 + exp(-a(x))). The stored scale s_j is 1 / the training
// deviation and divides here, which files written by this class rely on.
//
// Side file (little-endian, no header): int32 D, int32 K, int32 n_rbf,
// double offset, K n_rbf doubles a, K (D + 1) doubles w, D doubles s,
// D doubles m. The centres come from n_rbf and rbf_range; their formula
// divides by n_rbf - 1, so n_rbf below 2 is refused wherever it is set.

#include "vision/framework/families/VClassifyBinaryBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/learning/classify/VStagedSet.h"

#include <vector>

namespace TavikVisionLib {

class VClassifyLogBoostRBFProj : public VClassifyBinaryBase, public VOptNonLin {
public:
    VClassifyLogBoostRBFProj();
    VClassifyLogBoostRBFProj(const VClassifyLogBoostRBFProj& other);
    VClassifyLogBoostRBFProj& operator=(const VClassifyLogBoostRBFProj&) = delete;
    ~VClassifyLogBoostRBFProj() override;

    int inq_no_opt_parameters() const override { return 7; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    bool train_classifier_with_eval(const VArray& data, const VArray& labels, const VArray& eval_data,
                                    const VArray& eval_labels, int no_classes) override;
    // [1 - p, p]; an empty sample, or one shorter than the model's
    // dimensions, gives [0.5, 0.5] after a report.
    VArray classify_one(const VArray& sample) override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;

    double compute_cost() override;
    void compute_derivatives() override;

    double compute_activation(const double* x) const;
    double apply_classifier_from_params(const double* coefficient_row, const double* projection_row,
                                        const double* x, double accumulated) const;
    void compute_centres();

    double inq_opt_value(int index) const;
    // False, changing nothing, for an n_rbf below 2.
    bool set_opt_value(int index, double value);

    // Reads a side file; on failure nothing changes.
    bool load(const VString& file_name);
    bool save_binary(const VString& file_name) const;

    unsigned inq_no_dimensions() const { return no_dimensions; }
    unsigned inq_n_rbf() const { return n_rbf; }
    const std::vector<double>& inq_centres() const { return rbf_centres; }
    double inq_offset() const { return offset; }

private:
    bool train(const VArray& data, const VArray& labels, const VArray* eval_data, const VArray* eval_label_values,
               int no_classes);
    bool accept_n_rbf(int value, const char* method);
    // sum_r a_r phi_r(u).
    double inq_stage_output(const double* coefficient_row, double u) const;
    // The probabilities of a set's samples for the current stage.
    std::vector<double> inq_stage_probabilities(const VStagedSet& set) const;
    double inq_objective(const VStagedSet& set) const;
    // Percent correct at 0.5, equal-error and best-error percent.
    void inq_percentages(const VStagedSet& set, double out[3]) const;
    void add_stage(VStagedSet& set) const;
    // A centred and divided copy of a sample.
    void standardise(const double* x, double* z) const;

    std::vector<double> input_scales;
    std::vector<double> input_means;
    double regularization_factor_phi = 0.01;
    double regularization_factor_alpha = 0.01;
    unsigned n_weak_classifier = 30;
    unsigned no_dimensions = 0;
    double offset = 0.0;
    std::vector<double> coefficients;
    std::vector<double> projections;
    VStagedSet train_set, eval_set;
    int max_opt_iterations = 300;
    unsigned n_rbf = 9;
    double rbf_range = 3.0;
    double rbf_width = 0.5;
    std::vector<double> rbf_centres;
    int display_opt_every_n = -1;
    int stage = 0;  // the stage being fitted
};

}  // namespace TavikVisionLib
