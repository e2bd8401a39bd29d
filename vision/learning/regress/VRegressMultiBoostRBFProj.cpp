/*
 * Supplies the shared one-member-per-output base with VRegressBoostRBFProj as its member class,
 * and reuses existing members when their number already fits.
 */
#include "vision/learning/regress/VRegressMultiBoostRBFProj.h"

#include "vision/learning/regress/VRegressBoostRBFProj.h"

namespace TavikVisionLib {

VRegressMultiBoostRBFProj::VRegressMultiBoostRBFProj() { create_prototype_regressor(); }

// Members go before the prototype.
VRegressMultiBoostRBFProj::~VRegressMultiBoostRBFProj() { clear_regressors(); }

VString VRegressMultiBoostRBFProj::inq_component_sub_type() const { return VString("BoostRBFProj_Multi"); }

bool VRegressMultiBoostRBFProj::create_prototype_regressor()
{
    if (prototype == nullptr)
        prototype = std::make_unique<VRegressBoostRBFProj>();
    return true;
}

bool VRegressMultiBoostRBFProj::create_regressors(unsigned count)
{
    // Kept members also keep the settings they were created with, so a changed prototype reaches
    // them only after clear_regressors or a different count.
    no_predicted_dimensions = count;
    if (!regressors.empty() && regressors.size() == count)
        return true;
    return create_members_like_prototype<VRegressBoostRBFProj>(count, 9);
}

}  // namespace TavikVisionLib
