#pragma once
// VByteRaster: the 8-bit OpenCV rasters of one- and three-layer image
// arrays and back, with the values of VArray::to_cv_mat_uchar and of the
// VArray constructor from a raster (truncated toward zero, low 8 bits
// kept; layer l in channel 2 - l of a three-channel raster), converted on
// OpenCV's pool by row bands for the components that hand whole photos to
// OpenCV. Other shapes go through those conversions themselves.

#include "vision/core/array/VArray.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

class VByteRaster {
public:
    static cv::Mat from_array(const VArray& image);
    static VArray to_array(const cv::Mat& raster);
};

}  // namespace TavikVisionLib
