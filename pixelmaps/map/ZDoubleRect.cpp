/*
 * Does rectangle arithmetic on real coordinates and converts the results to integer pixel
 * rectangles. The copying variants duplicate the rectangle and run the in-place operation on the
 * copy, so the rules live in the in-place methods. Those leave the corners unsorted, and a caller
 * whose corners may be swapped has to call normalise() before relying on containment or overlap.
 * The integer conversions differ only in how they round before clamping to the int range.
 */
#include "pixelmaps/map/ZDoubleRect.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A double as an int coordinate: clamped to the int range, NaN as 0, so that
// no conversion is undefined whatever the geometry held.
int to_int_coordinate(double v)
{
    // NaN is the one value unequal to itself. It must be caught first, since both range tests
    // below are false for it and the cast would be undefined.
    if (!(v == v))
        return 0;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(v);
}

} // namespace

ZDoubleRect::ZDoubleRect(const ZIntRect& r) : empty(r.empty), x0(r.x0), y0(r.y0), x1(r.x1), y1(r.y1)
{
}

ZDoubleRect::ZDoubleRect(const ZDoublePoint& p0, const ZDoublePoint& p1)
    : empty(false), x0(p0.x), y0(p0.y), x1(p1.x), y1(p1.y)
{
}

ZDoubleRect::ZDoubleRect(const ZDoublePoint& origin, double width, double height)
    : empty(false), x0(origin.x), y0(origin.y), x1(origin.x + width), y1(origin.y + height)
{
}

ZDoubleRect::ZDoubleRect(int n, const ZDoublePoint* points)
{
    // Returning early leaves the member defaults in place: flagged empty, coordinates 0.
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

bool ZDoubleRect::operator==(const ZDoubleRect& r) const
{
    if (empty || r.empty)
        return empty == r.empty;
    return x0 == r.x0 && y0 == r.y0 && x1 == r.x1 && y1 == r.y1;
}

bool ZDoubleRect::contains(const ZDoublePoint& p) const
{
    return !is_empty() && x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1;
}

bool ZDoubleRect::contains(const ZDoubleRect& r) const
{
    if (is_empty() || r.is_empty())
        return false;
    // Both corners of r are tested against both bounds, so r may have swapped corners; this
    // rectangle may not, as its range would then hold nothing.
    return x0 <= r.x0 && r.x0 <= x1 && y0 <= r.y0 && r.y0 <= y1 && x0 <= r.x1 && r.x1 <= x1 && y0 <= r.y1 &&
           r.y1 <= y1;
}

bool ZDoubleRect::intersects(const ZDoubleRect& r) const
{
    if (is_empty() || r.is_empty())
        return false;
    return r.x1 > x0 && x1 > r.x0 && r.y1 > y0 && y1 > r.y0;
}

ZDoubleRect ZDoubleRect::intersected(const ZDoubleRect& r) const
{
    ZDoubleRect result(*this);
    result.intersect(r);
    return result;
}

ZDoubleRect ZDoubleRect::united(const ZDoubleRect& r) const
{
    ZDoubleRect result(*this);
    result.unite(r);
    return result;
}

ZDoubleRect ZDoubleRect::united(const ZDoublePoint& p) const
{
    ZDoubleRect result(*this);
    result.unite(p);
    return result;
}

ZDoubleRect ZDoubleRect::expanded_to_aspect(double ratio) const
{
    const double w = inq_width();
    const double h = inq_height();
    double new_w = w;
    double new_h = h;
    // Only one side grows. A 100 x 100 rectangle with ratio 2 gives 200 > 100 and becomes 200 x
    // 100; with ratio 0.5, 50 > 100 fails and the height becomes 100 / 0.5 = 200. The result is
    // unflagged even if this rectangle was flagged.
    if (h * ratio > w)
        new_w = h * ratio;
    else if (ratio > 0.0)
        new_h = w / ratio;
    const ZDoublePoint c = inq_centre();
    return ZDoubleRect(ZDoublePoint(c.x - new_w * 0.5, c.y - new_h * 0.5), new_w, new_h);
}

void ZDoubleRect::intersect(const ZDoubleRect& r)
{
    if (r.is_empty()) {
        set_empty();
        return;
    }
    if (is_empty())
        return;
    x0 = std::max(x0, r.x0);
    y0 = std::max(y0, r.y0);
    x1 = std::min(x1, r.x1);
    y1 = std::min(y1, r.y1);
    // Rectangles that merely touch leave a width or height of 0 and end up flagged, which agrees
    // with the strict test in intersects().
    if (x1 - x0 <= 0.0 || y1 - y0 <= 0.0)
        set_empty();
}

void ZDoubleRect::unite(const ZDoubleRect& r)
{
    if (r.empty)
        return;
    if (empty) {
        *this = r;
        return;
    }
    // Taking the smaller and larger of r's corners covers r fully even when they are swapped. The
    // first rectangle united into an empty one is copied as it stands, without that sorting.
    x0 = std::min(x0, std::min(r.x0, r.x1));
    y0 = std::min(y0, std::min(r.y0, r.y1));
    x1 = std::max(x1, std::max(r.x0, r.x1));
    y1 = std::max(y1, std::max(r.y0, r.y1));
}

void ZDoubleRect::unite(const ZDoublePoint& p)
{
    // Tests the flag rather than is_empty(): after the first point the rectangle has no area, and
    // is_empty() would make the second point replace the first.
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

void ZDoubleRect::inflate(const ZDoublePoint& d)
{
    if (empty)
        return;
    x0 -= d.x;
    y0 -= d.y;
    x1 += d.x;
    y1 += d.y;
    // The comparison is strict, so shrinking to exactly nothing keeps the position. A width from 0
    // to 4 inflated by -2 becomes 2 to 2 and stays unflagged; by -3 it becomes 3 to 1 and is
    // emptied.
    if (x1 - x0 < 0.0 || y1 - y0 < 0.0)
        set_empty();
}

void ZDoubleRect::inflate(double d)
{
    inflate(ZDoublePoint(d, d));
}

void ZDoubleRect::scale_about_centre(double factor)
{
    if (empty)
        return;
    // Both sizes are taken before any corner changes, and x0 must be computed while x1 is still
    // the old one. For 2 to 6 with factor 0.5, w = 2, x0 = 4 - 1 = 3 and x1 = 5.
    const double w = inq_width() * factor;
    const double h = inq_height() * factor;
    x0 = (x0 + x1) * 0.5 - w * 0.5;
    y0 = (y0 + y1) * 0.5 - h * 0.5;
    x1 = x0 + w;
    y1 = y0 + h;
}

void ZDoubleRect::translate(const ZDoublePoint& offset)
{
    if (empty)
        return;
    x0 += offset.x;
    y0 += offset.y;
    x1 += offset.x;
    y1 += offset.y;
}

void ZDoubleRect::normalise()
{
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
}

void ZDoubleRect::set_empty()
{
    empty = true;
    x0 = y0 = x1 = y1 = 0.0;
}

ZIntRect ZDoubleRect::covering() const
{
    if (empty)
        return ZIntRect();
    // Rounds outward: 1.2 to 3.1 becomes 1 to 4.
    return ZIntRect(to_int_coordinate(std::floor(x0)), to_int_coordinate(std::floor(y0)),
                    to_int_coordinate(std::ceil(x1)), to_int_coordinate(std::ceil(y1)));
}

ZIntRect ZDoubleRect::nearest() const
{
    if (empty)
        return ZIntRect();
    // A coordinate rounds the same way as a left or right edge, so rectangles sharing an edge
    // still share it afterwards. 2.5 gives 2, 2.6 gives 3 and -2.5 gives -3.
    return ZIntRect(to_int_coordinate(std::ceil(x0 - 0.5)), to_int_coordinate(std::ceil(y0 - 0.5)),
                    to_int_coordinate(std::ceil(x1 - 0.5)), to_int_coordinate(std::ceil(y1 - 0.5)));
}

ZIntRect ZDoubleRect::inside() const
{
    if (empty)
        return ZIntRect();
    const ZIntRect r(to_int_coordinate(std::ceil(x0)), to_int_coordinate(std::ceil(y0)),
                     to_int_coordinate(std::floor(x1)), to_int_coordinate(std::floor(y1)));
    // Rounding inward can make the corners cross: 1.2 to 1.8 gives 2 to 1, which holds no whole
    // pixel.
    if (r.x1 < r.x0 || r.y1 < r.y0)
        return ZIntRect();
    return r;
}
