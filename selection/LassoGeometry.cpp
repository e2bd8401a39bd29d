/*
 * Small stateless helpers for points, rectangles and closed polygons. A zone number from
 * border_zone is what border_point expects. Loops over edges take indices modulo the vertex count,
 * which joins the last vertex to the first without a repeated end point.
 */
#include "selection/LassoGeometry.h"

#include "foundation/math/ZDoublePoint.h"

#include <cmath>

int border_zone(const QPointF& p, const QRectF& r)
{
    // The tests are strict, so a point exactly on an edge counts as the middle: for x from 0 to
    // 10, 10 gives column 1 and 10.5 column 2.
    const int column = p.x() < r.x() ? 0 : (p.x() > r.x() + r.width() ? 2 : 1);
    const int row = p.y() < r.y() ? 0 : (p.y() > r.y() + r.height() ? 2 : 1);
    static const int zones[3][3] = {{0, 1, 2}, {7, -1, 3}, {6, 5, 4}};
    return zones[row][column];
}

QPointF border_point(int zone, const QPointF& p, const QRectF& r)
{
    double x = p.x();
    double y = p.y();
    if (zone == 0 || zone == 6 || zone == 7)
        x = r.x();
    else if (zone == 2 || zone == 3 || zone == 4)
        x = r.x() + r.width();
    if (zone == 0 || zone == 1 || zone == 2)
        y = r.y();
    else if (zone == 4 || zone == 5 || zone == 6)
        y = r.y() + r.height();
    return QPointF(x, y);
}

double polygon_area(const QPolygonF& poly)
{
    const int n = poly.size();
    if (n < 2)
        return 0;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        // Each edge adds a signed trapezoid down to the x axis; the walking direction sets the
        // sign, which abs drops.
        sum += (poly[i].y() + poly[j].y()) * 0.5 * (poly[j].x() - poly[i].x());
    }
    return std::abs(sum);
}

ZIntRect polygon_int_rect(const QPolygonF& poly)
{
    const QRectF box = poly.boundingRect();
    return ZIntRect(ZIntPoint(static_cast<int>(box.x()), static_cast<int>(box.y())), static_cast<int>(box.width()),
                    static_cast<int>(box.height()));
}

QPointF vertex_offset_point(const QPolygonF& poly, int i, double d)
{
    const int n = poly.size();
    const QPointF a = poly[(i - 1 + n) % n];
    const QPointF b = poly[i];
    const QPointF c = poly[(i + 1) % n];
    // A vertex on top of a neighbour has no direction: the result is not a
    // number, which fails every spacing test and is dropped.
    const QPointF u1 = (b - a) * (1 / std::sqrt(distance_squared(a, b)));
    const QPointF u2 = (c - b) * (1 / std::sqrt(distance_squared(b, c)));
    const QPointF sum = u1 + u2;
    const QPointF t = sum * (1 / std::sqrt(sum.x() * sum.x() + sum.y() * sum.y()));
    // Walking right, t is (1, 0), so d = 5 moves the vertex to y - 5.
    return QPointF(b.x() + d * t.y(), b.y() - d * t.x());
}

double polygon_distance(const QPolygonF& poly, const QPointF& p, int& nearest)
{
    const int n = poly.size();
    if (n == 0)
        return 1e5;
    double best = 1e10;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        const double d = segment_distance_squared(p, poly[i], poly[j]);
        // Squares are compared and the root is taken once. An edge 1e5 or more away fails this
        // test and leaves nearest untouched.
        if (d < best) {
            best = d;
            nearest = distance_squared(poly[i], p) < distance_squared(poly[j], p) ? i : j;
        }
    }
    return std::sqrt(best);
}

void move_weighted(QPolygonF& dst, const QPolygonF& src, double dx, double dy, const QVector<double>& weights,
                   ZIntRect& changed)
{
    const int n = dst.size();
    if (src.size() != n || weights.size() != n)
        return;
    auto unite = [&changed](const QPointF& q) {
        changed.unite(ZIntPoint(static_cast<int>(std::lround(q.x())), static_cast<int>(std::lround(q.y()))));
    };
    for (int i = 0; i < n; ++i) {
        // Moves start from src, not dst, so repeated calls with a growing (dx, dy) do not add up.
        const QPointF q = src[i] + weights[i] * QPointF(dx, dy);
        if (distance_squared(q, dst[i]) > 1) {
            unite(q);
            unite(dst[i]);
            unite(dst[(i + 1) % n]);
            unite(dst[(i + n - 1) % n]);
            dst[i] = q;
        }
    }
    changed.inflate(1);
}

double crossing_fraction(const QPointF& q, const QPointF& d, double a, double b, const QPolygonF& poly,
                         bool inside_crosses)
{
    // The caller must know that a does not cross, since a comes back untested if every midpoint
    // crosses. From [0, 1] seven halvings reach 1/128, below 0.01.
    while (b - a >= 0.01) {
        const double mid = (a + b) / 2;
        if (poly.containsPoint(q + mid * d, Qt::OddEvenFill) == inside_crosses)
            b = mid;
        else
            a = mid;
    }
    return a;
}
