#pragma once
// VWeightedGraph: a graph with undirected edges of non-negative length and
// vertices that carry the shortest distance from the last start. One
// algorithm: Dijkstra's shortest distances from one vertex, with a binary
// heap of (index, distance) pairs in which stale entries are skipped.
//
// Distances stay on the vertices until the next shortest_path, so a graph
// can be asked from several starts in turn. Vertices are added only through
// VWeightedGraph::add_vertex; the base's edge operations add edges of
// length 0. Refused calls report through VError; nothing throws.

#include "vision/segmentation/graphs/VGraph.h"

namespace TavikVisionLib {

class VWeightedVertex : public VGraphVertex {
public:
    VWeightedVertex(int index, double value) : VGraphVertex(index), value(value) {}
    ~VWeightedVertex() override = default;

    double inq_value() const { return value; }
    double inq_distance() const { return distance; }
    void set_distance(double d) { distance = d; }
    void reserve_edges(int n) { edges.reserve(size_t(n)); }

private:
    double value = 0.0;
    double distance = 0.0;
};

class VWeightedEdge : public VGraphEdge {
public:
    VWeightedEdge(VGraphVertex* first, VGraphVertex* second, double weight)
        : VGraphEdge(first, second, false), weight(weight)
    {
    }
    ~VWeightedEdge() override = default;

    double inq_weight() const { return weight; }
    // The end that is not the given vertex; null after a report for a vertex
    // that is neither end.
    VGraphVertex* inq_other_vertex(const VGraphVertex* vertex) const;

private:
    double weight = 0.0;
};

class VWeightedGraph : public VGraph {
public:
    VWeightedGraph() = default;
    ~VWeightedGraph() override = default;

    // Every base edge operation adds an undirected edge of length 0.
    bool add_undirected_edge(int i, int j, bool directed) override;
    bool add_edge(int i, int j) override { return add_weighted_edge(i, j, 0.0); }
    bool add_directed_edge(int i, int j) override { return add_weighted_edge(i, j, 0.0); }
    // An undirected edge of the given length; both indices in range and
    // different.
    bool add_weighted_edge(int i, int j, double weight);
    bool add_vertex(double value);
    using VGraph::add_vertex;
    // Room for the given numbers of vertices and edges, and for
    // edges_per_vertex edges in the list of every vertex added after.
    void reserve(int no_vertices, int no_edges, int edges_per_vertex);

    // Every vertex's distance from start (+infinity where unreached).
    void shortest_path(int start);
    // Reports once when the distance is +infinity.
    double inq_distance(int i) const;

private:
    int expected_edges_per_vertex = 0;
};

}  // namespace TavikVisionLib
