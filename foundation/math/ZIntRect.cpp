/*
 * Keeps rectangles as two corners plus an empty flag, and combines, compares, moves and stores
 * them. The in-place intersect and unite hold the set logic; the value-returning forms copy this
 * rectangle and call them, and unite_exact builds on both. Most operations test the flag first,
 * because the coordinates of an empty rectangle describe no place. Overlap tests treat touching
 * edges as separate, while point containment counts the far edges as inside.
 */
#include "foundation/math/ZIntRect.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

#include <algorithm>
#include <cstdint>

namespace {

int64_t area_of(const ZIntRect& r)
{
    // Widening to 64 bits before subtracting matters, since the width of a rectangle from
    // -2000000000 to 2000000000 does not fit in an int.
    return static_cast<int64_t>(r.x1 - static_cast<int64_t>(r.x0)) * (r.y1 - static_cast<int64_t>(r.y0));
}

// Left shift through unsigned arithmetic: negative coordinates shift like their
// two's-complement pattern instead of being undefined.
int shl(int v, int n)
{
    return static_cast<int>(static_cast<uint32_t>(v) << n);
}

} // namespace

ZIntRect::ZIntRect(const ZIntPoint& p0, const ZIntPoint& p1) : empty(false), x0(p0.x), y0(p0.y), x1(p1.x), y1(p1.y)
{
}

ZIntRect::ZIntRect(const ZIntPoint& origin, int width, int height)
    : empty(false), x0(origin.x), y0(origin.y), x1(origin.x + width), y1(origin.y + height)
{
}

ZIntRect::ZIntRect(int px0, int py0, int px1, int py1) : empty(false), x0(px0), y0(py0), x1(px1), y1(py1)
{
}

ZIntRect::ZIntRect(const ZIntPoint* points, int n)
{
    // Returning here leaves the member defaults, which are the empty rectangle.
    if (n <= 0 || points == nullptr)
        return;
    empty = false;
    x0 = x1 = points[0].x;
    y0 = y1 = points[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, points[i].x);
        y0 = std::min(y0, points[i].y);
        x1 = std::max(x1, points[i].x);
        y1 = std::max(y1, points[i].y);
    }
}

bool ZIntRect::operator==(const ZIntRect& r) const
{
    // Two empty rectangles are equal whatever their coordinates, and an empty one never equals one
    // that is not flagged.
    if (empty || r.empty)
        return empty == r.empty;
    return x0 == r.x0 && y0 == r.y0 && x1 == r.x1 && y1 == r.y1;
}

bool ZIntRect::intersects(const ZIntRect& r) const
{
    if (empty || r.empty)
        return false;
    return x0 < r.x1 && r.x0 < x1 && y0 < r.y1 && r.y0 < y1;
}

bool ZIntRect::contains(const ZIntPoint& p) const
{
    if (empty)
        return false;
    return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1;
}

bool ZIntRect::contains(const ZIntRect& r) const
{
    if (empty || r.empty)
        return false;
    // Testing two opposite corners is enough because the sides are parallel to the axes; a
    // rectangle contains itself since the far edges count.
    return contains(ZIntPoint(r.x0, r.y0)) && contains(ZIntPoint(r.x1, r.y1));
}

ZIntRect ZIntRect::intersected(const ZIntRect& r) const
{
    ZIntRect result(*this);
    result.intersect(r);
    return result;
}

ZIntRect ZIntRect::united(const ZIntRect& r) const
{
    ZIntRect result(*this);
    result.unite(r);
    return result;
}

ZIntRect ZIntRect::united(const ZIntPoint& p) const
{
    ZIntRect result(*this);
    result.unite(p);
    return result;
}

void ZIntRect::set_empty()
{
    empty = true;
    x0 = y0 = x1 = y1 = 0;
}

void ZIntRect::intersect(const ZIntRect& r)
{
    if (empty || r.empty) {
        set_empty();
        return;
    }
    x0 = std::max(x0, r.x0);
    y0 = std::max(y0, r.y0);
    x1 = std::min(x1, r.x1);
    y1 = std::min(y1, r.y1);
    // A result of zero width or height is flagged empty too, so rectangles that merely share an
    // edge intersect to nothing.
    if (x1 <= x0 || y1 <= y0)
        set_empty();
}

void ZIntRect::unite(const ZIntRect& r)
{
    if (r.empty)
        return;
    if (empty) {
        *this = r;
        return;
    }
    // Taking both corners of r into each minimum and maximum gives the right bounds even if the
    // corners of r are swapped.
    x0 = std::min(x0, std::min(r.x0, r.x1));
    y0 = std::min(y0, std::min(r.y0, r.y1));
    x1 = std::max(x1, std::max(r.x0, r.x1));
    y1 = std::max(y1, std::max(r.y0, r.y1));
}

void ZIntRect::unite(const ZIntPoint& p)
{
    if (empty) {
        empty = false;
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        return;
    }
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
}

bool ZIntRect::unite_exact(const ZIntRect& r)
{
    // By inclusion and exclusion the areas agree only when the bounding box has no uncovered cell.
    // (0,0,2,2) and (2,0,4,2) give 4 + 4 = 8 + 0 and merge; (0,0,1,1) and (1,1,2,2) give 2 against
    // 4 and stay apart.
    const ZIntRect u = united(r);
    const ZIntRect i = intersected(r);
    if (area_of(*this) + area_of(r) != area_of(u) + area_of(i))
        return false;
    *this = u;
    return true;
}

void ZIntRect::subtract(const ZIntRect& r, ZIntRect out[4]) const
{
    for (int i = 1; i < 4; ++i)
        out[i] = ZIntRect();
    // Rectangles of zero width or height are handled here as no overlap, so the bands below are
    // cut only from real areas.
    if (empty || r.empty || x1 == x0 || y1 == y0 || r.x1 == r.x0 || r.y1 == r.y0 || !intersects(r)) {
        out[0] = *this;
        return;
    }
    out[0] = y0 < r.y0 ? ZIntRect(x0, y0, x1, r.y0) : ZIntRect();
    // The side pieces span only the rows shared with r, so they do not overlap the full-width
    // bands. Cutting (1,1,2,2) out of (0,0,3,3) gives (0,0,3,1), (0,1,1,2), (2,1,3,2) and
    // (0,2,3,3).
    const int my0 = std::max(y0, r.y0);
    const int my1 = std::min(y1, r.y1);
    if (x0 < r.x0)
        out[1] = ZIntRect(x0, my0, r.x0, my1);
    if (r.x1 < x1)
        out[2] = ZIntRect(r.x1, my0, x1, my1);
    if (r.y1 < y1)
        out[3] = ZIntRect(x0, r.y1, x1, y1);
}

void ZIntRect::inflate(int d)
{
    inflate(ZIntPoint(d, d));
}

void ZIntRect::inflate(const ZIntPoint& d)
{
    if (empty)
        return;
    x0 -= d.x;
    y0 -= d.y;
    x1 += d.x;
    y1 += d.y;
    // A negative d shrinks. Width 4 with d = -2 ends at width 0 and stays unflagged; with d = -3
    // the edges cross and it becomes empty.
    if (x1 < x0 || y1 < y0)
        set_empty();
}

void ZIntRect::translate(const ZIntPoint& d)
{
    if (empty)
        return;
    x0 += d.x;
    y0 += d.y;
    x1 += d.x;
    y1 += d.y;
}

void ZIntRect::scale(double factor)
{
    // The cast drops the fraction towards zero, so -3 scaled by 0.5 becomes -1, not -2.
    x0 = static_cast<int>(x0 * factor);
    y0 = static_cast<int>(y0 * factor);
    x1 = static_cast<int>(x1 * factor);
    y1 = static_cast<int>(y1 * factor);
}

void ZIntRect::shift_right(int n)
{
    // Shifting an int by 32 or more is undefined, so the count wraps: 33 shifts by 1.
    n &= 31;
    x0 >>= n;
    y0 >>= n;
    x1 >>= n;
    y1 >>= n;
}

void ZIntRect::shift_left(int n)
{
    n &= 31;
    x0 = shl(x0, n);
    y0 = shl(y0, n);
    x1 = shl(x1, n);
    y1 = shl(y1, n);
}

void ZIntRect::shift_right_clamped(int n, const ZIntRect& bounds)
{
    n &= 31;
    // Adding 2^n - 1 before the shift rounds the far edges up while the near edges round down.
    // With n = 2, the span 5 to 9 becomes 1 to 3. The 64-bit sum cannot overflow near the largest
    // int.
    const int64_t round_up = (int64_t(1) << n) - 1;
    x0 = std::max(x0 >> n, bounds.x0);
    y0 = std::max(y0 >> n, bounds.y0);
    x1 = static_cast<int>(std::min<int64_t>((x1 + round_up) >> n, bounds.x1));
    y1 = static_cast<int>(std::min<int64_t>((y1 + round_up) >> n, bounds.y1));
}

void ZIntRect::write(ZWStream& s) const
{
    s.write_int32(x0);
    s.write_int32(y0);
    s.write_int32(x1);
    s.write_int32(y1);
}

bool ZIntRect::read(ZRStream& s)
{
    // A short stream leaves the rectangle as it was and says so, instead of
    // passing off stale coordinates as read.
    int32_t c[4];
    if (!s.read_int32(c[0]) || !s.read_int32(c[1]) || !s.read_int32(c[2]) || !s.read_int32(c[3]))
        return false;
    x0 = c[0];
    y0 = c[1];
    x1 = c[2];
    y1 = c[3];
    // An empty rectangle that was written as four zeros comes back unflagged; is_empty still
    // reports it through its zero width.
    empty = false;
    return true;
}
