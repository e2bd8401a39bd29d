/*
 * Supplies the shared one-member-per-output base with VRegressLinear as its member class and
 * prototype.
 */
#include "vision/learning/regress/VRegressMultiLinear.h"

#include "vision/learning/regress/VRegressLinear.h"

namespace TavikVisionLib {

VRegressMultiLinear::VRegressMultiLinear() { create_prototype_regressor(); }

// Members go before the prototype.
VRegressMultiLinear::~VRegressMultiLinear() { clear_regressors(); }

VString VRegressMultiLinear::inq_component_sub_type() const { return VString("Linear_Multi"); }

bool VRegressMultiLinear::create_prototype_regressor()
{
    // An existing prototype is kept, so a repeated call does not lose settings that were read or
    // tuned into it.
    if (prototype == nullptr)
        prototype = std::make_unique<VRegressLinear>();
    return true;
}

bool VRegressMultiLinear::create_regressors(unsigned count) { return create_members_like_prototype<VRegressLinear>(count, 2); }

}  // namespace TavikVisionLib
