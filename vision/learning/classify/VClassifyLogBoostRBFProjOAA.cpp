/*
 * Supplies the type name and the cloning of the one-against-all RBF-projection classifier; clone()
 * fills a new object through copy_classifiers_into.
 */
#include "vision/learning/classify/VClassifyLogBoostRBFProjOAA.h"

namespace TavikVisionLib {

VString VClassifyLogBoostRBFProjOAA::inq_component_sub_type() const { return VString("VClassifyLogBoostRBFProjOAA"); }

std::unique_ptr<VClassifyOAABase> VClassifyLogBoostRBFProjOAA::clone() const
{
    auto copy = std::make_unique<VClassifyLogBoostRBFProjOAA>();
    copy_classifiers_into(*copy);
    return copy;
}

}  // namespace TavikVisionLib
