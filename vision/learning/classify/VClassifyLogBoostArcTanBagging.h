/*
 * Binds the bagging template to the arc-tangent classifier and overrides just the type name and
 * clone(), the two operations that need the concrete class.
 */
#pragma once
// VClassifyLogBoostArcTanBagging: bagging of boosted arc-tangent classifiers
// (VClassifyLogBoostArcTan).
#include "vision/learning/classify/VClassifyBinaryBaggingBase.h"
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"

namespace TavikVisionLib {

class VClassifyLogBoostArcTanBagging : public VClassifyBaggingOf<VClassifyLogBoostArcTan, 4> {
public:
    VString inq_component_sub_type() const override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;
};

}  // namespace TavikVisionLib
