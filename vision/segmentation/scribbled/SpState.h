#pragma once
// SpState: one superpixel's user label, the scribble points that fixed it
// and the superpixel of the original segmentation it descends from.
//
// Persistent form (big-endian): int32 label, int32 source_sp, int32 point
// count n, then n pairs of float32 x, y.

#include "vision/geometry/point/VPoint2D.h"

#include <vector>

class ZRStream;
class ZWStream;

namespace TavikVisionLib {

struct SpState {
    SpState() = default;
    SpState(int label, int source_sp) : label(label), source_sp(source_sp) {}
    SpState(int label, int source_sp, std::vector<VPoint2D> points)
        : label(label), points(std::move(points)), source_sp(source_sp)
    {
    }

    void add_points(const std::vector<VPoint2D>& more);
    // Removes every stored point closer than 1e-10 to p; with none left the
    // label becomes -1. Returns the number of points left.
    int remove_point(const VPoint2D& p);
    // For each given point the first stored point closer than 1e-10 to it.
    int remove_points(const std::vector<VPoint2D>& list);

    void write(ZWStream& stream) const;
    // False when the stream ends early or the point count is negative; the
    // count is bounded by the bytes that arrive.
    bool read(ZRStream& stream);

    bool operator==(const SpState& other) const;

    int label = -1;  // -1: no explicit label
    std::vector<VPoint2D> points;
    int source_sp = -1;
};

}  // namespace TavikVisionLib
