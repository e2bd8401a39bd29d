/*
 * Stores the costs of a chain's adjacent pairs as one flat band table, addressed by pair, first
 * state and state change. The constructor fixes the band's geometry and then sizes the table from
 * it. Both writers go through band_entry, which turns four indices into a pointer, or reports and
 * gives null. The reader repeats the same index formula without range checks on variables and
 * states, so a change of layout must be made in both places.
 */
#include "vision/framework/inference/VInferChainSparse.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>

namespace TavikVisionLib {

VInferChainSparse::VInferChainSparse(int variables, int states, int neigh_step) : VInferChain(variables, states)
{
    // A negative step counts as 0, which leaves a single column for the unchanged state.
    max_neigh_step = std::max(0, neigh_step);
    band_width = 2 * max_neigh_step + 1;
    out_of_band_cost = 1e8;
    initialize(variables, states);
    // The clamp keeps a chain of 0 variables from turning -1 into a huge size_t.
    allocate_pairwise(size_t(std::max(0, no_variables - 1)) * size_t(no_states) * size_t(band_width));
    pairwise_mode = VInferPairwiseMode::banded;
}

VInferChainSparse::~VInferChainSparse() = default;

double* VInferChainSparse::band_entry(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2)
{
    if (variable1 >= unsigned(no_variables) || variable2 >= unsigned(no_variables)) {
        VError("VInferChainSparse::::set_pairwise_cost -- the variable is out of range.\n");
        return nullptr;
    }
    if (state1 >= unsigned(no_states) || state2 >= unsigned(no_states)) {
        VError("VInferChainSparse::::set_pairwise_cost -- the state is out of range.\n");
        return nullptr;
    }
    if (variable2 != variable1 + 1) {
        VError("VInferChainSparse::::set_pairwise_cost - variable 2 must be adjacent and after variable 1");
        return nullptr;
    }
    const int d = int(state2) - int(state1);
    if (d > max_neigh_step || d < -max_neigh_step) {
        VError("VInferChainSparse::::set_pairwise_cost -- abs(c_state1-c_state2) should be smaller or equal to "
               "max_neigh_step. This value wasn't set\n");
        return nullptr;
    }
    // Rows run by pair, then by first state. With 10 states and a step of 2 the width is 5, so
    // pair 3 with states 4 to 5 lands at (3 x 10 + 4) x 5 + 2 + 1 = 173.
    return pairwise_costs.get() + (size_t(variable1) * size_t(no_states) + state1) * size_t(band_width) +
           size_t(max_neigh_step + d);
}

void VInferChainSparse::set_pairwise_cost(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2,
                                          double cost)
{
    if (double* entry = band_entry(variable1, variable2, state1, state2))
        *entry = cost;
}

void VInferChainSparse::add_pairwise_cost(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2,
                                          double cost)
{
    if (double* entry = band_entry(variable1, variable2, state1, state2))
        *entry += cost;
}

double VInferChainSparse::inq_pairwise_cost(int variable1, int, int state1, int state2) const
{
    const int d = state2 - state1;
    if (d > max_neigh_step || d < -max_neigh_step)
        return out_of_band_cost;
    return pairwise_costs[(size_t(variable1) * size_t(no_states) + size_t(state1)) * size_t(band_width) +
                          size_t(max_neigh_step + d)];
}

}  // namespace TavikVisionLib
