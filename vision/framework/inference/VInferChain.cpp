/*
 * Finds the cheapest labelling of a chain of variables, or the log marginals of every state, by
 * dynamic programming over unary and pairwise costs. Both kinds of cost must be set first;
 * pairwise_mode records how the single pairwise table is laid out, and setting costs in another
 * form discards the earlier ones. infer_map and inq_marginals pick a cost reader for that layout
 * once and hand it to a template that holds the recursion.
 */
#include "vision/framework/inference/VInferChain.h"

#include "vision/framework/inference/VInferChainSparse.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

namespace TavikVisionLib {

namespace {

const char* const state_out_of_range =
    "VInferChain::set_pairwise_cost -- the state is out of range.  Ensure that base class has been initialized";

// log of the sum of exp over the values, shifted by their largest (at least
// -1e100) so that nothing overflows.
double log_sum_exp(const double* values, int n)
{
    // The finite floor matters when all values are minus infinity: subtracting an infinite maximum
    // from itself would give NaN, while here the sum is 0 and the result stays minus infinity.
    double m = -1e100;
    for (int i = 0; i < n; ++i)
        m = std::max(m, values[i]);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += std::exp(values[i] - m);
    return m + std::log(sum);
}

}  // namespace

VInferChain::VInferChain(const int& variables, const int& states)
{
    initialize(variables, states);
    // Taken after initialize, which clamps negative sizes to 0. A step of no_states lets every
    // state follow every other.
    max_step = no_states;
}

VInferChain::VInferChain(const VArray& unary)
{
    initialize(unary.inq_no_cols(), unary.inq_no_rows());
    max_step = no_states;
    set_unary_costs(unary);
}

// Duplicates the settings and the pairwise table; the unary table and the labelling start at zero,
// as initialize leaves them.
VInferChain::VInferChain(const VInferChain& other)
    : VInferBase(),
      max_step(other.max_step),
      pairwise_mode(other.pairwise_mode),
      max_neigh_step(other.max_neigh_step),
      band_width(other.band_width),
      out_of_band_cost(other.out_of_band_cost)
{
    initialize(other.no_variables, other.no_states);
    if (other.pairwise_costs) {
        allocate_pairwise(other.pairwise_count);
        std::copy(other.pairwise_costs.get(), other.pairwise_costs.get() + pairwise_count, pairwise_costs.get());
    }
}

VInferChain::~VInferChain() = default;

void VInferChain::allocate_pairwise(size_t count)
{
    // The trailing parentheses zero the table, so a cost that is never set counts as 0.
    pairwise_costs.reset(new double[count]());
    pairwise_count = count;
}

void VInferChain::free_pairwise()
{
    pairwise_costs.reset();
    pairwise_count = 0;
}

void VInferChain::set_pairwise_cost(unsigned variable1, unsigned variable2, unsigned state1, unsigned state2,
                                    double cost)
{
    if (variable1 >= unsigned(no_variables) || variable2 >= unsigned(no_variables)) {
        VError("VInferChain::set_pairwise_cost -- the variable is out of range.  Ensure that base class has been "
               "initialized");
        return;
    }
    if (state1 >= unsigned(no_states) || state2 >= unsigned(no_states)) {
        VError(state_out_of_range);
        return;
    }
    // Together with the range checks this keeps variable1 at most no_variables - 2, so the index
    // below stays inside the table of no_variables - 1 pairs.
    if (variable2 != variable1 + 1) {
        VError("VInferChain::set_pairwise_cost - variable 2 must be adjacent and after variable 1");
        return;
    }
    const size_t states = size_t(no_states);
    if (pairwise_mode != VInferPairwiseMode::per_pair) {
        free_pairwise();
        pairwise_mode = VInferPairwiseMode::per_pair;
    }
    if (!pairwise_costs)
        allocate_pairwise(size_t(no_variables - 1) * states * states);
    // With 3 states, variable1 = 1, state1 = 2 and state2 = 0 go to (1 x 3 + 0) x 3 + 2 = 11.
    pairwise_costs[(variable1 * states + state2) * states + state1] = cost;
}

double VInferChain::inq_pairwise_cost(int variable1, int, int state1, int state2) const
{
    const size_t states = size_t(no_states);
    if (pairwise_mode == VInferPairwiseMode::per_pair)
        return pairwise_costs[(size_t(variable1) * states + size_t(state2)) * states + size_t(state1)];
    return pairwise_costs[size_t(state2) * states + size_t(state1)];
}

void VInferChain::set_pairwise_cost(unsigned state1, unsigned state2, double cost)
{
    if (state1 >= unsigned(no_states) || state2 >= unsigned(no_states)) {
        VError(state_out_of_range);
        return;
    }
    const size_t states = size_t(no_states);
    if (pairwise_mode != VInferPairwiseMode::shared) {
        free_pairwise();
        pairwise_mode = VInferPairwiseMode::shared;
    }
    if (!pairwise_costs)
        allocate_pairwise(states * states);
    pairwise_costs[state2 * states + state1] = cost;
}

// Fills the shared table, so the same costs hold for every adjacent pair. States 1 and 6 are five
// apart and get c_far.
void VInferChain::set_pairwise_cost_by_distance(const double& c0, const double& c1, const double& c2,
                                                const double& c3, const double& c_far)
{
    const double by_distance[4] = {c0, c1, c2, c3};
    for (int s1 = 0; s1 < no_states; ++s1)
        for (int s2 = 0; s2 < no_states; ++s2) {
            const int d = std::abs(s1 - s2);
            set_pairwise_cost(unsigned(s1), unsigned(s2), d < 4 ? by_distance[d] : c_far);
        }
}

void VInferChain::set_pairwise_cost_by_distance(const double& c0, const double& c1, const double& c2,
                                                const double& c_far)
{
    set_pairwise_cost_by_distance(c0, c1, c2, c_far, c_far);
}

void VInferChain::set_pairwise_costs_from_band(const VArray& band, const double& default_cost)
{
    const int columns = band.inq_no_cols();
    // Zero columns fail here too, since 0 % 2 is 0. On failure the earlier costs and mode stay.
    if (columns % 2 != 1 || band.inq_no_rows() < no_variables - 1) {
        VError("VInferChain::set_pairwise_costs_from_band -- the band needs an odd number of columns and a row "
               "for every adjacent pair\n");
        return;
    }
    const int h = (columns - 1) / 2;
    const size_t states = size_t(no_states);
    pairwise_mode = VInferPairwiseMode::per_pair;
    free_pairwise();
    allocate_pairwise(size_t(std::max(0, no_variables - 1)) * states * states);
    for (int p = 0; p + 1 < no_variables; ++p)
        for (int s1 = 0; s1 < no_states; ++s1)
            for (int s2 = 0; s2 < no_states; ++s2) {
                // Five columns give h = 2; from state 3 to state 4 d is 1 and the cost comes from
                // column 3 of the pair's row.
                const int d = s2 - s1;
                pairwise_costs[(size_t(p) * states + size_t(s2)) * states + size_t(s1)] =
                    std::abs(d) <= h ? band.inq(p, d + h) : default_cost;
            }
}

// The tables are read directly only when the object is exactly one of these two classes. A class
// derived further may answer inq_pairwise_cost differently, so its costs go through that call.
bool VInferChain::is_own_cost_reader() const
{
    return typeid(*this) == typeid(VInferChain) || typeid(*this) == typeid(VInferChainSparse);
}

// Cost readers: the pairwise cost of (pair i - 1, i, state k of variable
// i - 1, state j of variable i).
namespace {

struct SharedCost {
    const double* table;
    size_t states;
    double operator()(int, int k, int j) const { return table[size_t(j) * states + size_t(k)]; }
};

struct PerPairCost {
    const double* table;
    size_t states;
    double operator()(int i, int k, int j) const
    {
        return table[(size_t(i - 1) * states + size_t(j)) * states + size_t(k)];
    }
};

struct BandCost {
    const double* table;
    size_t states;
    int half_width;
    int band_width;
    double outside;
    double operator()(int i, int k, int j) const
    {
        const int d = j - k;
        if (d > half_width || d < -half_width)
            return outside;
        // Each row belongs to a state of the earlier variable and holds its neighbours from
        // -half_width to +half_width. With 4 states, half_width 1 and band_width 3, pair 0 from
        // state 2 to state 3 reads (0 + 2) x 3 + 1 + 1 = 8.
        return table[(size_t(i - 1) * states + size_t(k)) * size_t(band_width) + size_t(half_width + d)];
    }
};

struct VirtualCost {
    const VInferChain* chain;
    double operator()(int i, int k, int j) const { return chain->inq_pairwise_cost(i - 1, i, k, j); }
};

}  // namespace

// Viterbi recursion: prev holds, for each state of variable i - 1, the cheapest cost of a
// labelling ending there, and back records the earlier state chosen. Needs at least one variable
// and one state, which infer_map checks.
template <typename Cost>
int* VInferChain::infer_map_with(const Cost& cost)
{
    const int n = no_variables;
    const int states = no_states;
    std::vector<int> back(size_t(std::max(0, n - 1)) * size_t(states));
    std::vector<double> prev(static_cast<size_t>(states)), cur(static_cast<size_t>(states));
    for (int s = 0; s < states; ++s)
        prev[size_t(s)] = inq_unary_cost(0, s);
    for (int i = 1; i < n; ++i) {
        const double* unary = unary_costs.data() + size_t(i) * size_t(states);
        int* back_row = back.data() + size_t(i - 1) * size_t(states);
        for (int j = 0; j < states; ++j) {
            double best = cost(i, 0, j) + prev[0];
            int arg = 0;
            const int k0 = std::max(1, j - max_step);
            // Summed in long long so that a large max_step cannot overflow int. With 10 states,
            // max_step 2 and j = 5 the end is 8, so k = 7 is the last tried.
            const int k1 = int(std::min<long long>(states, (long long)j + max_step + 1));
            for (int k = k0; k < k1; ++k) {
                const double c = cost(i, k, j) + prev[size_t(k)];
                // Strictly less, so the lowest state wins a tie.
                if (c < best) {
                    best = c;
                    arg = k;
                }
            }
            cur[size_t(j)] = unary[j] + best;
            back_row[j] = arg;
        }
        prev.swap(cur);
    }
    int last = 0;
    for (int s = 1; s < states; ++s)
        if (prev[size_t(s)] < prev[size_t(last)])
            last = s;
    path[size_t(n - 1)] = last;
    // Walks back from the last variable: row i of back gives the state of variable i that led to
    // the chosen state of i + 1.
    for (int i = n - 2; i >= 0; --i)
        path[size_t(i)] = back[size_t(i) * size_t(states) + size_t(path[size_t(i + 1)])];
    return path.data();
}

int* VInferChain::infer_map()
{
    // The table must exist even for a single variable, where no pairwise cost is read.
    if (!pairwise_costs || unary_costs.empty()) {
        VError("VInferChain::infer_map - unary and pairwise costs are not set up correctly");
        return nullptr;
    }
    const size_t states = size_t(no_states);
    if (!is_own_cost_reader())
        return infer_map_with(VirtualCost{this});
    switch (pairwise_mode) {
    case VInferPairwiseMode::shared: return infer_map_with(SharedCost{pairwise_costs.get(), states});
    case VInferPairwiseMode::per_pair: return infer_map_with(PerPairCost{pairwise_costs.get(), states});
    case VInferPairwiseMode::banded:
        return infer_map_with(
            BandCost{pairwise_costs.get(), states, max_neigh_step, band_width, out_of_band_cost});
    }
    return nullptr;
}

VArrayInt VInferChain::infer_map_array()
{
    const int* states = infer_map();
    if (states == nullptr)
        return VArrayInt();
    return VArrayInt(states, 1, no_variables);
}

// Forward-backward recursion in logs. alpha gathers everything up to and including the variable's
// own unary cost, beta only what comes after it, so their sum counts each unary cost once. Columns
// are variables and rows are states.
template <typename Cost>
VArray VInferChain::marginals_with(const Cost& cost) const
{
    const int n = no_variables;
    const int states = no_states;
    VArray alpha = VArray::zeros_array(states, n, 1);
    VArray beta = VArray::zeros_array(states, n, 1);
    // A constant offset in every entry; it drops out in the normalisation.
    const double uniform = std::log(1.0 / states);
    for (int s = 0; s < states; ++s) {
        alpha.set(s, 0, uniform - inq_unary_cost(0, s));
        beta.set(s, n - 1, uniform);
    }
    std::vector<double> terms(static_cast<size_t>(states));
    for (int i = 1; i < n; ++i)
        for (int s = 0; s < states; ++s) {
            const int k0 = std::max(0, s - max_step);
            const int k1 = int(std::min<long long>(states, (long long)s + max_step + 1));
            int m = 0;
            for (int k = k0; k < k1; ++k)
                terms[size_t(m++)] = alpha.inq(k, i - 1) - cost(i, k, s);
            alpha.set(s, i, log_sum_exp(terms.data(), m) - inq_unary_cost(i, s));
        }
    for (int t = n - 1; t >= 1; --t)
        for (int s = 0; s < states; ++s) {
            const int k0 = std::max(0, s - max_step);
            const int k1 = int(std::min<long long>(states, (long long)s + max_step + 1));
            int m = 0;
            // Here s is the earlier state and k the later one, so the cost arguments are the other
            // way round from the forward pass, and the unary cost of variable t enters here.
            for (int k = k0; k < k1; ++k)
                terms[size_t(m++)] = beta.inq(k, t) - inq_unary_cost(t, k) - cost(t, s, k);
            beta.set(s, t - 1, log_sum_exp(terms.data(), m));
        }
    VArray result = VArray::zeros_array(states, n, 1);
    std::vector<double> column(static_cast<size_t>(states));
    for (int i = 0; i < n; ++i) {
        for (int s = 0; s < states; ++s)
            column[size_t(s)] = alpha.inq(s, i) + beta.inq(s, i);
        // Makes the exponentials of each column sum to 1. One variable with unary costs 0 and log
        // 3 gives log 0.75 and log 0.25.
        const double norm = log_sum_exp(column.data(), states);
        for (int s = 0; s < states; ++s)
            result.set(s, i, column[size_t(s)] - norm);
    }
    return result;
}

VArray VInferChain::inq_marginals() const
{
    if (!pairwise_costs || unary_costs.empty()) {
        VError("VInferChain::inq_marginals - unary and pairwise costs are not set up correctly");
        return VArray();
    }
    const size_t states = size_t(no_states);
    if (!is_own_cost_reader())
        return marginals_with(VirtualCost{this});
    switch (pairwise_mode) {
    case VInferPairwiseMode::shared: return marginals_with(SharedCost{pairwise_costs.get(), states});
    case VInferPairwiseMode::per_pair: return marginals_with(PerPairCost{pairwise_costs.get(), states});
    case VInferPairwiseMode::banded:
        return marginals_with(BandCost{pairwise_costs.get(), states, max_neigh_step, band_width, out_of_band_cost});
    }
    return VArray();
}

// A band of the wrong shape leaves the chain without pairwise costs, so infer_map fails in turn
// and the result is empty.
VArrayInt infer_chain_map(const VArray& unary, const VArray& band, const double& default_cost)
{
    VInferChain chain(unary);
    chain.set_pairwise_costs_from_band(band, default_cost);
    return chain.infer_map_array();
}

VArrayInt infer_chain_map(const VArray& unary, double c0, double c1, double c2, double c_far)
{
    VInferChain chain(unary);
    chain.set_pairwise_cost_by_distance(c0, c1, c2, c_far);
    return chain.infer_map_array();
}

VArrayInt infer_chain_map(const VArray& unary, double c0, double c1, double c2)
{
    // Passing c2 as the far cost too charges every distance of 2 or more the same.
    return infer_chain_map(unary, c0, c1, c2, c2);
}

}  // namespace TavikVisionLib
