// VKeypointORB: configuration, the engine and detection.
#include "vision/descriptors/keypoints/VKeypointORB.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

namespace TavikVisionLib {

// Turns a set of tunable numbers into an OpenCV ORB detector and runs it. The values reach the
// public fields by position from the optimiser's list (SetOptParameters) or by key from XML, and
// build_engine reads those fields. inq_keypoints replaces the held engine on each detection that
// has an image, while inq_orb hands out the held one. A field changed after a detection therefore
// reaches inq_orb only once another detection has rebuilt the engine.
bool VKeypointORB::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    VKeypointAddOptValues(*this, "max_features", {500.0});
    VKeypointAddOptValues(*this, "scale_factor", {1.2});
    VKeypointAddOptValues(*this, "no_levels", {8.0});
    VKeypointAddOptValues(*this, "border_threshold", {31.0});
    VKeypointAddOptValues(*this, "no_comparison_points", {2.0, 3.0, 4.0});
    VKeypointAddOptValues(*this, "patch_size", {31.0});
    return true;
}

bool VKeypointORB::SetOptParameters()
{
    // A list shorter than six leaves all fields as they were and still counts as success. The
    // indices below follow the order of the calls in define_opt_parameters, so both must change
    // together.
    if (parameters.size() < 6)
        return true;
    parameters[0].inq_value(max_features);
    parameters[1].inq_value(scale_factor);
    parameters[2].inq_value(no_levels);
    parameters[3].inq_value(border_threshold);
    parameters[4].inq_value(no_comparison_points);
    parameters[5].inq_value(patch_size);
    return true;
}

VXmlNode VKeypointORB::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("keypoint_config"));
    node.add_property("max_features", max_features);
    node.add_property("scale_factor", scale_factor);
    node.add_property("no_levels", no_levels);
    node.add_property("border_threshold", border_threshold);
    node.add_property("no_comparison_points", no_comparison_points);
    node.add_property("patch_size", patch_size);
    return node;
}

bool VKeypointORB::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("max_features", max_features);
    node.inq_prop_val("scale_factor", scale_factor);
    node.inq_prop_val("no_levels", no_levels);
    node.inq_prop_val("border_threshold", border_threshold);
    node.inq_prop_val("no_comparison_points", no_comparison_points);
    node.inq_prop_val("patch_size", patch_size);
    return true;
}

cv::Ptr<cv::ORB> VKeypointORB::build_engine() const
{
    // The literal 0 is OpenCV's firstLevel: the input image is the finest pyramid level, with no
    // enlarged ones before it.
    return cv::ORB::create(int(max_features), float(scale_factor), no_levels, border_threshold, 0,
                           no_comparison_points, cv::ORB::HARRIS_SCORE, patch_size);
}

cv::Ptr<cv::ORB> VKeypointORB::inq_orb()
{
    // If the build throws, the error is reported and the engine stays empty, so callers must test
    // the result.
    if (engine.empty())
        VKeypointCallOpenCV("VKeypointORB::inq_orb", [&] { engine = build_engine(); });
    return engine;
}

std::vector<VKeypoint> VKeypointORB::inq_keypoints(const VArray& image)
{
    return VKeypointDetect(inq_grey_image(image), "VKeypointORB::inq_keypoints",
                           [&](const cv::Mat& grey, std::vector<cv::KeyPoint>& found) {
                               // Dropped first, so that a failing build leaves no engine with
                               // outdated settings behind.
                               engine.reset();
                               engine = build_engine();
                               // No mask and no descriptor output: this call only fills the
                               // keypoints.
                               engine->detectAndCompute(grey, cv::noArray(), found, cv::noArray(), false);
                           });
}

}  // namespace TavikVisionLib
