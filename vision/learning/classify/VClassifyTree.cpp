// The decision-tree classifier: its settings, file element and
// hyper-parameter grid.
#include "vision/learning/classify/VClassifyTree.h"

#include "vision/framework/xml/VXmlNode.h"

#include <iterator>
#include <vector>

namespace TavikVisionLib {

namespace {

// The seven settings: configuration key, hyper-parameter name, the field
// (a count or a flag) and its search grid (lower bound, upper bound, step;
// the category limit has the single value 15).
struct Setting {
    // The attribute name in the configuration element; writing and reading both take it from here,
    // so they cannot drift apart.
    const char* key;
    const char* search_name;
    // Exactly one of count and flag is set in each entry. The loops test count and otherwise use
    // flag unchecked, so an entry with neither would dereference a null member pointer.
    unsigned VClassifyTree::*count;
    bool VClassifyTree::*flag;
    double lower, upper, step;
};

// The order matters: define_opt_parameters adds the grids in this order and SetOptParameters reads
// them back by index. A new entry also changes the count that inq_no_opt_parameters must return.
const Setting settings[] = {
    {"maximum_tree_depth", "max_depth", &VClassifyTree::maximum_tree_depth, nullptr, 32, 512, 128},
    {"minimum_samples_per_node", "min_sample_count", &VClassifyTree::minimum_samples_per_node, nullptr, 25, 100, 25},
    {"use_surrogates_flag", "use_surrogates_flag", nullptr, &VClassifyTree::use_surrogates_flag, 0, 1, 1},
    {"max_categories_before_cluster", "max_categories_before_cluster", &VClassifyTree::max_categories_before_cluster,
     nullptr, 15, 15, 1},
    {"no_cross_validation_folds", "cross_validation_k", &VClassifyTree::no_cross_validation_folds, nullptr, 0, 8, 2},
    {"harsh_pruning_flag", "pruning_harsh_flag", nullptr, &VClassifyTree::harsh_pruning_flag, 0, 1, 1},
    {"truncate_flag", "truncate_flag", nullptr, &VClassifyTree::truncate_flag, 0, 1, 1},
};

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
    // An empty matrix sets no prior class weights, so classes count by their samples.
    tree->setPriors(cv::Mat());
    return tree;
}

VXmlNode VClassifyTree::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    for (const Setting& setting : settings) {
        if (setting.count != nullptr)
            node.add_property(VString(setting.key), this->*setting.count);
        else
            node.add_property(VString(setting.key), this->*setting.flag);
    }
    return node;
}

// Succeeds whatever the element holds; absent settings keep their present values.
bool VClassifyTree::read_config_from_xml(const VXmlNode& node)
{
    for (const Setting& setting : settings) {
        if (setting.count != nullptr)
            node.inq_prop_val(VString(setting.key), this->*setting.count);
        else
            node.inq_prop_val(VString(setting.key), this->*setting.flag);
    }
    return true;
}

// Clears the inherited list first, so a repeated call rebuilds the grids instead of appending a
// second set that would shift no index but double the search.
bool VClassifyTree::define_opt_parameters()
{
    VOptObject::parameters.clear();
    no_parameters = 0;
    // The grids hold the whole steps that fit below the upper bound (the
    // general range form rounds, and would add 544 to the depths).
    for (const Setting& setting : settings) {
        std::vector<double> candidates;
        // The cast drops the fraction. For the depth, (512 - 32) / 128 = 3.75 gives 3 steps and
        // the candidates 32, 160, 288 and 416; for the folds, 8 / 2 = 4 gives 0, 2, 4, 6 and 8.
        // Equal bounds give 0 steps and one candidate.
        const int steps = int((setting.upper - setting.lower) / setting.step);
        for (int k = 0; k <= steps; ++k)
            candidates.push_back(setting.lower + k * setting.step);
        VOptParam grid;
        grid.set_values_random_start(VString(setting.search_name), VArray(candidates));
        add_parameter(grid);
    }
    return true;
}

// Copies the search's current values into the fields, so it needs define_opt_parameters to have
// run. With too few parameters it returns false before touching a field.
bool VClassifyTree::SetOptParameters()
{
    if (VOptObject::parameters.size() < std::size(settings))
        return false;
    for (size_t i = 0; i < std::size(settings); ++i) {
        if (settings[i].count != nullptr)
            VOptObject::parameters[i].inq_value(this->*settings[i].count);
        else
            VOptObject::parameters[i].inq_value(this->*settings[i].flag);
    }
    return true;
}

}  // namespace TavikVisionLib
