// The placement grid: every operation of the net sits in one cell of rows
// and columns, data flowing downwards. The net keeps the layout tidy by
// itself: a new operation takes the first free cell of its row, a consumer
// always stays below its source, and an operation whose only input gets
// connected moves under its source.

#include "operations/core/net/OperationNet.h"
#include "operations/core/net/PlacementWork.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace {

std::atomic<int64_t> placements_made{0};

// One operation put down in a cell.
void count_placement()
{
    placements_made.fetch_add(1, std::memory_order_relaxed);
}

// Frees the cell that holds op. A placement set from elsewhere (a file, a
// copy) may name a cell that belongs to another operation: that one keeps
// its cell, and op's real cell, if it has one, is found and freed instead.
void free_cell_of(PlacementGrid& grid, PixelMapOperation* op, const ZIntPoint& placement)
{
    if (grid.at(placement.y, placement.x) == op)
        grid.set(placement.y, placement.x, nullptr);
    else
        grid.remove(op);
}

} // namespace

int64_t inq_placements_made()
{
    return placements_made.load(std::memory_order_relaxed);
}

void OperationNet::place_operation(PixelMapOperation* op, int y, int x, bool find_free)
{
    if (!op)
        return;
    // Each push moves the next operation of a chain by calling back in here,
    // so a long chain (from a file, say) would nest once per operation. Past
    // a depth no hand-made net reaches, a push no longer pushes on: the
    // operation takes the first free cell from the one asked for, and its
    // consumers stay where they are. The layout is then less tidy, but every
    // operation still has a cell of its own and the stack stays shallow.
    if (placement_depth >= max_placement_depth)
        find_free = true;
    const bool push_on = placement_depth < max_placement_depth;
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } depth_guard(placement_depth);

    begin_change();
    const ZIntPoint old = op->inq_placement();

    // Rows are created up to the row asked for, so a huge coordinate (from
    // a damaged file, say) is clamped to the grid's extent.
    const int last = max_grid_extent - 1;
    y = std::clamp(y, 0, last);
    x = std::clamp(x, 0, last);

    if (old.x != -1 && old.y != -1 && op->inq_net_link() == this)
        free_cell_of(placement_grid, op, old);
    // A nested placement below may move op itself, even back into its old
    // cell; comparing cells would miss that and leave op in two cells, so
    // every put-down is stamped and the stamps are compared instead.
    const quint64 stamp_before = placement_stamps.value(op, 0);

    // Row y gets a free cell at or after x (rows never pass the last column).
    auto extend = [this, last](int row_index, int wanted) {
        const int length = row_index < placement_grid.size() ? placement_grid[row_index].size() : 0;
        placement_grid.extend(row_index, std::min(std::max(length + 1, wanted), last + 1));
    };
    extend(y, x + 1);

    // Consumers stay strictly below their source.
    auto push_consumers_below = [this, op, push_on](int row_index) {
        if (!push_on)
            return;
        const std::vector<OutputWatcher> consumers = op->inq_watchers(0);
        for (const OutputWatcher& w : consumers) {
            PixelMapOperation* c = w.operation;
            if (c && c->inq_net_link() == this && c->inq_placement().y <= row_index)
                place_operation(c, row_index + 1, c->inq_placement().x, false);
        }
    };
    push_consumers_below(y);

    if (find_free) {
        const int first_row = y;
        for (;;) {
            x = placement_grid.first_free(y, x);
            if (x <= last)
                break;
            // Only a row filled to the last column gets here: go on below.
            y = y < last ? y + 1 : 0;
            x = 0;
            extend(y, 1);
        }
        extend(y, x + 1);
        if (y != first_row)
            push_consumers_below(y);
    } else {
        PixelMapOperation* occupant = placement_grid.at(y, x);
        if (occupant && occupant != op) {
            // At the last column the occupant makes room downwards instead.
            if (x < last)
                place_operation(occupant, y, x + 1, false);
            else if (y < last)
                place_operation(occupant, y + 1, x, false);
            else
                place_operation(occupant, 0, 0, true);
        }
    }

    // A nested placement above moved op itself (op consumed the operation
    // that was pushed away); it stays where that put it, and that placement
    // already moved op's first consumer along, which must not move twice.
    const bool moved_by_nested = placement_stamps.value(op, 0) != stamp_before;
    if (moved_by_nested) {
        const ZIntPoint nested = op->inq_placement();
        y = nested.y;
        x = nested.x;
    }

    extend(y, x + 1);
    placement_grid.set(y, x, op);
    count_placement();
    const int dy = moved_by_nested || old.y == -1 ? 0 : y - old.y;
    const int dx = moved_by_nested || old.x == -1 ? 0 : x - old.x;
    op->set_placement(ZIntPoint(x, y));
    placement_stamps.insert(op, ++placement_stamp_counter);

    // The first consumer follows a sideways move of its source, unless it
    // already stands in the source's column.
    if (push_on && (dy != 0 || dx != 0) && !op->inq_watchers(0).empty()) {
        PixelMapOperation* first = op->inq_watchers(0).front().operation;
        if (first && first->inq_placement().x != x && first->inq_net_link() == this)
            place_operation(first, first->inq_placement().y, first->inq_placement().x + dx, false);
    }

    placement_pending = true;
    end_change();
}

void OperationNet::note_input_connection(PixelMapOperation* op, int input, PixelMapOperation*, int,
                                         PixelMapOperation* new_source, int new_output)
{
    if (!op)
        return;
    begin_change();
    bool other_input_connected = false;
    for (int k = 0; k < op->inq_max_n_inputs(); ++k)
        if (k != input && op->inq_input_source(k))
            other_input_connected = true;

    if (!other_input_connected && new_source && !is_link_placement_suspended()) {
        int rank = 0;
        for (int o = 0; o < new_output; ++o)
            rank += static_cast<int>(new_source->inq_watchers(o).size());
        for (const OutputWatcher& w : new_source->inq_watchers(new_output)) {
            if (w.operation == op)
                break;
            ++rank;
        }
        const ZIntPoint s = new_source->inq_placement();
        place_operation(op, s.y + 1, s.x + rank, false);
    }

    topology_pending = true;
    end_change();
}

void OperationNet::set_link_placement_suspended(bool suspended)
{
    link_placement_suspensions += suspended ? 1 : -1;
    if (link_placement_suspensions < 0)
        link_placement_suspensions = 0;
}

void OperationNet::restore_placements(const QVector<QPair<PixelMapOperation*, ZIntPoint>>& cells)
{
    begin_change();
    const int last = max_grid_extent - 1;
    // Everyone leaves first, so that a stored cell taken for now by another
    // operation of the same file is free again.
    std::set<PixelMapOperation*> leaving;
    for (const auto& entry : cells) {
        PixelMapOperation* op = entry.first;
        if (!op || op->inq_net_link() != this)
            continue;
        leaving.insert(op);
        op->set_placement(ZIntPoint(-1, -1));
    }
    placement_grid.remove(leaving);
    QVector<QPair<PixelMapOperation*, ZIntPoint>> crowded;
    for (const auto& entry : cells) {
        PixelMapOperation* op = entry.first;
        if (!op || op->inq_net_link() != this)
            continue;
        const int y = std::clamp(entry.second.y, 0, last);
        const int x = std::clamp(entry.second.x, 0, last);
        if (placement_grid.at(y, x)) {
            crowded.append(qMakePair(op, ZIntPoint(x, y)));
            continue;
        }
        placement_grid.set(y, x, op);
        op->set_placement(ZIntPoint(x, y));
        count_placement();
    }
    // Two operations stored in one cell come only from a damaged file. The
    // later one takes the next free cell of that row, put down directly like
    // the others: placing it by the grid's rule would push its consumers,
    // and theirs, for each of them, which a file of many such operations
    // turns into a cost that grows with the square of their number.
    for (const auto& entry : crowded) {
        PixelMapOperation* op = entry.first;
        int y = entry.second.y;
        int x = placement_grid.first_free(y, entry.second.x);
        while (x > last) {
            y = y < last ? y + 1 : 0;
            x = placement_grid.first_free(y, 0);
        }
        placement_grid.set(y, x, op);
        op->set_placement(ZIntPoint(x, y));
        placement_stamps.insert(op, ++placement_stamp_counter);
        count_placement();
    }
    placement_pending = true;
    end_change();
}
