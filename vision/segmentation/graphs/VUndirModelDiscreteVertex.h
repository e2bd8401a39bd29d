#pragma once
// The vertex and edge of the undirected discrete model. A vertex is a
// discrete variable with a number of states, observed or not; an edge holds
// a cost matrix (rows: states of its first vertex, columns: states of its
// second) whose entry (i, j) is the energy of the pair of states. An edge to
// an observed variable is a unary cost of the other end: its matrix is
// constant along the observed side, and readers take state 0 there.

#include "vision/segmentation/graphs/VGraph.h"

namespace TavikVisionLib {

class VUndirModelDiscreteEdge;

class VUndirModelDiscreteVertex : public VGraphVertex {
public:
    VUndirModelDiscreteVertex() = default;
    VUndirModelDiscreteVertex(int index, int n_states, bool observed)
        : VGraphVertex(index), n_states(n_states), observed(observed)
    {
    }
    ~VUndirModelDiscreteVertex() override = default;

    int inq_n_states() const { return n_states; }
    bool is_observed() const { return observed; }
    // The incident edges whose other end is observed, in edge-list order.
    std::vector<VUndirModelDiscreteEdge*> inq_observed_edges() const;
    // The sum of those edges' costs with the observed end in state 0.
    double inq_unary_cost(int state) const;
    // n_states x 1: the unary cost of every state.
    VArray inq_unary_costs() const;

private:
    int n_states = 0;
    bool observed = false;
};

class VUndirModelDiscreteEdge : public VGraphEdge {
public:
    // Zero costs of the right size; the edge is not entered into the
    // vertices' lists.
    VUndirModelDiscreteEdge(VUndirModelDiscreteVertex* first, VUndirModelDiscreteVertex* second);
    // Entered into the first vertex's list, then the second's. Costs of
    // the wrong size are reported and replaced by zeros.
    VUndirModelDiscreteEdge(VUndirModelDiscreteVertex* first, VUndirModelDiscreteVertex* second, VArray costs);
    ~VUndirModelDiscreteEdge() override = default;

    VUndirModelDiscreteVertex* inq_first() const { return static_cast<VUndirModelDiscreteVertex*>(from); }
    VUndirModelDiscreteVertex* inq_second() const { return static_cast<VUndirModelDiscreteVertex*>(to); }
    // 0 after a report when (i, j) lies outside the matrix.
    double inq_cost(int i, int j) const;
    // Only a matrix of the same size is taken.
    bool set_costs(const VArray& new_costs);
    VArray inq_costs() const { return costs; }
    const VArray& inq_cost_table() const { return costs; }
    // Neither end observed: a pairwise term proper.
    bool joins_unobserved() const;

private:
    VArray costs;
};

}  // namespace TavikVisionLib
