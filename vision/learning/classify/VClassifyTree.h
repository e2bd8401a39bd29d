#pragma once
// VClassifyTree: the multi-class decision tree, OpenCV's cv::ml::DTrees on
// standardised samples (see VClassifyStatModelBase). It answers a one-hot
// column: 1.0 at the class of the leaf a sample reaches.
//
// OpenCV 4's trees can neither prune by cross-validation nor build surrogate
// splits: the fold count and use_surrogates_flag are kept in the
// configuration and the hyper-parameter search, but the tree is always grown
// with 0 folds and without surrogates, so the fold count, the surrogate
// flag, the one-standard-error rule (harsh_pruning_flag) and truncate_flag
// do not change the tree.
//
// Model file: model.xml -> model_tree.bin ("tree_src").

#include "vision/learning/classify/VClassifyStatModelBase.h"

namespace TavikVisionLib {

class VClassifyTree : public VClassifyStatModelBase {
public:
    VClassifyTree();

    int inq_no_opt_parameters() const override { return 7; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Flags read "true"/"false" and numbers (not 0 is true); a missing
    // attribute keeps its field.
    bool read_config_from_xml(const VXmlNode& node) override;

    unsigned maximum_tree_depth = 8;
    unsigned minimum_samples_per_node = 10;
    bool use_surrogates_flag = true;
    unsigned max_categories_before_cluster = 15;
    unsigned no_cross_validation_folds = 10;
    bool harsh_pruning_flag = true;
    bool truncate_flag = true;

    // The tree configured from the fields, as training builds it.
    cv::Ptr<cv::ml::DTrees> create_tree() const;

protected:
    cv::Ptr<cv::ml::StatModel> create_model() const override { return create_tree(); }
    cv::Ptr<cv::ml::StatModel> create_empty_model() const override { return cv::ml::DTrees::create(); }
    bool takes_samples_as_rows() const override { return false; }
};

}  // namespace TavikVisionLib
