#pragma once
// VShapePPCA: the factor shape model trained in closed form as
// probabilistic PCA; fitting and files are those of VShapeFactor.

#include "vision/learning/shape/VShapeFactor.h"

namespace TavikVisionLib {

class VShapePPCA : public VShapeFactor {
public:
    VShapePPCA() = default;
    ~VShapePPCA() override = default;

    VString inq_component_sub_type() const override;
    // Refuses more factors than 2n - 2 for n points.
    bool train(const VArray& data) override;
    using VShapeBase::train;
};

}  // namespace TavikVisionLib
