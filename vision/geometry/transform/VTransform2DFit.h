#pragma once
// Closed-form fits shared by the planar transforms: the input check of every
// array fit, the least-squares rotation and translation, the least-squares
// affine map and the four-point homography of the unit square.

#include <array>

namespace TavikVisionLib {

class VArray;

namespace transform_fit {

// Source and target must be matching 2 x N arrays (at most two dimensions)
// with N at least min_points; otherwise the matching message is reported
// and false returned.
bool check_arrays(const VArray& from, const VArray& to, int min_points, const char* shape_message,
                  const char* count_message);

struct Euclidean {
    double angle = 0.0;
    double x_offset = 0.0;
    double y_offset = 0.0;
};
// Least squares over two or more pairs (checked by the caller); two pairs
// get a third point each, off the segment's middle, so that the rotation
// is fixed. The angle is that of the best rotation even where a reflection
// would fit the points better.
Euclidean fit_euclidean(const VArray& from, const VArray& to);

// a11, a12, x_offset, a21, a22, y_offset by least squares over three or
// more pairs, in double precision.
std::array<double, 6> fit_affine(const VArray& from, const VArray& to);

}  // namespace transform_fit

}  // namespace TavikVisionLib
