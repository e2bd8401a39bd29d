#pragma once
// VVanishingPointDetection: vanishing points from line segments. Random
// pairs of segments propose meeting points; every segment's preference set
// (the proposals it agrees with) drives a J-linkage clustering; each
// cluster of at least three segments gives a vanishing point by least
// squares on the viewing sphere, refined until the points settle, and every
// segment then goes to the point it agrees with best. The free functions
// pick the vertical vanishing point and the horizon from the others.
//
// The random source restarts from the same seed on every call, so equal
// input gives equal output.

#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/projective/VProjLineSegment2D.h"

#include <cstdint>
#include <set>
#include <vector>

namespace TavikVisionLib {

class VArray;

// One vanishing point (image pixels, not normalised; w = 0 at infinity)
// with the segments assigned to it.
struct VVanishingPointCluster {
    std::vector<VProjLineSegment2D> segments;
    VProjPoint2D vanishing_point;
};

// A working cluster of the J-linkage: its segment indices and the
// proposals every member agrees with, one bit per proposal.
struct VPreferenceCluster {
    std::set<int> members;
    std::vector<uint64_t> preference;
};

class VVanishingPointDetection {
public:
    VVanishingPointDetection() = default;

    // Sorted by segment count, largest first; empty for fewer than two
    // segments.
    std::vector<VVanishingPointCluster> detect_vanishing_points(const std::vector<VProjLineSegment2D>& segments,
                                                                VIntrinsic k) const;
    // The segments of a default line detector, with the camera of the
    // image's size.
    std::vector<VVanishingPointCluster> detect_vanishing_points_in_image(const VArray& image) const;

    // The clusters of at least three segments, largest first.
    std::vector<VPreferenceCluster> cluster_segments(const std::vector<VProjLineSegment2D>& segments) const;
    // One vanishing point per cluster, refined and merged, with every
    // segment assigned to its best point.
    std::vector<VVanishingPointCluster> estimate_vanishing_points(const std::vector<VProjLineSegment2D>& segments,
                                                                  const std::vector<VPreferenceCluster>& clusters,
                                                                  const VIntrinsic& k) const;

    // The unit direction d closest to lying in every segment's plane
    // through the camera centre; K d unless as_direction.
    static VProjPoint2D least_squares_vanishing_point(std::vector<VProjLineSegment2D> segments, const VIntrinsic& k,
                                                      bool as_direction);

    int no_hypotheses = 500;
    double consistency_threshold = 2.0;
    int no_refinements = 10;
};

// The horizon a x + b y + c = 0, perpendicular to the vertical direction
// through the mean of the other finite vanishing points weighted by their
// segment counts; (0, 1, -cy) when there is nothing to go by.
VProjPoint2D horizon_from_vanishing_points(const std::vector<VVanishingPointCluster>& clusters, const VIntrinsic& k);
// The cluster most nearly straight above or below the principal point;
// -1 for an empty list.
int vertical_vanishing_point_index(const std::vector<VVanishingPointCluster>& clusters, double cx, double cy);
// A copy of that cluster; an empty one for an empty list.
VVanishingPointCluster vertical_vanishing_point_cluster(const std::vector<VVanishingPointCluster>& clusters,
                                                        double cx, double cy);

}  // namespace TavikVisionLib
