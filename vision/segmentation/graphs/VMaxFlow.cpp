#include "vision/segmentation/graphs/VMaxFlow.h"

#include "vision/core/diagnostics/VError.h"

#include "platform/PlatformMemory.h"

#include <maxflow.h>

#include <algorithm>

namespace TavikVisionLib {

VMaxFlow::VMaxFlow(int expected_nodes, int expected_arc_pairs)
    : kit(new Kit(expected_nodes > 0 ? expected_nodes : 1, expected_arc_pairs > 0 ? expected_arc_pairs : 1))
{
    // The kit's arcs of an image graph fill a hundred megabytes, written
    // once from end to end as the arcs are added.
    if (expected_arc_pairs > 0)
        platform::advise_large_block(kit->get_first_arc(),
                                     2 * size_t(expected_arc_pairs) * sizeof(*kit->get_first_arc()));
}

VMaxFlow::~VMaxFlow() = default;

namespace {

// A capacity per node, grown to n entries of 0. An image graph's are
// megabytes long and written at once: room is made first, with the advice
// for huge pages, before the zeros touch it.
void grow_to(std::vector<double>& values, size_t n)
{
    if (n > values.capacity()) {
        values.reserve(std::max(n, 2 * values.capacity()));
        platform::advise_large_block(values.data(), values.capacity() * sizeof(double));
    }
    values.resize(n, 0.0);
}

}  // namespace

int VMaxFlow::add_nodes(int n)
{
    const int first = inq_no_nodes();
    if (n <= 0)
        return first;
    kit->add_node(n);
    for (std::vector<double>* values : {&source_capacity, &sink_capacity, &handed_source, &handed_sink})
        grow_to(*values, size_t(first + n));
    return first;
}

bool VMaxFlow::is_node(int node, const char* caller) const
{
    if (unsigned(node) < unsigned(inq_no_nodes()))
        return true;
    VError("VMaxFlow::%s -- node is out of range\n", caller);
    return false;
}

bool VMaxFlow::add_terminal_capacities(int node, double source, double sink)
{
    if (!is_node(node, "add_terminal_capacities"))
        return false;
    source_capacity[size_t(node)] += source;
    sink_capacity[size_t(node)] += sink;
    return true;
}

bool VMaxFlow::add_arc_pair(int i, int j, double capacity, double reverse_capacity)
{
    if (!is_node(i, "add_arc_pair") || !is_node(j, "add_arc_pair"))
        return false;
    if (i == j || !(capacity >= 0.0) || !(reverse_capacity >= 0.0)) {
        VError("VMaxFlow::add_arc_pair -- an arc pair needs two nodes and capacities that are not negative\n");
        return false;
    }
    kit->add_edge(i, j, capacity, reverse_capacity);
    if (solved) {
        touched_after_solve.push_back(i);
        touched_after_solve.push_back(j);
    }
    return true;
}

double VMaxFlow::solve(bool reuse_trees)
{
    const bool reuse = reuse_trees && solved;
    const int n = inq_no_nodes();
    for (int i = 0; i < n; ++i) {
        const double source = source_capacity[size_t(i)] - handed_source[size_t(i)];
        const double sink = sink_capacity[size_t(i)] - handed_sink[size_t(i)];
        if (source == 0.0 && sink == 0.0)
            continue;
        kit->add_tweights(i, source, sink);
        handed_source[size_t(i)] = source_capacity[size_t(i)];
        handed_sink[size_t(i)] = sink_capacity[size_t(i)];
        if (reuse)
            kit->mark_node(i);
    }
    if (reuse)
        for (int i : touched_after_solve)
            kit->mark_node(i);
    touched_after_solve.clear();
    const double flow = kit->maxflow(reuse);
    solved = true;
    return flow;
}

VMaxFlowSide VMaxFlow::inq_side(int node) const
{
    if (!is_node(node, "inq_side"))
        return VMaxFlowSide::free;
    if (!solved)
        return VMaxFlowSide::free;
    // A node that both defaults keep is in neither search tree.
    const Kit::termtype with_source = kit->what_segment(node, Kit::SOURCE);
    const Kit::termtype with_sink = kit->what_segment(node, Kit::SINK);
    if (with_source != with_sink)
        return VMaxFlowSide::free;
    return with_source == Kit::SOURCE ? VMaxFlowSide::source : VMaxFlowSide::sink;
}

}  // namespace TavikVisionLib
