/*
 * Checks the graph base class: how vertices and edges are added, looked up, reordered, copied and
 * removed, and what hop distances and the cycle test say about the result. The graph addresses
 * vertices and edges by index, while each vertex also lists the edges that touch it, so many
 * checks compare pointers to show that both views hold the same objects in the same order. Refused
 * calls must report a text and leave the graph as it was; ReportCapture collects those texts
 * within its scope.
 */
#include "vision/segmentation/graphs/VGraph.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;
using array_making::row;

namespace {

std::vector<int> ids_of(const std::vector<VGraphVertex*>& list)
{
    std::vector<int> ids;
    for (const VGraphVertex* v : list)
        ids.push_back(v->inq_id());
    return ids;
}

// ASSERT needs a function returning void; when it fails, it leaves this helper only, and the
// calling test goes on. Edges get indices in the order of the pairs.
void add_path(VGraph& g, std::initializer_list<std::pair<int, int>> pairs)
{
    for (const auto& p : pairs)
        ASSERT_TRUE(g.add_edge(p.first, p.second));
}

}  // namespace

TEST(VGraphTest, EdgesAreListedOnceByTheGraphAndByBothEndsAndBadOnesRefused)
{
    VGraph g;
    // A graph without vertices counts as a tree, but has no vertex 0 to measure distances from.
    EXPECT_TRUE(g.is_tree());
    {
        ReportCapture reports;
        EXPECT_TRUE(g.inq_distance_array(0).inq_is_empty());
        EXPECT_EQ(reports.single(), QString("VGraph::inq_distance_array -- index out of range\n"));
    }
    g.add_vertices(3);
    EXPECT_EQ(ids_of({g.inq_vertex(0), g.inq_vertex(1), g.inq_vertex(2)}), (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(g.add_edge(0, 2));
    VGraphEdge* e = g.inq_edge(0);
    EXPECT_EQ(g.inq_no_edges(), 1);
    EXPECT_EQ(g.inq_vertex(0)->inq_edges(), std::vector<VGraphEdge*>{e});
    EXPECT_EQ(g.inq_vertex(2)->inq_edges(), std::vector<VGraphEdge*>{e});
    EXPECT_TRUE(g.inq_vertex(1)->inq_edges().empty());

    struct Refused {
        int i, j;
        const char* text;
    };
    // Vertex ids run from 0 to 2 here, so 3 is one past the end. The directed and the undirected
    // call give the same text, hence the doubled expectation.
    const Refused cases[] = {
        {1, 1, "VGraph::add_undirected_edge -- vertex indices are the same \n"},
        {0, 3, "VGraph::add_undirected_edge -- vertex indices are out of range\n"},
        {-1, 0, "VGraph::add_undirected_edge -- vertex indices are out of range\n"},
    };
    for (const Refused& c : cases) {
        ReportCapture reports;
        EXPECT_FALSE(g.add_edge(c.i, c.j));
        EXPECT_FALSE(g.add_directed_edge(c.i, c.j));
        EXPECT_EQ(reports.texts(), QStringList({c.text, c.text})) << c.i << "," << c.j;
        EXPECT_EQ(g.inq_no_edges(), 1);
    }
    ReportCapture reports;
    EXPECT_EQ(g.inq_vertex(3), nullptr);
    EXPECT_EQ(g.inq_edge(-1), nullptr);
    EXPECT_EQ(g.inq_vertex(0)->inq_edge(1), nullptr);
    // An invalid index gives no neighbours after the look-up's report.
    EXPECT_TRUE(g.inq_neighbours(7).empty());
    EXPECT_EQ(reports.texts(), QStringList({"VGraph::inq_vertex -- index is out of range\n",
                                            "VGraph::inq_edge -- index is out of range\n",
                                            "VGraphVertex::inq_edge -- index is out of range\n",
                                            "VGraph::inq_vertex -- index is out of range\n"}));
}

TEST(VGraphTest, EdgeOrientationDecidesChildrenParentsAndDirectedCounts)
{
    VGraph g;
    g.add_vertices(3);
    // Even an undirected edge keeps its two ends apart: from is the parent and to the child. For
    // in and out edges it counts both ways, at either end.
    ASSERT_TRUE(g.add_edge(2, 0));
    const VGraphVertex* v0 = g.inq_vertex(0);
    const VGraphVertex* v2 = g.inq_vertex(2);
    VGraphEdge* undirected = g.inq_edge(0);
    EXPECT_EQ(ids_of(v2->inq_children()), std::vector<int>{0});
    EXPECT_EQ(ids_of(v0->inq_parents()), std::vector<int>{2});
    EXPECT_EQ(v0->inq_parent_ids(), std::vector<int>{2});
    EXPECT_TRUE(v0->inq_children().empty());
    EXPECT_EQ(ids_of(v0->inq_neighbours()), std::vector<int>{2});
    EXPECT_EQ(ids_of(v2->inq_neighbours()), std::vector<int>{0});
    for (const VGraphVertex* v : {v0, v2}) {
        EXPECT_EQ(v->inq_out_edges(), std::vector<VGraphEdge*>{undirected});
        EXPECT_EQ(v->inq_in_edges(), std::vector<VGraphEdge*>{undirected});
    }
    EXPECT_EQ(undirected->inq_from_id(), 2);
    EXPECT_EQ(undirected->inq_next_edge_at_to(), nullptr);

    ASSERT_TRUE(g.add_directed_edge(0, 1));
    VGraphEdge* directed = g.inq_edge(1);
    const VGraphVertex* v1 = g.inq_vertex(1);
    EXPECT_EQ(v1->inq_no_directed_in_edges(), 1);
    EXPECT_EQ(v0->inq_no_directed_out_edges(), 1);
    EXPECT_EQ(v0->inq_no_directed_in_edges(), 0);
    EXPECT_EQ(v0->inq_out_edges(), (std::vector<VGraphEdge*>{undirected, directed}));
    EXPECT_EQ(v0->inq_in_edges(), std::vector<VGraphEdge*>{undirected});
    EXPECT_EQ(v1->inq_in_edges(), std::vector<VGraphEdge*>{directed});
    EXPECT_TRUE(v1->inq_out_edges().empty());
    // Vertex 0 is the to end of the first edge; once the second edge joins it, that edge follows
    // the first in its list.
    EXPECT_EQ(undirected->inq_next_edge_at_to(), directed);
    EXPECT_EQ(v0->inq_other_vertex(directed), v1);
    EXPECT_EQ(v1->inq_no_unvisited_parents(), 1);
    g.inq_vertex(0)->set_visited(true);
    EXPECT_EQ(v1->inq_no_unvisited_parents(), 0);
    EXPECT_EQ(v2->inq_no_unvisited_children(), 0);
}

TEST(VGraphTest, HopDistancesAndTheCycleTest)
{
    VGraph path;
    path.add_vertices(4);
    add_path(path, {{0, 1}, {1, 2}});
    // Vertex 3 has no edge, and -1 marks it as out of reach; the cycle test still passes, as
    // separate trees are allowed.
    EXPECT_EQ(path.inq_distance_array(0), row({0, 1, 2, -1}));
    EXPECT_EQ(path.inq_distance_array(2), row({2, 1, 0, -1}));
    EXPECT_TRUE(path.is_tree());

    VGraph two_paths;
    two_paths.add_vertices(6);
    add_path(two_paths, {{0, 1}, {1, 2}, {3, 4}, {5, 4}});
    EXPECT_TRUE(two_paths.is_tree());

    VGraph triangle;
    triangle.add_vertices(4);
    // Vertices 1, 2 and 3 form the cycle, and vertex 0 only hangs on to 3, so a search from 0
    // meets it after the first step.
    add_path(triangle, {{0, 3}, {1, 2}, {2, 3}, {3, 1}});
    EXPECT_FALSE(triangle.is_tree());

    VGraph parallel;
    parallel.add_vertices(2);
    add_path(parallel, {{0, 1}, {1, 0}});
    EXPECT_FALSE(parallel.is_tree());
}

TEST(VGraphTest, CloneCopiesTheStructureWithoutPayloadAndCopyToItselfKeepsIt)
{
    VUndirModelDiscrete model(2);
    model.add_variable(2);
    model.add_observed_variable(1);
    model.add_variable(3);
    ASSERT_TRUE(model.add_edge(0, 1, column({1, 2})));
    ASSERT_TRUE(model.add_edge(2, 0, matrix(3, 2, {1, 2, 3, 4, 5, 6})));
    ASSERT_TRUE(model.VGraph::add_directed_edge(1, 2));
    // The flags sit on single elements, so a copy that mixes up flags or positions shows in the
    // loop.
    model.inq_edge(1)->set_marked(true);
    model.inq_vertex(2)->set_marked(true);
    model.inq_vertex(1)->set_visited(true);

    std::unique_ptr<VGraph> copy(model.clone());
    ASSERT_EQ(copy->inq_no_vertices(), 3);
    ASSERT_EQ(copy->inq_no_edges(), 3);
    for (int k = 0; k < 3; ++k) {
        const VGraphVertex* v = copy->inq_vertex(k);
        // A null cast shows that the copy is made of plain base vertices, without the model's
        // payload.
        EXPECT_EQ(dynamic_cast<const VUndirModelDiscreteVertex*>(v), nullptr);
        EXPECT_EQ(v->inq_id(), k);
        EXPECT_EQ(v->is_marked(), k == 2);
        EXPECT_EQ(v->is_visited(), k == 1);
        const VGraphEdge* e = copy->inq_edge(k);
        EXPECT_EQ(dynamic_cast<const VUndirModelDiscreteEdge*>(e), nullptr);
        EXPECT_EQ(e->inq_from_id(), model.VGraph::inq_edge(k)->inq_from_id());
        EXPECT_EQ(e->inq_to_id(), model.VGraph::inq_edge(k)->inq_to_id());
        EXPECT_EQ(e->is_directed(), k == 2);
        EXPECT_EQ(e->is_marked(), k == 1);
        // Each vertex lists its copied edges in the source's order.
        const std::vector<VGraphEdge*> source_list = model.VGraph::inq_vertex(k)->inq_edges();
        const std::vector<VGraphEdge*> copy_list = v->inq_edges();
        ASSERT_EQ(copy_list.size(), source_list.size());
        // The copy has its own edge objects, so the lists are compared by edge index and not by
        // pointer.
        for (size_t p = 0; p < copy_list.size(); ++p)
            EXPECT_EQ(copy->inq_edge_index(copy_list[p]), model.inq_edge_index(source_list[p]));
    }
    // Deleting the copy must not touch the model: row 2, column 1 of the second cost table is
    // still 6.
    copy.reset();
    EXPECT_EQ(model.inq_edge(1)->inq_cost(2, 1), 6.0);

    // A copy that first cleared its target would lose the model here; the cost 2 at row 1 shows
    // that the payload is kept too.
    model.copy_to(model);
    EXPECT_EQ(model.inq_no_vertices(), 3);
    EXPECT_EQ(model.inq_no_edges(), 3);
    EXPECT_EQ(model.inq_edge(0)->inq_cost(1, 0), 2.0);
}

TEST(VGraphTest, PermuteReordersOnlyByPermutations)
{
    VGraph g;
    g.add_vertices(3);
    ASSERT_TRUE(g.add_edge(0, 1));
    g.inq_edge(0)->set_marked(true);
    VGraphVertex* a = g.inq_vertex(0);
    VGraphVertex* b = g.inq_vertex(1);
    VGraphVertex* c = g.inq_vertex(2);

    struct Refused {
        VArray order;
        const char* text;
    };
    const char* const shape = "VGraph::permute -- input must be vector with length of #vertices\n";
    const char* const values = "VGraph::permute -- input must be a permutation of 0 to #vertices - 1\n";
    // A wrong length, including 4 entries in a square matrix, is a shape error; a repeated index,
    // one above 2 or a negative one is a value error.
    const Refused refused[] = {
        {row({0, 1}), shape},         {matrix(2, 2, {0, 1, 2, 0}), shape}, {VArray(), shape},
        {row({0, 0, 1}), values},     {column({0, 1, 5}), values},         {row({2, -1, 0}), values},
    };
    for (const Refused& r : refused) {
        ReportCapture reports;
        EXPECT_FALSE(g.permute(r.order));
        EXPECT_EQ(reports.single(), QString(r.text));
        EXPECT_EQ(g.inq_vertex(0), a);
        EXPECT_EQ(g.inq_vertex(2), c);
    }
    {
        ReportCapture reports;
        EXPECT_FALSE(g.permute_inverse(row({1, 1, 0})));
        EXPECT_EQ(reports.single(),
                  QString("VGraph::permute inverse-- input must be a permutation of 0 to #vertices - 1\n"));
    }

    // Entry i is the new position of old vertex i: a goes to 2, b to 0 and c to 1. The vertex
    // objects stay the same and take new ids; the mark set on the edge is cleared.
    ASSERT_TRUE(g.permute(row({2, 0, 1})));
    EXPECT_EQ(g.inq_vertex(0), b);
    EXPECT_EQ(g.inq_vertex(1), c);
    EXPECT_EQ(g.inq_vertex(2), a);
    EXPECT_EQ(ids_of({b, c, a}), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(g.inq_edge(0)->is_marked());

    // The inverse order gives the same reordering.
    VGraph h;
    h.add_vertices(3);
    VGraphVertex* ha = h.inq_vertex(0);
    VGraphVertex* hb = h.inq_vertex(1);
    // Here entry i names the old vertex that moves to position i, so 1, 2, 0 has the same effect
    // as 2, 0, 1 above.
    ASSERT_TRUE(h.permute_inverse(column({1, 2, 0})));
    EXPECT_EQ(h.inq_vertex(0), hb);
    EXPECT_EQ(h.inq_vertex(2), ha);
}

TEST(VGraphTest, RemoveEdgeTakesTheFirstParallelEdgeAndClearRestartsIds)
{
    VGraph g;
    g.add_vertices(3);
    add_path(g, {{0, 1}, {1, 0}, {1, 2}});
    // Pointers are taken first, as removal shifts the later edges down by one index.
    VGraphEdge* second = g.inq_edge(1);
    VGraphEdge* third = g.inq_edge(2);
    // Two edges join 0 and 1; the one with the lower index goes, from the graph and from the lists
    // of both ends.
    g.remove_edge(0, 1);
    EXPECT_EQ(g.inq_no_edges(), 2);
    EXPECT_EQ(g.inq_edge(0), second);
    EXPECT_EQ(g.inq_vertex(0)->inq_edges(), std::vector<VGraphEdge*>{second});
    EXPECT_EQ(g.inq_vertex(1)->inq_edges(), (std::vector<VGraphEdge*>{second, third}));
    g.remove_edge(0, 2);  // no such edge
    EXPECT_EQ(g.inq_no_edges(), 2);

    g.clear();
    EXPECT_EQ(g.inq_no_vertices(), 0);
    EXPECT_EQ(g.inq_no_edges(), 0);
    g.add_vertex();
    EXPECT_EQ(g.inq_vertex(0)->inq_id(), 0);
}
