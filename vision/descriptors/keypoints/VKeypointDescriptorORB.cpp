// VKeypointDescriptorORB: descriptors by the ORB detector's engine.
#include "vision/descriptors/keypoints/VKeypointDescriptorORB.h"

#include "vision/descriptors/keypoints/VKeypointORB.h"
#include "vision/descriptors/keypoints/VKeypointSupport.h"

namespace TavikVisionLib {

// Describes given keypoints with the engine of an ORB detector and writes a configuration node
// without properties. inq_descriptors notes the detector, then passes the grey image, the
// keypoints and the detector to VKeypointDescribeByEngine; the lambda tells it how to get the
// engine from a VKeypointORB, through inq_orb.
VXmlNode VKeypointDescriptorORB::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, VString("descriptor_config"));
}

std::vector<VKeypointFeature> VKeypointDescriptorORB::inq_descriptors(const VArray& image,
                                                                      const std::vector<VKeypoint>& keypoints,
                                                                      VKeypointBase* detector)
{
    last_detector = detector;
    return VKeypointDescribeByEngine<VKeypointORB>(inq_grey_image(image), keypoints, detector,
                                                   "VKeyPointDescriptorORB::inq_descriptors",
                                                   [](VKeypointORB& d) { return d.inq_orb(); });
}

}  // namespace TavikVisionLib
