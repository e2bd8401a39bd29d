#pragma once
// VPreprocGabor: a bank of complex Gabor filters, each applied as two
// recursive (infinite impulse response) passes, first along the rows and
// then along the columns, so that a filter's cost does not grow with its
// size. Each pass is a third-order recursive Gaussian whose coefficients are
// rotated by the filter's frequency along that direction.

#include "vision/core/array/VArray.h"

#include <vector>

namespace TavikVisionLib {

// The coefficients of the recursive Gaussian of a given deviation.
struct VGaborRecursion {
    double q = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, B = 0.0;
    static VGaborRecursion of(double sigma);
};

class VPreprocGabor {
public:
    VPreprocGabor() = default;

    // A rows x columns x 2N array: layer 2i the real and layer 2i + 1 the
    // imaginary response of filter i (deviation sd_i, orientation theta_i,
    // angular frequency 2 pi / (sd_i x no_wavelength_per_sd)). A failure is
    // reported and gives an empty array.
    VArray compute(const VArray& image, const VArray& sd, const VArray& orientation, double no_wavelength_per_sd);
    VArray compute(const VArray& image, double sd, double orientation, double no_wavelength_per_sd);

private:
    void filter_image(const VArray& image);
    // One complex line: real input (imag null) or complex input, at a
    // stride, written into out_re / out_im at the same stride.
    void filter_line(const double* x, int n, int stride, double omega, double sigma, double* out_re, double* out_im);
    void filter_line_complex(double* re, double* im, int n, int stride, double omega, double sigma);
    void run_line(const double* x_re, const double* x_im, int n, int stride, double omega, double sigma,
                  double* out_re, double* out_im);

    VArray* output = nullptr;
    std::vector<double> line_re, line_im;
    VArray frequencies, orientations, deviations;
    int cols = 0, rows = 0;
};

}  // namespace TavikVisionLib
