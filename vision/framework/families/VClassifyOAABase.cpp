/*
 * Answers several classes with one binary classifier per label, and trains, saves, loads and
 * copies that set of members. The prototype carries the configuration: it is read or tuned first,
 * and create_classifiers then makes members that take over its hyper-parameters. Training and
 * loading both replace the members, so changes to the prototype show only after one of them. At
 * classification the members' class 1 values are gathered and scaled into one column.
 */
#include "vision/framework/families/VClassifyOAABase.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/learning/classify/VClassifyLogBoostArcTanOAA.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProjOAA.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"

#include "foundation/system/ZProcessor.h"

#include <omp.h>

#include <cmath>

namespace TavikVisionLib {

namespace {

template <typename T>
std::unique_ptr<VClassifyOAABase> make() { return std::make_unique<T>(); }

}  // namespace

// This table is separate from the multi-class family's, which holds the same three classes: here
// they come back as VClassifyOAABase, with the one-against-all operations at hand.
VFamilyMembers<VClassifyOAABase>& VClassifyOAABase::members()
{
    // The keys are compared in this order, which is not the listed order.
    static VFamilyMembers<VClassifyOAABase> table(
        {"VClassifyLogRegOAA", "VClassifyLogBoostArcTanOAA", "VClassifyLogBoostRBFProjOAA"},
        {{"vclassifylogboostarctanoaa", &make<VClassifyLogBoostArcTanOAA>},
         {"vclassifylogboostrbfprojoaa", &make<VClassifyLogBoostRBFProjOAA>},
         {"vclassifylogregoaa", &make<VClassifyLogRegOAA>}});
    return table;
}

std::vector<VString> VClassifyOAABase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VClassifyOAABase> VClassifyOAABase::new_instance(const VString& type)
{
    return members().create(type, "VClassifyOAABase::new_instance -- proposed type is not valid\n");
}

std::unique_ptr<VPipelineComponentBase> VClassifyOAABase::create_component(const VString& type)
{
    return new_instance(type);
}

// Only the prototype's configuration is stored, not one per member, since members are made from
// the prototype.
VXmlNode VClassifyOAABase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_config_element_name());
    node.add_property(VString("balanced_training"), balanced_training);
    if (prototype != nullptr)
        node.add_child(prototype->write_config_to_xml(destination));
    return node;
}

// The prototype is not written here. The reader needs at least no_labels children, so the member
// list must be as long as no_labels when this runs.
VXmlNode VClassifyOAABase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_params_element_name());
    node.add_property(VString("no_labels"), unsigned(no_labels));
    VAddMemberParams(member_classifiers, destination, file_name, node);
    return node;
}

bool VClassifyOAABase::read_config_from_xml(const VXmlNode& node)
{
    // The prototype must exist before either branch below reads into it; an ensemble built on
    // VBinaryEnsembleOf keeps the one it already has.
    create_prototype_classifier();
    if (node.inq_name() == inq_config_element_name()) {
        node.inq_prop_val(VString("balanced_training"), balanced_training);
        return prototype->read_config_from_xml(node.inq_first_child());
    }
    // An element of another name is taken to be the binary classifier's own configuration, without
    // the ensemble wrapper, and so has no balanced_training to offer.
    balanced_training = false;
    return prototype->read_config_from_xml(node);
}

bool VClassifyOAABase::read_params_from_xml(const VXmlNode& node)
{
    int n = 0;
    if (!node.inq_prop_val(VString("no_labels"), n) || n < 0) {
        VError("VClassifyOAABase::read_params_from_xml -- no_labels is missing\n");
        return false;
    }
    // One member per label, each from an element of its own: a count the
    // document does not hold is refused before a member is made.
    int held = 0;
    // Counting stops at n, so further children are not even visited.
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty() && held < n; child = child.inq_next_sibling())
        ++held;
    if (held < n) {
        VError(VString("VClassifyOAABase::read_params_from_xml -- no_labels is %d but the document holds %d "
                       "members\n",
                       n, held));
        return false;
    }
    // Up to here the classifier is unchanged, so a refused document leaves the earlier members in
    // place. The new members start with the prototype's hyper-parameters, which is why the
    // configuration has to be read before the parameters.
    no_labels = n;
    create_classifiers(n);
    bool all_read = true;
    int k = 0;
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty() && k < n;
         child = child.inq_next_sibling(), ++k) {
        // A member that fails does not stop the others; the result is false, but the members that
        // could be read stay loaded.
        if (!member_classifiers[size_t(k)]->read_params_from_xml(child))
            all_read = false;
    }
    return all_read;
}

// A search tunes the prototype alone. Existing members keep their old values until
// create_classifiers runs again, as both forms of training do.
VOptObject* VClassifyOAABase::inq_opt_object()
{
    return prototype == nullptr ? nullptr : prototype->inq_opt_object();
}

bool VClassifyOAABase::balanced_set(const VArray& data, const VArray& labels, const VArray& distinct, int i,
                                    VArray& set_data, VArray& set_labels) const
{
    const int n = labels.inq_count();
    const double* label = labels.inq_data_ptr();
    std::vector<int> chosen;
    for (int s = 0; s < n; ++s)
        if (label[s] == i)
            chosen.push_back(s);
    const int o = int(chosen.size());
    const int d = distinct.inq_count();
    const bool has_negatives = d > 1;
    if (has_negatives) {
        // With o = 10 positives and d = 4 label values the quota is ceil(10 / 3) = 4, so at most
        // 12 negatives join. A label with only 3 samples gives those 3, and the others do not make
        // up the difference.
        const int quota = int(std::ceil(double(o) / double(d - 1)));
        for (int v = 0; v < d; ++v) {
            const double value = distinct.inq_data_ptr()[v];
            if (value == i)
                continue;
            std::vector<int> own;
            for (int s = 0; s < n; ++s)
                if (label[s] == value)
                    own.push_back(s);
            const int h = int(own.size());
            if (h > quota) {
                // The first quota entries of a permutation are distinct, so no negative is taken
                // twice.
                const VRandPerm order{unsigned(h)};
                for (int k = 0; k < quota; ++k)
                    chosen.push_back(own[size_t(order.inq(unsigned(k)))]);
            } else {
                chosen.insert(chosen.end(), own.begin(), own.end());
            }
        }
    }
    const int rows = data.inq_no_rows();
    const int m = int(chosen.size());
    set_data.zeros(rows, m);
    set_labels.zeros(1, m);
    for (int c = 0; c < m; ++c) {
        for (int r = 0; r < rows; ++r)
            *set_data.inq_data_ptr(r, c) = *data.inq_data_ptr(r, chosen[size_t(c)]);
        // The positives were put into chosen first, so position alone decides the label: columns 0
        // to o - 1 are class 1.
        set_labels.inq_data_ptr()[c] = c < o ? 1.0 : 0.0;
    }
    return has_negatives;
}

// Labels are compared with the member index, so they must run from 0 to no_classes - 1. In
// unbalanced training a sample with any other label counts as a negative for every member.
bool VClassifyOAABase::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    no_labels = no_classes;
    create_classifiers(no_classes);
    const VArray distinct = labels.inq_unique();
    // These are int rather than bool because std::vector<bool> packs its elements into shared
    // bits, and threads writing neighbouring entries would then disturb each other.
    std::vector<int> succeeded(size_t(std::max(no_classes, 0)), 0);
    std::vector<int> lacking_negatives(succeeded.size(), 0);
    // Each member trains on the whole set: worth a thread from two classes
    // on, but not inside another worker's loop.
    const int threads = VParallelThreads(no_classes, 2) > 1 ? (no_threads > 0 ? no_threads : inq_worker_count()) : 1;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    // Each pass touches only its own member, its own entries of the two vectors and local arrays;
    // keep it so, as the passes may run at the same time.
    for (int i = 0; i < no_classes; ++i) {
        VClassifyBinaryBase& member = *member_classifiers[size_t(i)];
        if (!balanced_training) {
            VArray own(1, labels.inq_count());
            for (int s = 0; s < labels.inq_count(); ++s)
                own.inq_data_ptr()[s] = labels.inq_data_ptr()[s] == i ? 1.0 : 0.0;
            succeeded[size_t(i)] = member.train_classifier(data, own, 2) ? 1 : 0;
        } else {
            VArray set_data, set_labels;
            lacking_negatives[size_t(i)] = balanced_set(data, labels, distinct, i, set_data, set_labels) ? 0 : 1;
            succeeded[size_t(i)] = member.train_classifier(set_data, set_labels, 2) ? 1 : 0;
        }
    }
    bool all = true;
    for (int i = 0; i < no_classes; ++i) {
        // Reports wait until the threads are done and so come in label order. Lacking negatives is
        // only reported: the return value depends on what the members' training returned.
        if (lacking_negatives[size_t(i)] != 0)
            VError("VClassifyOAABase::train_classifier -- label %d has no negatives to train against\n", i);
        all = all && succeeded[size_t(i)] == 1;
    }
    return all;
}

bool VClassifyOAABase::train_classifier(const std::vector<VArray>& data, const std::vector<VArray>& labels,
                                        int no_classes)
{
    no_labels = no_classes;
    create_classifiers(no_classes);
    bool all = true;
    for (int i = 0; i < no_classes; ++i) {
        if (size_t(i) >= data.size() || size_t(i) >= labels.size() ||
            data[size_t(i)].inq_no_cols() != labels[size_t(i)].inq_no_cols()) {
            VError("VClassifyOAABase::train_classifier -- size of training instances disagrees with size of "
                   "labels\n");
            return false;
        }
        // After a failed member the later ones are left untrained, but the loop goes on so that
        // their set sizes are still checked.
        if (all)
            all = member_classifiers[size_t(i)]->train_classifier(data[size_t(i)], labels[size_t(i)], 2);
    }
    return all;
}

VArray VClassifyOAABase::classify_one(const VArray& sample)
{
    const int n = int(member_classifiers.size());
    VArray result;
    result.zeros(n, 1);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const VArray answer = member_classifiers[size_t(i)]->classify_one(sample);
        const double v = answer.inq_count() > 1 ? answer.inq_data_ptr()[1] : 0.0;
        result.inq_data_ptr()[i] = v;
        sum += v;
    }
    // Values 0.6, 0.3 and 0.3 sum to 1.2 and become 0.5, 0.25 and 0.25. Without members the loop
    // does not run, so 1.0 / n is never reached with n = 0.
    for (int i = 0; i < n; ++i)
        result.inq_data_ptr()[i] = sum > 0.0 ? result.inq_data_ptr()[i] / sum : 1.0 / n;
    return result;
}

double VClassifyOAABase::classify_one(const VArray& sample, int label)
{
    // Both limits are needed, since delete_classifiers empties the list but leaves no_labels as it
    // was.
    if (label < 0 || label >= no_labels || label >= int(member_classifiers.size())) {
        VError("VClassifyOAABase::classify_one -- input label is outside valid range\n");
        return -1.0;
    }
    const VArray answer = member_classifiers[size_t(label)]->classify_one(sample);
    // This is the member's own value, not scaled against the others, so it can differ from the
    // same label's entry in the full result. An answer with fewer than two elements also gives
    // -1.0.
    return answer.inq_count() > 1 ? answer.inq_data_ptr()[1] : -1.0;
}

void VClassifyOAABase::delete_classifiers() { member_classifiers.clear(); }

// Stands in for the deleted copy constructor. The other object must not be this one, because its
// member list is cleared before the cloning starts.
void VClassifyOAABase::copy_classifiers_into(VClassifyOAABase& other) const
{
    VCloneMembers(member_classifiers, prototype.get(), other.member_classifiers, other.prototype);
    other.no_labels = no_labels;
    other.balanced_training = balanced_training;
    other.no_threads = no_threads;
}

}  // namespace TavikVisionLib
