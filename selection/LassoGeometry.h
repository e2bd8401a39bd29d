// The small geometry of the lasso and polygon displays: border zones and
// points of a rectangle, polygon areas and integer bounds, and the band
// lines' offset points, distances, weighted moves and crossing search.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QVector>

// The border zone of p relative to r, clockwise from the top-left: 0
// top-left, 1 top, 2 top-right, 3 right, 4 bottom-right, 5 bottom, 6
// bottom-left, 7 left; -1 inside (edges included).
int border_zone(const QPointF& p, const QRectF& r);
// The point of r's border for a zone: a corner zone gives the corner, a side
// zone p projected onto that side, zone -1 p itself.
QPointF border_point(int zone, const QPointF& p, const QRectF& r);
// The absolute area of the closed polygon; 0 below two points.
double polygon_area(const QPolygonF& poly);
// The bounding box with its origin and size truncated toward zero.
ZIntRect polygon_int_rect(const QPolygonF& poly);

// Vertex i moved by d along the normal of the direction bisecting its two
// edges (positive d to the left of the walking direction in y-down pixels).
QPointF vertex_offset_point(const QPolygonF& poly, int i, double d);
// The distance from p to the closed polygon's nearest edge; nearest becomes
// that edge's end closer to p. 1e5 for an empty polygon (nearest untouched).
double polygon_distance(const QPolygonF& poly, const QPointF& p, int& nearest);
// dst[i] = src[i] + weights[i] (dx, dy) for every vertex that moves more than
// one pixel (squared); changed grows over the moved vertices and their
// neighbours, then by one pixel.
void move_weighted(QPolygonF& dst, const QPolygonF& src, double dx, double dy, const QVector<double>& weights,
                   ZIntRect& changed);
// Bisection on [a, b] (to 0.01) for the fraction of d at which q + fraction d
// crosses poly: inside counts as crossed when inside_crosses is set, outside
// when not. Returns the largest fraction known not to cross.
double crossing_fraction(const QPointF& q, const QPointF& d, double a, double b, const QPolygonF& poly,
                         bool inside_crosses);
