#include "vision/framework/families/VRegressSinglePredBase.h"

#include "vision/framework/families/VRegressMultiPredBase.h"

namespace TavikVisionLib {

VString VRegressSinglePredBase::inq_component_name() const { return VString("VRegressSinglePredBase"); }

VFamilyMembers<VRegressSinglePredBase>& VRegressSinglePredBase::members()
{
    // The list keeps its historical last entry, which names no key.
    static VFamilyMembers<VRegressSinglePredBase> table(
        {"VRegressLinear", "VRegressTree", "VRegressBoostArcTan", "VRegressBoostRBFProj", "VRegressGPLinear",
         "VRegressGPPolynomial", "VRegressGPRBF", "VTreeContinuousLogReg", "VTreeContinuousFixedVar"},
        {{"vregresslinear", nullptr},
         {"vregresstree", nullptr},
         {"vregressboostarctan", nullptr},
         {"vregressboostrbfproj", nullptr},
         {"vregressgplinear", nullptr},
         {"vregressgppolynomial", nullptr},
         {"vregressgprbf", nullptr},
         {"vtreecontinuouslogreg", nullptr},          // reg_value 0.001, max_iterations 10000
         {"vtreecontinuouslogregfixedvar", nullptr},  // reg_value 0.001, max_iterations 10000
         {"vregressknn", nullptr}});
    return table;
}

std::unique_ptr<VRegressBase> VRegressSinglePredBase::new_instance(const VString& type)
{
    std::unique_ptr<VRegressBase> made = members().create_any_case(type);
    if (type.inq_contains(VString("_Multi")))
        made = VRegressMultiPredBase::new_instance(type);
    return made;
}

std::vector<VString> VRegressSinglePredBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VRegressSinglePredBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
