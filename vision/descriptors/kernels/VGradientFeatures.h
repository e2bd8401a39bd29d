#pragma once
// Gradient features of VArray images (rows x cols x layers doubles): the
// entry points over the single-precision kernels of VGradientKernels.h and
// VOrientationHistogram.h. Each converts the image to the kernels' column
// layout in floats, runs the kernels and returns fresh arrays of doubles.
//
// Differences need two rows and two columns: a smaller image is reported
// and gives empty results, and so does a cell side below 1.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

// Per-layer x and y derivatives (rows x cols x layers each).
bool gradient_components(const VArray& image, VArray& gx, VArray& gy);
// The same for one plane of doubles stored row by row (at least two rows
// and two columns, not checked), into the caller's planes.
void gradient_components_of_plane(const double* plane, int rows, int cols, double* gx, double* gy);
// The magnitude of the strongest layer's gradient (rows x cols); its
// orientation in [0, pi) when or_in_zero_pi, else in [0, 2 pi).
VArray gradient_magnitude_orientation(const VArray& image, VArray& orientation, bool or_in_zero_pi);
// (rows / bin_size) x (cols / bin_size) x n_orients cell histograms.
VArray grad_hist_features(const VArray& image, int bin_size, int n_orients, bool soft_bin, bool or_in_zero_pi);
// Cells x 4 n_orients: the four block normalisations of every cell.
VArray hog_features(const VArray& image, int bin_size, int n_orients, bool soft_bin, bool or_in_zero_pi,
                    float clip_hog_threshold);
// Cells x (3 n_orients + 5): signed, unsigned and texture channels, then a
// zero layer.
VArray fhog_features(const VArray& image, int bin_size, int n_orients, float clip_hog_threshold);

}  // namespace TavikVisionLib
