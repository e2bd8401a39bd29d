/*
 * Supplies the type name and the cloning of the bagged arc-tangent classifier; clone() fills a
 * default-constructed object through copy_classifiers_into and returns it.
 */
#include "vision/learning/classify/VClassifyLogBoostArcTanBagging.h"

namespace TavikVisionLib {

VString VClassifyLogBoostArcTanBagging::inq_component_sub_type() const { return VString("VClassifyLogBoostArcTanBagging"); }

std::unique_ptr<VClassifyBinaryBase> VClassifyLogBoostArcTanBagging::clone() const
{
    auto copy = std::make_unique<VClassifyLogBoostArcTanBagging>();
    copy_classifiers_into(*copy);
    return copy;
}

}  // namespace TavikVisionLib
