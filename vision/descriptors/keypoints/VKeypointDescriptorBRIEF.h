#pragma once
// VKeypointDescriptorBRIEF: 32-byte binary descriptors of keypoints. Each
// of the 256 bits compares the mean grey level of two 9 x 9 boxes inside the
// 48 x 48 patch around the keypoint (bit set when the first is darker); the
// box pairs are one fixed pattern, drawn once from an isotropic Gaussian
// around the patch centre with a seeded generator, so codes agree between
// runs, machines and builds. Orientation and scale are not used. Keypoints
// closer than 28 pixels to an edge are dropped.

#include "vision/framework/families/VKeypointDescriptorBase.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

class VKeypointDescriptorBRIEF : public VKeypointDescriptorBase {
public:
    static constexpr int descriptor_bytes = 32;

    VKeypointDescriptorBRIEF() = default;

    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VString inq_component_sub_type() const override { return VString("VKeypointDescriptorBRIEF"); }
    // A bare "descriptor_config".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode&) override { return true; }

    // The detector is not used.
    std::vector<VKeypointFeature> inq_descriptors(const VArray& image, const std::vector<VKeypoint>& keypoints,
                                                  VKeypointBase* detector = nullptr) override;

    // The kernel on an 8-bit grey matrix: drops the keypoints too near an
    // edge and gives one 32-byte row per kept keypoint.
    static void compute(const cv::Mat& grey, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);
};

}  // namespace TavikVisionLib
