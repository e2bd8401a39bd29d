/*
 * Builds a Bayesian network variable by variable and answers queries on it by sampling or by
 * message passing. The add functions look up the parents, make a child that checks its own table
 * and join them by edges. Sampling and log probabilities work on a full state vector indexed by
 * vertex id and read conditional columns for the parents' states found there. The remaining
 * queries build a temporary VFactorGraph from the model. Finding the topological order overwrites
 * the vertices' visited flags.
 */
#include "vision/segmentation/graphs/VDirModelDiscrete.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/probability/VProbModelCat.h"
#include "vision/segmentation/graphs/VFactorGraph.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The value given for an assignment that has no probability.
constexpr double no_log_prob = -1e30;

int first_largest(const VArray& column)
{
    // The strict comparison keeps the lowest index on ties, so {0.4, 0.4, 0.2} gives 0; an empty
    // column also gives 0.
    int best = 0;
    for (int k = 1; k < column.inq_count(); ++k)
        if (column.inq(k) > column.inq(best))
            best = k;
    return best;
}

VArray row_of_first_largest(const std::vector<VArray>& marginals)
{
    VArray row = VArray::zeros_array(1, int(marginals.size()), 1);
    for (size_t k = 0; k < marginals.size(); ++k)
        row.set(int(k), first_largest(marginals[k]));
    return row;
}

// The table entry of a state in a conditional column; no probability for a
// state outside it.
double entry_at(const VArray& column, int state)
{
    // The cast turns a negative state into a very large number, so one comparison covers both ends
    // of the range; an empty column refuses every state.
    return unsigned(state) < unsigned(column.inq_count()) ? column.inq(state) : no_log_prob;
}

}  // namespace

bool VDirModelDiscrete::add_vertex(int n_states)
{
    if (n_states < 0) {
        VError("VDirModelDiscrete::add_vertex -- the number of states is negative\n");
        return false;
    }
    auto* vertex = new VDirModelDiscreteVertex(n_states);
    // The vertex constructor leaves the observed flag false whatever the count, so it has to be
    // set here.
    vertex->set_observed(n_states < 2);
    return append_vertex(vertex);
}

bool VDirModelDiscrete::add_variable_one_parent(int parent, const VArray& table)
{
    return add_with_parents({parent}, table);
}

bool VDirModelDiscrete::add_variable_two_parents(int parent1, int parent2, const VArray& table)
{
    return add_with_parents({parent1, parent2}, table);
}

bool VDirModelDiscrete::add_variable_three_parents(int parent1, int parent2, int parent3, const VArray& table)
{
    return add_with_parents({parent1, parent2, parent3}, table);
}

bool VDirModelDiscrete::add_variable(std::vector<int> parents, const VArray& table)
{
    switch (parents.size()) {
    case 0:
        return true;
    case 1:
        return add_variable_one_parent(parents[0], table);
    case 2:
        return add_variable_two_parents(parents[0], parents[1], table);
    case 3:
        return add_variable_three_parents(parents[0], parents[1], parents[2], table);
    default:
        VError("VDirModelDiscrete::add_variable -- only implemented for up to three parents at the moment\n");
        return false;
    }
}

bool VDirModelDiscrete::add_with_parents(const std::vector<int>& parents, const VArray& table)
{
    // All parents are looked up before anything is allocated, so an invalid index leaves the model
    // unchanged.
    std::vector<VDirModelDiscreteVertex*> found;
    for (int p : parents) {
        VGraphVertex* vertex = VGraph::inq_vertex(p);
        if (vertex == nullptr)
            return false;
        found.push_back(static_cast<VDirModelDiscreteVertex*>(vertex));
    }
    VDirModelDiscreteVertex* child = nullptr;
    if (found.size() == 1)
        child = new VDirModelDiscreteVertex(found[0], table);
    else if (found.size() == 2)
        child = new VDirModelDiscreteVertex(found[0], found[1], table);
    else
        child = new VDirModelDiscreteVertex(found[0], found[1], found[2], table);
    child->set_observed(table.inq_no_rows() == 1);
    append_vertex(child);
    // The edges are made in the order of the arguments, which has to be the order of the table's
    // dimensions: parent 1 the columns, parent 2 the layers.
    for (VDirModelDiscreteVertex* parent : found)
        append_edge(new VDirModelDiscreteEdge(parent, child));
    return true;
}

VDirModelDiscreteVertex* VDirModelDiscrete::inq_vertex(int index) const
{
    return static_cast<VDirModelDiscreteVertex*>(VGraph::inq_vertex(index));
}

VDirModelDiscreteEdge* VDirModelDiscrete::inq_edge(int index) const
{
    return static_cast<VDirModelDiscreteEdge*>(VGraph::inq_edge(index));
}

int VDirModelDiscrete::inq_no_unobserved() const
{
    int n = 0;
    for (int i = 0; i < inq_no_vertices(); ++i)
        n += inq_vertex(i)->is_observed() ? 0 : 1;
    return n;
}

// Repeatedly takes the smallest ready id whose parents are all visited, marks it and offers its
// children. Observed variables are marked like the rest, so that their children can follow, but
// they are not listed.
std::vector<unsigned> VDirModelDiscrete::inq_topological_order()
{
    const char* const cycle = "VDirModelDiscrete::inq_topological_order -- the model has a directed cycle\n";
    clear_visited();
    std::vector<int> ready;
    for (int i = 0; i < inq_no_vertices(); ++i)
        if (inq_vertex(i)->inq_no_directed_in_edges() == 0)
            ready.push_back(i);
    std::vector<unsigned> order;
    while (!ready.empty()) {
        std::sort(ready.begin(), ready.end());
        // A child joins the list when its first parent is done and may still wait for others, so
        // entries with unvisited parents are passed over; if only such entries are left, a cycle
        // holds them back.
        const auto next = std::find_if(ready.begin(), ready.end(),
                                       [&](int id) { return inq_vertex(id)->inq_no_unvisited_parents() == 0; });
        if (next == ready.end()) {
            VError("%s", cycle);
            return {};
        }
        VDirModelDiscreteVertex* vertex = inq_vertex(*next);
        ready.erase(next);
        for (const VGraphVertex* child : vertex->inq_children())
            if (std::find(ready.begin(), ready.end(), child->inq_id()) == ready.end() && !child->is_visited())
                ready.push_back(child->inq_id());
        if (!vertex->is_observed())
            order.push_back(unsigned(vertex->inq_id()));
        vertex->set_visited(true);
    }
    // A cycle that no root leads to never enters the ready list, so the loop above ends without
    // noticing it; the vertices left unvisited reveal it.
    for (int i = 0; i < inq_no_vertices(); ++i)
        if (!inq_vertex(i)->is_visited()) {
            VError("%s", cycle);
            return {};
        }
    return order;
}

// Forward sampling draws a variable from its parents only and would ignore evidence below them;
// this test tells inq_sampled_marginals when Gibbs sampling is needed. A model without evidence
// passes too.
bool VDirModelDiscrete::is_evidence_at_roots() const
{
    for (int i = 0; i < inq_no_vertices(); ++i) {
        const VDirModelDiscreteVertex* v = inq_vertex(i);
        if (v->is_observed() && v->inq_no_directed_in_edges() > 0)
            return false;
    }
    return true;
}

std::vector<int> VDirModelDiscrete::parent_states(const VDirModelDiscreteVertex* v, const VArray& state)
{
    std::vector<int> states;
    for (int id : v->inq_parent_ids())
        states.push_back(int(state.inq(id)));
    return states;
}

int VDirModelDiscrete::draw_from_log(VArray column)
{
    const int n = column.inq_count();
    if (n == 0)
        return 0;
    // Subtracting the largest log first makes the largest exponential 1, so very negative columns
    // do not underflow to all zeros: {-1000, -1000} becomes {1, 1} and, divided by the sum, {0.5,
    // 0.5}.
    const double top = column.inq_max_val();
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        column.set(k, std::exp(column.inq(k) - top));
        sum += column.inq(k);
    }
    for (int k = 0; k < n; ++k)
        column.set(k, column.inq(k) / sum);
    VProbModelCat categorical;
    categorical.set(column);
    return categorical.inq_sample();
}

VArray VDirModelDiscrete::draw_sample()
{
    VArray sample = VArray::zeros_array(1, inq_no_vertices(), 1);
    // Parents come before children, so the states that parent_states reads are already drawn, and
    // observed parents hold their 0. With a directed cycle the order is empty and the sample stays
    // all zeros.
    for (unsigned id : inq_topological_order()) {
        const VDirModelDiscreteVertex* v = inq_vertex(int(id));
        sample.set(int(id), draw_from_log(v->inq_log_prob_column(parent_states(v, sample))));
    }
    return sample;
}

VArray VDirModelDiscrete::gibbs_step(VArray state)
{
    const int n = inq_no_vertices();
    // Any state of the wrong length, not just an empty one, is replaced by a random start.
    if (state.inq_count() != n) {
        state = VArray::zeros_array(1, n, 1);
        for (int i = 0; i < n; ++i) {
            const VDirModelDiscreteVertex* v = inq_vertex(i);
            if (!v->is_observed())
                state.set(i, VRandInt(0, v->inq_n_states() - 1));
        }
    }
    const VRandPerm order(static_cast<unsigned>(n));
    for (int k = 0; k < n; ++k) {
        const int id = order.inq(unsigned(k));
        const VDirModelDiscreteVertex* v = inq_vertex(id);
        if (v->is_observed())
            continue;
        // Given all other variables, the log probability of this one is, up to a constant, its own
        // table column plus, for every child, the log probability of that child's current state.
        VArray column = v->inq_log_prob_column(parent_states(v, state));
        // A child listed through two of its parent edges counts once.
        std::vector<const VGraphVertex*> children;
        for (const VGraphVertex* c : v->inq_children())
            if (std::find(children.begin(), children.end(), c) == children.end())
                children.push_back(c);
        const double own = state.inq(id);
        for (const VGraphVertex* c : children) {
            const auto* child = static_cast<const VDirModelDiscreteVertex*>(c);
            const int child_state = int(state.inq(child->inq_id()));
            for (int j = 0; j < column.inq_count(); ++j) {
                // The candidate state is written into the full vector so that parent_states picks
                // it up when the child's column is built; the former value goes back after each
                // child.
                state.set(id, j);
                column.add(j, entry_at(child->inq_log_prob_column(parent_states(child, state)), child_state));
            }
            state.set(id, own);
        }
        state.set(id, draw_from_log(column));
    }
    return state;
}

std::vector<VArray> VDirModelDiscrete::inq_sampled_marginals(int n_samples)
{
    const bool ancestral = is_evidence_at_roots();
    const int burn_in = ancestral ? 0 : 100, thinning = ancestral ? 1 : 10;
    const int n = inq_no_vertices();
    std::vector<VArray> histograms;
    for (int i = 0; i < n; ++i)
        histograms.push_back(VArray::zeros_array(std::max(inq_vertex(i)->inq_n_states(), 1), 1, 1));
    VArray sample;
    // For 50 samples Gibbs sampling makes 50 * 10 + 100 = 600 sweeps and counts those at j = 100,
    // 110, ..., 590; ancestral sampling makes 50 draws and counts each. The product is 64-bit
    // against overflow, and a negative count is taken as 0.
    const int64_t iterations = int64_t(std::max(n_samples, 0)) * thinning + burn_in;
    for (int64_t j = 0; j < iterations; ++j) {
        sample = ancestral ? draw_sample() : gibbs_step(sample);
        if (j < burn_in || (j - burn_in) % thinning != 0)
            continue;
        for (int i = 0; i < n; ++i) {
            const int s = int(sample.inq(i));
            if (unsigned(s) < unsigned(histograms[size_t(i)].inq_count()))
                histograms[size_t(i)].add(s, 1.0);
        }
    }
    std::vector<VArray> marginals;
    for (int i = 0; i < n; ++i) {
        if (inq_vertex(i)->is_observed())
            continue;
        VArray& h = histograms[size_t(i)];
        // With no samples counted the total is 0, and the histogram is returned as zeros instead
        // of being divided by 0.
        const double total = h.inq_sum_all();
        if (total > 0.0)
            for (int s = 0; s < h.inq_count(); ++s)
                h.set(s, h.inq(s) / total);
        marginals.push_back(h);
    }
    return marginals;
}

VArray VDirModelDiscrete::inq_sampled_max_marginal_solution(int n_samples)
{
    return row_of_first_largest(inq_sampled_marginals(n_samples));
}

double VDirModelDiscrete::inq_log_prob(const VArray& values)
{
    const int n = inq_no_vertices();
    if (values.inq_count() != inq_no_unobserved()) {
        VError("VDirModelDiscrete::inq_log_prob -- one value per unobserved variable is needed\n");
        return no_log_prob;
    }
    VArray state = VArray::zeros_array(1, n, 1);
    // Spreads the short list over the full vector: k moves on only at unobserved variables, so
    // with the middle one of three observed, values {2, 1} become {2, 0, 1}.
    for (int i = 0, k = 0; i < n; ++i)
        if (!inq_vertex(i)->is_observed())
            state.set(i, double(int(values.inq(k++))));
    double sum = 0.0;
    for (unsigned id : inq_topological_order()) {
        const VDirModelDiscreteVertex* v = inq_vertex(int(id));
        sum += entry_at(v->inq_log_prob_column(parent_states(v, state)), int(state.inq(int(id))));
    }
    for (int i = 0; i < n; ++i) {
        const VDirModelDiscreteVertex* v = inq_vertex(i);
        if (!v->is_observed())
            continue;
        for (int parent : v->inq_parent_ids())
            sum += v->inq_log_prob(0, int(state.inq(parent)));
    }
    return sum;
}

VArray VDirModelDiscrete::inq_map_solution() const
{
    // The factor graph is built anew for each query, so later additions to the model are seen;
    // max_product falls back to loopy passing when the graph is not a tree.
    VFactorGraph graph(*this);
    return graph.max_product();
}

std::vector<VArray> VDirModelDiscrete::inq_marginals() const
{
    VFactorGraph graph(*this);
    return graph.sum_product();
}

VArray VDirModelDiscrete::inq_max_marginal_solution() const
{
    return row_of_first_largest(inq_marginals());
}

}  // namespace TavikVisionLib
