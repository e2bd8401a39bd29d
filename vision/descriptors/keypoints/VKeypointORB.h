#pragma once
// VKeypointORB: OpenCV's ORB keypoints (FAST corners over a scale pyramid,
// ranked by the Harris measure) on the grey image. The engine stays in the
// detector after a detection, so the ORB descriptor describes the keypoints
// with the same configuration.

#include "vision/framework/keypoints/VKeypointBase.h"

#include <opencv2/features2d.hpp>

namespace TavikVisionLib {

class VKeypointORB : public VKeypointBase {
public:
    VKeypointORB() = default;

    int inq_no_opt_parameters() const override { return 6; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VKeypointORB"); }
    // "keypoint_config" with all six keys.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Rebuilds the engine from the configuration, then detects.
    std::vector<VKeypoint> inq_keypoints(const VArray& image) override;
    // The current engine, built from the configuration when there is none.
    cv::Ptr<cv::ORB> inq_orb();

    unsigned max_features = 500;
    double scale_factor = 1.2;
    int no_levels = 8;
    int border_threshold = 31;
    int no_comparison_points = 2;
    int patch_size = 31;

private:
    cv::Ptr<cv::ORB> build_engine() const;

    cv::Ptr<cv::ORB> engine;
};

}  // namespace TavikVisionLib
