// VGaussianSmoothing: per-layer Gaussian blur with a replicated border.
#include "vision/descriptors/kernels/VGaussianSmoothing.h"

#include "vision/core/diagnostics/VError.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace TavikVisionLib {

namespace {

// Blurs planes of doubles in place with OpenCV. The four public forms differ in what they pass
// down: the image forms copy the input into result and go through blur_layers plane by plane,
// while the buffer forms reach blur_plane directly. An OpenCV exception ends here as a report, and
// callers get no status back.
void blur_plane(double* plane, int rows, int cols, int side, double sigma)
{
    if (rows <= 0 || cols <= 0)
        return;
    cv::Mat m(rows, cols, CV_64F, plane);
    try {
        cv::GaussianBlur(m, m, cv::Size(side, side), sigma, sigma, cv::BORDER_REPLICATE);
    } catch (const cv::Exception& e) {
        VError("VGaussianSmoothing -- the blur failed: %s\n", e.what());
    }
}

void blur_layers(VArray& result, const VArray& image, int side, double sigma)
{
    result = image;
    const int rows = result.inq_no_rows(), cols = result.inq_no_cols();
    // The floor of 1 avoids a division by zero for an empty image. A 4 x 5 image with 60 values
    // has 60 / 20 = 3 layers.
    const int layers = result.inq_count() / std::max(1, rows * cols);
    for (int l = 0; l < layers; ++l)
        blur_plane(result.inq_data_ptr(l * rows * cols), rows, cols, side, sigma);
}

}  // namespace

int VGaussianSmoothing::inq_kernel_side(double sigma)
{
    // OpenCV takes odd sides, hence the step up from even ones. The product is cut, not rounded:
    // sigma 1.9 gives 4.75, then 4, then 5. A sigma below 0.4 gives 0 and so side 1.
    const int side = int(2.5 * sigma);
    return side % 2 == 0 ? side + 1 : side;
}

void VGaussianSmoothing::smooth(VArray& result, const VArray& image) const
{
    blur_layers(result, image, kernel_size, sigma);
}

void VGaussianSmoothing::smooth_with_sigma(VArray& result, const VArray& image, double s) const
{
    blur_layers(result, image, inq_kernel_side(s), s);
}

void VGaussianSmoothing::smooth_buffer(double* plane, int rows, int cols) const
{
    blur_plane(plane, rows, cols, kernel_size, sigma);
}

void VGaussianSmoothing::smooth_buffer_with_sigma(double* plane, int rows, int cols, double s) const
{
    blur_plane(plane, rows, cols, inq_kernel_side(s), s);
}

}  // namespace TavikVisionLib
