// ZDoubleRect: a rectangle with real coordinates and an empty flag, for
// geometry that is not on the pixel grid (view, crop and placement
// rectangles). (x0, y0) is the corner with the smaller coordinates once the
// rectangle is normalised; width = x1 - x0 and height = y1 - y0 may be
// negative before that. Containment counts the boundary as inside, overlap
// tests do not.
//
// Two notions of "empty" meet here. is_empty() is geometric: flagged, or a
// width or height of exactly 0. The predicates of area (contains, intersects,
// intersect) use it. The operations that build up a rectangle (unite, inflate,
// translate, scale_about_centre) and the conversions to integer rectangles
// look at the flag alone, so that a rectangle grown from single points keeps
// those points while it still has no area.
#pragma once

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntRect.h"

struct ZDoubleRect {
    bool empty = true;
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    // Empty, coordinates 0.
    ZDoubleRect() = default;
    ZDoubleRect(const ZDoubleRect&) = default;
    ZDoubleRect& operator=(const ZDoubleRect&) = default;
    // The empty flag copied, each coordinate converted.
    ZDoubleRect(const ZIntRect& r);
    // Corners; not empty.
    ZDoubleRect(const ZDoublePoint& p0, const ZDoublePoint& p1);
    // Origin and size; not empty.
    ZDoubleRect(const ZDoublePoint& origin, double width, double height);
    // The bounds of n points (the smallest and largest coordinates); empty
    // when n <= 0.
    ZDoubleRect(int n, const ZDoublePoint* points);
    // Corner coordinates; not empty.
    ZDoubleRect(double px0, double py0, double px1, double py1) : empty(false), x0(px0), y0(py0), x1(px1), y1(py1)
    {
    }

    double inq_width() const { return x1 - x0; }
    double inq_height() const { return y1 - y0; }
    ZDoublePoint inq_centre() const { return ZDoublePoint((x0 + x1) * 0.5, (y0 + y1) * 0.5); }
    ZDoublePoint inq_top_left() const { return ZDoublePoint(x0, y0); }
    ZDoublePoint inq_bottom_right() const { return ZDoublePoint(x1, y1); }
    ZDoublePoint inq_top_right() const { return ZDoublePoint(x1, y0); }
    ZDoublePoint inq_bottom_left() const { return ZDoublePoint(x0, y1); }

    // Flagged, or a width or height of exactly 0 (a negative size is not).
    bool is_empty() const { return empty || x1 == x0 || y1 == y0; }
    // Equal flags, and for rectangles that are not flagged equal corners.
    bool operator==(const ZDoubleRect& r) const;
    bool operator!=(const ZDoubleRect& r) const { return !(*this == r); }

    // Bounds inclusive.
    bool contains(const ZDoublePoint& p) const;
    bool contains(const ZDoubleRect& r) const;
    // Strict: rectangles that only touch do not intersect.
    bool intersects(const ZDoubleRect& r) const;

    ZDoubleRect intersected(const ZDoubleRect& r) const;
    ZDoubleRect united(const ZDoubleRect& r) const;
    ZDoubleRect united(const ZDoublePoint& p) const;
    // The smallest rectangle of aspect ratio width / height = ratio that
    // covers this one, centred on it. A ratio <= 0 keeps the size.
    ZDoubleRect expanded_to_aspect(double ratio) const;

    // Becomes empty (coordinates 0) when nothing of the overlap is left.
    void intersect(const ZDoubleRect& r);
    void unite(const ZDoubleRect& r);
    void unite(const ZDoublePoint& p);
    // Grows by d on every side (shrinks for negative d); a negative size
    // makes the rectangle empty.
    void inflate(const ZDoublePoint& d);
    void inflate(double d);
    void scale_about_centre(double factor);
    void translate(const ZDoublePoint& offset);
    // Orders the corners; the flag is not touched.
    void normalise();
    // Flag set, coordinates 0.
    void set_empty();

    // Integer rectangles (x1, y1 exclusive there as here); a flagged
    // rectangle gives an empty one. Coordinates beyond the int range are
    // clamped to it.
    // The smallest integer rectangle that covers this one (floor, ceiling).
    ZIntRect covering() const;
    // Each corner rounded, halves down (ceil(v - 0.5)).
    ZIntRect nearest() const;
    // The largest integer rectangle inside this one (ceiling, floor); empty
    // when that leaves nothing.
    ZIntRect inside() const;
};
