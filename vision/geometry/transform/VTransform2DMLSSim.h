#pragma once
// VTransform2DMLSSim: the moving-least-squares warp whose local maps are
// similarity maps (see VTransform2DMLSBase).

#include "vision/geometry/transform/VTransform2DMLSBase.h"

namespace TavikVisionLib {

class VTransform2DMLSSim : public VTransform2DMLSBase {
public:
    VTransform2DMLSSim() = default;
    VTransform2DMLSSim(const VTransform2DMLSSim&) = default;
    VTransform2DMLSSim& operator=(const VTransform2DMLSSim&) = default;
    ~VTransform2DMLSSim() override;

    int inq_type() const override { return VTransform2DMLSSimilarity; }
    int preprocess() override;
    std::vector<VPoint2D> transform() override;
    VString inq_description() const override;
};

}  // namespace TavikVisionLib
