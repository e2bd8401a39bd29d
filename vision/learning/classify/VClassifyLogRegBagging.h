/*
 * Binds the generic bagging template to VClassifyLogReg, so that this class adds just a component
 * name and a clone of its own type.
 */
#pragma once
// VClassifyLogRegBagging: bagging of logistic regressions (VClassifyLogReg).
#include "vision/learning/classify/VClassifyBinaryBaggingBase.h"
#include "vision/learning/classify/VClassifyLogReg.h"

namespace TavikVisionLib {

class VClassifyLogRegBagging : public VClassifyBaggingOf<VClassifyLogReg, 2> {
public:
    VString inq_component_sub_type() const override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;
};

}  // namespace TavikVisionLib
