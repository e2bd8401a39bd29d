#pragma once
// VRegressSinglePredBase: the family of the regressors that predict one
// value per data vector (linear, trees, boosted, Gaussian-process and
// nearest-neighbour regressors). Its creation takes any capitalisation of a
// member's class name and hands the multi-output type texts (those holding
// "_Multi") on to VRegressMultiPredBase.

#include "vision/framework/families/VFamilyMembers.h"
#include "vision/framework/families/VRegressBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRegressSinglePredBase : public VRegressBase {
public:
    VString inq_component_name() const override;

    // A new regressor for the type text, or null (no report) when the text
    // names no member. A text holding "_Multi" gives the multi-output
    // family's member (or its report and null).
    static std::unique_ptr<VRegressBase> new_instance(const VString& type);
    // The family's list of type texts; the creation does not consult it.
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VRegressSinglePredBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);
};

}  // namespace TavikVisionLib
