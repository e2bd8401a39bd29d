#pragma once
// VInferChain: inference on a chain, where every variable i is tied to
// variable i + 1 by a pairwise cost per pair of states. infer_map finds the
// labelling of least total cost by dynamic programming; inq_marginals gives
// log marginals by a log-domain forward-backward pass (potentials
// exp(-cost)). Ties go to the lower state.
//
// The pairwise table is laid out by pairwise_mode: shared, one
// no_states x no_states table for every pair (entry state2 x no_states +
// state1); per_pair, one such table per adjacent pair; banded, the band of
// VInferChainSparse. state1 belongs to the first variable of the pair.
// Moving between shared and per_pair discards the previous table; a fresh
// table holds zeros.

#include "vision/framework/inference/VInferBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"

#include <memory>

namespace TavikVisionLib {

enum class VInferPairwiseMode : int { shared = 0, per_pair = 1, banded = 2 };

class VInferChain : public VInferBase {
public:
    VInferChain(const int& no_variables, const int& no_states);
    // Columns are variables, rows are states.
    explicit VInferChain(const VArray& unary);
    // The other chain's sizes, mode, max_step and pairwise table; the unary
    // costs start afresh at zero.
    VInferChain(const VInferChain& other);
    VInferChain& operator=(const VInferChain&) = delete;
    ~VInferChain() override;

    // The chain's own per-pair setter (the base's form stays the base's).
    virtual void set_pairwise_cost(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2,
                                   double cost);
    // Unchecked: the per-pair entry in per_pair mode, else the shared one.
    virtual double inq_pairwise_cost(int variable1, int variable2, int state1, int state2) const;

    // The shared table's entry.
    void set_pairwise_cost(unsigned state1, unsigned state2, double cost);
    // Costs by state distance 0, 1, 2, 3 and from 4 on.
    void set_pairwise_cost_by_distance(const double& c0, const double& c1, const double& c2, const double& c3,
                                       const double& c_far);
    // Costs by state distance 0, 1, 2 and from 3 on.
    void set_pairwise_cost_by_distance(const double& c0, const double& c1, const double& c2, const double& c_far);
    // Per-pair costs from a band: row p holds pair p, column h = (columns -
    // 1) / 2 an unchanged state, column h + d a state rising by d; outside
    // the band default_cost. A band without an odd column count or without a
    // row for every adjacent pair is reported and refused.
    void set_pairwise_costs_from_band(const VArray& band, const double& default_cost);

    // The labelling of least cost, owned by the chain (valid until the next
    // call); null after a report when costs are missing.
    int* infer_map() override;
    // 1 x no_variables states; empty when infer_map gives null.
    VArrayInt infer_map_array();
    // no_states x no_variables log marginals: entry (s, i) = log P(x_i = s).
    VArray inq_marginals() const;

    VInferPairwiseMode inq_pairwise_mode() const { return pairwise_mode; }

    // The largest state change between neighbours that the inference scans.
    int max_step = 0;

protected:
    void allocate_pairwise(size_t count);
    void free_pairwise();

    std::unique_ptr<double[]> pairwise_costs;
    size_t pairwise_count = 0;
    VInferPairwiseMode pairwise_mode = VInferPairwiseMode::shared;

    // Band of VInferChainSparse, kept here so that the inference reads it
    // without a virtual call per candidate.
    int max_neigh_step = 0;
    int band_width = 1;
    double out_of_band_cost = 1e8;

private:
    template <typename Cost>
    int* infer_map_with(const Cost& cost);
    template <typename Cost>
    VArray marginals_with(const Cost& cost) const;
    // Whether the chain's own cost reading holds (no further override).
    bool is_own_cost_reader() const;
};

// The labelling of least cost of a chain built from the unary costs
// (columns are variables, rows are states) and the given pairwise costs.
VArrayInt infer_chain_map(const VArray& unary, const VArray& band, const double& default_cost);
VArrayInt infer_chain_map(const VArray& unary, double c0, double c1, double c2, double c_far);
VArrayInt infer_chain_map(const VArray& unary, double c0, double c1, double c2);

}  // namespace TavikVisionLib
