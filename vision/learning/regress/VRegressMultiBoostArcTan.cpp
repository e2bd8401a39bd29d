/*
 * Supplies the shared one-member-per-output base with VRegressBoostArcTan as its member class, and
 * rebuilds the members from the prototype on every request for them.
 */
#include "vision/learning/regress/VRegressMultiBoostArcTan.h"

#include "vision/learning/regress/VRegressBoostArcTan.h"

namespace TavikVisionLib {

VRegressMultiBoostArcTan::VRegressMultiBoostArcTan() { create_prototype_regressor(); }

// Members go before the prototype.
VRegressMultiBoostArcTan::~VRegressMultiBoostArcTan() { clear_regressors(); }

VString VRegressMultiBoostArcTan::inq_component_sub_type() const { return VString("BoostArcTan_Multi"); }

bool VRegressMultiBoostArcTan::create_prototype_regressor()
{
    if (prototype == nullptr)
        prototype = std::make_unique<VRegressBoostArcTan>();
    return true;
}

// The 4 covers setting indexes 0 to 3; a smaller number would leave the later ones at their
// defaults.
bool VRegressMultiBoostArcTan::create_regressors(unsigned count)
{
    return create_members_like_prototype<VRegressBoostArcTan>(count, 4);
}

}  // namespace TavikVisionLib
