#include "selection/PolygonContainment.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

PolygonContainment::PolygonContainment(const QPolygonF& poly)
{
    const int n = poly.size();
    if (n == 0)
        return;
    edges.reserve(n);
    auto add = [this](const QPointF& a, const QPointF& b) {
        // Horizontal edges never count, as in Qt's scan conversion.
        if (qFuzzyCompare(a.y(), b.y()))
            return;
        if (b.y() < a.y())
            edges.push_back({b.x(), b.y(), a.x(), a.y(), -1});
        else
            edges.push_back({a.x(), a.y(), b.x(), b.y(), 1});
    };
    for (int i = 1; i < n; ++i)
        add(poly[i - 1], poly[i]);
    if (poly[n - 1] != poly[0])
        add(poly[n - 1], poly[0]);
    if (edges.isEmpty())
        return;

    double y_min = edges[0].y1;
    double y_max = edges[0].y2;
    for (const Edge& e : edges) {
        y_min = std::min(y_min, e.y1);
        y_max = std::max(y_max, e.y2);
    }
    if (!std::isfinite(y_min) || !std::isfinite(y_max))
        return;
    n_bands = std::max(1, std::min(edges.size() / 2, 4096));
    y0 = y_min;
    band_height = (y_max - y_min) / n_bands;
    if (!(band_height > 0))
        band_height = 1;
    auto band_of = [this](double y) {
        const double b = std::floor((y - y0) / band_height);
        return static_cast<int>(std::max(0.0, std::min(b, static_cast<double>(n_bands - 1))));
    };
    QVector<int> count(n_bands + 1, 0);
    for (const Edge& e : edges)
        for (int b = band_of(e.y1), last = band_of(e.y2); b <= last; ++b)
            ++count[b + 1];
    for (int b = 0; b < n_bands; ++b)
        count[b + 1] += count[b];
    first = count;
    members.resize(count[n_bands]);
    for (int i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        for (int b = band_of(e.y1), last = band_of(e.y2); b <= last; ++b)
            members[count[b]++] = i;
    }
}

bool PolygonContainment::contains(const QPointF& p) const
{
    if (n_bands == 0)
        return false;
    const double y = p.y();
    const double b = std::floor((y - y0) / band_height);
    if (!(b >= 0) || b >= n_bands + 1)
        return false;
    const int band = std::min(static_cast<int>(b), n_bands - 1);
    int winding = 0;
    for (int k = first[band], end = first[band + 1]; k < end; ++k) {
        const Edge& e = edges[members[k]];
        if (y >= e.y1 && y < e.y2) {
            const double x = e.x1 + ((e.x2 - e.x1) / (e.y2 - e.y1)) * (y - e.y1);
            if (x <= p.x())
                winding += e.dir;
        }
    }
    return (winding % 2) != 0;
}
