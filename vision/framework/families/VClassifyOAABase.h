#pragma once
// VClassifyOAABase: the family of one-against-all classifiers, which answer
// several classes with one binary member classifier per label (member i
// tells label i from all others). A prototype member carries the
// configuration and the hyper-parameters that new members are created with.
// Being multi-class classifiers they are saved under the multi-class family
// name; documents that name this family are created through its own factory.
//
// Balanced training gives member i its o positives and, from each other
// label value, at most B = ceil(o / (d - 1)) samples drawn at random (d
// distinct label values); with a single label value the member trains on its
// positives alone and the training reports that it had no negatives.

#include "vision/framework/families/VBinaryMembers.h"
#include "vision/framework/families/VClassifyBinaryBase.h"
#include "vision/framework/families/VClassifyMultiClassBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VClassifyOAABase : public VClassifyMultiClassBase {
public:
    VClassifyOAABase() = default;
    VClassifyOAABase(const VClassifyOAABase&) = delete;
    VClassifyOAABase& operator=(const VClassifyOAABase&) = delete;

    // Creates the classifier that carries the members' configuration.
    virtual bool create_prototype_classifier() = 0;
    // Replaces the members by n new ones configured like the prototype.
    virtual bool create_classifiers(int n) = 0;
    virtual std::unique_ptr<VClassifyOAABase> clone() const = 0;

    VString inq_config_element_name() const override { return VString("oaa_classifier_config"); }
    VString inq_params_element_name() const override { return inq_component_sub_type(); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    // Fails without "no_labels"; children beyond the members are ignored.
    bool read_params_from_xml(const VXmlNode& node) override;
    VOptObject* inq_opt_object() override;

    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    // Member i on data set i and label set i.
    bool train_classifier(const std::vector<VArray>& data, const std::vector<VArray>& labels, int no_classes);
    // The members' class-1 values scaled to sum to 1 (uniform when they sum
    // to 0).
    VArray classify_one(const VArray& sample) override;
    // The class-1 value of the member at label; -1.0 for a label out of range.
    double classify_one(const VArray& sample, int label);

    void delete_classifiers();
    void copy_classifiers_into(VClassifyOAABase& other) const;

    bool is_balanced_training() const { return balanced_training; }
    void set_balanced_training(bool value) { balanced_training = value; }
    int inq_no_members() const { return int(member_classifiers.size()); }
    VClassifyBinaryBase* inq_member(int i) { return member_classifiers[size_t(i)].get(); }
    VClassifyBinaryBase* inq_prototype() { return prototype.get(); }
    // Member i's balanced training set; false when it has no negatives.
    bool balanced_set(const VArray& data, const VArray& labels, const VArray& distinct, int i, VArray& set_data,
                      VArray& set_labels) const;
    // Threads of the training loop (0: the worker count).
    void set_no_threads(int n) { no_threads = n; }

    static std::vector<VString> inq_sub_types();
    static std::unique_ptr<VClassifyOAABase> new_instance(const VString& type);
    static VFamilyMembers<VClassifyOAABase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    VBinaryMemberList member_classifiers;
    std::unique_ptr<VClassifyBinaryBase> prototype;
    bool balanced_training = false;
    int no_threads = 0;
};

// The concrete classes: Member is the binary class, NoCopied the number of
// hyper-parameters copied from the prototype by index.
template <typename Member, int NoCopied>
using VClassifyOAAOf = VBinaryEnsembleOf<VClassifyOAABase, Member, NoCopied>;

}  // namespace TavikVisionLib
