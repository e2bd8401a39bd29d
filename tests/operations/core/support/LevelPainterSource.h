// A source operation for tests of kinds that read a coarser level of their
// input than the one they draw.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <functional>

// A colour picture (blue, green, red, alpha at 8 bits) that renders every
// level itself, as the segmentation's masks and a removal stage do: level l's
// pixel whose level-0 corner is (x, y) is picture(x, y, l, channel), so a
// coarser level it renders is not the area average of a finer one. With a
// selection id, the picture carries that selection, drawn the same way by
// selection(x, y, l, 0).
using LevelPixel = std::function<int(int x, int y, int level, int k)>;
PixelMapOperation* add_level_painter(OperationNet& net, int width, int height, LevelPixel picture,
                                     int selection_id = 0, LevelPixel selection = {});
