#pragma once
// VRegressTree: one output from a regression tree over byte-quantised
// inputs. Every input dimension and the target are mapped linearly onto
// 0 .. 255 with the minimum and maximum seen in training (a dimension or a
// target series without spread uses the range 1), OpenCV's decision tree is
// grown on those values and kept as a compact node list (VCompactTree);
// predictions are the reached leaf's byte mapped back onto the target range.
//
// Files: the quantisation side file ("src", ".xml" becoming ".bin"): uint32
// no_dimensions, data_min and data_max as array records, double target_min,
// double target_max; the node file ("tree_src", ".xml" becoming
// "_tree.bin") of 3 bytes per node.

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/learning/regress/VCompactTree.h"

namespace TavikVisionLib {

class VRegressTree : public VRegressSinglePredBase {
public:
    int inq_no_opt_parameters() const override { return 5; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // An untrained regressor gives an empty node; a trained one writes the
    // quantisation file and (when it has nodes) the node file.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    // False, leaving the regressor untrained, when either file is missing or
    // does not describe one tree over the stated dimensions.
    bool read_params_from_xml(const VXmlNode& node) override;

    // False (after a report) for empty data, fewer targets than examples or
    // a tree the library could not grow.
    bool train(const VArray& data, const VArray& targets) override;
    bool is_trained() const override { return no_dimensions != 0 && !tree.is_empty(); }
    // An untrained regressor or an input shorter than the trained dimensions
    // is reported and gives 0. The confidence is 0.
    double predict_one(const VArray& x, double* confidence_out) override;

    // 0 maximum_tree_depth, 1 minimum_samples_per_node, 2
    // termination_criterion, 3 no_cross_validation_folds, 4
    // harsh_pruning_flag; other indexes read 1 and set nothing. Counts are
    // truncated toward zero; always true.
    double inq_parameter_value(unsigned index) const;
    bool set_parameter_value(unsigned index, double value);

    unsigned inq_no_dimensions() const { return no_dimensions; }
    double inq_target_min() const { return target_min; }
    double inq_target_max() const { return target_max; }
    const VArray& inq_data_min() const { return data_min; }
    const VArray& inq_data_max() const { return data_max; }
    const VCompactTree& inq_tree() const { return tree; }
    // The input mapped onto 0 .. 255 per dimension, as the tree sees it.
    void quantise(const double* x, double* q) const;

private:
    bool read_quantisation(const VString& file_name);

    unsigned maximum_tree_depth = 255;
    unsigned minimum_samples_per_node = 50;
    double termination_criterion = 0.0;
    unsigned no_cross_validation_folds = 3;
    bool harsh_pruning_flag = true;
    unsigned no_dimensions = 0;
    VArray data_min;  // D x 1
    VArray data_max;  // D x 1
    double target_min = 0.0;
    double target_max = 0.0;
    VCompactTree tree;

    std::vector<double> quantised;  // working storage of one prediction
};

}  // namespace TavikVisionLib
