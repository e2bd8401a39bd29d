/*
 * Binds the bagging template to the RBF-projection classifier and overrides just the type name and
 * clone(), the two operations that need the concrete class.
 */
#pragma once
// VClassifyLogBoostRBFProjBagging: bagging of boosted RBF-projection
// classifiers (VClassifyLogBoostRBFProj).
#include "vision/learning/classify/VClassifyBinaryBaggingBase.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"

namespace TavikVisionLib {

class VClassifyLogBoostRBFProjBagging : public VClassifyBaggingOf<VClassifyLogBoostRBFProj, 7> {
public:
    VString inq_component_sub_type() const override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;
};

}  // namespace TavikVisionLib
