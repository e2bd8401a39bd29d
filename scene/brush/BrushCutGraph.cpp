/*
 * Collects terminal capacities and arcs in vectors and hands them to a max-flow solver in one go.
 * The sides start as free, and later changes to the graph show in them only after another solve.
 */
#include "scene/brush/BrushCutGraph.h"

#include <algorithm>

using TavikVisionLib::VMaxFlow;
using TavikVisionLib::VMaxFlowSide;

BrushCutGraph::BrushCutGraph(int n_nodes)
    : source(size_t(std::max(n_nodes, 0)), 0), sink(size_t(std::max(n_nodes, 0)), 0),
      side(size_t(std::max(n_nodes, 0)), VMaxFlowSide::free)
{
}

void BrushCutGraph::set_terminals(int node, int source_capacity, int sink_capacity)
{
    source[size_t(node)] = source_capacity;
    sink[size_t(node)] = sink_capacity;
}

void BrushCutGraph::add_arc_pair(int from, int to, int capacity, int reverse_capacity)
{
    arcs.push_back({from, to, capacity, reverse_capacity});
}

int BrushCutGraph::inq_handed_source(int node) const
{
    // Source 7 and sink 3 are handed on as 4 and 0, and -2 and 5 as 0 and 7: neither side is ever
    // negative and at least one is 0.
    return source[size_t(node)] - std::min(source[size_t(node)], sink[size_t(node)]);
}

int BrushCutGraph::inq_handed_sink(int node) const
{
    return sink[size_t(node)] - std::min(source[size_t(node)], sink[size_t(node)]);
}

void BrushCutGraph::solve()
{
    const int n = inq_no_nodes();
    // The solver is local, but the arcs stay: a second solve hands all of them over again.
    VMaxFlow flow(n, int(arcs.size()));
    flow.add_nodes(n);
    for (int i = 0; i < n; ++i)
        flow.add_terminal_capacities(i, inq_handed_source(i), inq_handed_sink(i));
    for (const Arc& arc : arcs)
        flow.add_arc_pair(arc.from, arc.to, arc.capacity, arc.reverse_capacity);
    flow.solve(false);
    for (int i = 0; i < n; ++i)
        side[size_t(i)] = flow.inq_side(i);
}
