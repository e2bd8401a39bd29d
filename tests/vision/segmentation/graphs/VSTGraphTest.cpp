#include "vision/segmentation/graphs/VSTGraph.h"
#include "vision/segmentation/graphs/VMaxFlow.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "tests/vision/segmentation/graphs/GraphBruteForce.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

namespace {

struct Term {
    int i, j;
    VArray costs;
};

// The graph's cut has the least energy of all labellings, found by trying
// every one.
void expect_least_cost(VSTGraph& g, const std::vector<double>& cost0, const std::vector<double>& cost1,
                       const std::vector<Term>& terms)
{
    const int n = int(cost0.size());
    auto energy = [&](const std::vector<int>& x) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += x[size_t(k)] == 0 ? cost0[size_t(k)] : cost1[size_t(k)];
        for (const Term& t : terms)
            sum += t.costs.inq(x[size_t(t.i)], x[size_t(t.j)]);
        return sum;
    };
    const VArray labels = g.solve();
    ASSERT_EQ(labels.inq_count(), n);
    std::vector<int> x;
    for (int k = 0; k < n; ++k)
        x.push_back(int(labels.inq(k)));
    ASSERT_NEAR(energy(x), graph_brute_force::least_binary_cost(n, energy), 1e-9);
}

// Random costs of each vertex's two labels, given to the graph as its
// terminal weights and kept for the brute-force check.
template <class Draw>
void add_random_unaries(VSTGraph& g, int n, Draw draw, std::vector<double>& cost0, std::vector<double>& cost1)
{
    cost0.assign(size_t(n), 0.0);
    cost1.assign(size_t(n), 0.0);
    for (int k = 0; k < n; ++k) {
        cost0[size_t(k)] = draw();
        cost1[size_t(k)] = draw();
        g.add_source_weight(k, cost0[size_t(k)]);
        g.add_sink_weight(k, cost1[size_t(k)]);
    }
}

}  // namespace

TEST(VSTGraphTest, RandomSubmodularEnergiesReachTheLeastCost)
{
    std::mt19937 gen(2259);
    std::uniform_int_distribution<int> size(1, 12);
    std::uniform_real_distribution<double> unary(-5.0, 10.0), pair(-4.0, 8.0), chance(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = size(gen);
        VSTGraph g;
        g.add_vertices(n);
        std::vector<double> cost0, cost1;
        add_random_unaries(g, n, [&] { return unary(gen); }, cost0, cost1);
        std::vector<Term> terms;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                if (chance(gen) > 0.4)
                    continue;
                // Submodular: e00 + e11 <= e01 + e10.
                const double e00 = pair(gen), e11 = pair(gen), e01 = pair(gen);
                const double e10 = e00 + e11 - e01 + 4.0 * chance(gen);
                const Term t{chance(gen) < 0.5 ? i : j, 0, matrix(2, 2, {e00, e01, e10, e11})};
                terms.push_back({t.i, t.i == i ? j : i, t.costs});
                ASSERT_TRUE(g.add_d_edge(terms.back().i, terms.back().j, terms.back().costs));
            }
        g.shift_terminal_weights();
        ASSERT_NO_FATAL_FAILURE(expect_least_cost(g, cost0, cost1, terms)) << trial;
    }
}

// Two model edges between the same variables give two link pairs between
// their vertices: each weight counts once in the cut.
TEST(VSTGraphTest, SeveralTermsOnOnePairOfVerticesAddUp)
{
    std::mt19937 gen(4121);
    std::uniform_int_distribution<int> size(2, 9), repeats(2, 3);
    std::uniform_real_distribution<double> unary(-5.0, 10.0), pair(0.0, 8.0), chance(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = size(gen);
        VSTGraph g;
        g.add_vertices(n);
        std::vector<double> cost0, cost1;
        add_random_unaries(g, n, [&] { return unary(gen); }, cost0, cost1);
        std::vector<Term> terms;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                if (chance(gen) > 0.5)
                    continue;
                for (int r = repeats(gen); r > 0; --r) {
                    // A disagreement cost in each direction, either vertex first.
                    const bool swap = chance(gen) < 0.5;
                    terms.push_back({swap ? j : i, swap ? i : j, matrix(2, 2, {0, pair(gen), pair(gen), 0})});
                    ASSERT_TRUE(g.add_d_edge(terms.back().i, terms.back().j, terms.back().costs));
                }
            }
        g.shift_terminal_weights();
        ASSERT_NO_FATAL_FAILURE(expect_least_cost(g, cost0, cost1, terms)) << trial;
    }

    // The smallest case: vertex 0 leans to 1 by 4, vertex 1 to 0 by 4, and
    // two terms of 1.5 each ask them to agree: disagreeing costs 3 < 4.
    VSTGraph two;
    two.add_vertices(2);
    two.add_source_weight(0, 4);
    two.add_sink_weight(0, 0);
    two.add_source_weight(1, 0);
    two.add_sink_weight(1, 4);
    ASSERT_TRUE(two.add_d_edge(0, 1, matrix(2, 2, {0, 1.5, 1.5, 0})));
    ASSERT_TRUE(two.add_d_edge(1, 0, matrix(2, 2, {0, 1.5, 1.5, 0})));
    EXPECT_EQ(two.solve(), column({1, 0}));
}

TEST(VSTGraphTest, TheLabelConventionAndItsSmallCases)
{
    struct Case {
        double source, sink, label;
    };
    for (const Case& c : {Case{2, 5, 0}, Case{5, 2, 1}}) {
        VSTGraph g;
        g.add_vertex();
        g.add_source_weight(0, c.source);
        g.add_sink_weight(0, c.sink);
        EXPECT_EQ(g.solve(), column({c.label}));
    }

    // A and B joined by a term that makes them disagree at cost 10.
    VSTGraph ab;
    ab.add_vertices(2);
    ab.add_source_weight(0, 3);
    ab.add_sink_weight(0, 0);
    ab.add_source_weight(1, 0);
    ab.add_sink_weight(1, 1);
    ASSERT_TRUE(ab.add_d_edge(0, 1, matrix(2, 2, {0, 10, 10, 0})));
    EXPECT_EQ(ab.solve(), column({1, 1}));
    {
        ReportCapture reports;
        EXPECT_FALSE(ab.add_d_edge(0, 1, matrix(2, 2, {1, 0, 0, 1})));
        EXPECT_EQ(reports.single(),
                  QString("VSTGraph::add_d_edge -- the weights are not submodular -- cannot create graph"));
        EXPECT_EQ(ab.inq_no_edges(), 6);
    }

    // Vertices without terminal links take only terms without unary parts.
    VSTGraph bare;
    bare.add_vertices(3);
    {
        ReportCapture reports;
        EXPECT_FALSE(bare.add_d_edge(0, 1, matrix(2, 2, {1, 2, 2, 1})));
        EXPECT_EQ(reports.single(),
                  QString("VArray::add_d_edge -- cannot add weights as neighbors do not have s-t links"));
    }
    EXPECT_TRUE(bare.add_d_edge(0, 1, matrix(2, 2, {0, 2, 3, 0})));
    EXPECT_EQ(bare.inq_source_link(0), nullptr);
    // Free of any pull, every vertex (the one without links too) gets 1.
    EXPECT_EQ(bare.solve(), column({1, 1, 1}));
}

TEST(VSTGraphTest, NegativeUnaryCostsAreShiftedWithoutChangingLabels)
{
    VSTGraph g;
    g.add_vertices(2);
    g.add_source_weight(0, -4);
    g.add_sink_weight(0, -1);
    g.add_source_weight(1, 2);
    g.add_sink_weight(1, -3);
    ASSERT_TRUE(g.add_d_edge(0, 1, matrix(2, 2, {0, 1, 1, 0})));
    const VArray before = g.solve();
    g.shift_terminal_weights();
    double lowest = 1e300;
    for (int k = 0; k < 2; ++k)
        lowest = std::min({lowest, g.inq_source_link(k)->inq_weight(), g.inq_sink_link(k)->inq_weight()});
    EXPECT_EQ(lowest, 0.0);
    EXPECT_EQ(g.solve(), before);
    EXPECT_EQ(before, column({0, 1}));
}

TEST(VSTGraphTest, ModelsBecomeOneVertexPerUnobservedVariable)
{
    // Unobserved 0, observed 1 and 2, unobserved 3; the observed variable 2
    // has one state, so its edge's matrix is a single column.
    VUndirModelDiscrete model(0);
    model.add_variable(2);
    model.add_observed_variable(2);
    model.add_observed_variable(1);
    model.add_variable(2);
    ASSERT_TRUE(model.add_binary_edge(0, 1, 4, 1));
    ASSERT_TRUE(model.add_edge(2, 3, VArray(array_making::row({1, 6}))));
    ASSERT_TRUE(model.add_binary_edge(0, 3, 0, 2, 2, 0));
    VSTGraph g(model);
    ASSERT_EQ(g.inq_no_vertices(), 2);
    EXPECT_EQ(g.inq_source_link(1)->inq_weight() - g.inq_sink_link(1)->inq_weight(), 1.0 - 6.0);
    EXPECT_EQ(g.solve(), column({1, 0}));

    VUndirModelDiscrete other_kind(2);
    other_kind.add_variable(2);
    ReportCapture reports;
    VSTGraph empty(other_kind);
    EXPECT_EQ(
        reports.single(),
        QString("VSTGraph::VSTGraph(undir_model) -- can only work with binary submodular graphs at the moment\n"));
    EXPECT_EQ(empty.inq_no_vertices(), 0);
    EXPECT_TRUE(empty.solve().inq_is_empty());
}

namespace {

// Calls f(i, j, link) for every right and lower neighbour pair of a w x h
// grid of values, the link strong where the two are alike.
template <class F>
void grid_links(int w, int h, const std::vector<double>& value, F f)
{
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int i = r * w + c;
            for (const int j : {c + 1 < w ? i + 1 : -1, r + 1 < h ? i + w : -1}) {
                if (j < 0)
                    continue;
                const double d = value[size_t(i)] - value[size_t(j)];
                f(i, j, 20.0 * std::exp(-d * d / 200.0));
            }
        }
}

}  // namespace

// An image-like 4-connected grid (terminals from a smooth field, links
// strong where neighbours are alike) cut through the graph and by the
// max-flow kit called directly: the same side for every node. The larger
// grid's edges fill tens of megabytes, so the graph takes them from several
// blocks, the large ones aligned to huge pages.
TEST(VSTGraphTest, AGridIsCutAsTheKitCutsItDirectly)
{
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{61, 37}, Size{320, 300}}) {
        const int w = size.w, h = size.h, n = w * h;
        std::mt19937 gen(61);
        std::uniform_real_distribution<double> noise(-8.0, 8.0);
        std::vector<double> value(static_cast<size_t>(n));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                value[size_t(r * w + c)] = 40.0 * std::sin(c * 0.21) * std::cos(r * 0.17) + noise(gen);
        VSTGraph g;
        g.add_vertices(n);
        VMaxFlow kit(n, 2 * n);
        kit.add_nodes(n);
        for (int k = 0; k < n; ++k) {
            const double source = std::abs(value[size_t(k)] - 30.0), sink = std::abs(value[size_t(k)] + 30.0);
            g.add_source_weight(k, source);
            g.add_sink_weight(k, sink);
            kit.add_terminal_capacities(k, source, sink);
        }
        grid_links(w, h, value, [&](int i, int j, double link) {
            g.add_link_pair(i, j, link, link);
            kit.add_arc_pair(i, j, link, link);
        });
        kit.solve();
        const VArray labels = g.solve();
        ASSERT_EQ(labels.inq_count(), n);
        int differing = 0, ones = 0;
        for (int k = 0; k < n; ++k) {
            differing += labels.inq(k) != (kit.inq_side(k) == VMaxFlowSide::sink ? 0.0 : 1.0);
            ones += labels.inq(k) == 1.0;
        }
        EXPECT_EQ(differing, 0) << w << " x " << h;
        EXPECT_GT(ones, n / 5) << w << " x " << h;
        EXPECT_LT(ones, 4 * n / 5) << w << " x " << h;
    }
}

// Links taken out of a pair or made alone beside the pairs: the cut is the
// least-cost labelling of the links that remain, each weight counted once.
TEST(VSTGraphTest, PairsBrokenUpOrJoinedByLinksMadeAloneCountWhatRemains)
{
    // One pair: 0 -> 1 weighs 5, 1 -> 0 weighs 2.5. Leaning apart (0 to 1,
    // 1 to 0) only 0 -> 1 can change the labels, leaning together (0 to 0,
    // 1 to 1) only 1 -> 0.
    struct Case {
        const char* what;
        double cost0[2], cost1[2];
        int removals;         // remove_edge(0, 1) takes 0 -> 1 first, then 1 -> 0
        int alone_from;       // a link made alone from this vertex; -1: none
        double labels[2];
    };
    const Case cases[] = {
        {"apart, whole pair", {4, 0}, {0, 3}, 0, -1, {1, 1}},
        {"apart, 0 -> 1 taken out", {4, 0}, {0, 3}, 1, -1, {1, 0}},
        {"apart, 0 -> 1 taken out, 0 -> 1 made alone", {4, 0}, {0, 3}, 1, 0, {1, 1}},
        {"together, 0 -> 1 taken out", {0, 3}, {2, 0}, 1, -1, {1, 1}},
        {"together, both taken out", {0, 3}, {2, 0}, 2, -1, {0, 1}},
        {"together, both taken out, 1 -> 0 made alone", {0, 3}, {2, 0}, 2, 1, {1, 1}},
    };
    const double alone_weight = 3.5;
    for (const Case& c : cases) {
        VSTGraph g;
        g.add_vertices(2);
        const std::vector<double> cost0(c.cost0, c.cost0 + 2), cost1(c.cost1, c.cost1 + 2);
        for (int k = 0; k < 2; ++k) {
            g.add_source_weight(k, cost0[size_t(k)]);
            g.add_sink_weight(k, cost1[size_t(k)]);
        }
        ASSERT_TRUE(g.add_link_pair(0, 1, 5.0, 2.5));
        std::vector<Term> terms;
        if (c.removals < 1)
            terms.push_back({0, 1, matrix(2, 2, {0, 0, 5.0, 0})});
        if (c.removals < 2)
            terms.push_back({1, 0, matrix(2, 2, {0, 0, 2.5, 0})});
        for (int r = 0; r < c.removals; ++r)
            g.remove_edge(0, 1);
        if (c.alone_from >= 0) {
            const int to = 1 - c.alone_from;
            auto* alone = new VSTGraphEdge(int(VSTLinkType::link), alone_weight, g.inq_vertex(c.alone_from),
                                           g.inq_vertex(to));
            g.append_edge(alone);
            g.inq_vertex(c.alone_from)->add_edge(alone);
            g.inq_vertex(to)->add_edge(alone);
            terms.push_back({c.alone_from, to, matrix(2, 2, {0, 0, alone_weight, 0})});
        }
        ASSERT_NO_FATAL_FAILURE(expect_least_cost(g, cost0, cost1, terms)) << c.what;
        EXPECT_EQ(g.solve(), column({c.labels[0], c.labels[1]})) << c.what;
    }
}

// The graph makes its edges in blocks of its own; an edge made on its own
// joins it too. Edges taken out, the graph cleared and the graph gone free
// each edge once (a fault here shows under the address sanitizer).
TEST(VSTGraphTest, EdgesMadeByTheGraphAndAloneAreFreedOnce)
{
    auto g = std::make_unique<VSTGraph>();
    g->add_vertices(3);
    for (int k = 0; k < 3; ++k) {
        g->add_source_weight(k, k == 0 ? 5.0 : 0.0);
        g->add_sink_weight(k, k == 2 ? 5.0 : 0.0);
    }
    g->add_link_pair(0, 1, 1.0, 1.0);
    g->add_link_pair(1, 2, 3.0, 3.0);
    // A link 0 -> 2 made on its own, in both ends' lists.
    auto* alone = new VSTGraphEdge(int(VSTLinkType::link), 2.0, g->inq_vertex(0), g->inq_vertex(2));
    g->append_edge(alone);
    g->inq_vertex(0)->add_edge(alone);
    g->inq_vertex(2)->add_edge(alone);
    EXPECT_EQ(g->inq_no_edges(), 11);
    // Cutting 0 -> 1 (1) is cheaper than 1 -> 2 (3); 0 -> 2 adds 2.
    EXPECT_EQ(g->solve(), column({1, 0, 0}));
    g->remove_edge(1, 2);
    EXPECT_EQ(g->inq_no_edges(), 10);
    g->clear();
    EXPECT_EQ(g->inq_no_edges(), 0);
    g->add_vertices(1);
    g->add_source_weight(0, 1.0);
    g->add_sink_weight(0, 2.0);
    EXPECT_EQ(g->solve(), column({0}));
    g.reset();
    std::unique_ptr<VSTGraphEdge> own(
        new VSTGraphEdge(int(VSTLinkType::source), 1.0, nullptr, nullptr));
    EXPECT_EQ(own->inq_weight(), 1.0);
}

namespace {

// A smooth pattern with noise on a w x h grid, cut between two levels;
// every seventh vertex also gets two more terms with its right neighbour,
// so its edge list outgrows the room a grid vertex starts with.
void build_grid_problem(VSTGraph& g, int w, int h, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> noise(-8.0, 8.0), phase(0.0, 3.0);
    const double a = phase(gen), b = phase(gen);
    const int n = w * h;
    std::vector<double> value(static_cast<size_t>(n));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            value[size_t(r * w + c)] = 40.0 * std::sin(c * 0.21 + a) * std::cos(r * 0.17 + b) + noise(gen);
    g.add_vertices(n);
    for (int k = 0; k < n; ++k) {
        g.add_source_weight(k, std::abs(value[size_t(k)] - 30.0));
        g.add_sink_weight(k, std::abs(value[size_t(k)] + 30.0));
    }
    grid_links(w, h, value, [&](int i, int j, double link) { g.add_link_pair(i, j, link, link); });
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int i = r * w + c;
            if (i % 7 == 0 && c + 1 < w) {
                g.add_d_edge(i, i + 1, matrix(2, 2, {0, 2.5, 1.5, 0}));
                g.add_d_edge(i + 1, i, matrix(2, 2, {0, 0.5, 3.0, 0}));
            }
        }
}

}  // namespace

// A graph cleared and built again cuts its vertices and edges from the
// room the last problem left: each new problem, larger or smaller, has the
// same vertices, edge lists and cut as on a graph of its own.
TEST(VSTGraphTest, AClearedGraphBuiltForTheNextProblemCutsItAsAFreshGraph)
{
    struct Problem {
        int w, h;
        unsigned seed;
    };
    VSTGraph reused;
    for (const Problem p : {Problem{61, 37, 1}, Problem{150, 110, 2}, Problem{40, 25, 3}, Problem{150, 111, 4}}) {
        reused.clear();
        EXPECT_EQ(reused.inq_no_vertices(), 0);
        EXPECT_EQ(reused.inq_no_edges(), 0);
        build_grid_problem(reused, p.w, p.h, p.seed);
        VSTGraph fresh;
        build_grid_problem(fresh, p.w, p.h, p.seed);
        const int n = p.w * p.h;
        ASSERT_EQ(reused.inq_no_vertices(), n);
        ASSERT_EQ(reused.inq_no_edges(), fresh.inq_no_edges());
        int lists_differing = 0;
        for (int k = 0; k < n; ++k) {
            const VGraphVertex* a = reused.inq_vertex(k);
            const VGraphVertex* b = fresh.inq_vertex(k);
            lists_differing += a->inq_no_edges() != b->inq_no_edges() ||
                               reused.inq_source_link(k)->inq_weight() != fresh.inq_source_link(k)->inq_weight() ||
                               reused.inq_sink_link(k)->inq_weight() != fresh.inq_sink_link(k)->inq_weight();
        }
        EXPECT_EQ(lists_differing, 0) << p.w << " x " << p.h;
        const VArray labels = reused.solve();
        const VArray expected = fresh.solve();
        ASSERT_EQ(labels.inq_count(), n);
        int differing = 0, ones = 0;
        for (int k = 0; k < n; ++k) {
            differing += labels.inq(k) != expected.inq(k);
            ones += labels.inq(k) == 1.0;
        }
        EXPECT_EQ(differing, 0) << p.w << " x " << p.h;
        EXPECT_GT(ones, n / 5) << p.w << " x " << p.h;
        EXPECT_LT(ones, 4 * n / 5) << p.w << " x " << p.h;
        // Solving leaves the graph as it was.
        EXPECT_EQ(reused.solve(), labels) << p.w << " x " << p.h;
    }
}
