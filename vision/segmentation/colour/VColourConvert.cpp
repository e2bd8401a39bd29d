#include "vision/segmentation/colour/VColourConvert.h"

#include "vision/core/diagnostics/VError.h"

#include <opencv2/imgproc.hpp>

namespace TavikVisionLib {

namespace {

// OpenCV's conversion code of each type below "none".
const int opencv_codes[] = {4,  4,  32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 44, 45, 50,
                            51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 82, 83, 84, 85};

}  // namespace

VArray VColourConvert::convert(const VArray& image, uint32_t type) const
{
    if (image.inq_no_layers() != 3 || image.inq_no_dims() > 3) {
        VError("VColourConvert::convert -- input array must have three layers");
        return VArray();
    }
    if (type == none)
        return image;
    if (type > none) {
        VError("VColourConvert::convert -- unknown conversion type %u\n", unsigned(type));
        return VArray();
    }
    // The raster holds layer 2 - c in channel c; exchanged, channel c holds
    // layer c, which is the order the conversion's name states.
    cv::Mat raster = image.to_cv_mat_uchar();
    cv::cvtColor(raster, raster, cv::COLOR_BGR2RGB);
    cv::Mat result;
    cv::cvtColor(raster, result, opencv_codes[type]);
    cv::cvtColor(result, result, cv::COLOR_RGB2BGR);
    return VArray(result);
}

}  // namespace TavikVisionLib
