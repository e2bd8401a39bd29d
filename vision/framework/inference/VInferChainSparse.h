#pragma once
// VInferChainSparse: a chain whose pairwise costs are stored only for state
// changes of at most max_neigh_step; every larger change costs
// out_of_band_cost (1e8). The band starts at zero and is filled through
// set_pairwise_cost and add_pairwise_cost, whose contributions accumulate.

#include "vision/framework/inference/VInferChain.h"

namespace TavikVisionLib {

class VInferChainSparse : public VInferChain {
public:
    VInferChainSparse(int no_variables, int no_states, int max_neigh_step);
    VInferChainSparse(const VInferChainSparse& other) = default;
    ~VInferChainSparse() override;

    // Checked: variables in range and adjacent, states in range, the change
    // within the band; a failed check is reported and stores nothing.
    void set_pairwise_cost(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2,
                           double cost) override;
    void add_pairwise_cost(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2,
                           double cost);
    double inq_pairwise_cost(int variable1, int variable2, int state1, int state2) const override;

    int inq_max_neigh_step() const { return max_neigh_step; }
    int inq_band_width() const { return band_width; }
    double inq_out_of_band_cost() const { return out_of_band_cost; }

private:
    double* band_entry(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2);
};

}  // namespace TavikVisionLib
