#include "vision/segmentation/graphs/VAlphaExpansion.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/graphs/VSTGraph.h"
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
    return e != nullptr && e->joins_unobserved();
}

}  // namespace

bool VAlphaExpansion::set_graph(VUndirModelDiscrete* new_model, int new_init_mode)
{
    if (!check_graph(new_model))
        return false;
    model = new_model;
    init_mode = new_init_mode;
    labels = VArray::zeros_array(model->inq_no_vertices(), 1, 1);
    return true;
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

bool VAlphaExpansion::is_metric(const VArray& costs)
{
    const int n = costs.inq_no_rows();
    if (costs.inq_no_cols() < n)
        return false;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            for (int l = 0; l < n; ++l)
                if (costs.inq(j, l) > costs.inq(l, k) + costs.inq(j, k))
                    return false;
    return true;
}

void VAlphaExpansion::initialise_variable(int variable, int label)
{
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
    const int n_labels = model->inq_vertex(0)->inq_n_states();
    for (int i = 0; i < model->inq_no_vertices(); ++i) {
        const VUndirModelDiscreteVertex* v = model->inq_vertex(i);
        if (v->is_observed())
            continue;
        if (init_mode == 1) {
            const VArray unary = v->inq_unary_costs();
            int largest = 0;
            for (int k = 1; k < unary.inq_count(); ++k)
                if (unary.inq(k) > unary.inq(largest))
                    largest = k;
            labels.set(i, double(largest));
        } else {
            labels.set(i, double(VRandInt(0, n_labels - 1)));
        }
    }
}

double VAlphaExpansion::run()
{
    if (model == nullptr) {
        VError("VAlphaExpansion::run -- no graph has been set\n");
        return 0.0;
    }
    initialise_labels();
    const int n_labels = model->inq_vertex(0)->inq_n_states();
    double energy = inq_energy();
    for (int cycle = 0;; ++cycle) {
        if (cycle == max_cycles) {
            VError("VAlphaExpansion::run -- stopped after the maximum number of cycles\n");
            break;
        }
        const VRandPerm order(static_cast<unsigned>(n_labels));
        for (int k = 0; k < n_labels; ++k)
            expand(order.inq(unsigned(k)));
        const double next = inq_energy();
        // A cycle that does not lower the energy ends the run: rounding can
        // make two labellings of equal energy alternate for ever.
        if (next >= energy) {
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
    for (int i = 0; i < model->inq_no_vertices(); ++i) {
        const VUndirModelDiscreteVertex* v = model->inq_vertex(i);
        if (!v->is_observed())
            energy += v->inq_unary_cost(int(labels.inq(i)));
    }
    for (int e = 0; e < model->inq_no_edges(); ++e) {
        const VUndirModelDiscreteEdge* edge = model->inq_edge(e);
        if (is_pairwise(edge))
            energy += edge->inq_cost_table().inq(int(labels.inq(edge->inq_from_id())),
                                                 int(labels.inq(edge->inq_to_id())));
    }
    return energy;
}

void VAlphaExpansion::expand(int alpha)
{
    if (model == nullptr)
        return;
    const int n = model->inq_no_vertices();
    VSTGraph graph;
    // s-t label 1 keeps the current label, 0 switches to alpha: the source
    // weight is the cost of switching, the sink weight that of staying.
    std::vector<int> st_vertex(size_t(n), -1);
    int n_st = 0;
    for (int i = 0; i < n; ++i) {
        const VUndirModelDiscreteVertex* v = model->inq_vertex(i);
        if (v->is_observed())
            continue;
        const int current = int(labels.inq(i));
        double to_alpha = v->inq_unary_cost(alpha);
        double stay = current == alpha ? hard_weight : v->inq_unary_cost(current);
        // The same amount on both terminals leaves the cut unchanged; it
        // keeps negative unary costs out of the flow.
        const double least = std::min(to_alpha, stay);
        if (least < 0.0) {
            to_alpha -= least;
            stay -= least;
        }
        graph.add_vertex();
        graph.add_source_weight(n_st, to_alpha);
        graph.add_sink_weight(n_st, stay);
        st_vertex[size_t(i)] = n_st++;
    }
    for (int e = 0; e < model->inq_no_edges(); ++e) {
        const VUndirModelDiscreteEdge* edge = model->inq_edge(e);
        if (!is_pairwise(edge))
            continue;
        const VArray& cost = edge->inq_cost_table();
        const int first = edge->inq_from_id(), second = edge->inq_to_id();
        const int g = int(labels.inq(first)), h = int(labels.inq(second));
        const int m = st_vertex[size_t(first)], o = st_vertex[size_t(second)];
        if (g == alpha && h == alpha)
            continue;
        if (g == alpha) {
            graph.add_link_pair(m, o, hard_weight, cost.inq(alpha, h));
        } else if (h == alpha) {
            graph.add_link_pair(m, o, cost.inq(g, alpha), hard_weight);
        } else if (g == h) {
            graph.add_link_pair(m, o, cost.inq(g, alpha), cost.inq(alpha, h));
        } else {
            graph.add_vertex();
            const int a = n_st++;
            graph.add_source_weight(a, 0.0);
            graph.add_sink_weight(a, cost.inq(g, h));
            graph.add_link_pair(m, a, cost.inq(g, alpha), hard_weight);
            graph.add_link_pair(o, a, cost.inq(alpha, h), hard_weight);
        }
    }
    const VArray cut = graph.solve();
    for (int i = 0; i < n; ++i) {
        const int s = st_vertex[size_t(i)];
        if (s >= 0 && s < cut.inq_count() && cut.inq(s) == 0.0)
            labels.set(i, double(alpha));
    }
}

}  // namespace TavikVisionLib
