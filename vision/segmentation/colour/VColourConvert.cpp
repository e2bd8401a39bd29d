/*
 * Converts a planar array of doubles by packing it into an interleaved 8-bit OpenCV raster,
 * running cvtColor, and unpacking the bytes into a new planar array. The type number indexes a
 * table of OpenCV codes, so it is checked before that lookup. Nothing is kept between calls, and
 * bad input or an OpenCV exception is reported and yields an empty array.
 */
#include "vision/segmentation/colour/VColourConvert.h"

#include "vision/core/diagnostics/VError.h"

#include <opencv2/imgproc.hpp>

namespace TavikVisionLib {

namespace {

// OpenCV's conversion code of each type below "none".
const int opencv_codes[] = {4,  4,  32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 44, 45, 50,
                            51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 82, 83, 84, 85};

// A value truncated toward zero and saturated to a byte; NaN gives 0.
inline uint8_t to_byte(double v)
{
    // Written as a negated comparison because NaN fails v > 0.0 and so lands here too.
    if (!(v > 0.0))
        return 0;
    // Large values must be caught before the cast, as converting a double beyond the range of int
    // is undefined. 254.9 passes and becomes 254.
    if (v >= 255.0)
        return 255;
    return uint8_t(int(v));
}

}  // namespace

VArray VColourConvert::convert(const VArray& image, uint32_t type) const
{
    if (image.inq_no_layers() != 3 || image.inq_no_dims() > 3) {
        VError("VColourConvert::convert -- input array must have three layers");
        return VArray();
    }
    // The table has no entry for none, so it leaves before the lookup.
    if (type == none)
        return image;
    if (type > none) {
        VError("VColourConvert::convert -- unknown conversion type %u\n", unsigned(type));
        return VArray();
    }
    // An interleaved raster whose channel c holds layer c, the order the
    // conversion's name states; values out of 0..255 saturate.
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    const int64_t plane = int64_t(rows) * cols;
    // An empty raster would make cvtColor throw; the empty shape is returned instead.
    if (plane == 0)
        return VArray(rows, cols, 3);
    cv::Mat raster(rows, cols, CV_8UC3);
    const double* in = image.inq_data_ptr();
    for (int r = 0; r < rows; ++r) {
        uint8_t* out = raster.ptr<uint8_t>(r);
        const double* l0 = in + int64_t(r) * cols;
        const double* l1 = l0 + plane;
        const double* l2 = l1 + plane;
        for (int c = 0; c < cols; ++c) {
            out[3 * c] = to_byte(l0[c]);
            out[3 * c + 1] = to_byte(l1[c]);
            out[3 * c + 2] = to_byte(l2[c]);
        }
    }
    cv::Mat converted;
    try {
        cv::cvtColor(raster, converted, opencv_codes[type]);
    } catch (const cv::Exception& e) {
        VError("VColourConvert::convert -- the conversion failed: %s\n", e.what());
        return VArray();
    }
    VArray result(rows, cols, 3);
    double* o = result.inq_data_ptr();
    for (int r = 0; r < rows; ++r) {
        // Rows are fetched through ptr, which respects the row step of the matrix.
        const uint8_t* px = converted.ptr<uint8_t>(r);
        double* o0 = o + int64_t(r) * cols;
        double* o1 = o0 + plane;
        double* o2 = o1 + plane;
        for (int c = 0; c < cols; ++c) {
            o0[c] = px[3 * c];
            o1[c] = px[3 * c + 1];
            o2[c] = px[3 * c + 2];
        }
    }
    return result;
}

}  // namespace TavikVisionLib
