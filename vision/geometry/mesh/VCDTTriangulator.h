#pragma once
// VCDTTriangulator: the triangulator every VMesh uses unless the process-wide
// choice says otherwise, over the library's own constrained Delaunay mesh.
// The mesh is complete after every addition, so triangulate has nothing to
// do. Points within 1e-6 of a vertex merge with it; a point outside the frame
// is dropped; a segment adds its ends and one vertex per earlier constraint
// it crosses.

#include "vision/geometry/mesh/VTriangulator.h"

#include <memory>

namespace TavikVisionLib {

class CDMesh;

class VCDTTriangulator : public VTriangulator {
public:
    VCDTTriangulator(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c, const VPoint2D& d);
    ~VCDTTriangulator() override;

    void add_point(const VPoint2D& p) override;
    void add_edge(const VLineSegment2D& s) override;
    void triangulate() override;
    // Newest edges first; a triangle found through an edge's second
    // direction is listed clockwise.
    std::vector<VIndexTriple> inq_triangles() override;
    // Newest first.
    std::vector<VIndexPair> inq_edges() override;
    // As passed in (a vertex moved onto a constrained edge keeps its given
    // coordinates here).
    VPoint2DVec inq_points() override;

private:
    std::unique_ptr<CDMesh> mesh;
};

}  // namespace TavikVisionLib
