#pragma once
// VConfidenceMapBase: the evidence for one point of a shape, handed to the
// shape models' fit: its best position and its confidence and likelihood at
// any position. Detectors and tests implement it.

#include "vision/geometry/point/VPoint2D.h"

namespace TavikVisionLib {

class VConfidenceMapBase {
public:
    virtual ~VConfidenceMapBase() = default;
    virtual VPoint2D inq_best_position() const = 0;
    // The shape models pass flag 0.
    virtual double inq_confidence(const VPoint2D& point, int flag) const = 0;
    // Positive.
    virtual double inq_likelihood(const VPoint2D& point) const = 0;
    double inq_likelihood(double x, double y) const { return inq_likelihood(VPoint2D(x, y)); }
};

}  // namespace TavikVisionLib
