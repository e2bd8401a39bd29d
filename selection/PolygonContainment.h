// PolygonContainment: QPolygonF::containsPoint with the odd-even rule, for
// many points against one polygon. The edges are sorted into horizontal
// bands once, so each point visits only the edges of its band; every edge
// is tested with Qt's own arithmetic, so the answers are Qt's. One object
// can be set to polygon after polygon, reusing its storage.
#pragma once

#include <QPointF>
#include <QPolygonF>

#include <vector>

class PolygonContainment {
public:
    PolygonContainment() = default;
    explicit PolygonContainment(const QPolygonF& poly) { set_polygon(poly); }

    void set_polygon(const QPolygonF& poly);
    bool contains(const QPointF& p) const;

private:
    struct Edge {
        double y1, y2, x1, slope;
        int dir;
    };

    int band_of(double y) const
    {
        const double b = (y - y0) * bands_per_unit;
        // Truncation is the floor here: b is not negative for any edge end.
        return b <= 0 ? 0 : (b >= n_bands - 1 ? n_bands - 1 : static_cast<int>(b));
    }

    std::vector<Edge> edges;
    // Edge indices by band: band b holds members[first[b]] to members[first[b + 1] - 1].
    std::vector<int> first;
    std::vector<int> members;
    std::vector<int> spans;
    double y0 = 0;
    double bands_per_unit = 1;
    int n_bands = 0;
};
