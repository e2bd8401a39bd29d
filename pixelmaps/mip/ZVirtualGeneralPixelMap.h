// ZVirtualGeneralPixelMap: what an operation's output is. A small value-like
// handle on a main image (a ZVirtualGeneralPixelMapComponent) plus the
// selection masks that travel with it, each a component of its own under an
// integer selection id.
//
// Components are shared, never copied: an operation that passes its input
// through hands on a copy of the input's handle (same main component, same
// selection components), while one that computes a new image makes a handle
// with a fresh component. Invalidation and cost estimates through a handle
// act on the main component only when the handle created it, and on the
// selections the handle tracks (those it received with insert_selection or
// copy_selections_from), so a shared component is invalidated once, by its
// maker, however many handles pass it on.
//
// Threads: one thread at a time, like the components; only the reference
// counts of the shared pointers are atomic.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QList>
#include <QMap>
#include <QSet>

#include <memory>

class OutputAreaMap;
class PixelMapContainer;
class PixelMapContainerWrapper;

using ZVirtualGeneralPixelMapComponentPtr = std::shared_ptr<ZVirtualGeneralPixelMapComponent>;

class ZVirtualGeneralPixelMap {
public:
    // A new main component whose levels are derived only for readers (an
    // operation's output: each level is its render of that level); the
    // selections of selections_from, when given, are shared and tracked.
    ZVirtualGeneralPixelMap(int width, int height, int n_channels, int depth, int tag,
                            const ZVirtualGeneralPixelMap* selections_from = nullptr);
    // Shares the other's main component (without owning it) and its
    // selections (tracked).
    ZVirtualGeneralPixelMap(const ZVirtualGeneralPixelMap& other);
    // A new main component on the container as level 0.
    ZVirtualGeneralPixelMap(PixelMapContainer* container, int tag);
    // Shares the component, not owning it; no selections.
    explicit ZVirtualGeneralPixelMap(const ZVirtualGeneralPixelMapComponentPtr& component);
    ~ZVirtualGeneralPixelMap();
    // Assignment would leave unclear which handle owns the main component.
    ZVirtualGeneralPixelMap& operator=(const ZVirtualGeneralPixelMap&) = delete;

    // ---- Main component and selections ------------------------------------------

    // The main component becomes a new one on the container, owned by this
    // handle; the selections stay.
    void set_base_container(PixelMapContainer* container, int tag);
    // A new, empty selection component (the main image's size and depth, one
    // channel, tag 6, derived only for readers) under id, replacing what
    // was there; not tracked.
    void add_selection(int id);
    // A selection component on the container under id; not tracked.
    void add_selection_from_container(PixelMapContainer* container, int id);
    // Takes ownership of the component under id; not tracked.
    void add_selection_component(ZVirtualGeneralPixelMapComponent* component, int id);
    // Shares the component under id and tracks id.
    void insert_selection(const ZVirtualGeneralPixelMapComponentPtr& component, int id);
    // Shares (and tracks) every selection of the other whose id is not here
    // yet; ids already present keep their component.
    void copy_selections_from(const ZVirtualGeneralPixelMap& other);
    void clear_selections();
    // The selection component under id, null when absent (no entry is added).
    ZVirtualGeneralPixelMapComponent* inq_selection(int id) const;
    // The shared pointer of the selection under id, for handles that share
    // the layer in another role; null when absent.
    ZVirtualGeneralPixelMapComponentPtr inq_shared_selection(int id) const { return selections.value(id); }
    // The ids, ascending.
    QList<int> inq_selection_ids() const;
    bool is_selection_tracked(int id) const { return tracked_selections.contains(id); }
    bool is_owning_component() const { return owns_component; }

    // ---- Forwarding to the main component ------------------------------------------

    ZIntRect inq_rect() const { return component->inq_rect(); }
    int inq_width() const { return component->inq_width(); }
    int inq_height() const { return component->inq_height(); }
    int inq_depth() const { return component->inq_depth(); }
    int inq_n_channels() const { return component->inq_n_channels(); }
    int inq_tag() const { return component->inq_tag(); }
    int inq_n_levels() const { return component->inq_n_levels(); }
    // 3 for an image with alpha (four channels), else 1.
    int inq_n_colour_channels() const { return component->inq_n_channels() == 4 ? 3 : 1; }
    ZVirtualGeneralPixelMapComponentPtr inq_component() const { return component; }
    // The main component's valid area at a level (not clamped: empty out of
    // range).
    ZIntRect inq_valid_area(int level) const { return component->inq_valid_area(level); }
    // How many halvings bring the height to at most h: 3000 rows at h = 600
    // give 3 (3000, 1500, 750, 375); 0 when the height is at most h.
    int calc_level_for_height(int h) const;

    PixelMapContainerWrapper* inq_area_container(const ZIntRect& r, int level, int slot)
    {
        return component->inq_area_container(r, level, slot);
    }
    PixelMapContainerWrapper* inq_level_container(int level, ZIntRect& out_area, int slot)
    {
        return component->inq_level_container(level, out_area, slot);
    }
    PixelMapContainerWrapper* request_area(const ZIntRect& r, int level, const ZIntRect& clip, ZIntRect parts[5],
                                           ZIntRect& out_valid)
    {
        return component->request_area(r, level, clip, parts, out_valid);
    }
    void update_level(int level) { component->update_level(level); }
    void complete_level(int level) { component->complete_level(level); }
    ZIntRect scale_rect_to_level(int level, const ZIntRect& r) const
    {
        return component->scale_rect_to_level(level, r);
    }
    void shrink_rect_to_level(ZIntRect& r, int level) const { component->shrink_rect_to_level(r, level); }
    void expand_rect_to_level(ZIntRect& r, int level) const { component->expand_rect_to_level(r, level); }
    void discard_levels() { component->discard_levels(); }

    static int inq_request_time() { return ZVirtualGeneralPixelMapComponent::inq_request_time(); }
    static void reset_request_time() { ZVirtualGeneralPixelMapComponent::reset_request_time(); }

    // ---- Over an OutputAreaMap: the main rectangle on the main component,
    // ---- each selection rectangle on the component of its id -----------------------

    // Main component only when owned, selections only when tracked and present.
    bool invalidate(const OutputAreaMap& areas);
    void invalidate_mips(const OutputAreaMap& areas);
    bool invalidate_level(int level, const OutputAreaMap& areas);
    int estimate_cost(int level, const OutputAreaMap& areas) const;
    // Ownership and tracking play no part; a selection id without a component
    // makes these false.
    bool is_area_allocated(int level, const OutputAreaMap& areas) const;
    bool is_area_valid(int level, const OutputAreaMap& areas) const;
    // is_area_valid, and nothing of an area derived where the component is
    // not derived on request (ZVirtualGeneralPixelMapComponent::
    // is_area_rendered): the output holds its operation's render there.
    bool is_area_rendered(int level, const OutputAreaMap& areas) const;
    // drop_derived_levels on the main component and on the selections the
    // areas name, ownership and tracking playing no part: before the net
    // has the operation render the level.
    void drop_derived_levels(int level, const OutputAreaMap& areas);
    // is_area_valid at the level or any finer one; false for a negative level.
    bool is_area_valid_at_or_below(int level, const OutputAreaMap& areas) const;
    // The same main component, and every selection of this handle under the
    // same id in the other with the same component (the other may hold more).
    bool has_same_content(const ZVirtualGeneralPixelMap& other) const;

private:
    int clamp_level(int level) const;
    // The component under a tracked id, null when the id is not tracked or
    // holds nothing.
    ZVirtualGeneralPixelMapComponent* inq_tracked_selection(int id) const;
    // Whether test holds at the level for the picture's area and for every
    // selection's area, each selection present.
    bool holds_for_every_area(int level, const OutputAreaMap& areas,
                              bool (ZVirtualGeneralPixelMapComponent::*test)(int, const ZIntRect&) const) const;

    ZVirtualGeneralPixelMapComponentPtr component;
    bool owns_component = false;
    QMap<int, ZVirtualGeneralPixelMapComponentPtr> selections;
    QSet<int> tracked_selections;
};
