#include "vision/segmentation/paths/VWeightedGraph.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace TavikVisionLib {

namespace {

struct HeapEntry {
    int vertex;
    double distance;
};

// A binary min-heap over a growing array. An entry moves up only past a
// parent with a strictly larger distance.
class DistanceHeap {
public:
    bool is_empty() const { return entries.empty(); }

    void push(int vertex, double distance)
    {
        entries.push_back({vertex, distance});
        size_t i = entries.size() - 1;
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (!(entries[parent].distance > entries[i].distance))
                break;
            std::swap(entries[parent], entries[i]);
            i = parent;
        }
    }

    HeapEntry pop()
    {
        const HeapEntry top = entries.front();
        entries.front() = entries.back();
        entries.pop_back();
        const size_t n = entries.size();
        size_t i = 0;
        for (;;) {
            const size_t left = 2 * i + 1, right = left + 1;
            size_t least = i;
            if (left < n && entries[left].distance < entries[least].distance)
                least = left;
            if (right < n && entries[right].distance < entries[least].distance)
                least = right;
            if (least == i)
                break;
            std::swap(entries[i], entries[least]);
            i = least;
        }
        return top;
    }

private:
    std::vector<HeapEntry> entries;
};

}  // namespace

VGraphVertex* VWeightedEdge::inq_other_vertex(const VGraphVertex* vertex) const
{
    if (vertex == from)
        return to;
    if (vertex == to)
        return from;
    VError("VWeightedEdge::inq_other_vertex -- p_vertex is not associated with this edge. Returning NULL\n");
    return nullptr;
}

bool VWeightedGraph::add_undirected_edge(int i, int j, bool)
{
    return add_weighted_edge(i, j, 0.0);
}

bool VWeightedGraph::add_weighted_edge(int i, int j, double weight)
{
    const int n = inq_no_vertices();
    if (i < 0 || j < 0 || i >= n || j >= n) {
        VError("VWeightedGraph::add_undirected_edge -- vertex indices are out of range\n");
        return false;
    }
    if (i == j) {
        VError("VWeightedGraph::add_undirected_edge -- vertex indices are the same \n");
        return false;
    }
    VWeightedEdge* edge = new VWeightedEdge(vertices[i], vertices[j], weight);
    edges.push_back(edge);
    vertices[i]->add_edge(edge);
    vertices[j]->add_edge(edge);
    return true;
}

bool VWeightedGraph::add_vertex(double value)
{
    VWeightedVertex* vertex = new VWeightedVertex(inq_no_vertices(), value);
    vertex->reserve_edges(expected_edges_per_vertex);
    vertices.push_back(vertex);
    return true;
}

void VWeightedGraph::reserve(int no_vertices, int no_edges, int edges_per_vertex)
{
    vertices.reserve(size_t(std::max(0, no_vertices)));
    edges.reserve(size_t(std::max(0, no_edges)));
    expected_edges_per_vertex = std::max(0, edges_per_vertex);
}

void VWeightedGraph::shortest_path(int start)
{
    const double infinity = std::numeric_limits<double>::infinity();
    for (VGraphVertex* v : vertices) {
        v->set_visited(false);
        v->set_marked(false);
        static_cast<VWeightedVertex*>(v)->set_distance(infinity);
    }
    if (start < 0 || start >= inq_no_vertices()) {
        VError("VWeightedGraph::shortest_path -- starting_id is out of range");
        return;
    }
    DistanceHeap heap;
    heap.push(start, 0.0);
    static_cast<VWeightedVertex*>(vertices[start])->set_distance(0.0);
    while (!heap.is_empty()) {
        const HeapEntry top = heap.pop();
        VWeightedVertex* v = static_cast<VWeightedVertex*>(vertices[top.vertex]);
        if (v->is_visited())
            continue;
        v->set_visited(true);
        if (v->inq_distance() != top.distance)
            VError("VWeightedGraph::shortest_path -- Something went wrong here\n");
        for (VGraphEdge* e : v->inq_edge_list()) {
            const VWeightedEdge* edge = static_cast<const VWeightedEdge*>(e);
            VWeightedVertex* u = static_cast<VWeightedVertex*>(edge->inq_other_vertex(v));
            const double sum = top.distance + edge->inq_weight();
            if (!u->is_visited() && u->inq_distance() > sum) {
                u->set_distance(sum);
                heap.push(u->inq_id(), sum);
            }
        }
    }
}

double VWeightedGraph::inq_distance(int i) const
{
    const VWeightedVertex* v = static_cast<const VWeightedVertex*>(inq_vertex(i));
    if (v == nullptr)
        return std::numeric_limits<double>::infinity();
    const double d = v->inq_distance();
    if (std::isinf(d))
        VError("TavikVisionLib::VWeightedGraph::inq_distance -- distance at this node is Inf \n");
    return d;
}

}  // namespace TavikVisionLib
