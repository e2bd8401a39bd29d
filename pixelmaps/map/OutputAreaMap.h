// OutputAreaMap: the part of an operation's output image that something is
// about, as the dirty-area propagation and the render requests pass it
// around: a rectangle of the main image plus one rectangle per selection
// component of the image, keyed by the id under which the image handle
// (ZVirtualGeneralPixelMap) stores that component. Selection id 0 never
// occurs. Every rectangle is in level-0 pixels of the image; the selection
// rectangles are not part of `bounds`.
//
// A plain value, copied freely.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <cstdint>
#include <map>

class OutputAreaMap {
public:
    // Empty: no bounds, no selection entries.
    OutputAreaMap() = default;
    // bounds r, no selection entries.
    explicit OutputAreaMap(const ZIntRect& r) : bounds(r) {}

    // Adds r to the selection area of id; nothing for id 0 or an empty r
    // (one without area counts as empty).
    void unite(int32_t id, const ZIntRect& r);
    void unite_bounds(const ZIntRect& r);
    // The other map's bounds and every selection entry of it, in id order.
    void unite(const OutputAreaMap& other);
    // bounds contains the other's bounds and, for every selection id of the
    // other, this map has the id with a rectangle that contains the other's.
    // Rectangle containment fails for empty rectangles, so a map with empty
    // bounds never contains another.
    bool contains(const OutputAreaMap& other) const;
    bool has_selection(int32_t id) const;
    // The rectangle stored under id, or fallback when id has no entry.
    ZIntRect inq_selection_area(int32_t id, const ZIntRect& fallback) const;
    // No bounds and no selection entry.
    bool is_empty() const;

    const ZIntRect& inq_bounds() const { return bounds; }
    const std::map<int32_t, ZIntRect>& inq_selection_areas() const { return selection_areas; }

    bool operator==(const OutputAreaMap& other) const
    {
        return bounds == other.bounds && selection_areas == other.selection_areas;
    }
    bool operator!=(const OutputAreaMap& other) const { return !(*this == other); }

    // Ascending by id.
    std::map<int32_t, ZIntRect> selection_areas;
    ZIntRect bounds;
};
