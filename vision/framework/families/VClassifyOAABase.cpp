#include "vision/framework/families/VClassifyOAABase.h"

namespace TavikVisionLib {

VFamilyMembers<VClassifyOAABase>& VClassifyOAABase::members()
{
    // The keys are compared in this order, which is not the listed order.
    static VFamilyMembers<VClassifyOAABase> table(
        {"VClassifyLogRegOAA", "VClassifyLogBoostArcTanOAA", "VClassifyLogBoostRBFProjOAA"},
        {{"vclassifylogboostarctanoaa", nullptr},
         {"vclassifylogboostrbfprojoaa", nullptr},
         {"vclassifylogregoaa", nullptr}});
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

}  // namespace TavikVisionLib
