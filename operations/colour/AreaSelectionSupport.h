// The Area selection of the colour kinds that take it from another input
// than the masked colour base does (RGB Color Match, Color Combine): its
// level container, its marked bounds and its reset when the picture no
// longer carries it.
#pragma once

#include "foundation/math/ZIntRect.h"

class ParameterComponent;
class PixelMapContainerBase;
class PixelMapOperation;
class ZVirtualGeneralPixelMap;

namespace colour_area {

// The view slot through which operations hand out their input maps.
constexpr int input_slot = 1;

// The level container of selection id of map, brought up to date; null with
// covered empty when the map or the selection is missing.
PixelMapContainerBase* selection_container(ZVirtualGeneralPixelMap* map, int id, int level, ZIntRect& covered);

// The level-0 bounds of the marked pixels of selection id of map; empty when
// there is none.
ZIntRect selection_bounds(ZVirtualGeneralPixelMap* map, int id);

// An Area id that the map does not carry goes back to 0 through the net
// (undoable like a user's change), or directly outside a net.
void reset_missing_area(PixelMapOperation* op, ParameterComponent& area, ZVirtualGeneralPixelMap* map);

} // namespace colour_area
