#pragma once
// VTransform2DMLSEuc: the moving-least-squares warp whose local maps are
// rigid maps (see VTransform2DMLSBase).

#include "vision/geometry/transform/VTransform2DMLSBase.h"

namespace TavikVisionLib {

class VTransform2DMLSEuc : public VTransform2DMLSBase {
public:
    VTransform2DMLSEuc() = default;
    VTransform2DMLSEuc(const VTransform2DMLSEuc&) = default;
    VTransform2DMLSEuc& operator=(const VTransform2DMLSEuc&) = default;
    ~VTransform2DMLSEuc() override;

    int inq_type() const override { return VTransform2DMLSEuclidean; }
    int preprocess() override;
    std::vector<VPoint2D> transform() override;
    VString inq_description() const override;
};

}  // namespace TavikVisionLib
