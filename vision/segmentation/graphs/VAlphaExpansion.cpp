/*
 * Searches for a labelling of low energy, the sum of unary costs and pairwise costs over the
 * unobserved variables, by solving a series of minimum cuts. set_graph validates the model and
 * must succeed before run, which re-reads the costs, picks start labels and then lets expand offer
 * one label at a time to all variables. The cached arrays share one numbering: position u in
 * unobserved is row u of unary and node u of the cut graph. Cost tables are held by pointer, so
 * the model must outlive its use here.
 */
#include "vision/segmentation/graphs/VAlphaExpansion.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/graphs/VMaxFlow.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include <algorithm>
#include <vector>

namespace TavikVisionLib {

namespace {

// Stands for an infinite weight: a cut never pays it.
constexpr double hard_weight = 1e20;

// The edge's two ends are unobserved variables.
bool is_pairwise(const VUndirModelDiscreteEdge* e)
{
    // Edges with an observed end take no part in the checks, the energy or the cuts.
    return e != nullptr && e->joins_unobserved();
}

// Zero on the diagonal and one non-negative value elsewhere: metric, as
// every sum on the right of the triangle inequality holds that value at
// least once.
bool is_potts(const VArray& costs, int n)
{
    const double w = n > 1 ? costs.inq(0, 1) : 0.0;
    // The negated test also turns away NaN.
    if (!(w >= 0.0))
        return false;
    for (int j = 0; j < n; ++j) {
        const double* row = costs.inq_data_ptr(j, 0);
        for (int l = 0; l < n; ++l)
            if (row[l] != (j == l ? 0.0 : w))
                return false;
    }
    return true;
}

}  // namespace

// A rejected graph leaves the earlier model and labels in place.
bool VAlphaExpansion::set_graph(VUndirModelDiscrete* new_model, int new_init_mode)
{
    if (!check_graph(new_model))
        return false;
    model = new_model;
    init_mode = new_init_mode;
    labels = VArray::zeros_array(model->inq_no_vertices(), 1, 1);
    read_model();
    return true;
}

// Called again by run, so unary costs changed in the model since set_graph take effect. Reading
// vertex 0 relies on check_vertices having demanded at least two vertices.
void VAlphaExpansion::read_model()
{
    const int n = model->inq_no_vertices();
    n_labels = model->inq_vertex(0)->inq_n_states();
    // -1 marks observed variables, which have no node in the cut.
    cut_vertex.assign(size_t(n), -1);
    unobserved.clear();
    unary.clear();
    for (int i = 0; i < n; ++i) {
        const VUndirModelDiscreteVertex* v = model->inq_vertex(i);
        if (v->is_observed())
            continue;
        cut_vertex[size_t(i)] = int(unobserved.size());
        unobserved.push_back(i);
        const VArray costs = v->inq_unary_costs();
        unary.insert(unary.end(), costs.inq_data_ptr(), costs.inq_data_ptr() + n_labels);
    }
    pairs.clear();
    for (int e = 0; e < model->inq_no_edges(); ++e) {
        const VUndirModelDiscreteEdge* edge = model->inq_edge(e);
        if (is_pairwise(edge))
            pairs.push_back({edge->inq_from_id(), edge->inq_to_id(), &edge->inq_cost_table()});
    }
}

bool VAlphaExpansion::check_graph(const VUndirModelDiscrete* graph)
{
    if (graph == nullptr) {
        VError("VAlphaExpansion::check graph - graph pointer is NULL\n");
        return false;
    }
    if (!check_vertices(*graph)) {
        VError("VAlphaExpansion::vertices check failed\n");
        return false;
    }
    if (!check_edges(*graph)) {
        VError("VAlphaExpansion::edges check failed\n");
        return false;
    }
    return true;
}

// Observed vertices must have the same number of states too, since n_labels is taken from vertex 0
// and used as the row length of unary.
bool VAlphaExpansion::check_vertices(const VUndirModelDiscrete& graph)
{
    const int n = graph.inq_no_vertices();
    if (n < 2)
        return false;
    const int states = graph.inq_vertex(0)->inq_n_states();
    for (int i = 1; i < n; ++i)
        if (graph.inq_vertex(i)->inq_n_states() != states)
            return false;
    return true;
}

bool VAlphaExpansion::check_edges(const VUndirModelDiscrete& graph)
{
    for (int e = 0; e < graph.inq_no_edges(); ++e) {
        const VUndirModelDiscreteEdge* edge = graph.inq_edge(e);
        if (is_pairwise(edge) && !is_metric(edge->inq_cost_table()))
            return false;
    }
    return true;
}

// The triangle inequality is what lets expand express a pair's costs as a cut. A table with rows 0
// 1 5, 1 0 1 and 5 1 0 fails, because going from label 0 to 2 costs 5 but only 1 + 1 through label
// 1. The Potts test spares the cubic loop.
bool VAlphaExpansion::is_metric(const VArray& costs)
{
    const int n = costs.inq_no_rows();
    if (costs.inq_no_cols() < n)
        return false;
    if (is_potts(costs, n))
        return true;
    // V(j, l) <= V(l, k) + V(j, k) for every k: a row loop over k that
    // counts the breaches.
    for (int j = 0; j < n; ++j) {
        const double* row_j = costs.inq_data_ptr(j, 0);
        for (int l = 0; l < n; ++l) {
            const double* row_l = costs.inq_data_ptr(l, 0);
            const double v = row_j[l];
            int breaches = 0;
            for (int k = 0; k < n; ++k)
                breaches += v > row_l[k] + row_j[k] ? 1 : 0;
            if (breaches != 0)
                return false;
        }
    }
    return true;
}

void VAlphaExpansion::initialise_variable(int variable, int label)
{
    // The unsigned cast makes a negative index huge, so one comparison covers both ends.
    if (unsigned(variable) >= unsigned(labels.inq_count())) {
        VError("VAlphaExpansion::initialise variable -- variable out of range\n");
        return;
    }
    labels.set(variable, double(label));
}

void VAlphaExpansion::initialise_labels()
{
    if (model == nullptr)
        return;
    for (size_t u = 0; u < unobserved.size(); ++u) {
        if (init_mode == 1) {
            const double* costs = unary.data() + u * size_t(n_labels);
            int largest = 0;
            for (int k = 1; k < n_labels; ++k)
                if (costs[k] > costs[largest])
                    largest = k;
            labels.set(unobserved[u], double(largest));
        } else {
            labels.set(unobserved[u], double(generator.next_raw() % n_labels));
        }
    }
}

double VAlphaExpansion::run()
{
    if (model == nullptr) {
        VError("VAlphaExpansion::run -- no graph has been set\n");
        return 0.0;
    }
    read_model();
    // The fixed seed makes the random start labels and label orders repeat from run to run.
    generator.seed(1);
    initialise_labels();
    double energy = inq_energy();
    for (int cycle = 0;; ++cycle) {
        if (cycle == max_cycles) {
            VError("VAlphaExpansion::run -- stopped after the maximum number of cycles\n");
            break;
        }
        const VRandPerm order(static_cast<unsigned>(n_labels), generator);
        for (int k = 0; k < n_labels; ++k)
            expand(order.inq(unsigned(k)));
        const double next = inq_energy();
        // A cycle that does not lower the energy ends the run: rounding can
        // make two labellings of equal energy alternate for ever.
        if (next >= energy) {
            // Taken over even when slightly higher, so that the returned energy belongs to the
            // current labels.
            energy = next;
            break;
        }
        energy = next;
    }
    return energy;
}

double VAlphaExpansion::inq_energy() const
{
    if (model == nullptr)
        return 0.0;
    double energy = 0.0;
    for (size_t u = 0; u < unobserved.size(); ++u)
        energy += unary[u * size_t(n_labels) + size_t(labels.inq(unobserved[u]))];
    for (const Pair& p : pairs)
        energy += p.cost->inq(int(labels.inq(p.first)), int(labels.inq(p.second)));
    return energy;
}

// Finds the cheapest move in which each unobserved variable either keeps its label or switches to
// alpha, and applies it.
void VAlphaExpansion::expand(int alpha)
{
    if (model == nullptr || unsigned(alpha) >= unsigned(n_labels))
        return;
    const int n = int(unobserved.size());
    VMaxFlow graph(n, int(pairs.size()) * 2);
    graph.add_nodes(n);
    // Cut label 1 (source side) keeps the current label, 0 (sink side)
    // switches to alpha: the source capacity is the cost of switching, the
    // sink capacity that of staying.
    for (int u = 0; u < n; ++u) {
        const int current = int(labels.inq(unobserved[size_t(u)]));
        const double* costs = unary.data() + size_t(u) * size_t(n_labels);
        double to_alpha = costs[alpha];
        // A variable already at alpha is held on the sink side, where it simply receives alpha
        // again.
        double stay = current == alpha ? hard_weight : costs[current];
        // The same amount on both terminals leaves the cut unchanged; it
        // keeps negative unary costs out of the flow.
        const double least = std::min(to_alpha, stay);
        if (least < 0.0) {
            to_alpha -= least;
            stay -= least;
        }
        graph.add_terminal_capacities(u, to_alpha, stay);
    }
    for (const Pair& p : pairs) {
        const VArray& cost = *p.cost;
        const int g = int(labels.inq(p.first)), h = int(labels.inq(p.second));
        const int m = cut_vertex[size_t(p.first)], o = cut_vertex[size_t(p.second)];
        if (g == alpha && h == alpha)
            continue;
        if (g == alpha) {
            // The first capacity is paid when m keeps and o switches, the second in the opposite
            // case. Here m is bound to the sink, so the cost that matters is cost(alpha, h), paid
            // when o keeps h.
            graph.add_arc_pair(m, o, hard_weight, cost.inq(alpha, h));
        } else if (h == alpha) {
            graph.add_arc_pair(m, o, cost.inq(g, alpha), hard_weight);
        } else if (g == h) {
            graph.add_arc_pair(m, o, cost.inq(g, alpha), cost.inq(alpha, h));
        } else {
            // With different labels an extra node carries the cost of keeping both. If both keep,
            // the cut pays the smaller of cost(g, h) and cost(g, alpha) + cost(alpha, h), which is
            // cost(g, h) by the triangle inequality: 3 against 2 + 2 pays 3. If one switches, the
            // hard arc pulls the extra node to the sink and just the other variable's arc is paid.
            const int a = graph.add_nodes(1);
            graph.add_terminal_capacities(a, 0.0, cost.inq(g, h));
            graph.add_arc_pair(m, a, cost.inq(g, alpha), hard_weight);
            graph.add_arc_pair(o, a, cost.inq(alpha, h), hard_weight);
        }
    }
    graph.solve();
    // Labels are written after solving because the graph was built from the old ones. The extra
    // nodes were added after the first n, so this loop does not meet them.
    for (int u = 0; u < n; ++u)
        if (graph.inq_side(u) == VMaxFlowSide::sink)
            labels.set(unobserved[size_t(u)], double(alpha));
}

}  // namespace TavikVisionLib
