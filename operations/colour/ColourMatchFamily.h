// What the colour matches (RGB Color Match, HSV Color Match) share: the
// levels their statistics are taken at, the source and target maps locked
// for measuring, the input areas the measurements need, and the telling of
// a new source from a new target.
#pragma once

#include <memory>

class LockedPixelMap;
class PixelMapOperation;
class OutputAreaMap;
struct ZIntRect;
class ZVirtualGeneralPixelMap;
class ZVirtualGeneralPixelMapComponent;

namespace colour_match {

// Statistics are read through this view slot: the kernel's own run takes
// the input slot of the same maps afterwards.
constexpr int statistics_slot = 0;

// The histogram length of a depth code, 0 for a depth without statistics.
int histogram_length(int depth);

// A level the map has.
int clamp_level(const ZVirtualGeneralPixelMap& map, int level);

// The mip level at which statistics of a w x h picture are taken: the
// coarsest at which its mean side is still at least 100 pixels (about 100
// to 200 there), 0 for smaller pictures.
int statistics_level_for_size(int width, int height);

// Whether the source's image is another than the one last seen; seen is
// set to the source's image. The core rebuilds the outputs after a change
// of either input without saying which.
bool note_source(ZVirtualGeneralPixelMap* source, std::weak_ptr<ZVirtualGeneralPixelMapComponent>& seen);

// After a new source: spoils op's output over the target's selection
// area_id, or all of it without one.
void invalidate_target_area(PixelMapOperation& op, ZVirtualGeneralPixelMap* target, int area_id);

// Locks rect of map at level, already brought up to date, and of its
// selection area_id when area_id is not 0 and the map still holds it (a
// selection that has gone masks nothing).
void lock_statistics(ZVirtualGeneralPixelMap& map, const ZIntRect& rect, int level, int area_id,
                     LockedPixelMap& picture, LockedPixelMap& mask);

// Whether a change of an input leaves its statistics alone: no pixels and
// not the selection area_id.
bool is_statistics_untouched(const OutputAreaMap& changed, int area_id);

// The area of the source a measurement needs: the whole source (and its
// selection area_id) at its statistics level while the statistics are not
// valid, nothing otherwise. statistics_level is worked out if still unset.
void map_source_area(ZVirtualGeneralPixelMap* source, bool statistics_valid, int& statistics_level, int area_id,
                     int& level, OutputAreaMap& area);

// The area of the target that a requested area needs: the whole target at
// no finer than its statistics level while it is still to be measured, and
// the selection area_id over the bounds.
void map_target_area(ZVirtualGeneralPixelMap* target, bool to_measure, int statistics_level, int area_id, int& level,
                     OutputAreaMap& area);

} // namespace colour_match
