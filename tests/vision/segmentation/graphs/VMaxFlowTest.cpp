/*
 * Checks the max-flow solver against brute force on small random networks. Each network is kept
 * twice, as plain vectors that price a labelling directly and as a loaded VMaxFlow, so the two
 * must stay in step whenever one is changed. Solved flow values and the cuts read back from node
 * sides are both compared with the least cost over all labellings. A last test uses a hand-sized
 * network to pin down free nodes, accumulated capacities and refused input.
 */
#include "vision/segmentation/graphs/VMaxFlow.h"

#include "tests/vision/segmentation/graphs/GraphBruteForce.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;

namespace {

struct Arc {
    int i, j;
    double capacity, reverse;
};

// A random network: terminal capacities and arc pairs on distinct pairs.
struct Network {
    // Indexed by node; both vectors have the same length, which is the node count.
    std::vector<double> source, sink;
    std::vector<Arc> arcs;

    // Label 1 is the source side: it pays the sink capacity; an arc i -> j
    // is cut when i is on the source side and j on the sink side.
    double cut(const std::vector<int>& x) const
    {
        // Example: sources {5, 1}, sinks {2, 4} and an arc 0 -> 1 of 0.5 with labels {1, 0} cost 2
        // + 1 + 0.5 = 3.5.
        double sum = 0.0;
        for (size_t k = 0; k < x.size(); ++k)
            sum += x[k] == 1 ? sink[k] : source[k];
        for (const Arc& a : arcs) {
            if (x[size_t(a.i)] == 1 && x[size_t(a.j)] == 0)
                sum += a.capacity;
            if (x[size_t(a.j)] == 1 && x[size_t(a.i)] == 0)
                sum += a.reverse;
        }
        return sum;
    }
    void load(VMaxFlow& flow) const
    {
        // The flow must still be empty: nodes are numbered from 0 only then, and the indices below
        // rely on that.
        flow.add_nodes(int(source.size()));
        for (size_t k = 0; k < source.size(); ++k)
            flow.add_terminal_capacities(int(k), source[k], sink[k]);
        for (const Arc& a : arcs)
            flow.add_arc_pair(a.i, a.j, a.capacity, a.reverse);
    }
};

Network random_network(std::mt19937& gen)
{
    // At most 12 nodes keeps the exhaustive check to 2^12 = 4096 labellings per network.
    std::uniform_int_distribution<int> size(1, 12);
    std::uniform_real_distribution<double> capacity(0.0, 10.0), chance(0.0, 1.0);
    Network net;
    const int n = size(gen);
    for (int k = 0; k < n; ++k) {
        // Some nodes without one or both terminal capacities.
        net.source.push_back(chance(gen) < 0.25 ? 0.0 : capacity(gen));
        net.sink.push_back(chance(gen) < 0.25 ? 0.0 : capacity(gen));
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (chance(gen) < 0.35)
                net.arcs.push_back({i, j, capacity(gen), chance(gen) < 0.3 ? 0.0 : capacity(gen)});
    return net;
}

// A node in neither tree counts as source side and so gets 1.
std::vector<int> labels_of(const VMaxFlow& flow)
{
    std::vector<int> x;
    for (int k = 0; k < flow.inq_no_nodes(); ++k)
        x.push_back(flow.is_source_side(k) ? 1 : 0);
    return x;
}

}  // namespace

TEST(VMaxFlowTest, TheCutOfRandomNetworksIsTheLeastOverAllLabellings)
{
    std::mt19937 gen(59);
    for (int trial = 0; trial < 300; ++trial) {
        const Network net = random_network(gen);
        VMaxFlow flow;
        net.load(flow);
        const double value = flow.solve();
        const double best = graph_brute_force::least_binary_cost(int(net.source.size()),
                                                                 [&](const std::vector<int>& x) { return net.cut(x); });
        ASSERT_NEAR(value, best, 1e-9) << trial;
        // The labels are judged by their cost, not compared one by one, since several cuts can tie
        // for the least.
        ASSERT_NEAR(net.cut(labels_of(flow)), best, 1e-9) << trial;
    }
}

TEST(VMaxFlowTest, ReusedTreesAfterChangedTerminalsMatchAFreshSolve)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> change(-3.0, 6.0), chance(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        Network net = random_network(gen);
        VMaxFlow reused;
        net.load(reused);
        reused.solve();
        // Terminal capacities rise or fall (staying non-negative), and an
        // arc pair joins after the first solve.
        for (size_t k = 0; k < net.source.size(); ++k)
            if (chance(gen) < 0.5) {
                // Clamping at minus the current capacity stops a fall at zero: with a source of 2
                // and a draw of -3, ds is -2.
                const double ds = std::max(change(gen), -net.source[k]), dt = std::max(change(gen), -net.sink[k]);
                net.source[k] += ds;
                net.sink[k] += dt;
                // The solver adds to what it holds, so it gets the differences, while the network
                // keeps the new totals.
                reused.add_terminal_capacities(int(k), ds, dt);
            }
        // With a single node both ends would be node 0, and such an arc pair is refused.
        if (net.source.size() >= 2) {
            // This may repeat a pair the network already has; cut() then counts both arcs.
            net.arcs.push_back({0, int(net.source.size()) - 1, 2.5, 1.5});
            reused.add_arc_pair(0, int(net.source.size()) - 1, 2.5, 1.5);
        }
        // The result has to be the whole flow of the changed network, not just the gain since the
        // first solve.
        const double again = reused.solve(true);
        VMaxFlow fresh;
        net.load(fresh);
        ASSERT_NEAR(again, fresh.solve(), 1e-9) << trial;
        const double best = graph_brute_force::least_binary_cost(int(net.source.size()),
                                                                 [&](const std::vector<int>& x) { return net.cut(x); });
        ASSERT_NEAR(net.cut(labels_of(reused)), best, 1e-9) << trial;
    }
}

TEST(VMaxFlowTest, NodesOutsideEveryTreeAreFreeAndBadInputIsRefused)
{
    VMaxFlow flow(3, 1);
    EXPECT_EQ(flow.add_nodes(3), 0);
    EXPECT_EQ(flow.add_nodes(1), 3);
    // The two calls for node 0 add up to source 5 and sink 2, so 2 passes straight through; node 1
    // passes 1, and the arc carries 0.5 more.
    flow.add_terminal_capacities(0, 5.0, 1.0);
    flow.add_terminal_capacities(0, 0.0, 1.0);
    flow.add_terminal_capacities(1, 1.0, 4.0);
    ASSERT_TRUE(flow.add_arc_pair(0, 1, 0.5, 0.0));
    // Terminal capacities alone put no node in a tree; sides are set by solving.
    EXPECT_EQ(flow.inq_side(0), VMaxFlowSide::free);
    EXPECT_NEAR(flow.solve(), 2.0 + 1.0 + 0.5, 1e-12);
    EXPECT_EQ(flow.inq_side(0), VMaxFlowSide::source);
    EXPECT_EQ(flow.inq_side(1), VMaxFlowSide::sink);
    EXPECT_EQ(flow.inq_side(2), VMaxFlowSide::free);
    EXPECT_TRUE(flow.is_source_side(2));

    ReportCapture reports;
    // Four nodes exist, so 4 is the first index out of range.
    EXPECT_FALSE(flow.add_terminal_capacities(4, 1.0, 1.0));
    EXPECT_FALSE(flow.add_arc_pair(0, 0, 1.0, 1.0));
    EXPECT_FALSE(flow.add_arc_pair(0, 2, -1.0, 1.0));
    EXPECT_EQ(
        reports.texts(),
        QStringList({"VMaxFlow::add_terminal_capacities -- node is out of range\n",
                     "VMaxFlow::add_arc_pair -- an arc pair needs two nodes and capacities that are not negative\n",
                     "VMaxFlow::add_arc_pair -- an arc pair needs two nodes and capacities that are not negative\n"}));
}
