// VPoly2TriTriangulator: a CGAL constrained Delaunay triangulation rebuilt
// from the stored vertices and constraints on every triangulate.
#include "vision/geometry/mesh/VPoly2TriTriangulator.h"

#include "vision/core/diagnostics/VError.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <unordered_set>

namespace TavikVisionLib {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
// The vertex's index; -1 on the vertices the library makes itself.
struct VertexIndex {
    int value = -1;
};
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexIndex, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;
using KPoint = Kernel::Point_2;

// The hash key of an undirected edge, computed in std::size_t so that
// indices above 65,535 do not collide.
struct EdgeKeyHash {
    // The first index fills the high 32 bits and the second the low 32, so the pair (1, 2) gives
    // 4294967298. The casts through unsigned keep a negative index from spreading its sign bits
    // over the other half.
    std::size_t operator()(const std::pair<int, int>& e) const noexcept
    {
        return std::hash<std::size_t>()((std::size_t(unsigned(e.first)) << 32) | std::size_t(unsigned(e.second)));
    }
};

}  // namespace

VPoly2TriTriangulator::VPoly2TriTriangulator(const VPoint2D& a, const VPoint2D& b, const VPoint2D& c,
                                             const VPoint2D& d)
{
    // The corners go in before anything else, so that they take indices 0 to 3, which the frame
    // constraints below name directly. The frame's sides get no entry in segments, which is why
    // add_edge pairs the two lists with an offset of 4.
    add_library_point(a);
    add_library_point(b);
    add_library_point(c);
    add_library_point(d);
    // The frame's sides are constraints like any other, so that the outline
    // stays whatever the points inside.
    for (int i = 0; i < 4; ++i) constraints.push_back({i, (i + 1) % 4, {}});
}

VPoly2TriTriangulator::~VPoly2TriTriangulator() = default;

// Appends p without looking for an equal point and returns its index, so the indices handed out
// earlier stay valid.
int VPoly2TriTriangulator::add_library_point(const VPoint2D& p)
{
    points.push_back(p);
    return int(points.size()) - 1;
}

void VPoly2TriTriangulator::add_point(const VPoint2D& p) { add_library_point(p); }

// Stores the segment as a constraint and cuts it, together with each earlier segment it crosses,
// at a shared vertex. With one earlier segment on vertices 4 and 5, a second that crosses it takes
// 6 and 7 for its ends and 8 for the crossing, and 8 joins the splits of both constraints.
void VPoly2TriTriangulator::add_edge(const VLineSegment2D& s)
{
    Constraint c;
    c.first = add_library_point(s.point_1);
    c.last = add_library_point(s.point_2);
    for (size_t k = 0; k < segments.size(); ++k) {
        const VPoint2D crossing = s.inq_intersection(segments[k]);
        if (!crossing.set_flag) continue;
        const int index = add_library_point(crossing);
        c.splits.emplace_back(s.inq_parameter(crossing), index);
        // The four frame constraints come first in the list.
        constraints[k + 4].splits.emplace_back(segments[k].inq_parameter(crossing), index);
    }
    // The segment joins both lists only after the loop, so it is not tested against itself. The
    // two pushes belong together: segments[k] must stay the partner of constraints[k + 4].
    constraints.push_back(std::move(c));
    segments.push_back(s);
}

void VPoly2TriTriangulator::triangulate()
{
    triangles.clear();
    try {
        Cdt cdt;
        const size_t n = points.size();
        // Parallel to points: entry i holds the coordinates of vertex i, and order and handles
        // below use the same numbering.
        std::vector<KPoint> locations;
        locations.reserve(n);
        for (const VPoint2D& p : points) locations.emplace_back(p.x, p.y);

        // Inserted in spatial order for speed; the indices stay the callers'.
        std::vector<std::size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        using PointMap = CGAL::Pointer_property_map<KPoint>::type;
        using SortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, PointMap>;
        // Only the indices are moved. The property map looks up the coordinates in locations,
        // which must therefore be filled by now and stay in place during the sort.
        CGAL::spatial_sort(order.begin(), order.end(), SortTraits(CGAL::make_property_map(locations)));

        std::vector<Cdt::Vertex_handle> handles(n);
        Cdt::Face_handle hint;
        for (std::size_t i : order) {
            const size_t before = cdt.number_of_vertices();
            // The hint is a face at the vertex inserted just before. Neighbours in the spatial
            // order lie close together, so the search for the new point starts near its goal.
            Cdt::Vertex_handle v = cdt.insert(locations[i], hint);
            // Equal coordinates share the vertex of the smallest index.
            if (cdt.number_of_vertices() > before || v->info().value > int(i)) v->info().value = int(i);
            // Points with equal coordinates get the same handle here, so a constraint may name
            // either index. If 7 is inserted before its twin 2, the vertex is first labelled 7 and
            // then relabelled 2, and both entries lead to it.
            handles[i] = v;
            hint = v->face();
        }
        // Vertices the library makes itself (where constraints meet at a
        // point it computes) carry no index yet.
        for (auto c : constraints) {
            // Orders the cuts by their parameter along the segment, on a copy of the constraint.
            // With first 4, last 5 and the splits (0.7, 9) and (0.2, 12), the chain becomes 4, 12,
            // 9, 5 and is inserted as three short constraints.
            std::sort(c.splits.begin(), c.splits.end());
            std::vector<int> chain;
            chain.push_back(c.first);
            for (const auto& split : c.splits) chain.push_back(split.second);
            chain.push_back(c.last);
            for (size_t k = 0; k + 1 < chain.size(); ++k) {
                Cdt::Vertex_handle u = handles[size_t(chain[k])];
                Cdt::Vertex_handle v = handles[size_t(chain[k + 1])];
                // Two neighbours in the chain share a vertex when their coordinates are equal, for
                // instance where a segment ends on another one. Such a piece has no length and is
                // skipped.
                if (u != v) cdt.insert_constraint(u, v);
            }
        }
        // This has to come before the triangles are read out, since they copy the vertex info and
        // would otherwise carry -1. The new vertices are appended to points, so inq_points can
        // return more points after triangulate than were added.
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
            if (v->info().value >= 0) continue;
            v->info().value = add_library_point(VPoint2D(v->point().x(), v->point().y()));
        }
        triangles.reserve(size_t(cdt.number_of_faces()));
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
            triangles.push_back({f->vertex(0)->info().value, f->vertex(1)->info().value, f->vertex(2)->info().value});
    } catch (const std::exception& e) {
        triangles.clear();
        VError("VPoly2TriTriangulator::triangulate -- %s\n", e.what());
    }
}

std::vector<VIndexTriple> VPoly2TriTriangulator::inq_triangles() { return triangles; }

// Walks the corners of the stored triangles, so the result is empty until triangulate has
// succeeded.
std::vector<VIndexPair> VPoly2TriTriangulator::inq_edges()
{
    std::unordered_set<std::pair<int, int>, EdgeKeyHash> seen;
    seen.reserve(triangles.size() * 2);
    std::vector<VIndexPair> result;
    for (const VIndexTriple& t : inq_triangles()) {
        const int corners[3] = {t.i0, t.i1, t.i2};
        for (int k = 0; k < 3; ++k) {
            const int i = corners[k];
            const int j = corners[(k + 1) % 3];
            // Neighbouring triangles run along their shared edge in opposite directions, and
            // sorting the two indices makes both give the same key. Triangles (0, 1, 2) and (0, 2,
            // 3) yield (0, 1), (1, 2), (0, 2), (2, 3), (0, 3): the edge 0-2 appears once.
            const std::pair<int, int> key(std::min(i, j), std::max(i, j));
            if (seen.insert(key).second) result.push_back({key.first, key.second});
        }
    }
    return result;
}

VPoint2DVec VPoly2TriTriangulator::inq_points() { return points; }

}  // namespace TavikVisionLib
