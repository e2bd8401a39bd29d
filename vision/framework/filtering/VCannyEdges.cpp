/*
 * Runs OpenCV's Canny on an 8-bit grey copy of the input and copies the byte edge map into an
 * array of doubles; the method only passes its settings to the free function.
 */
#include "vision/framework/filtering/VCannyEdges.h"

#include <opencv2/imgproc.hpp>

namespace TavikVisionLib {

VArray VCannyEdges::detect(const VArray& input) const
{
    return VCannyEdgeMap(input, threshold, ratio, aperture_size);
}

VArray VCannyEdgeMap(const VArray& input, int threshold, int ratio, int aperture_size)
{
    const cv::Mat grey = input.inq_is_matrix() ? input.to_cv_mat_uchar() : input.inq_rgb_to_gray().to_cv_mat_uchar();
    if (grey.empty())
        return VArray();
    cv::Mat edges;
    // With the default settings the thresholds are 30 and 30 x 3 = 90.
    cv::Canny(grey, edges, double(threshold), double(threshold) * double(ratio), aperture_size, false);
    VArray result(edges.rows, edges.cols);
    for (int r = 0; r < edges.rows; ++r) {
        const unsigned char* row = edges.ptr<unsigned char>(r);
        double* out = result.inq_data_ptr(r, 0);
        for (int c = 0; c < edges.cols; ++c)
            out[c] = row[c];
    }
    return result;
}

}  // namespace TavikVisionLib
