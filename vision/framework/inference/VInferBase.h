#pragma once
// VInferBase: discrete inference on a set of variables that each take one of
// no_states states. The base holds the unary costs (negative log potentials,
// lower is better) and the labelling found by the last inference; the
// chains derive from it and add their pairwise costs and their inference.

#include "vision/core/array/VArray.h"

#include <vector>

namespace TavikVisionLib {

class VInferBase {
public:
    VInferBase() = default;
    VInferBase(const VInferBase&) = delete;
    VInferBase& operator=(const VInferBase&) = delete;
    virtual ~VInferBase();

    // Not implemented here: reported, nothing else.
    virtual void set_pairwise_cost(int variable1, int variable2, int state1, int state2, double cost);
    // Not implemented here: reported, null.
    virtual int* infer_map();
    virtual double* max_marginals();

    // New sizes: a fresh labelling and a fresh zero unary table; the
    // pairwise costs of a derived class are left as they are.
    void initialize(int no_variables, int no_states);

    // Out-of-range variables or states are reported and skipped.
    void set_unary_cost(unsigned variable, unsigned state, double cost);
    // Columns are variables, rows are states.
    void set_unary_costs(const VArray& unary);
    // Unchecked.
    double inq_unary_cost(int variable, int state) const
    {
        return unary_costs[size_t(variable) * size_t(no_states) + size_t(state)];
    }

    int inq_no_variables() const { return no_variables; }
    int inq_no_states() const { return no_states; }

protected:
    std::vector<int> path;             // state of every variable, from infer_map
    std::vector<double> unary_costs;   // variable-major: variable x no_states + state
    int no_variables = 0;
    int no_states = 0;
};

}  // namespace TavikVisionLib
