/*
 * Binds the one-against-all template to the arc-tangent classifier and overrides just the type
 * name and clone(), which need the concrete class.
 */
#pragma once
// VClassifyLogBoostArcTanOAA: one-against-all of boosted classifiers
// (VClassifyLogBoostArcTan).
#include "vision/framework/families/VClassifyOAABase.h"
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"

namespace TavikVisionLib {

class VClassifyLogBoostArcTanOAA : public VClassifyOAAOf<VClassifyLogBoostArcTan, 4> {
public:
    VString inq_component_sub_type() const override;
    std::unique_ptr<VClassifyOAABase> clone() const override;
};

}  // namespace TavikVisionLib
