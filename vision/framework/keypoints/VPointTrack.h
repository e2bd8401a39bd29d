#pragma once
// VPointTrack: follows a set of 2-D points through a sequence of images by
// pyramidal Lucas-Kanade optical flow. Initialise it with an image and the
// points, then hand it one image after another; each step returns where
// the points still being followed went. A point lost in one step is dropped
// for good, until the points are set again.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VKeypoint.h"
#include "vision/geometry/point/VPoint2D.h"

#include <opencv2/core.hpp>

#include <vector>

namespace TavikVisionLib {

class VPointTrack : public VPipelineComponentBase {
public:
    VPointTrack() = default;
    VPointTrack(const VArray& image, const std::vector<VPoint2D>& points);
    VPointTrack(const VArray& image, const std::vector<VKeypoint>& keypoints);

    int inq_no_opt_parameters() const override { return 8; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    // "VPointTrack" with the eight settings.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // The first image and the points to follow (x the column, y the row).
    bool initialise(const VArray& image, const std::vector<VPoint2D>& points);
    bool initialise(const VArray& image, const std::vector<VKeypoint>& keypoints);
    // New points on the current image.
    void set_points(const std::vector<VPoint2D>& points);
    // One step to the next image: the positions of the points still
    // followed. A failure of the flow routine (an empty or mismatched
    // image) is reported and loses every point of the step.
    std::vector<VPoint2D> track(const VArray& image);

    // The points found in the last step, and where each of them came from.
    std::vector<VPoint2D> inq_tracked_points() const;
    std::vector<VPoint2D> inq_previous_points() const;
    // The elements of a list kept parallel to the points of the last step
    // whose point was found.
    std::vector<VPoint2D> inq_valid(const std::vector<VPoint2D>& points) const;

    // Per point of the last step: found, and the flow routine's error.
    const std::vector<unsigned char>& inq_status() const { return status; }
    const std::vector<float>& inq_errors() const { return errors; }

    // Settings.
    double grayscale_flag = 0.0;  // not 0: images are tracked as grey
    int window_size = 21;
    int max_pyramid_level = 3;
    int max_iterations_before_terminate = 30;
    double min_shift_before_terminate = 0.1;
    bool use_inital_flow_flag = false;  // the current positions seed the flow
    bool use_min_eigenvalues = false;   // errors are minimum eigenvalues
    double min_eig_threshold = 0.0001;

private:
    cv::Mat converted(const VArray& image) const;

    cv::Mat previous_image;
    cv::Mat current_image;
    std::vector<cv::Point2f> previous_points;
    std::vector<cv::Point2f> current_points;
    std::vector<unsigned char> status;
    std::vector<float> errors;
};

}  // namespace TavikVisionLib
