#pragma once
// Starting shapes and map evidence shared by the shape models: the maps'
// best positions, the two-point start that places the model's mean shape by
// two anchor points, the log likelihood of a point under its map, and the
// conversion between point vectors and interleaved shape columns.

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VConfidenceMapBase;
class VTransform2DSim;

// Map i's best position, for every map in order.
VPoint2DVec VShapeBestPositions(const std::vector<VConfidenceMapBase*>& maps);

// The similarity taking the anchors a and b of q onto the same points of
// mean (image frame to model frame) into similarity; every other point k
// becomes the inverse similarity applied to mean point k, the anchors keep
// their values.
VPoint2DVec VShapeTwoPointStart(const VPoint2DVec& q, const VPoint2DVec& mean, int a, int b,
                                VTransform2DSim& similarity);

// The shape with every unset point i replaced by the inverse similarity
// applied to mean point i; the similarity (image frame to model frame) is
// estimated from the set points onto their mean points (the identity, after
// a report, with fewer than two). Set points keep their values.
VPoint2DVec VShapeFillFromMean(const VPoint2DVec& shape, const VPoint2DVec& mean, VTransform2DSim& similarity);

// The natural logarithm of the map's probability of the point.
double VShapeLogLikelihood(const VConfidenceMapBase& map, double x, double y);

// The points of an interleaved column x0, y0, x1, y1, ..., all set.
VPoint2DVec VShapeColumnToPoints(const VArray& column);

// The pairs (i, j), i < j, of m indices in the order (0, 1), (0, 2), ...,
// (m - 2, m - 1).
std::vector<std::pair<int, int>> VShapeIndexPairs(int m);

}  // namespace TavikVisionLib
