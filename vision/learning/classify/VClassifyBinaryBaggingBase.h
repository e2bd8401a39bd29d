#pragma once
// VClassifyBinaryBaggingBase: a two-class classifier made of several copies
// of one binary classifier, each trained on its own random subset of the
// training examples (drawn without replacement), answering the mean of the
// members' class-1 probabilities. A prototype member, never trained, carries
// the configuration and the hyper-parameters that new members are created
// with; a hyper-parameter search tunes the prototype.
//
// Each member gets floor(N x prop_data_train) examples (at least one while
// N x prop_data_train > 0); a share that gives none, or more than N, is
// refused by the permutation and the member then refuses its empty subset.
// Members are trained in order; after the first failure the later ones stay
// untrained, but their subsets are still drawn and their lines printed, so
// the generator advances the same way.
//
// The parameter element holds one child per member, each written for the
// file name with ".xml" replaced by "_<i>.xml", so member i's side file is
// <name>_<i>.bin.

#include "vision/framework/families/VBinaryMembers.h"
#include "vision/framework/families/VClassifyBinaryBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VClassifyBinaryBaggingBase : public VClassifyBinaryBase {
public:
    VClassifyBinaryBaggingBase() = default;
    VClassifyBinaryBaggingBase(const VClassifyBinaryBaggingBase&) = delete;
    VClassifyBinaryBaggingBase& operator=(const VClassifyBinaryBaggingBase&) = delete;

    // The hyper-parameters belong to the prototype (inq_opt_object).
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VOptObject* inq_opt_object() override;

    // Creates the classifier that carries the members' configuration.
    virtual bool create_prototype_classifier() = 0;
    // Replaces the members by n new ones configured like the prototype.
    virtual bool create_classifiers(int n) = 0;

    VString inq_config_element_name() const override { return inq_component_sub_type() + VString("_config"); }
    VString inq_params_element_name() const override { return inq_component_sub_type() + VString("_params"); }
    // "<sub-type>_config" with the member count and share, wrapping the
    // prototype's own configuration element.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // A missing attribute keeps its value; a negative member count is
    // refused.
    bool read_config_from_xml(const VXmlNode& node) override;
    // Refused, changing nothing, when the element holds fewer members than
    // no_classifiers; children beyond them are ignored.
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    // [1 - m, m], m the mean class-1 probability of the members; without
    // members a report and [0.5, 0.5].
    VArray classify_one(const VArray& sample) override;

    void delete_classifiers();
    // Gives the other ensemble clones of the members and the prototype, and
    // this one's settings.
    void copy_classifiers_into(VClassifyBinaryBaggingBase& other) const;
    // n logistic-regression members (whatever the member class), member i
    // loading prefix + name + "_<i>.bin"; every file is tried. False when any
    // load failed.
    bool load_classifiers(const VString& prefix, const VString& name, int n);

    int inq_no_classifiers() const { return no_classifiers; }
    void set_no_classifiers(int n) { no_classifiers = n; }
    double inq_prop_data_train() const { return prop_data_train; }
    void set_prop_data_train(double share) { prop_data_train = share; }
    int inq_no_members() const { return int(member_classifiers.size()); }
    VClassifyBinaryBase* inq_member(int i) { return member_classifiers[size_t(i)].get(); }
    VClassifyBinaryBase* inq_prototype() { return prototype.get(); }

protected:
    VBinaryMemberList member_classifiers;
    std::unique_ptr<VClassifyBinaryBase> prototype;
    int no_classifiers = 10;
    double prop_data_train = 0.8;
};

// The concrete ensembles: Member is the binary class, NoCopied the number
// of hyper-parameters copied from the prototype by index.
template <typename Member, int NoCopied>
using VClassifyBaggingOf = VBinaryEnsembleOf<VClassifyBinaryBaggingBase, Member, NoCopied>;

}  // namespace TavikVisionLib
