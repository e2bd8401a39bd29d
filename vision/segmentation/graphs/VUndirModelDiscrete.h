#pragma once
// VUndirModelDiscrete: a pairwise undirected model over discrete variables
// written as an energy. Every edge carries a cost matrix over the states of
// its two variables; the cost of a labelling is the sum of what it selects.
// Unary costs ride on observed variables: an edge between an unobserved and
// an observed variable holds a matrix that depends only on the unobserved
// state. Observed variables are never labelled.
//
// The solver flag picks the MAP solver: 0 is the two-label graph cut
// (two-state variables, submodular costs), anything else max-product on a
// factor graph.

#include "vision/segmentation/graphs/VUndirModelDiscreteVertex.h"

#include <vector>

namespace TavikVisionLib {

class VUndirModelDiscrete : public VGraph {
public:
    explicit VUndirModelDiscrete(int solver_flag) : solver_flag(solver_flag) {}
    ~VUndirModelDiscrete() override = default;

    int inq_solver_flag() const { return solver_flag; }
    void add_variable(int n_states);
    void add_observed_variable(int n_states);
    bool append_vertex(VUndirModelDiscreteVertex* vertex) { return VGraph::append_vertex(vertex); }
    bool append_edge(VUndirModelDiscreteEdge* edge) { return VGraph::append_edge(edge); }

    // An edge from variable i to variable j. Toward an observed variable the
    // cost is a vector over the unobserved variable's states (a row when the
    // observed one is first, a column when it is second); between two
    // unobserved variables a full matrix.
    bool add_edge(int i, int j, VArray cost);
    // The four costs of two unobserved two-state variables (first index:
    // state of i); submodular only.
    bool add_binary_edge(int i, int j, double c00, double c01, double c10, double c11);
    // The unobserved end's costs of states 0 and 1, one end observed.
    bool add_binary_edge(int i, int j, double cost0, double cost1);

    // Null after a report for an index out of range (or a vertex or edge
    // that is not the model's own kind).
    VUndirModelDiscreteVertex* inq_vertex(int index) const;
    VUndirModelDiscreteEdge* inq_edge(int index) const;
    int inq_no_unobserved() const;

    // The cost of one state per unobserved variable (a row or a column, in
    // vertex order); 1e30 after a report for a labelling of the wrong size.
    double solution(const VArray& labels) const;
    double solution(const std::vector<unsigned>& labels) const;
    // The negated cost, read as an unnormalised log probability.
    double inq_log_prob(const VArray& labels) const { return -solution(labels); }
    double inq_log_prob(const std::vector<unsigned>& labels) const { return -solution(labels); }

    // The labelling the selected solver finds.
    VArray inq_map_solution() const;
    // Sum-product marginals on the model's factor graph, whatever the flag.
    std::vector<VArray> inq_marginals() const;
    // m x 1: the largest entry of every marginal (the first on ties).
    VArray inq_max_marginal_solution() const;

private:
    bool find_pair(int i, int j, const char* caller, VUndirModelDiscreteVertex*& first,
                   VUndirModelDiscreteVertex*& second) const;
    bool add_cost_edge(VUndirModelDiscreteVertex* first, VUndirModelDiscreteVertex* second, VArray costs);

    int solver_flag = 0;
};

}  // namespace TavikVisionLib
