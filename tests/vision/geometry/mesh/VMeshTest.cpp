// The triangle mesh: frames, lazy updates, refusals, moving vertices, point
// mapping between meshes, the 16-bit index list, the switch between the two
// triangulators, and the triangle value class.
#include "vision/geometry/mesh/VMesh.h"

#include "foundation/math/ZIntArray.h"
#include "vision/core/array/VArray.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/mesh/VPoly2TriTriangulator.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The triangles tile the frame without overlap, so their areas must add up to the frame's area
// whatever points or segments went in; a hole or an overlapping pair shows as a different total.
double total_area(VMesh& mesh)
{
    double sum = 0;
    for (const VTriangle2D& t : mesh.inq_triangles()) sum += t.inq_area();
    return sum;
}

bool contains_point(const std::vector<VPoint2D>& points, const VPoint2D& p)
{
    return std::find(points.begin(), points.end(), p) != points.end();
}

// Restores the process-wide triangulator choice.
struct Poly2TriSwitch {
    // The destructor sets false whatever value it found, so the guard relies on the switch being
    // off on entry and must not be nested. Because a destructor does the work, an ASSERT that
    // returns early still switches it off.
    explicit Poly2TriSwitch(bool on) { VMesh::set_use_poly2tri(on); }
    ~Poly2TriSwitch() { VMesh::set_use_poly2tri(false); }
};

}  // namespace

TEST(VMesh, RectangleFrameAndEdgeRange)
{
    // VRect takes the centre, then width and height: centre (50, 25) with 100 x 50 spans x 0 to
    // 100 and y 0 to 50.
    VMesh mesh(VRect(VPoint2D(50, 25), 100, 50));
    // Construction only sets the frame; the first query that is allowed to update runs the
    // triangulation.
    EXPECT_FALSE(mesh.inq_is_up_to_date());
    const std::vector<VPoint2D> points = mesh.inq_points(true);
    ASSERT_EQ(points.size(), 4u);
    // The corners are looked up by value, so the test does not fix the order in which the frame
    // stores them.
    for (const VPoint2D& corner : {VPoint2D(0, 0), VPoint2D(100, 0), VPoint2D(100, 50), VPoint2D(0, 50)})
        EXPECT_TRUE(contains_point(points, corner)) << corner.x << ", " << corner.y;
    // One diagonal splits the rectangle: 2 triangles, and 4 sides plus the diagonal make 5 edges.
    EXPECT_EQ(mesh.inq_no_triangles(), 2);
    EXPECT_EQ(mesh.inq_no_edges(), 5);
    EXPECT_DOUBLE_EQ(total_area(mesh), 5000.0);

    ReportCapture reports;
    // The count itself is the first index past the end; the answer is a default pair plus exactly
    // one report.
    const VIndexPair edge = mesh.inq_edge(mesh.inq_no_edges());
    EXPECT_EQ(edge, VIndexPair());
    EXPECT_EQ(reports.single().toStdString(), "VMesh::inq_edge -- index is out of range\n");
}

TEST(VMesh, RefusalsReportTheirTexts)
{
    // Lambdas without captures convert to plain function pointers, so each row can hold its own
    // call on the mesh it is given.
    struct Case {
        const char* name;
        bool (*call)(VMesh&);
        const char* report;  // nullptr: refused silently
    };
    const Case cases[] = {
        {"point without triangulator", [](VMesh& m) { return m.add_point(VPoint2D(1, 1)); },
         "VMesh::add point -- triangulator does not exist"},
        {"points without triangulator",
         [](VMesh& m) { return m.add_point(std::vector<VPoint2D>{VPoint2D(1, 1), VPoint2D(2, 2)}); },
         "VMesh::add point -- triangulator does not exist"},
        {"segment without triangulator",
         [](VMesh& m) { return m.add_line_segment(VLineSegment2D(VPoint2D(1, 1), VPoint2D(2, 2))); },
         "VMesh::add point -- delaunay triangulation object does not exist"},
        {"rectangle without triangulator", [](VMesh& m) { return m.add_rect(VRect(VPoint2D(5, 5), 2, 2)); },
         "VMesh::add point -- delaunay triangulation object does not exist"},
        {"3 x N array", [](VMesh& m) { return m.add(VArray(3, 4)); },
         "VMesh::add -- the array is not the correct size\n"},
        {"set_points with a wrong count",
         [](VMesh& m) { return m.set_points(std::vector<VPoint2D>(1, VPoint2D(0, 0))); },
         "VMesh::set_points -- different number of points to those in mesh \n"},
    };
    for (const Case& c : cases) {
        VMesh mesh;
        // These two cases need a mesh with a frame, so that the bad argument and not an empty mesh
        // is what gets refused: set_points passes 1 point against the 4 corners. The other four
        // run on a mesh that has no triangulator.
        if (std::string(c.name) == "3 x N array" || std::string(c.name).rfind("set_points", 0) == 0)
            mesh.set_frame(VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10));
        // The capture starts after set_frame, so single() counts only what the refused call
        // reports.
        ReportCapture reports;
        EXPECT_FALSE(c.call(mesh)) << c.name;
        EXPECT_EQ(reports.single().toStdString(), c.report) << c.name;
    }

    // A segment with an unset end is refused without a report.
    VMesh mesh(VRect(VPoint2D(5, 5), 10, 10));
    ReportCapture reports;
    VLineSegment2D open_ended;
    open_ended.point_1 = VPoint2D(1, 1);
    // A default VPoint2D is an unset point, which makes the segment open-ended.
    open_ended.point_2 = VPoint2D();
    EXPECT_FALSE(mesh.add_line_segment(open_ended));
    EXPECT_TRUE(reports.none());
    // The empty lists are accepted.
    EXPECT_TRUE(mesh.add_point(std::vector<VPoint2D>()));
    EXPECT_TRUE(mesh.add_line_segment(std::vector<VLineSegment2D>()));

    // Out-of-range look-ups answer with zeros and the default triangle.
    mesh.update();
    // The mesh now holds vertices 0 to 3 and triangles 0 and 1, so vertex 4 and triangle 2 are the
    // first indices past the end. Clearing the capture here leaves just the four look-ups in the
    // list, in call order.
    reports.reset();
    EXPECT_EQ(mesh.inq_mesh_triangle(7, true), VIndexTriple());
    EXPECT_EQ(mesh.inq_mesh_triangle(-1), VIndexTriple());
    EXPECT_FALSE(mesh.inq_vertex(4).set_flag);
    EXPECT_EQ(mesh.inq_triangle(2), VTriangle2D());
    const QStringList texts = reports.texts();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0].toStdString(), "VMesh::inq_mesh_triangle -- index out of range\n");
    EXPECT_EQ(texts[1].toStdString(), "VMesh::inq_mesh_triangle -- index out of range\n");
    EXPECT_EQ(texts[2].toStdString(), "VMesh::inq_vertex -- index is out of range\n");
    EXPECT_EQ(texts[3].toStdString(), "VMesh::inq_triangle -- index out of range\n");
}

TEST(VMesh, InsertionIsLazyAndFramesComeFromArraysAndPointLists)
{
    // Columns give the width and rows the height, so the frame is 40 x 30 with an area of 1200.
    VMesh mesh(VArray(30, 40));  // 30 rows, 40 columns
    mesh.update();
    EXPECT_TRUE(mesh.inq_is_up_to_date());
    // Each column of a 2 x N array is one point, x in row 0 and y in row 1: (10, 5), (20, 15) and
    // (30, 25).
    VArray columns(2, 3);
    const double xy[2][3] = {{10, 20, 30}, {5, 15, 25}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) columns.set(r, c, xy[r][c]);
    EXPECT_TRUE(mesh.add(columns));
    EXPECT_FALSE(mesh.inq_is_up_to_date());
    // Passing false reads the stored lists without running the pending update, so only the 4
    // corners are there. The call without an argument updates first and finds 4 + 3 = 7.
    EXPECT_EQ(mesh.inq_no_points(false), 4);  // the old lists until the next update
    EXPECT_EQ(mesh.inq_no_points(), 7);
    // The frame takes indices 0 to 3 and inserted points follow in order, so 5 is the second
    // column.
    EXPECT_EQ(mesh.inq_vertex(5), VPoint2D(20, 15));
    EXPECT_DOUBLE_EQ(total_area(mesh), 1200.0);

    // Contours and rectangles become constraint segments.
    VContour square(true);
    // Only three points go in, so the closed contour is a triangle whose last side runs from (8,
    // 8) back to (2, 2). That side is looked for below.
    square.add_point(VPoint2D(2, 2));
    square.add_point(VPoint2D(8, 2));
    square.add_point(VPoint2D(8, 8));
    EXPECT_TRUE(mesh.add_contour(square));
    EXPECT_TRUE(mesh.add_rect(VRect(VPoint2D(30, 10), 6, 4)));
    // Order matters here: inq_edges() brings the mesh up to date, and the read with false then
    // takes the points of that same triangulation. Edge indices paired with an older point list
    // would name the wrong vertices.
    const std::vector<VIndexPair> edges = mesh.inq_edges();
    const std::vector<VPoint2D> points = mesh.inq_points(false);
    // Edges are stored by vertex index, not by drawing direction, so both orders of the two ends
    // count as a match.
    auto has_edge = [&](const VPoint2D& a, const VPoint2D& b) {
        for (const VIndexPair& e : edges) {
            const VPoint2D& p = points[size_t(e.i0)];
            const VPoint2D& q = points[size_t(e.i1)];
            if ((p == a && q == b) || (p == b && q == a)) return true;
        }
        return false;
    };
    // The first is the contour's closing side. The second is the side at y = 8 of the rectangle
    // centred on (30, 10), which spans x 27 to 33 and y 8 to 12.
    EXPECT_TRUE(has_edge(VPoint2D(8, 8), VPoint2D(2, 2)));
    EXPECT_TRUE(has_edge(VPoint2D(27, 8), VPoint2D(33, 8)));
    EXPECT_DOUBLE_EQ(total_area(mesh), 1200.0);

    // A point list: the first four are the frame.
    VMesh listed(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(10, 10), VPoint2D(0, 10),
                                       VPoint2D(3, 4)});
    EXPECT_EQ(listed.inq_no_points(), 5);
    VMesh too_few(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 0)});
    // Two points cannot supply the four corners, so no triangulator is made. With nothing pending,
    // the empty mesh counts as up to date.
    EXPECT_FALSE(too_few.inq_has_triangulator());
    EXPECT_TRUE(too_few.inq_is_up_to_date());
    EXPECT_EQ(too_few.inq_no_points(), 0);
}

TEST(VMesh, NeighboursTrianglesWithAVertexAndEdgeSegments)
{
    VMesh mesh(VRect(VPoint2D(2, 2), 4, 4));
    mesh.add_point(VPoint2D(1, 2));
    // Indices 0 to 3 belong to the frame, so the first inserted point is vertex 4.
    const int v = 4;
    const std::vector<VIndexTriple> around = mesh.inq_triangles_with_vertex(v);
    const std::vector<VPoint2D> neighbours = mesh.inq_vertex_neighbours(v);
    // Every triangle around v contributes its two other corners, and nothing is merged: a
    // neighbour shared by two triangles is listed twice. Entries 2k and 2k + 1 therefore belong to
    // triangle k.
    ASSERT_EQ(neighbours.size(), 2 * around.size());
    for (size_t k = 0; k < around.size(); ++k) {
        const VIndexTriple& t = around[k];
        std::vector<int> others;
        for (int i : {t.i0, t.i1, t.i2})
            if (i != v) others.push_back(i);
        // In the triangle's own index order.
        EXPECT_EQ(neighbours[2 * k], mesh.inq_vertex(others[0]));
        EXPECT_EQ(neighbours[2 * k + 1], mesh.inq_vertex(others[1]));
    }
    const std::vector<VLineSegment2D> sides = mesh.inq_edge_segments();
    // Sides are listed per triangle as p0-p1, p1-p2, p2-p0, so an inner edge appears once for each
    // triangle that uses it, unlike in inq_edges().
    ASSERT_EQ(sides.size(), 3u * size_t(mesh.inq_no_triangles()));
    const VTriangle2D first = mesh.inq_triangle(0);
    EXPECT_EQ(sides[0], VLineSegment2D(first.p0, first.p1));
    EXPECT_EQ(sides[2], VLineSegment2D(first.p2, first.p0));
}

TEST(VMesh, MovingVerticesKeepsTheTriangles)
{
    VMesh mesh(VRect(VPoint2D(5, 5), 10, 10));
    mesh.add_point(VPoint2D(4, 6));
    mesh.update();
    // The index triples are kept from before the move, to show later that set_points leaves the
    // topology alone.
    const std::vector<VIndexTriple> triangles = [&] {
        std::vector<VIndexTriple> t;
        for (int i = 0; i < mesh.inq_no_triangles(); ++i) t.push_back(mesh.inq_mesh_triangle(i, true));
        return t;
    }();
    std::vector<VPoint2D> moved = mesh.inq_points(true);
    for (VPoint2D& p : moved) p = p * 2.0;
    // set_points replaces the stored positions only. Doubling the 10 x 10 frame to 20 x 20 gives
    // an area of 400, while the triangulator still holds the old coordinates.
    EXPECT_TRUE(mesh.set_points(moved));
    EXPECT_EQ(mesh.inq_vertex(4), VPoint2D(8, 12));
    EXPECT_EQ(mesh.inq_mesh_triangle(0), triangles[0]);
    EXPECT_DOUBLE_EQ(total_area(mesh), 400.0);

    // A later insertion brings the triangulator's positions back.
    mesh.add_point(VPoint2D(1, 1));
    // The update after an insertion refills the lists from the triangulator, so the doubled
    // positions are gone and vertex 4 is at (4, 6) again. The count is 4 corners + 2 points.
    EXPECT_EQ(mesh.inq_vertex(4), VPoint2D(4, 6));
    EXPECT_EQ(mesh.inq_no_points(), 6);

    // Scaling and blending build fresh triangulators from the new points.
    const VMesh scaled = mesh.inq_scaled(10, 10, 20, 30);
    VMesh scaled_copy(scaled);
    // The factors are new size over old size, 20 / 10 = 2 in x and 30 / 10 = 3 in y, so (4, 6)
    // goes to (8, 18) and the area to 100 * 6 = 600. The copy is there because total_area needs a
    // mesh that is not const.
    EXPECT_EQ(scaled_copy.inq_vertex(4), VPoint2D(8, 18));
    EXPECT_DOUBLE_EQ(total_area(scaled_copy), 600.0);

    VMesh other = mesh.inq_scaled(10, 10, 30, 30);
    // With a factor of 3 the other mesh has vertex 4 at (12, 18), and halfway from (4, 6) lies (8,
    // 12). A weight above 1 is held at 1, so 1.5 must give the same points as 1.0.
    VMesh half = mesh.inq_interpolated(other, 0.5);
    VMesh beyond = mesh.inq_interpolated(other, 1.5);
    VMesh at_one = mesh.inq_interpolated(other, 1.0);
    EXPECT_EQ(half.inq_vertex(4), VPoint2D(8, 12));
    EXPECT_EQ(beyond.inq_points(true), at_one.inq_points(true));

    // The other mesh must have every point this one blends.
    VMesh smaller(VRect(VPoint2D(5, 5), 10, 10));
    // The update fills the stored list with 4 points, against the 6 that the blend needs. The
    // refusal hands back an empty mesh, not a partly blended one.
    smaller.update();
    ReportCapture reports;
    VMesh refused = mesh.inq_interpolated(smaller, 0.5);
    EXPECT_EQ(reports.single().toStdString(), "VMesh::inq_interpolated -- the other mesh has fewer points\n");
    EXPECT_EQ(refused.inq_no_points(), 0);
}

TEST(VMesh, CopiesRebuildAndAssignmentsDropTheTriangulator)
{
    VMesh mesh(VRect(VPoint2D(5, 5), 10, 10));
    mesh.add_line_segment(VLineSegment2D(VPoint2D(2, 2), VPoint2D(8, 3)));
    mesh.update();
    VMesh copy(mesh);
    // The copy gets a triangulator of its own that has yet to run, even though the source was up
    // to date. The next query runs it, and the copy can take further points.
    EXPECT_FALSE(copy.inq_is_up_to_date());
    EXPECT_EQ(copy.inq_no_points(), mesh.inq_no_points());
    EXPECT_TRUE(copy.add_point(VPoint2D(5, 8)));

    VMesh assigned;
    // Assignment carries over the finished lists but no triangulator: the mesh can still be read,
    // while insertions are refused.
    assigned = mesh;
    EXPECT_FALSE(assigned.inq_has_triangulator());
    EXPECT_EQ(assigned.inq_no_triangles(), mesh.inq_no_triangles());
    ReportCapture reports;
    EXPECT_FALSE(assigned.add_point(VPoint2D(1, 1)));
    // Self-assignment must not clear the lists it is copying from; 4 corners and 2 segment ends
    // remain.
    assigned = assigned;
    EXPECT_EQ(assigned.inq_no_points(), 6);
}

TEST(VMesh, MapPointCarriesBarycentricCoordinatesAndChecksTheTarget)
{
    VMesh source(VRect(VPoint2D(5, 5), 10, 10));
    source.add_point(VPoint2D(4, 6));
    source.update();
    std::vector<VPoint2D> doubled;
    // Different factors for x and y make a swap of the two coordinates show in the result.
    for (const VPoint2D& p : source.inq_points()) doubled.emplace_back(p.x * 2, p.y * 4);
    VMesh same_topology(source);
    // The copy has to be triangulated before set_points, which refuses a list whose length differs
    // from the mesh's point count. Only positions change afterwards, so triangle k has the same
    // corners in both meshes.
    same_topology.update();
    ASSERT_TRUE(same_topology.set_points(doubled));
    // The source triangle holding (3, 7) gives the weights, and the target triangle with the same
    // index turns them back into a point. Weights survive a linear stretch, so the answer is (3 *
    // 2, 7 * 4) = (6, 28) up to rounding.
    const VPoint2D mapped = source.map_point(VPoint2D(3, 7), same_topology);
    EXPECT_NEAR(mapped.x, 6.0, 1e-9);
    EXPECT_NEAR(mapped.y, 28.0, 1e-9);
    // Outside every triangle: unchanged.
    EXPECT_EQ(source.map_point(VPoint2D(20, 20), same_topology), VPoint2D(20, 20));
    EXPECT_EQ(source.find_triangle(VPoint2D(20, 20)), -1);

    // A target with fewer triangles than the source.
    VMesh bare(VRect(VPoint2D(5, 5), 10, 10));
    bare.update();
    ReportCapture reports;
    int far_triangle = -1;
    // Finds the first index that the source has and the target lacks. The bare frame has 2
    // triangles and the inner point gives the source 4, so this is 2. Both meshes were updated
    // before, which the reads with false depend on.
    for (int k = 0; k < source.inq_no_triangles(false) && far_triangle < 0; ++k)
        if (k >= bare.inq_no_triangles(false)) far_triangle = k;
    ASSERT_GE(far_triangle, 0);
    const VTriangle2D t = source.inq_triangle(far_triangle, false);
    // The centroid lies strictly inside its triangle, so the search cannot settle on a neighbour
    // that shares an edge.
    const VPoint2D inside = (t.p0 + t.p1 + t.p2) / 3.0;
    EXPECT_FALSE(source.map_point(inside, bare).set_flag);
    EXPECT_EQ(reports.single().toStdString(), "VMesh::map_point -- the target mesh has too few triangles\n");
}

TEST(VMesh, SixteenBitIndicesFitUpTo65536Vertices)
{
    // A 256 x 256 grid of points inside the frame, minus the four corners'
    // share: 65,532 points plus the frame make exactly 65,536 vertices.
    VMesh mesh(VRect(VPoint2D(128.5, 128.5), 257, 257));
    std::vector<VPoint2D> grid;
    // Both loops stop at 65,532, which leaves out the last four points of the 256 x 256 grid.
    // Shifting odd rows by 0.25 keeps neighbouring points from forming exact squares, where either
    // diagonal would do, and the largest x, 256.25, is still inside the frame.
    for (int y = 1; y <= 256 && grid.size() < 65532; ++y)
        for (int x = 1; x <= 256 && grid.size() < 65532; ++x) grid.emplace_back(x + 0.25 * (y % 2), y);
    ASSERT_TRUE(mesh.add_point(grid));
    ASSERT_EQ(mesh.inq_no_points(), 65536);
    const std::vector<std::uint16_t> narrow = mesh.inq_triangle_indices_16();
    const ZIntArray wide = mesh.inq_triangle_indices();
    ASSERT_EQ(int(narrow.size()), wide.inq_count());
    ASSERT_GT(wide.inq_count(), 0);
    // Index 65535 is the largest a 16-bit value can hold. Seeing it in the list proves the
    // comparison reached the limit instead of stopping short of it.
    bool top_index_seen = false;
    for (int i = 0; i < wide.inq_count(); ++i) {
        ASSERT_EQ(int(narrow[size_t(i)]), wide[i]);
        top_index_seen = top_index_seen || wide[i] == 65535;
    }
    EXPECT_TRUE(top_index_seen);

    // One vertex more does not fit.
    mesh.add_point(VPoint2D(200.6, 0.5));
    ASSERT_EQ(mesh.inq_no_points(), 65537);
    ReportCapture reports;
    // Vertex 65536 would wrap to 0 in 16 bits and draw wrong triangles, so the whole list is
    // withheld. The wide list goes on working with three entries per triangle.
    EXPECT_TRUE(mesh.inq_triangle_indices_16().empty());
    EXPECT_EQ(reports.single().toStdString(),
              "VMesh::inq_triangle_indices_16 -- the mesh has more vertices than 16-bit indices reach\n");
    EXPECT_EQ(mesh.inq_triangle_indices().inq_count(), 3 * mesh.inq_no_triangles());
}

TEST(VMesh, TheProcessWideSwitchChoosesTheLibraryTriangulator)
{
    // Declared before the mesh, the guard is destroyed after it, so the switch stays on for every
    // call made here.
    Poly2TriSwitch on(true);
    EXPECT_TRUE(VMesh::inq_use_poly2tri());
    VMesh mesh(VRect(VPoint2D(5, 5), 10, 10));
    mesh.add_point(VPoint2D(3, 3));
    mesh.add_point(VPoint2D(3, 3));  // the library triangulator keeps both
    // 4 corners plus both copies of (3, 3); the repeated point must not add or lose any area.
    EXPECT_EQ(mesh.inq_no_points(), 6);
    EXPECT_DOUBLE_EQ(total_area(mesh), 100.0);
    // Two crossing segments: the second adds its ends and the crossing.
    mesh.add_line_segment(VLineSegment2D(VPoint2D(1, 1), VPoint2D(9, 9)));
    // Only the two ends are new, 6 + 2 = 8, although the segment runs straight through the
    // existing vertices at (3, 3).
    EXPECT_EQ(mesh.inq_no_points(), 8);
    mesh.add_line_segment(VLineSegment2D(VPoint2D(1, 9), VPoint2D(9, 1)));
    // Two ends and the crossing bring 8 to 11. The crossing is appended last, so it is vertex 10.
    EXPECT_EQ(mesh.inq_no_points(), 11);
    EXPECT_EQ(mesh.inq_vertex(10), VPoint2D(5, 5));
    EXPECT_DOUBLE_EQ(total_area(mesh), 100.0);
    // With i0 < i1 required, an edge has just one spelling, and insert().second turns false as
    // soon as an edge is repeated.
    std::set<std::pair<int, int>> seen;
    for (const VIndexPair& e : mesh.inq_edges()) {
        EXPECT_LT(e.i0, e.i1);
        EXPECT_TRUE(seen.insert({e.i0, e.i1}).second);
    }
}

TEST(Poly2TriTriangulator, EdgesOfLargeMeshesAreEachListedOnce)
{
    // Beyond 65,536 vertices, where a 32-bit (i << 16) | j key folds edges
    // together.
    VPoly2TriTriangulator t(VPoint2D(0, 0), VPoint2D(300, 0), VPoint2D(300, 300), VPoint2D(0, 300));
    // 240 x 290 = 69,600 points plus the 4 corners pass the 65,536 mark. The largest coordinates,
    // x = 292.1 and y = 294, stay inside the 300 x 300 frame.
    for (int y = 0; y < 290; ++y)
        for (int x = 0; x < 240; ++x) t.add_point(VPoint2D(5 + x * 1.2 + 0.3 * (y % 2), 5 + y));
    t.triangulate();
    const size_t v = t.inq_points().size();
    ASSERT_GT(v, 65536u);
    const std::vector<VIndexPair> edges = t.inq_edges();
    // For v vertices with only the 4 corners on the outline, a triangulation has 3v - 7 edges and
    // 2v - 6 triangles; v = 4 gives the 5 and 2 of a bare frame. Edges folded together would make
    // the count fall short.
    EXPECT_EQ(edges.size(), 3 * v - 7);
    std::set<std::pair<int, int>> seen;
    for (const VIndexPair& e : edges) {
        ASSERT_LT(e.i0, e.i1);
        EXPECT_TRUE(seen.insert({e.i0, e.i1}).second);
    }
    EXPECT_EQ(t.inq_triangles().size(), 2 * v - 6);
}

TEST(VTriangle2D, AreaInsideRuleAndWinding)
{
    const VTriangle2D t(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1));
    EXPECT_EQ(VTriangle2D(), t);
    EXPECT_DOUBLE_EQ(t.inq_area(), 0.5);
    struct Case {
        VPoint2D p;
        bool inside;
    };
    // For this triangle the weights are l0 = 1 - x - y, l1 = x and l2 = y. A zero weight still
    // counts as inside, as for (0.5, 0.5) with l0 = 0, while (0.6, 0.6) has l0 = -0.2 and (-0.01,
    // 0.5) a negative l1.
    const Case cases[] = {
        {VPoint2D(0.25, 0.25), true}, {VPoint2D(0, 1), false},  // vertex p2: l2 = 1 is excluded
        {VPoint2D(1, 0), true},       {VPoint2D(0, 0), true},   {VPoint2D(0.5, 0.5), true},
        {VPoint2D(0.6, 0.6), false},  {VPoint2D(-0.01, 0.5), false},
    };
    for (const Case& c : cases) EXPECT_EQ(t.is_inside(c.p), c.inside) << c.p.x << ", " << c.p.y;
    // Listing the same corners with the last two swapped reverses the winding.
    EXPECT_FALSE(t.is_clockwise());
    EXPECT_TRUE(VTriangle2D(VPoint2D(0, 0), VPoint2D(0, 1), VPoint2D(1, 0)).is_clockwise());

    // The weights are 1 - 0.2 - 0.3 = 0.5, then 0.2 and 0.3. inq_point goes the other way and must
    // give the point back.
    const std::array<double, 3> l = t.inq_barycentric(VPoint2D(0.2, 0.3));
    EXPECT_NEAR(l[0], 0.5, 1e-12);
    EXPECT_NEAR(l[1], 0.2, 1e-12);
    EXPECT_NEAR(l[2], 0.3, 1e-12);
    EXPECT_EQ(t.inq_point(l[0], l[1], l[2]), VPoint2D(0.2, 0.3));
    // Corners on the rectangle's border count as within. A width of 0.9 spans x 0.05 to 0.95 and
    // leaves out the corners at 0 and 1.
    EXPECT_TRUE(t.is_within(VRect(VPoint2D(0.5, 0.5), 1, 1)));
    EXPECT_FALSE(t.is_within(VRect(VPoint2D(0.5, 0.5), 0.9, 1)));

    VTriangle2D u;
    u.set_vertex(2, VPoint2D(0, 3));
    // The default triangle has its corners at (0, 0), (1, 0) and (0, 1); raising the last to (0,
    // 3) gives 1 * 3 / 2 = 1.5.
    EXPECT_DOUBLE_EQ(u.inq_area(), 1.5);
    EXPECT_EQ(u.inq_vertices()[2], VPoint2D(0, 3));
    ReportCapture reports;
    EXPECT_FALSE(u.inq_vertex(3).set_flag);
    EXPECT_EQ(reports.single().toStdString(), "VTriangle2D::inq_vertex -- index is out of range\n");
}

TEST(VMesh, TransformMovesTheStoredVerticesOnly)
{
    VMesh mesh(VRect(VPoint2D(5, 5), 10, 10));
    // The arguments are the angle and then the shift, so this moves x by 100 without turning.
    const VTransform2DEuc shift(0.0, 100.0, 0.0);
    {
        ReportCapture reports;
        EXPECT_FALSE(mesh.transform(nullptr));
        EXPECT_EQ(reports.single().toStdString(), "VMesh::transform -- transformation pointer is NULL\n");
    }
    // No update has been asked for explicitly, so the shift must also hold when the triangles are
    // read next: x 0 to 10 becomes 100 to 110.
    ASSERT_TRUE(mesh.transform(&shift));
    for (const VTriangle2D& t : mesh.inq_triangles())
        for (const VPoint2D& p : t.inq_vertices()) EXPECT_GE(p.x, 100.0);
    // An insertion brings back the triangulator's own positions.
    ASSERT_TRUE(mesh.add_point(VPoint2D(5, 5)));
    const std::vector<VPoint2D> points = mesh.inq_points(true);
    EXPECT_EQ(points.size(), 5u);
    EXPECT_TRUE(contains_point(points, VPoint2D(0, 0)));
    EXPECT_TRUE(contains_point(points, VPoint2D(5, 5)));

    VTriangle2D triangle(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1));
    // A quarter turn takes (1, 0) to (0, 1) and (0, 1) to (-1, 0). The cosine of M_PI / 2 is not
    // exactly zero in doubles, hence the small tolerance.
    triangle.transform(VTransform2DEuc(M_PI / 2, 0.0, 0.0));
    EXPECT_NEAR(triangle.p1.x, 0.0, 1e-15);
    EXPECT_NEAR(triangle.p1.y, 1.0, 1e-15);
    EXPECT_NEAR(triangle.p2.x, -1.0, 1e-15);
}
