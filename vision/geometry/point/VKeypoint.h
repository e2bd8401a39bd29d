#pragma once
// Keypoint records shared by the keypoint detectors, the keypoint
// descriptors and the point tracker: VKeypoint is the library's form of an
// OpenCV keypoint, VKeypointFeature a keypoint with its descriptor column.
// Plain copyable values; lists are std::vectors.
#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2D.h"

#include <cstdint>
#include <vector>

namespace cv {
class KeyPoint;
}

namespace TavikVisionLib {

struct VKeypoint {
    // Column x and row y in pixels. The constructors leave the point's
    // presence flag false.
    VPoint2D position;
    double size = 0.0;       // diameter of the meaningful neighbourhood
    double angle = -1.0;     // degrees; -1 when not computed
    double response = 0.0;   // detector strength
    int32_t octave = 0;      // pyramid octave, packed as OpenCV packs it

    VKeypoint() = default;
    VKeypoint(const VPoint2D& p, double size, double angle, double response, int32_t octave);
    // The single-precision values widened; the class id is dropped.
    explicit VKeypoint(const cv::KeyPoint& k);
    // Narrowed to single precision, class id -1.
    cv::KeyPoint to_cv_keypoint() const;

    static std::vector<VKeypoint> from_cv_keypoints(const std::vector<cv::KeyPoint>& keypoints);
    static std::vector<cv::KeyPoint> to_cv_keypoints(const std::vector<VKeypoint>& keypoints);
};

struct VKeypointFeature {
    VKeypoint keypoint;
    VArray descriptor;  // a column of doubles

    VKeypointFeature() = default;
    VKeypointFeature(const VKeypoint& k, const VArray& d) : keypoint(k), descriptor(d) {}
};

}  // namespace TavikVisionLib
