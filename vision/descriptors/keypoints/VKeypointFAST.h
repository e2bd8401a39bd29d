#pragma once
// VKeypointFAST: corners by OpenCV's FAST test on the grey image: a pixel
// whose ring of 16 neighbours holds a long enough arc all brighter or all
// darker by more than threshold (truncated to a whole grey level), with or
// without non-maximum suppression.

#include "vision/framework/keypoints/VKeypointBase.h"

#include <opencv2/features2d.hpp>

namespace TavikVisionLib {

class VKeypointFAST : public VKeypointBase {
public:
    VKeypointFAST() = default;

    // Two: "threshold" and "use_non_max_suppression".
    int inq_no_opt_parameters() const override { return 2; }
    // Takes only the suppression switch; the threshold stays as configured.
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VKeypointFAST"); }
    // "keypoint_config" with threshold and non_max_suppression.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    std::vector<VKeypoint> inq_keypoints(const VArray& image) override;

    double threshold = 1.0;
    bool non_max_suppression = true;

private:
    cv::Ptr<cv::FastFeatureDetector> engine;  // built at every detection
};

}  // namespace TavikVisionLib
