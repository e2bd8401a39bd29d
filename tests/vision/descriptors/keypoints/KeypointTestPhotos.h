#pragma once
// A real outdoor photo for the keypoint tests, as a colour array, and the
// 8-bit grey matrix the detectors and descriptors hand to OpenCV.
#include "tests/support/SourceFolder.h"
#include "vision/core/array/VArray.h"

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

namespace keypoint_photos {

// building.jpg (868 x 600), kept with the tests.
inline TavikVisionLib::VArray building()
{
    const QImage q(inq_source_path("/tests/data/photos/building.jpg"));
    return TavikVisionLib::VArray(q);
}

inline cv::Mat grey_bytes(const TavikVisionLib::VArray& colour)
{
    return colour.inq_rgb_to_gray().to_cv_mat_uchar();
}

}  // namespace keypoint_photos
