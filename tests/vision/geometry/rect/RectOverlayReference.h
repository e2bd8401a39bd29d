#pragma once
// Boost.Geometry's polygon overlay of two rectangles' corners, the reference
// for their intersection and union areas. Compiled in its own file: the
// overlay's templates cost more to build than the tests that use it.
#include "vision/geometry/rect/VRect.h"

namespace rect_overlay_reference {

// The area of the intersection (or else the union) of the two rectangles.
double overlay_area(const TavikVisionLib::VRect& a, const TavikVisionLib::VRect& b, bool intersection);

}  // namespace rect_overlay_reference
