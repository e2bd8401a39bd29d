/*
 * Helper functions for operations that measure a source and a target picture and match one to the
 * other. They choose the mip level for the statistics, lock the maps there, work out which input
 * areas a measurement needs and limit what a change spoils. The only state kept between calls is
 * the caller's: the last seen source and the statistics level, both passed by reference.
 */
#include "operations/colour/ColourMatchFamily.h"

#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace colour_match {

int histogram_length(int depth)
{
    switch (depth) {
    case 0:
        return 256;
    case 1:
        return 65536;
    default:
        return 0;
    }
}

int clamp_level(const ZVirtualGeneralPixelMap& map, int level)
{
    // Taking at least one level keeps the upper bound at 0 or more, as std::clamp requires.
    return std::clamp(level, 0, std::max(map.inq_n_levels(), 1) - 1);
}

int statistics_level_for_size(int width, int height)
{
    // The product in 64 bits: a 32-bit product of a huge picture would wrap.
    const float area = static_cast<float>(static_cast<int64_t>(width) * height);
    const float side = static_cast<float>(std::sqrt(static_cast<double>(area)));
    const double q = std::log(static_cast<double>(side) / 100.0) / std::log(2.0);
    // An empty picture gives minus infinity and a negative area NaN, which only q == q detects;
    // both end at level 0. For 800 x 600 the mean side is about 693, q is about 2.79, and the
    // result is level 2.
    return q < 0.0 || !(q == q) ? 0 : static_cast<int>(q);
}

bool note_source(ZVirtualGeneralPixelMap* source, std::weak_ptr<ZVirtualGeneralPixelMapComponent>& seen)
{
    const ZVirtualGeneralPixelMapComponent* now = source ? source->inq_component().get() : nullptr;
    // Compared before seen is overwritten. An image that has since been destroyed locks to null,
    // so a new one at the same address still counts as changed.
    const bool changed = now != seen.lock().get();
    seen = source ? source->inq_component() : std::weak_ptr<ZVirtualGeneralPixelMapComponent>();
    return changed;
}

void invalidate_target_area(PixelMapOperation& op, ZVirtualGeneralPixelMap* target, int area_id)
{
    ZVirtualGeneralPixelMap* out = op.inq_output(0);
    if (!out)
        return;
    ZIntRect r = out->inq_rect();
    // An area whose selection has empty bounds spoils nothing.
    if (area_id != 0 && target)
        r = selection_bounds(target, area_id);
    if (!r.is_empty())
        op.invalidate_output(OutputAreaMap(r), -1, -1);
}

void lock_statistics(ZVirtualGeneralPixelMap& map, const ZIntRect& rect, int level, int area_id,
                     LockedPixelMap& picture, LockedPixelMap& mask)
{
    picture = LockedPixelMap(map.inq_area_container(rect, level, statistics_slot));
    // Without a selection, mask is left as the caller passed it.
    if (ZVirtualGeneralPixelMapComponent* layer = area_id != 0 ? map.inq_selection(area_id) : nullptr) {
        layer->update_level(level);
        mask = LockedPixelMap(layer->inq_area_container(rect, level, statistics_slot));
    }
}

bool is_statistics_untouched(const OutputAreaMap& changed, int area_id)
{
    return changed.bounds.is_empty() && (area_id == 0 || !changed.has_selection(area_id));
}

void map_source_area(ZVirtualGeneralPixelMap* source, bool statistics_valid, int& statistics_level, int area_id,
                     int& level, OutputAreaMap& area)
{
    // Valid statistics need nothing from the source, so the request is emptied and level stays
    // untouched.
    if (statistics_valid || !source) {
        area = OutputAreaMap();
        return;
    }
    area.selection_areas.clear();
    // A negative level means not worked out yet; the result goes back to the caller through the
    // reference.
    if (statistics_level < 0)
        statistics_level = statistics_level_for_size(source->inq_width(), source->inq_height());
    level = clamp_level(*source, statistics_level);
    area.bounds = source->inq_rect();
    if (area_id != 0) {
        // A copy is expanded for the selection, so area.bounds itself stays the source's full
        // rectangle.
        ZIntRect r = area.bounds;
        source->expand_rect_to_level(r, level);
        area.unite(area_id, r);
    }
}

void map_target_area(ZVirtualGeneralPixelMap* target, bool to_measure, int statistics_level, int area_id, int& level,
                     OutputAreaMap& area)
{
    if (target && !area.bounds.is_empty() && to_measure) {
        area.bounds = target->inq_rect();
        // The statistics level as well as the drawn one: the net makes the
        // other of the two from the finer, or renders it when the picture
        // does not derive its coarser levels.
        level = clamp_level(*target, std::max(statistics_level, 0));
    }
    // Runs after the widening above, so the selection covers the whole target while it is being
    // measured. Empty bounds ask for no selection.
    if (area_id != 0 && target && !area.bounds.is_empty()) {
        ZIntRect r = area.bounds;
        target->expand_rect_to_level(r, level);
        area.unite(area_id, r);
    }
}

} // namespace colour_match
