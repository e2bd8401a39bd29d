#include "selection/PolygonContainment.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

void PolygonContainment::set_polygon(const QPolygonF& poly)
{
    edges.clear();
    n_bands = 0;
    const int n = poly.size();
    if (n == 0)
        return;
    edges.resize(n);
    const QPointF* points = poly.constData();
    // The edges in Qt's order, the closing one last unless the polygon ends
    // where it starts.
    const int n_walked = points[n - 1] != points[0] ? n : n - 1;
    int n_edges = 0;
    for (int i = 0; i < n_walked; ++i) {
        const QPointF& a = points[i];
        const QPointF& b = points[i + 1 == n ? 0 : i + 1];
        // Horizontal edges never count, as in Qt's scan conversion; nor do
        // edges without a finite extent, which no point can lie beside.
        if (qFuzzyCompare(a.y(), b.y()) || !std::isfinite(a.y() - b.y()))
            continue;
        // Qt's crossing is x1 + ((x2 - x1) / (y2 - y1)) * (y - y1) with the
        // edge ordered upward; the slope is kept as that same quotient.
        if (b.y() < a.y())
            edges[n_edges++] = {b.y(), a.y(), b.x(), (a.x() - b.x()) / (a.y() - b.y()), -1};
        else
            edges[n_edges++] = {a.y(), b.y(), a.x(), (b.x() - a.x()) / (b.y() - a.y()), 1};
    }
    edges.resize(n_edges);
    if (edges.empty())
        return;

    double y_min = edges[0].y1;
    double y_max = edges[0].y2;
    for (const Edge& e : edges) {
        y_min = std::min(y_min, e.y1);
        y_max = std::max(y_max, e.y2);
    }
    n_bands = std::max(1, std::min(static_cast<int>(edges.size()) * 2, 16384));
    y0 = y_min;
    bands_per_unit = y_max > y_min ? n_bands / (y_max - y_min) : 1;

    spans.resize(2 * n_edges);
    first.assign(n_bands + 1, 0);
    for (int i = 0; i < n_edges; ++i) {
        const int b0 = band_of(edges[i].y1);
        const int b1 = band_of(edges[i].y2);
        spans[2 * i] = b0;
        spans[2 * i + 1] = b1;
        for (int b = b0; b <= b1; ++b)
            ++first[b + 1];
    }
    for (int b = 0; b < n_bands; ++b)
        first[b + 1] += first[b];
    members.resize(first[n_bands]);
    // Each band is filled from its end backward, which leaves first[b + 1]
    // at the start of band b.
    for (int i = 0; i < n_edges; ++i)
        for (int b = spans[2 * i], last = spans[2 * i + 1]; b <= last; ++b)
            members[--first[b + 1]] = i;
    for (int b = 0; b < n_bands; ++b)
        first[b] = first[b + 1];
    first[n_bands] = static_cast<int>(members.size());
}

bool PolygonContainment::contains(const QPointF& p) const
{
    if (n_bands == 0)
        return false;
    const double y = p.y();
    const double b = (y - y0) * bands_per_unit;
    if (!(b >= 0) || b > n_bands)
        return false;
    const int band = b >= n_bands - 1 ? n_bands - 1 : static_cast<int>(b);
    int winding = 0;
    const int* k = members.data() + first[band];
    const int* end = members.data() + first[band + 1];
    for (; k != end; ++k) {
        const Edge& e = edges[*k];
        if (y >= e.y1 && y < e.y2) {
            const double x = e.x1 + e.slope * (y - e.y1);
            if (x <= p.x())
                winding += e.dir;
        }
    }
    return (winding % 2) != 0;
}
