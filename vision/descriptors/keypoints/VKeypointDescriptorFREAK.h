#pragma once
// VKeypointDescriptorFREAK: 64-byte binary descriptors on the retina
// pattern: 43 overlapping receptive fields on seven rings of six and a
// centre, each ring's fields larger with its radius. Every field is the
// mean grey level over a box of its size (a bilinear sample when it is
// smaller than a pixel). The pattern grows with the keypoint's size (when
// scale_normalised_flag is set; otherwise one size for all) over no_octaves
// octaves and pattern_scale pixels for the smallest keypoints, and turns
// with the keypoint's orientation, estimated from the gradients between 45
// long symmetric field pairs (when orientation_normalised_flag is set; the
// keypoint's angle is then updated, otherwise it is kept and 0 is used).
// The 512 bits compare the first 512 field pairs (i, j), i < j, taken in
// order of i then j: set when field i is at least as bright as field j.
// Keypoints whose pattern would leave the image are dropped.

#include "vision/framework/families/VKeypointDescriptorBase.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

class VKeypointDescriptorFREAK : public VKeypointDescriptorBase {
public:
    static constexpr int descriptor_bytes = 64;

    VKeypointDescriptorFREAK() = default;

    // Four: the flags, the pattern scale and the octave count.
    int inq_no_opt_parameters() const override { return 4; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override { return VString("VKeypointDescriptorFREAK"); }
    // "descriptor_config" with the four keys.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // The detector is not used.
    std::vector<VKeypointFeature> inq_descriptors(const VArray& image, const std::vector<VKeypoint>& keypoints,
                                                  VKeypointBase* detector = nullptr) override;

    // The kernel on an 8-bit grey matrix with this configuration: drops the
    // keypoints whose pattern leaves the image and gives one 64-byte row per
    // kept keypoint.
    void compute(const cv::Mat& grey, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const;

    bool orientation_normalised_flag = true;
    bool scale_normalised_flag = true;
    double pattern_scale = 22.0;
    int no_octaves = 4;
};

}  // namespace TavikVisionLib
