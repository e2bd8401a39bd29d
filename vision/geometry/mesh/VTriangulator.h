#pragma once
// VTriangulator: the triangulator behind VMesh. It is made over four frame
// corners in positive orientation (an image's top-left, top-right,
// bottom-right and bottom-left with y down), takes points and constraint
// segments inside the frame, and hands back triangles and edges as indices
// into its vertex list. Indices 0..3 are the frame corners in the order
// given; every later vertex takes the next index.

#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VLineSegment2D;

struct VIndexTriple {
    int i0 = 0;
    int i1 = 0;
    int i2 = 0;

    bool operator==(const VIndexTriple& t) const { return i0 == t.i0 && i1 == t.i1 && i2 == t.i2; }
};

struct VIndexPair {
    int i0 = 0;
    int i1 = 0;

    bool operator==(const VIndexPair& p) const { return i0 == p.i0 && i1 == p.i1; }
};

class VTriangulator {
public:
    virtual ~VTriangulator() = default;
    virtual void add_point(const VPoint2D& p) = 0;
    // A constraint from point_1 to point_2.
    virtual void add_edge(const VLineSegment2D& s) = 0;
    // Finishes the triangulation of everything added so far.
    virtual void triangulate() = 0;
    virtual std::vector<VIndexTriple> inq_triangles() = 0;
    // Each undirected edge once, the smaller index first.
    virtual std::vector<VIndexPair> inq_edges() = 0;
    virtual VPoint2DVec inq_points() = 0;
};

}  // namespace TavikVisionLib
