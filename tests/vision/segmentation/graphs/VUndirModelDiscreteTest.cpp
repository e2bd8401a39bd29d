/*
 * Builds discrete undirected models edge by edge and checks which cost shapes are accepted, how
 * edges to observed variables become unary costs, what a labelling costs and whether the returned
 * labelling is a cheapest one. Variables go in before the edges that name them, because an edge is
 * refused when an index has no variable yet. The brute-force minima are scored through the model's
 * own solution(), so they rest on the hand-computed sums in the labelling test. Refusals are
 * checked by the captured report text together with an unchanged edge count.
 */
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "tests/vision/segmentation/graphs/GraphBruteForce.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;
using array_making::row;

namespace {

// Reports are compared as whole strings, so the wording and the trailing newline must match the
// reporting code exactly.
const char* const dimension_text = "VUndirModelDiscrete::add_edge - edge cost are not the right dimension\n";
const char* const size_text = "VUndirModelDiscrete::solution size does not match graph size\n";

}  // namespace

TEST(VUndirModelDiscreteTest, EdgesToObservedVariablesCarryUnaryCostsFromEitherEnd)
{
    VUndirModelDiscrete model(2);
    model.add_variable(3);
    model.add_observed_variable(1);
    // The three-state variable is the first end, so its states run down the rows and the costs
    // form a 3 x 1 column.
    ASSERT_TRUE(model.add_edge(0, 1, column({5, 1, 2})));
    EXPECT_EQ(model.inq_edge(0)->inq_costs(), column({5, 1, 2}));
    EXPECT_EQ(model.inq_vertex(0)->inq_unary_costs(), column({5, 1, 2}));
    EXPECT_EQ(model.solution(row({1})), 1.0);
    // The log probability is the negated cost: state 1 costs 1, so it gives -1.
    EXPECT_EQ(model.inq_log_prob(row({1})), -1.0);
    EXPECT_EQ(model.solution(std::vector<unsigned>{2}), 2.0);

    // The observed variable first takes a row, and refuses a column.
    VUndirModelDiscrete first(2);
    first.add_variable(3);
    first.add_observed_variable(1);
    ASSERT_TRUE(first.add_edge(1, 0, row({5, 1, 2})));
    EXPECT_EQ(first.inq_edge(0)->inq_costs(), row({5, 1, 2}));
    // The edge keeps the row it was given, while the unary costs come back as a column whichever
    // end is observed.
    EXPECT_EQ(first.inq_vertex(0)->inq_unary_costs(), column({5, 1, 2}));
    {
        ReportCapture reports;
        EXPECT_FALSE(first.add_edge(1, 0, column({5, 1, 2})));
        EXPECT_EQ(reports.single(), QString(dimension_text));
        EXPECT_EQ(first.inq_no_edges(), 1);
    }

    // Observed with four states: four equal columns.
    VUndirModelDiscrete wide(2);
    wide.add_variable(4);
    wide.add_observed_variable(4);
    ASSERT_TRUE(wide.add_edge(0, 1, column({1, 2, 3, 4})));
    // The 4 x 1 by 1 x 4 product repeats (1, 2, 3, 4) in each column, so the unary cost is the
    // same whichever observed state is read.
    EXPECT_EQ(wide.inq_edge(0)->inq_costs(), column({1, 2, 3, 4}) * row({1, 1, 1, 1}));
    EXPECT_EQ(wide.inq_vertex(0)->inq_unary_costs(), column({1, 2, 3, 4}));

    // The two-cost form, the observed variable second and then first.
    for (bool observed_first : {false, true}) {
        VUndirModelDiscrete binary(0);
        if (observed_first)
            binary.add_observed_variable(2);
        binary.add_variable(2);
        if (!observed_first)
            binary.add_observed_variable(2);
        // Indices follow the order of adding, so the unobserved variable is 1 when the observed
        // one went in first.
        const int u = observed_first ? 1 : 0;
        ASSERT_TRUE(binary.add_binary_edge(0, 1, 3, 7));
        const VUndirModelDiscreteEdge* e = binary.inq_edge(0);
        EXPECT_EQ(binary.inq_vertex(u)->inq_unary_cost(0), 3.0);
        EXPECT_EQ(binary.inq_vertex(u)->inq_unary_cost(1), 7.0);
        // Only the diagonal is read because it is the same in both layouts: (0, 0) is 3 and (1, 1)
        // is 7 whether the two costs run down the rows or along the columns.
        EXPECT_EQ(e->inq_cost(0, 0), 3.0);
        EXPECT_EQ(e->inq_cost(1, 1), 7.0);
    }
}

TEST(VUndirModelDiscreteTest, PairwiseCostsAndBinaryEdgesAreChecked)
{
    VUndirModelDiscrete model(2);
    model.add_variable(2);
    model.add_variable(3);
    ASSERT_TRUE(model.add_edge(0, 1, matrix(2, 3, {1, 2, 3, 4, 5, 6})));
    {
        ReportCapture reports;
        // A 3 x 2 matrix holds the same six values, so this refusal shows that the shape is
        // compared and not just the count.
        EXPECT_FALSE(model.add_edge(0, 1, matrix(3, 2, {1, 2, 3, 4, 5, 6})));
        EXPECT_EQ(reports.single(), QString(dimension_text));
    }
    VUndirModelDiscrete binary(0);
    binary.add_variable(2);
    binary.add_variable(2);
    binary.add_observed_variable(2);
    binary.add_observed_variable(2);
    struct Case {
        int i, j;
        double c00, c01, c10, c11;
        const char* text;  // null: accepted
    };
    // Submodular means c00 + c11 <= c01 + c10. The first case gives 0 <= 2, the all-zero case
    // shows that equality is accepted, and {1, 0, 0, 1} gives 2 > 0 and is refused. Variables 2
    // and 3 are observed, and 4 is one past the last index.
    const Case cases[] = {
        {0, 1, 0, 1, 1, 0, nullptr},
        {0, 1, 0, 0, 0, 0, nullptr},
        {0, 1, 1, 0, 0, 1, "VUndirModelDiscrete::add_binary_edge -- the costs are not submodular\n"},
        {0, 2, 0, 1, 1, 0,
         "VUndirModelDiscrete::add_binary_edge -- too many costs if one of the variables is observed\n"},
        {0, 4, 0, 1, 1, 0, "VUndirModelDiscrete::add_binary_edge -- variable indices are out of range\n"},
        {1, 1, 0, 1, 1, 0, "VUndirModelDiscrete::add_binary_edge -- variable indices are the same\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture in each pass keeps the reports of earlier cases out of the comparison.
        ReportCapture reports;
        const int before = binary.inq_no_edges();
        EXPECT_EQ(binary.add_binary_edge(c.i, c.j, c.c00, c.c01, c.c10, c.c11), c.text == nullptr);
        EXPECT_EQ(binary.inq_no_edges(), before + (c.text == nullptr ? 1 : 0));
        EXPECT_EQ(reports.texts(), c.text == nullptr ? QStringList() : QStringList({c.text}));
    }
    EXPECT_EQ(binary.inq_edge(0)->inq_costs(), matrix(2, 2, {0, 1, 1, 0}));

    // Indices that name no variable, or one variable twice, add nothing.
    ReportCapture reports;
    // Variables 2 and 3 are both observed, so no free variable is left to carry the two costs.
    EXPECT_FALSE(binary.add_binary_edge(2, 3, 1, 2));
    EXPECT_FALSE(binary.add_binary_edge(-1, 2, 1, 2));
    // Variable 2 is observed as well, yet the single report is about equal indices, so that check
    // decides before the one on observed ends.
    EXPECT_FALSE(binary.add_binary_edge(2, 2, 1, 2));
    EXPECT_FALSE(binary.add_edge(0, 9, column({1, 2})));
    EXPECT_FALSE(binary.add_edge(1, 1, matrix(2, 2, {0, 0, 0, 0})));
    EXPECT_EQ(reports.texts(),
              QStringList({"VUndirModelDiscrete::add_binary_edge -- only one of the variables should be observed\n",
                           "VUndirModelDiscrete::add_binary_edge -- variable indices are out of range\n",
                           "VUndirModelDiscrete::add_binary_edge -- variable indices are the same\n",
                           "VUndirModelDiscrete::add_edge -- variable indices are out of range\n",
                           "VUndirModelDiscrete::add_edge -- variable indices are the same\n"}));
    EXPECT_EQ(binary.inq_no_edges(), 2);
}

TEST(VUndirModelDiscreteTest, LabellingsSkipObservedVariablesAndWrongSizesCostTheSentinel)
{
    VUndirModelDiscrete model(2);
    model.add_variable(2);
    model.add_observed_variable(1);
    // The observed variable sits between the two free ones, so variable 2 is the second entry of a
    // labelling, not the third.
    model.add_variable(2);
    ASSERT_TRUE(model.add_edge(0, 1, column({0, 5})));
    ASSERT_TRUE(model.add_edge(1, 2, row({7, 0})));
    // The 100 is at row 1, column 0, which is state 1 of variable 0 with state 0 of variable 2.
    // Mixing up the two ends would read 0 instead.
    ASSERT_TRUE(model.add_edge(0, 2, matrix(2, 2, {0, 0, 100, 0})));
    EXPECT_EQ(model.inq_no_unobserved(), 2);
    // Variable 0 in state 1 and variable 2 in state 0.
    EXPECT_EQ(model.solution(row({1, 0})), 5.0 + 7.0 + 100.0);
    // Labels 0 and 1 pick a 0 from each of the three edges, and a column is accepted as well as a
    // row.
    EXPECT_EQ(model.solution(column({0, 1})), 0.0);
    // Two variables are unobserved, so a labelling needs exactly two entries; these have one,
    // three, four and none.
    for (const VArray& bad : {row({1}), row({1, 0, 0}), matrix(2, 2, {0, 0, 0, 0}), VArray()}) {
        ReportCapture reports;
        // The huge cost keeps a labelling of the wrong size from ever passing for a cheap one.
        // Each of the two calls makes its own report.
        EXPECT_EQ(model.solution(bad), 1e30);
        EXPECT_EQ(model.inq_log_prob(bad), -1e30);
        EXPECT_EQ(reports.texts(), QStringList({size_text, size_text}));
    }
}

TEST(VUndirModelDiscreteTest, GraphCutSolvesRandomSubmodularModelsExactly)
{
    // The fixed seed repeats the generator's sequence on each run, so the trial number printed on
    // failure points to a model that can be rebuilt.
    std::mt19937 gen(121);
    std::uniform_int_distribution<int> size(1, 12);
    std::uniform_real_distribution<double> cost(-3.0, 9.0), chance(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = size(gen);
        VUndirModelDiscrete model(0);
        // Unobserved variables with observed ones (two states or one) mixed
        // in between.
        std::vector<int> unobserved;
        for (int k = 0; k < n; ++k) {
            // The vertex count before adding is the index that the new variable will get.
            unobserved.push_back(model.inq_no_vertices());
            model.add_variable(2);
            const int o = model.inq_no_vertices();
            if (chance(gen) < 0.5) {
                model.add_observed_variable(2);
                ASSERT_TRUE(chance(gen) < 0.5 ? model.add_binary_edge(unobserved.back(), o, cost(gen), cost(gen))
                                              : model.add_binary_edge(o, unobserved.back(), cost(gen), cost(gen)));
            } else {
                model.add_observed_variable(1);
                ASSERT_TRUE(model.add_edge(unobserved.back(), o, column({cost(gen), cost(gen)})));
            }
        }
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                if (chance(gen) < 0.4) {
                    // These are drawn into named values first because c10 is derived from them. It
                    // is c00 + c11 - c01 plus a slack of 0 to 3, which keeps the edge submodular:
                    // with 2, 4, 5 and a slack of 1.5, c10 is 2.5 and 7.5 >= 6.
                    const double c00 = cost(gen), c11 = cost(gen), c01 = cost(gen);
                    ASSERT_TRUE(model.add_binary_edge(unobserved[size_t(a)], unobserved[size_t(b)], c00, c01,
                                                      c00 + c11 - c01 + 3.0 * chance(gen), c11));
                }
        const VArray labels = model.inq_map_solution();
        ASSERT_EQ(labels.inq_count(), n);
        // With at most 12 binary variables there are no more than 4096 labellings to try.
        const double best = graph_brute_force::least_binary_cost(n, [&](const std::vector<int>& x) {
            return model.solution(VArray(std::vector<int>(x)));
        });
        // Costs are compared rather than labels, since different labellings may share the least
        // cost.
        ASSERT_NEAR(model.solution(labels), best, 1e-9) << trial;
    }
}

TEST(VUndirModelDiscreteTest, OtherFlagsSolveByMaxProductAndGiveMarginals)
{
    // A chain 0 - 1 - 2 of three-state variables with unary costs on
    // observed variables of one state (left out of the factor graph's
    // results).
    VUndirModelDiscrete model(2);
    for (int k = 0; k < 3; ++k)
        model.add_variable(3);
    // The observed variables get indices 3 to 5, which is why variable k is joined to k + 3 below.
    for (int k = 0; k < 3; ++k)
        model.add_observed_variable(1);
    const VArray unary[3] = {column({0, 2, 4}), column({3, 3, 0}), column({5, 0, 5})};
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(model.add_edge(k, k + 3, unary[k]));
    // Equal neighbouring states cost 0 and differing ones 1; doubled below, each change along the
    // chain costs 2.
    const VArray potts = matrix(3, 3, {0, 1, 1, 1, 0, 1, 1, 1, 0});
    ASSERT_TRUE(model.add_edge(0, 1, potts * 2.0));
    ASSERT_TRUE(model.add_edge(1, 2, potts * 2.0));
    const VArray map = model.inq_map_solution();
    double best = 1e300;
    VArray best_labels;
    graph_brute_force::for_each_labelling({3, 3, 3}, [&](const std::vector<int>& x) {
        const VArray labels(std::vector<int>{x});
        // The strict comparison keeps the first of equal labellings, but the minimum here has no
        // tie, so the labels themselves can be compared.
        if (model.solution(labels) < best) {
            best = model.solution(labels);
            best_labels = labels;
        }
    });
    EXPECT_EQ(map, best_labels);
    // Each variable takes its zero unary cost and pays for two changes, 4 in total; the next best,
    // such as {1, 1, 1} with 2 + 3 + 0, costs 5.
    EXPECT_EQ(best_labels, column({0, 2, 1}));
    const std::vector<VArray> marginals = model.inq_marginals();
    ASSERT_EQ(marginals.size(), 3u);
    EXPECT_NEAR(marginals[1].inq_sum_all(), 1.0, 1e-12);
    EXPECT_EQ(model.inq_max_marginal_solution().inq_count(), 3);
}
