/*
 * Checks a directed model of discrete variables against answers worked out without it. Small
 * hand-built models pin down refusals, topological order and the log probability of one
 * assignment. For inference, RandomModel adds variables to the model and, in step, records the
 * same tables in its own vectors; enumerate then sums over every joint assignment, and the tests
 * compare the factor-graph and sampling results with those sums. This relies on position v in the
 * vectors being vertex id v in the model, so both must be extended together.
 */
#include "vision/segmentation/graphs/VDirModelDiscrete.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/segmentation/graphs/GraphBruteForce.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;
using array_making::row;

namespace {

// Wraps a braced list so that its commas sit inside parentheses; bare braces would be split into
// several arguments by the EXPECT_EQ macro.
std::vector<unsigned> ids(std::initializer_list<unsigned> list) { return list; }

// A random model with its tables kept for an independent reference: a
// chain or a tree of unobserved variables, some with an observed child.
struct RandomModel {
    VDirModelDiscrete model;
    std::vector<int> states;       // per variable
    std::vector<int> parent;       // -1 for the root
    std::vector<VArray> tables;    // log P(x | parent), states x parent states
    std::vector<int> unobserved;   // ids in vertex order

    // Each variable after the first hangs below one already added: the latest for a chain, a
    // random earlier one for a tree. Parents are vertex ids, not positions in unobserved, because
    // evidence children take ids too: with evidence on vertex 0, the second unobserved variable is
    // vertex 2. The checks use EXPECT because googletest's ASSERT macros contain a return and
    // cannot be used in a constructor.
    RandomModel(std::mt19937& gen, bool chain, bool evidence)
    {
        std::uniform_int_distribution<int> size(2, 6), two_or_three(2, 3);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        const int n = size(gen);
        for (int i = 0; i < n; ++i) {
            const int s = two_or_three(gen);
            const int p = i == 0 ? -1 : chain ? int(unobserved.back()) : unobserved[size_t(gen() % unobserved.size())];
            if (p < 0) {
                model.add_vertex(s);
                // The root has no prior of its own: a log table of zeros multiplies each state by
                // 1.
                tables.push_back(VArray::zeros_array(s, 1, 1));
            } else {
                tables.push_back(random_table(gen, s, states[size_t(p)]));
                EXPECT_TRUE(model.add_variable_one_parent(p, tables.back()));
            }
            states.push_back(s);
            parent.push_back(p);
            unobserved.push_back(model.inq_no_vertices() - 1);
            if (evidence && chance(gen) < 0.5)
                add_evidence(gen, unobserved.back());
        }
    }

    void add_evidence(std::mt19937& gen, int on)
    {
        // One row means one state, so the new variable is observed and stays out of unobserved,
        // while its table still takes part in log_joint.
        tables.push_back(random_table(gen, 1, states[size_t(on)]));
        EXPECT_TRUE(model.add_variable_one_parent(on, tables.back()));
        states.push_back(1);
        parent.push_back(on);
    }

    static VArray random_table(std::mt19937& gen, int rows, int cols)
    {
        // Values from 0.1 keep every logarithm finite, between about -2.3 and 0. Columns are not
        // scaled to sum to 1, hence the division by the total in enumerate.
        std::uniform_real_distribution<double> prob(0.1, 1.0);
        VArray t(rows, cols);
        for (int i = 0; i < rows * cols; ++i)
            t.set(i, std::log(prob(gen)));
        return t;
    }

    double log_joint(const std::vector<int>& x) const
    {
        // x: one state per unobserved variable; observed ones are at 0.
        std::vector<int> full(states.size(), 0);
        for (size_t k = 0; k < unobserved.size(); ++k)
            full[size_t(unobserved[k])] = x[k];
        double sum = 0.0;
        // Rows are the variable's own state and columns its parent's; the root reads column 0 of
        // its single-column table.
        for (size_t v = 0; v < states.size(); ++v)
            sum += tables[v].inq(full[v], parent[v] < 0 ? 0 : full[size_t(parent[v])]);
        return sum;
    }

    // Exact marginals and the most probable assignment by enumeration.
    void enumerate(std::vector<std::vector<double>>& marginals, std::vector<int>& best) const
    {
        std::vector<int> n;
        for (int id : unobserved)
            n.push_back(states[size_t(id)]);
        marginals.clear();
        for (int s : n)
            marginals.emplace_back(size_t(s), 0.0);
        double top = -1e300, total = 0.0;
        graph_brute_force::for_each_labelling(n, [&](const std::vector<int>& x) {
            const double lp = log_joint(x);
            const double p = std::exp(lp);
            total += p;
            for (size_t k = 0; k < x.size(); ++k)
                marginals[k][size_t(x[k])] += p;
            if (lp > top) {
                top = lp;
                best = x;
            }
        });
        for (auto& m : marginals)
            for (double& p : m)
                p /= total;
    }
};

}  // namespace

TEST(VDirModelDiscreteTest, VariablesParentsAndTheirRefusals)
{
    VDirModelDiscrete model;
    EXPECT_TRUE(model.add_vertex(1));
    EXPECT_TRUE(model.add_vertex(0));
    EXPECT_TRUE(model.add_vertex(2));
    EXPECT_TRUE(model.inq_vertex(0)->is_observed());
    EXPECT_TRUE(model.inq_vertex(1)->is_observed());
    EXPECT_FALSE(model.inq_vertex(2)->is_observed());
    EXPECT_EQ(model.inq_vertex(2)->inq_table().inq_count(), 2);
    EXPECT_EQ(model.inq_vertex(2)->inq_table().inq_sum_all(), 0.0);
    // A single-row table over the parent's states is evidence.
    EXPECT_TRUE(model.add_variable_one_parent(2, row({-1.0, -2.0})));
    EXPECT_TRUE(model.inq_vertex(3)->is_observed());
    EXPECT_EQ(model.inq_no_unobserved(), 1);
    EXPECT_EQ(model.inq_edge(0)->inq_from_id(), 2);
    EXPECT_EQ(model.inq_edge(0)->inq_to_id(), 3);
    {
        ReportCapture capture;
        EXPECT_FALSE(model.add_variable({0, 1, 2, 3}, matrix(2, 1, {0, 0})));
        EXPECT_EQ(capture.single().toStdString(),
                  "VDirModelDiscrete::add_variable -- only implemented for up to three parents at the moment\n");
    }
    // An empty parent list is accepted, yet the count stays at 4, so this call adds no vertex.
    EXPECT_TRUE(model.add_variable({}, column({0, 0})));
    EXPECT_EQ(model.inq_no_vertices(), 4);
    {
        ReportCapture capture;
        // Vertex 9 does not exist: the call must fail with one report and leave behind neither a
        // vertex nor an edge from the valid parent 2.
        EXPECT_FALSE(model.add_variable_two_parents(2, 9, matrix(2, 2, {0, 0, 0, 0})));
        EXPECT_EQ(capture.texts().size(), 1);
        EXPECT_EQ(model.inq_no_vertices(), 4);
        EXPECT_EQ(model.inq_no_edges(), 1);
    }
}

TEST(VDirModelDiscreteTest, TopologicalOrdersAndTheirCycleRefusal)
{
    VDirModelDiscrete model;
    model.add_vertex(2);                                                     // 0
    model.add_variable_one_parent(0, matrix(2, 2, {0, 0, 0, 0}));            // 1
    model.add_vertex(3);                                                     // 2
    // Dimensions run own states, first parent, second parent: 2 states, then 3 for vertex 2, then
    // 2 for vertex 1.
    model.add_variable_two_parents(2, 1, VArray::zeros_array(2, 3, 2));      // 3
    EXPECT_EQ(model.inq_topological_order(), ids({0, 1, 2, 3}));
    EXPECT_TRUE(model.is_evidence_at_roots());

    VDirModelDiscrete observed;
    observed.add_vertex(2);
    observed.add_variable_one_parent(0, row({0, 0}));
    observed.add_vertex(3);
    observed.add_variable_two_parents(2, 1, VArray::zeros_array(2, 3, 1));
    // Vertex 1 is observed, so the order skips it; because it also has a parent, the evidence is
    // not all at the roots.
    EXPECT_EQ(observed.inq_topological_order(), ids({0, 2, 3}));
    EXPECT_FALSE(observed.is_evidence_at_roots());

    // A directed edge back from 3 to 1 closes a cycle: reported, no order.
    model.add_directed_edge(3, 1);
    ReportCapture capture;
    EXPECT_TRUE(model.inq_topological_order().empty());
    EXPECT_EQ(capture.single().toStdString(),
              "VDirModelDiscrete::inq_topological_order -- the model has a directed cycle\n");
}

TEST(VDirModelDiscreteTest, LogProbabilityOfAnAssignment)
{
    VDirModelDiscrete model;
    model.add_vertex(2);
    const VArray table = matrix(2, 2, {std::log(0.7), std::log(0.4),   //
                                       std::log(0.3), std::log(0.6)});
    model.add_variable_one_parent(0, table);
    // Rows follow the child's state and columns the parent's: parent 1 and child 0 read row 0,
    // column 1, which is 0.4. The parent has no prior and adds 0.
    EXPECT_DOUBLE_EQ(model.inq_log_prob(row({1, 0})), std::log(0.4));
    // Evidence on b adds its row at b's state.
    model.add_variable_one_parent(1, row({std::log(0.9), std::log(0.2)}));
    EXPECT_DOUBLE_EQ(model.inq_log_prob(row({1, 1})), std::log(0.6) + std::log(0.2));

    for (const VArray& bad : {row({1}), row({1, 0, 0}), VArray()}) {
        ReportCapture capture;
        EXPECT_EQ(model.inq_log_prob(bad), -1e30);
        EXPECT_EQ(capture.single().toStdString(),
                  "VDirModelDiscrete::inq_log_prob -- one value per unobserved variable is needed\n");
    }
}

TEST(VDirModelDiscreteTest, FactorGraphInferenceMatchesEnumerationOnRandomChainsAndTrees)
{
    std::mt19937 gen(60122);
    for (int trial = 0; trial < 120; ++trial) {
        // Parity picks chain or tree and the remainder by 3 switches evidence off, so six trials
        // in a row cover all four combinations.
        RandomModel r(gen, trial % 2 == 0, trial % 3 != 0);
        std::vector<std::vector<double>> exact;
        std::vector<int> best;
        r.enumerate(exact, best);
        const size_t m = r.unobserved.size();
        ASSERT_EQ(r.model.inq_no_unobserved(), int(m));

        const VArray map = r.model.inq_map_solution();
        ASSERT_EQ(map.inq_count(), int(m)) << trial;
        for (size_t k = 0; k < m; ++k)
            EXPECT_EQ(int(map.inq(int(k))), best[k]) << "trial " << trial << " variable " << k;

        const std::vector<VArray> marginals = r.model.inq_marginals();
        ASSERT_EQ(marginals.size(), m) << trial;
        for (size_t k = 0; k < m; ++k)
            for (size_t s = 0; s < exact[k].size(); ++s)
                EXPECT_NEAR(marginals[k].inq(int(s)), exact[k][s], 1e-9) << "trial " << trial;
        const VArray max_marginal = r.model.inq_max_marginal_solution();
        EXPECT_EQ(max_marginal.inq_no_rows(), 1);
        EXPECT_EQ(max_marginal.inq_no_cols(), int(m));

        // The model's own log probability is the table sum.
        EXPECT_NEAR(r.model.inq_log_prob(map), r.log_joint(best), 1e-9) << trial;
    }
}

TEST(VDirModelDiscreteTest, SampledMarginalsApproachTheExactOnes)
{
    std::mt19937 gen(6012);
    VRandSeed(122u);
    // Evidence below the roots takes Gibbs sampling, none ancestral.
    for (bool evidence : {true, false, true}) {
        RandomModel r(gen, false, evidence);
        // The coin flips may have given no evidence at all; one observed child on root 0 then
        // makes sure that this pass has evidence below a root.
        if (evidence && r.model.is_evidence_at_roots())
            r.add_evidence(gen, 0);
        std::vector<std::vector<double>> exact;
        std::vector<int> best;
        r.enumerate(exact, best);
        // For a probability near 0.5, 20000 independent draws have a standard error of about
        // 0.0035, so the 0.02 tolerance leaves room for the correlated draws of Gibbs sampling.
        const std::vector<VArray> sampled = r.model.inq_sampled_marginals(20000);
        ASSERT_EQ(sampled.size(), r.unobserved.size());
        for (size_t k = 0; k < sampled.size(); ++k)
            for (size_t s = 0; s < exact[k].size(); ++s)
                EXPECT_NEAR(sampled[k].inq(int(s)), exact[k][s], 0.02) << "evidence " << evidence;
        const VArray solution = r.model.inq_sampled_max_marginal_solution(10);
        EXPECT_EQ(solution.inq_no_rows(), 1);
        EXPECT_EQ(solution.inq_no_cols(), int(r.unobserved.size()));
        // Observed variables stay at their only state.
        const VArray sample = r.model.draw_sample();
        ASSERT_EQ(sample.inq_count(), r.model.inq_no_vertices());
        for (int v = 0; v < r.model.inq_no_vertices(); ++v) {
            if (r.model.inq_vertex(v)->is_observed()) {
                EXPECT_EQ(sample.inq(v), 0.0);
            }
        }
    }
    VDirModelDiscrete empty;
    empty.add_vertex(3);
    // With no draws there are no counts to scale: the result still holds one array per unobserved
    // variable, and its sum is exactly 0 rather than 1 or NaN.
    const std::vector<VArray> none = empty.inq_sampled_marginals(0);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].inq_sum_all(), 0.0);
}
