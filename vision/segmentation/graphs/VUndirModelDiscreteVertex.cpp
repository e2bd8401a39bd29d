/*
 * Derives a variable's unary costs from its edges and guards the cost matrices those edges hold.
 * Nothing unary is stored: each query walks the vertex's edge list, which the edge constructor
 * taking costs fills in. A matrix gets its size from the state counts of its ends at construction,
 * and set_costs preserves that size.
 */
#include "vision/segmentation/graphs/VUndirModelDiscreteVertex.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

std::vector<VUndirModelDiscreteEdge*> VUndirModelDiscreteVertex::inq_observed_edges() const
{
    std::vector<VUndirModelDiscreteEdge*> list;
    for (VGraphEdge* e : edges) {
        auto* edge = dynamic_cast<VUndirModelDiscreteEdge*>(e);
        // The static cast holds because both edge constructors accept only vertices of this kind
        // as ends.
        const auto* other = edge != nullptr ? static_cast<const VUndirModelDiscreteVertex*>(inq_other_vertex(edge))
                                            : nullptr;
        if (other != nullptr && other->is_observed())
            list.push_back(edge);
    }
    return list;
}

double VUndirModelDiscreteVertex::inq_unary_cost(int state) const
{
    double sum = 0.0;
    // The variable may be either end, which decides the index its state goes to: as second end of
    // a matrix with rows (2 5), (2 5), state 1 reads entry (0, 1), which is 5.
    for (const VUndirModelDiscreteEdge* e : inq_observed_edges())
        sum += e->inq_first() == this ? e->inq_cost(state, 0) : e->inq_cost(0, state);
    return sum;
}

VArray VUndirModelDiscreteVertex::inq_unary_costs() const
{
    VArray sum = VArray::zeros_array(n_states, 1, 1);
    for (int k = 0; k < n_states; ++k)
        sum.set(k, inq_unary_cost(k));
    return sum;
}

VUndirModelDiscreteEdge::VUndirModelDiscreteEdge(VUndirModelDiscreteVertex* first, VUndirModelDiscreteVertex* second)
    : VGraphEdge(first, second, false), costs(VArray::zeros_array(first->inq_n_states(), second->inq_n_states(), 1))
{
}

VUndirModelDiscreteEdge::VUndirModelDiscreteEdge(VUndirModelDiscreteVertex* first, VUndirModelDiscreteVertex* second,
                                                 VArray new_costs)
    : VGraphEdge(first, second, false)
{
    // Entered before the size check, so an edge whose costs are refused still joins its ends, at
    // zero cost.
    first->add_edge(this);
    second->add_edge(this);
    const int rows = first->inq_n_states(), cols = second->inq_n_states();
    // Ends with 2 and 3 states need a 2 x 3 matrix; a 3 x 2 one is refused although it also has 6
    // entries.
    if (new_costs.inq_no_dims() <= 2 && new_costs.inq_no_rows() == rows && new_costs.inq_no_cols() == cols &&
        new_costs.inq_count() == rows * cols) {
        costs = std::move(new_costs);
    } else {
        VError("VUndirModelDiscreteEdge::VUndirModelDiscreteEdge -- the cost matrix is not the right size\n");
        costs = VArray::zeros_array(rows, cols, 1);
    }
}

double VUndirModelDiscreteEdge::inq_cost(int i, int j) const
{
    // Negative indices wrap to large unsigned values, so the -1 that solution() uses for an
    // unusable label is caught here.
    if (unsigned(i) >= unsigned(costs.inq_no_rows()) || unsigned(j) >= unsigned(costs.inq_no_cols())) {
        VError("VUndirModelDiscreteEdge::inq_cost - indices are out of range\n");
        return 0.0;
    }
    return costs.inq(i, j);
}

bool VUndirModelDiscreteEdge::set_costs(const VArray& new_costs)
{
    // Comparing slot by slot, not by total count, stops a 3 x 2 matrix from replacing a 2 x 3 one.
    for (int slot = 0; slot < 5; ++slot)
        if (new_costs.inq_slot_size(slot) != costs.inq_slot_size(slot)) {
            VError("VUndirModelDiscreteEdge::set_costs(costs)-- the costs matrix is not the correct size\n");
            return false;
        }
    costs = new_costs;
    return true;
}

bool VUndirModelDiscreteEdge::joins_unobserved() const
{
    return !inq_first()->is_observed() && !inq_second()->is_observed();
}

}  // namespace TavikVisionLib
