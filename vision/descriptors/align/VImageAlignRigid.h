#pragma once
// VImageAlignRigid: aligns two images by one global transform (Euclidean,
// similarity, affine or projective) fitted to matched points, plainly or
// robustly, and warps images with it. It starts with the identity
// Euclidean transform, so an image is copied until a fit is made.

#include "vision/descriptors/align/VImageAlignPoints.h"

namespace TavikVisionLib {

class VImageAlignRigid : public VImageAlignPoints {
public:
    VImageAlignRigid();

    // Three: iterations, inlier distance and the transform type.
    int inq_no_opt_parameters() const override { return 3; }
    // Also replaces the transform by the identity of the type taken.
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VImageAlignRigid"); }
    // "image_align_rigid_config".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Also replaces the transform by the identity of the type read, so that
    // trained parameters can be read into it.
    bool read_config_from_xml(const VXmlNode& node) override;

    // Fits a new transform to every pair and stores the pairs.
    void compute(VPoint2DVec source_points, VPoint2DVec target_points) override;

protected:
    int inq_ransac_sample_size() const override { return 0; }

private:
    void reset_to_identity_of_type();
};

}  // namespace TavikVisionLib
