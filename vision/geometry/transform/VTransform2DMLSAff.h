#pragma once
// VTransform2DMLSAff: the moving-least-squares warp whose local maps are
// affine maps (see VTransform2DMLSBase). Per mesh point and control point
// one scalar coefficient a_ij is kept; the tables and the warp are filled
// in parallel over the mesh points.

#include "vision/geometry/transform/VTransform2DMLSBase.h"

namespace TavikVisionLib {

class VTransform2DMLSAff : public VTransform2DMLSBase {
public:
    VTransform2DMLSAff() = default;
    VTransform2DMLSAff(const VTransform2DMLSAff&) = default;
    VTransform2DMLSAff& operator=(const VTransform2DMLSAff&) = default;
    ~VTransform2DMLSAff() override;

    int inq_type() const override { return VTransform2DMLSAffine; }
    int preprocess() override;
    std::vector<VPoint2D> transform() override;
    VString inq_description() const override;

private:
    std::vector<double> a;
};

}  // namespace TavikVisionLib
