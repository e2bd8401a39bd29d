// Point snapping of the polygon tool: a placed point is pulled onto the
// strongest corner near it (coarse to fine over the guide pyramid) or, once
// the polygon has a previous corner, the new segment is pulled onto the
// strongest edge: its free end moves across the segment, then along it.
//
// A guide sample is the unsigned little-endian 16-bit word in the first two
// bytes of a pixel (channel 0 plus 256 times channel 1 of the guide image).
// The functions read the pyramid only; they allocate nothing.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QPointF>

#include <cstddef>

class MipPyramid;

// The corner response of the 3 x 3 window around (c, r) of map:
// Sxx Syy - (Sxx + Syy)^2 / 10 - Sxy^2 from central differences, computed
// exactly (the products of strong 16-bit gradients pass 64 bits). The
// window and its gradient neighbours must lie inside the map.
__int128 corner_response(const ZGeneralPixelMap& map, int c, int r);

// The coarsest level the corner search starts from for a radius:
// trunc(log2 radius) in single precision, 0 below 2, -1 (no level at all)
// for a negative radius.
int corner_top_level(float radius);

// The strongest corner within radius of point, searched from the coarsest
// level the radius reaches down to level 0; the point truncated toward zero
// where no level finds one. Whole-pixel result.
QPointF snap_to_corner(MipPyramid& pyramid, const QPointF& point, float radius);

// The end of the segment prev - point moved onto the strongest edge, each
// phase by at most radius / sqrt(2); point itself when no edge is found or
// the segment is too short to judge.
QPointF snap_to_edge(const ZGeneralPixelMap& level0, const QPointF& point, const QPointF& prev, float radius);

// The guide sample at (x, y).
inline int guide_sample(const ZGeneralPixelMap& map, int x, int y)
{
    const uint8_t* p = map.inq_row(y) + static_cast<std::ptrdiff_t>(x) * map.inq_bytes_per_pixel();
    return p[0] | (p[1] << 8);
}
