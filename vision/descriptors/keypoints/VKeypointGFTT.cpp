// VKeypointGFTT: configuration, detection and the sub-pixel refinement.
#include "vision/descriptors/keypoints/VKeypointGFTT.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

#include <opencv2/imgproc.hpp>

namespace TavikVisionLib {

// Finds corners with OpenCV's GFTT detector and can refine them to sub-pixel positions. Seven
// settings pass through the optimiser's list, matched by position, or through XML, matched by key.
// inq_keypoints builds the engine from their current values on each detection.
bool VKeypointGFTT::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    VKeypointAddOptValues(*this, "max_corners", {1000.0});
    VKeypointAddOptValues(*this, "quality_level", {0.01});
    VKeypointAddOptValues(*this, "min_distance", {1.0});
    VKeypointAddOptRange(*this, "block_size", 3.0, 3.0, 31.0);
    VKeypointAddOptValues(*this, "use_harris_detector", {0.0, 1.0});
    VKeypointAddOptValues(*this, "k_value", {0.04});
    VKeypointAddOptValues(*this, "find_sub_pix", {0.0, 1.0});
    return true;
}

bool VKeypointGFTT::SetOptParameters()
{
    // All seven entries are taken or none: a shorter list leaves the settings as they are and
    // still reports success.
    if (parameters.size() < 7)
        return true;
    parameters[0].inq_value(max_corners);
    parameters[1].inq_value(quality_level);
    parameters[2].inq_value(min_distance);
    parameters[3].inq_value(block_size);
    parameters[4].inq_value(use_harris_detector);
    parameters[5].inq_value(k_value);
    parameters[6].inq_value(find_sub_pix);
    return true;
}

VXmlNode VKeypointGFTT::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("keypoint_config"));
    // Each key here has its counterpart in read_config_from_xml; a renamed key must change in
    // both.
    node.add_property("max_corners", max_corners);
    node.add_property("quality_level", quality_level);
    node.add_property("min_distance", min_distance);
    node.add_property("block_size", block_size);
    node.add_property("use_harris_detector", use_harris_detector);
    node.add_property("k_value", k_value);
    node.add_property("find_sub_pix", find_sub_pix);
    return node;
}

bool VKeypointGFTT::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("max_corners", max_corners);
    node.inq_prop_val("quality_level", quality_level);
    node.inq_prop_val("min_distance", min_distance);
    node.inq_prop_val("block_size", block_size);
    node.inq_prop_val("use_harris_detector", use_harris_detector);
    node.inq_prop_val("k_value", k_value);
    node.inq_prop_val("find_sub_pix", find_sub_pix);
    return true;
}

std::vector<VKeypoint> VKeypointGFTT::inq_keypoints(const VArray& image)
{
    return VKeypointDetect(inq_grey_image(image), "VKeypointGFTT::inq_keypoints", [&](const cv::Mat& grey,
                                                                                    std::vector<cv::KeyPoint>& found) {
        // Built anew each time, so a setting changed since the last call takes effect.
        engine = cv::GFTTDetector::create(max_corners, quality_level, min_distance, block_size, use_harris_detector,
                                          k_value);
        engine->detect(grey, found);
        // Without refinement, or with no corners to refine, the detector's own positions stand.
        if (!find_sub_pix || found.empty())
            return;
        std::vector<cv::Point2f> corners;
        corners.reserve(found.size());
        for (const cv::KeyPoint& k : found)
            corners.push_back(k.pt);
        // The half-size of 5 means an 11 x 11 window around each corner, and (-1, -1) leaves no
        // part of its middle out. A corner is finished after 40 rounds or once it moves by less
        // than 0.001 pixels.
        cv::cornerSubPix(grey, corners, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::MAX_ITER | cv::TermCriteria::EPS, 40, 0.001));
        // The refined points keep the order of found, so index i fits both; only the position is
        // replaced, and the other keypoint fields stay as detected.
        for (size_t i = 0; i < found.size(); ++i)
            found[i].pt = corners[i];
    });
}

}  // namespace TavikVisionLib
