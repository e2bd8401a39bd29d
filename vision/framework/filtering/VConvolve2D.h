#pragma once
// VConvolve2D: same-size two-dimensional convolution of an image with a
// small kernel. The kernel is mirrored in both axes (a true convolution, not
// a correlation) and centred at (kernel rows / 2, kernel columns / 2); the
// image counts as zero outside, with no renormalisation of the missing taps.
// Sums run in double precision; bytes count as their values 0 to 255. Only
// the first layer of a multi-layer input is filtered.
//
// Buffers are row by row, element (row, column) at row x width + column;
// kernels given as plain numbers are row by row as well (9 for 3 x 3, 25 for
// 5 x 5). With the kernel 1, 0, -1 / 2, 0, -2 / 1, 0, -1 the result is the
// derivative along increasing column index.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VImage;

// Buffers: width x height inputs into the caller's width x height doubles,
// with a kernel of kernel_rows x kernel_cols numbers.
void VConvolve2D(const double* input, int width, int height, const double* kernel, int kernel_cols,
                 int kernel_rows, double* output);
void VConvolve2D(const unsigned char* input, int width, int height, const double* kernel, int kernel_cols,
                 int kernel_rows, double* output);
// Buffers with a 3 x 3 kernel of 9 numbers.
void VConvolve2D(const double* input, int width, int height, const double* kernel9, double* output);
void VConvolve2D(const unsigned char* input, int width, int height, const double* kernel9, double* output);

// Into the caller's array, which must have the input's rows and columns (its
// first layer receives the result); a mismatch, an empty kernel or a kernel
// side other than 3 or 5 is reported and gives false.
bool VConvolve2D(const VArray& input, const VArray& kernel, VArray& output);
bool VConvolve2D(const VImage& input, const VArray& kernel, VArray& output);
// kernel_side 3 (9 numbers) or 5 (25 numbers).
bool VConvolve2D(const VArray& input, const double* kernel, int kernel_side, VArray& output);
bool VConvolve2D(const VImage& input, const double* kernel9, VArray& output);

// A copy of the input whose first layer holds the result.
VArray VConvolve2D(const VArray& input, const double* kernel9);
// Zeros of the image's rows, columns and layers, the result in layer 0.
VArray VConvolve2D(const VImage& input, const double* kernel9);

}  // namespace TavikVisionLib
