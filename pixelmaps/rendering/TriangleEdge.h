// TriangleEdge: one edge of a triangle as the triangle renderers walk it, row
// by row. The renderer sets up the edges of a triangle, then steps each edge
// once per destination row; on every row the record holds the edge's x and
// the two attributes it carries (the source position of the warp) on the
// row's centre line.
//
// Positions are 32-bit integers with 14 fraction bits (1.0 = 16384); the
// attributes are in whatever fixed-point unit the caller gives them.
#pragma once

#include "foundation/math/ZIntPoint.h"

#include <cstdint>

struct TriangleEdge
{
    int32_t y_start = 0;  // first pixel row the edge covers
    int32_t n_rows = 0;   // rows it covers, 0 when none
    int32_t x = 0;        // x on the centre line of the current row, 1/16384 pixel
    int32_t dx = 0;       // change of x per row
    int32_t u = 0;        // the attributes on the current row
    int32_t v = 0;
    int32_t du = 0;       // their change per row
    int32_t dv = 0;

    // (a + 8192) >> 14: the pixel whose centre line a position in 1/16384
    // pixel has reached, that is floor(a / 16384 + 1/2). Taken in 64 bits so
    // that no position of the 32-bit range overflows.
    static int32_t half_up(int64_t a) { return static_cast<int32_t>((a + 8192) >> 14); }

    // Fills the record for the edge from p0 (the upper end) to p1 (the lower
    // end, p0.y <= p1.y) carrying attributes a0 at p0 and a1 at p1, with the
    // rows limited to ymin .. ymax - 1. An edge that reaches no row centre in
    // that range gets n_rows 0 and every other field 0. Returns the record.
    TriangleEdge& set_up(const ZIntPoint& p0, const ZIntPoint& p1, const ZIntPoint& a0, const ZIntPoint& a1,
                         int ymin, int ymax);

    // On to the next row. The renderer steps once more after an edge's last
    // row; that step may leave the 32-bit range for steep edges, so it wraps
    // rather than overflows (the value is never used).
    void step()
    {
        x = wrapping_add(x, dx);
        u = wrapping_add(u, du);
        v = wrapping_add(v, dv);
    }

    // The attributes at a mip level n steps coarser.
    void shift_source(int n)
    {
        u >>= n;
        v >>= n;
        du >>= n;
        dv >>= n;
    }

private:
    static int32_t wrapping_add(int32_t a, int32_t b)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }
};
