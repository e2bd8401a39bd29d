/*
 * Runs a set of single-output regressors as one multi-output regressor. Configuration goes to and
 * from the prototype alone, while parameters, training and prediction go to the members. Training
 * and parameter reading both call the derived class's create_regressors first and then walk the
 * members in index order, so a member's index ties together its target row, its child element and
 * its place in the prediction.
 */
#include "vision/learning/regress/VRegressSingleToMultiBase.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

// Needs a prototype to be present, which the derived constructors see to.
VXmlNode VRegressSingleToMultiBase::write_config_to_xml(VXmlDoc* destination) const
{
    return prototype->write_config_to_xml(destination);
}

bool VRegressSingleToMultiBase::read_config_from_xml(const VXmlNode& node)
{
    return prototype->read_config_from_xml(node);
}

VXmlNode VRegressSingleToMultiBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_component_sub_type());
    node.add_property(VString("no_predicted_dimensions"), no_predicted_dimensions);
    for (size_t i = 0; i < regressors.size(); ++i) {
        const VString member_file = VMemberFilePath(file_name, int(i));
        node.add_child(regressors[i]->write_params_to_xml(destination, member_file));
    }
    return node;
}

bool VRegressSingleToMultiBase::read_params_from_xml(const VXmlNode& node)
{
    unsigned count = 0;
    node.inq_prop_val(VString("no_predicted_dimensions"), count);
    // One member per dimension, each from an element of its own: a count the
    // document does not hold is refused before a member is made.
    unsigned held = 0;
    // Counting stops at the stated number. A count of 3 over two children ends with held at 2 and
    // is refused, with the present members still in place.
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty() && held < count;
         child = child.inq_next_sibling())
        ++held;
    if (held < count) {
        VError(VString("VRegressSingleToMultiBase::read_params_from_xml -- no_predicted_dimensions is %u but the "
                       "document holds %u members\n",
                       count, held));
        return false;
    }
    no_predicted_dimensions = count;
    // From here on the earlier model is given up: if a child fails to read, the members before it
    // are loaded and those after it stay as create_regressors left them.
    create_regressors(count);
    VXmlNode child = node.inq_first_child();
    for (size_t j = 0; j < regressors.size() && !child.inq_is_empty(); ++j, child = child.inq_next_sibling())
        if (!regressors[j]->read_params_from_xml(child))
            return false;
    return true;
}

// Each row of targets is one output: a 3 x 100 matrix gives three members, each trained on all of
// data with its own 100 targets. If member 1 fails, member 0 stays trained and member 2 is not
// attempted.
template <typename TrainOne>
bool VRegressSingleToMultiBase::train_members(const VArray& targets, TrainOne train_one)
{
    no_predicted_dimensions = unsigned(targets.inq_no_rows());
    create_regressors(no_predicted_dimensions);
    for (size_t i = 0; i < regressors.size(); ++i)
        if (!train_one(*regressors[i], int(i)))
            return false;
    return true;
}

bool VRegressSingleToMultiBase::train(const VArray& data, const VArray& targets)
{
    return train_members(targets, [&](VRegressSinglePredBase& member, int i) {
        return member.train(data, targets.inq_row(i));
    });
}

bool VRegressSingleToMultiBase::train_with_eval(const VArray& data, const VArray& targets, const VArray& eval_data,
                                                const VArray& eval_targets)
{
    return train_members(targets, [&](VRegressSinglePredBase& member, int i) {
        return member.train_with_eval(data, targets.inq_row(i), eval_data, eval_targets.inq_row(i));
    });
}

bool VRegressSingleToMultiBase::is_trained() const { return !regressors.empty() && regressors[0]->is_trained(); }

void VRegressSingleToMultiBase::clear_regressors() { regressors.clear(); }

VArray VRegressSingleToMultiBase::predict_one(const VArray& data_vector, VArray& confidences_out)
{
    // clear_regressors empties the members but leaves no_predicted_dimensions as it was, so the
    // loop below is bounded by both; outputs without a member keep confidence 0.
    const int m = int(no_predicted_dimensions);
    VArray result(m, 1);
    confidences_out.zeros(m, 1, 1);
    for (int i = 0; i < m && i < int(regressors.size()); ++i) {
        double confidence = 0.0;
        result.set(i, regressors[size_t(i)]->predict_one(data_vector, &confidence));
        confidences_out.set(i, confidence);
    }
    return result;
}

void VRegressSingleToMultiBase::flip_about(int index, double value)
{
    if (index < 0 || index >= int(regressors.size())) {
        VError("VRegressSingleToMultiBase::flip_about -- regressor index out of range\n");
        return;
    }
    regressors[size_t(index)]->flip_about(value);
}

bool VRegressSingleToMultiBase::load_member_binary(const VString& file_name, int index)
{
    if (index < 0 || index >= int(regressors.size()))
        return false;
    return regressors[size_t(index)]->load_binary(file_name);
}

}  // namespace TavikVisionLib
