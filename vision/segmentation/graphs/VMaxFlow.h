#pragma once
// VMaxFlow: the library's one door to the Boykov-Kolmogorov max-flow kit.
// Nodes are numbered from 0. Terminal capacities are accumulated per node
// and handed to the kit once per solve; arcs come in pairs with a capacity
// each way. solve computes one maximum flow, optionally reusing the search
// trees of the previous solve (the nodes whose terminals changed are
// marked for the kit by this class; arcs added after a solve mark both
// ends). Each node then lies on the source side, the sink side, or is free
// (either side gives a minimum cut).

#include <memory>
#include <vector>

namespace maxflow {
template <typename captype, typename tcaptype, typename flowtype>
class Graph;
}

namespace TavikVisionLib {

enum class VMaxFlowSide : int { source = 0, sink = 1, free = 2 };

class VMaxFlow {
public:
    // Room for the given numbers of nodes and arc pairs (the kit grows past
    // them when needed).
    explicit VMaxFlow(int expected_nodes = 0, int expected_arc_pairs = 0);
    ~VMaxFlow();
    VMaxFlow(const VMaxFlow&) = delete;
    VMaxFlow& operator=(const VMaxFlow&) = delete;

    // Adds n nodes; returns the number of the first.
    int add_nodes(int n);
    int inq_no_nodes() const { return int(source_capacity.size()); }
    // Adds to the node's capacities from the source and to the sink.
    bool add_terminal_capacities(int node, double source, double sink);
    // i to j with capacity, j to i with reverse_capacity; both not negative.
    bool add_arc_pair(int i, int j, double capacity, double reverse_capacity);
    // The maximum flow. With reuse_trees after a first solve, the kit
    // starts from its previous search trees.
    double solve(bool reuse_trees = false);
    // Side of the minimum cut after solve; free before the first solve.
    VMaxFlowSide inq_side(int node) const;
    // True for the source side and for free nodes.
    bool is_source_side(int node) const { return inq_side(node) != VMaxFlowSide::sink; }

private:
    using Kit = maxflow::Graph<double, double, double>;
    bool is_node(int node, const char* caller) const;

    std::unique_ptr<Kit> kit;
    // Capacities as given, and the part already handed to the kit.
    std::vector<double> source_capacity, sink_capacity;
    std::vector<double> handed_source, handed_sink;
    bool solved = false;
    std::vector<int> touched_after_solve;
};

}  // namespace TavikVisionLib
