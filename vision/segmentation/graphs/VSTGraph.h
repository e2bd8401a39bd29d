#pragma once
// VSTGraph: the two-label graph cut. Its edges are terminal links (source to
// vertex, vertex to sink) and directed links between vertices, each with a
// weight; solve cuts it at minimum cost through VMaxFlow.
//
// Labels: a vertex left on the source side gets 1 and pays its sink weight,
// one on the sink side gets 0 and pays its source weight; a link from u to
// v is paid when u has label 1 and v label 0. Free vertices get 1.
// A vertex is expected to carry at most one source and one sink link; two
// vertices may be joined by several link pairs, whose weights add.

#include "vision/segmentation/graphs/VGraph.h"

#include <cstddef>
#include <memory>

namespace TavikVisionLib {

class VUndirModelDiscrete;
class VUndirModelDiscreteEdge;
class VSTGraphBlocks;
class VMaxFlow;

enum class VSTLinkType : int { source = 0, sink = 1, link = 2 };

class VSTGraphEdge final : public VGraphEdge {
public:
    // A source link has the vertex as its second end, a sink link as its
    // first; a link runs from first to second.
    VSTGraphEdge(int type, double weight, VGraphVertex* first, VGraphVertex* second);
    // A link of a pair the graph made leaves its partner unpaired.
    ~VSTGraphEdge() override;

    // An image graph has millions of edges: the graph's own are made in
    // large blocks that it frees as a whole (deleting one of them frees
    // nothing); one made with plain new is freed by delete as usual.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    int inq_type() const { return type; }
    double inq_weight() const { return weight; }
    void add_weight(double x) { weight += x; }
    // Among the first vertex's edges, the first link back from the second
    // vertex to the first; null when there is none.
    VSTGraphEdge* inq_reverse() const;

private:
    friend class VSTGraph;

    // The pair a link belongs to when VSTGraph::add_link_pair made it: the
    // two links lie next to each other in the graph's block, the leading
    // one first, so neither needs a pointer to the other. Either going
    // leaves the other unpaired.
    enum : unsigned char { unpaired = 0, leading = 1, following = 2 };
    VSTGraphEdge* inq_partner() const;

    // The members fill the space behind the base's flags: an edge is 40
    // bytes, and an image graph has millions of them.
    unsigned char pair_role = unpaired;
    // Made in one of a graph's blocks, where delete leaves it.
    bool in_block = false;
    int type = 2;
    double weight = 0.0;
};

class VSTGraph : public VGraph {
public:
    VSTGraph();
    // One vertex per unobserved variable of a two-label submodular model
    // (solver flag 0); any other model is reported and gives an empty graph.
    explicit VSTGraph(const VUndirModelDiscrete& undir_model);
    ~VSTGraph() override;

    // A plain vertex that the graph keeps, with its edge list, beside its
    // edges.
    bool add_vertex() override;
    // Also keeps the room the edges and lists took for the next ones, so a
    // graph cleared and built again for the next cut takes no new memory.
    void clear() override;

    bool add_source_weight(int vertex, double weight);
    bool add_sink_weight(int vertex, double weight);
    bool add_link_pair(int i, int j, double weight_ij, double weight_ji);
    // The pairwise term of a 2 x 2 cost matrix (rows: label of i, columns:
    // label of j); a term that is not submodular is refused.
    bool add_d_edge(int i, int j, const VArray& costs);
    // One source link with the summed costs of label 0 and one sink link
    // with those of label 1 over the vertex's model edges to observed
    // variables.
    bool add_terminal_weights(int vertex, const std::vector<VUndirModelDiscreteEdge*>& model_edges);
    VSTGraphEdge* inq_source_link(int vertex) const;
    VSTGraphEdge* inq_sink_link(int vertex) const;
    // Raises every terminal weight by the same amount so that none is
    // negative.
    void shift_terminal_weights();
    // n x 1 labels (0.0 or 1.0) in vertex order.
    VArray solve();

private:
    VSTGraphEdge* first_link_of_type(int vertex, VSTLinkType type) const;
    bool add_terminal_link(int vertex, VSTLinkType type, double weight, const char* caller);
    VSTGraphEdge* new_edge(int type, double weight, VGraphVertex* first, VGraphVertex* second);
    // A link i to j and its partner j to i, side by side in a block.
    VSTGraphEdge* new_link_pair(int i, int j, double weight_ij, double weight_ji);
    // Room in the edge list for k more edges.
    void make_room_for_edges(size_t k);
    // Hands the graph's terminal links and link pairs to flow and marks
    // every link. Links paired when made go to flow with their partners;
    // false, with flow left half built, when some link was not made in a
    // pair, has lost its partner or has a weight the kit refuses.
    bool hand_over_made_pairs(VMaxFlow& flow);
    // The same for any graph: each link is paired with a reverse link it
    // finds among its first vertex's edges.
    void hand_over_found_pairs(VMaxFlow& flow);
    // Deletes the edges made alone; those in the blocks go with the blocks.
    void release_edges();

    // Holds the graph's vertices, their edge lists and the edges: made
    // first and gone last.
    std::unique_ptr<VSTGraphBlocks> blocks;
    // Link pairs made by add_link_pair: room for them in the max-flow kit.
    size_t link_pairs_made = 0;
};

}  // namespace TavikVisionLib
