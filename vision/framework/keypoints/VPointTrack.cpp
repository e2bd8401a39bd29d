/*
 * Follows a set of points from image to image with OpenCV's pyramidal Lucas-Kanade flow.
 * initialise stores the starting points and the first raster; each track call then turns the
 * current points and raster into the previous ones, converts the new image, runs the flow and
 * returns the points it found. The status list links the calls: when empty, all current points
 * count, otherwise its zeros mark the points that the next track drops. The same list filters the
 * point queries, so it must stay in step with the point lists.
 */
#include "vision/framework/keypoints/VPointTrack.h"

#include "vision/framework/preproc/VByteRaster.h"

#include "vision/core/diagnostics/VError.h"

#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <utility>

namespace TavikVisionLib {

namespace {

std::vector<cv::Point2f> float_points(const std::vector<VPoint2D>& points)
{
    std::vector<cv::Point2f> out;
    out.reserve(points.size());
    for (const VPoint2D& p : points)
        out.emplace_back(float(p.x), float(p.y));
    return out;
}

// The elements whose status is not 0, as set points.
std::vector<VPoint2D> found(const std::vector<cv::Point2f>& points, const std::vector<unsigned char>& status)
{
    std::vector<VPoint2D> out;
    // Before a step status is empty, so n is 0 and the result is empty however many points are
    // held.
    const size_t n = std::min(points.size(), status.size());
    for (size_t i = 0; i < n; ++i)
        if (status[i] != 0)
            out.emplace_back(double(points[i].x), double(points[i].y));
    return out;
}

VArray candidates(std::vector<double> values) { return VArray(values); }

}  // namespace

VPointTrack::VPointTrack(const VArray& image, const std::vector<VPoint2D>& points) { initialise(image, points); }

VPointTrack::VPointTrack(const VArray& image, const std::vector<VKeypoint>& keypoints)
{
    initialise(image, keypoints);
}

VString VPointTrack::inq_component_name() const { return VString("VPointTrack"); }

VString VPointTrack::inq_component_sub_type() const { return VString("VPointTrack"); }

bool VPointTrack::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    // SetOptParameters reads these by position, so the order here and the indices there must
    // change together.
    VOptParam p[8];
    p[0].set_values_random_start(VString("grayscale_flag"), candidates({0, 1}));
    p[1].set_values_random_start(VString("window_size"), candidates({13, 17, 21, 25, 29}));
    p[2].set_values_random_start(VString("max_pyramid_level"), candidates({1, 2, 3, 4}));
    p[3].set_values_random_start(VString("max_iterations_before_terminate"), candidates({20, 30, 40, 50}));
    p[4].set_values_random_start(VString("min_shift_before_terminate"), candidates({0.001, 0.01, 0.1}));
    p[5].set_values_random_start(VString("use_inital_flow_flag"), candidates({0, 1}));
    p[6].set_values_random_start(VString("use_min_eigenvalues"), candidates({0, 1}));
    p[7].set_values_random_start(VString("min_eig_threshold"), candidates({0.00001, 0.0001, 0.001}));
    for (const VOptParam& parameter : p)
        add_parameter(parameter);
    return true;
}

bool VPointTrack::SetOptParameters()
{
    if (parameters.size() < 8) {
        VError("VPointTrack::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(grayscale_flag);
    // The integer settings are read through an unsigned and copied only if inq_value reports
    // success; otherwise the setting stays as it was.
    unsigned value = 0;
    if (parameters[1].inq_value(value))
        window_size = int(value);
    if (parameters[2].inq_value(value))
        max_pyramid_level = int(value);
    if (parameters[3].inq_value(value))
        max_iterations_before_terminate = int(value);
    parameters[4].inq_value(min_shift_before_terminate);
    parameters[5].inq_value(use_inital_flow_flag);
    parameters[6].inq_value(use_min_eigenvalues);
    parameters[7].inq_value(min_eig_threshold);
    return true;
}

VXmlNode VPointTrack::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VPointTrack"));
    node.add_property(VString("grayscale_flag"), grayscale_flag);
    node.add_property(VString("window_size"), window_size);
    node.add_property(VString("max_pyramid_level"), max_pyramid_level);
    node.add_property(VString("max_iterations_before_terminate"), max_iterations_before_terminate);
    node.add_property(VString("min_shift_before_terminate"), min_shift_before_terminate);
    node.add_property(VString("use_inital_flow_flag"), use_inital_flow_flag);
    node.add_property(VString("use_min_eigenvalues"), use_min_eigenvalues);
    node.add_property(VString("min_eig_threshold"), min_eig_threshold);
    return node;
}

bool VPointTrack::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("grayscale_flag"), grayscale_flag);
    node.inq_prop_val(VString("window_size"), window_size);
    node.inq_prop_val(VString("max_pyramid_level"), max_pyramid_level);
    node.inq_prop_val(VString("max_iterations_before_terminate"), max_iterations_before_terminate);
    node.inq_prop_val(VString("min_shift_before_terminate"), min_shift_before_terminate);
    node.inq_prop_val(VString("use_inital_flow_flag"), use_inital_flow_flag);
    node.inq_prop_val(VString("use_min_eigenvalues"), use_min_eigenvalues);
    node.inq_prop_val(VString("min_eig_threshold"), min_eig_threshold);
    return true;
}

// The two images of a step pass through here in different calls. For colour images grayscale_flag
// has to stay the same in between, as the flow needs two rasters of the same type.
cv::Mat VPointTrack::converted(const VArray& image) const
{
    if (grayscale_flag != 0.0)
        return VByteRaster::from_array(image.inq_rgb_to_gray());
    return VByteRaster::from_array(image);
}

bool VPointTrack::initialise(const VArray& image, const std::vector<VPoint2D>& points)
{
    current_points = float_points(points);
    current_image = converted(image);
    // An empty status makes the next track take all the new points instead of filtering them by
    // the results of an older set.
    status.clear();
    errors.clear();
    return true;
}

bool VPointTrack::initialise(const VArray& image, const std::vector<VKeypoint>& keypoints)
{
    std::vector<VPoint2D> points;
    points.reserve(keypoints.size());
    for (const VKeypoint& k : keypoints)
        points.emplace_back(k.position.x, k.position.y);
    return initialise(image, points);
}

void VPointTrack::set_points(const std::vector<VPoint2D>& points)
{
    // The raster stays, so the new points must be positions in the image last given to initialise
    // or track.
    current_points = float_points(points);
    status.clear();
    errors.clear();
}

std::vector<VPoint2D> VPointTrack::track(const VArray& image)
{
    // Points lost in the last step leave here, and with them their initial
    // estimates: the flow routine wants one estimate per point.
    if (status.empty()) {
        previous_points = current_points;
    } else {
        previous_points.clear();
        // With 5 points and status 1, 0, 1, 1, 0 the points 0, 2 and 3 go on, and the next results
        // have 3 entries, not 5.
        const size_t n = std::min(current_points.size(), status.size());
        for (size_t i = 0; i < n; ++i)
            if (status[i] != 0)
                previous_points.push_back(current_points[i]);
        current_points = previous_points;
    }
    status.clear();
    errors.clear();
    // The current raster is replaced, never written into, so the previous
    // one can take it over.
    previous_image = std::move(current_image);
    // Done even when no points are left, so that points set afterwards start from this image.
    current_image = converted(image);
    if (previous_points.empty()) {
        current_points.clear();
        return {};
    }

    int flags = 0;
    if (use_inital_flow_flag)
        flags += cv::OPTFLOW_USE_INITIAL_FLOW;
    if (use_min_eigenvalues)
        flags += cv::OPTFLOW_LK_GET_MIN_EIGENVALS;
    // current_points goes in as the starting estimates when the flag is set and comes out as the
    // result; the size test keeps one estimate per point.
    if (!use_inital_flow_flag || current_points.size() != previous_points.size())
        current_points = previous_points;
    // The search for a point stops at the iteration limit or at a small enough shift, whichever
    // comes first.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                    max_iterations_before_terminate, min_shift_before_terminate);
    try {
        cv::calcOpticalFlowPyrLK(previous_image, current_image, previous_points, current_points, status, errors,
                                 cv::Size(window_size, window_size), max_pyramid_level, criteria, flags,
                                 min_eig_threshold);
    } catch (const cv::Exception& e) {
        VError(VString("VPointTrack::track -- the points could not be tracked: ") + VString(e.what()) +
               VString("\n"));
        current_points = previous_points;
        // Zeros, not an empty list: this call returns no points and the next one drops them all,
        // whereas an empty status would carry them on as tracked. Tracking resumes only after
        // set_points or initialise.
        status.assign(previous_points.size(), 0);
        errors.assign(previous_points.size(), 0.0f);
    }
    return inq_tracked_points();
}

std::vector<VPoint2D> VPointTrack::inq_tracked_points() const { return found(current_points, status); }

// Filtered by the same status, entry i here is where entry i of inq_tracked_points came from.
std::vector<VPoint2D> VPointTrack::inq_previous_points() const { return found(previous_points, status); }

// Applies the last step's status to a list of the caller's, matched by index. The list must follow
// the points that entered that step, already reduced by earlier losses: status 1, 0, 1 keeps its
// entries 0 and 2. Entries beyond the status list are dropped.
std::vector<VPoint2D> VPointTrack::inq_valid(const std::vector<VPoint2D>& points) const
{
    std::vector<VPoint2D> out;
    const size_t n = std::min(points.size(), status.size());
    for (size_t i = 0; i < n; ++i)
        if (status[i] != 0)
            out.push_back(points[i]);
    return out;
}

}  // namespace TavikVisionLib
