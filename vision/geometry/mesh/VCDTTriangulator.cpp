// VCDTTriangulator: points become sites and segments constraints of a CDMesh.
#include "vision/geometry/mesh/VCDTTriangulator.h"

#include "vision/geometry/mesh/CDMesh.h"
#include "vision/geometry/segment/VLineSegment2D.h"

namespace TavikVisionLib {

namespace {
// Distance in the coordinate units of the points, handed to InsertSite alone; segment ends go
// through InsertEdge without it. A site 5e-7 from an existing vertex merges, one 1e-5 away becomes
// a vertex of its own.
constexpr double merge_distance = 1e-6;
}

VCDTTriangulator::VCDTTriangulator(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c, const VPoint2D& d)
    : mesh(std::make_unique<CDMesh>(CDPoint(a.x, a.y), CDPoint(b.x, b.y), CDPoint(c.x, c.y), CDPoint(d.x, d.y)))
{
}

// Defined here because the header only forward-declares CDMesh, and the unique_ptr needs the
// complete type to delete it.
VCDTTriangulator::~VCDTTriangulator() = default;

void VCDTTriangulator::add_point(const VPoint2D& p)
{
    CDPoint site(p.x, p.y);
    mesh->InsertSite(site, merge_distance);
}

void VCDTTriangulator::add_edge(const VLineSegment2D& s)
{
    mesh->InsertEdge(CDPoint(s.point_1.x, s.point_1.y), CDPoint(s.point_2.x, s.point_2.y));
}

void VCDTTriangulator::triangulate() {}

std::vector<VIndexTriple> VCDTTriangulator::inq_triangles()
{
    const std::vector<CDTriangle> triangles = mesh->Triangles();
    std::vector<VIndexTriple> result;
    result.reserve(triangles.size());
    for (const CDTriangle& t : triangles) result.push_back({t.index0, t.index1, t.index2});
    return result;
}

std::vector<VIndexPair> VCDTTriangulator::inq_edges()
{
    const std::vector<CDQuadEdge*> blocks = mesh->Edges();
    std::vector<VIndexPair> result;
    result.reserve(blocks.size());
    for (CDQuadEdge* q : blocks) {
        // A block holds the directed versions of one edge; reading e[0] alone lists each
        // undirected edge once.
        const int i = Org(&q->e[0])->index;
        const int j = Dest(&q->e[0])->index;
        // The smaller index goes first whichever way the edge was built, so an edge from 7 to 3 is
        // reported as {3, 7}.
        result.push_back(i < j ? VIndexPair{i, j} : VIndexPair{j, i});
    }
    return result;
}

VPoint2DVec VCDTTriangulator::inq_points()
{
    const std::vector<CDPoint> points = mesh->Points();
    VPoint2DVec result;
    result.reserve(points.size());
    for (const CDPoint& p : points) result.push_back(VPoint2D(p.x, p.y));
    return result;
}

}  // namespace TavikVisionLib
