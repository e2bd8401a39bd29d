#pragma once
// VClassifyLogReg: two-class logistic regression, the classifier the
// interactive segmentation loads from the vision data folder.
//
// p(x) = 1 / (1 + exp(-(bias + sum_j scale_j coefficient_j x_j))), scale_j
// being 1 / the standard deviation of dimension j in the training data (1
// for a constant dimension). Training minimises the negative log likelihood
// plus regularisation_factor x sum of squared coefficients (the bias is not
// penalised) with L-BFGS.
//
// Weight file (little-endian, no header, 12 + 16n bytes): int32 n, double
// bias, n doubles coefficients, n doubles scales. A file of the data folder
// is outside input: a negative n or fewer bytes than n needs is refused.

#include "vision/framework/families/VClassifyBinaryBase.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/learning/classify/VTrainingRows.h"

#include <vector>

namespace TavikVisionLib {

class VClassifyLogReg : public VClassifyBinaryBase, public VOptNonLin {
public:
    VClassifyLogReg() = default;
    // The model and its configuration; the copy's optimiser has no
    // registered parameters.
    VClassifyLogReg(const VClassifyLogReg& other);
    VClassifyLogReg& operator=(const VClassifyLogReg&) = delete;
    ~VClassifyLogReg() override;

    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Writes the weight file (every ".xml" of the file name becoming ".bin")
    // when trained; an untrained classifier gives a bare element.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Three or more classes are refused and change nothing.
    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    // [1 - p, p]; a sample with fewer values than the model's dimensions
    // is refused and gives [0.5, 0.5].
    VArray classify_one(const VArray& sample) override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;

    double compute_cost() override;
    void compute_derivatives() override;

    // Reads a weight file; on failure nothing changes.
    bool load_binary(const VString& file_name);
    // Writes the weight file; false when it could not be written.
    bool save_binary(const VString& file_name) const;

    // b + sum_j scale_j c_j sample_j over the model's dimensions.
    double compute_activation(double b, const double* c, const double* sample) const;
    double compute_probability(const VArray& sample) const;
    double compute_probability(const double* sample) const;
    double classify_one_from_params(const double* sample) const;

    double inq_opt_value(int index) const;
    bool set_opt_value(int index, double value);

    int inq_no_dimensions() const { return no_dimensions; }
    double inq_bias() const { return bias; }
    const std::vector<double>& inq_coefficients() const { return coefficients; }
    const std::vector<double>& inq_scale() const { return scale; }
    double inq_regularisation_factor() const { return regularisation_factor; }
    int inq_max_opt_iterations() const { return max_opt_iterations; }
    // A model given directly (the sizes of coefficients and scales agree).
    void set_model(double new_bias, const std::vector<double>& new_coefficients,
                   const std::vector<double>& new_scale);

private:
    bool fit_model(const std::vector<double>& deviations);
    // One pass over the training rows at the optimiser's current point: the
    // cost of the labels and the data part of the gradient, each row read
    // once while it is in cache (the members of a one-against-all training
    // share the memory bus).
    void compute_training_pass();
    // Whether the last pass was made at the current point.
    bool is_pass_current() const;

    std::vector<double> scale;
    double regularisation_factor = 0.01;
    int no_dimensions = 0;
    double bias = 0.0;
    std::vector<double> coefficients;
    int no_samples = 0;
    VTrainingRows training;  // the samples of the current training as rows
    std::vector<unsigned char> sample_labels;
    int max_opt_iterations = 300;
    // scale_j x coefficient_j, kept with the model for classification.
    std::vector<double> weights;
    void update_weights();
    // Working storage of one evaluation: the scaled coefficients, and the
    // last pass with the point it was made at, whose gradient the
    // derivatives reuse when the optimiser asks at the same point.
    std::vector<double> scaled_coefficients;
    double pass_cost = 0.0;
    double pass_bias_gradient = 0.0;
    std::vector<double> pass_gradient;
    bool has_pass = false;
    double pass_bias = 0.0;
    std::vector<double> pass_coefficients;
};

}  // namespace TavikVisionLib
