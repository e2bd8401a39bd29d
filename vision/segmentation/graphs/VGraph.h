#pragma once
// VGraph: the vision library's general graph, an ordered list of owned
// vertices and an ordered list of owned edges, each edge joining two
// vertices, undirected or directed. It carries no payload of its own: the
// discrete models, the factor graph and the s-t graph derive from it (and
// from its vertex and edge classes) and add theirs.
//
// A vertex's position in the list is its id as long as vertices are only
// added by add_vertex / append_vertex and reordered by permute. Adjacency
// queries compare ids. The visited flags and marks are scratch state of the
// traversals. Refused calls report through VError; nothing throws.

#include "vision/core/array/VArray.h"

#include <memory_resource>
#include <vector>

namespace TavikVisionLib {

class VGraphEdge;

class VGraphVertex {
public:
    // A vertex's edge list lives on the heap, or in storage its graph keeps
    // for the lists of all its vertices and releases only as a whole (the
    // graph then outlives the vertex): an image graph has a list for each
    // of its millions of vertices.
    using EdgeList = std::pmr::vector<VGraphEdge*>;

    VGraphVertex() = default;
    explicit VGraphVertex(int id) : id(id) {}
    VGraphVertex(int id, std::pmr::memory_resource* list_storage) : id(id), edges(list_storage) {}
    VGraphVertex(const VGraphVertex&) = delete;
    VGraphVertex& operator=(const VGraphVertex&) = delete;
    // A plain vertex with the same id and flags and as many (null) edge
    // places; never the payload of a derived vertex.
    virtual VGraphVertex* clone() const;
    virtual ~VGraphVertex() = default;

    int inq_id() const { return id; }
    void set_id(int new_id) { id = new_id; }
    bool is_visited() const { return visited; }
    void set_visited(bool flag) { visited = flag; }
    bool is_marked() const { return marked; }
    void set_marked(bool flag) { marked = flag; }

    std::vector<VGraphEdge*> inq_edges() const { return {edges.begin(), edges.end()}; }
    // The edge list itself, for readers that walk it often.
    const EdgeList& inq_edge_list() const { return edges; }
    int inq_no_edges() const { return int(edges.size()); }
    // Null after a report when the index is out of range.
    VGraphEdge* inq_edge(int index) const;
    void add_edge(VGraphEdge* edge) { edges.push_back(edge); }
    // Room for n edges in the list without growing it.
    void reserve_edges(int n) { edges.reserve(size_t(n > 0 ? n : 0)); }
    void set_edge(int index, VGraphEdge* edge);
    int inq_edge_index(const VGraphEdge* edge) const;
    void remove_edge(const VGraphEdge* edge);

    // Ends of the edges seen from this vertex (by id; the directed flag is
    // not looked at for children and parents).
    std::vector<VGraphVertex*> inq_children() const;
    std::vector<VGraphVertex*> inq_parents() const;
    std::vector<int> inq_parent_ids() const;
    std::vector<VGraphVertex*> inq_neighbours() const;
    std::vector<VGraphEdge*> inq_out_edges() const;
    std::vector<VGraphEdge*> inq_in_edges() const;
    int inq_no_directed_in_edges() const;
    int inq_no_directed_out_edges() const;
    int inq_no_unvisited_children() const;
    int inq_no_unvisited_parents() const;
    int inq_no_unvisited_neighbours() const;
    // The end of the edge that is not this vertex.
    VGraphVertex* inq_other_vertex(const VGraphEdge* edge) const;

protected:
    int id = 0;
    EdgeList edges;
    bool visited = false;
    bool marked = false;
};

class VGraphEdge {
public:
    VGraphEdge() = default;
    VGraphEdge(VGraphVertex* from, VGraphVertex* to, bool directed) : from(from), to(to), directed(directed) {}
    VGraphEdge(const VGraphEdge&) = delete;
    VGraphEdge& operator=(const VGraphEdge&) = delete;
    // A plain edge with the same flags and no ends.
    virtual VGraphEdge* clone() const;
    virtual ~VGraphEdge() = default;
    virtual void set_marked(bool flag) { marked = flag; }
    virtual bool is_marked() const { return marked; }

    void init(VGraphVertex* new_from, VGraphVertex* new_to, bool is_directed);
    bool is_directed() const { return directed; }
    VGraphVertex* inq_from_vertex() const { return from; }
    VGraphVertex* inq_to_vertex() const { return to; }
    // -1 for a missing end.
    int inq_from_id() const { return from != nullptr ? from->inq_id() : -1; }
    int inq_to_id() const { return to != nullptr ? to->inq_id() : -1; }
    void set_from_vertex(VGraphVertex* vertex) { from = vertex; }
    void set_to_vertex(VGraphVertex* vertex) { to = vertex; }
    VGraphEdge* inq_next_edge_at_to() const;
    VGraphEdge* inq_next_edge_at_from() const;

protected:
    // The flags after the pointers: a derived edge's first members fill the
    // space behind them (an image graph has millions of edges).
    VGraphVertex* from = nullptr;
    VGraphVertex* to = nullptr;
    bool directed = false;
    bool marked = false;
};

class VGraph {
public:
    VGraph() = default;
    VGraph(const VGraph&) = delete;
    VGraph& operator=(const VGraph&) = delete;
    // A plain graph with a copy of the structure; the caller owns it.
    virtual VGraph* clone() const;
    virtual ~VGraph();
    virtual void clear_edge_marks();
    virtual bool add_undirected_edge(int i, int j, bool directed);
    virtual bool add_edge(int i, int j) { return add_undirected_edge(i, j, false); }
    virtual bool add_directed_edge(int i, int j) { return add_undirected_edge(i, j, true); }
    virtual bool add_vertex();

    // Room for the n vertices is made once.
    bool add_vertices(int n);
    // Take ownership; the vertex's id becomes its position.
    bool append_vertex(VGraphVertex* vertex);
    // Take ownership of an edge that is already in its vertices' lists.
    bool append_edge(VGraphEdge* edge);
    // The first edge of vertex i's list joining i and j, taken out and
    // deleted; nothing when there is none.
    void remove_edge(int i, int j);
    // Deletes every edge, then every vertex.
    virtual void clear();

    int inq_no_vertices() const { return int(vertices.size()); }
    int inq_no_edges() const { return int(edges.size()); }
    VGraphVertex* inq_vertex(int index) const;
    VGraphEdge* inq_edge(int index) const;
    int inq_edge_index(const VGraphEdge* edge) const;
    // Empty after the inq_vertex report for an invalid index.
    std::vector<VGraphVertex*> inq_neighbours(int index) const;
    // 1 x n hop counts from one vertex, -1 where it cannot be reached.
    VArray inq_distance_array(int index);
    // True when no undirected cycle exists (forests pass).
    bool is_tree();
    void clear_visited();
    void clear_vertex_marks();
    // Reorder the vertices: the vertex at old position i goes to order[i]
    // (permute), or entry i takes the vertex at old position order[i]
    // (permute_inverse). Only permutations of 0 .. n-1 are taken.
    bool permute(const VArray& order);
    bool permute_inverse(const VArray& order);
    // The target takes a copy of this graph's structure; onto itself it
    // does nothing.
    void copy_to(VGraph& target) const;

protected:
    std::vector<VGraphVertex*> vertices;
    std::vector<VGraphEdge*> edges;
};

}  // namespace TavikVisionLib
