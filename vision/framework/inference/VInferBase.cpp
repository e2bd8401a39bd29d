/*
 * Keeps the sizes, the unary table and the labelling that the chain classes work on. initialize
 * must run first, since set_unary_cost checks every index against the sizes it sets and writes
 * into the table it allocates; the inference calls here only report an error.
 */
#include "vision/framework/inference/VInferBase.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VInferBase::~VInferBase()
{
    no_variables = 0;
    no_states = 0;
}

void VInferBase::set_pairwise_cost(int, int, int, int, double)
{
    VError("VInferBase::set_pairwise_cost -- this routine not implemented for the current class");
}

int* VInferBase::infer_map()
{
    VError("VInferBase::infer_map -- this routine not implemented for the current class");
    return nullptr;
}

double* VInferBase::max_marginals()
{
    VError("VInferBase::max_marginals -- this routine not implemented for the current class");
    return nullptr;
}

void VInferBase::initialize(int variables, int states)
{
    // Negative sizes become 0 before the casts to size_t, which would otherwise turn them into
    // huge counts.
    no_variables = variables > 0 ? variables : 0;
    no_states = states > 0 ? states : 0;
    path.assign(size_t(no_variables), 0);
    unary_costs.assign(size_t(no_variables) * size_t(no_states), 0.0);
}

void VInferBase::set_unary_cost(unsigned variable, unsigned state, double cost)
{
    if (variable >= unsigned(no_variables)) {
        VError("VInferBase::set_unary_cost -- variable exceeds possible range");
        return;
    }
    if (state >= unsigned(no_states)) {
        VError("VInferBase::set_unary_cost -- state exceeds possible range");
        return;
    }
    // With 3 states, variable 2 and state 1 land at 2 x 3 + 1 = 7.
    unary_costs[size_t(variable) * size_t(no_states) + state] = cost;
}

void VInferBase::set_unary_costs(const VArray& unary)
{
    for (int c = 0; c < unary.inq_no_cols(); ++c)
        for (int r = 0; r < unary.inq_no_rows(); ++r)
            set_unary_cost(unsigned(c), unsigned(r), unary.inq(r, c));
}

}  // namespace TavikVisionLib
