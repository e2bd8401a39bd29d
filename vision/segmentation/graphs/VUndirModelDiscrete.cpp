/*
 * Builds a pairwise energy over discrete variables, prices labellings of it and passes the model
 * to a solver. The edge-adding methods resolve their indices through find_pair, bring the given
 * costs to a matrix of first-end states by second-end states, and finish in add_cost_edge. Edges
 * name variables by position, so both variables must be added before an edge joins them. A
 * labelling passed to solution() has one entry per unobserved variable in vertex order, so its
 * positions differ from vertex indices once an observed variable comes earlier.
 */
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/segmentation/graphs/VFactorGraph.h"
#include "vision/segmentation/graphs/VSTGraph.h"

namespace TavikVisionLib {

void VUndirModelDiscrete::add_variable(int n_states)
{
    // The index is the vertex count before the append, so it equals the variable's position in the
    // vertex list; solution() depends on this when it looks up states by an edge's end ids.
    append_vertex(new VUndirModelDiscreteVertex(inq_no_vertices(), n_states, false));
}

void VUndirModelDiscrete::add_observed_variable(int n_states)
{
    append_vertex(new VUndirModelDiscreteVertex(inq_no_vertices(), n_states, true));
}

VUndirModelDiscreteVertex* VUndirModelDiscrete::inq_vertex(int index) const
{
    return dynamic_cast<VUndirModelDiscreteVertex*>(VGraph::inq_vertex(index));
}

VUndirModelDiscreteEdge* VUndirModelDiscrete::inq_edge(int index) const
{
    return dynamic_cast<VUndirModelDiscreteEdge*>(VGraph::inq_edge(index));
}

int VUndirModelDiscrete::inq_no_unobserved() const
{
    int n = 0;
    for (const VGraphVertex* v : vertices) {
        const auto* variable = dynamic_cast<const VUndirModelDiscreteVertex*>(v);
        // A vertex of another kind is not counted, and solution() skips it by the same test, so
        // this count matches the number of labels read there.
        n += (variable != nullptr && !variable->is_observed()) ? 1 : 0;
    }
    return n;
}

bool VUndirModelDiscrete::find_pair(int i, int j, const char* caller, VUndirModelDiscreteVertex*& first,
                                    VUndirModelDiscreteVertex*& second) const
{
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
    // rejects both sides of the range. Testing before inq_vertex leaves a single report, naming
    // the caller.
    const unsigned n = unsigned(inq_no_vertices());
    first = unsigned(i) < n ? inq_vertex(i) : nullptr;
    second = unsigned(j) < n ? inq_vertex(j) : nullptr;
    if (first == nullptr || second == nullptr) {
        VError("VUndirModelDiscrete::%s -- variable indices are out of range\n", caller);
        return false;
    }
    if (i == j) {
        VError("VUndirModelDiscrete::%s -- variable indices are the same\n", caller);
        return false;
    }
    return true;
}

bool VUndirModelDiscrete::add_cost_edge(VUndirModelDiscreteVertex* first, VUndirModelDiscreteVertex* second,
                                        VArray costs)
{
    append_edge(new VUndirModelDiscreteEdge(first, second, std::move(costs)));
    return true;
}

bool VUndirModelDiscrete::add_edge(int i, int j, VArray cost)
{
    VUndirModelDiscreteVertex *first = nullptr, *second = nullptr;
    if (!find_pair(i, j, "add_edge", first, second))
        return false;
    const char* const refusal = "VUndirModelDiscrete::add_edge - edge cost are not the right dimension\n";
    VArray matrix;
    if (first->is_observed()) {
        if (cost.inq_no_cols() != second->inq_n_states()) {
            VError("%s", refusal);
            return false;
        }
        // The row is repeated for each observed state: costs (2 5) with a three-state observed
        // variable give three rows (2 5). If both ends are observed, this branch is the one taken.
        matrix = VArray::ones_array(first->inq_n_states(), 1, 1) * cost;
    } else if (!second->is_observed()) {
        if (cost.inq_no_dims() > 2 || cost.inq_no_rows() != first->inq_n_states() ||
            cost.inq_no_cols() != second->inq_n_states()) {
            VError("%s", refusal);
            return false;
        }
        matrix = std::move(cost);
    } else {
        if (cost.inq_no_rows() != first->inq_n_states()) {
            VError("%s", refusal);
            return false;
        }
        // The mirror case repeats a column: costs 2 and 5 against three observed states give the
        // rows (2 2 2) and (5 5 5).
        matrix = cost * VArray::ones_array(1, second->inq_n_states(), 1);
    }
    return add_cost_edge(first, second, std::move(matrix));
}

bool VUndirModelDiscrete::add_binary_edge(int i, int j, double c00, double c01, double c10, double c11)
{
    VUndirModelDiscreteVertex *first = nullptr, *second = nullptr;
    if (!find_pair(i, j, "add_binary_edge", first, second))
        return false;
    if (first->is_observed() || second->is_observed()) {
        VError("VUndirModelDiscrete::add_binary_edge -- too many costs if one of the variables is observed\n");
        return false;
    }
    // Agreeing states may cost no more in total than differing ones: 0, 3, 3, 0 passes as 0 <= 6,
    // while 4, 1, 1, 0 is refused as 4 > 2. Equality passes. A minimum cut needs this to keep its
    // link weights non-negative; add_edge makes no such test.
    if (c00 + c11 > c01 + c10) {
        VError("VUndirModelDiscrete::add_binary_edge -- the costs are not submodular\n");
        return false;
    }
    // Listed row by row, with the state of i choosing the row. Both variables need two states,
    // because the edge constructor puts zeros in place of a matrix that does not fit.
    const double values[4] = {c00, c01, c10, c11};
    return add_cost_edge(first, second, VArray(2, 2, values));
}

bool VUndirModelDiscrete::add_binary_edge(int i, int j, double cost0, double cost1)
{
    VUndirModelDiscreteVertex *first = nullptr, *second = nullptr;
    if (!find_pair(i, j, "add_binary_edge", first, second))
        return false;
    if (first->is_observed() && second->is_observed()) {
        VError("VUndirModelDiscrete::add_binary_edge -- only one of the variables should be observed\n");
        return false;
    }
    // Constant along the observed side, whichever end that is.
    const double by_column[4] = {cost0, cost1, cost0, cost1};
    // With costs 2 and 5, by_column holds the rows (2 5), (2 5) for an observed first end, and
    // by_row holds (2 2), (5 5) otherwise.
    const double by_row[4] = {cost0, cost0, cost1, cost1};
    return add_cost_edge(first, second, VArray(2, 2, first->is_observed() ? by_column : by_row));
}

double VUndirModelDiscrete::solution(const VArray& labels) const
{
    const int n_unobserved = inq_no_unobserved();
    // A model with no unobserved variables also ends here, since its labelling is empty.
    if (labels.inq_is_empty() || !labels.inq_is_vector() || labels.inq_count() != n_unobserved) {
        VError("VUndirModelDiscrete::solution size does not match graph size\n");
        return 1e30;
    }
    // Spread over the variables: observed ones keep state 0.
    std::vector<int> state(vertices.size(), 0);
    // Counts labels while v counts vertices: for observed, unobserved, unobserved and labels (1,
    // 0), the states become 0, 1, 0.
    int next = 0;
    double sum = 0.0;
    for (size_t v = 0; v < vertices.size(); ++v) {
        const auto* variable = dynamic_cast<const VUndirModelDiscreteVertex*>(vertices[v]);
        if (variable == nullptr || variable->is_observed())
            continue;
        // Truncated; a label no int holds costs as one out of range.
        const double label = labels.inq(next++);
        // The range test comes before the cast because converting a double that int cannot hold is
        // undefined. 1.9 becomes 1 and -0.5 becomes 0; NaN fails both comparisons and becomes -1,
        // which inq_cost reports and prices at 0.
        state[v] = (label > -1.0 && label < 2147483647.0) ? int(label) : -1;
        sum += variable->inq_unary_cost(state[v]);
    }
    // Edges to observed variables were already counted through inq_unary_cost above, so adding
    // them here would count them twice.
    for (const VGraphEdge* e : edges) {
        const auto* edge = dynamic_cast<const VUndirModelDiscreteEdge*>(e);
        if (edge != nullptr && edge->joins_unobserved())
            sum += edge->inq_cost(state[size_t(edge->inq_from_id())], state[size_t(edge->inq_to_id())]);
    }
    return sum;
}

double VUndirModelDiscrete::solution(const std::vector<unsigned>& labels) const
{
    VArray column(labels);
    column.reshape_to_column();
    return solution(column);
}

VArray VUndirModelDiscrete::inq_map_solution() const
{
    // Either solver is built afresh from the model on each call, so costs changed since the last
    // call are taken into account.
    if (solver_flag == 0)
        return VSTGraph(*this).solve();
    return VFactorGraph(*this).max_product();
}

std::vector<VArray> VUndirModelDiscrete::inq_marginals() const
{
    return VFactorGraph(*this).sum_product();
}

VArray VUndirModelDiscrete::inq_max_marginal_solution() const
{
    const std::vector<VArray> marginals = inq_marginals();
    VArray states = VArray::zeros_array(int(marginals.size()), 1, 1);
    for (size_t k = 0; k < marginals.size(); ++k) {
        const VArray& m = marginals[k];
        // The strict comparison keeps the lowest state on ties: (0.4, 0.4, 0.2) gives 0. An empty
        // marginal also gives 0.
        int best = 0;
        for (int s = 1; s < m.inq_count(); ++s)
            if (m.inq(s) > m.inq(best))
                best = s;
        states.set(int(k), best);
    }
    return states;
}

}  // namespace TavikVisionLib
