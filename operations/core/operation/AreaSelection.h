#pragma once
// The Area parameter that limits an operation to one selection of a
// picture: where the selection's marked pixels lie, and setting the Area
// back to 0 once the pictures no longer carry it.

#include "foundation/math/ZIntRect.h"

class ParameterComponent;
class PixelMapOperation;
class ZVirtualGeneralPixelMap;

// The bounds of the marked pixels of selection id of map at a mip level
// (level 0 by default); empty when there is none.
ZIntRect selection_bounds(ZVirtualGeneralPixelMap* map, int id, int level = 0);

// An Area id that the map does not carry goes back to 0 through the net
// (undoable like a user's change), or directly outside a net. Nothing
// happens without the map: a missing input says nothing of its selections.
void reset_missing_area(PixelMapOperation* op, ParameterComponent& area, ZVirtualGeneralPixelMap* map);
// The same for an Area that either of two pictures may carry: it goes back
// to 0 when neither does, and only when both are there.
void reset_missing_area(PixelMapOperation* op, ParameterComponent& area, ZVirtualGeneralPixelMap* first,
                        ZVirtualGeneralPixelMap* second);
