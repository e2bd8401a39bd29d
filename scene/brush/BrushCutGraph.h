// BrushCutGraph: one graph cut of the scribble brush as it is handed to the
// max-flow solver. Terminal pairs are kept per node, a later pair replacing
// an earlier one, and each node gets its last pair once when the graph is
// solved; pairs with a negative side are shifted (both sides less the
// smaller), which changes every cut by the same amount. Arc pairs are
// handed on as they come. The cut is made by a fresh VMaxFlow without tree
// reuse; afterwards every node lies on the source side (inside), the sink
// side (outside) or is free (either side gives a minimum cut).
#pragma once

#include "vision/segmentation/graphs/VMaxFlow.h"

#include <cstdint>
#include <vector>

class BrushCutGraph {
public:
    struct Arc {
        int from;
        int to;
        int capacity;
        int reverse_capacity;
    };

    explicit BrushCutGraph(int n_nodes = 0);

    int inq_no_nodes() const { return int(source.size()); }
    void set_terminals(int node, int source_capacity, int sink_capacity);
    void add_arc_pair(int from, int to, int capacity, int reverse_capacity);

    // The pair as last set, and as handed to the solver.
    int inq_source(int node) const { return source[size_t(node)]; }
    int inq_sink(int node) const { return sink[size_t(node)]; }
    int inq_handed_source(int node) const;
    int inq_handed_sink(int node) const;
    const std::vector<Arc>& inq_arcs() const { return arcs; }

    // Solves the cut; the sides stay readable until the next solve.
    void solve();
    TavikVisionLib::VMaxFlowSide inq_side(int node) const { return side[size_t(node)]; }
    bool is_sink_side(int node) const { return side[size_t(node)] == TavikVisionLib::VMaxFlowSide::sink; }

private:
    std::vector<int> source, sink;
    std::vector<Arc> arcs;
    std::vector<TavikVisionLib::VMaxFlowSide> side;
};
