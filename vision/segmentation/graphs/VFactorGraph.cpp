/*
 * Runs max-product and sum-product message passing in log space on a graph of variables and
 * factors built from a directed or undirected model. Each edge stores one message per direction,
 * and an empty one counts as not sent. On a tree, pass_exact collects messages from the leaves to
 * a root and distributes them back; pass_loopy, for other graphs, repeats sweeps until the
 * messages settle or a limit is reached. The visited flags tell which neighbours' messages may be
 * read while passing. Results come from the sum of a variable's incoming messages, for variables
 * with more than one state.
 */
#include "vision/segmentation/graphs/VFactorGraph.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/segmentation/graphs/VDirModelDiscrete.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace TavikVisionLib {

namespace {

// The start of a max-product message entry: below every reachable value.
constexpr double no_value = -1e30;
// The change of one message above which a sweep counts as changing.
constexpr double change_tolerance = 1e-4;

const VFactorGraphVertex* factor_vertex(const VGraphVertex* v)
{
    return static_cast<const VFactorGraphVertex*>(v);
}

// exp relative to the maximum, divided by the sum, back to logs.
void normalise_log(VArray& message)
{
    const int n = message.inq_count();
    if (n == 0)
        return;
    double* m = message.inq_data_ptr();
    // Taking out the maximum keeps the exponentials at or below 1: for {1000, 1000} the sum is 2,
    // the shift 1000 + log 2, and both entries become -0.693, the log of 0.5.
    const double top = *std::max_element(m, m + n);
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += std::exp(m[k] - top);
    const double shift = top + std::log(sum);
    for (int k = 0; k < n; ++k)
        m[k] -= shift;
}

double absolute_change(const VArray& before, const VArray& after)
{
    // Messages of different length cannot be compared, so the difference is given as huge and
    // counts as a change.
    if (before.inq_count() != after.inq_count())
        return 1e300;
    double sum = 0.0;
    for (int k = 0; k < after.inq_count(); ++k)
        sum += std::fabs(after.inq(k) - before.inq(k));
    return sum;
}

int first_largest(const VArray& values)
{
    int best = 0;
    for (int k = 1; k < values.inq_count(); ++k)
        if (values.inq(k) > values.inq(best))
            best = k;
    return best;
}

}  // namespace

// ---- VFactorGraphEdge ----------------------------------------------------

void VFactorGraphEdge::clear_messages()
{
    first_to_second.clear();
    second_to_first.clear();
}

void VFactorGraphEdge::initialise_messages()
{
    // Messages in both directions range over the variable's states, so the count is taken from
    // whichever end is a variable.
    const VFactorGraphVertex* end = factor_vertex(from);
    if (end == nullptr || !end->is_variable())
        end = factor_vertex(to);
    const int n = end != nullptr ? end->inq_n_states() : 0;
    if (n <= 0) {
        clear_messages();
        return;
    }
    // A uniform distribution in logs: with 4 states each entry is log(0.25) = -1.386. Both
    // directions are filled so that the first loopy sweep finds a message to read on each edge.
    first_to_second = VArray::ones_array(n, 1, 1) * std::log(1.0 / n);
    second_to_first = first_to_second;
}

// ---- VFactorGraphVertex --------------------------------------------------

std::vector<VFactorGraphVertex*> VFactorGraphVertex::inq_neighbours() const
{
    std::vector<VFactorGraphVertex*> list;
    list.reserve(edges.size());
    for (const VGraphEdge* e : edges)
        list.push_back(static_cast<VFactorGraphVertex*>(inq_other_vertex(e)));
    return list;
}

VFactorGraphEdge* VFactorGraphVertex::inq_edge_to(const VGraphVertex* neighbour) const
{
    if (neighbour == nullptr)
        return nullptr;
    // The first matching edge wins when two edges join the same vertices; edge_at repeats this
    // choice, so that reads and writes meet on the same edge.
    const int wanted = neighbour->inq_id();
    for (VGraphEdge* e : edges)
        if (e->inq_from_id() == wanted || e->inq_to_id() == wanted)
            return dynamic_cast<VFactorGraphEdge*>(e);
    return nullptr;
}

namespace {

// The message on the edge leaving (out) or reaching the vertex with that
// id; null without an edge.
const VArray* edge_message(const VFactorGraphEdge* edge, int id, bool out)
{
    if (edge == nullptr)
        return nullptr;
    const bool first_is_this = edge->inq_from_id() == id;
    // The first-to-second message leaves the first vertex and reaches the second, so it is the one
    // wanted when both conditions are true or both are false. The pointer refers to the edge's own
    // array, not to a copy.
    return &(first_is_this == out ? edge->inq_message_first_to_second() : edge->inq_message_second_to_first());
}

}  // namespace

VArray VFactorGraphVertex::inq_message_out_to(const VGraphVertex* neighbour) const
{
    const VArray* m = edge_message(inq_edge_to(neighbour), id, true);
    return m != nullptr ? *m : VArray();
}

VArray VFactorGraphVertex::inq_message_in_from(const VGraphVertex* neighbour) const
{
    const VArray* m = edge_message(inq_edge_to(neighbour), id, false);
    return m != nullptr ? *m : VArray();
}

bool VFactorGraphVertex::set_message_out_to(const VGraphVertex* neighbour, VArray message)
{
    VFactorGraphEdge* edge = inq_edge_to(neighbour);
    if (edge == nullptr) {
        VError("VFactorGraphVertex::set_message_out_to -- outgoing edge does not exist\n");
        return false;
    }
    // The length is not checked here; compute_message and sum_incoming pass over messages whose
    // length differs from the number of states.
    store_out(edge, std::move(message));
    return true;
}

VFactorGraphEdge* VFactorGraphVertex::edge_at(size_t k) const
{
    // inq_edge_to's edge for the neighbour at place k: an earlier edge to
    // the same neighbour, if any, else edge k itself.
    const int wanted = inq_other_vertex(edges[k])->inq_id();
    for (size_t j = 0; j < k; ++j)
        if (edges[j]->inq_from_id() == wanted || edges[j]->inq_to_id() == wanted)
            return dynamic_cast<VFactorGraphEdge*>(edges[j]);
    return dynamic_cast<VFactorGraphEdge*>(edges[k]);
}

void VFactorGraphVertex::gather_incoming(std::vector<const VArray*>& incoming, bool flagged_only) const
{
    // One slot per edge, null where nothing may be read: compute_message relies on slot k
    // belonging to edge k and so, for a factor, to dimension k of the table.
    incoming.assign(edges.size(), nullptr);
    for (size_t k = 0; k < edges.size(); ++k)
        if (!flagged_only || inq_other_vertex(edges[k])->is_visited())
            incoming[k] = edge_message(edge_at(k), id, false);
}

std::vector<VArray> VFactorGraphVertex::inq_incoming_messages() const
{
    std::vector<const VArray*> pointers;
    gather_incoming(pointers, true);
    std::vector<VArray> incoming;
    incoming.reserve(pointers.size());
    for (const VArray* m : pointers)
        incoming.push_back(m != nullptr ? *m : VArray());
    return incoming;
}

std::vector<VFactorGraphVertex*> VFactorGraphVertex::inq_neighbours_without_message() const
{
    std::vector<VFactorGraphVertex*> list;
    for (size_t k = 0; k < edges.size(); ++k) {
        const VArray* m = edge_message(edge_at(k), id, true);
        if (m == nullptr || m->inq_is_empty())
            list.push_back(static_cast<VFactorGraphVertex*>(inq_other_vertex(edges[k])));
    }
    return list;
}

int VFactorGraphVertex::place_of(int target) const
{
    // The last place when the target is joined more than once.
    for (size_t k = edges.size(); k-- > 0;)
        if (inq_other_vertex(edges[k])->inq_id() == target)
            return int(k);
    return -1;
}

namespace {

std::vector<const VArray*> pointers_to(const std::vector<VArray>& incoming)
{
    std::vector<const VArray*> pointers;
    for (const VArray& m : incoming)
        pointers.push_back(&m);
    return pointers;
}

}  // namespace

VArray VFactorGraphVertex::compute_max_product_message(const std::vector<VArray>& incoming, int target) const
{
    return compute_message(pointers_to(incoming), place_of(target), true);
}

VArray VFactorGraphVertex::compute_sum_product_message(const std::vector<VArray>& incoming, int target) const
{
    return compute_message(pointers_to(incoming), place_of(target), false);
}

VArray VFactorGraphVertex::compute_message(const std::vector<const VArray*>& incoming, int position,
                                           bool max_product) const
{
    if (position < 0) {
        VError("VFactorGraphVertex::compute_message -- the target is not a neighbour\n");
        return VArray();
    }
    // Absent messages are null or empty.
    auto present = [&](size_t k, int count) {
        return k < incoming.size() && incoming[k] != nullptr && incoming[k]->inq_count() == count && count > 0;
    };
    // A variable multiplies the messages of its other neighbours, which is a sum in logs and the
    // same for both algorithms. The target's own message is left out, or it would come back to the
    // target as new evidence; with no others the message is all zeros and favours no state.
    if (variable) {
        VArray message = VArray::zeros_array(n_states, 1, 1);
        for (size_t k = 0; k < edges.size(); ++k)
            if (int(k) != position && present(k, n_states))
                message += *incoming[k];
        return message;
    }
    // The only neighbour is the target, so there are no other messages to combine; the reshape
    // gives a column even when the table is a row.
    if (edges.size() == 1) {
        // A unary factor sends its potentials.
        VArray message = table;
        message.reshape_to_column();
        return message;
    }
    return compute_factor_message(incoming, position, max_product);
}

VArray VFactorGraphVertex::compute_factor_message(const std::vector<const VArray*>& incoming, int position,
                                                  bool max_product) const
{
    const int n_nb = int(edges.size());
    int size[5] = {1, 1, 1, 1, 1};
    // Dimension k of the table belongs to the neighbour at place k, and unused dimensions must
    // have size 1: a factor over variables with 2 and 3 states needs the sizes {2, 3, 1, 1, 1}.
    bool fits = n_nb <= 5 && !table.inq_is_empty();
    for (int k = 0; fits && k < 5; ++k) {
        if (k < n_nb)
            size[k] = factor_vertex(inq_other_vertex(edges[size_t(k)]))->inq_n_states();
        fits = table.inq_size(k) == size[k];
    }
    if (!fits) {
        VError(
            max_product
                ? "VFactorGraphVertex::compute_max_product_message -- the factor table does not fit its neighbours\n"
                : "VFactorGraphVertex::compute_sum_product_message -- the factor table does not fit its neighbours\n");
        // Zeros of the target's length favour no state, so the passing can go on after the report.
        const int n_target = factor_vertex(inq_other_vertex(edges[size_t(position)]))->inq_n_states();
        return VArray::zeros_array(std::max(n_target, 0), 1, 1);
    }
    // Incoming message of every place but the target's, where present.
    const double* in[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < n_nb && k < int(incoming.size()); ++k)
        if (k != position && incoming[size_t(k)] != nullptr && incoming[size_t(k)]->inq_count() == size[k])
            in[k] = incoming[size_t(k)]->inq_data_ptr();
    // Places in the order the table is laid out: columns (place 1) run
    // fastest, then rows (place 0), layers (place 2) and the rest.
    const int rows = size[0], cols = size[1];
    // Each outer step covers one run of columns. With 2 rows, 3 columns and 2 layers there are 12
    // / 3 = 4 runs; run 3 has row 3 % 2 = 1 and layer 1, and its entries start at 9.
    const int outer_count = table.inq_count() / cols;
    const double* entries = table.inq_data_ptr();
    const int n_out = size[position];
    VArray message(n_out, 1);
    double* out = message.inq_data_ptr();
    std::fill(out, out + n_out, no_value);
    // Walks the whole table and hands each entry, with the incoming messages added, to take
    // together with the target's state. It runs once for the maxima and, for sum-product, again
    // for the sums, so both walks see the same values.
    auto visit = [&](auto&& take) {
        // sub[k]: subscript of place k for the current run of columns.
        int sub[5] = {0, 0, 0, 0, 0};
        for (int o = 0; o < outer_count; ++o) {
            int rest = o;
            sub[0] = rest % rows;
            rest /= rows;
            for (int k = 2; k < 5; ++k) {
                sub[k] = rest % size[k];
                rest /= size[k];
            }
            double base = 0.0;
            for (int k = 0; k < 5; ++k)
                if (k != 1 && in[k] != nullptr)
                    base += in[k][sub[k]];
            const double* row = entries + size_t(o) * size_t(cols);
            const double* across = in[1];
            // When the columns are the target, each one feeds its own output entry; otherwise the
            // whole run feeds the single entry given by the target's subscript, and the message
            // from the columns' variable is added entry by entry.
            if (position == 1) {
                for (int c = 0; c < cols; ++c)
                    take(c, row[c] + base);
            } else {
                const int target_sub = sub[position];
                for (int c = 0; c < cols; ++c)
                    take(target_sub, row[c] + base + (across != nullptr ? across[c] : 0.0));
            }
        }
    };
    visit([out](int s, double v) { out[s] = std::max(out[s], v); });
    if (max_product)
        return message;
    // Log-sum-exp over every place but the target's, shifted by the maxima
    // just found; then the largest entry becomes 0.
    std::vector<double> top(out, out + n_out), sum(size_t(n_out), 0.0);
    // With the maximum taken out no exponent is above 0: two terms of -800 give the sum 2 and the
    // result -800 + 0.693 = -799.307, where exp(-800) alone would underflow to 0.
    visit([&](int s, double v) { sum[size_t(s)] += std::exp(v - top[size_t(s)]); });
    for (int s = 0; s < n_out; ++s)
        out[s] = std::log(sum[size_t(s)]) + top[size_t(s)];
    const double largest = *std::max_element(out, out + n_out);
    for (int s = 0; s < n_out; ++s)
        out[s] -= largest;
    return message;
}

void VFactorGraphVertex::send_messages(bool max_product)
{
    std::vector<const VArray*> incoming;
    // Gathered once for all targets: the messages stored below lie in the other direction of the
    // edges and do not alter what was gathered.
    gather_incoming(incoming, true);
    for (size_t k = 0; k < edges.size(); ++k) {
        VFactorGraphEdge* edge = edge_at(k);
        const VArray* sent = edge_message(edge, id, true);
        // Only unsent directions are filled, so a message sent while collecting stays, and a
        // parallel edge, which edge_at maps to the first one, is not computed twice.
        if (edge == nullptr || !sent->inq_is_empty())
            continue;
        VArray message = compute_message(incoming, place_of(inq_other_vertex(edges[k])->inq_id()), max_product);
        store_out(edge, std::move(message));
    }
}

void VFactorGraphVertex::store_out(VFactorGraphEdge* edge, VArray message)
{
    if (edge->inq_from_id() == id)
        edge->set_message_first_to_second(std::move(message));
    else
        edge->set_message_second_to_first(std::move(message));
}

void VFactorGraphVertex::send_max_product_messages()
{
    send_messages(true);
}

void VFactorGraphVertex::send_sum_product_messages()
{
    send_messages(false);
}

bool VFactorGraphVertex::sum_incoming(VArray& belief) const
{
    belief = VArray::zeros_array(std::max(n_states, 0), 1, 1);
    bool any = false;
    std::vector<const VArray*> incoming;
    // The visited flags are ignored here, so results do not depend on how a pass left them; what
    // counts is that a message of the right length is present.
    gather_incoming(incoming, false);
    for (const VArray* m : incoming)
        if (m != nullptr && !m->inq_is_empty() && m->inq_count() == n_states) {
            belief += *m;
            any = true;
        }
    return any;
}

int VFactorGraphVertex::inq_map_state() const
{
    if (!variable) {
        VError("VFactorGraphVertex::inq_map_state -- this is not a variable node\n ");
        return 0;
    }
    VArray belief;
    if (!sum_incoming(belief)) {
        VError("VFactorGraphVertex::inq_map_state -- this variable has no incoming messages\n");
        return 0;
    }
    // Each entry of the belief adds what the neighbouring factors say about that state; ties go to
    // the lowest state.
    return first_largest(belief);
}

VArray VFactorGraphVertex::inq_marginal() const
{
    if (!variable) {
        VError("VFactorGraphVertex::inq_marginal -- this is not a variable node\n ");
        return VArray();
    }
    VArray belief;
    if (!sum_incoming(belief)) {
        VError("VFactorGraphVertex::inq_marginal -- this variable has no incoming messages\n");
        // Nothing is known of it: every state equally likely.
        return n_states > 0 ? VArray::ones_array(n_states, 1, 1) / double(n_states) : VArray();
    }
    return belief.inq_exp_sum_norm_col();
}

// ---- VFactorGraph --------------------------------------------------------

VFactorGraph::VFactorGraph(const VUndirModelDiscrete& undir_model)
{
    const int n = undir_model.inq_no_vertices();
    // Every model vertex gets a variable, a missing one with 0 states, so that variable ids equal
    // model ids and the edges below can use them directly.
    for (int k = 0; k < n; ++k) {
        const VUndirModelDiscreteVertex* variable = undir_model.inq_vertex(k);
        add_variable(variable != nullptr ? variable->inq_n_states() : 0);
    }
    for (int k = 0; k < undir_model.inq_no_edges(); ++k) {
        const VUndirModelDiscreteEdge* edge = undir_model.inq_edge(k);
        if (edge == nullptr)
            continue;
        // Costs are to be small while the messages look for the largest value, so the sign is
        // turned: costs {0, 2} become log potentials {0, -2}. The first end is joined first
        // because it indexes the rows.
        const int factor = add_factor(edge->inq_cost_table() * -1.0);
        add_edge(edge->inq_from_id(), factor);
        add_edge(edge->inq_to_id(), factor);
    }
}

VFactorGraph::VFactorGraph(const VDirModelDiscrete& dir_model)
{
    const int n = dir_model.inq_no_vertices();
    // All variables come first, so ids 0 to n - 1 match the model and factors are numbered from n.
    for (int k = 0; k < n; ++k)
        add_variable(dir_model.inq_vertex(k)->inq_n_states());
    for (int k = 0; k < n; ++k) {
        const VDirModelDiscreteVertex* variable = dir_model.inq_vertex(k);
        if (variable->inq_table().inq_is_empty())
            continue;
        const int factor = add_factor(variable->inq_table());
        // The variable itself is joined before its parents, because compute_factor_message takes
        // the place in the factor's edge list as the table dimension: own states are the rows,
        // parent 1 the columns.
        add_edge(k, factor);
        for (int parent : variable->inq_parent_ids())
            add_edge(parent, factor);
    }
}

int VFactorGraph::add_variable(int n_states)
{
    const int index = inq_no_vertices();
    append_vertex(new VFactorGraphVertex(n_states));
    return index;
}

int VFactorGraph::add_factor(const VArray& table)
{
    const int index = inq_no_vertices();
    append_vertex(new VFactorGraphVertex(table));
    return index;
}

bool VFactorGraph::add_edge(int i, int j)
{
    const unsigned n = unsigned(inq_no_vertices());
    if (unsigned(i) >= n || unsigned(j) >= n) {
        VError("VFactorGraph::add_edge -- vertex indices are out of range\n");
        return false;
    }
    if (i == j) {
        VError("VFactorGraph::add_edge -- vertex indices are the same \n");
        return false;
    }
    auto* first = static_cast<VFactorGraphVertex*>(vertices[size_t(i)]);
    auto* second = static_cast<VFactorGraphVertex*>(vertices[size_t(j)]);
    auto* edge = new VFactorGraphEdge(first, second);
    append_edge(edge);
    // Each end's list gets the edge at its next place, so for a factor the order of the add_edge
    // calls decides which table dimension a variable stands for.
    first->add_edge(edge);
    second->add_edge(edge);
    return true;
}

VFactorGraphVertex* VFactorGraph::inq_vertex(int index) const
{
    return dynamic_cast<VFactorGraphVertex*>(VGraph::inq_vertex(index));
}

void VFactorGraph::clear_messages()
{
    for (VGraphEdge* e : edges)
        if (auto* edge = dynamic_cast<VFactorGraphEdge*>(e))
            edge->clear_messages();
}

void VFactorGraph::initialise_messages()
{
    for (VGraphEdge* e : edges)
        if (auto* edge = dynamic_cast<VFactorGraphEdge*>(e))
            edge->initialise_messages();
}

int VFactorGraph::inq_n_factors() const
{
    return inq_no_vertices() - inq_n_variables();
}

int VFactorGraph::inq_n_variables() const
{
    int n = 0;
    for (const VGraphVertex* v : vertices)
        n += factor_vertex(v)->is_variable() ? 1 : 0;
    return n;
}

int VFactorGraph::inq_n_multi_state_variables() const
{
    return int(multi_state_variables().size());
}

std::vector<VFactorGraphVertex*> VFactorGraph::multi_state_variables() const
{
    std::vector<VFactorGraphVertex*> list;
    // Variables with one state or none have nothing to decide and drop out of the results; the
    // rest keep vertex order.
    for (VGraphVertex* v : vertices) {
        auto* fv = static_cast<VFactorGraphVertex*>(v);
        if (fv->is_variable() && fv->inq_n_states() > 1)
            list.push_back(fv);
    }
    return list;
}

// Peels the graph from its leaves: a vertex may go when at most one of its edges leads to a vertex
// still there. For variables 0 and 1 joined by factor 2 the order is 0, 1, 2. On a tree the last
// entry serves as the root.
std::vector<int> VFactorGraph::inq_elimination_order()
{
    clear_visited();
    // Kept in index order: the first candidate that may go is taken.
    std::set<int> candidates;
    std::vector<int> order;
    for (const VGraphVertex* v : vertices)
        if (v->inq_no_edges() < 2)
            candidates.insert(v->inq_id());
    while (!candidates.empty()) {
        auto taken = candidates.end();
        VGraphVertex* open_neighbour = nullptr;
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            const VGraphVertex* v = vertices[size_t(*it)];
            int unflagged = 0;
            VGraphVertex* last_open = nullptr;
            for (const VGraphEdge* e : v->inq_edge_list()) {
                VGraphVertex* other = v->inq_other_vertex(e);
                if (!other->is_visited()) {
                    ++unflagged;
                    last_open = other;
                }
            }
            if (unflagged <= 1) {
                taken = it;
                open_neighbour = last_open;
                break;
            }
        }
        // Only a graph with a cycle leaves no vertex to take.
        if (taken == candidates.end())
            break;
        const int index = *taken;
        candidates.erase(taken);
        // Losing a neighbour may have made this vertex free to go. The set ignores it if it is
        // already waiting, and the test above holds it back while two or more of its edges are
        // open.
        if (open_neighbour != nullptr)
            candidates.insert(open_neighbour->inq_id());
        order.push_back(index);
        vertices[size_t(index)]->set_visited(true);
    }
    return order;
}

bool VFactorGraph::pass_exact(bool max_product, const char* caller)
{
    // The check comes before any message is touched, so the caller can turn to the loopy pass
    // after a refusal.
    if (!is_tree()) {
        VError("VFactorGraph::%s-- the graph is not a tree\n", caller);
        return false;
    }
    clear_messages();
    const std::vector<int> order = inq_elimination_order();
    // Building the order left the vertices flagged; from here a flag means that the vertex has
    // sent its message toward the root.
    clear_visited();
    // Collecting: every vertex but the root sends toward its first
    // neighbour that has not sent yet.
    std::vector<const VArray*> incoming;
    for (size_t k = 0; k + 1 < order.size(); ++k) {
        auto* v = static_cast<VFactorGraphVertex*>(vertices[size_t(order[k])]);
        const VGraphVertex::EdgeList& list = v->inq_edge_list();
        if (!list.empty()) {
            size_t target = 0;
            for (size_t j = 0; j < list.size(); ++j)
                if (!v->inq_other_vertex(list[j])->is_visited()) {
                    target = j;
                    break;
                }
            // By the elimination order all neighbours but the target have already sent, so
            // everything the message needs is in place.
            v->gather_incoming(incoming, true);
            VArray message =
                v->compute_message(incoming, v->place_of(v->inq_other_vertex(list[target])->inq_id()), max_product);
            if (VFactorGraphEdge* edge = v->edge_at(target))
                v->store_out(edge, std::move(message));
        }
        v->set_visited(true);
    }
    // Distributing, from the root outward.
    if (!order.empty())
        vertices[size_t(order.back())]->set_visited(true);
    // Runs from the root down to place 1. The vertex at place 0 is left out: it was a leaf with at
    // most one edge and has already sent over it.
    for (size_t k = order.size(); k-- > 1;)
        static_cast<VFactorGraphVertex*>(vertices[size_t(order[k])])->send_messages(max_product);
    return true;
}

void VFactorGraph::pass_loopy(bool max_product, const char* caller)
{
    initialise_messages();
    for (VGraphVertex* v : vertices)
        v->set_visited(true);
    bool changing = true;
    int sweeps = 0;
    std::vector<const VArray*> incoming;
    while (changing && sweeps < max_iterations) {
        changing = false;
        for (VGraphVertex* gv : vertices) {
            auto* v = static_cast<VFactorGraphVertex*>(gv);
            // Messages stored earlier in the same sweep are already seen by later vertices, so the
            // vertex order influences the way to convergence.
            v->gather_incoming(incoming, true);
            for (size_t k = 0; k < v->inq_edge_list().size(); ++k) {
                VFactorGraphEdge* edge = v->edge_at(k);
                if (edge == nullptr)
                    continue;
                VArray message =
                    v->compute_message(incoming, v->place_of(v->inq_other_vertex(v->inq_edge_list()[k])->inq_id()),
                                       max_product);
                // Without this, constants could pile up around a cycle, and messages whose entries
                // keep the same differences would still count as changing.
                normalise_log(message);
                // Compared before the store below overwrites the old message; one change is enough
                // for another sweep, so later comparisons in this one are skipped.
                if (!changing)
                    changing = absolute_change(*edge_message(edge, v->inq_id(), true), message) > change_tolerance;
                v->store_out(edge, std::move(message));
            }
        }
        ++sweeps;
    }
    // The limit only causes a report; the callers still read their results from the last messages.
    if (changing)
        VError("VFactorGraph::%s -- did not converge\n", caller);
}

VArray VFactorGraph::map_states(bool from_marginals) const
{
    const std::vector<VFactorGraphVertex*> list = multi_state_variables();
    VArray states = VArray::zeros_array(int(list.size()), 1, 1);
    // Either way a variable without incoming messages gets state 0 after a report: its belief is
    // missing, or its uniform marginal has its first largest entry at 0.
    for (size_t k = 0; k < list.size(); ++k)
        states.set(int(k), from_marginals ? first_largest(list[k]->inq_marginal()) : list[k]->inq_map_state());
    return states;
}

std::vector<VArray> VFactorGraph::marginals() const
{
    std::vector<VArray> list;
    for (const VFactorGraphVertex* v : multi_state_variables())
        list.push_back(v->inq_marginal());
    return list;
}

VArray VFactorGraph::max_product()
{
    // A graph that is not a tree is reported by pass_exact and then handled by loopy passing, so
    // the result still has one state per multi-state variable.
    if (!pass_exact(true, "max_product"))
        return max_product_loopy();
    return map_states(false);
}

VArray VFactorGraph::max_product_loopy()
{
    pass_loopy(true, "max_product_loopy");
    return map_states(true);
}

std::vector<VArray> VFactorGraph::sum_product()
{
    if (!pass_exact(false, "sum_product"))
        return sum_product_loopy();
    return marginals();
}

std::vector<VArray> VFactorGraph::sum_product_loopy()
{
    pass_loopy(false, "sum_product_loopy");
    return marginals();
}

}  // namespace TavikVisionLib
