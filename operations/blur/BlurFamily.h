// Helpers shared by the blur and convolution kinds of this folder: the
// geometry of their margins, their Area selection input and the
// invalidation after a parameter change. Not used outside the folder.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/core/operation/AreaSelection.h"

#include <cstdint>

class OutputAreaMap;
class Parameter;
class ParameterComponent;
class PixelMapContainerBase;
class PixelMapOperation;
class ZVirtualGeneralPixelMap;

namespace blur_ops {

// The area view slots of a map: output requests use slot 0 and the base
// operation hands inputs out through slot 1. A kind that needs a second
// level of an input's map at once takes slot 0 of that map, which only its
// own maker's requests use.
constexpr int input_slot = 1;
constexpr int second_slot = 0;

// 3 for a four-channel map, 1 for a one-channel map, 0 otherwise (kernels
// then write nothing).
int layout_of(const ZVirtualGeneralPixelMap* map);

// A length in pixels of level 0 at a mip level.
inline float at_level(float pixels, int level)
{
    return pixels / static_cast<float>(1 << level);
}

// ceil and trunc of a pixel length as ints, kept within the int range.
int ceil_pixels(float pixels);
int trunc_pixels(float pixels);

// The part of an output that an input rectangle supports: every edge that
// does not lie on the border of `bounds` moves inward by margin (level-0
// pixels), then the rectangle is narrowed to the level's grid on `grid`.
void shrink_inside(ZIntRect& rect, int margin, const ZVirtualGeneralPixelMap& grid, int level);

// Grows area.bounds by margin, widens it to the level's grid on `grid` and
// clips it to `clip`; with area_id set also records it under that id.
void grow_bounds(OutputAreaMap& area, int margin, const ZVirtualGeneralPixelMap& grid, int level,
                 const ZIntRect& clip, int area_id);

// The level container of selection id of map (slot as above); null with
// covered empty when the map or the selection is missing.
PixelMapContainerBase* selection_container(ZVirtualGeneralPixelMap* map, int id, int level, ZIntRect& covered,
                                           int slot = input_slot);

// After a parameter change: with an Area set and another parameter
// changed, the bounds of the Area selection; otherwise the whole output.
// Invalidated for every output at every level.
void invalidate_after_change(PixelMapOperation* op, ParameterComponent& area, const Parameter* changed,
                             ZVirtualGeneralPixelMap* selection_map);

} // namespace blur_ops
