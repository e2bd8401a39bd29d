#pragma once
// What the keypoint detectors and descriptors share: the 8-bit grey raster
// they hand to OpenCV, OpenCV calls whose errors become reports, and the
// optimisable parameters they define (fixed candidate lists and grids, the
// first candidate as the initial value).

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VKeypoint.h"

#include <opencv2/core.hpp>

#include <vector>

namespace TavikVisionLib {

class VArray;
class VKeypointBase;
class VOptObject;

// The grey image as an 8-bit one-channel matrix; false for no image.
bool VKeypointGreyBytes(const VArray* grey, cv::Mat& bytes);

// Runs call; an OpenCV error is reported under method and gives false.
template <class Call>
bool VKeypointCallOpenCV(const char* method, Call&& call)
{
    try {
        call();
        return true;
    } catch (const cv::Exception& e) {
        VError("%s -- %s\n", method, e.what());
        return false;
    }
}

// The detection on the grey image's bytes, as keypoint records; an empty
// list for no image or an OpenCV error (reported under method).
template <class Detect>
std::vector<VKeypoint> VKeypointDetect(const VArray* grey, const char* method, Detect&& detect)
{
    cv::Mat bytes;
    if (!VKeypointGreyBytes(grey, bytes))
        return {};
    std::vector<cv::KeyPoint> found;
    if (!VKeypointCallOpenCV(method, [&] { detect(bytes, found); }))
        return {};
    return VKeypoint::from_cv_keypoints(found);
}

// One feature per kept keypoint: the keypoint as the extractor left it and
// row i of the descriptor matrix (bytes or floats) as a column of doubles.
std::vector<VKeypointFeature> VKeypointFeatures(const std::vector<cv::KeyPoint>& kept, const cv::Mat& descriptors);

// The extraction on the grey image's bytes: describe(bytes, keypoints,
// descriptors) may drop and update keypoints and gives one descriptor row
// per kept keypoint. An empty list for no image, no keypoints or an OpenCV
// error (reported under method).
template <class Describe>
std::vector<VKeypointFeature> VKeypointDescribe(const VArray* grey, const std::vector<VKeypoint>& keypoints,
                                                const char* method, Describe&& describe)
{
    cv::Mat bytes;
    if (!VKeypointGreyBytes(grey, bytes) || keypoints.empty())
        return {};
    std::vector<cv::KeyPoint> kept = VKeypoint::to_cv_keypoints(keypoints);
    cv::Mat descriptors;
    if (!VKeypointCallOpenCV(method, [&] { describe(bytes, kept, descriptors); }))
        return {};
    return VKeypointFeatures(kept, descriptors);
}

// The descriptors that the engine of a Detector (engine_of gives it) computes
// for the keypoints as they are. A null detector or one of another class is
// reported under method and gives an empty list, as does no image (without
// a report).
template <class Detector, class EngineOf>
std::vector<VKeypointFeature> VKeypointDescribeByEngine(const VArray* grey, const std::vector<VKeypoint>& keypoints,
                                                        VKeypointBase* detector, const char* method,
                                                        EngineOf&& engine_of)
{
    if (grey == nullptr)
        return {};
    if (detector == nullptr) {
        VError("%s -- pointer is NULL", method);
        return {};
    }
    Detector* typed = dynamic_cast<Detector*>(detector);
    if (typed == nullptr) {
        VError("%s -- the detector is not of the matching class\n", method);
        return {};
    }
    auto engine = engine_of(*typed);
    if (engine.empty())
        return {};
    return VKeypointDescribe(grey, keypoints, method,
                             [&](const cv::Mat& bytes, std::vector<cv::KeyPoint>& kept, cv::Mat& descriptors) {
                                 engine->detectAndCompute(bytes, cv::noArray(), kept, descriptors, true);
                             });
}

void VKeypointAddOptValues(VOptObject& object, const char* name, const std::vector<double>& values);
void VKeypointAddOptRange(VOptObject& object, const char* name, double min, double max, double step);

}  // namespace TavikVisionLib
