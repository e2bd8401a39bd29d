#pragma once
// VCannyEdges: the Canny edge map of an array or a colour image, 255 on
// edges and 0 elsewhere, of the input's rows and columns. A matrix is taken
// as 8-bit grey as it stands; a colour array is made grey first. Hysteresis
// runs between threshold and threshold x ratio, on Sobel gradients of the
// given aperture with the L1 gradient norm.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VCannyEdges {
public:
    VCannyEdges() = default;
    // The given lower threshold, ratio and aperture 3.
    explicit VCannyEdges(int threshold) : threshold(threshold) {}

    VArray detect(const VArray& input) const;

    int threshold = 30;     // lower hysteresis threshold
    int ratio = 3;          // upper threshold = threshold x ratio
    int aperture_size = 3;  // Sobel aperture
};

VArray VCannyEdgeMap(const VArray& input, int threshold, int ratio, int aperture_size);

}  // namespace TavikVisionLib
