// VKeypointFAST: configuration and detection.
#include "vision/descriptors/keypoints/VKeypointFAST.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

namespace TavikVisionLib {

// Finds FAST corners and keeps the two settings that steer them. The settings arrive through the
// optimiser's parameter list or an XML node, and inq_keypoints reads them when it builds its
// OpenCV engine.
bool VKeypointFAST::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    VKeypointAddOptValues(*this, "threshold", {1.0});
    VKeypointAddOptRange(*this, "use_non_max_suppression", 1.0, 1.0, 1.0);
    return true;
}

bool VKeypointFAST::SetOptParameters()
{
    // The switch is the second entry defined, so both must be present before index 1 is read.
    if (parameters.size() >= 2)
        parameters[1].inq_value(non_max_suppression);
    return true;
}

VXmlNode VKeypointFAST::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("keypoint_config"));
    node.add_property("threshold", threshold);
    // This key differs from the optimiser's name for the same switch, use_non_max_suppression.
    node.add_property("non_max_suppression", non_max_suppression);
    return node;
}

bool VKeypointFAST::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("threshold", threshold);
    node.inq_prop_val("non_max_suppression", non_max_suppression);
    return true;
}

std::vector<VKeypoint> VKeypointFAST::inq_keypoints(const VArray& image)
{
    return VKeypointDetect(inq_grey_image(image), "VKeypointFAST::inq_keypoints",
                           [&](const cv::Mat& grey, std::vector<cv::KeyPoint>& found) {
                               // A fresh engine per call picks up changed settings. A threshold of
                               // 10.9 acts as 10.
                               engine = cv::FastFeatureDetector::create(int(threshold), non_max_suppression);
                               engine->detect(grey, found);
                           });
}

}  // namespace TavikVisionLib
