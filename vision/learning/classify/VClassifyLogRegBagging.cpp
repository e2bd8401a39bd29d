/*
 * Supplies the bagged logistic regressions with their component name and a clone made by filling a
 * fresh object through copy_classifiers_into.
 */
#include "vision/learning/classify/VClassifyLogRegBagging.h"

namespace TavikVisionLib {

VString VClassifyLogRegBagging::inq_component_sub_type() const { return VString("VClassifyLogRegBagging"); }

std::unique_ptr<VClassifyBinaryBase> VClassifyLogRegBagging::clone() const
{
    auto copy = std::make_unique<VClassifyLogRegBagging>();
    copy_classifiers_into(*copy);
    return copy;
}

}  // namespace TavikVisionLib
