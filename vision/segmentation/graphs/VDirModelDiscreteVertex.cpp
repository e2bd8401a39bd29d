/*
 * Holds one variable's table of log-probabilities and reads it by the variable's own state and its
 * parents' states. The constructors with parents go through take_table, which accepts a table only
 * if its dimensions match the parents; a refused table leaves 0 states and an empty table. Reads
 * with parent states go through inq_log_prob_column, which checks those states and fills the
 * column entry by entry. The edge constructor enters the edge into both end vertices, and the
 * parent and child edge lists are filtered from there.
 */
#include "vision/segmentation/graphs/VDirModelDiscreteVertex.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

namespace {

// Indexed by the number of parents less one, so the array covers one to three parents.
const char* const table_size_texts[3] = {
    "VDirModelDiscreteVertex::VDirModelDiscreteVertex(parent, log_prob -- probability table is wrong size\n",
    "VDirModelDiscreteVertex::VDirModelDiscreteVertex(parent, parent, log_prob -- probability table is wrong size\n",
    "VDirModelDiscreteVertex::VDirModelDiscreteVertex(parent, parent, parent, log_prob -- probability table is wrong "
    "size\n"};

}  // namespace

VDirModelDiscreteVertex::VDirModelDiscreteVertex(int n)
    : n_states(n), log_prob(VArray::zeros_array(n, 1, 1))
{
}

VDirModelDiscreteVertex::VDirModelDiscreteVertex(const VArray& prior)
{
    if (prior.inq_is_empty() || !prior.inq_is_vector()) {
        VError("VDirModelDiscreteVertex::VDirModelDiscreteVertex(VArray) - prior probabilities must take vector input");
        return;
    }
    // The prior keeps the shape it came in, row or column, which is why entry reads a root by
    // linear position.
    n_states = prior.inq_count();
    log_prob = prior;
}

VDirModelDiscreteVertex::VDirModelDiscreteVertex(const VDirModelDiscreteVertex* parent, const VArray& table)
{
    take_table(table, {parent});
}

VDirModelDiscreteVertex::VDirModelDiscreteVertex(const VDirModelDiscreteVertex* parent1,
                                                 const VDirModelDiscreteVertex* parent2, const VArray& table)
{
    take_table(table, {parent1, parent2});
}

VDirModelDiscreteVertex::VDirModelDiscreteVertex(const VDirModelDiscreteVertex* parent1,
                                                 const VDirModelDiscreteVertex* parent2,
                                                 const VDirModelDiscreteVertex* parent3, const VArray& table)
{
    take_table(table, {parent1, parent2, parent3});
}

bool VDirModelDiscreteVertex::take_table(const VArray& table,
                                         const std::vector<const VDirModelDiscreteVertex*>& parents)
{
    // Parent k indexes dimension k + 1 (columns, layers, fourth).
    const int n_parents = int(parents.size());
    // A 4-state child of parents with 3 and 2 states needs a 4 x 3 x 2 table. The members are
    // assigned only after every test has passed, so a refused table leaves the defaults.
    bool fits = !table.inq_is_empty() && table.inq_no_dims() <= n_parents + 1;
    for (int k = 0; fits && k < n_parents; ++k)
        fits = parents[size_t(k)] != nullptr && table.inq_size(k + 1) == parents[size_t(k)]->inq_n_states();
    if (!fits) {
        VError("%s", table_size_texts[n_parents - 1]);
        return false;
    }
    n_states = table.inq_no_rows();
    observed = n_states == 1;
    log_prob = table;
    return true;
}

double VDirModelDiscreteVertex::entry(int state, const std::vector<int>& parent_states) const
{
    // A root's prior may be a row or a column: read it linearly.
    if (parent_states.empty())
        return unsigned(state) < unsigned(log_prob.inq_count()) ? log_prob.inq(state) : 0.0;
    // The own state is subscript 0 and the parents follow in order, the layout that take_table
    // checked; at most five dimensions are read.
    std::vector<int> subscripts{state};
    subscripts.insert(subscripts.end(), parent_states.begin(), parent_states.end());
    for (size_t d = 0; d < subscripts.size(); ++d)
        if (d >= 5 || unsigned(subscripts[d]) >= unsigned(log_prob.inq_size(int(d))))
            return 0.0;
    return log_prob.inq(log_prob.inq_linear_index(subscripts));
}

VArray VDirModelDiscreteVertex::inq_log_prob_column(const std::vector<int>& parent_states) const
{
    // A parent state out of range gives an empty column, which callers have to expect: pick turns
    // it into a second report and -1e30. At most four parent states fit beside the own state.
    for (size_t k = 0; k < parent_states.size(); ++k)
        if (k >= 4 || unsigned(parent_states[k]) >= unsigned(log_prob.inq_size(int(k) + 1))) {
            VError("VDirModelDiscreteVertex::inq_log_prob_column -- parent states are out of range\n");
            return VArray();
        }
    VArray column = VArray::zeros_array(n_states, 1, 1);
    for (int state = 0; state < n_states; ++state)
        column.set(state, entry(state, parent_states));
    return column;
}

namespace {

double pick(const VArray& column, int state)
{
    if (unsigned(state) >= unsigned(column.inq_count())) {
        VError("VDirModelDiscreteVertex::inq_log_prob -- state is out of range\n");
        return -1e30;
    }
    return column.inq(state);
}

}  // namespace

double VDirModelDiscreteVertex::inq_log_prob(int state, int s1) const
{
    // Builds the whole column to read one entry, so a caller that needs several states for the
    // same parents does better with inq_log_prob_column.
    return pick(inq_log_prob_column({s1}), state);
}

double VDirModelDiscreteVertex::inq_log_prob(int state, int s1, int s2) const
{
    return pick(inq_log_prob_column({s1, s2}), state);
}

double VDirModelDiscreteVertex::inq_log_prob(int state, int s1, int s2, int s3) const
{
    return pick(inq_log_prob_column({s1, s2, s3}), state);
}

std::vector<VGraphEdge*> VDirModelDiscreteVertex::inq_parent_edges() const
{
    std::vector<VGraphEdge*> list;
    for (VGraphEdge* e : edges)
        if (e->inq_to_vertex() == this)
            list.push_back(e);
    return list;
}

std::vector<VGraphEdge*> VDirModelDiscreteVertex::inq_child_edges() const
{
    std::vector<VGraphEdge*> list;
    for (VGraphEdge* e : edges)
        if (e->inq_from_vertex() == this)
            list.push_back(e);
    return list;
}

VDirModelDiscreteEdge::VDirModelDiscreteEdge(VDirModelDiscreteVertex* parent, VDirModelDiscreteVertex* child)
    : VGraphEdge(parent, child, true)
{
    // Both ends are dereferenced, so neither may be null. The child's list receives its parent
    // edges in the order of construction, which has to follow the table's dimensions.
    parent->add_edge(this);
    child->add_edge(this);
}

}  // namespace TavikVisionLib
