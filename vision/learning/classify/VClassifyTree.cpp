// The decision-tree classifier: its settings, file element and
// hyper-parameter grid.
#include "vision/learning/classify/VClassifyTree.h"

#include "vision/framework/xml/VXmlNode.h"

#include <vector>

namespace TavikVisionLib {

namespace {

// The configuration keys and the hyper-parameter names, field by field.
const char* const config_keys[] = {"maximum_tree_depth",         "minimum_samples_per_node",
                                   "use_surrogates_flag",        "max_categories_before_cluster",
                                   "no_cross_validation_folds",  "harsh_pruning_flag",
                                   "truncate_flag"};
const char* const search_names[] = {"max_depth",          "min_sample_count",   "use_surrogates_flag",
                                    "max_categories_before_cluster", "cross_validation_k", "pruning_harsh_flag",
                                    "truncate_flag"};
// Lower bound, upper bound and step of each grid; the category limit has
// the single value 15.
const double grids[7][3] = {{32, 512, 128}, {25, 100, 25}, {0, 1, 1}, {15, 15, 1}, {0, 8, 2}, {0, 1, 1}, {0, 1, 1}};

}  // namespace

VClassifyTree::VClassifyTree() : VClassifyStatModelBase("VClassifyTree", "tree_src", "_tree.bin") {}

VString VClassifyTree::inq_component_sub_type() const { return VString("ClassificationTree"); }

cv::Ptr<cv::ml::DTrees> VClassifyTree::create_tree() const
{
    cv::Ptr<cv::ml::DTrees> tree = cv::ml::DTrees::create();
    tree->setMaxDepth(int(maximum_tree_depth));
    tree->setMinSampleCount(int(minimum_samples_per_node));
    tree->setRegressionAccuracy(0.0f);
    tree->setUseSurrogates(false);
    tree->setMaxCategories(int(max_categories_before_cluster));
    tree->setCVFolds(0);
    tree->setUse1SERule(harsh_pruning_flag);
    tree->setTruncatePrunedTree(truncate_flag);
    tree->setPriors(cv::Mat());
    return tree;
}

VXmlNode VClassifyTree::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    node.add_property(VString(config_keys[0]), maximum_tree_depth);
    node.add_property(VString(config_keys[1]), minimum_samples_per_node);
    node.add_property(VString(config_keys[2]), use_surrogates_flag);
    node.add_property(VString(config_keys[3]), max_categories_before_cluster);
    node.add_property(VString(config_keys[4]), no_cross_validation_folds);
    node.add_property(VString(config_keys[5]), harsh_pruning_flag);
    node.add_property(VString(config_keys[6]), truncate_flag);
    return node;
}

bool VClassifyTree::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString(config_keys[0]), maximum_tree_depth);
    node.inq_prop_val(VString(config_keys[1]), minimum_samples_per_node);
    node.inq_prop_val(VString(config_keys[2]), use_surrogates_flag);
    node.inq_prop_val(VString(config_keys[3]), max_categories_before_cluster);
    node.inq_prop_val(VString(config_keys[4]), no_cross_validation_folds);
    node.inq_prop_val(VString(config_keys[5]), harsh_pruning_flag);
    node.inq_prop_val(VString(config_keys[6]), truncate_flag);
    return true;
}

bool VClassifyTree::define_opt_parameters()
{
    VOptObject::parameters.clear();
    no_parameters = 0;
    // The grids hold the whole steps that fit below the upper bound (the
    // general range form rounds, and would add 544 to the depths).
    for (int i = 0; i < 7; ++i) {
        std::vector<double> candidates;
        const int steps = int((grids[i][1] - grids[i][0]) / grids[i][2]);
        for (int k = 0; k <= steps; ++k)
            candidates.push_back(grids[i][0] + k * grids[i][2]);
        VOptParam grid;
        grid.set_values_random_start(VString(search_names[i]), VArray(candidates));
        add_parameter(grid);
    }
    return true;
}

bool VClassifyTree::SetOptParameters()
{
    if (VOptObject::parameters.size() < 7)
        return false;
    VOptObject::parameters[0].inq_value(maximum_tree_depth);
    VOptObject::parameters[1].inq_value(minimum_samples_per_node);
    VOptObject::parameters[2].inq_value(use_surrogates_flag);
    VOptObject::parameters[3].inq_value(max_categories_before_cluster);
    VOptObject::parameters[4].inq_value(no_cross_validation_folds);
    VOptObject::parameters[5].inq_value(harsh_pruning_flag);
    VOptObject::parameters[6].inq_value(truncate_flag);
    return true;
}

}  // namespace TavikVisionLib
