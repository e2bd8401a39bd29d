#pragma once
// The vertex and edge of the directed discrete model (a Bayesian network).
// A vertex is a discrete variable with a table of conditional
// log-probabilities given up to three parents: rows are its own states,
// columns the states of parent 1, layers those of parent 2 and the fourth
// dimension those of parent 3; a root holds a column of prior
// log-probabilities. An edge runs from a parent (its first vertex) to a
// child (its second).

#include "vision/segmentation/graphs/VGraph.h"

namespace TavikVisionLib {

class VDirModelDiscreteVertex : public VGraphVertex {
public:
    VDirModelDiscreteVertex() = default;
    // n states, a column of zeros (uniform up to a constant).
    explicit VDirModelDiscreteVertex(int n);
    // A root with the given prior (a row or a column).
    explicit VDirModelDiscreteVertex(const VArray& prior);
    // The table must fit the parents' numbers of states; a table that does
    // not is reported and leaves 0 states.
    VDirModelDiscreteVertex(const VDirModelDiscreteVertex* parent, const VArray& log_prob);
    VDirModelDiscreteVertex(const VDirModelDiscreteVertex* parent1, const VDirModelDiscreteVertex* parent2,
                            const VArray& log_prob);
    VDirModelDiscreteVertex(const VDirModelDiscreteVertex* parent1, const VDirModelDiscreteVertex* parent2,
                            const VDirModelDiscreteVertex* parent3, const VArray& log_prob);
    ~VDirModelDiscreteVertex() override = default;

    // n_states x 1: the table entries of every own state for the given
    // parent states (none for a root). Parent states outside the table are
    // reported and give an empty array.
    VArray inq_log_prob_column(const std::vector<int>& parent_states) const;
    // One entry of that column; -1e30 (no probability) after a report when
    // a state lies outside the table.
    double inq_log_prob(int state, int s1) const;
    double inq_log_prob(int state, int s1, int s2) const;
    double inq_log_prob(int state, int s1, int s2, int s3) const;
    std::vector<VGraphEdge*> inq_parent_edges() const;
    std::vector<VGraphEdge*> inq_child_edges() const;
    VArray inq_log_prob_table() const { return log_prob; }
    const VArray& inq_table() const { return log_prob; }
    int inq_n_states() const { return n_states; }
    bool is_observed() const { return observed; }
    void set_observed(bool flag) { observed = flag; }

private:
    bool take_table(const VArray& table, const std::vector<const VDirModelDiscreteVertex*>& parents);
    double entry(int state, const std::vector<int>& parent_states) const;

    int n_states = 0;
    VArray log_prob;
    bool observed = false;
};

class VDirModelDiscreteEdge : public VGraphEdge {
public:
    // Directed from parent to child; entered into the parent's list, then
    // the child's.
    VDirModelDiscreteEdge(VDirModelDiscreteVertex* parent, VDirModelDiscreteVertex* child);
    ~VDirModelDiscreteEdge() override = default;
};

}  // namespace TavikVisionLib
