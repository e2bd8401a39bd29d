/*
 * Checks shortest distances in an undirected weighted graph against Boost's Dijkstra on random
 * graphs and against hand-worked values on small ones. Vertices are added first, then edges;
 * shortest_path() then computes the distances from one start and inq_distance() reads them. Each
 * new start replaces the earlier distances. Reading an unreached vertex gives infinity and one
 * report per call, so the tests count reports as well as values.
 */
#include "vision/segmentation/paths/VWeightedGraph.h"

#include "tests/vision/support/ReportCapture.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

using namespace TavikVisionLib;

namespace {

const char* const infinity_text = "TavikVisionLib::VWeightedGraph::inq_distance -- distance at this node is Inf \n";

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, double>>;
using EdgeList = std::vector<std::tuple<int, int, double>>;

// Boost marks an unreached vertex with the largest finite double, not with infinity, so callers
// must test for that value.
std::vector<double> boost_distances(int n, const EdgeList& edges, int start)
{
    BoostGraph g(n);
    for (const auto& e : edges)
        boost::add_edge(std::get<0>(e), std::get<1>(e), std::get<2>(e), g);
    std::vector<double> d(static_cast<size_t>(n));
    boost::dijkstra_shortest_paths(g, start, boost::distance_map(d.data()));
    return d;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the calling test goes on.
void build(VWeightedGraph& g, int n, const EdgeList& edges)
{
    // The vertices get differing values that the Boost graph knows nothing of, so a distance that
    // depended on them would not match.
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(g.add_vertex(0.5 * i));
    for (const auto& e : edges)
        ASSERT_TRUE(g.add_weighted_edge(std::get<0>(e), std::get<1>(e), std::get<2>(e)));
}

EdgeList random_grid(int w, int h, std::mt19937& rng)
{
    std::uniform_real_distribution<double> length(0.0, 3.0);
    EdgeList edges;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Vertex r * w + c is linked only to the right and downwards, so each grid link
            // appears once.
            if (c + 1 < w)
                edges.emplace_back(r * w + c, r * w + c + 1, length(rng));
            if (r + 1 < h)
                edges.emplace_back(r * w + c, (r + 1) * w + c, length(rng));
        }
    return edges;
}

EdgeList random_sparse(int n, int m, std::mt19937& rng)
{
    std::uniform_int_distribution<int> vertex(0, n - 1);
    // Whole lengths with zeros among them, so that ties and zero-length edges
    // come up.
    std::uniform_int_distribution<int> length(0, 4);
    EdgeList edges;
    // Counts accepted edges, so a pair with equal ends is drawn again. Repeated pairs stay in as
    // parallel edges, and n must be at least 2 or the loop would not end.
    while (int(edges.size()) < m) {
        const int a = vertex(rng), b = vertex(rng);
        if (a != b)
            edges.emplace_back(a, b, double(length(rng)));
    }
    return edges;
}

}  // namespace

TEST(VWeightedGraphTest, DistancesEqualBoostDijkstraOnRandomGraphs)
{
    std::mt19937 rng(61);
    struct Case {
        int n;
        EdgeList edges;
    };
    std::vector<Case> cases;
    cases.push_back({12 * 9, random_grid(12, 9, rng)});
    cases.push_back({1, {}});
    // The edge counts are 50, 90, 130 and 170. Fifty edges can connect at most 51 of the 60
    // vertices, so at least nine stay unreached from any start.
    for (int k = 0; k < 4; ++k)
        cases.push_back({60, random_sparse(60, 50 + 40 * k, rng)});  // the sparse ones leave vertices unreached
    for (const Case& c : cases) {
        VWeightedGraph g;
        build(g, c.n, c.edges);
        // One graph serves all three starts, so distances left over from an earlier start would
        // show as differences.
        for (int start : {0, c.n / 2, c.n - 1}) {
            const std::vector<double> expected = boost_distances(c.n, c.edges, start);
            g.shortest_path(start);
            // Capturing starts after the search, so only the reports from reading distances are
            // counted.
            ReportCapture reports;
            int unreached = 0;
            for (int i = 0; i < c.n; ++i) {
                if (expected[size_t(i)] == std::numeric_limits<double>::max()) {
                    ++unreached;
                    EXPECT_TRUE(std::isinf(g.inq_distance(i))) << i;
                } else {
                    EXPECT_NEAR(g.inq_distance(i), expected[size_t(i)], 1e-12) << "start " << start << " vertex " << i;
                }
            }
            // Both the total and the count of this text must equal the unreached vertices, which
            // rules out any other report.
            EXPECT_EQ(reports.texts().size(), unreached);
            EXPECT_EQ(reports.texts().count(infinity_text), unreached);
        }
    }
}

TEST(VWeightedGraphTest, SecondStartResetsAndBadStartLeavesEverythingInfinite)
{
    // 0 - 1 - 2   3 (3 alone)
    VWeightedGraph g;
    build(g, 4, {{0, 1, 2.0}, {1, 2, 0.0}});
    g.shortest_path(0);
    EXPECT_EQ(g.inq_distance(2), 2.0);  // zero-length edge: same distance at both ends
    EXPECT_EQ(g.inq_distance(1), 2.0);
    // Vertex 3 has no edges, so the distances found from vertex 0 must all give way to infinity.
    g.shortest_path(3);  // the last vertex is a valid start
    {
        ReportCapture reports;
        EXPECT_EQ(g.inq_distance(3), 0.0);
        EXPECT_TRUE(std::isinf(g.inq_distance(0)));
        EXPECT_TRUE(std::isinf(g.inq_distance(0)));
        EXPECT_EQ(reports.texts().size(), 2);  // once per call
    }
    ReportCapture reports;
    g.shortest_path(4);
    EXPECT_EQ(reports.single(), QString("VWeightedGraph::shortest_path -- starting_id is out of range"));
    reports.reset();
    // A refused start still clears the previous result: vertex 3 had distance 0 and is now
    // infinite too.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isinf(g.inq_distance(i)));
    EXPECT_EQ(reports.texts().size(), 4);
}

TEST(VWeightedGraphTest, EdgesAreUndirectedAndBadOnesRefused)
{
    VWeightedGraph g;
    build(g, 3, {});
    ReportCapture reports;
    EXPECT_FALSE(g.add_weighted_edge(0, 3, 1.0));
    EXPECT_FALSE(g.add_weighted_edge(-1, 0, 1.0));
    EXPECT_FALSE(g.add_weighted_edge(1, 1, 1.0));
    EXPECT_EQ(reports.texts(), QStringList({"VWeightedGraph::add_undirected_edge -- vertex indices are out of range\n",
                                            "VWeightedGraph::add_undirected_edge -- vertex indices are out of range\n",
                                            "VWeightedGraph::add_undirected_edge -- vertex indices are the same \n"}));
    reports.reset();
    // The base's directed edge operations also give undirected edges of
    // length 0.
    ASSERT_TRUE(g.add_directed_edge(2, 1));
    ASSERT_TRUE(g.add_weighted_edge(0, 1, 1.5));
    EXPECT_EQ(g.inq_no_edges(), 2);
    EXPECT_EQ(g.inq_vertex(1)->inq_no_edges(), 2);
    // Starting at 2 crosses the zero-length edge to 1 and then takes the edge 0 - 1 against the
    // order in which its ends were given, for a distance of 1.5.
    g.shortest_path(2);
    EXPECT_EQ(g.inq_distance(1), 0.0);
    EXPECT_EQ(g.inq_distance(0), 1.5);
    // Edge 1 came from add_weighted_edge(), so the unchecked cast to the weighted type holds.
    const VWeightedEdge* e = static_cast<const VWeightedEdge*>(g.inq_edge(1));
    EXPECT_EQ(e->inq_other_vertex(g.inq_vertex(1)), g.inq_vertex(0));
    // Vertex 2 is not an end of this edge, so the answer is null with one report.
    EXPECT_EQ(e->inq_other_vertex(g.inq_vertex(2)), nullptr);
    EXPECT_EQ(reports.single(),
              QString("VWeightedEdge::inq_other_vertex -- p_vertex is not associated with this edge. Returning NULL\n"));
}
