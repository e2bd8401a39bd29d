/*
 * Trains several two-class members, each on its own random part of the samples, and answers with
 * the mean of their probabilities for class 1. A prototype carries the members' configuration, and
 * create_classifiers sets up the members before training or before their parameters are read. The
 * configuration must therefore be read first, because it makes the prototype and sets how many
 * members the parameter element has to hold. Members can also be loaded from numbered binary
 * files, which bypasses the prototype.
 */
#include "vision/learning/classify/VClassifyBinaryBaggingBase.h"

#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/learning/classify/VStagedSet.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// The last permutation index of a member's subset: floor(n x share) - 1, at
// least 0 while the share gives a part of one example. A share that gives no
// example or more than n (or is not a number) gets an index past the end,
// which the permutation refuses with its own report.
unsigned last_subset_index(int n, double share)
{
    // With n = 10 and share 0.25 this is trunc(1.5) = 1, so indices 0 and 1 are used. With share
    // 0.05 it is trunc(-0.5), a zero that passes the test below and gives one example; share 0
    // gives -1 and is refused.
    const double last = std::trunc(double(n) * share - 1.0);
    // Written as a negated range test because every comparison with a NaN is false, so a NaN share
    // lands here too. n itself is one past the last valid index.
    if (!(last >= 0.0 && last < double(n)))
        return unsigned(n);
    return unsigned(last);
}

}  // namespace

VOptObject* VClassifyBinaryBaggingBase::inq_opt_object()
{
    // Tuning works on the prototype's parameters; before a prototype exists there is nothing to
    // tune and the result is null.
    return prototype == nullptr ? nullptr : prototype->inq_opt_object();
}

VXmlNode VClassifyBinaryBaggingBase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_config_element_name());
    node.add_property(VString("no_classifiers"), unsigned(no_classifiers));
    node.add_property(VString("prop_data_train"), prop_data_train);
    if (prototype != nullptr)
        node.add_child(prototype->write_config_to_xml(destination));
    return node;
}

VXmlNode VClassifyBinaryBaggingBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_params_element_name());
    VAddMemberParams(member_classifiers, destination, file_name, node);
    return node;
}

bool VClassifyBinaryBaggingBase::read_config_from_xml(const VXmlNode& node)
{
    // Must come first, as the last step hands the first child to the prototype.
    create_prototype_classifier();
    // Read into a local so that a negative count is refused without touching no_classifiers.
    int count = no_classifiers;
    if (node.inq_prop_val(VString("no_classifiers"), count)) {
        if (count < 0) {
            VError("VClassifyBinaryBaggingBase::read_config_from_xml -- no_classifiers is negative\n");
            return false;
        }
        no_classifiers = count;
    }
    node.inq_prop_val(VString("prop_data_train"), prop_data_train);
    return prototype->read_config_from_xml(node.inq_first_child());
}

bool VClassifyBinaryBaggingBase::read_params_from_xml(const VXmlNode& node)
{
    // Untrained members would pull every answer towards 0.5 unnoticed, and
    // the count comes from the file: the children are counted first.
    int children = 0;
    // Counting stops at no_classifiers, so surplus children are neither counted nor read.
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty() && children < no_classifiers;
         child = child.inq_next_sibling())
        ++children;
    if (children < no_classifiers) {
        VError("VClassifyBinaryBaggingBase::read_params_from_xml -- the element holds %d of %d members\n",
               children, no_classifiers);
        return false;
    }
    no_labels = 2;
    // Done only after the count has passed, so an element with too few children leaves the present
    // members alone. A member that fails to read below returns false when the old members are
    // already gone.
    create_classifiers(no_classifiers);
    int k = 0;
    // Needs no test for an empty child, since the count above proved that there are enough. Child
    // k belongs to member k.
    for (VXmlNode child = node.inq_first_child(); k < no_classifiers; child = child.inq_next_sibling(), ++k)
        if (!member_classifiers[size_t(k)]->read_params_from_xml(child))
            return false;
    return true;
}

bool VClassifyBinaryBaggingBase::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    no_labels = no_classes;
    create_classifiers(no_classifiers);
    const int n = data.inq_no_cols();
    bool ok = true;
    for (int c = 0; c < no_classifiers; ++c) {
        VPrint("Training classifier %d of %d\n", c + 1, no_classifiers);
        // A fresh permutation for each member, so a member sees no sample twice while different
        // members may share samples. With n = 100 and a share of 0.5 the last index is 49, which
        // gives 50 samples.
        const VRandPerm order{unsigned(n)};
        const VArray chosen = order.inq(0u, last_subset_index(n, prop_data_train));
        const VArray subset_data = data.inq_cols_by_index(chosen);
        // The same indices pick data and labels, which keeps each label with its sample.
        const VArray subset_labels = labels.inq_cols_by_index(chosen);
        // After the first failure the later members stay untrained, though their subsets are still
        // drawn.
        if (ok)
            ok = member_classifiers[size_t(c)]->train_classifier(subset_data, subset_labels, 2);
    }
    return ok;
}

VArray VClassifyBinaryBaggingBase::classify_one(const VArray& sample)
{
    if (member_classifiers.empty()) {
        VError("VClassifyBinaryBaggingBase::classify_one -- the ensemble has no members\n");
        return VTwoClassResult(0.5);
    }
    // A running mean: members that agree give exactly their own value.
    double mean = 0.0;
    for (size_t i = 0; i < member_classifiers.size(); ++i) {
        const VArray answer = member_classifiers[i]->classify_one(sample);
        // Entry 1 is the probability of class 1. A member without a two-value answer counts as a
        // neutral 0.5 and still takes its share of the mean.
        const double p = answer.inq_count() > 1 ? answer.inq_data_ptr()[1] : 0.5;
        // Answers 0.2, 0.6 and 0.7 move the mean to 0.2, 0.4 and 0.5.
        mean += (p - mean) / double(i + 1);
    }
    return VTwoClassResult(mean);
}

void VClassifyBinaryBaggingBase::delete_classifiers() { member_classifiers.clear(); }

void VClassifyBinaryBaggingBase::copy_classifiers_into(VClassifyBinaryBaggingBase& other) const
{
    VCloneMembers(member_classifiers, prototype.get(), other.member_classifiers, other.prototype);
    // The settings travel with the members, because no_classifiers must agree with the number of
    // members for later reading and training.
    other.no_labels = no_labels;
    other.no_classifiers = no_classifiers;
    other.prop_data_train = prop_data_train;
}

// Prefix and name are joined without a separator: "m/", "face" and 2 give m/face_0.bin and
// m/face_1.bin. The members are logistic regressions whatever the prototype is.
bool VClassifyBinaryBaggingBase::load_classifiers(const VString& prefix, const VString& name, int n)
{
    if (n < 0) {
        VError("VClassifyBinaryBaggingBase::load_classifiers -- the number of classifiers is negative\n");
        return false;
    }
    no_classifiers = n;
    delete_classifiers();
    bool all = true;
    for (int i = 0; i < n; ++i) {
        auto member = std::make_unique<VClassifyLogReg>();
        // A file that cannot be loaded makes the result false but not the loop stop; its member is
        // still added, so member i keeps matching file i and the count stays n.
        if (!member->load_binary(prefix + name + VString("_%d.bin", i)))
            all = false;
        member_classifiers.push_back(std::move(member));
    }
    return all;
}

}  // namespace TavikVisionLib
