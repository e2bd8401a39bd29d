// Fixtures of the tile-family tests: the kinds registered once, and the
// three kinds added to a net over their inputs.
#pragma once

#include "operations/core/net/OperationNet.h"

class TileOp;

void register_tile_test_kinds();

TileOp* add_tile(OperationNet& net, PixelMapOperation* base, PixelMapOperation* tile1,
                 PixelMapOperation* tile2 = nullptr, int mode = 0, int method = 0, float opacity = 1.0f);
