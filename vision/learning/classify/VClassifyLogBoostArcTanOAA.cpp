/*
 * Supplies the type name and the cloning of the one-against-all arc-tangent classifier; clone()
 * fills a new object through copy_classifiers_into.
 */
#include "vision/learning/classify/VClassifyLogBoostArcTanOAA.h"

namespace TavikVisionLib {

VString VClassifyLogBoostArcTanOAA::inq_component_sub_type() const { return VString("VClassifyLogBoostArcTanOAA"); }

std::unique_ptr<VClassifyOAABase> VClassifyLogBoostArcTanOAA::clone() const
{
    auto copy = std::make_unique<VClassifyLogBoostArcTanOAA>();
    copy_classifiers_into(*copy);
    return copy;
}

}  // namespace TavikVisionLib
