#pragma once
// Direct resampling of images by affine and projective maps through OpenCV
// (bilinear, outliers filled with a constant 0), shared by the parametric
// transforms. The map matrices are the forward maps from the input image
// into the output box; the box (angle 0) gives the output size, ceil(width)
// x ceil(height), and its top-left corner the output's origin. Callers
// check the box's angle and the image's shape first.

#include <opencv2/core/mat.hpp>

namespace TavikVisionLib {

class VArray;
class VImage;
class VRect;

namespace transform_resample {

// Planar layers to an interleaved 32-bit float matrix and back, row bands
// on the program's workers. Up to four layers.
cv::Mat array_to_float_mat(const VArray& image);
VArray float_mat_to_array(const cv::Mat& m);

// m: a11, a12, x_offset, a21, a22, y_offset.
VArray warp_affine(const VArray& image, const double m[6], const VRect& box);
VImage warp_affine(const VImage& image, const double m[6], const VRect& box);
cv::Mat warp_affine(const cv::Mat& image, const double m[6], const VRect& box);
// h: the 3 x 3 matrix, row-major.
VArray warp_perspective(const VArray& image, const double h[9], const VRect& box);
cv::Mat warp_perspective(const cv::Mat& image, const double h[9], const VRect& box);

}  // namespace transform_resample

}  // namespace TavikVisionLib
