/*
 * Checks message passing on factor graphs, where variables and factors are both vertices and the
 * edges here join one of each. random_forest builds a cycle-free graph along with its own record
 * of the tables, from which exhaustive enumeration gives the reference for the max-product and
 * sum-product passes and for their iterative forms. Hand-built graphs then cover cycles, ties,
 * variables without factors, refused edges and the conversion from an undirected model. Results
 * list only variables with more than one state, in vertex order, so the random test first sorts
 * its variables by vertex id.
 */
#include "vision/segmentation/graphs/VFactorGraph.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "tests/vision/segmentation/graphs/GraphBruteForce.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;
using array_making::random_cube;

namespace {

// A factor over one or two variables (by variable number) with its table.
struct Factor {
    // The first variable indexes the table's rows and the second its columns; a unary factor has a
    // single column.
    std::vector<int> on;
    VArray table;
};

// A random forest of up to 8 variables of 1 to 4 states with pairwise and
// unary factors, and its vertices added in a shuffled order.
struct Forest {
    std::vector<int> states;
    std::vector<Factor> factors;
    std::vector<int> vertex_of_variable;

    // Sums the log tables at one labelling x, given per variable number; the result is an
    // unnormalised log probability, 0 if there are no factors.
    double log_potential(const std::vector<int>& x) const
    {
        double sum = 0.0;
        for (const Factor& f : factors)
            sum += f.on.size() == 1 ? f.table.inq(x[size_t(f.on[0])])
                                    : f.table.inq(x[size_t(f.on[0])], x[size_t(f.on[1])]);
        return sum;
    }
};

Forest random_forest(std::mt19937& gen, VFactorGraph& graph)
{
    std::uniform_int_distribution<int> n_variables(1, 8), n_states(1, 4);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    Forest forest;
    const int n = n_variables(gen);
    for (int k = 0; k < n; ++k)
        forest.states.push_back(n_states(gen));
    // Each variable joins at most one with a lower number, so no cycle can arise, and a skipped
    // one starts a separate tree.
    for (int k = 1; k < n; ++k)
        if (chance(gen) < 0.75) {
            const int other = std::uniform_int_distribution<int>(0, k - 1)(gen);
            const std::vector<int> on = chance(gen) < 0.5 ? std::vector<int>{k, other} : std::vector<int>{other, k};
            forest.factors.push_back({on, random_cube(forest.states[size_t(on[0])], forest.states[size_t(on[1])], 1,
                                                      unsigned(gen()), -2.0, 2.0)});
        }
    for (int k = 0; k < n; ++k)
        if (chance(gen) < 0.6)
            forest.factors.push_back({{k}, random_cube(forest.states[size_t(k)], 1, 1, unsigned(gen()), -2.0, 2.0)});
    // Vertices: variables and factors shuffled together.
    std::vector<int> items(size_t(n) + forest.factors.size());
    for (size_t k = 0; k < items.size(); ++k)
        items[k] = int(k);
    std::shuffle(items.begin(), items.end(), gen);
    forest.vertex_of_variable.assign(size_t(n), -1);
    std::vector<int> vertex_of_factor(forest.factors.size(), -1);
    // Numbers below n are variables, the others factors: with n = 3, item 4 is factor 1.
    for (int item : items) {
        if (item < n)
            forest.vertex_of_variable[size_t(item)] = graph.add_variable(forest.states[size_t(item)]);
        else
            vertex_of_factor[size_t(item - n)] = graph.add_factor(forest.factors[size_t(item - n)].table);
    }
    // Edges need both vertex ids, so they come last, and each factor is joined to its row variable
    // before its column variable. EXPECT is used since ASSERT cannot return from a function that
    // has a result.
    for (size_t f = 0; f < forest.factors.size(); ++f)
        for (int v : forest.factors[f].on)
            EXPECT_TRUE(graph.add_edge(vertex_of_factor[f], forest.vertex_of_variable[size_t(v)]));
    return forest;
}

}  // namespace

TEST(VFactorGraphTest, PassesOnRandomForestsMatchEnumeration)
{
    std::mt19937 gen(221);
    for (int trial = 0; trial < 200; ++trial) {
        VFactorGraph graph;
        const Forest forest = random_forest(gen, graph);
        const int n = int(forest.states.size());
        // Enumerate: the most probable labelling and every marginal.
        double best = -1e300;
        std::vector<int> best_x;
        std::vector<std::vector<double>> marginal(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            marginal[size_t(k)].assign(size_t(forest.states[size_t(k)]), 0.0);
        graph_brute_force::for_each_labelling(forest.states, [&](const std::vector<int>& x) {
            const double lp = forest.log_potential(x);
            // The strict comparison keeps the first labelling found among equals; this matters for
            // a variable without factors, whose states all tie.
            if (lp > best) {
                best = lp;
                best_x = x;
            }
        });
        graph_brute_force::for_each_labelling(forest.states, [&](const std::vector<int>& x) {
            // Dividing by the best labelling's weight keeps each term at most 1, so that the
            // exponentials cannot overflow; this is why a first pass finds best.
            const double p = std::exp(forest.log_potential(x) - best);
            for (int k = 0; k < n; ++k)
                marginal[size_t(k)][size_t(x[size_t(k)])] += p;
        });
        // Multi-state variables in vertex order; those joined to no factor
        // are reported once per pass.
        std::vector<int> order;
        int isolated = 0;
        for (int k = 0; k < n; ++k)
            if (forest.states[size_t(k)] > 1) {
                order.push_back(k);
                isolated += graph.inq_vertex(forest.vertex_of_variable[size_t(k)])->inq_no_edges() == 0 ? 1 : 0;
            }
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return forest.vertex_of_variable[size_t(a)] < forest.vertex_of_variable[size_t(b)];
        });
        ReportCapture reports;
        const VArray map = graph.max_product();
        const std::vector<VArray> marginals = graph.sum_product();
        // On a tree the iterative passes settle on the same answers.
        const VArray loopy_map = graph.max_product_loopy();
        const std::vector<VArray> loopy_marginals = graph.sum_product_loopy();
        // Four passes ran above, and each reports every isolated variable once: two such variables
        // give 8 reports.
        ASSERT_EQ(reports.texts().size(), 4 * isolated) << reports.single().toStdString();
        ASSERT_EQ(loopy_map, map) << trial;
        ASSERT_EQ(loopy_marginals.size(), marginals.size());
        for (size_t k = 0; k < marginals.size(); ++k)
            ASSERT_TRUE(loopy_marginals[k].inq_is_close(marginals[k], 1e-4)) << trial;
        ASSERT_EQ(map.inq_count(), int(order.size()));
        ASSERT_EQ(marginals.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            const int v = order[k];
            ASSERT_EQ(map.inq(int(k)), best_x[size_t(v)]) << trial;
            double total = 0.0;
            for (double p : marginal[size_t(v)])
                total += p;
            ASSERT_EQ(marginals[k].inq_count(), forest.states[size_t(v)]);
            for (int s = 0; s < forest.states[size_t(v)]; ++s)
                ASSERT_NEAR(marginals[k].inq(s), marginal[size_t(v)][size_t(s)] / total, 1e-9) << trial;
        }
    }
}

TEST(VFactorGraphTest, ACycleIsReportedAndSolvedByTheIterativePass)
{
    VFactorGraph graph;
    for (int k = 0; k < 3; ++k)
        graph.add_variable(2);
    const VArray coupling = matrix(2, 2, {0.3, 0, 0, 0.3});
    // Factor k couples variables k and k + 1, and the last wraps round to 0, which closes the
    // loop. The unary tables are (0, 0.5), (0.1, 0.3) and (0.2, 0.1): the last variable alone
    // prefers state 0, but the coupling of 0.3 per equal pair favours all three at 1, with a sum
    // of 1.8 against 1.2 for all at 0.
    for (int k = 0; k < 3; ++k) {
        const int f = graph.add_factor(coupling);
        graph.add_edge(k, f);
        graph.add_edge((k + 1) % 3, f);
        const int u = graph.add_factor(column({0.1 * k, 0.5 - 0.2 * k}));
        graph.add_edge(u, k);
    }
    ReportCapture reports;
    const VArray map = graph.max_product();
    EXPECT_EQ(reports.single(), QString("VFactorGraph::max_product-- the graph is not a tree\n"));
    EXPECT_EQ(map, graph.max_product_loopy());
    reports.reset();
    const std::vector<VArray> marginals = graph.sum_product();
    EXPECT_EQ(reports.single(), QString("VFactorGraph::sum_product-- the graph is not a tree\n"));
    ASSERT_EQ(marginals.size(), 3u);
    // On a cycle sum-product is in general only approximate, so the test asks for normalised
    // marginals, not for exact values.
    for (const VArray& m : marginals)
        EXPECT_NEAR(m.inq_sum_all(), 1.0, 1e-12);
}

TEST(VFactorGraphTest, UnaryFactorsTiesSingleStateVariablesAndLoneVariables)
{
    VFactorGraph graph;
    const int a = graph.add_variable(3);
    const int single = graph.add_variable(1);
    // Results skip single but keep this one, so they come in the order a, lone, b.
    const int lone = graph.add_variable(4);
    const int b = graph.add_variable(2);
    const VArray table = column({0.5, 1.5, -1.0});
    const int unary = graph.add_factor(table);
    ASSERT_TRUE(graph.add_edge(unary, a));
    const int tie = graph.add_factor(column({1.0, 1.0}));
    ASSERT_TRUE(graph.add_edge(b, tie));
    // A table with one row joins the single-state variable to b; it is zero, so b's tie remains.
    const int pair = graph.add_factor(matrix(1, 2, {0.0, 0.0}));
    ASSERT_TRUE(graph.add_edge(pair, single));
    ASSERT_TRUE(graph.add_edge(pair, b));
    EXPECT_EQ(graph.inq_n_variables(), 4);
    EXPECT_EQ(graph.inq_n_factors(), 3);
    EXPECT_EQ(graph.inq_n_multi_state_variables(), 3);

    // A unary factor sends its table unchanged.
    EXPECT_EQ(graph.inq_vertex(unary)->compute_max_product_message({VArray()}, a), table);
    EXPECT_EQ(graph.inq_vertex(unary)->compute_sum_product_message({VArray()}, a), table);

    ReportCapture reports;
    // a takes its table's best state, b the lower of two tied ones, and the
    // lone variable (reported) state 0 and a uniform marginal.
    EXPECT_EQ(graph.max_product(), column({1, 0, 0}));
    const std::vector<VArray> marginals = graph.sum_product();
    EXPECT_EQ(reports.texts(),
              QStringList({"VFactorGraphVertex::inq_map_state -- this variable has no incoming messages\n",
                           "VFactorGraphVertex::inq_marginal -- this variable has no incoming messages\n"}));
    ASSERT_EQ(marginals.size(), 3u);
    EXPECT_TRUE(marginals[0].inq_is_close(table.inq_exp_sum_norm_col(), 1e-12));
    EXPECT_EQ(marginals[1], column({0.25, 0.25, 0.25, 0.25}));
    EXPECT_TRUE(marginals[2].inq_is_close(column({0.5, 0.5}), 1e-12));
    (void)lone;
}

TEST(VFactorGraphTest, EdgesAndMessagesAreChecked)
{
    VFactorGraph graph;
    const int v0 = graph.add_variable(2);
    const int v1 = graph.add_variable(2);
    const int f = graph.add_factor(matrix(2, 2, {1, 0, 0, 1}));
    ReportCapture reports;
    EXPECT_FALSE(graph.add_edge(0, 3));
    EXPECT_FALSE(graph.add_edge(2, 2));
    EXPECT_EQ(reports.texts(), QStringList({"VFactorGraph::add_edge -- vertex indices are out of range\n",
                                            "VFactorGraph::add_edge -- vertex indices are the same \n"}));
    ASSERT_TRUE(graph.add_edge(v0, f));
    ASSERT_TRUE(graph.add_edge(v1, f));
    EXPECT_EQ(graph.inq_elimination_order(), (std::vector<int>{0, 1, 2}));
    reports.reset();
    EXPECT_FALSE(graph.inq_vertex(v0)->set_message_out_to(graph.inq_vertex(v1), column({0, 0})));
    EXPECT_EQ(reports.single(), QString("VFactorGraphVertex::set_message_out_to -- outgoing edge does not exist\n"));
    ASSERT_TRUE(graph.inq_vertex(v0)->set_message_out_to(graph.inq_vertex(f), column({1, 2})));
    EXPECT_EQ(graph.inq_vertex(f)->inq_message_in_from(graph.inq_vertex(v0)), column({1, 2}));
    // The lists concern messages sent, not received: f has one from v0 but has sent none, so both
    // its neighbours remain, while v0 has sent to its only neighbour.
    EXPECT_EQ(graph.inq_vertex(f)->inq_neighbours_without_message().size(), 2u);
    EXPECT_EQ(graph.inq_vertex(v0)->inq_neighbours_without_message().size(), 0u);
    graph.initialise_messages();
    EXPECT_TRUE(graph.inq_vertex(v1)->inq_message_out_to(graph.inq_vertex(f))
                    .inq_is_close(column({std::log(0.5), std::log(0.5)}), 1e-15));
    // A factor that does not fit its neighbours is reported.
    reports.reset();
    const int bad = graph.add_factor(matrix(3, 2, {0, 0, 0, 0, 0, 0}));
    graph.add_edge(bad, v0);
    graph.add_edge(bad, v1);
    // The table has 3 rows for a neighbour with 2 states. The answer is still a message of the
    // target's length, all zeros, which favours no state.
    EXPECT_EQ(graph.inq_vertex(bad)->compute_max_product_message({VArray(), VArray()}, v0), column({0, 0}));
    EXPECT_EQ(
        reports.single(),
        QString("VFactorGraphVertex::compute_max_product_message -- the factor table does not fit its neighbours\n"));
}

TEST(VFactorGraphTest, ModelsGiveOneFactorPerEdgeAndBothTakePart)
{
    // Alone, the first edge prefers (0, 1) and the second (1, 0); together
    // (0, 0).
    VUndirModelDiscrete model(2);
    model.add_variable(2);
    model.add_variable(2);
    // The costs of the two edges add up: (0, 0) costs 1 + 1 = 2, (0, 1) and (1, 0) cost 9 each,
    // and (1, 1) costs 18. Using only one edge would give a different answer.
    ASSERT_TRUE(model.add_edge(0, 1, matrix(2, 2, {1, 0, 9, 9})));
    ASSERT_TRUE(model.add_edge(0, 1, matrix(2, 2, {1, 9, 0, 9})));
    VFactorGraph graph(model);
    EXPECT_EQ(graph.inq_n_variables(), 2);
    EXPECT_EQ(graph.inq_n_factors(), 2);
    // Vertex 2 is the first factor, after the two variables; its table is the edge's cost negated,
    // as max-product looks for the largest sum.
    EXPECT_EQ(graph.inq_vertex(2)->inq_table(), matrix(2, 2, {-1, 0, -9, -9}));
    ReportCapture reports;
    EXPECT_EQ(graph.max_product(), column({0, 0}));
    // Parallel edges between the same two variables give two factors and thus a cycle, hence the
    // report.
    EXPECT_EQ(reports.single(), QString("VFactorGraph::max_product-- the graph is not a tree\n"));
}
