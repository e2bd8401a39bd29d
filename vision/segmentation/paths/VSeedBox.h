#pragma once
// VGeodesicSeed and VSeedBox: what the two seeded binary segmenters share.
// A seed is one labelled pixel in whole-image coordinates; the box is the
// rectangle of the image that a segmenter labels, with the linear index
// r * width + c of its pixel (r, c).

#include "vision/core/array/VArray.h"
#include "vision/geometry/rect/VRect.h"

#include <cstdint>

namespace TavikVisionLib {

struct VGeodesicSeed {
    VGeodesicSeed(int row, int col, bool label) : row(row), col(col), label(label) {}

    int32_t row = 0;  // image y
    int32_t col = 0;  // image x
    bool label = false;  // true for label 1
};

struct VSeedBox {
    // The rectangle's corners truncated toward zero; an empty rectangle
    // stands for the whole image. The part outside the image is cut off.
    VSeedBox(const VArray& image, const VRect& rect);

    int inq_count() const { return width * height; }
    bool contains(const VGeodesicSeed& seed) const
    {
        return seed.row >= top && seed.row < top + height && seed.col >= left && seed.col < left + width;
    }
    int index_of(const VGeodesicSeed& seed) const { return (seed.row - top) * width + (seed.col - left); }
    // The summed squared difference over every layer of the image between
    // box pixels (r, c) and (r2, c2).
    double colour_difference(const VArray& image, int r, int c, int r2, int c2) const;

    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

}  // namespace TavikVisionLib
