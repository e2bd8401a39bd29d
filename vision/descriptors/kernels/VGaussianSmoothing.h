#pragma once
// VGaussianSmoothing: Gaussian smoothing settings and the blur itself. Every
// layer of an image (or one plane of doubles) is blurred on its own with a
// square kernel of standard deviation sigma in both directions; beyond the
// edge the edge pixel repeats. The kernel side is kernel_size, or derived
// from sigma by the blur when kernel_size is 0; the *_with_sigma forms take
// the odd side trunc(2.5 sigma), plus 1 when even (sigma 1: 3, 2: 5, 4: 11,
// 8: 21; a side of 1 copies the image).

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VGaussianSmoothing {
public:
    VGaussianSmoothing() = default;

    void smooth(VArray& result, const VArray& image) const;
    void smooth_with_sigma(VArray& result, const VArray& image, double sigma) const;
    // A rows x cols plane of doubles, row by row, blurred in place.
    void smooth_buffer(double* plane, int rows, int cols) const;
    void smooth_buffer_with_sigma(double* plane, int rows, int cols, double sigma) const;

    // The odd kernel side of the *_with_sigma forms.
    static int inq_kernel_side(double sigma);

    double sigma = 1.0;
    int kernel_size = 0;
};

}  // namespace TavikVisionLib
