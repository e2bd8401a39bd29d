#pragma once
// VKeypointDescriptorORB: 32-byte ORB descriptors (oriented BRIEF on the
// scale pyramid) of given keypoints, computed by the engine of the ORB
// detector handed in, so that keypoints and descriptors share one
// configuration. Keypoints the engine cannot describe are dropped.

#include "vision/framework/families/VKeypointDescriptorBase.h"

namespace TavikVisionLib {

class VKeypointDescriptorORB : public VKeypointDescriptorBase {
public:
    VKeypointDescriptorORB() = default;

    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VString inq_component_sub_type() const override { return VString("VKeypointDescriptorORB"); }
    // A bare "descriptor_config".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode&) override { return true; }

    // The detector must be a VKeypointORB; anything else (null included) is
    // reported and gives an empty list.
    std::vector<VKeypointFeature> inq_descriptors(const VArray& image, const std::vector<VKeypoint>& keypoints,
                                                  VKeypointBase* detector = nullptr) override;

private:
    VKeypointBase* last_detector = nullptr;  // not owned
};

}  // namespace TavikVisionLib
