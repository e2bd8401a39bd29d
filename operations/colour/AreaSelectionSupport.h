// The Area selection of the colour kinds that take it from another input
// than the masked colour base does (RGB Color Match, Color Combine): its
// level container. Its bounds and its reset are the core's.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/core/operation/AreaSelection.h"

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

} // namespace colour_area
