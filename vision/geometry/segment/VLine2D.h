#pragma once
// VLine2D: a line in implicit form a x + b y + c = 0, with crossings,
// distances and projections. Only (a, b) not both 0 describe a line.
// Normalised lines are divided by sqrt(a^2 + b^2 + c^2) and signed so that
// a > 0, or a == 0 and b > 0; equal lines compare equal in that form.
#include "vision/geometry/point/VPoint2D.h"

namespace TavikVisionLib {

class VLineSegment2D;

class VLine2D {
public:
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;

    VLine2D() = default;
    VLine2D(double a_, double b_, double c_) : a(a_), b(b_), c(c_) {}
    // The line through the segment's two ends.
    explicit VLine2D(const VLineSegment2D& s);
    VLine2D(const VPoint2D& p1, const VPoint2D& p2);

    // A missing (0, 0) for parallel lines.
    VPoint2D inq_intersection(const VLine2D& other) const;
    double inq_distance(const VPoint2D& p) const;
    // The foot of the perpendicular from p.
    VPoint2D inq_closest_point(const VPoint2D& p) const;
    bool is_vertical() const { return b == 0.0; }
    bool is_horizontal() const { return a == 0.0; }
    bool is_parallel(const VLine2D& other) const;
    bool is_perpendicular(const VLine2D& other) const { return a * other.a + b * other.b == 0.0; }
    VLine2D inq_normalised() const;
    void normalise();
    bool operator==(const VLine2D& other) const;
    bool operator!=(const VLine2D& other) const { return !(*this == other); }
};

}  // namespace TavikVisionLib
