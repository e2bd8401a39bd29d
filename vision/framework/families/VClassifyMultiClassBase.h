#pragma once
// VClassifyMultiClassBase: the family of classifiers of any number of
// classes (no_labels is set when a member is trained or loaded). The
// one-against-all classifiers derive from it and so are saved under its
// family name.

#include "vision/framework/families/VFamilyMembers.h"
#include "vision/learning/classify/VClassifyBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VClassifyMultiClassBase : public VClassifyBase {
public:
    VClassifyMultiClassBase() = default;
    VClassifyMultiClassBase(const VClassifyMultiClassBase&) = default;
    VClassifyMultiClassBase& operator=(const VClassifyMultiClassBase&) = default;

    VString inq_component_name() const override;
    bool is_multi_class() const override { return true; }
    // The results of every column; the labels are not used.
    VArray classify_many(const VArray& data, const VArray& labels) override;
    VString inq_stats_string() override;

    static std::vector<VString> inq_sub_types();
    static std::unique_ptr<VClassifyMultiClassBase> new_instance(const VString& type);
    static VFamilyMembers<VClassifyMultiClassBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);
};

}  // namespace TavikVisionLib
