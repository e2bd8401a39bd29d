// Keypoint records and their OpenCV conversions.
#include "vision/geometry/point/VKeypoint.h"

#include <opencv2/core/types.hpp>

namespace TavikVisionLib {

VKeypoint::VKeypoint(const VPoint2D& p, double s, double a, double r, int32_t o)
    : position(p), size(s), angle(a), response(r), octave(o)
{
    // Copying p brings its set flag along. It is cleared, so the stored position does not depend
    // on the flag of the caller's point.
    position.set_flag = false;
}

// The class_id of k is not taken over, so a round trip through to_cv_keypoint returns it as -1.
VKeypoint::VKeypoint(const cv::KeyPoint& k)
    : size(k.size), angle(k.angle), response(k.response), octave(k.octave)
{
    position.x = k.pt.x;
    position.y = k.pt.y;
}

cv::KeyPoint VKeypoint::to_cv_keypoint() const
{
    // OpenCV stores these values as floats, so the doubles lose precision here.
    return cv::KeyPoint(float(position.x), float(position.y), float(size), float(angle), float(response), octave, -1);
}

std::vector<VKeypoint> VKeypoint::from_cv_keypoints(const std::vector<cv::KeyPoint>& keypoints)
{
    // The range constructor converts each element through VKeypoint(const cv::KeyPoint&), in the
    // same order.
    return std::vector<VKeypoint>(keypoints.begin(), keypoints.end());
}

std::vector<cv::KeyPoint> VKeypoint::to_cv_keypoints(const std::vector<VKeypoint>& keypoints)
{
    std::vector<cv::KeyPoint> out;
    out.reserve(keypoints.size());
    for (const VKeypoint& k : keypoints)
        out.push_back(k.to_cv_keypoint());
    return out;
}

}  // namespace TavikVisionLib
