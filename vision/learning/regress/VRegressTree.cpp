/*
 * Fits a single-output regression tree on data rescaled to the range 0 to 255 and maps its answers
 * back to target units. Training takes the minimum and maximum of each input dimension and of the
 * targets, scales by them and hands the result to VCompactTree. Prediction repeats the same input
 * scaling, so the ranges and the tree form one model and must be replaced together. They are
 * stored in two side files, and a no_dimensions of 0 means there is no model to write.
 */
#include "vision/learning/regress/VRegressTree.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The feature code of a node record is feature + 1 in 16 bits.
constexpr int largest_dimension_count = 0xffff;

// A constant dimension gets a width of 1, which avoids a division by zero: with low and high both
// 3, the value 3 scales to (3 - 3) * 255 / 1 = 0.
double spread(double low, double high) { return high > low ? high - low : 1.0; }

}  // namespace

VString VRegressTree::inq_component_sub_type() const { return VString("VRegressTree"); }

// The order of the grids is a contract: SetOptParameters passes each position as the index to
// set_parameter_value, so a grid moved here would feed another setting. Clearing first keeps a
// repeated call from appending a second set.
bool VRegressTree::define_opt_parameters()
{
    VOptObject::parameters.clear();
    no_parameters = 0;
    const struct {
        const char* name;
        double lower, upper, step;
    } grids[] = {{"max_depth", 128, 512, 128},
                 {"min_sample_count", 25, 100, 25},
                 {"termination_criterion", 0, 0, 1},
                 {"cross_validation_k", 0, 8, 2},
                 {"pruning_harsh_flag", 0, 1, 1}};
    for (const auto& g : grids) {
        VOptParam p;
        p.set_range_random_start(VString(g.name), g.lower, g.upper, g.step);
        add_parameter(p);
    }
    return true;
}

bool VRegressTree::SetOptParameters()
{
    // Without the full set of five parameters the current settings stay untouched, and this still
    // counts as success.
    if (VOptObject::parameters.size() < 5)
        return true;
    for (unsigned i = 0; i < 5; ++i) {
        double value = 0.0;
        VOptObject::parameters[i].inq_value(value);
        set_parameter_value(i, value);
    }
    return true;
}

double VRegressTree::inq_parameter_value(unsigned index) const
{
    switch (index) {
    case 0:
        return maximum_tree_depth;
    case 1:
        return minimum_samples_per_node;
    case 2:
        return termination_criterion;
    case 3:
        return no_cross_validation_folds;
    case 4:
        return harsh_pruning_flag ? 1.0 : 0.0;
    default:
        return 1.0;
    }
}

// The indexes must agree with inq_parameter_value, since members are configured by copying from
// one to the other. An unknown index changes nothing and still returns true.
bool VRegressTree::set_parameter_value(unsigned index, double value)
{
    // Search values are doubles, so counts are cut towards zero and held at 0 or above: 25.9 gives
    // 25 and -3 gives 0. With 0.0 as the first argument of std::max, a NaN also gives 0.
    const auto count = [value] { return unsigned(std::max(0.0, std::trunc(value))); };
    switch (index) {
    case 0:
        maximum_tree_depth = count();
        break;
    case 1:
        minimum_samples_per_node = count();
        break;
    case 2:
        termination_criterion = value;
        break;
    case 3:
        no_cross_validation_folds = count();
        break;
    case 4:
        harsh_pruning_flag = value != 0.0;
        break;
    default:
        break;
    }
    return true;
}

VXmlNode VRegressTree::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("regressor_config"));
    node.add_property(VString("maximum_tree_depth"), maximum_tree_depth);
    node.add_property(VString("minimum_samples_per_node"), minimum_samples_per_node);
    node.add_property(VString("termination_criterion"), termination_criterion);
    node.add_property(VString("no_cross_validation_folds"), no_cross_validation_folds);
    node.add_property(VString("harsh_pruning_flag"), harsh_pruning_flag);
    return node;
}

bool VRegressTree::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("maximum_tree_depth"), maximum_tree_depth);
    node.inq_prop_val(VString("minimum_samples_per_node"), minimum_samples_per_node);
    node.inq_prop_val(VString("termination_criterion"), termination_criterion);
    node.inq_prop_val(VString("no_cross_validation_folds"), no_cross_validation_folds);
    node.inq_prop_val(VString("harsh_pruning_flag"), harsh_pruning_flag);
    return true;
}

VXmlNode VRegressTree::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    if (no_dimensions == 0)
        return VXmlNode();
    VXmlNode node(destination, VString("regressor_params"));
    node.add_property(VString("no_dimensions"), no_dimensions);
    const VString side_file = VSideFilePath(file_name, VString(".bin"));
    VSideFileAddSource(node, VString("src"), side_file);
    VFile file(side_file, 1);
    // read_quantisation expects exactly this order, so a change here needs the same change there.
    // The chain stops at the first write that fails.
    if (file.write(no_dimensions) && data_min.write(file) && data_max.write(file) && file.write(target_min) &&
        file.write(target_max))
        file.close();
    else
        file.discard();
    const VString node_file = VSideFilePath(file_name, VString("_tree.bin"));
    VSideFileAddSource(node, VString("tree_src"), node_file);
    tree.save(node_file);
    return node;
}

// Everything is read into locals and checked before a member is assigned, so a short or
// inconsistent file leaves the current ranges as they were.
bool VRegressTree::read_quantisation(const VString& file_name)
{
    VFile file(file_name, 0);
    unsigned d = 0;
    VArray new_min, new_max;
    double new_target_min = 0.0, new_target_max = 0.0;
    if (!file.inq_is_open() || !file.read(d) || !new_min.read(file) || !new_max.read(file) ||
        !file.read(new_target_min) || !file.read(new_target_max))
        return false;
    // Predictions index both arrays by every dimension the tree may test.
    if (d == 0 || d > unsigned(largest_dimension_count) || new_min.inq_count() != int(d) ||
        new_max.inq_count() != int(d)) {
        VError(VString("VRegressTree::read_params_from_xml -- the arrays of ") + file_name +
               VString(" do not fit their dimensions\n"));
        return false;
    }
    no_dimensions = d;
    data_min = std::move(new_min);
    data_max = std::move(new_max);
    target_min = new_target_min;
    target_max = new_target_max;
    return true;
}

bool VRegressTree::read_params_from_xml(const VXmlNode& node)
{
    unsigned stated_dimensions = 0;
    node.inq_prop_val(VString("no_dimensions"), stated_dimensions);
    VString side_file;
    // A node without this source is turned down before anything is reset, so an earlier model
    // survives; failures further down clear it.
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VPrint("VRegressTree::read_params_from_xml - Cannot read binary filename");
        return false;
    }
    VString node_file;
    // A half-read model must not predict: whatever fails leaves the
    // regressor untrained.
    no_dimensions = 0;
    tree.clear();
    // The order matters: read_quantisation sets no_dimensions, which tree.load is then given.
    if (!read_quantisation(side_file) || !VSideFileInqSource(node, VString("tree_src"), node_file) ||
        !tree.load(node_file, no_dimensions)) {
        // Needed again because read_quantisation may have succeeded and set the dimensions before
        // the tree failed to load.
        no_dimensions = 0;
        tree.clear();
        return false;
    }
    return true;
}

// Must stay the same mapping as the scaling loop in train, or the tree's thresholds would be
// compared with values on another scale. Nothing is rounded or clamped: with a range of 10 to 20,
// 15 gives 127.5 and 30 gives 510. The caller provides room for no_dimensions values in q.
void VRegressTree::quantise(const double* x, double* q) const
{
    const double* low = data_min.inq_data_ptr();
    const double* high = data_max.inq_data_ptr();
    for (unsigned r = 0; r < no_dimensions; ++r)
        q[r] = (x[r] - low[r]) * 255.0 / spread(low[r], high[r]);
}

// Examples are the columns of data and dimensions its rows. The new ranges and tree are built in
// locals, so each failing return leaves the previous model usable.
bool VRegressTree::train(const VArray& data, const VArray& targets)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    if (n == 0 || d == 0 || targets.inq_count() < n) {
        VError("VRegressTree::train - data is empty or has fewer targets than examples\n");
        return false;
    }
    // At the limit of 65535 dimensions the last feature, 65534, has the code 65535, the largest
    // that 16 bits hold.
    if (d > largest_dimension_count) {
        VError("VRegressTree::train -- a tree tests at most %d dimensions, not %d\n", largest_dimension_count, d);
        return false;
    }
    VArray new_min = data.min(1);
    VArray new_max = data.max(1);
    new_min.reshape_to_column();
    new_max.reshape_to_column();
    // Only the first n targets count; further ones are ignored.
    VArray t(1, n, targets.inq_data_ptr());
    const double new_target_min = t.inq_min_val();
    const double new_target_max = t.inq_max_val();

    VArray quantised_data(d, n);
    for (int r = 0; r < d; ++r) {
        const double low = new_min.inq(r);
        const double factor = 255.0 / spread(low, new_max.inq(r));
        const double* x = data.inq_data_ptr(r, 0);
        double* q = quantised_data.inq_data_ptr(r, 0);
        for (int j = 0; j < n; ++j)
            q[j] = (x[j] - low) * factor;
    }
    // Constant targets all scale to 0 here, and predict_one then returns that constant.
    const double target_factor = 255.0 / spread(new_target_min, new_target_max);
    for (int j = 0; j < n; ++j)
        t.set(j, (t.inq(j) - new_target_min) * target_factor);

    VCompactTree new_tree;
    if (!new_tree.train(quantised_data.to_cv_mat_float(), t.to_cv_mat_float(), maximum_tree_depth,
                        termination_criterion, minimum_samples_per_node, no_cross_validation_folds,
                        harsh_pruning_flag))
        return false;
    // The whole model changes over only now that the tree has trained.
    data_min = std::move(new_min);
    data_max = std::move(new_max);
    target_min = new_target_min;
    target_max = new_target_max;
    tree = std::move(new_tree);
    no_dimensions = unsigned(d);
    return true;
}

// The confidence is always 0, set before the checks so that it is also defined when they fail; a
// null pointer is accepted.
double VRegressTree::predict_one(const VArray& x, double* confidence_out)
{
    if (confidence_out != nullptr)
        *confidence_out = 0.0;
    if (!is_trained()) {
        VError("VRegressTree::predict_one -- the regressor has no tree\n");
        return 0.0;
    }
    // A longer example passes, and its values beyond no_dimensions are ignored.
    if (x.inq_count() < int(no_dimensions)) {
        VError("VRegressTree::predict_one -- the example has %d values, the regressor %u dimensions\n",
               x.inq_count(), no_dimensions);
        return 0.0;
    }
    // The buffer outlives the call and is reused, so two threads must not predict with the same
    // regressor at once.
    quantised.resize(no_dimensions);
    quantise(x.inq_data_ptr(), quantised.data());
    const double level = tree.predict(quantised.data());
    // Undoes the target scaling: for targets from 2 to 12, a level of 127.5 gives 127.5 * 10 / 255
    // + 2 = 7. If all targets were 7, the width is 0 and the result is 7 whatever the level.
    return level * (target_max - target_min) / 255.0 + target_min;
}

}  // namespace TavikVisionLib
