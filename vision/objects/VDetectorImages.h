#pragma once
// Image preparation shared by the object detectors: grey copies of arrays
// and 8-bit images, scaling, the mirrored crop that pads a photo, the
// content under a rotated rectangle, and the face data folder's path tests.

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"

namespace TavikVisionLib {

class VRect;

namespace detector_images {

// One grey layer from the three colour layers of an array:
// floor(0.2989 R + 0.587 G + 0.114 B). Other arrays are copied.
VArray grey_of(const VArray& image);

// One grey layer of an 8-bit image: (77 R + 154 G + 25 B) / 256 for three
// layers, a copy of a one-layer or empty image; other layer counts are
// reported and give an empty image.
VImage grey_of(const VImage& image);

// The image warped by a scaling to (columns x factor, rows x factor); a
// factor of 1 leaves it unchanged, a factor not above 0 gives an empty image.
void rescale(VImage& image, double factor);

// The upright rectangle's content (truncated width x height): pixel (i, j)
// is the source pixel at (top + i, left + j), positions outside the source
// reflected back into it at each border (the border pixel repeated), over
// and over for large distances.
VImage crop_mirrored(const VImage& image, const VRect& rect);

// The content under a rectangle: an upright one is cut with zeros outside
// the image, a rotated one resampled upright through the Euclidean map of
// its corners onto the upright box of its size.
VImage data_in_rect(const VImage& image, const VRect& rect);

// True when the path is not empty and names an existing folder.
bool dir_exists(const VString& path);
// The path ending in a separator ("/" appended unless it ends in "/" or "\").
VString add_trailing_separator(const VString& path);

}  // namespace detector_images

}  // namespace TavikVisionLib
