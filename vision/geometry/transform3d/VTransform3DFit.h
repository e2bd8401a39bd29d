#pragma once
// What the fits of the transforms of space share: the input check and the
// least-squares rotation between two centred point sets.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

namespace transform3d_fit {

// Source and target must be matching 3 x N arrays (at most two
// dimensions); otherwise shape_message is reported and false returned.
bool check_shapes(const VArray& from, const VArray& to, const char* shape_message);

struct RotationFit {
    VArray rotation;              // 3 x 3
    double from_centroid[3] = {};
    double to_centroid[3] = {};
};
// The column means of both sets and the orthogonal R that best maps the
// source, centred on its mean, onto the target, centred on its own:
// R = U W from the decomposition of sum_i (t_i - ct)(s_i - cs)^T. No
// determinant correction: mirrored data give a reflection. Two passes over
// the points, without centred copies.
RotationFit fit_rotation(const VArray& from, const VArray& to);

// U V^T of the 3 x 3 matrix's decomposition, in double precision (the
// array's own 3 x 3 decomposition works in single precision, far from what
// a fit to many points can resolve). No determinant correction.
VArray nearest_orthogonal(const VArray& m);

}  // namespace transform3d_fit

}  // namespace TavikVisionLib
