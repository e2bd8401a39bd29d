#pragma once
// VKeypointDescriptorEngine: the keypoint descriptors computed by the
// OpenCV engine of a matching detector (ORB, SIFT), so that keypoints and
// descriptors share one configuration. The detector handed in must be a
// Detector; engine_of gives its engine, built from its configuration when
// it has none yet. Keypoints the engine cannot describe are dropped. The
// members have no settings of their own.

#include "vision/descriptors/keypoints/VKeypointSupport.h"
#include "vision/framework/families/VKeypointDescriptorBase.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

template <class Detector, auto engine_of>
class VKeypointDescriptorEngine : public VKeypointDescriptorBase {
public:
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    // A bare "descriptor_config".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override
    {
        return VXmlNode(destination, VString("descriptor_config"));
    }
    bool read_config_from_xml(const VXmlNode&) override { return true; }

    // Any detector but a Detector (null included) is reported under the
    // member's method name and gives an empty list.
    std::vector<VKeypointFeature> inq_descriptors(const VArray& image, const std::vector<VKeypoint>& keypoints,
                                                  VKeypointBase* detector = nullptr) override
    {
        last_detector = detector;
        return VKeypointDescribeByEngine<Detector>(inq_grey_image(image), keypoints, detector, method,
                                                   [](Detector& d) { return (d.*engine_of)(); });
    }

protected:
    explicit VKeypointDescriptorEngine(const char* method_name) : method(method_name) {}

private:
    const char* method;
    VKeypointBase* last_detector = nullptr;  // the detector of the last call, not owned
};

}  // namespace TavikVisionLib
