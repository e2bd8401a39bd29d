/*
 * Runs the alpha-expansion solver on discrete graph models and checks its labellings against
 * energies computed apart from it. A model holds the variables to be labelled first and then one
 * observed partner for each, whose edge carries the unary costs. A solver is given a model through
 * set_graph; after that a test either sets starting labels and makes single moves with expand, or
 * leaves the whole search to run. Small models are measured against the best of all labellings,
 * larger ones against repeated runs of the solver.
 */
#include "vision/segmentation/graphs/VAlphaExpansion.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/segmentation/graphs/GraphBruteForce.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

namespace {

// A k x k table that is 0 on the diagonal and w elsewhere. The weight must not be negative if the
// solver is to accept it as a metric.
VArray potts(int k, double w)
{
    VArray m = VArray::zeros_array(k, k, 1);
    for (int a = 0; a < k; ++a)
        for (int b = 0; b < k; ++b)
            m.set(a, b, a == b ? 0.0 : w);
    return m;
}

// n unobserved variables 0 .. n-1 with k labels, then n observed ones
// carrying the unary costs (unary: k x n).
std::unique_ptr<VUndirModelDiscrete> unary_model(const VArray& unary)
{
    const int k = unary.inq_no_rows(), n = unary.inq_no_cols();
    auto model = std::make_unique<VUndirModelDiscrete>(2);
    // Two separate loops, so that the unobserved variables get the indices 0 to n-1 and the
    // partner of variable i is n + i. Adding them in turn would break both the edges below and the
    // reading of labels by index.
    for (int i = 0; i < n; ++i)
        model->add_variable(k);
    for (int i = 0; i < n; ++i)
        model->add_observed_variable(k);
    for (int i = 0; i < n; ++i) {
        VArray c(k, 1);
        for (int s = 0; s < k; ++s)
            c.set(s, unary.inq(s, i));
        // A check that goes on after failing, because the ASSERT macros work only in functions
        // returning void and this one returns the model.
        EXPECT_TRUE(model->add_edge(i, n + i, c));
    }
    return model;
}

// Reads the first n entries, which leaves out the observed variables at the end.
std::vector<int> labels_of(const VArray& labels, int n)
{
    std::vector<int> x;
    for (int i = 0; i < n; ++i)
        x.push_back(int(labels.inq(i)));
    return x;
}

}  // namespace

TEST(VAlphaExpansionTest, RandomPottsModelsStayWithinTwiceTheLeastEnergyAndNoMoveRaisesIt)
{
    std::mt19937 gen(60225);
    // At most seven variables with four labels make 4^7 = 16384 labellings, few enough to
    // enumerate for each of the 300 trials.
    std::uniform_int_distribution<int> size(2, 7), labels(3, 4);
    std::uniform_real_distribution<double> cost(0.0, 10.0), weight(0.0, 6.0), chance(0.0, 1.0);
    VRandSeed(17u);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = size(gen), k = labels(gen);
        VArray unary(k, n);
        for (int i = 0; i < k * n; ++i)
            unary.set(i, cost(gen));
        auto model = unary_model(unary);
        struct Pair {
            int i, j;
            double w;
        };
        std::vector<Pair> pairs;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (chance(gen) < 0.6) {
                    pairs.push_back({i, j, weight(gen)});
                    ASSERT_TRUE(model->add_edge(i, j, potts(k, pairs.back().w)));
                }
        // The reference energy: the unary cost of each chosen label, plus the weight of each pair
        // whose labels differ. It uses the numbers the model was built from, not the model.
        auto energy_of = [&](const std::vector<int>& x) {
            double e = 0.0;
            for (int i = 0; i < n; ++i)
                e += unary.inq(x[size_t(i)], i);
            for (const Pair& p : pairs)
                e += x[size_t(p.i)] != x[size_t(p.j)] ? p.w : 0.0;
            return e;
        };
        double least = 1e300;
        graph_brute_force::for_each_labelling(std::vector<int>(size_t(n), k),
                                              [&](const std::vector<int>& x) { least = std::min(least, energy_of(x)); });

        VAlphaExpansion solver(0);
        // Alternates the second argument, so that both of its values meet random models.
        ASSERT_TRUE(solver.set_graph(model.get(), trial % 2 == 0 ? 1 : 0));
        // Move by move from the solver's own start: the energy never rises.
        solver.initialise_labels();
        // The energy of the starting labels; each move below is compared with the one before it,
        // not with this start.
        double before = solver.inq_energy();
        for (int sweep = 0; sweep < 2; ++sweep)
            for (int alpha = 0; alpha < k; ++alpha) {
                solver.expand(alpha);
                const double after = solver.inq_energy();
                ASSERT_LE(after, before + 1e-9) << "trial " << trial << " alpha " << alpha;
                // Besides not rising, the energy the solver reports must belong to the labels it
                // reports.
                ASSERT_NEAR(after, energy_of(labels_of(solver.inq_labels(), n)), 1e-9);
                before = after;
            }
        const double found = solver.run();
        EXPECT_NEAR(found, energy_of(labels_of(solver.inq_labels(), n)), 1e-9) << "trial " << trial;
        // For Potts costs, a labelling that no expansion move can improve is known to cost at most
        // twice the least energy, so the search may stop short of the optimum but not by more than
        // this.
        EXPECT_LE(found, 2.0 * least + 1e-9) << "trial " << trial;
        // An energy below the exhaustive minimum would mean that the solver adds up its costs
        // wrongly.
        EXPECT_GE(found, least - 1e-9) << "trial " << trial;
    }
}

TEST(VAlphaExpansionTest, UnaryCostsAloneGiveEachCheapestLabelAndObservedVariablesKeepZero)
{
    // Rows are labels and columns are variables, so variable 0 has the costs 5, 2 and 8.
    const VArray unary = matrix(3, 4, {5, 1, 2, 0,   //
                                       2, 7, 2, 9,   //
                                       8, 3, 1, 4});
    auto model = unary_model(unary);
    VAlphaExpansion solver(0);
    ASSERT_TRUE(solver.set_graph(model.get(), 1));
    // Started from the most costly labels: (2, 1, 0, 1).
    solver.initialise_labels();
    // Variable 2 costs 2 with label 0 and with label 1; of equally costly labels the lower is the
    // start.
    EXPECT_EQ(labels_of(solver.inq_labels(), 4), (std::vector<int>{2, 1, 0, 1}));
    // Without pairwise costs a variable moves when alpha is cheaper for it, so one sweep reaches
    // the minimum. Variable 0 goes from 2 (cost 8) to 0 (cost 5) to 1 (cost 2), and then declines
    // label 2.
    for (int alpha = 0; alpha < 3; ++alpha)
        solver.expand(alpha);
    EXPECT_EQ(labels_of(solver.inq_labels(), 4), (std::vector<int>{1, 0, 2, 0}));
    EXPECT_DOUBLE_EQ(solver.run(), 2.0 + 1.0 + 1.0 + 0.0);
    const VArray labels = solver.inq_labels();
    // Four labelled variables and their four observed partners: the labels cover both.
    ASSERT_EQ(labels.inq_count(), 8);
    EXPECT_EQ(labels_of(labels, 4), (std::vector<int>{1, 0, 2, 0}));
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(labels.inq(i), 0.0);
}

TEST(VAlphaExpansionTest, AVariableLabelledAlphaStaysAlpha)
{
    // Variable 0 would rather take label 0, but in the move toward its own
    // label 2 it can only stay.
    auto model = unary_model(matrix(3, 2, {0, 0,  //
                                           9, 9,  //
                                           5, 1}));
    VAlphaExpansion solver(0);
    ASSERT_TRUE(solver.set_graph(model.get(), 1));
    // Sets the start by hand in place of initialise_labels, which would choose the most costly
    // labels.
    solver.initialise_variable(0, 2);
    solver.initialise_variable(1, 1);
    // Variable 1 moves from label 1 to 2, its cost falling from 9 to 1, while variable 0 keeps
    // label 2 at cost 5. The move toward 0 then takes both to cost 0.
    solver.expand(2);
    EXPECT_EQ(labels_of(solver.inq_labels(), 2), (std::vector<int>{2, 2}));
    solver.expand(0);
    EXPECT_EQ(labels_of(solver.inq_labels(), 2), (std::vector<int>{0, 0}));
}

TEST(VAlphaExpansionTest, ChecksRefuseBadModelsAndAcceptPotts)
{
    EXPECT_TRUE(VAlphaExpansion::is_metric(potts(4, 2.5)));
    // Breaks the triangle inequality: going from label 0 to 2 costs 5 directly, but 1 + 1 = 2 by
    // way of label 1.
    EXPECT_FALSE(VAlphaExpansion::is_metric(matrix(3, 3, {0, 1, 5, 1, 0, 1, 5, 1, 0})));
    // Beyond Potts: |a - b| is metric, a negative Potts value is not.
    EXPECT_TRUE(VAlphaExpansion::is_metric(matrix(3, 3, {0, 1, 2, 1, 0, 1, 2, 1, 0})));
    EXPECT_FALSE(VAlphaExpansion::is_metric(potts(3, -1.0)));

    struct Case {
        const char* name;
        std::function<void(VUndirModelDiscrete&)> build;
        const char* report;
    };
    const Case cases[] = {
        {"one variable", [](VUndirModelDiscrete& m) { m.add_variable(3); }, "VAlphaExpansion::vertices check failed\n"},
        {"unequal states",
         [](VUndirModelDiscrete& m) {
             m.add_variable(3);
             m.add_variable(4);
         },
         "VAlphaExpansion::vertices check failed\n"},
        {"not metric",
         [](VUndirModelDiscrete& m) {
             m.add_variable(3);
             m.add_variable(3);
             m.add_edge(0, 1, matrix(3, 3, {0, 1, 5, 1, 0, 1, 5, 1, 0}));
         },
         "VAlphaExpansion::edges check failed\n"},
    };
    // Each case gets a new model and a new solver, so a refusal cannot be left over from the case
    // before.
    for (const Case& c : cases) {
        VUndirModelDiscrete model(2);
        c.build(model);
        VAlphaExpansion solver(0);
        ReportCapture capture;
        EXPECT_FALSE(solver.set_graph(&model, 1)) << c.name;
        EXPECT_EQ(capture.single().toStdString(), c.report) << c.name;
        // A refused model leaves the solver without labels.
        EXPECT_EQ(solver.inq_labels().inq_count(), 0) << c.name;
    }
    {
        VAlphaExpansion solver(0);
        ReportCapture capture;
        EXPECT_FALSE(solver.set_graph(nullptr, 1));
        EXPECT_EQ(capture.single().toStdString(), "VAlphaExpansion::check graph - graph pointer is NULL\n");
        // With no graph set, run returns 0 instead of failing.
        EXPECT_EQ(solver.run(), 0.0);
    }
    // Edges to observed variables are not tested; a Potts edge passes.
    VUndirModelDiscrete model(2);
    model.add_variable(3);
    model.add_variable(3);
    model.add_observed_variable(3);
    // A single column of costs could not pass as a metric between two labelled variables; here it
    // leads to an observed one and is accepted.
    model.add_edge(0, 2, column({0, 50, 0}));
    model.add_edge(0, 1, potts(3, 1.0));
    VAlphaExpansion solver(0);
    EXPECT_TRUE(solver.set_graph(&model, 0));
    EXPECT_EQ(solver.inq_labels().inq_count(), 3);
    ReportCapture capture;
    // The three variables have the indices 0 to 2, so 3 is the first outside.
    solver.initialise_variable(3, 1);
    EXPECT_EQ(capture.single().toStdString(), "VAlphaExpansion::initialise variable -- variable out of range\n");
}

// The order of the expansion cycles is random, yet a model gets one
// labelling whatever was drawn from the library's generator before: a
// photo's classes do not change because another part of the program drew
// random numbers in between (a selection drawn, another photo segmented).
// Grids of superpixel-like neighbours with strong pairwise costs, where the
// order of the cycles reaches different local minima.
TEST(VAlphaExpansionTest, TheLabellingDependsOnTheModelAloneNotOnWhatWasDrawnBefore)
{
    std::mt19937 gen(4242);
    std::uniform_int_distribution<int> labels(5, 9);
    std::uniform_real_distribution<double> cost(0.0, 10.0), weight(2.0, 9.0);
    // With 144 variables the labellings cannot be enumerated, so the runs are compared with each
    // other instead of with a known optimum.
    const int side = 12, n = side * side;
    for (int trial = 0; trial < 12; ++trial) {
        const int k = labels(gen);
        VArray unary(k, n);
        for (int i = 0; i < k * n; ++i)
            unary.set(i, cost(gen));
        auto model = unary_model(unary);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Numbers the grid row by row: the right neighbour is i + 1 and the one below is i
                // + side. The bounds checks keep the last cell of a row from being joined to the
                // first of the next, such as 11 to 12.
                const int i = y * side + x;
                if (x + 1 < side)
                    ASSERT_TRUE(model->add_edge(i, i + 1, potts(k, weight(gen))));
                if (y + 1 < side)
                    ASSERT_TRUE(model->add_edge(i, i + side, potts(k, weight(gen))));
            }
        std::vector<int> first;
        bool differs = false;
        for (unsigned seed : {1u, 2u, 7u, 123u, 60225u}) {
            VRandSeed(seed);
            // Looks at the first number after the seed and seeds again, so that the check after
            // run can tell whether the solver drew from the shared generator.
            const int next = VRandRaw();
            VRandSeed(seed);
            // A new solver for each seed, so that no labels carry over from the previous run.
            VAlphaExpansion solver(0);
            ASSERT_TRUE(solver.set_graph(model.get(), trial % 2 == 0 ? 1 : 0));
            solver.run();
            EXPECT_EQ(VRandRaw(), next) << "trial " << trial << ": the solver drew from the library's generator";
            const std::vector<int> found = labels_of(solver.inq_labels(), n);
            // An empty list marks the first run; it cannot stand for a result, since each result
            // has 144 entries.
            if (first.empty())
                first = found;
            else if (found != first)
                differs = true;
        }
        EXPECT_FALSE(differs) << "trial " << trial << ": the labelling changed with the generator's state";
    }
}
