/*
 * Supplies the shared one-member-per-output base with VRegressTree as its member class and
 * prototype.
 */
#include "vision/learning/regress/VRegressMultiTree.h"

#include "vision/learning/regress/VRegressTree.h"

namespace TavikVisionLib {

VRegressMultiTree::VRegressMultiTree() { create_prototype_regressor(); }

// Members go before the prototype.
VRegressMultiTree::~VRegressMultiTree() { clear_regressors(); }

VString VRegressMultiTree::inq_component_sub_type() const { return VString("Tree_Multi"); }

bool VRegressMultiTree::create_prototype_regressor()
{
    if (prototype == nullptr)
        prototype = std::make_unique<VRegressTree>();
    return true;
}

// The template casts the prototype to the class named here, so it must stay the class that
// create_prototype_regressor makes.
bool VRegressMultiTree::create_regressors(unsigned count) { return create_members_like_prototype<VRegressTree>(count, 5); }

}  // namespace TavikVisionLib
