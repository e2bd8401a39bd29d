/*
 * Builds starting shapes by estimating a similarity from image to model frame and carrying mean
 * points back through its inverse. The similarity is handed back through a reference, so callers
 * can go on from the same transform that placed the points. The remaining helpers read map
 * evidence, unpack columns and list index pairs.
 */
#include "vision/learning/shape/VShapeStarts.h"

#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include <cmath>

namespace TavikVisionLib {

VPoint2DVec VShapeBestPositions(const std::vector<VConfidenceMapBase*>& maps)
{
    VPoint2DVec best;
    best.reserve(maps.size());
    for (const VConfidenceMapBase* map : maps)
        best.push_back(map->inq_best_position());
    return best;
}

VPoint2DVec VShapeTwoPointStart(const VPoint2DVec& q, const VPoint2DVec& mean, int a, int b,
                                VTransform2DSim& similarity)
{
    // Each column holds one anchor, x in row 0 and y in row 1. Two point pairs are just enough to
    // fix a similarity's rotation, scale and shift.
    VArray from(2, 2), to(2, 2);
    const int anchors[2] = {a, b};
    for (int c = 0; c < 2; ++c) {
        const VPoint2D& p = q[size_t(anchors[c])];
        const VPoint2D& m = mean[size_t(anchors[c])];
        from.set(0, c, p.x);
        from.set(1, c, p.y);
        to.set(0, c, m.x);
        to.set(1, c, m.y);
    }
    similarity.compute(from, to);
    const VTransform2DSim back = similarity.invert_new();
    VPoint2DVec start(q);
    for (size_t k = 0; k < start.size(); ++k) {
        if (int(k) == a || int(k) == b)
            continue;
        start[k] = back.apply(mean[k]);
        // Set after the assignment, which replaces the whole point, flag included.
        start[k].set_flag = true;
    }
    return start;
}

VPoint2DVec VShapeFillFromMean(const VPoint2DVec& shape, const VPoint2DVec& mean, VTransform2DSim& similarity)
{
    similarity.compute_from_point_vector(shape, mean);
    const VTransform2DSim back = similarity.invert_new();
    VPoint2DVec result(shape);
    // Points beyond the end of the mean have nothing to be filled from and stay unset.
    for (size_t i = 0; i < result.size() && i < mean.size(); ++i) {
        if (result[i].set_flag)
            continue;
        result[i] = back.apply(mean[i]);
        result[i].set_flag = true;
    }
    return result;
}

double VShapeLogLikelihood(const VConfidenceMapBase& map, double x, double y)
{
    return std::log(map.inq_probability(VPoint2D(x, y)));
}

VPoint2DVec VShapeColumnToPoints(const VArray& column)
{
    // Integer division drops an unpaired last value: 5 values give 2 points.
    const int n = column.inq_count() / 2;
    VPoint2DVec points;
    points.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        points.push_back(VPoint2D(column.inq(2 * i), column.inq(2 * i + 1)));
    return points;
}

std::vector<std::pair<int, int>> VShapeIndexPairs(int m)
{
    std::vector<std::pair<int, int>> pairs;
    // For m = 3 this gives (0, 1), (0, 2), (1, 2), in general m(m - 1)/2 pairs; below two indices
    // the list is empty.
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j)
            pairs.emplace_back(i, j);
    return pairs;
}

}  // namespace TavikVisionLib
