#pragma once
// VClassifyBinaryBase: the family of two-class classifiers. Element 1 of a
// result is the probability (or vote) of class 1; a batch classified with
// labels is kept as a ROC record, whose table is the family's statistics.

#include "vision/framework/families/VFamilyMembers.h"
#include "vision/learning/classify/VClassifyBase.h"
#include "vision/learning/classify/VRoc.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VClassifyBinaryBase : public VClassifyBase {
public:
    VClassifyBinaryBase() { no_labels = 2; }
    VClassifyBinaryBase(const VClassifyBinaryBase&) = default;
    VClassifyBinaryBase& operator=(const VClassifyBinaryBase&) = default;

    // Every binary classifier states its own hyper-parameters.
    int inq_no_opt_parameters() const override = 0;
    bool SetOptParameters() override = 0;
    bool define_opt_parameters() override = 0;

    VString inq_component_name() const override;
    bool is_multi_class() const override { return false; }
    // The results of every column; with labels (a 1 x N row) their ROC
    // record replaces the last one.
    VArray classify_many(const VArray& data, const VArray& labels) override;
    VString inq_stats_string() override;
    // Classifiers that report on an evaluation set override this; here the
    // evaluation set is ignored.
    virtual bool train_classifier_with_eval(const VArray& data, const VArray& labels, const VArray& eval_data,
                                            const VArray& eval_labels, int no_classes);
    // A new, equal copy owned by the caller.
    virtual std::unique_ptr<VClassifyBinaryBase> clone() const = 0;

    double GetERR() { return roc.GetERR(); }
    double inq_err_threshold() { return roc.inq_err_threshold(); }
    double inq_frr(double desired_far) { return roc.inq_frr(desired_far); }
    const VRoc& inq_roc() const { return roc; }

    static std::vector<VString> inq_sub_types();
    static std::unique_ptr<VClassifyBinaryBase> new_instance(const VString& type);
    static VFamilyMembers<VClassifyBinaryBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    VRoc roc;
};

}  // namespace TavikVisionLib
