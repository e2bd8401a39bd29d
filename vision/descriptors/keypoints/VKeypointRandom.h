#pragma once
// VKeypointRandom: no_points keypoints scattered uniformly over the image,
// at least border_size pixels inside every edge (only the image's size is
// used). Draws come from the library's 15-bit generator; a non-zero seed
// reseeds it whenever the configuration or the optimisable parameters are
// taken, so the next detection repeats.

#include "vision/framework/keypoints/VKeypointBase.h"

namespace TavikVisionLib {

class VKeypointRandom : public VKeypointBase {
public:
    VKeypointRandom() = default;

    // Two: "no_points" and "border_size".
    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VKeypointRandom"); }
    // "keypoint_config" with no_points, border_size and seed.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Size 1, angle 0, response 0, octave 0; none for an image without
    // rows or columns.
    std::vector<VKeypoint> inq_keypoints(const VArray& image) override;

    unsigned no_points = 1000;
    double border_size = 10.0;
    int seed = 0;

private:
    void reseed() const;
};

}  // namespace TavikVisionLib
