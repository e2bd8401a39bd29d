/*
 * Binds the one-against-all template to the RBF-projection classifier and overrides just the type
 * name and clone(), which need the concrete class.
 */
#pragma once
// VClassifyLogBoostRBFProjOAA: one-against-all of boosted classifiers
// (VClassifyLogBoostRBFProj).
#include "vision/framework/families/VClassifyOAABase.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"

namespace TavikVisionLib {

class VClassifyLogBoostRBFProjOAA : public VClassifyOAAOf<VClassifyLogBoostRBFProj, 7> {
public:
    VString inq_component_sub_type() const override;
    std::unique_ptr<VClassifyOAABase> clone() const override;
};

}  // namespace TavikVisionLib
