/*
 * Checks the least-cost labelling and the marginals of a chain of variables, for the dense class
 * and for the banded one derived from it. Small random chains are held as plain tables in Costs,
 * loaded into a chain by build, and compared with sums and minima over all labellings. A longer
 * chain, too costly to enumerate, is checked by running both classes on equal costs. The remaining
 * tests use hand-made costs to fix the tie rule, the effect of max_step, the reports on bad
 * arguments and the ways of filling the pairwise tables.
 */
#include "vision/framework/inference/VInferChain.h"
#include "vision/framework/inference/VInferChainSparse.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// A chain's costs held plainly, for enumeration.
struct Costs {
    // A chain of n variables has n - 1 pairs, pair p joining variables p and p + 1; unary holds n
    // * states values and pairwise (n - 1) * states * states.
    int n = 0, states = 0;
    std::vector<double> unary;     // variable x states + state
    std::vector<double> pairwise;  // ((pair x states) + s1) x states + s2

    double u(int i, int s) const { return unary[size_t(i * states + s)]; }
    // With 3 states, pair 1, s1 = 2 and s2 = 0 lie at (1 * 3 + 2) * 3 + 0 = 15.
    double p(int pair, int s1, int s2) const { return pairwise[size_t((pair * states + s1) * states + s2)]; }
    double total(const std::vector<int>& x) const
    {
        double c = 0.0;
        for (int i = 0; i < n; ++i)
            c += u(i, x[size_t(i)]);
        // A single variable has no pair, so its total is the unary cost alone.
        for (int i = 0; i + 1 < n; ++i)
            c += p(i, x[size_t(i)], x[size_t(i + 1)]);
        return c;
    }
};

// Every labelling in order, the last variable counting fastest.
template <typename Visit>
void enumerate(const Costs& costs, Visit visit)
{
    std::vector<int> x(size_t(costs.n), 0);
    for (;;) {
        visit(x);
        int i = costs.n - 1;
        // Works like an odometer: a digit that reaches states goes back to 0 and carries to the
        // variable before it. With 3 states {0, 2} becomes {1, 0}. When the carry runs past
        // variable 0, i is -1 and the last labelling has been visited.
        while (i >= 0 && ++x[size_t(i)] == costs.states)
            x[size_t(i--)] = 0;
        if (i < 0)
            return;
    }
}

// The order matters, because the enumeration test casts trial % 3 to this type. A shared layout
// repeats one table for each pair, per_pair draws a new one, and banded also does so but makes
// large state changes very dear.
enum class Layout { shared, per_pair, banded };

Costs random_costs(std::mt19937& gen, Layout layout, int band)
{
    Costs c;
    // At most 4 states to the power of 6 variables, 4096 labellings, keeps the full enumeration
    // cheap.
    c.n = std::uniform_int_distribution<int>(1, 6)(gen);
    c.states = std::uniform_int_distribution<int>(1, 4)(gen);
    // Negative costs are included, so neither the minimum nor the marginals can rely on costs
    // being at least zero.
    std::uniform_real_distribution<double> value(-3.0, 5.0);
    for (int i = 0; i < c.n * c.states; ++i)
        c.unary.push_back(value(gen));
    // A chain of one variable has no pairs and leaves the pairwise table empty.
    const int pairs = std::max(0, c.n - 1);
    c.pairwise.resize(size_t(pairs * c.states * c.states));
    std::vector<double> shared(size_t(c.states * c.states));
    for (double& v : shared)
        v = value(gen);
    for (int p = 0; p < pairs; ++p)
        for (int s1 = 0; s1 < c.states; ++s1)
            for (int s2 = 0; s2 < c.states; ++s2) {
                double v = layout == Layout::shared ? shared[size_t(s1 * c.states + s2)] : value(gen);
                // This has to equal the cost that VInferChainSparse itself gives outside its band.
                // It is so large that exp(-1e8) is 0 in double, so such labellings add nothing to
                // the partition sum.
                if (layout == Layout::banded && std::abs(s2 - s1) > band)
                    v = 1e8;
                c.pairwise[size_t((p * c.states + s1) * c.states + s2)] = v;
            }
    return c;
}

// Loads the plain costs into the class that suits the layout, through the setter forms a caller
// would use. The result is held by the base type, so the test code is the same for both classes.
std::unique_ptr<VInferChain> build(const Costs& c, Layout layout, int band)
{
    std::unique_ptr<VInferChain> chain;
    if (layout == Layout::banded)
        chain = std::make_unique<VInferChainSparse>(c.n, c.states, band);
    else
        chain = std::make_unique<VInferChain>(c.n, c.states);
    for (int i = 0; i < c.n; ++i)
        for (int s = 0; s < c.states; ++s)
            chain->set_unary_cost(unsigned(i), unsigned(s), c.u(i, s));
    // The shared form takes no variables, so the table of pair 0 serves for the whole chain. With
    // one variable there is no pair 0 to read, and zeros are set instead, which gives the dense
    // chain a pairwise table. A banded chain of one variable gets no pairwise call at all.
    if (layout == Layout::shared || c.n == 1) {
        for (int s1 = 0; s1 < c.states; ++s1)
            for (int s2 = 0; s2 < c.states; ++s2)
                if (layout != Layout::banded)
                    chain->set_pairwise_cost(unsigned(s1), unsigned(s2), c.n > 1 ? c.p(0, s1, s2) : 0.0);
        return chain;
    }
    // Entries outside the band are skipped, since the banded chain reports them and stores
    // nothing; it answers 1e8 there by itself.
    for (int p = 0; p + 1 < c.n; ++p)
        for (int s1 = 0; s1 < c.states; ++s1)
            for (int s2 = 0; s2 < c.states; ++s2)
                if (layout != Layout::banded || std::abs(s2 - s1) <= band)
                    chain->set_pairwise_cost(unsigned(p), unsigned(p + 1), unsigned(s1), unsigned(s2), c.p(p, s1, s2));
    return chain;
}

}  // namespace

TEST(VInferChainTest, MapAndMarginalsAgreeWithEnumeration)
{
    std::mt19937 gen(52);
    for (int trial = 0; trial < 300; ++trial) {
        const Layout layout = Layout(trial % 3);
        // Layout repeats every three trials and band every two, so six trials go through each
        // combination: trial 2 is banded with width 1, trial 5 with width 2.
        const int band = trial % 2 == 0 ? 1 : 2;
        const Costs c = random_costs(gen, layout, band);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << c.n << " variables, " << c.states
                                        << " states, layout " << int(layout));
        std::unique_ptr<VInferChain> chain = build(c, layout, band);

        double best = std::numeric_limits<double>::infinity();
        std::vector<int> best_x;
        // For each variable and state, the summed weight of the labellings that give the variable
        // that state.
        std::vector<std::vector<double>> sums(size_t(c.n), std::vector<double>(size_t(c.states), 0.0));
        double partition = 0.0;
        enumerate(c, [&](const std::vector<int>& x) {
            const double t = c.total(x);
            // The strict comparison keeps the first labelling of least cost.
            if (t < best) {
                best = t;
                best_x = x;
            }
            // A labelling of cost t has the unnormalised probability exp(-t); the sum over all
            // labellings is the partition sum that turns weights into probabilities.
            const double w = std::exp(-t);
            partition += w;
            for (int i = 0; i < c.n; ++i)
                sums[size_t(i)][size_t(x[size_t(i)])] += w;
        });

        // The labelling comes as one row with a column for each variable.
        const VArrayInt map = chain->infer_map_array();
        ASSERT_EQ(map.inq_no_rows(), 1);
        ASSERT_EQ(map.inq_no_cols(), c.n);
        std::vector<int> found(size_t(c.n));
        for (int i = 0; i < c.n; ++i)
            found[size_t(i)] = map.inq(i);
        EXPECT_EQ(found, best_x);
        EXPECT_NEAR(c.total(found), best, 1e-9);

        // Here the axes are the other way round from Costs: states run down the rows and variables
        // along the columns.
        const VArray marginals = chain->inq_marginals();
        ASSERT_EQ(marginals.inq_no_rows(), c.states);
        ASSERT_EQ(marginals.inq_no_cols(), c.n);
        for (int i = 0; i < c.n; ++i) {
            double column = 0.0;
            for (int s = 0; s < c.states; ++s) {
                // The marginals are stored as natural logarithms, so exp brings back the
                // probability.
                const double p = std::exp(marginals.inq(s, i));
                column += p;
                EXPECT_NEAR(p, sums[size_t(i)][size_t(s)] / partition, 1e-9) << i << "," << s;
            }
            // Each column is a distribution over the states of one variable, whatever the scale of
            // the costs.
            EXPECT_NEAR(column, 1.0, 1e-12);
        }
    }
}

TEST(VInferChainTest, ABandedChainEqualsTheDenseChainWithTheLargeCostOutside)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> value(0.0, 4.0);
    // Nine states for seven variables make 4782969 labellings, so here the two classes check each
    // other.
    const int n = 7, states = 9, m = 2;
    VInferChainSparse banded(n, states, m);
    VInferChain dense(n, states);
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < states; ++s) {
            const double u = value(gen);
            banded.set_unary_cost(unsigned(i), unsigned(s), u);
            dense.set_unary_cost(unsigned(i), unsigned(s), u);
        }
    for (int p = 0; p + 1 < n; ++p)
        for (int s1 = 0; s1 < states; ++s1)
            for (int s2 = 0; s2 < states; ++s2) {
                const bool inside = std::abs(s2 - s1) <= m;
                const double v = inside ? value(gen) : 1e8;
                // Adding to an untouched entry inside the band equals setting it, because such
                // entries start at 0. The dense chain has to be told the 1e8 outside, where the
                // banded one supplies it.
                if (inside)
                    banded.add_pairwise_cost(unsigned(p), unsigned(p + 1), unsigned(s1), unsigned(s2), v);
                dense.set_pairwise_cost(unsigned(p), unsigned(p + 1), unsigned(s1), unsigned(s2), v);
            }
    // The steps go from no limit, through the width of the band, down to narrower than the band,
    // so both limits get their turn at deciding which predecessors count.
    for (int step : {states, 2, 1, 0}) {
        SCOPED_TRACE(step);
        banded.max_step = step;
        dense.max_step = step;
        EXPECT_EQ(banded.infer_map_array(), dense.infer_map_array());
        const VArray a = banded.inq_marginals(), b = dense.inq_marginals();
        EXPECT_TRUE(a.inq_is_close(b, 1e-9));
    }
    // A reader that is neither class's own goes through the virtual cost.
    struct Doubled : VInferChainSparse {
        using VInferChainSparse::VInferChainSparse;
        double inq_pairwise_cost(int v1, int v2, int s1, int s2) const override
        {
            return 2.0 * VInferChainSparse::inq_pairwise_cost(v1, v2, s1, s2);
        }
    };
    // Labelling {0, 1} costs 0 + 0 - 1.5, {0, 0} costs 0, and both that begin with state 1 cost 1.
    Doubled doubled(2, 2, 1);
    doubled.set_unary_cost(0, 0, 0.0);
    doubled.set_unary_cost(0, 1, 1.0);
    doubled.set_unary_cost(1, 0, 0.0);
    doubled.set_unary_cost(1, 1, 0.0);
    doubled.set_pairwise_cost(0, 1, 0, 1, -0.75);  // -1.5 doubled: state 1 wins for variable 1
    EXPECT_EQ(doubled.infer_map_array(), VArrayInt(std::vector<int>{0, 1}.data(), 1, 2));
}

TEST(VInferChainTest, TiesGoToTheLowerStateAndMaxStepLimitsTheCandidates)
{
    // Everything equal: every choice is a tie.
    VInferChain flat(4, 3);
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned s = 0; s < 3; ++s)
            flat.set_unary_cost(i, s, 1.0);
    flat.set_pairwise_cost_by_distance(0.0, 0.0, 0.0, 0.0);
    // All labellings cost the same 4.0, so the zeros show that the lowest state wins for the last
    // variable and again at each step back.
    EXPECT_EQ(flat.infer_map_array(), VArrayInt::zeros_array(1, 4));

    // The last variable prefers 2 strongly, the first one 1 weakly, and a
    // jump of two is free only when scanned: with max_step 0 the candidates
    // of state 2 are 0 and 2 only.
    VInferChain chain(2, 3);
    // Rows are variables here and columns states, the reverse of the layout of a unary VArray.
    const double unary[2][3] = {{5.0, 0.0, 5.0}, {9.0, 9.0, 0.0}};
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned s = 0; s < 3; ++s)
            chain.set_unary_cost(i, s, unary[i][s]);
    chain.set_pairwise_cost_by_distance(0.0, 0.0, 0.0, 0.0);
    // The limit starts at the number of states, which no jump can reach, so by default each
    // predecessor is scanned.
    EXPECT_EQ(chain.max_step, 3);
    // State 1 costs 0 for the first variable and state 2 costs 0 for the second; the jump is free,
    // so {1, 2} costs 0 in total.
    EXPECT_EQ(chain.infer_map_array(), VArrayInt(std::vector<int>{1, 2}.data(), 1, 2));
    chain.max_step = 0;
    // State 1 is no longer a candidate. Predecessors 0 and 2 both cost 5, and the tie goes to the
    // lower one.
    EXPECT_EQ(chain.infer_map_array(), VArrayInt(std::vector<int>{0, 2}.data(), 1, 2));
    // The marginals of a state then leave out the far predecessor as well.
    const VArray marginals = chain.inq_marginals();
    double column = 0.0;
    for (int s = 0; s < 3; ++s)
        column += std::exp(marginals.inq(s, 1));
    // Leaving out candidates changes the weights, but what remains is still normalised to 1.
    EXPECT_NEAR(column, 1.0, 1e-12);

    // One variable: the state of least unary cost, the lower one on a tie.
    VInferChain single(1, 4);
    const double costs[4] = {3.0, 1.0, 1.0, 2.0};
    for (unsigned s = 0; s < 4; ++s)
        single.set_unary_cost(0, s, costs[s]);
    // One entry is enough to start the shared table, though a lone variable never pays a pairwise
    // cost.
    single.set_pairwise_cost(0u, 0u, 0.0);
    EXPECT_EQ(single.infer_map_array(), VArrayInt(std::vector<int>{1}.data(), 1, 1));
}

TEST(VInferChainTest, SettersReportAndStoreNothingOnBadArguments)
{
    VInferChainSparse banded(5, 6, 2);
    // States 1 and 4 are three apart, beyond the band of 2, and read as the large cost; 1 and 3
    // are just inside and start at 0.
    EXPECT_EQ(banded.inq_pairwise_cost(0, 1, 1, 4), 1e8);
    EXPECT_EQ(banded.inq_pairwise_cost(0, 1, 1, 3), 0.0);
    banded.add_pairwise_cost(1, 2, 3, 2, 1.5);
    // Adding accumulates, 1.5 + 2.5 = 4.0, whereas the set below replaces the sum.
    banded.add_pairwise_cost(1, 2, 3, 2, 2.5);
    EXPECT_EQ(banded.inq_pairwise_cost(1, 2, 3, 2), 4.0);
    banded.set_pairwise_cost(1, 2, 3, 2, 0.5);
    EXPECT_EQ(banded.inq_pairwise_cost(1, 2, 3, 2), 0.5);

    struct Case {
        unsigned v1, v2, s1, s2;
        const char* report;
    };
    // Each case breaks one rule. Variables 4 and 5 are adjacent, but the last valid one is 4;
    // states 6 and 5 are within the band, but the last valid state is 5.
    const Case sparse_cases[] = {
        {0, 1, 1, 4,
         "VInferChainSparse::::set_pairwise_cost -- abs(c_state1-c_state2) should be smaller or equal to "
         "max_neigh_step. This value wasn't set\n"},
        {2, 4, 0, 0, "VInferChainSparse::::set_pairwise_cost - variable 2 must be adjacent and after variable 1"},
        {3, 2, 0, 0, "VInferChainSparse::::set_pairwise_cost - variable 2 must be adjacent and after variable 1"},
        {4, 5, 0, 0, "VInferChainSparse::::set_pairwise_cost -- the variable is out of range.\n"},
        {0, 1, 6, 5, "VInferChainSparse::::set_pairwise_cost -- the state is out of range.\n"},
    };
    for (const Case& c : sparse_cases) {
        ReportCapture reports;
        banded.set_pairwise_cost(c.v1, c.v2, c.s1, c.s2, 7.0);
        banded.add_pairwise_cost(c.v1, c.v2, c.s1, c.s2, 7.0);
        // Both calls give the same text, so the adding form also reports under the name
        // set_pairwise_cost.
        EXPECT_EQ(reports.texts(), QStringList({c.report, c.report}));
    }
    // The refused 7.0 must not show up anywhere: outside the band the large cost still stands, and
    // inside it the zeros do.
    EXPECT_EQ(banded.inq_pairwise_cost(0, 1, 1, 4), 1e8);
    EXPECT_EQ(banded.inq_pairwise_cost(2, 3, 0, 0), 0.0);
    EXPECT_EQ(banded.inq_pairwise_cost(3, 4, 0, 0), 0.0);

    VInferChain dense(5, 3);
    // The first write that names its variables puts the chain into per_pair mode.
    dense.set_pairwise_cost(0, 1, 2, 1, 6.0);
    ASSERT_EQ(dense.inq_pairwise_mode(), VInferPairwiseMode::per_pair);
    // The dense chain has no band, so any two states below 3 are allowed and the distance case
    // drops out.
    const Case dense_cases[] = {
        {2, 4, 0, 0, "VInferChain::set_pairwise_cost - variable 2 must be adjacent and after variable 1"},
        {3, 2, 0, 0, "VInferChain::set_pairwise_cost - variable 2 must be adjacent and after variable 1"},
        {5, 6, 0, 0,
         "VInferChain::set_pairwise_cost -- the variable is out of range.  Ensure that base class has been "
         "initialized"},
        {0, 1, 3, 0,
         "VInferChain::set_pairwise_cost -- the state is out of range.  Ensure that base class has been "
         "initialized"},
    };
    for (const Case& c : dense_cases) {
        ReportCapture reports;
        dense.set_pairwise_cost(c.v1, c.v2, c.s1, c.s2, 7.0);
        EXPECT_EQ(reports.single(), QString(c.report));
    }
    EXPECT_EQ(dense.inq_pairwise_cost(0, 1, 2, 1), 6.0);
    EXPECT_EQ(dense.inq_pairwise_cost(2, 3, 0, 0), 0.0);

    // The shared form discards the per-pair table and starts a zero one.
    dense.set_pairwise_cost(1u, 2u, 3.0);
    EXPECT_EQ(dense.inq_pairwise_mode(), VInferPairwiseMode::shared);
    // No call named variables 3 and 4; the value comes from the one table that now serves each
    // pair.
    EXPECT_EQ(dense.inq_pairwise_cost(3, 4, 1, 2), 3.0);
    // The 6.0 written for this pair earlier went away with the per-pair table.
    EXPECT_EQ(dense.inq_pairwise_cost(0, 1, 2, 1), 0.0);

    ReportCapture reports;
    // Five variables and three states allow indices up to 4 and 2, so each call is one past the
    // end.
    dense.set_unary_cost(5, 0, 1.0);
    dense.set_unary_cost(0, 3, 1.0);
    EXPECT_EQ(reports.texts(), QStringList({"VInferBase::set_unary_cost -- variable exceeds possible range",
                                            "VInferBase::set_unary_cost -- state exceeds possible range"}));
    reports.reset();
    // A call through the base's form reaches the base, not the chain.
    VInferBase& base = dense;
    base.set_pairwise_cost(0, 1, 0, 0, 1.0);
    EXPECT_EQ(reports.single(), QString("VInferBase::set_pairwise_cost -- this routine not implemented for the current class"));
    EXPECT_EQ(dense.inq_pairwise_cost(0, 1, 0, 0), 0.0);
}

TEST(VInferChainTest, MissingCostsAndBadBandsAreReported)
{
    ReportCapture reports;
    VInferChain empty(3, 2);
    // Without costs, inference gives a null pointer or an empty array and one report for each
    // call, instead of a result from unset tables.
    EXPECT_EQ(empty.infer_map(), nullptr);
    EXPECT_TRUE(empty.infer_map_array().inq_is_empty());
    EXPECT_TRUE(empty.inq_marginals().inq_is_empty());
    EXPECT_EQ(reports.texts().size(), 3);
    EXPECT_EQ(reports.texts().front(), QString("VInferChain::infer_map - unary and pairwise costs are not set up correctly"));
    reports.reset();

    VInferChain chain(3, 4);
    // A known shared cost is stored first, so that the refused calls below can be seen to leave
    // mode and table alone.
    chain.set_pairwise_cost(0u, 0u, 2.0);
    // An odd width gives the band a middle column for the unchanged state, and three variables
    // need two rows, one for each pair.
    chain.set_pairwise_costs_from_band(VArray::zeros_array(2, 2, 1), 1.0);  // even width
    chain.set_pairwise_costs_from_band(VArray::zeros_array(1, 3, 1), 1.0);  // a pair without a row
    EXPECT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(chain.inq_pairwise_mode(), VInferPairwiseMode::shared);
    EXPECT_EQ(chain.inq_pairwise_cost(0, 1, 0, 0), 2.0);
}

TEST(VInferChainTest, BandArraysAndDistanceCostsFillTheTables)
{
    VInferChain chain(3, 4);
    // Row p for pair p; column 1 holds an unchanged state.
    VArray band(2, 3);
    const double values[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        band.set(i, values[i]);
    // The second argument is the cost of the changes that the band does not cover.
    chain.set_pairwise_costs_from_band(band, 9.0);
    EXPECT_EQ(chain.inq_pairwise_mode(), VInferPairwiseMode::per_pair);
    // The column is s2 - s1 + 1 and the row is the pair. Pair 0 from state 2 to 3 reads column 2
    // of row 0, which is 3; pair 1 from 3 to 1 is a change of -2 and gets 9.
    EXPECT_EQ(chain.inq_pairwise_cost(0, 1, 2, 2), 2.0);
    EXPECT_EQ(chain.inq_pairwise_cost(0, 1, 2, 3), 3.0);
    EXPECT_EQ(chain.inq_pairwise_cost(0, 1, 2, 1), 1.0);
    EXPECT_EQ(chain.inq_pairwise_cost(1, 2, 0, 1), 6.0);
    EXPECT_EQ(chain.inq_pairwise_cost(1, 2, 3, 1), 9.0);

    // The copy keeps the table and starts its unary costs afresh.
    chain.set_unary_cost(0, 1, 5.0);
    chain.max_step = 2;
    // The limit max_step travels with the copy, like the pairwise table, while the 5.0 set above
    // does not.
    const VInferChain copy(chain);
    EXPECT_EQ(copy.inq_pairwise_cost(1, 2, 0, 1), 6.0);
    EXPECT_EQ(copy.max_step, 2);
    EXPECT_EQ(copy.inq_unary_cost(0, 1), 0.0);
    VInferChainSparse sparse(3, 4, 1);
    sparse.add_pairwise_cost(1, 2, 2, 3, 2.5);
    const VInferChainSparse sparse_copy(sparse);
    EXPECT_EQ(sparse_copy.inq_pairwise_cost(1, 2, 2, 3), 2.5);
    // The band width is copied too, so a change of three still reads as the large cost.
    EXPECT_EQ(sparse_copy.inq_pairwise_cost(1, 2, 0, 3), 1e8);

    VInferChain by_distance(2, 6);
    // The first four costs are for distances 0 to 3, and the fifth holds for distances 4 and 5.
    by_distance.set_pairwise_cost_by_distance(0.0, 1.0, 2.0, 3.0, 7.0);
    const double expected[6] = {0.0, 1.0, 2.0, 3.0, 7.0, 7.0};
    // Going up from state 0 and down from state 5 shows that just the size of the change counts,
    // not its direction.
    for (int d = 0; d < 6; ++d) {
        EXPECT_EQ(by_distance.inq_pairwise_cost(0, 1, 0, d), expected[d]);
        EXPECT_EQ(by_distance.inq_pairwise_cost(0, 1, 5, 5 - d), expected[d]);
    }

    // The free functions: three costs are four with the last repeated.
    std::mt19937 gen(8);
    for (int trial = 0; trial < 20; ++trial) {
        // Five states by six variables; the band array below has five rows because six variables
        // make five pairs.
        VArray unary(5, 6);
        std::uniform_real_distribution<double> value(0.0, 3.0);
        for (int i = 0; i < 30; ++i)
            unary.set(i, value(gen));
        EXPECT_EQ(infer_chain_map(unary, 0.0, 0.5, 1.0), infer_chain_map(unary, 0.0, 0.5, 1.0, 1.0));
        VInferChain reference(unary);
        reference.set_pairwise_cost_by_distance(0.0, 0.5, 1.0, 2.0);
        EXPECT_EQ(infer_chain_map(unary, 0.0, 0.5, 1.0, 2.0), reference.infer_map_array());
        VArray rows(5, 3);
        for (int i = 0; i < 15; ++i)
            rows.set(i, value(gen));
        VInferChain from_band(unary);
        from_band.set_pairwise_costs_from_band(rows, 4.0);
        // The free function has to give the same labelling as a chain set up by hand from the same
        // unary costs and band.
        EXPECT_EQ(infer_chain_map(unary, rows, 4.0), from_band.infer_map_array());
    }
}

TEST(VInferChainTest, EqualPairwiseCostsLeaveTheNormalisedUnaryPotentials)
{
    VArray unary(3, 4);
    const double values[12] = {0.5, 1.0, 2.0, 0.0, 1.5, 0.2, 0.3, 3.0, 2.5, 1.0, 0.0, 0.7};
    for (int i = 0; i < 12; ++i)
        unary.set(i, values[i]);
    VInferChain chain(unary);
    // With 3 states no distance exceeds 2, so each pair costs 0.25. That adds 3 * 0.25 = 0.75 to
    // each labelling, a common factor that cancels on normalising and leaves the variables
    // independent.
    chain.set_pairwise_cost_by_distance(0.25, 0.25, 0.25, 0.25);
    const VArray marginals = chain.inq_marginals();
    for (int i = 0; i < 4; ++i) {
        // For variable 0 the costs are 0.5, 1.5 and 2.5, so z is about 0.912 and state 0 gets
        // 0.607 / 0.912, about 0.665.
        double z = 0.0;
        for (int s = 0; s < 3; ++s)
            z += std::exp(-unary.inq(s, i));
        for (int s = 0; s < 3; ++s)
            EXPECT_NEAR(std::exp(marginals.inq(s, i)), std::exp(-unary.inq(s, i)) / z, 1e-12);
    }
}
