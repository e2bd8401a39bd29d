/*
 * Keeps a graph as two lists, vertices and edges, with the same edge objects also entered in the
 * lists of the vertices they join. The graph owns both kinds of object and deletes them when
 * cleared; a vertex only refers to its edges. Vertex queries walk the vertex's own edge list and
 * compare ids, while the graph calls take positions, so the two agree as long as a vertex's id
 * equals its position; adding, appending and permuting set it so. The distance and tree searches
 * share the visited flags stored in the vertices, so each clears them first and leaves its own
 * traces behind.
 */
#include "vision/segmentation/graphs/VGraph.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <deque>

namespace TavikVisionLib {

namespace {

// The vertices of a list of references whose visited flag is clear.
int count_unvisited(const std::vector<VGraphVertex*>& list)
{
    int n = 0;
    for (const VGraphVertex* v : list)
        n += v->is_visited() ? 0 : 1;
    return n;
}

// Accepts the edge in either orientation, so direction plays no part in the match. The numbers
// compared are vertex ids, not list positions.
bool joins(const VGraphEdge* e, int a, int b)
{
    const int f = e->inq_from_id(), t = e->inq_to_id();
    return (f == a || t == a) && (f == b || t == b);
}

}  // namespace

// ---- VGraphVertex --------------------------------------------------------

VGraphVertex* VGraphVertex::clone() const
{
    VGraphVertex* copy = new VGraphVertex(id);
    copy->visited = visited;
    copy->marked = marked;
    // The copy gets as many empty slots as there are edges here. VGraph::copy_to later puts the
    // copied edges into the same slots, which keeps the edge order; until then the slots are null
    // and must not be followed.
    copy->edges.assign(edges.size(), nullptr);
    return copy;
}

VGraphEdge* VGraphVertex::inq_edge(int index) const
{
    // The cast turns a negative index into a very large number, so -1 fails the same single
    // comparison as an index past the end.
    if (unsigned(index) >= edges.size()) {
        VError("VGraphVertex::inq_edge -- index is out of range\n");
        return nullptr;
    }
    return edges[index];
}

// Overwrites an existing slot and never lengthens the list. The previous pointer is dropped
// without being deleted, as the graph owns the edges.
void VGraphVertex::set_edge(int index, VGraphEdge* edge)
{
    if (unsigned(index) >= edges.size()) {
        VError("VGraphVertex::set_edge -- index is out of range\n");
        return;
    }
    edges[index] = edge;
}

int VGraphVertex::inq_edge_index(const VGraphEdge* edge) const
{
    const auto it = std::find(edges.begin(), edges.end(), edge);
    return it == edges.end() ? -1 : int(it - edges.begin());
}

// Takes the edge out of this vertex's list only; the edge object lives on and its other end still
// lists it. Later edges move down one place, so edge indices taken before the call may no longer
// hold. An edge that is not listed is ignored.
void VGraphVertex::remove_edge(const VGraphEdge* edge)
{
    const auto it = std::find(edges.begin(), edges.end(), edge);
    if (it != edges.end())
        edges.erase(it);
}

// Goes by the stored from and to ends and does not look at the directed flag, so an undirected
// edge stored as 0 to 1 makes 1 a child of 0. Edges without a to vertex are skipped, and a child
// joined by two edges appears twice.
std::vector<VGraphVertex*> VGraphVertex::inq_children() const
{
    std::vector<VGraphVertex*> list;
    for (const VGraphEdge* e : edges)
        if (e->inq_from_id() == id && e->inq_to_vertex() != nullptr)
            list.push_back(e->inq_to_vertex());
    return list;
}

std::vector<VGraphVertex*> VGraphVertex::inq_parents() const
{
    std::vector<VGraphVertex*> list;
    for (const VGraphEdge* e : edges)
        if (e->inq_to_id() == id && e->inq_from_vertex() != nullptr)
            list.push_back(e->inq_from_vertex());
    return list;
}

std::vector<int> VGraphVertex::inq_parent_ids() const
{
    std::vector<int> ids;
    for (const VGraphVertex* v : inq_parents())
        ids.push_back(v->inq_id());
    return ids;
}

std::vector<VGraphVertex*> VGraphVertex::inq_neighbours() const
{
    // Terminal links of the s-t graph have one end only; they name no
    // neighbour.
    std::vector<VGraphVertex*> list;
    list.reserve(edges.size());
    for (const VGraphEdge* e : edges) {
        VGraphVertex* other = inq_other_vertex(e);
        if (other != nullptr)
            list.push_back(other);
    }
    return list;
}

// An undirected edge counts as leaving both of its ends, so it is returned here and by
// inq_in_edges alike.
std::vector<VGraphEdge*> VGraphVertex::inq_out_edges() const
{
    std::vector<VGraphEdge*> list;
    for (VGraphEdge* e : edges)
        if (!e->is_directed() || e->inq_from_id() == id)
            list.push_back(e);
    return list;
}

std::vector<VGraphEdge*> VGraphVertex::inq_in_edges() const
{
    std::vector<VGraphEdge*> list;
    for (VGraphEdge* e : edges)
        if (!e->is_directed() || e->inq_to_id() == id)
            list.push_back(e);
    return list;
}

// Undirected edges are left out, unlike in inq_in_edges. A directed edge in this list that does
// not start here must end here, which is why testing the from end is enough.
int VGraphVertex::inq_no_directed_in_edges() const
{
    int n = 0;
    for (const VGraphEdge* e : edges)
        n += (e->is_directed() && e->inq_from_id() != id) ? 1 : 0;
    return n;
}

int VGraphVertex::inq_no_directed_out_edges() const
{
    int n = 0;
    for (const VGraphEdge* e : edges)
        n += (e->is_directed() && e->inq_to_id() != id) ? 1 : 0;
    return n;
}

int VGraphVertex::inq_no_unvisited_children() const
{
    return count_unvisited(inq_children());
}

int VGraphVertex::inq_no_unvisited_parents() const
{
    return count_unvisited(inq_parents());
}

int VGraphVertex::inq_no_unvisited_neighbours() const
{
    return count_unvisited(inq_neighbours());
}

// The edge must be one of this vertex's own: when its from id is not this id, the from vertex is
// returned without checking the to end. The result is null where that end is missing.
VGraphVertex* VGraphVertex::inq_other_vertex(const VGraphEdge* edge) const
{
    return edge->inq_from_id() == id ? edge->inq_to_vertex() : edge->inq_from_vertex();
}

// ---- VGraphEdge ----------------------------------------------------------

VGraphEdge* VGraphEdge::clone() const
{
    // The ends stay null because the matching vertex copies are known only to the caller;
    // VGraph::copy_to fills them in.
    VGraphEdge* copy = new VGraphEdge(nullptr, nullptr, directed);
    copy->marked = is_marked();
    return copy;
}

void VGraphEdge::init(VGraphVertex* new_from, VGraphVertex* new_to, bool is_directed)
{
    from = new_from;
    to = new_to;
    directed = is_directed;
    marked = false;
}

namespace {

// Follows the vertex's edge order. At a vertex with two edges this is the continuation of a path;
// with more, only the first edge differing from the given one is ever returned. Null means a
// missing vertex or a dead end.
VGraphEdge* first_other_edge(const VGraphVertex* vertex, const VGraphEdge* edge)
{
    if (vertex == nullptr)
        return nullptr;
    for (VGraphEdge* e : vertex->inq_edge_list())
        if (e != edge)
            return e;
    return nullptr;
}

}  // namespace

VGraphEdge* VGraphEdge::inq_next_edge_at_to() const
{
    return first_other_edge(to, this);
}

VGraphEdge* VGraphEdge::inq_next_edge_at_from() const
{
    return first_other_edge(from, this);
}

// ---- VGraph --------------------------------------------------------------

VGraph::~VGraph()
{
    clear();
}

VGraph* VGraph::clone() const
{
    VGraph* copy = new VGraph;
    copy_to(*copy);
    return copy;
}

// Deletes what both lists hold, including objects handed over through append_vertex and
// append_edge, so pointers to them kept elsewhere are invalid afterwards.
void VGraph::clear()
{
    for (VGraphEdge* e : edges)
        delete e;
    edges.clear();
    for (VGraphVertex* v : vertices)
        delete v;
    vertices.clear();
}

void VGraph::clear_edge_marks()
{
    for (VGraphEdge* e : edges)
        e->set_marked(false);
}

// The directed argument decides the kind of edge, whatever the method's name says. One edge object
// is entered in the graph's list and in both vertices' lists. Self-loops are refused, but a second
// edge between the same pair is accepted.
bool VGraph::add_undirected_edge(int i, int j, bool directed)
{
    const unsigned n = unsigned(vertices.size());
    if (unsigned(i) >= n || unsigned(j) >= n) {
        VError("VGraph::add_undirected_edge -- vertex indices are out of range\n");
        return false;
    }
    if (i == j) {
        VError("VGraph::add_undirected_edge -- vertex indices are the same \n");
        return false;
    }
    VGraphEdge* e = new VGraphEdge(vertices[i], vertices[j], directed);
    edges.push_back(e);
    vertices[i]->add_edge(e);
    vertices[j]->add_edge(e);
    return true;
}

bool VGraph::add_vertex()
{
    vertices.push_back(new VGraphVertex(int(vertices.size())));
    return true;
}

bool VGraph::add_vertices(int n)
{
    // Grown at least twofold, so that adding a few at a time stays linear.
    if (n > 0 && vertices.size() + size_t(n) > vertices.capacity())
        vertices.reserve(std::max(vertices.size() + size_t(n), 2 * vertices.size()));
    for (int k = 0; k < n; ++k)
        add_vertex();
    return true;
}

// The graph takes ownership, and the vertex's previous id is replaced by its position in the list.
bool VGraph::append_vertex(VGraphVertex* vertex)
{
    vertex->set_id(int(vertices.size()));
    vertices.push_back(vertex);
    return true;
}

// Only the graph's list and ownership change; the end vertices are not told, so the caller has to
// enter the edge in their lists for neighbour queries to see it.
bool VGraph::append_edge(VGraphEdge* edge)
{
    edges.push_back(edge);
    return true;
}

// Removes the first edge in vertex i's order that joins the two, in either direction; parallel
// edges stay. No such edge is not an error.
void VGraph::remove_edge(int i, int j)
{
    if (unsigned(i) >= vertices.size() || unsigned(j) >= vertices.size()) {
        VError("VGraph::remove_edge -- vertex indices are out of range\n");
        return;
    }
    const std::vector<VGraphEdge*> list = vertices[i]->inq_edges();
    const auto found = std::find_if(list.begin(), list.end(), [&](const VGraphEdge* e) { return joins(e, i, j); });
    if (found == list.end())
        return;
    VGraphEdge* edge = *found;
    // The pointer has to leave the graph's list and both vertices' lists before the delete, or
    // they would keep a dangling entry.
    edges.erase(std::remove(edges.begin(), edges.end(), edge), edges.end());
    vertices[i]->remove_edge(edge);
    vertices[j]->remove_edge(edge);
    delete edge;
}

VGraphVertex* VGraph::inq_vertex(int index) const
{
    if (unsigned(index) >= vertices.size()) {
        VError("VGraph::inq_vertex -- index is out of range\n");
        return nullptr;
    }
    return vertices[index];
}

VGraphEdge* VGraph::inq_edge(int index) const
{
    if (unsigned(index) >= edges.size()) {
        VError("VGraph::inq_edge -- index is out of range\n");
        return nullptr;
    }
    return edges[index];
}

int VGraph::inq_edge_index(const VGraphEdge* edge) const
{
    const auto it = std::find(edges.begin(), edges.end(), edge);
    return it == edges.end() ? -1 : int(it - edges.begin());
}

std::vector<VGraphVertex*> VGraph::inq_neighbours(int index) const
{
    const VGraphVertex* v = inq_vertex(index);
    if (v == nullptr)
        return {};
    return v->inq_neighbours();
}

// Breadth-first search: level_list holds the vertices at the current distance and next those one
// step further. Edge direction is ignored, and unreachable vertices keep -1. On the path 0-1-2
// with an isolated vertex 3, starting from 0 gives 0, 1, 2, -1.
VArray VGraph::inq_distance_array(int index)
{
    const int n = inq_no_vertices();
    if (unsigned(index) >= unsigned(n)) {
        VError("VGraph::inq_distance_array -- index out of range\n");
        return VArray();
    }
    VArray distance = VArray::ones_array(1, n, 1) * -1.0;
    clear_visited();
    std::vector<VGraphVertex*> level_list{vertices[index]};
    vertices[index]->set_visited(true);
    for (int level = 0; !level_list.empty(); ++level) {
        std::vector<VGraphVertex*> next;
        for (const VGraphVertex* v : level_list) {
            if (unsigned(v->inq_id()) < unsigned(n))
                distance.set(v->inq_id(), level);
            for (VGraphVertex* w : v->inq_neighbours())
                if (!w->is_visited()) {
                    // Flagged when listed rather than when expanded, so a vertex reached from two
                    // vertices of one level enters next once.
                    w->set_visited(true);
                    next.push_back(w);
                }
        }
        level_list.swap(next);
    }
    return distance;
}

// An undirected graph passes when it has no cycle, so forests and the empty graph pass too. In the
// triangle 0-1, 1-2, 0-2 the first two edges taken reach 1 and 2; edge 1-2 then finds both ends
// visited and the result is false. A pair of parallel edges fails the same way.
bool VGraph::is_tree()
{
    clear_visited();
    const size_t n = vertices.size();
    size_t count = 0, scan = 0;
    std::deque<VGraphEdge*> queue;
    // The edge used to arrive is passed as taken and not queued again; otherwise an undirected
    // edge would be met from its far end with both ends visited and look like a cycle.
    auto visit = [&](VGraphVertex* v, const VGraphEdge* taken) {
        v->set_visited(true);
        ++count;
        // Its out-edges; terminal links join no two vertices.
        for (VGraphEdge* e : v->inq_edge_list())
            if (e != taken && (!e->is_directed() || e->inq_from_id() == v->inq_id()) &&
                e->inq_from_vertex() != nullptr && e->inq_to_vertex() != nullptr)
                queue.push_back(e);
    };
    while (count < n) {
        // Finds the start of the next component. As count is below n an unvisited vertex exists,
        // and since flags are not cleared during the search, scan never has to go back.
        while (vertices[scan]->is_visited())
            ++scan;
        visit(vertices[scan], nullptr);
        while (!queue.empty()) {
            VGraphEdge* e = queue.front();
            queue.pop_front();
            VGraphVertex* from = e->inq_from_vertex();
            VGraphVertex* to = e->inq_to_vertex();
            if (from->is_visited() && to->is_visited())
                return false;
            // A queued edge comes from a visited vertex, so exactly one end is new here.
            visit(from->is_visited() ? to : from, e);
        }
    }
    return true;
}

void VGraph::clear_visited()
{
    for (VGraphVertex* v : vertices)
        v->set_visited(false);
}

void VGraph::clear_vertex_marks()
{
    for (VGraphVertex* v : vertices)
        v->set_marked(false);
}

namespace {

// Whether order is a row or column of n entries holding each of 0 .. n-1
// once; the two reports differ only in the caller's text.
bool is_permutation_vector(const VArray& order, int n, const char* shape_text, const char* values_text)
{
    if (order.inq_is_empty() || !order.inq_is_vector() || order.inq_count() != n) {
        VError("%s", shape_text);
        return false;
    }
    std::vector<char> seen(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const double v = order.inq(i);
        // Written as a negated range test so that NaN is rejected too. With n entries in range and
        // no repeats, every value from 0 to n - 1 must occur.
        if (!(v >= 0.0 && v < double(n)) || seen[size_t(v)]) {
            VError("%s", values_text);
            return false;
        }
        seen[size_t(v)] = 1;
    }
    return true;
}

}  // namespace

// Entry i is the new position of vertex i. The order 2, 0, 1 is inverted to 1, 2, 0 and handed to
// permute_inverse, which puts old vertex 0 at position 2.
bool VGraph::permute(const VArray& order)
{
    const int n = inq_no_vertices();
    if (!is_permutation_vector(order, n, "VGraph::permute -- input must be vector with length of #vertices\n",
                               "VGraph::permute -- input must be a permutation of 0 to #vertices - 1\n"))
        return false;
    VArray inverse = VArray::zeros_array(order);
    for (int i = 0; i < n; ++i)
        inverse.set(int(order.inq(i)), i);
    return permute_inverse(inverse);
}

// Entry i names the old position of the vertex that moves to position i. Ids are renumbered to
// match, and edges need no relinking because they point to the vertex objects. Edge marks are
// cleared; visited flags and vertex marks stay with their vertices.
bool VGraph::permute_inverse(const VArray& order)
{
    const int n = inq_no_vertices();
    if (!is_permutation_vector(order, n, "VGraph::permute inverse-- input must be vector with length of #vertices\n",
                               "VGraph::permute inverse-- input must be a permutation of 0 to #vertices - 1\n"))
        return false;
    std::vector<VGraphVertex*> reordered(size_t(n), nullptr);
    for (int i = 0; i < n; ++i) {
        reordered[size_t(i)] = vertices[size_t(order.inq(i))];
        reordered[size_t(i)]->set_id(i);
    }
    for (VGraphEdge* e : edges)
        e->set_marked(false);
    vertices.swap(reordered);
    return true;
}

void VGraph::copy_to(VGraph& target) const
{
    // Copying onto itself would otherwise clear the source before it is read.
    if (&target == this)
        return;
    target.clear();
    int largest = 0;
    for (const VGraphVertex* v : vertices) {
        target.vertices.push_back(v->clone());
        largest = std::max(largest, v->inq_id());
    }
    // Maps ids to list positions, so the copy does not rely on the two being equal. Ids 5 and 2
    // give a table of six entries with position[5] = 0, position[2] = 1 and -1 elsewhere.
    std::vector<int> position(size_t(largest) + 1, -1);
    for (size_t p = 0; p < vertices.size(); ++p)
        if (vertices[p]->inq_id() >= 0)
            position[size_t(vertices[p]->inq_id())] = int(p);
    auto copy_of = [&](const VGraphVertex* v) -> VGraphVertex* {
        if (v == nullptr || v->inq_id() < 0 || position[size_t(v->inq_id())] < 0)
            return nullptr;
        return target.vertices[size_t(position[size_t(v->inq_id())])];
    };
    for (const VGraphEdge* e : edges) {
        VGraphEdge* copy = e->clone();
        VGraphVertex* from = copy_of(e->inq_from_vertex());
        VGraphVertex* to = copy_of(e->inq_to_vertex());
        copy->set_from_vertex(from);
        copy->set_to_vertex(to);
        target.edges.push_back(copy);
        // The copied edge goes into the slot its original has at that vertex, so edge order is
        // preserved. An end that is null in the source stays null and fills no slot.
        if (from != nullptr)
            from->set_edge(e->inq_from_vertex()->inq_edge_index(e), copy);
        if (to != nullptr)
            to->set_edge(e->inq_to_vertex()->inq_edge_index(e), copy);
    }
}

}  // namespace TavikVisionLib
