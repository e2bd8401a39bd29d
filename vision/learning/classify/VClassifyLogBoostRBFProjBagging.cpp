/*
 * Supplies the type name and the cloning of the bagged RBF-projection classifier; clone() fills a
 * default-constructed object through copy_classifiers_into and returns it.
 */
#include "vision/learning/classify/VClassifyLogBoostRBFProjBagging.h"

namespace TavikVisionLib {

VString VClassifyLogBoostRBFProjBagging::inq_component_sub_type() const { return VString("VClassifyLogBoostRBFProjBagging"); }

std::unique_ptr<VClassifyBinaryBase> VClassifyLogBoostRBFProjBagging::clone() const
{
    auto copy = std::make_unique<VClassifyLogBoostRBFProjBagging>();
    copy_classifiers_into(*copy);
    return copy;
}

}  // namespace TavikVisionLib
