#pragma once
// VKeypointGFTT: OpenCV's good-features-to-track corners (minimum eigenvalue
// or Harris measure) on the grey image, refined to sub-pixel positions when
// find_sub_pix is set.

#include "vision/framework/keypoints/VKeypointBase.h"

#include <opencv2/features2d.hpp>

namespace TavikVisionLib {

class VKeypointGFTT : public VKeypointBase {
public:
    VKeypointGFTT() = default;

    int inq_no_opt_parameters() const override { return 7; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VKeypointGFTT"); }
    // "keypoint_config" with all seven keys.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    std::vector<VKeypoint> inq_keypoints(const VArray& image) override;

    int max_corners = 1000;
    double quality_level = 0.01;
    double min_distance = 1.0;
    int block_size = 3;
    bool use_harris_detector = false;
    double k_value = 0.04;
    bool find_sub_pix = true;

private:
    cv::Ptr<cv::GFTTDetector> engine;  // built at every detection
};

}  // namespace TavikVisionLib
