// VKeypointDescriptorSIFT: descriptors by the SIFT detector's engine.
#include "vision/descriptors/keypoints/VKeypointDescriptorSIFT.h"

#include "vision/descriptors/keypoints/VKeypointSIFT.h"
#include "vision/descriptors/keypoints/VKeypointSupport.h"

namespace TavikVisionLib {

// Describes given keypoints with the engine of a SIFT detector and writes a configuration node
// without properties. inq_descriptors notes the detector, then passes the grey image, the
// keypoints and the detector to VKeypointDescribeByEngine; the lambda fetches the engine from a
// VKeypointSIFT through inq_sift, the step that differs from ORB.
VXmlNode VKeypointDescriptorSIFT::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, VString("descriptor_config"));
}

std::vector<VKeypointFeature> VKeypointDescriptorSIFT::inq_descriptors(const VArray& image,
                                                                      const std::vector<VKeypoint>& keypoints,
                                                                      VKeypointBase* detector)
{
    last_detector = detector;
    return VKeypointDescribeByEngine<VKeypointSIFT>(inq_grey_image(image), keypoints, detector,
                                                   "VKeyPointDescriptorSIFT::inq_descriptors",
                                                   [](VKeypointSIFT& d) { return d.inq_sift(); });
}

}  // namespace TavikVisionLib
