// PolygonContainment: QPolygonF::containsPoint with the odd-even rule, for
// many points against one polygon. The edges are sorted into horizontal
// bands once, so each point visits only the edges of its band; every edge
// is tested exactly as Qt tests it, so the answers are Qt's.
#pragma once

#include <QPointF>
#include <QPolygonF>
#include <QVector>

class PolygonContainment {
public:
    explicit PolygonContainment(const QPolygonF& poly);

    bool contains(const QPointF& p) const;

private:
    struct Edge {
        double x1, y1, x2, y2;
        int dir;
    };

    QVector<Edge> edges;
    // Edge indices by band: band b holds the edges from first[b] to first[b + 1].
    QVector<int> first;
    QVector<int> members;
    double y0 = 0;
    double band_height = 1;
    int n_bands = 0;
};
