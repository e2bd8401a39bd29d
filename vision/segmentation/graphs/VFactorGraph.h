#pragma once
// VFactorGraph: belief propagation on a factor graph in the log domain.
// Variables have a number of states; factors hold a table of
// log-potentials with one dimension per neighbour, in the order the
// factor's edges were added (rows for the first neighbour, columns for the
// second, layers for the third, ...). Edges join a factor to a variable and
// carry one message each way: a column of log-values over the variable's
// states, empty until sent.
//
// Trees and forests are solved exactly by one collecting and one
// distributing pass; a graph with a cycle is reported and solved by
// iterated message passing (at most max_iterations sweeps). Max-product
// gives the most probable state of every variable, sum-product the
// marginals. Variables with one state are left out of every result.

#include "vision/segmentation/graphs/VGraph.h"

#include <vector>

namespace TavikVisionLib {

class VUndirModelDiscrete;
class VDirModelDiscrete;
class VFactorGraphEdge;

class VFactorGraphVertex : public VGraphVertex {
public:
    // A factor with an empty table.
    VFactorGraphVertex() = default;
    // A factor.
    explicit VFactorGraphVertex(const VArray& table) : table(table) {}
    // A variable.
    explicit VFactorGraphVertex(int n_states) : variable(true), n_states(n_states) {}
    ~VFactorGraphVertex() override = default;

    bool is_variable() const { return variable; }
    void set_is_variable(bool flag) { variable = flag; }
    int inq_n_states() const { return n_states; }
    void set_n_states(int n) { n_states = n; }
    const VArray& inq_table() const { return table; }

    // The other ends of the edges in edge order (a neighbour joined twice
    // is listed twice).
    std::vector<VFactorGraphVertex*> inq_neighbours() const;
    // The first edge joining this vertex to the neighbour, or null.
    VFactorGraphEdge* inq_edge_to(const VGraphVertex* neighbour) const;
    VArray inq_message_out_to(const VGraphVertex* neighbour) const;
    VArray inq_message_in_from(const VGraphVertex* neighbour) const;
    bool set_message_out_to(const VGraphVertex* neighbour, VArray message);
    // One per neighbour: the message toward this vertex when the
    // neighbour's visited flag is set, else empty.
    std::vector<VArray> inq_incoming_messages() const;
    // The message to the neighbour with id target from the incoming
    // messages in neighbour order (empty ones are absent).
    VArray compute_max_product_message(const std::vector<VArray>& incoming, int target) const;
    VArray compute_sum_product_message(const std::vector<VArray>& incoming, int target) const;
    // The distributing step: a message to every neighbour not yet sent one.
    void send_max_product_messages();
    void send_sum_product_messages();
    std::vector<VFactorGraphVertex*> inq_neighbours_without_message() const;
    // The state of largest belief (the first on ties), and the normalised
    // belief. A variable without incoming messages is reported and gets
    // state 0 and a uniform marginal.
    int inq_map_state() const;
    VArray inq_marginal() const;

private:
    friend class VFactorGraph;
    // The message to the neighbour at the given place from the messages of
    // the places (null or empty: absent).
    VArray compute_message(const std::vector<const VArray*>& incoming, int position, bool max_product) const;
    VArray compute_factor_message(const std::vector<const VArray*>& incoming, int position, bool max_product) const;
    // inq_edge_to's edge for the neighbour at place k.
    VFactorGraphEdge* edge_at(size_t k) const;
    // The message toward this vertex at every place (null where absent, or
    // where the neighbour is not flagged when flagged_only is set).
    void gather_incoming(std::vector<const VArray*>& incoming, bool flagged_only) const;
    // The last place of the neighbour with that id; -1 when none.
    int place_of(int target) const;
    void store_out(VFactorGraphEdge* edge, VArray message);
    // The sum of all incoming messages; false when there is none.
    bool sum_incoming(VArray& belief) const;
    void send_messages(bool max_product);

    VArray table;
    bool variable = false;
    int n_states = 0;
};

class VFactorGraphEdge : public VGraphEdge {
public:
    VFactorGraphEdge() = default;
    VFactorGraphEdge(VFactorGraphVertex* first, VFactorGraphVertex* second) : VGraphEdge(first, second, false) {}
    ~VFactorGraphEdge() override = default;

    void clear_messages();
    // Both messages log(1 / n) over the n states of the variable end.
    void initialise_messages();
    const VArray& inq_message_first_to_second() const { return first_to_second; }
    const VArray& inq_message_second_to_first() const { return second_to_first; }
    void set_message_first_to_second(VArray message) { first_to_second = std::move(message); }
    void set_message_second_to_first(VArray message) { second_to_first = std::move(message); }

private:
    VArray first_to_second;
    VArray second_to_first;
};

class VFactorGraph : public VGraph {
public:
    VFactorGraph() = default;
    // Variable i of the graph is variable i of the model; every model edge
    // becomes a factor holding its costs times -1.
    explicit VFactorGraph(const VUndirModelDiscrete& undir_model);
    // Variable i of the graph is variable i of the model; every variable
    // with a table gets a factor holding it, joined to the variable and
    // then to each of its parents in parent order.
    explicit VFactorGraph(const VDirModelDiscrete& dir_model);
    ~VFactorGraph() override = default;

    int add_variable(int n_states);
    int add_factor(const VArray& table);
    bool add_edge(int i, int j) override;
    VFactorGraphVertex* inq_vertex(int index) const;

    VArray max_product();
    VArray max_product_loopy();
    std::vector<VArray> sum_product();
    std::vector<VArray> sum_product_loopy();
    // The collecting order of the exact pass; its last vertex is the root.
    std::vector<int> inq_elimination_order();
    void clear_messages();
    void initialise_messages();
    int inq_n_factors() const;
    int inq_n_variables() const;
    int inq_n_multi_state_variables() const;

    const int max_iterations = 100;

private:
    // The exact pass; false (after the report) when the graph has a cycle.
    bool pass_exact(bool max_product, const char* caller);
    void pass_loopy(bool max_product, const char* caller);
    std::vector<VFactorGraphVertex*> multi_state_variables() const;
    VArray map_states(bool from_marginals) const;
    std::vector<VArray> marginals() const;
};

}  // namespace TavikVisionLib
