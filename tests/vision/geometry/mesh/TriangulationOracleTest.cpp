// Both triangulators against CGAL's Delaunay and constrained Delaunay
// triangulations on random point sets, and the properties every
// triangulation of the frame must have: the triangles tile it exactly, and
// every edge that no constraint holds passes the in-circle test.
#include "vision/geometry/mesh/CDMesh.h"
#include "vision/geometry/mesh/VCDTTriangulator.h"
#include "vision/geometry/mesh/VPoly2TriTriangulator.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <gtest/gtest.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int, Kernel>;
using DelaunayTds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, DelaunayTds>;
using ConstrainedTds =
    CGAL::Triangulation_data_structure_2<VertexBase, CGAL::Constrained_triangulation_face_base_2<Kernel>>;
using Constrained = CGAL::Constrained_Delaunay_triangulation_2<Kernel, ConstrainedTds, CGAL::Exact_predicates_tag>;

using TriangleSet = std::set<std::array<int, 3>>;

// The member order fixes the vertex numbering the whole oracle relies on: corners are 0 to 3,
// points follow from 4, and then come two ends per segment. With 10 points, segment 1 owns
// vertices 16 and 17.
struct Input {
    double width = 0;
    double height = 0;
    std::vector<VPoint2D> points;          // after the four corners
    std::vector<VLineSegment2D> segments;  // non-crossing, away from every point
};

// Ascending order makes a triangle comparable whatever its starting corner or turning direction:
// (2, 0, 1) and (0, 2, 1) both become {0, 1, 2}.
std::array<int, 3> sorted(int a, int b, int c)
{
    std::array<int, 3> t = {a, b, c};
    std::sort(t.begin(), t.end());
    return t;
}

// A set drops repeats, so a triangle listed twice goes unnoticed here. check_tiling catches it,
// because its directed edges would then have two apexes.
TriangleSet triangle_set(const std::vector<VIndexTriple>& triangles)
{
    TriangleSet set;
    for (const VIndexTriple& t : triangles) set.insert(sorted(t.i0, t.i1, t.i2));
    return set;
}

// Two segments that do not cross are closest at an end point of one of them, so four
// end-to-segment distances are enough to detect a near miss.
bool segments_cross_or_touch(const VLineSegment2D& s, const VLineSegment2D& t, double margin)
{
    if (s.inq_intersects(t)) return true;
    return VSegmentDistance(s.point_1, t.point_1, t.point_2) < margin ||
           VSegmentDistance(s.point_2, t.point_1, t.point_2) < margin ||
           VSegmentDistance(t.point_1, s.point_1, s.point_2) < margin ||
           VSegmentDistance(t.point_2, s.point_1, s.point_2) < margin;
}

// Draws everything from the caller's generator, so the order of the draws decides the input. It
// may return fewer segments than asked for; later code must use in.segments.size(), not
// segment_count.
Input make_input(std::mt19937& random, int n, int segment_count)
{
    Input in;
    in.width = std::uniform_real_distribution<double>(50, 2000)(random);
    in.height = std::uniform_real_distribution<double>(50, 2000)(random);
    // The inset keeps points off the frame edges: a width of 1000 gives x from 1 to 999. A point
    // on the frame would join the outer boundary and change the triangle and edge counts the test
    // expects.
    std::uniform_real_distribution<double> ux(0.001 * in.width, 0.999 * in.width);
    std::uniform_real_distribution<double> uy(0.001 * in.height, 0.999 * in.height);
    for (int i = 0; i < n; ++i) in.points.emplace_back(ux(random), uy(random));
    // Clearance scales with the longer side and segment reach with the shorter. A 2000 by 50 frame
    // gives a margin of 0.2 and offsets of up to 10 either way.
    const double margin = 1e-4 * std::max(in.width, in.height);
    const double reach = 0.2 * std::min(in.width, in.height);
    std::uniform_real_distribution<double> offset(-reach, reach);
    // Crowded inputs may have no room left, so the attempts are bounded: 10 requested segments
    // allow at most 500 tries. A request for none skips the loop.
    for (int tries = 0; int(in.segments.size()) < segment_count && tries < 50 * segment_count; ++tries) {
        const VPoint2D a(ux(random), uy(random));
        const VPoint2D b(a.x + offset(random), a.y + offset(random));
        if (b.x <= 0 || b.y <= 0 || b.x >= in.width || b.y >= in.height) continue;
        const VLineSegment2D s(a, b);
        bool clear = true;
        for (const VLineSegment2D& t : in.segments) clear = clear && !segments_cross_or_touch(s, t, margin);
        for (const VPoint2D& p : in.points) clear = clear && VSegmentDistance(p, a, b) > margin;
        if (clear) in.segments.push_back(s);
    }
    return in;
}

// The order must match the one in which feed adds things, since vertex indices from the
// triangulators and from CGAL are looked up in this list.
std::vector<VPoint2D> all_vertices(const Input& in)
{
    std::vector<VPoint2D> v = {VPoint2D(0, 0), VPoint2D(in.width, 0), VPoint2D(in.width, in.height),
                               VPoint2D(0, in.height)};
    v.insert(v.end(), in.points.begin(), in.points.end());
    for (const VLineSegment2D& s : in.segments) {
        v.push_back(s.point_1);
        v.push_back(s.point_2);
    }
    return v;
}

// Points go in before segments so that segment ends get the highest indices. Swapping the loops
// would break the numbering of all_vertices.
template <typename Triangulator> void feed(Triangulator& t, const Input& in)
{
    for (const VPoint2D& p : in.points) t.add_point(p);
    for (const VLineSegment2D& s : in.segments) t.add_edge(s);
    t.triangulate();
}

template <typename Cgal> TriangleSet cgal_triangles(Cgal& cgal)
{
    TriangleSet set;
    // Only finite faces are read, because CGAL also keeps faces joined to its infinite vertex,
    // which has no index of ours.
    for (auto f = cgal.finite_faces_begin(); f != cgal.finite_faces_end(); ++f)
        set.insert(sorted(f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()));
    return set;
}

// Each vertex carries its all_vertices index as info, so the faces can be compared by index even
// though CGAL may insert points in another order. Without segments the plain Delaunay
// triangulation serves as reference.
TriangleSet cgal_reference(const Input& in)
{
    const std::vector<VPoint2D> v = all_vertices(in);
    std::vector<std::pair<Kernel::Point_2, int>> located;
    for (size_t i = 0; i < v.size(); ++i) located.emplace_back(Kernel::Point_2(v[i].x, v[i].y), int(i));
    if (in.segments.empty()) {
        Delaunay dt(located.begin(), located.end());
        return cgal_triangles(dt);
    }
    Constrained cdt;
    std::vector<Constrained::Vertex_handle> handles;
    for (const auto& p : located) {
        handles.push_back(cdt.insert(p.first));
        handles.back()->info() = p.second;
    }
    const int first_end = 4 + int(in.points.size());
    // The constraints join existing handles and do not cross, so CGAL adds no intersection
    // vertices that would lack an index.
    for (size_t k = 0; k < in.segments.size(); ++k)
        cdt.insert_constraint(handles[size_t(first_end) + 2 * k], handles[size_t(first_end) + 2 * k + 1]);
    return cgal_triangles(cdt);
}

CDPoint cd(const VPoint2D& p) { return CDPoint(p.x, p.y); }

// The triangles tile the frame: each is counter-clockwise once oriented,
// their areas add up to the frame's, each edge has at most two of them and
// an inner edge has them on opposite sides. Unconstrained inner edges are
// locally Delaunay.
void check_tiling(const std::vector<VIndexTriple>& triangles, const std::vector<VPoint2D>& v, const Input& in,
                  const char* name)
{
    // Once all triangles turn counter-clockwise, (0, 1, 2) files apex 2 under (0, 1), 0 under (1,
    // 2) and 1 under (2, 0). A neighbour sees the shared edge reversed, so it is found under the
    // swapped key.
    std::map<std::pair<int, int>, std::vector<int>> apexes;  // directed edge -> apex (ccw triangles)
    double area = 0;
    for (const VIndexTriple& t : triangles) {
        std::array<int, 3> c = {t.i0, t.i1, t.i2};
        // A failed ASSERT leaves only this helper; the calling test carries on with its remaining
        // checks.
        for (int i : c) ASSERT_TRUE(i >= 0 && size_t(i) < v.size()) << name;
        if (TriAreaSign(cd(v[size_t(c[0])]), cd(v[size_t(c[1])]), cd(v[size_t(c[2])])) < 0) std::swap(c[1], c[2]);
        ASSERT_GT(TriAreaSign(cd(v[size_t(c[0])]), cd(v[size_t(c[1])]), cd(v[size_t(c[2])])), 0) << name;
        area += TriArea(cd(v[size_t(c[0])]), cd(v[size_t(c[1])]), cd(v[size_t(c[2])])) / 2;
        for (int k = 0; k < 3; ++k) apexes[{c[size_t(k)], c[size_t((k + 1) % 3)]}].push_back(c[size_t((k + 2) % 3)]);
    }
    // The tolerance is relative: a 1000 by 1000 frame may be off by 0.001.
    EXPECT_NEAR(area, in.width * in.height, 1e-9 * in.width * in.height) << name;

    std::set<std::pair<int, int>> constraints;
    const int first_end = 4 + int(in.points.size());
    for (size_t k = 0; k < in.segments.size(); ++k) {
        const int a = first_end + int(2 * k);
        constraints.insert({std::min(a, a + 1), std::max(a, a + 1)});
    }
    int violations = 0;
    for (const auto& entry : apexes) {
        ASSERT_EQ(entry.second.size(), 1u) << name << ": a directed edge borders two triangles";
        const int i = entry.first.first;
        const int j = entry.first.second;
        const auto other = apexes.find({j, i});
        if (other == apexes.end()) continue;  // on the frame
        // Inner edges are stored in both directions, so i > j is skipped to test each once.
        // Constrained edges are exempt, as a forced edge may fail the in-circle test.
        if (i > j || constraints.count({std::min(i, j), std::max(i, j)})) continue;
        // Apex of (i, j, a) and apex of (j, i, b) lie on opposite sides by
        // orientation; the edge is Delaunay when b is not inside circle(i, j, a).
        const int a = entry.second[0];
        const int b = other->second[0];
        // Only a strictly positive sign counts, so cocircular corners, which give 0, pass with
        // either diagonal.
        if (InCircleSign(cd(v[size_t(i)]), cd(v[size_t(j)]), cd(v[size_t(a)]), cd(v[size_t(b)])) > 0) ++violations;
    }
    EXPECT_EQ(violations, 0) << name;
}

}  // namespace

TEST(TriangulationOracle, RandomSetsMatchCgalAndTileTheFrame)
{
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> size(10, 2000);
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        const int n = size(random);
        // Every other run adds constraint segments.
        const Input in = make_input(random, n, run % 2 == 0 ? 0 : 1 + n / 20);
        const std::vector<VPoint2D> v = all_vertices(in);

        VCDTTriangulator own(v[0], v[1], v[2], v[3]);
        feed(own, in);
        const VPoint2DVec own_points = own.inq_points();
        // Index comparisons make sense only if no vertex was merged, dropped or added, hence the
        // ASSERT before the triangles are read.
        ASSERT_EQ(own_points.size(), v.size());
        const std::vector<VIndexTriple> own_triangles = own.inq_triangles();
        check_tiling(own_triangles, v, in, "VCDTTriangulator");
        const TriangleSet reference = cgal_reference(in);
        EXPECT_EQ(triangle_set(own_triangles), reference);
        // Euler's formula with four vertices on the outer boundary gives 2v - 6 triangles and 3v -
        // 7 edges: 4 and 8 for five vertices.
        EXPECT_EQ(own_triangles.size(), 2 * v.size() - 6);

        // Every constraint is an edge of the mesh.
        std::set<std::pair<int, int>> edges;
        // The constraint lookup below puts the lower index first, so it relies on inq_edges
        // listing pairs that way.
        for (const VIndexPair& e : own.inq_edges()) edges.insert({e.i0, e.i1});
        EXPECT_EQ(edges.size(), 3 * v.size() - 7);
        const int first_end = 4 + int(in.points.size());
        for (size_t k = 0; k < in.segments.size(); ++k)
            EXPECT_TRUE(edges.count({first_end + int(2 * k), first_end + int(2 * k) + 1})) << k;

        VPoly2TriTriangulator library(v[0], v[1], v[2], v[3]);
        feed(library, in);
        ASSERT_EQ(library.inq_points().size(), v.size());
        const std::vector<VIndexTriple> library_triangles = library.inq_triangles();
        check_tiling(library_triangles, v, in, "VPoly2TriTriangulator");
        EXPECT_EQ(triangle_set(library_triangles), triangle_set(own_triangles));
    }
}

// Points arriving in rows, as image grids do: many cocircular quadruples.
// The triangulation is not unique there, but it must still tile the frame
// with no edge failing the strict in-circle test.
TEST(TriangulationOracle, GridPointsTileTheFrame)
{
    // The grid has odd coordinates, 32 across and 24 down, so its 768 points all lie strictly
    // inside the 64 by 48 frame.
    Input in;
    in.width = 64;
    in.height = 48;
    for (int y = 1; y < 48; y += 2)
        for (int x = 1; x < 64; x += 2) in.points.emplace_back(x, y);
    // Between the rows, so that no grid point lies on a constraint.
    for (int k = 0; k < 10; ++k) {
        // Each segment has its own even y, from 4 to 40, one unit from the nearest grid rows, so
        // none can touch another. Segment 0 runs from (2, 4) to (7, 4).
        const double x = 2 + 6 * k;
        in.segments.emplace_back(VPoint2D(x, 4 + 4 * k), VPoint2D(x + 5, 4 + 4 * k));
    }
    const std::vector<VPoint2D> v = all_vertices(in);
    VCDTTriangulator own(v[0], v[1], v[2], v[3]);
    feed(own, in);
    ASSERT_EQ(own.inq_points().size(), v.size());
    check_tiling(own.inq_triangles(), v, in, "VCDTTriangulator");
}
