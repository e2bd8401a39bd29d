#include "vision/segmentation/graphs/VSTGraph.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/segmentation/graphs/VMaxFlow.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include "platform/PlatformMemory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <typeinfo>
#include <vector>

namespace TavikVisionLib {

namespace {

// The capacity a missing terminal link stands for: the same both ways, so
// it cancels and the vertex follows its links alone.
constexpr double missing_terminal_capacity = 1e15;

// Whether the edge that delete has just destroyed lives in a block: the
// destructor tells operator delete, which runs right after it on the same
// thread and has nothing but the address to go by.
thread_local bool deleting_from_block = false;

// The edge lists of a vertex of a 4-connected grid hold its two terminal
// links and four link pairs: room for them from the start.
constexpr int usual_edges_per_vertex = 10;
// The graph's own list holds a grid vertex's two terminal links and the two
// link pairs to its right and lower neighbours.
constexpr size_t usual_graph_edges_per_vertex = 6;

// The capacities handed to the max-flow kit per vertex in solve.
constexpr unsigned char has_source = 1;
constexpr unsigned char has_sink = 2;

// The class is final, so this is dynamic_cast without the walk through the
// class hierarchy.
VSTGraphEdge* as_st_edge(VGraphEdge* e)
{
    return e != nullptr && typeid(*e) == typeid(VSTGraphEdge) ? static_cast<VSTGraphEdge*>(e) : nullptr;
}

const VSTGraphEdge* as_st_edge(const VGraphEdge* e)
{
    return as_st_edge(const_cast<VGraphEdge*>(e));
}

void attach(VGraphVertex* v, VGraphEdge* e)
{
    if (v->inq_no_edges() == 0)
        v->reserve_edges(usual_edges_per_vertex);
    v->add_edge(e);
}

}  // namespace

// Blocks from which a graph's vertices, their edge lists and its edges are
// cut in turn; freed together. Each block is twice the one before up to a
// ceiling, so a small graph takes little; the large ones start on a huge
// page and ask the system for huge pages: an image graph's vertices, lists
// and edges fill hundreds of megabytes at once, and a page fault every
// 4 KB (or two calls to malloc for each of a million vertices) would cost
// more than making them. A list that grows leaves its old room behind
// until the graph is cleared or goes.
class VSTGraphBlocks final : public std::pmr::memory_resource {
public:
    VSTGraphBlocks() = default;
    VSTGraphBlocks(const VSTGraphBlocks&) = delete;
    VSTGraphBlocks& operator=(const VSTGraphBlocks&) = delete;

    ~VSTGraphBlocks() override
    {
        for (const Block& b : blocks)
            ::operator delete(b.begin, std::align_val_t(b.alignment));
    }

    // Room for bytes at a multiple of smallest_alignment.
    void* take(size_t bytes)
    {
        bytes = (bytes + smallest_alignment - 1) / smallest_alignment * smallest_alignment;
        // The blocks after the current one are kept from before a rewind.
        while (current < blocks.size() && used + bytes > blocks[current].bytes) {
            ++current;
            used = 0;
        }
        if (current == blocks.size()) {
            const size_t grown = blocks.empty() ? first_block_bytes : std::min(2 * blocks.back().bytes, most_block_bytes);
            const size_t size = std::max(grown, bytes);
            const size_t alignment = size >= most_block_bytes / 8 ? huge_page_bytes : alignof(std::max_align_t);
            auto* begin = static_cast<unsigned char*>(::operator new(size, std::align_val_t(alignment)));
            platform::advise_large_block(begin, size);
            blocks.push_back({begin, size, alignment});
            used = 0;
        }
        void* p = blocks[current].begin + used;
        used += bytes;
        return p;
    }

    // Everything cut so far is gone: cut again from the first block.
    void rewind()
    {
        current = 0;
        used = 0;
    }

    // Whether p lies in one of the blocks; hint is the block to try first
    // (the one that answered last: a graph's edges lie in block order).
    bool holds(const void* p, size_t& hint) const
    {
        auto in = [p](const Block& b) {
            return std::less_equal<const void*>()(b.begin, p) && std::less<const void*>()(p, b.begin + b.bytes);
        };
        if (hint < blocks.size() && in(blocks[hint]))
            return true;
        for (size_t k = 0; k < blocks.size(); ++k)
            if (in(blocks[k])) {
                hint = k;
                return true;
            }
        return false;
    }

private:
    void* do_allocate(size_t bytes, size_t alignment) override
    {
        // Edge lists hold pointers; nothing here asks for more.
        if (alignment > smallest_alignment)
            throw std::bad_alloc();
        return take(bytes);
    }

    void do_deallocate(void*, size_t, size_t) override
    {
        // Stays in its block until the graph goes.
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    struct Block {
        unsigned char* begin;
        size_t bytes, alignment;
    };
    static constexpr size_t smallest_alignment = alignof(VSTGraphEdge);
    static_assert(alignof(VGraphEdge*) <= smallest_alignment, "edge lists are cut from the blocks as they come");
    static constexpr size_t first_block_bytes = size_t(64) << 10;
    static constexpr size_t most_block_bytes = size_t(64) << 20;
    static constexpr size_t huge_page_bytes = size_t(2) << 20;
    std::vector<Block> blocks;
    // The block being cut and how much of it is taken.
    size_t current = 0;
    size_t used = 0;
};

void* VSTGraphEdge::operator new(size_t size)
{
    deleting_from_block = false;
    return ::operator new(size);
}

void VSTGraphEdge::operator delete(void* p)
{
    // One in a block goes with the block.
    if (p != nullptr && !deleting_from_block)
        ::operator delete(p);
    deleting_from_block = false;
}

VSTGraphEdge::VSTGraphEdge(int type, double weight, VGraphVertex* first, VGraphVertex* second)
    : VGraphEdge(nullptr, nullptr, true), type(type), weight(weight)
{
    if (type == int(VSTLinkType::source))
        to = first != nullptr ? first : second;
    else if (type == int(VSTLinkType::sink))
        from = first;
    else if (type == int(VSTLinkType::link))
        init(first, second, true);
}

VSTGraphEdge::~VSTGraphEdge()
{
    if (VSTGraphEdge* partner = inq_partner())
        partner->pair_role = unpaired;
    deleting_from_block = in_block;
}

VSTGraphEdge* VSTGraphEdge::inq_partner() const
{
    // The two links of a pair were made in one piece of a block.
    auto* self = reinterpret_cast<unsigned char*>(const_cast<VSTGraphEdge*>(this));
    if (pair_role == leading)
        return reinterpret_cast<VSTGraphEdge*>(self + sizeof(VSTGraphEdge));
    if (pair_role == following)
        return reinterpret_cast<VSTGraphEdge*>(self - sizeof(VSTGraphEdge));
    return nullptr;
}

VSTGraphEdge* VSTGraphEdge::inq_reverse() const
{
    if (from == nullptr || to == nullptr)
        return nullptr;
    for (VGraphEdge* e : from->inq_edge_list()) {
        if (e->inq_from_vertex() != to || e->inq_to_vertex() != from)
            continue;
        auto* link = as_st_edge(e);
        if (link != nullptr && link->type == int(VSTLinkType::link))
            return link;
    }
    return nullptr;
}

namespace {

// The first link back from the link's second vertex to its first that no
// arc pair has taken yet. With a second link pair between the same two
// vertices, each link pairs with a reverse of its own instead of the first
// pair's, whose weight would otherwise count twice.
VSTGraphEdge* unpaired_reverse(const VSTGraphEdge& link)
{
    VGraphVertex* from = link.inq_from_vertex();
    VGraphVertex* to = link.inq_to_vertex();
    if (from == nullptr || to == nullptr)
        return nullptr;
    for (VGraphEdge* e : from->inq_edge_list()) {
        if (e->inq_from_vertex() != to || e->inq_to_vertex() != from || e->is_marked())
            continue;
        VSTGraphEdge* back = as_st_edge(e);
        if (back != nullptr && back->inq_type() == int(VSTLinkType::link))
            return back;
    }
    return nullptr;
}

}  // namespace

VSTGraph::VSTGraph() : blocks(std::make_unique<VSTGraphBlocks>()) {}

VSTGraph::~VSTGraph()
{
    // The edges and vertices go before the blocks that hold them.
    clear();
}

void VSTGraph::clear()
{
    release_edges();
    // A vertex in the blocks holds nothing beyond them: it ends with them,
    // like the edges there. One appended from outside is deleted.
    size_t hint = 0;
    for (VGraphVertex* v : vertices)
        if (!blocks->holds(v, hint))
            delete v;
    vertices.clear();
    VGraph::clear();
    blocks->rewind();
    link_pairs_made = 0;
}

bool VSTGraph::add_vertex()
{
    static_assert(alignof(VGraphVertex) <= alignof(VSTGraphEdge), "vertices are cut from the blocks as edges are");
    void* room = blocks->take(sizeof(VGraphVertex));
    vertices.push_back(::new (room) VGraphVertex(int(vertices.size()), blocks.get()));
    return true;
}

void VSTGraph::release_edges()
{
    // Those in the blocks end with the blocks: going through millions
    // of them one by one only to find that they free nothing would read
    // every edge once more.
    size_t hint = 0;
    for (VGraphEdge* e : edges)
        if (!blocks->holds(e, hint))
            delete e;
    edges.clear();
}

VSTGraphEdge* VSTGraph::new_edge(int type, double weight, VGraphVertex* first, VGraphVertex* second)
{
    auto* edge = ::new (blocks->take(sizeof(VSTGraphEdge))) VSTGraphEdge(type, weight, first, second);
    edge->in_block = true;
    return edge;
}

VSTGraphEdge* VSTGraph::new_link_pair(int i, int j, double weight_ij, double weight_ji)
{
    auto* room = static_cast<unsigned char*>(blocks->take(2 * sizeof(VSTGraphEdge)));
    VGraphVertex* vi = vertices[size_t(i)];
    VGraphVertex* vj = vertices[size_t(j)];
    auto* there = ::new (room) VSTGraphEdge(int(VSTLinkType::link), weight_ij, vi, vj);
    auto* back = ::new (room + sizeof(VSTGraphEdge)) VSTGraphEdge(int(VSTLinkType::link), weight_ji, vj, vi);
    there->in_block = back->in_block = true;
    there->pair_role = VSTGraphEdge::leading;
    back->pair_role = VSTGraphEdge::following;
    return there;
}

void VSTGraph::make_room_for_edges(size_t k)
{
    // At the first growth, room for the edges of a grid over the vertices
    // at hand; after that twofold, as a vector grows.
    if (edges.size() + k <= edges.capacity())
        return;
    edges.reserve(std::max({edges.size() + k, 2 * edges.capacity(),
                            usual_graph_edges_per_vertex * vertices.size()}));
    platform::advise_large_block(edges.data(), edges.capacity() * sizeof(VGraphEdge*));
}

VSTGraph::VSTGraph(const VUndirModelDiscrete& undir_model) : blocks(std::make_unique<VSTGraphBlocks>())
{
    if (undir_model.inq_solver_flag() != 0) {
        VError("VSTGraph::VSTGraph(undir_model) -- can only work with binary submodular graphs at the moment\n");
        return;
    }
    const int n = undir_model.inq_no_vertices();
    std::vector<int> vertex_of(size_t(n), -1);
    for (int k = 0; k < n; ++k) {
        const VUndirModelDiscreteVertex* variable = undir_model.inq_vertex(k);
        if (variable == nullptr || variable->is_observed())
            continue;
        vertex_of[size_t(k)] = inq_no_vertices();
        add_vertex();
        add_terminal_weights(vertex_of[size_t(k)], variable->inq_observed_edges());
    }
    for (int k = 0; k < undir_model.inq_no_edges(); ++k) {
        const VUndirModelDiscreteEdge* edge = undir_model.inq_edge(k);
        if (edge != nullptr && edge->joins_unobserved())
            add_d_edge(vertex_of[size_t(edge->inq_from_id())], vertex_of[size_t(edge->inq_to_id())],
                       edge->inq_costs());
    }
    shift_terminal_weights();
}

bool VSTGraph::add_terminal_link(int vertex, VSTLinkType type, double weight, const char* caller)
{
    if (unsigned(vertex) >= unsigned(inq_no_vertices())) {
        VError("VSTGraph::%s -- vertex index is out of range\n", caller);
        return false;
    }
    VGraphVertex* v = vertices[size_t(vertex)];
    VSTGraphEdge* link = new_edge(int(type), weight, v, nullptr);
    make_room_for_edges(1);
    append_edge(link);
    attach(v, link);
    return true;
}

bool VSTGraph::add_source_weight(int vertex, double weight)
{
    return add_terminal_link(vertex, VSTLinkType::source, weight, "add_source_weight");
}

bool VSTGraph::add_sink_weight(int vertex, double weight)
{
    return add_terminal_link(vertex, VSTLinkType::sink, weight, "add_sink_weight");
}

bool VSTGraph::add_link_pair(int i, int j, double weight_ij, double weight_ji)
{
    const unsigned n = unsigned(inq_no_vertices());
    if (unsigned(i) >= n || unsigned(j) >= n || i == j) {
        VError("VSTGraph::add_link_pair -- vertex indices are out of range or the same\n");
        return false;
    }
    VSTGraphEdge* there = new_link_pair(i, j, weight_ij, weight_ji);
    VSTGraphEdge* back = there->inq_partner();
    ++link_pairs_made;
    make_room_for_edges(2);
    append_edge(there);
    append_edge(back);
    attach(vertices[size_t(i)], there);
    attach(vertices[size_t(i)], back);
    attach(vertices[size_t(j)], there);
    attach(vertices[size_t(j)], back);
    return true;
}

bool VSTGraph::add_d_edge(int i, int j, const VArray& costs)
{
    const unsigned n = unsigned(inq_no_vertices());
    if (unsigned(i) >= n || unsigned(j) >= n || i == j) {
        VError("VSTGraph::add_d_edge -- vertex indices are out of range or the same\n");
        return false;
    }
    if (costs.inq_count() != 4 || costs.inq_no_rows() != 2 || costs.inq_no_cols() != 2) {
        VError("VSTGraph::add_d_edge -- the cost matrix must be 2 x 2\n");
        return false;
    }
    const double e00 = costs.inq(0, 0), e01 = costs.inq(0, 1), e10 = costs.inq(1, 0), e11 = costs.inq(1, 1);
    if (e11 + e00 > e01 + e10) {
        VError("VSTGraph::add_d_edge -- the weights are not submodular -- cannot create graph");
        return false;
    }
    VSTGraphEdge* sink_i = inq_sink_link(i);
    VSTGraphEdge* source_j = inq_source_link(j);
    VSTGraphEdge* source_i = inq_source_link(i);
    VSTGraphEdge* sink_j = inq_sink_link(j);
    // Every pair of labels then costs its entry plus l through the cut.
    if (sink_i != nullptr && source_j != nullptr) {
        const double g = e01, h = e10 - e11 - e00;
        const double l = g < 0.0 ? -g : (h < 0.0 ? h : 0.0);
        sink_i->add_weight(l + e11);
        source_j->add_weight(l + e00);
        return add_link_pair(i, j, h - l, l + g);
    }
    if (source_i != nullptr && sink_j != nullptr) {
        const double g = e01 - e11 - e00, h = e10;
        const double l = g < 0.0 ? g : (h < 0.0 ? -h : 0.0);
        source_i->add_weight(l + e00);
        sink_j->add_weight(l + e11);
        return add_link_pair(i, j, l + h, g - l);
    }
    if (e00 != 0.0 || e11 != 0.0 || e01 < 0.0 || e10 < 0.0) {
        VError("VArray::add_d_edge -- cannot add weights as neighbors do not have s-t links");
        return false;
    }
    return add_link_pair(i, j, e10, e01);
}

bool VSTGraph::add_terminal_weights(int vertex, const std::vector<VUndirModelDiscreteEdge*>& model_edges)
{
    // The observed end is read at state 0, where every edge to an observed
    // variable holds the unobserved end's unary costs, however many states
    // the observed variable has.
    double label0 = 0.0, label1 = 0.0;
    for (const VUndirModelDiscreteEdge* e : model_edges) {
        label0 += e->inq_cost(0, 0);
        label1 += e->inq_first()->is_observed() ? e->inq_cost(0, 1) : e->inq_cost(1, 0);
    }
    return add_source_weight(vertex, label0) && add_sink_weight(vertex, label1);
}

VSTGraphEdge* VSTGraph::first_link_of_type(int vertex, VSTLinkType type) const
{
    const VGraphVertex* v = inq_vertex(vertex);
    if (v == nullptr)
        return nullptr;
    for (VGraphEdge* e : v->inq_edge_list()) {
        VSTGraphEdge* link = as_st_edge(e);
        if (link != nullptr && link->inq_type() == int(type))
            return link;
    }
    return nullptr;
}

VSTGraphEdge* VSTGraph::inq_source_link(int vertex) const
{
    return first_link_of_type(vertex, VSTLinkType::source);
}

VSTGraphEdge* VSTGraph::inq_sink_link(int vertex) const
{
    return first_link_of_type(vertex, VSTLinkType::sink);
}

void VSTGraph::shift_terminal_weights()
{
    auto is_terminal = [](const VSTGraphEdge* link) {
        return link != nullptr && link->inq_type() != int(VSTLinkType::link);
    };
    double lowest = std::numeric_limits<double>::max();
    for (const VGraphEdge* e : edges) {
        const VSTGraphEdge* link = as_st_edge(e);
        if (is_terminal(link))
            lowest = std::min(lowest, link->inq_weight());
    }
    if (!(lowest < 0.0))
        return;
    for (VGraphEdge* e : edges) {
        VSTGraphEdge* link = as_st_edge(e);
        if (is_terminal(link))
            link->add_weight(-lowest);
    }
}

bool VSTGraph::hand_over_made_pairs(VMaxFlow& flow)
{
    // One pass over the edges in the order of the graph's list, the order
    // in which hand_over_found_pairs would hand them over: a link made
    // first of its pair comes before its partner there, and its partner is
    // the first reverse link no earlier pair has taken.
    const int n = inq_no_vertices();
    std::vector<unsigned char> handed(size_t(n), 0);
    size_t leading = 0, following = 0;
    for (VGraphEdge* e : edges) {
        VSTGraphEdge* link = as_st_edge(e);
        if (link == nullptr) {
            e->set_marked(false);
            continue;
        }
        if (link->type == int(VSTLinkType::link)) {
            link->set_marked(true);
            const VSTGraphEdge* partner = link->inq_partner();
            if (partner == nullptr || partner->inq_from_vertex() != link->inq_to_vertex() ||
                partner->inq_to_vertex() != link->inq_from_vertex())
                return false;
            if (link->pair_role == VSTGraphEdge::following) {
                ++following;
                continue;
            }
            // A weight the kit refuses: the other way reports each refusal
            // in the order it always has.
            if (!(link->weight >= 0.0) || !(partner->weight >= 0.0))
                return false;
            ++leading;
            flow.add_arc_pair(link->inq_from_id(), link->inq_to_id(), link->weight, partner->weight);
            continue;
        }
        link->set_marked(false);
        // A terminal link sits in its vertex's list in the order of the
        // graph's list, so the first of each kind here is the vertex's first.
        const bool is_source = link->type == int(VSTLinkType::source);
        const int v = is_source ? link->inq_to_id() : link->inq_from_id();
        const unsigned char kind = is_source ? has_source : has_sink;
        if (unsigned(v) >= unsigned(n) || (handed[size_t(v)] & kind) != 0)
            continue;
        handed[size_t(v)] |= kind;
        flow.add_terminal_capacities(v, is_source ? link->weight : 0.0, is_source ? 0.0 : link->weight);
    }
    if (leading != following)
        return false;
    for (int v = 0; v < n; ++v) {
        if ((handed[size_t(v)] & has_source) == 0)
            flow.add_terminal_capacities(v, missing_terminal_capacity, 0.0);
        if ((handed[size_t(v)] & has_sink) == 0)
            flow.add_terminal_capacities(v, 0.0, missing_terminal_capacity);
    }
    return true;
}

void VSTGraph::hand_over_found_pairs(VMaxFlow& flow)
{
    const int n = inq_no_vertices();
    std::vector<const VSTGraphEdge*> source(size_t(n), nullptr), sink(size_t(n), nullptr);
    std::vector<VSTGraphEdge*> links;
    links.reserve(edges.size());
    for (VGraphEdge* e : edges) {
        VSTGraphEdge* link = as_st_edge(e);
        if (link == nullptr)
            continue;
        if (link->inq_type() == int(VSTLinkType::link)) {
            links.push_back(link);
            continue;
        }
        const int v = link->inq_type() == int(VSTLinkType::source) ? link->inq_to_id() : link->inq_from_id();
        auto& first = link->inq_type() == int(VSTLinkType::source) ? source : sink;
        if (unsigned(v) < unsigned(n) && first[size_t(v)] == nullptr)
            first[size_t(v)] = link;
    }
    for (int i = 0; i < n; ++i)
        flow.add_terminal_capacities(
            i, source[size_t(i)] != nullptr ? source[size_t(i)]->inq_weight() : missing_terminal_capacity,
            sink[size_t(i)] != nullptr ? sink[size_t(i)]->inq_weight() : missing_terminal_capacity);
    clear_edge_marks();
    for (VSTGraphEdge* link : links) {
        if (link->is_marked())
            continue;
        VSTGraphEdge* reverse = unpaired_reverse(*link);
        flow.add_arc_pair(link->inq_from_id(), link->inq_to_id(), link->inq_weight(),
                          reverse != nullptr ? reverse->inq_weight() : 0.0);
        link->set_marked(true);
        if (reverse != nullptr)
            reverse->set_marked(true);
    }
}

VArray VSTGraph::solve()
{
    const int n = inq_no_vertices();
    auto flow = std::make_unique<VMaxFlow>(n, int(link_pairs_made));
    flow->add_nodes(n);
    if (!hand_over_made_pairs(*flow)) {
        // Links made alone, or pairs broken up: start over.
        flow = std::make_unique<VMaxFlow>(n, int(edges.size()));
        flow->add_nodes(n);
        hand_over_found_pairs(*flow);
    }
    flow->solve();
    // Every label is written below.
    VArray labels = VArray::uninitialised_array(n, 1, 1);
    for (int i = 0; i < n; ++i)
        labels.set(i, flow->inq_side(i) == VMaxFlowSide::sink ? 0.0 : 1.0);
    return labels;
}

}  // namespace TavikVisionLib
