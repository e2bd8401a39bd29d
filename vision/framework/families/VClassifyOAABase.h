#pragma once
// VClassifyOAABase: the family of one-against-all classifiers, which answer
// several classes with one binary member classifier per label. Being
// multi-class classifiers they are saved under the multi-class family name;
// documents that name this family are created through its own factory.

#include "vision/framework/families/VClassifyMultiClassBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VClassifyOAABase : public VClassifyMultiClassBase {
public:
    VClassifyOAABase() = default;

    // Creates the classifier that carries the members' configuration.
    virtual bool create_prototype_classifier() = 0;
    // Replaces the members by n new ones configured like the prototype.
    virtual bool create_classifiers(int n) = 0;
    virtual std::unique_ptr<VClassifyOAABase> clone() const = 0;

    static std::vector<VString> inq_sub_types();
    static std::unique_ptr<VClassifyOAABase> new_instance(const VString& type);
    static VFamilyMembers<VClassifyOAABase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);
};

}  // namespace TavikVisionLib
