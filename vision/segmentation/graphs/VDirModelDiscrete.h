#pragma once
// VDirModelDiscrete: a directed graphical model (Bayesian network) over
// discrete variables. Every variable has a table of natural-log
// probabilities of its states given the states of at most three parents
// (see VDirModelDiscreteVertex); edges run from a parent to its child.
// Variables are only added, parents before children, so ids are positions.
//
// A variable with a single state (or none) is observed: it stays at state
// 0, is left out of every result, and its table acts as evidence on its
// parents. Inference: exact or loopy message passing on a factor graph
// built from the model, ancestral and Gibbs sampling, and the log
// probability of a full assignment. Sampling draws from the library's
// generator (VRandSeed repeats it).

#include "vision/segmentation/graphs/VDirModelDiscreteVertex.h"

#include <vector>

namespace TavikVisionLib {

class VDirModelDiscrete : public VGraph {
public:
    VDirModelDiscrete() = default;
    ~VDirModelDiscrete() override = default;

    // A parentless variable with a uniform (zero) table; observed below two
    // states. A negative count is reported and refused.
    bool add_vertex(int n_states);
    // A variable with its parents and table; observed when the table has
    // one row. False when a parent index is invalid (nothing added); a
    // table of the wrong size gives a variable with 0 states.
    bool add_variable_one_parent(int parent, const VArray& table);
    bool add_variable_two_parents(int parent1, int parent2, const VArray& table);
    bool add_variable_three_parents(int parent1, int parent2, int parent3, const VArray& table);
    // One to three parents; more are refused; none adds nothing.
    bool add_variable(std::vector<int> parents, const VArray& table);

    VDirModelDiscreteVertex* inq_vertex(int index) const;
    VDirModelDiscreteEdge* inq_edge(int index) const;
    int inq_no_unobserved() const;
    // Ids of the unobserved variables, parents first, ready ties broken by
    // the smallest id. A directed cycle is reported and gives an empty list.
    std::vector<unsigned> inq_topological_order();
    // No observed variable has a parent.
    bool is_evidence_at_roots() const;

    // 1 x n states (n = number of variables), observed ones 0.
    VArray draw_sample();
    // One Gibbs sweep in random order; an empty state asks for a random
    // start.
    VArray gibbs_step(VArray state);
    // States x 1 per unobserved variable in vertex order. Ancestral samples
    // when all evidence sits at roots, else Gibbs sampling (burn-in 100,
    // thinning 10).
    std::vector<VArray> inq_sampled_marginals(int n_samples);
    // 1 x m: the first largest entry of every sampled marginal.
    VArray inq_sampled_max_marginal_solution(int n_samples);
    // values: one state per unobserved variable in vertex order. Another
    // count is reported and gives -1e30.
    double inq_log_prob(const VArray& values);

    // m x 1: max-product on the model's factor graph.
    VArray inq_map_solution() const;
    std::vector<VArray> inq_marginals() const;
    // 1 x m: the first largest entry of every marginal.
    VArray inq_max_marginal_solution() const;

private:
    bool add_with_parents(const std::vector<int>& parents, const VArray& table);
    // The parents' states read from a 1 x n state (truncated).
    static std::vector<int> parent_states(const VDirModelDiscreteVertex* v, const VArray& state);
    // A state drawn from a column of unnormalised log probabilities.
    static int draw_from_log(VArray column);
};

}  // namespace TavikVisionLib
