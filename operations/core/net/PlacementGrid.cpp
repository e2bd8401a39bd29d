// The sparse placement grid of an operation net.
#include "operations/core/net/PlacementGrid.h"

#include <iterator>

PixelMapOperation* PlacementRow::value(int x) const
{
    const auto it = taken.find(x);
    return it == taken.end() ? nullptr : it->second;
}

void PlacementRow::take(int x, PixelMapOperation* op)
{
    // Putting another operation into a taken cell only swaps the pointer; the runs change only
    // when a free column becomes taken.
    const bool was_free = taken.find(x) == taken.end();
    taken[x] = op;
    if (!was_free)
        return;
    int first = x;
    int last = x;
    // Stored runs never touch each other, so taking a column can join at most one run on each
    // side. With runs 2-4 and 6-8, taking 5 erases both and stores 2-8. Erasing the left run
    // leaves the iterator to the right one valid, as std::map keeps iterators to other elements.
    auto after = runs.upper_bound(x);
    if (after != runs.begin()) {
        auto before = std::prev(after);
        if (before->second == x - 1) {
            first = before->first;
            runs.erase(before);
        }
    }
    if (after != runs.end() && after->first == x + 1) {
        last = after->second;
        runs.erase(after);
    }
    runs[first] = last;
}

void PlacementRow::free(int x)
{
    if (taken.erase(x) == 0)
        return;
    // A taken column always lies in a run, so stepping back from upper_bound is valid here.
    // Freeing 5 in 2-8 leaves 2-4 and 6-8.
    auto run = std::prev(runs.upper_bound(x));
    const int first = run->first;
    const int last = run->second;
    runs.erase(run);
    if (first < x)
        runs[first] = x - 1;
    if (x < last)
        runs[x + 1] = last;
}

int PlacementRow::first_free(int x) const
{
    auto after = runs.upper_bound(x);
    if (after == runs.begin())
        return x;
    const auto run = std::prev(after);
    // The column after a run is free because neighbouring runs are merged: with a run 2-4, asking
    // from 3 gives 5.
    return run->second >= x ? run->second + 1 : x;
}

PixelMapOperation* PlacementGrid::at(int y, int x) const
{
    if (y < 0 || y >= size())
        return nullptr;
    return rows[static_cast<size_t>(y)].value(x);
}

void PlacementGrid::extend(int y, int length)
{
    if (y < 0)
        return;
    if (static_cast<size_t>(y) >= rows.size())
        rows.resize(static_cast<size_t>(y) + 1);
    PlacementRow& row = rows[static_cast<size_t>(y)];
    if (row.length < length)
        row.length = length;
}

void PlacementGrid::set(int y, int x, PixelMapOperation* op)
{
    if (y < 0 || x < 0)
        return;
    // Freeing a cell never adds rows and never shortens the row.
    if (!op) {
        if (y < size())
            rows[static_cast<size_t>(y)].free(x);
        return;
    }
    extend(y, x + 1);
    rows[static_cast<size_t>(y)].take(x, op);
}

bool PlacementGrid::remove(PixelMapOperation* op)
{
    return remove_where([op](PixelMapOperation* taken) { return taken == op; });
}

void PlacementGrid::remove(const std::set<PixelMapOperation*>& ops)
{
    remove_where([&ops](PixelMapOperation* taken) { return ops.count(taken) != 0; });
}

int PlacementGrid::first_free(int y, int x) const
{
    if (y < 0 || y >= size())
        return x;
    return rows[static_cast<size_t>(y)].first_free(x);
}
