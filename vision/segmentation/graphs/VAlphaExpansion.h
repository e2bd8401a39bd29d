#pragma once
// VAlphaExpansion: a low-cost labelling of an undirected discrete model with
// more than two labels by alpha-expansion moves. For one label alpha at a
// time every unobserved variable may keep its label or switch to alpha; the
// best such move is a minimum cut of an s-t graph. Cycles over all labels in
// random order repeat while they lower the energy. The order comes from a
// stream of the solver's own, started afresh at each run: the labelling is
// a function of the model alone, whatever was drawn before (the classes of
// a photo do not change because something else drew random numbers).
//
// The energy is the sum of every unobserved variable's unary cost (its edges
// to observed variables) and of the cost matrix entries of the edges joining
// two unobserved variables. Pairwise costs must be metric for the moves to
// be exact.

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"

#include <vector>

namespace TavikVisionLib {

class VUndirModelDiscrete;

class VAlphaExpansion {
public:
    explicit VAlphaExpansion(int option = 0) : option(option) {}

    // Checks the model; when it passes, keeps it (not owned) and zeroes the
    // labels, one entry per model variable. A refused model changes nothing.
    bool set_graph(VUndirModelDiscrete* new_model, int new_init_mode);
    static bool check_graph(const VUndirModelDiscrete* graph);
    // At least two variables, all with variable 0's number of states.
    static bool check_vertices(const VUndirModelDiscrete& graph);
    // Every edge joining two unobserved variables has a metric cost matrix.
    static bool check_edges(const VUndirModelDiscrete& graph);
    // V(j, l) <= V(l, k) + V(j, k) for all j, k, l below the row count.
    static bool is_metric(const VArray& costs);

    void initialise_variable(int variable, int label);
    // Init mode 1: every unobserved variable starts at the index of its
    // largest unary cost (the first on ties); otherwise at a random label
    // drawn from the solver's stream.
    void initialise_labels();
    // Starts the solver's stream afresh, then the initial labels and
    // expansion cycles until one does not lower the energy (at most
    // max_cycles); the final energy. Without a model: a report and 0.
    double run();
    double inq_energy() const;
    // One expansion move toward alpha.
    void expand(int alpha);
    VArray inq_labels() const { return labels; }
    int inq_option() const { return option; }
    int inq_init_mode() const { return init_mode; }

    static constexpr int max_cycles = 100;

private:
    // Reads the model's unary costs and pairwise edges once; set_graph and
    // run call it, so a model completed after set_graph is seen by run.
    void read_model();

    VUndirModelDiscrete* model = nullptr;
    int option = 0;
    int init_mode = 1;
    VArray labels;  // one entry per model variable, observed ones stay 0
    VRandGenerator generator;  // the random labels and the cycles' order

    // What read_model takes from the model: the cut-graph vertex of every
    // model variable (-1 for observed ones), the unary costs of the
    // unobserved ones (n_labels per variable, in vertex order) and every
    // edge joining two unobserved variables.
    struct Pair {
        int first, second;
        const VArray* cost;
    };
    int n_labels = 0;
    std::vector<int> cut_vertex;
    std::vector<int> unobserved;
    std::vector<double> unary;
    std::vector<Pair> pairs;
};

}  // namespace TavikVisionLib
