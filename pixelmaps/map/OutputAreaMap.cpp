// OutputAreaMap: the main-image and selection rectangles of an output area.
#include "pixelmaps/map/OutputAreaMap.h"

void OutputAreaMap::unite(int32_t id, const ZIntRect& r)
{
    // Keeps entries without area from being created here, so has_selection does not turn true for
    // an id that was given nothing.
    if (id == 0 || r.is_empty())
        return;
    auto it = selection_areas.find(id);
    if (it == selection_areas.end())
        selection_areas.emplace(id, r);
    else
        it->second.unite(r);
}

void OutputAreaMap::unite_bounds(const ZIntRect& r)
{
    bounds.unite(r);
}

// Passing the map itself is harmless to the loop: its ids are found already, so nothing is
// inserted during the iteration.
void OutputAreaMap::unite(const OutputAreaMap& other)
{
    unite_bounds(other.bounds);
    for (const auto& entry : other.selection_areas)
        unite(entry.first, entry.second);
}

bool OutputAreaMap::contains(const OutputAreaMap& other) const
{
    if (!bounds.contains(other.bounds))
        return false;
    // The test runs one way: ids held by this map alone do not affect the answer.
    for (const auto& entry : other.selection_areas) {
        auto it = selection_areas.find(entry.first);
        if (it == selection_areas.end() || !it->second.contains(entry.second))
            return false;
    }
    return true;
}

bool OutputAreaMap::has_selection(int32_t id) const
{
    return selection_areas.find(id) != selection_areas.end();
}

ZIntRect OutputAreaMap::inq_selection_area(int32_t id, const ZIntRect& fallback) const
{
    auto it = selection_areas.find(id);
    return it == selection_areas.end() ? fallback : it->second;
}

bool OutputAreaMap::is_empty() const
{
    // Reads the flag of bounds, not its area, so unflagged bounds of zero width still count as
    // present.
    return bounds.empty && selection_areas.empty();
}
