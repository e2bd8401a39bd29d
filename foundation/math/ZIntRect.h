// Integer rectangle of dirty areas, output requests, worker jobs and row bands.
// (x0, y0) is the first cell inside, (x1, y1) lies just past the last one. An
// empty rectangle has the flag set and all coordinates 0; callers keep
// x0 <= x1 and y0 <= y1, nothing here sorts the corners.
#pragma once

#include "foundation/math/ZIntPoint.h"

class ZWStream;
class ZRStream;

struct ZIntRect
{
    bool empty = true;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    // Empty.
    ZIntRect() = default;
    // Corners (x0, y0) and (x1, y1); not flagged empty even when they coincide.
    ZIntRect(const ZIntPoint& p0, const ZIntPoint& p1);
    // Origin and size: x1 = x0 + width, y1 = y0 + height; not flagged empty.
    ZIntRect(const ZIntPoint& origin, int width, int height);
    // Corner coordinates, as in the notation (x0, y0, x1, y1); not flagged empty.
    ZIntRect(int px0, int py0, int px1, int py1);
    // Bounds of n points: the smallest and largest x and y themselves (not one
    // past them); empty when n <= 0.
    ZIntRect(const ZIntPoint* points, int n);

    int inq_width() const { return x1 - x0; }
    int inq_height() const { return y1 - y0; }
    ZIntPoint inq_top_left() const { return ZIntPoint(x0, y0); }
    ZIntPoint inq_bottom_right() const { return ZIntPoint(x1, y1); }
    ZIntPoint inq_top_right() const { return ZIntPoint(x1, y0); }
    ZIntPoint inq_bottom_left() const { return ZIntPoint(x0, y1); }

    bool operator==(const ZIntRect& r) const;
    bool operator!=(const ZIntRect& r) const { return !(*this == r); }
    // Broader than the flag: also true for a zero width or height.
    bool is_empty() const { return empty || x1 == x0 || y1 == y0; }
    bool intersects(const ZIntRect& r) const;
    // Both far edges count as inside.
    bool contains(const ZIntPoint& p) const;
    bool contains(const ZIntRect& r) const;

    ZIntRect intersected(const ZIntRect& r) const;
    ZIntRect united(const ZIntRect& r) const;
    ZIntRect united(const ZIntPoint& p) const;

    void set_empty();
    void intersect(const ZIntRect& r);
    void unite(const ZIntRect& r);
    void unite(const ZIntPoint& p);
    // Becomes the bounding union when that adds no area outside both
    // rectangles (shared full edge, or one inside the other).
    bool unite_exact(const ZIntRect& r);
    // The parts of this rectangle outside r: out[0] the band above r (full
    // width), out[1] left of r, out[2] right of r, out[3] the band below r
    // (full width); missing parts empty. Without overlap out[0] is this.
    void subtract(const ZIntRect& r, ZIntRect out[4]) const;
    void inflate(int d);
    void inflate(const ZIntPoint& d);
    void translate(const ZIntPoint& d);
    void scale(double factor);
    void shift_right(int n);
    void shift_left(int n);
    // The area at a mip level n steps coarser, rounded outwards and clipped.
    void shift_right_clamped(int n, const ZIntRect& bounds);

    // x0, y0, x1, y1 as big-endian 32-bit integers; the flag is not stored.
    void write(ZWStream& s) const;
    // Clears the flag; false (the rectangle unchanged) when the stream ends
    // before the four numbers.
    bool read(ZRStream& s);
};
