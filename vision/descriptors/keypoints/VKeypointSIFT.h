#pragma once
// VKeypointSIFT: OpenCV's SIFT keypoints (extrema of the difference of
// Gaussians over scale) on the grey image. The engine stays in the detector
// after a detection, so the SIFT descriptor describes the keypoints with the
// same configuration.

#include "vision/framework/keypoints/VKeypointBase.h"

#include <opencv2/features2d.hpp>

namespace TavikVisionLib {

class VKeypointSIFT : public VKeypointBase {
public:
    VKeypointSIFT() = default;

    int inq_no_opt_parameters() const override { return 5; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VKeypointSIFT"); }
    // "keypoint_config" with all five keys.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Rebuilds the engine from the configuration, then detects.
    std::vector<VKeypoint> inq_keypoints(const VArray& image) override;
    // The current engine, built from the configuration when there is none.
    cv::Ptr<cv::SIFT> inq_sift();

    int max_features = 0;  // 0 keeps all
    int no_octave_layers = 3;
    double contrast_threshold = 0.04;
    double edge_threshold = 10.0;
    double initial_blur_sigma = 1.6;

private:
    cv::Ptr<cv::SIFT> build_engine() const;

    cv::Ptr<cv::SIFT> engine;
};

}  // namespace TavikVisionLib
