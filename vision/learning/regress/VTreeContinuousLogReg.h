#pragma once
// VTreeContinuousLogReg: the growing regression tree whose inner nodes split
// by a logistic hyperplane: an example x goes right when w . [1; x] > 0. A
// node fits w, when it splits, by minimising the negative log likelihood of
// its targets under a two-Gaussian mixture in which example i belongs to the
// right with probability sigma(w . [1; x_i]) and each side's Gaussian has
// the probability-weighted mean and variance of the targets on that side
// (plus reg_value times the squared weights other than the constant's). The
// fit runs on examples scaled to unit spread per element and maps the
// weights back to the raw examples.
//
// Parameter element "VTreeContinuousLogRegParam": "total_data_in_tree" and
// "data_filename", the stream of the whole tree (".xml" becoming "LR.bin");
// each node's stream starts with its weights.

#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/learning/regress/VTreeContinuousBase.h"

#include <memory>

namespace TavikVisionLib {

class VTreeContinuousLogReg : public VTreeContinuousBase, public VOptNonLin {
public:
    VTreeContinuousLogReg(double min_variance, int no_data_to_split);
    ~VTreeContinuousLogReg() override;

    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Writes the whole tree into the data file; the element is returned even
    // when the file could not be written.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    VString inq_config_element_name() const override { return VString(inq_config_element()); }
    VString inq_params_element_name() const override { return VString(inq_param_element()); }
    bool read_config_from_xml(const VXmlNode& node) override;
    // Reads the whole tree from the data file; a file that cannot be opened
    // or read leaves the tree as it was (false).
    bool read_params_from_xml(const VXmlNode& node) override;

    bool evaluate_node(const VArray& x) const override;
    // False (reported) without examples in memory.
    bool fit_node() override;
    std::unique_ptr<VTreeContinuousBase> create_node() const override;
    bool write_to_stream(VFile& file) override;
    bool read_from_stream(VFile& file) override;

    double compute_cost() override;
    void compute_derivatives() override;

    // split_weights . x for an example with its constant.
    double inq_activation(const VArray& x) const;
    // 1 / (1 + exp(-a)) kept inside [1e-10, 0.9999999999].
    static double logistic(double a);
    // Multiplies every example in memory element-wise by scales.
    void scale_data(const VArray& scales);
    void set_append_bias_flag(bool flag) { append_bias_flag = flag; }

    double inq_reg_value() const { return reg_value; }
    void set_reg_value(double value) { reg_value = value; }
    int inq_max_iterations() const { return max_iterations; }
    void set_max_iterations(int value) { max_iterations = value; }
    const VArray& inq_split_weights() const { return split_weights; }
    void set_split_weights(const VArray& weights) { split_weights = weights; }
    const VArray& inq_feature_scales() const { return feature_scales; }

protected:
    // The fixed-variance tree: both sides' variances are 1, its fits print
    // their log likelihoods and differentiate with a step of 1e-6.
    VTreeContinuousLogReg(double min_variance, int no_data_to_split, bool fixed_variance);
    // Element names of the configuration and parameter elements.
    virtual const char* inq_config_element() const;
    virtual const char* inq_param_element() const;

private:
    // The mixture's side statistics and per-example activations and
    // probabilities at the current weights.
    struct Mixture;
    // The mixture at the current weights; the optimiser asks for the
    // derivatives at the point whose cost it has just had, so the last one
    // is kept until the weights or the examples change.
    const Mixture& update_mixture();
    void forget_mixture();

    std::unique_ptr<Mixture> mixture;
    VArray mixture_weights;

    VArray feature_scales;  // (D + 1) x 1
    double reg_value = 0.01;
    VArray split_weights;   // 1 x (D + 1)
    int max_iterations = 300;
    bool fixed_variance = false;
};

}  // namespace TavikVisionLib
