#pragma once
// VImageAlignNonRigid: aligns two images by a moving-least-squares warp
// (rigid, similarity or affine local fits) of matched points, plainly or
// robustly, and warps images through a mesh: a mesh_grid_x x mesh_grid_y
// grid over the image, with the fitted source points added when
// mesh_include_source_points is set, whose points the warp moves and
// between which the image is mapped piecewise affinely.

#include "vision/descriptors/align/VImageAlignPoints.h"

namespace TavikVisionLib {

class VImageAlignNonRigid : public VImageAlignPoints {
public:
    VImageAlignNonRigid();
    // The defaults with that type, then the plain fit.
    VImageAlignNonRigid(VPoint2DVec source_points, VPoint2DVec target_points, int type);

    // Seven: iterations, inlier distance, type, sample size, both grid sizes
    // and whether the source points join the mesh.
    int inq_no_opt_parameters() const override { return 7; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VImageAlignNonRigid"); }
    // "image_align_nonrigid_config".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Lists of different lengths are refused (reported, nothing changes);
    // otherwise only the pairs whose points are both set are fitted and
    // stored.
    void compute(VPoint2DVec source_points, VPoint2DVec target_points) override;
    // The mesh warp into the image's own rectangle; the mode is not used.
    // Without a transform, the base's copy (reported).
    VArray apply(const VArray& image, int mode) override;
    using VImageAlignBase::apply;

    uint32_t no_ransac_points = 8;
    uint32_t mesh_grid_x = 20;
    uint32_t mesh_grid_y = 20;
    bool mesh_include_source_points = false;

protected:
    int inq_ransac_sample_size() const override { return int(no_ransac_points); }
};

}  // namespace TavikVisionLib
