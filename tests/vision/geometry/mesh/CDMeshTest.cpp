// The constrained Delaunay mesh: its construction, the read-out order the
// image meshes rely on, site and constraint insertion, and the concave faces
// a constraint leaves behind.
#include "vision/geometry/mesh/CDMesh.h"

#include "vision/geometry/mesh/VCDTTriangulator.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace TavikVisionLib;

namespace {

std::vector<std::vector<int>> triangle_list(CDMesh& mesh)
{
    std::vector<std::vector<int>> result;
    for (const CDTriangle& t : mesh.Triangles()) result.push_back({t.index0, t.index1, t.index2});
    return result;
}

std::vector<std::pair<int, int>> edge_list(CDMesh& mesh)
{
    std::vector<std::pair<int, int>> result;
    for (CDQuadEdge* q : mesh.Edges()) {
        const int i = Org(&q->e[0])->index;
        const int j = Dest(&q->e[0])->index;
        result.emplace_back(std::min(i, j), std::max(i, j));
    }
    return result;
}

double total_area(CDMesh& mesh)
{
    double sum = 0.0;
    for (const CDTriangle& t : mesh.Triangles())
        sum += std::fabs((t.x1 - t.x0) * (t.y2 - t.y0) - (t.y1 - t.y0) * (t.x2 - t.x0)) / 2;
    return sum;
}

bool has_edge(CDMesh& mesh, int i, int j)
{
    const auto edges = edge_list(mesh);
    return std::find(edges.begin(), edges.end(), std::make_pair(std::min(i, j), std::max(i, j))) != edges.end();
}

// Every unconstrained edge between two triangles passes the in-circle test
// of the repair.
int delaunay_violations(CDMesh& mesh)
{
    int bad = 0;
    mesh.visit_edges([&](CDQuadEdge* q) {
        CDEdge* e = &q->e[0];
        if (q->constrained || !HasLeftFace(e) || !HasLeftFace(Sym(e))) return;
        if (InCircleSign(*Org(e), *Dest(Onext(e)), *Dest(Oprev(e)), *Dest(e)) > 0) ++bad;
    });
    return bad;
}

}  // namespace

TEST(CDMesh, BareFrameReadsOutInListOrder)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(4, 0), CDPoint(4, 3), CDPoint(0, 3));
    const std::vector<CDPoint> points = mesh.Points();
    ASSERT_EQ(points.size(), 4u);
    const double expected[4][2] = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(points[size_t(i)].x, expected[i][0]);
        EXPECT_EQ(points[size_t(i)].y, expected[i][1]);
        EXPECT_EQ(points[size_t(i)].index, i);
    }
    EXPECT_EQ(triangle_list(mesh), (std::vector<std::vector<int>>{{2, 0, 1}, {0, 3, 2}}));
    EXPECT_EQ(edge_list(mesh), (std::vector<std::pair<int, int>>{{0, 2}, {0, 3}, {2, 3}, {1, 2}, {0, 1}}));
    // The diagonal is the starting edge and runs from the third corner.
    EXPECT_EQ(Org(mesh.inq_starting_edge())->index, 2);
    EXPECT_EQ(Dest(mesh.inq_starting_edge())->index, 0);
}

TEST(CDMesh, DiagonalFollowsTheInCircleTestOfTheFourthCorner)
{
    // The unit square: all four corners on one circle, so the tie gives c -> a.
    EXPECT_EQ(InCircleSign(CDPoint(0, 0), CDPoint(1, 0), CDPoint(1, 1), CDPoint(0, 1)), 0);
    CDMesh square(CDPoint(0, 0), CDPoint(1, 0), CDPoint(1, 1), CDPoint(0, 1));
    EXPECT_EQ(Org(square.inq_starting_edge())->index, 2);
    EXPECT_EQ(Dest(square.inq_starting_edge())->index, 0);
    // A fourth corner well inside the circle of the first three: d -> b.
    CDMesh kite(CDPoint(0, 0), CDPoint(10, 0), CDPoint(10, 10), CDPoint(6, 4));
    EXPECT_EQ(Org(kite.inq_starting_edge())->index, 3);
    EXPECT_EQ(Dest(kite.inq_starting_edge())->index, 1);
}

TEST(CDMesh, LineAndPredicates)
{
    const CDLine line(CDPoint(0, 0), CDPoint(2, 0));
    EXPECT_EQ(line.a, 0.0);
    EXPECT_EQ(line.b, -1.0);
    EXPECT_EQ(line.c, 0.0);
    // Positive on the right of the direction (y up): below the x axis.
    EXPECT_GT(line.eval(CDPoint(1, -1)), 0.0);

    // Exact signs where the plain formula rounds: three points on a line of
    // slope 1/3 that doubles cannot hold exactly.
    const CDPoint a(0.1, 0.1);
    const CDPoint b(0.7, 0.3);
    const CDPoint c(1.3, 0.5);
    EXPECT_EQ(TriAreaSign(a, b, a), 0);
    EXPECT_EQ(TriAreaSign(CDPoint(0, 0), CDPoint(1, 0), CDPoint(0, 1)), 1);
    EXPECT_EQ(TriAreaSign(CDPoint(0, 0), CDPoint(0, 1), CDPoint(1, 0)), -1);
    EXPECT_EQ(TriAreaSign(a, b, c), TriAreaSign(c, b, a) * -1);

    // The in-circle sign agrees with the lifted determinant away from ties.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int i = 0; i < 2000; ++i) {
        const CDPoint p[4] = {{u(random), u(random)}, {u(random), u(random)}, {u(random), u(random)},
                              {u(random), u(random)}};
        auto sq = [](const CDPoint& q) { return q.x * q.x + q.y * q.y; };
        const double det = sq(p[0]) * TriArea(p[1], p[2], p[3]) - sq(p[1]) * TriArea(p[0], p[2], p[3]) +
                           sq(p[2]) * TriArea(p[0], p[1], p[3]) - sq(p[3]) * TriArea(p[0], p[1], p[2]);
        if (std::fabs(det) > 1e-6) EXPECT_EQ(InCircleSign(p[0], p[1], p[2], p[3]), det > 0 ? 1 : -1);
    }
}

TEST(CDMesh, OnEdgeAndCloseTo)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(4, 0), CDPoint(4, 3), CDPoint(0, 3));
    CDEdge* diagonal = mesh.inq_starting_edge();  // (4, 3) -> (0, 0)
    EXPECT_TRUE(OnEdge(CDPoint(2, 1.5), diagonal));
    EXPECT_TRUE(OnEdge(CDPoint(2, 1.5 + 5e-7), diagonal));
    EXPECT_FALSE(OnEdge(CDPoint(2, 1.5 + 1e-4), diagonal));
    // Within 1e-6 of an end point counts, even beyond the segment.
    EXPECT_TRUE(OnEdge(CDPoint(-4e-7, -3e-7), diagonal));
    EXPECT_FALSE(OnEdge(CDPoint(-4, -3), diagonal));
    EXPECT_TRUE(CloseTo(CDPoint(1, 1), CDPoint(1 + 5e-7, 1 - 5e-7), 1e-6));
    EXPECT_FALSE(CloseTo(CDPoint(1, 1), CDPoint(1 + 8e-7, 1 - 8e-7), 1e-6));
}

TEST(CDMesh, SitesSplitMergeAndStayOutside)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(4, 0), CDPoint(4, 3), CDPoint(0, 3));
    // On the diagonal: the diagonal is split, both faces are cut.
    CDPoint on_diagonal(2, 1.5);
    ASSERT_NE(mesh.InsertSite(on_diagonal, 1e-6), nullptr);
    EXPECT_EQ(on_diagonal.index, 4);
    EXPECT_EQ(mesh.Points().size(), 5u);
    EXPECT_EQ(mesh.Triangles().size(), 4u);
    EXPECT_EQ(mesh.Edges().size(), 8u);

    // The same point again: its vertex, no new index.
    CDPoint again(2, 1.5);
    CDEdge* e = mesh.InsertSite(again, 1e-6);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Org(e)->index, 4);
    EXPECT_EQ(mesh.Points().size(), 5u);

    // Outside the frame: not inserted, nothing reported.
    ReportCapture reports;
    CDPoint outside(5, 1);
    EXPECT_EQ(mesh.InsertSite(outside, 1e-6), nullptr);
    EXPECT_EQ(mesh.Points().size(), 5u);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();

    // On a frame edge: one face is cut and both halves stay constrained.
    CDPoint on_frame(2, 0);
    ASSERT_NE(mesh.InsertSite(on_frame, 1e-6), nullptr);
    EXPECT_EQ(mesh.Points().size(), 6u);
    EXPECT_EQ(mesh.Triangles().size(), 5u);
    int constrained = 0;
    mesh.visit_edges([&](CDQuadEdge* q) { constrained += q->constrained; });
    EXPECT_EQ(constrained, 5);
    EXPECT_DOUBLE_EQ(total_area(mesh), 12.0);
}

TEST(CDMesh, PointNearAConstraintIsMovedOntoItButListedAsGiven)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(10, 0), CDPoint(10, 10), CDPoint(0, 10));
    mesh.InsertEdge(CDPoint(2, 2), CDPoint(8, 2));
    CDPoint near(5, 2 + 5e-7);
    ASSERT_NE(mesh.InsertSite(near, 1e-6), nullptr);
    EXPECT_EQ(mesh.Points().back().y, 2 + 5e-7);
    bool snapped = false;
    mesh.visit_vertices([&](CDPoint* v, CDEdge*) {
        if (v->index == near.index) snapped = v->y == 2.0;
    });
    EXPECT_TRUE(snapped);
    EXPECT_DOUBLE_EQ(total_area(mesh), 100.0);
}

TEST(CDMesh, ConstraintsAlongExistingEdgesThroughVerticesAndAcrossEachOther)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(10, 0), CDPoint(10, 10), CDPoint(0, 10));
    // Along the existing diagonal: no edge is made, the diagonal is marked.
    const int blocks = mesh.inq_edge_count();
    mesh.InsertEdge(CDPoint(10, 10), CDPoint(0, 0));
    EXPECT_EQ(mesh.inq_edge_count(), blocks);
    int constrained = 0;
    mesh.visit_edges([&](CDQuadEdge* q) { constrained += q->constrained; });
    EXPECT_EQ(constrained, 5);

    // A segment crossing that constraint: ends 4 and 5, the crossing next.
    mesh.InsertEdge(CDPoint(2, 8), CDPoint(8, 2));
    const std::vector<CDPoint> points = mesh.Points();
    ASSERT_EQ(points.size(), 7u);
    EXPECT_NEAR(points[6].x, 5.0, 1e-12);
    EXPECT_NEAR(points[6].y, 5.0, 1e-12);
    EXPECT_TRUE(has_edge(mesh, 4, 6));
    EXPECT_TRUE(has_edge(mesh, 6, 5));
    EXPECT_TRUE(has_edge(mesh, 0, 6));
    EXPECT_TRUE(has_edge(mesh, 6, 2));
    EXPECT_FALSE(has_edge(mesh, 4, 5));

    // A segment through existing vertices on it (the end 4 of the last
    // one and a site) is split at both, and where it crosses the diagonal.
    CDPoint middle(5, 8);
    mesh.InsertSite(middle, 1e-6);
    ASSERT_EQ(middle.index, 7);
    mesh.InsertEdge(CDPoint(1, 8), CDPoint(9, 8));
    ASSERT_EQ(mesh.Points().size(), 11u);
    EXPECT_NEAR(mesh.Points()[10].x, 8.0, 1e-12);
    EXPECT_NEAR(mesh.Points()[10].y, 8.0, 1e-12);
    EXPECT_TRUE(has_edge(mesh, 8, 4));
    EXPECT_TRUE(has_edge(mesh, 4, 7));
    EXPECT_TRUE(has_edge(mesh, 7, 10));
    EXPECT_TRUE(has_edge(mesh, 10, 9));
    EXPECT_DOUBLE_EQ(total_area(mesh), 100.0);
    EXPECT_EQ(delaunay_violations(mesh), 0);
}

TEST(CDMesh, ConstraintWithCoincidingEndsAddsOnlyTheVertex)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(10, 0), CDPoint(10, 10), CDPoint(0, 10));
    const int blocks = mesh.inq_edge_count();
    mesh.InsertEdge(CDPoint(3, 3), CDPoint(3 + 1e-7, 3));
    EXPECT_EQ(mesh.Points().size(), 5u);
    EXPECT_EQ(mesh.inq_edge_count(), blocks + 3);
    int constrained = 0;
    mesh.visit_edges([&](CDQuadEdge* q) { constrained += q->constrained; });
    EXPECT_EQ(constrained, 4);
}

// A constraint through a fan leaves a concave face on one side: corners on
// an arc bulging towards the segment. Cutting the first left turn without
// looking at the other corners puts triangles across each other.
TEST(CDMesh, ConcaveFacesLeftByAConstraintAreCutOnlyAtEmptyEars)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(100, 0), CDPoint(100, 100), CDPoint(0, 100));
    // A row of points just below the segment's line, highest in the middle,
    // and a few above it.
    for (int i = 1; i < 20; ++i) {
        const double x = 5.0 * i;
        CDPoint below(x, 49.0 - 0.004 * (x - 50) * (x - 50));
        mesh.InsertSite(below, 1e-6);
        CDPoint above(x + 2.5, 51.0 + 0.004 * (x - 50) * (x - 50));
        mesh.InsertSite(above, 1e-6);
    }
    CDPoint dip(50, 20);
    mesh.InsertSite(dip, 1e-6);
    mesh.InsertEdge(CDPoint(1, 50), CDPoint(99, 50));
    EXPECT_NEAR(total_area(mesh), 10000.0, 1e-6);
    for (const CDTriangle& t : mesh.Triangles()) {
        const double cross = (t.x1 - t.x0) * (t.y2 - t.y0) - (t.y1 - t.y0) * (t.x2 - t.x0);
        EXPECT_NE(cross, 0.0);
    }
    EXPECT_EQ(delaunay_violations(mesh), 0);
}

TEST(CDMesh, DeletingTheStartingEdgeMovesIt)
{
    CDMesh mesh(CDPoint(0, 0), CDPoint(4, 0), CDPoint(4, 3), CDPoint(0, 3));
    ReportCapture reports;
    CDEdge* diagonal = mesh.inq_starting_edge();
    CDEdge* expected = Onext(diagonal);
    mesh.DeleteCDEdge(diagonal);
    EXPECT_EQ(reports.single().toStdString(), "CDMesh::DeleteCDEdge: attempting to delete starting CDEdge");
    EXPECT_EQ(mesh.inq_starting_edge(), expected);
    EXPECT_EQ(mesh.inq_edge_count(), 4);
    // Location works from the moved edge: the quadrilateral has no triangle
    // left, and its frame edges still find points on them.
    EXPECT_NE(mesh.Locate(CDPoint(2, 0)), nullptr);
}

TEST(CDMesh, TriangleAndPolygonConstructors)
{
    CDMesh triangle(CDPoint(0, 0), CDPoint(3, 0), CDPoint(0, 3));
    EXPECT_EQ(triangle.Triangles().size(), 1u);
    EXPECT_EQ(triangle.Edges().size(), 3u);
    CDPoint inside(1, 1);
    ASSERT_NE(triangle.InsertSite(inside, 1e-6), nullptr);
    EXPECT_EQ(inside.index, 3);
    EXPECT_DOUBLE_EQ(total_area(triangle), 4.5);

    // An L-shaped polygon (concave): six corners, four triangles, area 3.
    const double corners[] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
    CDMesh polygon(6, corners);
    EXPECT_EQ(polygon.Points().size(), 6u);
    EXPECT_EQ(polygon.Triangles().size(), 4u);
    EXPECT_DOUBLE_EQ(total_area(polygon), 3.0);
    EXPECT_EQ(Org(polygon.inq_starting_edge())->index, 0);
    EXPECT_EQ(Dest(polygon.inq_starting_edge())->index, 1);

    // The first left turn, (0, 0), (10, 0), (10, 10), holds the corner
    // (5, 1): cutting it would put a triangle across the others.
    const double notch[] = {0, 0, 10, 0, 10, 10, 5, 1, 0, 10};
    CDMesh notched(5, notch);
    ASSERT_EQ(notched.Triangles().size(), 3u);
    for (const CDTriangle& t : notched.Triangles())
        EXPECT_NE(TriAreaSign(CDPoint(t.x0, t.y0), CDPoint(t.x1, t.y1), CDPoint(t.x2, t.y2)), 0);
    EXPECT_DOUBLE_EQ(total_area(notched), 55.0);
}

TEST(CDMesh, EveryMeshNumbersItsOwnVerticesEvenOnOtherThreads)
{
    CDMesh first(CDPoint(0, 0), CDPoint(4, 0), CDPoint(4, 3), CDPoint(0, 3));
    CDMesh second(CDPoint(0, 0), CDPoint(4, 0), CDPoint(4, 3), CDPoint(0, 3));
    CDPoint p(1, 1);
    first.InsertSite(p, 1e-6);
    CDPoint q(2, 2);
    second.InsertSite(q, 1e-6);
    EXPECT_EQ(p.index, 4);
    EXPECT_EQ(q.index, 4);

    // Meshes grown at the same time each number 0, 1, 2, ... in order.
    std::vector<std::vector<int>> indices(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([k, &indices] {
            CDMesh mesh(CDPoint(0, 0), CDPoint(100, 0), CDPoint(100, 100), CDPoint(0, 100));
            std::mt19937 random{unsigned(k)};
            std::uniform_real_distribution<double> u(1, 99);
            for (int i = 0; i < 500; ++i) {
                CDPoint site(u(random), u(random));
                mesh.InsertSite(site, 1e-6);
            }
            for (const CDPoint& point : mesh.Points()) indices[size_t(k)].push_back(point.index);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::vector<int>& list : indices) {
        ASSERT_EQ(list.size(), 504u);
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], int(i));
    }
}

TEST(CDTTriangulator, ReadsOutAsTheMeshDoes)
{
    VCDTTriangulator t(VPoint2D(0, 0), VPoint2D(4, 0), VPoint2D(4, 3), VPoint2D(0, 3));
    t.triangulate();
    const std::vector<VIndexTriple> triangles = t.inq_triangles();
    ASSERT_EQ(triangles.size(), 2u);
    EXPECT_EQ(triangles[0], (VIndexTriple{2, 0, 1}));
    EXPECT_EQ(triangles[1], (VIndexTriple{0, 3, 2}));
    const std::vector<VIndexPair> edges = t.inq_edges();
    const std::vector<VIndexPair> expected = {{0, 2}, {0, 3}, {2, 3}, {1, 2}, {0, 1}};
    EXPECT_EQ(edges, expected);
    const VPoint2DVec points = t.inq_points();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[2], VPoint2D(4, 3));
    EXPECT_TRUE(points[3].set_flag);

    // Adding after the queries shows at once; triangulate changes nothing.
    t.add_point(VPoint2D(1, 1));
    t.add_point(VPoint2D(1, 1));
    EXPECT_EQ(t.inq_points().size(), 5u);
    const std::vector<VIndexTriple> before = t.inq_triangles();
    t.triangulate();
    EXPECT_EQ(t.inq_triangles(), before);
    EXPECT_EQ(before.size(), 4u);

    // Outside the frame: all three lists unchanged.
    t.add_point(VPoint2D(-1, 1));
    EXPECT_EQ(t.inq_points().size(), 5u);
    EXPECT_EQ(t.inq_triangles(), before);

    // A segment crossing nothing adds its two ends.
    t.add_edge(VLineSegment2D(VPoint2D(2, 0.5), VPoint2D(3, 2.5)));
    EXPECT_EQ(t.inq_points().size(), 7u);
    for (const VIndexTriple& tri : t.inq_triangles())
        for (int i : {tri.i0, tri.i1, tri.i2}) EXPECT_LT(i, 7);
}
