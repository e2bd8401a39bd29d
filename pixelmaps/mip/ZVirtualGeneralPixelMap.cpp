// ZVirtualGeneralPixelMap: the shared handle of an operation's output image
// and its selection masks (see the header).
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainer.h"

#include <algorithm>
#include <climits>

namespace {

// Selection masks are grey and carry the selection tag; like the image,
// each level is its maker's render, reduced from a finer one only for a
// reader.
constexpr int selection_tag = 6;

} // namespace

// A derive_when_read component reduces finer levels only inside complete_level; in a plain
// request_area the parts outside the valid area are left for the caller to render.
ZVirtualGeneralPixelMap::ZVirtualGeneralPixelMap(int width, int height, int n_channels, int depth, int tag,
                                                 const ZVirtualGeneralPixelMap* selections_from)
    : component(std::make_shared<ZVirtualGeneralPixelMapComponent>(
          width, height, n_channels, depth, tag, ZVirtualGeneralPixelMapComponent::derive_when_read)),
      owns_component(true)
{
    // The masks keep their own size and depth, whatever width, height and depth the new image has.
    if (selections_from)
        copy_selections_from(*selections_from);
}

// With no move constructor declared, std::move on a handle also ends up here, so the handle it
// makes does not own the main component.
ZVirtualGeneralPixelMap::ZVirtualGeneralPixelMap(const ZVirtualGeneralPixelMap& other)
    : component(other.component), owns_component(false)
{
    // Nothing is present yet, so each of the other's selections is shared and tracked, including
    // those the other does not track itself.
    copy_selections_from(other);
}

// The component takes the container over and deletes it, even when its constructor throws; its
// levels are derived on any request.
ZVirtualGeneralPixelMap::ZVirtualGeneralPixelMap(PixelMapContainer* container, int tag)
    : component(std::make_shared<ZVirtualGeneralPixelMapComponent>(container, tag)), owns_component(true)
{
}

// The pointer must not be null: the forwarding methods dereference it unchecked.
ZVirtualGeneralPixelMap::ZVirtualGeneralPixelMap(const ZVirtualGeneralPixelMapComponentPtr& shared)
    : component(shared), owns_component(false)
{
}

ZVirtualGeneralPixelMap::~ZVirtualGeneralPixelMap() = default;

// ---- Main component and selections -------------------------------------------------

void ZVirtualGeneralPixelMap::set_base_container(PixelMapContainer* container, int tag)
{
    // The new component is built before the old one is let go, so a throw leaves the handle as it
    // was. Other handles sharing the old component keep it.
    component = std::make_shared<ZVirtualGeneralPixelMapComponent>(container, tag);
    owns_component = true;
}

void ZVirtualGeneralPixelMap::add_selection(int id)
{
    // The tracked set is not touched, so an id tracked before stays tracked, now with the new
    // component.
    selections.insert(id, std::make_shared<ZVirtualGeneralPixelMapComponent>(
                              component->inq_width(), component->inq_height(), 1, component->inq_depth(),
                              selection_tag, ZVirtualGeneralPixelMapComponent::derive_when_read));
}

void ZVirtualGeneralPixelMap::add_selection_from_container(PixelMapContainer* container, int id)
{
    // For a grey container the component turns tag 0 into 6; a four-channel one gets tag 0.
    selections.insert(id, std::make_shared<ZVirtualGeneralPixelMapComponent>(container, 0));
}

void ZVirtualGeneralPixelMap::add_selection_component(ZVirtualGeneralPixelMapComponent* selection, int id)
{
    // This starts a new reference count, so the component must not already belong to another
    // shared pointer, or it would be deleted twice.
    selections.insert(id, ZVirtualGeneralPixelMapComponentPtr(selection));
}

void ZVirtualGeneralPixelMap::insert_selection(const ZVirtualGeneralPixelMapComponentPtr& selection, int id)
{
    selections.insert(id, selection);
    tracked_selections.insert(id);
}

void ZVirtualGeneralPixelMap::copy_selections_from(const ZVirtualGeneralPixelMap& other)
{
    if (&other == this)
        return;
    for (auto it = other.selections.cbegin(); it != other.selections.cend(); ++it) {
        // Skipping also leaves the tracking alone: an id added here by add_selection stays
        // untracked.
        if (selections.contains(it.key()))
            continue;
        selections.insert(it.key(), it.value());
        tracked_selections.insert(it.key());
    }
}

void ZVirtualGeneralPixelMap::clear_selections()
{
    // Both go together; an id left in the tracked set would make a later add_selection under it
    // tracked.
    tracked_selections.clear();
    selections.clear();
}

ZVirtualGeneralPixelMapComponent* ZVirtualGeneralPixelMap::inq_selection(int id) const
{
    auto it = selections.constFind(id);
    return it == selections.cend() ? nullptr : it.value().get();
}

QList<int> ZVirtualGeneralPixelMap::inq_selection_ids() const
{
    return selections.keys();
}

ZVirtualGeneralPixelMapComponent* ZVirtualGeneralPixelMap::inq_tracked_selection(int id) const
{
    return tracked_selections.contains(id) ? inq_selection(id) : nullptr;
}

// ---- Forwarding ----------------------------------------------------------------------

int ZVirtualGeneralPixelMap::calc_level_for_height(int h) const
{
    int level = 0;
    // Halving rounds down, and rows > 0 ends the loop when h is zero or negative. The result is
    // not limited to the existing levels: a 2 x 3000 image has 2 levels, yet h = 600 gives 3.
    for (int rows = component->inq_height(); rows > h && rows > 0; rows /= 2)
        ++level;
    return level;
}

int ZVirtualGeneralPixelMap::clamp_level(int level) const
{
    return std::clamp(level, 0, component->inq_n_levels() - 1);
}

// ---- Over an OutputAreaMap -------------------------------------------------------------

bool ZVirtualGeneralPixelMap::invalidate(const OutputAreaMap& areas)
{
    bool changed = false;
    if (owns_component)
        changed = component->invalidate(areas.bounds);
    // The call stands left of || so that it runs even when changed is already true.
    for (const auto& entry : areas.selection_areas)
        if (ZVirtualGeneralPixelMapComponent* selection = inq_tracked_selection(entry.first))
            changed = selection->invalidate(entry.second) || changed;
    return changed;
}

void ZVirtualGeneralPixelMap::invalidate_mips(const OutputAreaMap& areas)
{
    if (owns_component)
        component->invalidate_mips(areas.bounds);
    for (const auto& entry : areas.selection_areas)
        if (ZVirtualGeneralPixelMapComponent* selection = inq_tracked_selection(entry.first))
            selection->invalidate_mips(entry.second);
}

bool ZVirtualGeneralPixelMap::invalidate_level(int level, const OutputAreaMap& areas)
{
    // The component refuses a level out of range instead of clamping it. The clamp uses the main
    // image's level count, so a selection with fewer levels may still refuse the level and report
    // no change.
    level = clamp_level(level);
    bool changed = false;
    if (owns_component)
        changed = component->invalidate_level(level, areas.bounds);
    for (const auto& entry : areas.selection_areas)
        if (ZVirtualGeneralPixelMapComponent* selection = inq_tracked_selection(entry.first))
            changed = selection->invalidate_level(level, entry.second) || changed;
    return changed;
}

int ZVirtualGeneralPixelMap::estimate_cost(int level, const OutputAreaMap& areas) const
{
    level = clamp_level(level);
    // Each component caps its estimate at INT_MAX, so a few of them could overflow an int sum.
    int64_t cost = 0;
    if (owns_component)
        cost += component->estimate_cost(areas.bounds, level);
    for (const auto& entry : areas.selection_areas)
        if (const ZVirtualGeneralPixelMapComponent* selection = inq_tracked_selection(entry.first))
            cost += selection->estimate_cost(entry.second, level);
    return static_cast<int>(std::min<int64_t>(cost, INT_MAX));
}

bool ZVirtualGeneralPixelMap::holds_for_every_area(
    int level, const OutputAreaMap& areas,
    bool (ZVirtualGeneralPixelMapComponent::*test)(int, const ZIntRect&) const) const
{
    level = clamp_level(level);
    if (!(component.get()->*test)(level, areas.bounds))
        return false;
    for (const auto& entry : areas.selection_areas) {
        const ZVirtualGeneralPixelMapComponent* selection = inq_selection(entry.first);
        // A missing selection fails even for an empty rectangle, which a present component would
        // accept.
        if (!selection || !(selection->*test)(level, entry.second))
            return false;
    }
    return true;
}

bool ZVirtualGeneralPixelMap::is_area_allocated(int level, const OutputAreaMap& areas) const
{
    return holds_for_every_area(level, areas, &ZVirtualGeneralPixelMapComponent::is_area_allocated);
}

bool ZVirtualGeneralPixelMap::is_area_rendered(int level, const OutputAreaMap& areas) const
{
    return holds_for_every_area(level, areas, &ZVirtualGeneralPixelMapComponent::is_area_rendered);
}

void ZVirtualGeneralPixelMap::drop_derived_levels(int level, const OutputAreaMap& areas)
{
    level = clamp_level(level);
    // Only the ids in areas count here, not the rectangles: each component drops its whole derived
    // area at this level and the coarser ones.
    component->drop_derived_levels(level);
    for (const auto& entry : areas.selection_areas)
        if (ZVirtualGeneralPixelMapComponent* selection = inq_selection(entry.first))
            selection->drop_derived_levels(level);
}

bool ZVirtualGeneralPixelMap::is_area_valid(int level, const OutputAreaMap& areas) const
{
    return holds_for_every_area(level, areas, &ZVirtualGeneralPixelMapComponent::is_area_valid);
}

bool ZVirtualGeneralPixelMap::is_area_valid_at_or_below(int level, const OutputAreaMap& areas) const
{
    // Tested before clamping, which would turn -1 into level 0.
    if (level < 0)
        return false;
    // One level must hold all the areas: an image valid only at level 2 with a mask valid only at
    // level 1 gives false.
    for (int l = clamp_level(level); l >= 0; --l)
        if (is_area_valid(l, areas))
            return true;
    return false;
}

bool ZVirtualGeneralPixelMap::has_same_content(const ZVirtualGeneralPixelMap& other) const
{
    // Identity of the shared components is compared, not pixels, so equal images in separate
    // components differ. Ownership and tracking are ignored.
    if (component != other.component)
        return false;
    for (auto it = selections.cbegin(); it != selections.cend(); ++it) {
        auto found = other.selections.constFind(it.key());
        if (found == other.selections.cend() || found.value() != it.value())
            return false;
    }
    return true;
}
