#pragma once
// VTreeDiscreteLogReg: the growing classification tree (VTreeDiscreteBase)
// whose nodes split by a logistic hyperplane: an example x, extended by a
// constant 1, goes right when w . x > 0.
//
// A node's weights are fitted by L-BFGS to the node's examples under a soft
// split: example i goes right with probability g_i = sigmoid(w . x_i)
// (clamped to [1e-10, 1 - 1e-10]); each side predicts the classes from its
// smoothed soft counts, P_R(k) = (T_k + 1) / (K + T) and P_L(k) = (F_k + 1) /
// (K + F), and the fit minimises -sum_i log(g_i P_R(y_i) + (1 - g_i)
// P_L(y_i)) + reg_value sum_{j >= 1} w_j^2, with an analytic gradient. The
// examples are fitted on a scaled copy (each element by 1 / its standard
// deviation over the node, 1 for a constant one) and the weights scaled
// back, so the stored examples are never touched.
//
// Files: the configuration element "VTreeDiscreteLogRegConfig"; the
// parameter element "VTreeDiscreteLogRegParam" names the tree file (for
// tree.xml, treeLR.bin beside it), which holds the node stream, each node's
// split weights (an array record, empty for a node never fitted) before its
// base record.

#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/learning/classify/VTrainingRows.h"
#include "vision/learning/classify/VTreeDiscreteBase.h"

namespace TavikVisionLib {

class VTreeDiscreteLogReg : public VTreeDiscreteBase, public VOptNonLin {
public:
    VTreeDiscreteLogReg(unsigned no_world_values, unsigned no_data_to_split);
    ~VTreeDiscreteLogReg() override;

    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Writes the tree file; an empty node (reported) when it could not be
    // written.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // A missing number keeps its value; no_data_to_split below 5 is
    // refused; a missing caching folder turns caching off, and a given one
    // is confined to the cache root.
    bool read_config_from_xml(const VXmlNode& node) override;
    // Replaces the tree only when the whole tree file was read.
    bool read_params_from_xml(const VXmlNode& node) override;
    VString inq_config_element_name() const override { return VString("VTreeDiscreteLogRegConfig"); }
    VString inq_params_element_name() const override { return VString("VTreeDiscreteLogRegParam"); }

    bool evaluate_node(const VArray& x) const override;
    bool fit_node() override;
    std::unique_ptr<VTreeDiscreteBase> create_node() const override;
    bool write_to_stream(VFile& file) override;
    bool read_from_stream(VFile& file) override;

    double compute_cost() override;
    void compute_derivatives() override;

    const VArray& inq_split_weights() const { return split_weights; }
    void set_split_weights(const VArray& weights) { split_weights = weights; }
    const VArray& inq_feature_scales() const { return feature_scales; }
    double inq_reg_value() const { return reg_value; }
    int inq_max_iterations() const { return max_iterations; }
    void set_max_prob_threshold(double threshold) { max_prob_threshold = threshold; }
    void set_reg_value(double value) { reg_value = value; }
    void set_max_iterations(int iterations) { max_iterations = iterations; }

protected:
    void take_stream_state(VTreeDiscreteBase& other) override;

private:
    // g_i of every scaled example, the soft counts and
    // the side predictions at the current weights.
    void evaluate_split();

    VArray feature_scales;
    double reg_value = 0.01;
    VArray split_weights;
    int max_iterations = 300;

    // Working storage of one fit.
    VTrainingRows scaled;
    std::vector<double> right_probability;
    std::vector<double> right_counts, left_counts;
    std::vector<double> right_predictions, left_predictions;
    double right_total = 0.0, left_total = 0.0;
};

}  // namespace TavikVisionLib
