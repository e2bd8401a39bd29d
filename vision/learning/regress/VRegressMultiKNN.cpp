/*
 * Supplies the shared one-member-per-output base with VRegressKNN as its member class and
 * prototype.
 */
#include "vision/learning/regress/VRegressMultiKNN.h"

#include "vision/learning/regress/VRegressKNN.h"

namespace TavikVisionLib {

// Inside a constructor the virtual call reaches this class's own version, so the prototype exists
// before any configuration is read.
VRegressMultiKNN::VRegressMultiKNN() { create_prototype_regressor(); }

// Members go before the prototype.
VRegressMultiKNN::~VRegressMultiKNN() { clear_regressors(); }

VString VRegressMultiKNN::inq_component_sub_type() const { return VString("KNN_Multi"); }

bool VRegressMultiKNN::create_prototype_regressor()
{
    if (prototype == nullptr)
        prototype = std::make_unique<VRegressKNN>();
    return true;
}

bool VRegressMultiKNN::create_regressors(unsigned count) { return create_members_like_prototype<VRegressKNN>(count, 2); }

}  // namespace TavikVisionLib
