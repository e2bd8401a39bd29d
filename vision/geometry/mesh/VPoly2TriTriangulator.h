#pragma once
// VPoly2TriTriangulator: the alternative triangulator, chosen for new meshes
// only while VMesh::set_use_poly2tri is on. It keeps every vertex as it was
// passed in (no merging: each add makes a vertex, and a segment also makes
// one vertex per earlier segment it meets) and runs the whole constrained
// Delaunay triangulation in triangulate, on CGAL. Triangle order is the
// library's; failures of the library are reported and leave no triangles.

#include "vision/geometry/mesh/VTriangulator.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <vector>

namespace TavikVisionLib {

class VPoly2TriTriangulator : public VTriangulator {
public:
    VPoly2TriTriangulator(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c, const VPoint2D& d);
    ~VPoly2TriTriangulator() override;

    void add_point(const VPoint2D& p) override;
    void add_edge(const VLineSegment2D& s) override;
    void triangulate() override;
    // The triangles of the last triangulate, counter-clockwise.
    std::vector<VIndexTriple> inq_triangles() override;
    // Each edge of those triangles once, in order of first appearance.
    std::vector<VIndexPair> inq_edges() override;
    VPoint2DVec inq_points() override;

private:
    struct Constraint {
        int first = 0;
        int last = 0;
        // Vertices met along the way, with their parameter from first (0) to
        // last (1).
        std::vector<std::pair<double, int>> splits;
    };

    int add_library_point(const VPoint2D& p);

    VPoint2DVec points;
    std::vector<VLineSegment2D> segments;
    std::vector<Constraint> constraints;
    std::vector<VIndexTriple> triangles;
};

}  // namespace TavikVisionLib
