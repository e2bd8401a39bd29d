// VKeypointSIFT: configuration, the engine and detection.
#include "vision/descriptors/keypoints/VKeypointSIFT.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

namespace TavikVisionLib {

// Carries the SIFT settings between the optimiser's list, XML and the public fields, and builds
// OpenCV's detector from those fields. inq_keypoints discards the held engine and builds a new one
// before detecting, whereas inq_sift builds only when none is held. After a field changes, a held
// engine keeps its old settings until the next detection replaces it.
bool VKeypointSIFT::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    VKeypointAddOptValues(*this, "max_features", {0.0});
    VKeypointAddOptValues(*this, "no_octave_layers", {3.0});
    VKeypointAddOptValues(*this, "contrast_threshold", {0.04});
    VKeypointAddOptValues(*this, "edge_threshold", {10.0});
    VKeypointAddOptValues(*this, "initial_blur_sigma", {1.6});
    return true;
}

bool VKeypointSIFT::SetOptParameters()
{
    // Too short a list changes nothing and is not treated as a failure. Otherwise values are taken
    // by position, in the order in which define_opt_parameters adds them.
    if (parameters.size() < 5)
        return true;
    parameters[0].inq_value(max_features);
    parameters[1].inq_value(no_octave_layers);
    parameters[2].inq_value(contrast_threshold);
    parameters[3].inq_value(edge_threshold);
    parameters[4].inq_value(initial_blur_sigma);
    return true;
}

VXmlNode VKeypointSIFT::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("keypoint_config"));
    node.add_property("max_features", max_features);
    node.add_property("no_octave_layers", no_octave_layers);
    node.add_property("contrast_threshold", contrast_threshold);
    node.add_property("edge_threshold", edge_threshold);
    node.add_property("initial_blur_sigma", initial_blur_sigma);
    return node;
}

bool VKeypointSIFT::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("max_features", max_features);
    node.inq_prop_val("no_octave_layers", no_octave_layers);
    node.inq_prop_val("contrast_threshold", contrast_threshold);
    node.inq_prop_val("edge_threshold", edge_threshold);
    node.inq_prop_val("initial_blur_sigma", initial_blur_sigma);
    return true;
}

cv::Ptr<cv::SIFT> VKeypointSIFT::build_engine() const
{
    // The arguments are positional and the last three are all doubles, so a swapped pair would
    // compile and silently alter the detection.
    return cv::SIFT::create(max_features, no_octave_layers, contrast_threshold, edge_threshold, initial_blur_sigma);
}

cv::Ptr<cv::SIFT> VKeypointSIFT::inq_sift()
{
    // An OpenCV error here is reported and leaves the engine empty; VKeypointDescribeByEngine
    // tests for that.
    if (engine.empty())
        VKeypointCallOpenCV("VKeypointSIFT::inq_sift", [&] { engine = build_engine(); });
    return engine;
}

std::vector<VKeypoint> VKeypointSIFT::inq_keypoints(const VArray& image)
{
    return VKeypointDetect(inq_grey_image(image), "VKeypointSIFT::inq_keypoints",
                           [&](const cv::Mat& grey, std::vector<cv::KeyPoint>& found) {
                               // Released before the build, so an exception cannot leave an engine
                               // with earlier settings in place.
                               engine.reset();
                               engine = build_engine();
                               engine->detect(grey, found);
                           });
}

}  // namespace TavikVisionLib
