// Affine and projective resampling of vision images through OpenCV.
#include "vision/geometry/transform/VTransform2DResample.h"

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VParallel.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/rect/VRect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

namespace TavikVisionLib {
namespace transform_resample {

namespace {

// Bilinear sampling, and output pixels whose source lies outside the input
// take the border value.
constexpr int warp_flags = cv::INTER_LINEAR | cv::WARP_FILL_OUTLIERS;

cv::Size output_size(const VRect& box)
{
    return cv::Size(std::max(0, VCeil(box.width)), std::max(0, VCeil(box.height)));
}

// The forward map followed by the move of the box's corner to the origin.
cv::Mat affine_map(const double m[6], const VRect& box)
{
    // Taking the corner off the offsets makes output pixel (0, 0) show the box's top-left point.
    // With m[2] = 5 and a corner at x = 3, the stored offset is 2. The subtraction runs in double
    // and only its result is narrowed to float.
    const VPoint2D tl = box.inq_top_left();
    cv::Mat map(2, 3, CV_32F);
    map.at<float>(0, 0) = float(m[0]);
    map.at<float>(0, 1) = float(m[1]);
    map.at<float>(0, 2) = float(m[2] - tl.x);
    map.at<float>(1, 0) = float(m[3]);
    map.at<float>(1, 1) = float(m[4]);
    map.at<float>(1, 2) = float(m[5] - tl.y);
    return map;
}

// Multiplies H from the left by the translation that takes the box's corner to the origin. The
// corner has to be taken off whole rows, not just the last column, because the division by w comes
// afterwards: x' - tl.x = (row 0 - tl.x * row 2) / w.
cv::Mat perspective_map(const double h[9], const VRect& box)
{
    const VPoint2D tl = box.inq_top_left();
    cv::Mat map(3, 3, CV_32F);
    for (int c = 0; c < 3; ++c) {
        map.at<float>(0, c) = float(h[c] - tl.x * h[6 + c]);
        map.at<float>(1, c) = float(h[3 + c] - tl.y * h[6 + c]);
        map.at<float>(2, c) = float(h[6 + c]);
    }
    return map;
}

// Layer groups of at most four channels (OpenCV's warps take up to four).
template <class Warp>
VArray warp_array(const VArray& image, const cv::Size& size, Warp&& warp)
{
    const int layers = std::max(1, image.inq_no_layers());
    if (size.width == 0 || size.height == 0)
        return VArray();
    // Up to four layers travel through one interleaved matrix and one warp. With five or more,
    // each layer is warped alone as a single-channel matrix.
    if (layers <= 4)
        return float_mat_to_array(warp(array_to_float_mat(image)));
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    VArray result(size.height, size.width, layers);
    for (int l = 0; l < layers; ++l) {
        VArray layer(rows, cols);
        // Layers are stored one after another, so a layer is a single run of rows * cols values
        // and can be copied as a block. The copy back relies on the warp returning exactly
        // size.height x size.width values.
        std::copy(image.inq_data_ptr(0, 0, l), image.inq_data_ptr(0, 0, l) + int64_t(rows) * cols,
                  layer.inq_data_ptr());
        const VArray warped = float_mat_to_array(warp(array_to_float_mat(layer)));
        std::copy(warped.inq_data_ptr(), warped.inq_data_ptr() + warped.inq_count(), result.inq_data_ptr(0, 0, l));
    }
    return result;
}

}  // namespace

cv::Mat array_to_float_mat(const VArray& image)
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    const int layers = std::max(1, image.inq_no_layers());
    cv::Mat m(rows, cols, CV_32FC(layers));
    // The distance between the same pixel in neighbouring layers, in 64 bits so that the product
    // of two ints cannot overflow.
    const int64_t plane = int64_t(rows) * cols;
    const double* in = image.inq_data_ptr();
    const int threads = VParallelThreads(plane * layers, v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    // Each row of the matrix is written by one iteration alone, so the bands need no locking.
    for (int r = 0; r < rows; ++r) {
        float* out = m.ptr<float>(r);
        const double* row = in + int64_t(r) * cols;
        if (layers == 1) {
            for (int c = 0; c < cols; ++c)
                out[c] = float(row[c]);
        } else {
            for (int l = 0; l < layers; ++l) {
                // Planar to interleaved: in a 2 x 3 image of 3 layers (plane 6), row 1, column 2,
                // layer 1 is read from in[3 + 6 + 2] = in[11] and written to out[2 * 3 + 1] =
                // out[7] of row 1.
                const double* layer = row + l * plane;
                for (int c = 0; c < cols; ++c)
                    out[c * layers + l] = float(layer[c]);
            }
        }
    }
    return m;
}

// The inverse of array_to_float_mat. The matrix must have 32-bit float elements, since its rows
// are read as float without a check.
VArray float_mat_to_array(const cv::Mat& m)
{
    const int rows = m.rows, cols = m.cols, layers = m.channels();
    if (rows == 0 || cols == 0)
        return VArray();
    // The array can start uninitialised because the loops below write each row, column and layer.
    VArray result = VArray::uninitialised_array(rows, cols, layers);
    const int64_t plane = int64_t(rows) * cols;
    double* out = result.inq_data_ptr();
    const int threads = VParallelThreads(plane * layers, v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int r = 0; r < rows; ++r) {
        const float* in = m.ptr<float>(r);
        double* row = out + int64_t(r) * cols;
        if (layers == 1) {
            for (int c = 0; c < cols; ++c)
                row[c] = double(in[c]);
        } else {
            for (int l = 0; l < layers; ++l) {
                double* layer = row + l * plane;
                for (int c = 0; c < cols; ++c)
                    layer[c] = double(in[c * layers + l]);
            }
        }
    }
    return result;
}

VArray warp_affine(const VArray& image, const double m[6], const VRect& box)
{
    const cv::Size size = output_size(box);
    const cv::Mat map = affine_map(m, box);
    // The map and size are built once and captured by reference, so all layers go through the same
    // geometry even when warp_array calls this several times.
    return warp_array(image, size, [&](const cv::Mat& in) {
        cv::Mat out;
        // The flags lack WARP_INVERSE_MAP, so OpenCV takes the map as input to output and inverts
        // it itself. Passing an already inverted matrix would undo the intended motion.
        cv::warpAffine(in, out, map, size, warp_flags, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return out;
    });
}

// Warps the 8-bit matrix directly, without the float conversion the array overload needs. An empty
// box or image gives an empty image before OpenCV is reached.
VImage warp_affine(const VImage& image, const double m[6], const VRect& box)
{
    const cv::Size size = output_size(box);
    if (size.width == 0 || size.height == 0 || image.inq_is_empty())
        return VImage();
    cv::Mat out;
    cv::warpAffine(image.to_cv_mat_uchar(), out, affine_map(m, box), size, warp_flags, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return VImage(out);
}

cv::Mat warp_affine(const cv::Mat& image, const double m[6], const VRect& box)
{
    const cv::Size size = output_size(box);
    // The empty result still carries the input's type, so a caller that looks at type() sees the
    // same one as after a real warp.
    if (size.width == 0 || size.height == 0 || image.empty())
        return cv::Mat(0, 0, image.type());
    cv::Mat out;
    cv::warpAffine(image, out, affine_map(m, box), size, warp_flags, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

VArray warp_perspective(const VArray& image, const double h[9], const VRect& box)
{
    const cv::Size size = output_size(box);
    const cv::Mat map = perspective_map(h, box);
    // As in the affine overload, one map serves each call that warp_array makes, be it for all
    // layers together or for one at a time.
    return warp_array(image, size, [&](const cv::Mat& in) {
        cv::Mat out;
        cv::warpPerspective(in, out, map, size, warp_flags, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return out;
    });
}

cv::Mat warp_perspective(const cv::Mat& image, const double h[9], const VRect& box)
{
    // The same early exit as the affine matrix overload: nothing to draw or nothing to read gives
    // a 0 x 0 matrix of the input's type.
    const cv::Size size = output_size(box);
    if (size.width == 0 || size.height == 0 || image.empty())
        return cv::Mat(0, 0, image.type());
    cv::Mat out;
    cv::warpPerspective(image, out, perspective_map(h, box), size, warp_flags, cv::BORDER_CONSTANT,
                        cv::Scalar::all(0));
    return out;
}

}  // namespace transform_resample
}  // namespace TavikVisionLib
