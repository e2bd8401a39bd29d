// VContour: masks, labelled images, painting and the vertical distance map.
//
// A cell (r, c) is inside exactly when Qt's integer polygon test accepts the
// point (c, r) for the rounded outline, and only the cells of the contour's
// bounding box are tested. Rather than asking that test cell by cell (each
// answer walks every edge), each row gathers once where the edges cross it,
// with the test's own arithmetic: an edge from (x1, y1) to (x2, y2), y1 < y2,
// counts for the row y when y1 <= y < y2, at x = x1 + (x2 - x1) / (y2 - y1)
// (y - y1) in doubles, for every cell at or right of x, adding its direction
// to the winding number; horizontal edges never count. The cells whose
// winding number passes the fill rule are then filled run by run.
#include "vision/geometry/contour/VContour.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/rect/VRect.h"

#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

struct Edge {
    int x1, y1, x2, y2;
    int dir;
};

struct Crossing {
    double x;
    int dir;
};

// Calls fill(row, first, end) for every run of inside cells [first, end) of
// a rows x cols target.
template <typename Fill>
void scan_inside(const VContour& contour, int rows, int cols, Qt::FillRule rule, Fill&& fill)
{
    if (!contour.inq_is_closed() || contour.inq_no_points() == 0 || rows <= 0 || cols <= 0)
        return;
    const VRect box(static_cast<const std::vector<VPoint2D>&>(contour.contour_points));
    // The limits are clamped to the target before they become integers, so
    // far-away coordinates cannot overflow; the cells are the same.
    if (!(box.inq_min_y() < rows && box.inq_min_x() < cols))
        return;
    const int r0 = int(std::trunc(std::max(box.inq_min_y(), 0.0)));
    const int r1 = VRound(VClamp(box.inq_max_y(), 0.0, double(rows)));
    const int c0 = int(std::trunc(std::max(box.inq_min_x(), 0.0)));
    const int c1 = VRound(VClamp(box.inq_max_x(), 0.0, double(cols)));
    if (r0 >= r1 || c0 >= c1)
        return;
    const QPolygon q = contour.inq_int_polygon();

    // The edges in polygon order; the closing edge is implied unless the
    // last point repeats the first.
    std::vector<Edge> edges;
    const int n = q.size();
    edges.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        if (i == n - 1 && q[i] == q[0])
            break;
        QPoint a = q[i];
        QPoint b = q[(i + 1) % n];
        if (a.y() == b.y())
            continue;
        int dir = 1;
        if (b.y() < a.y()) {
            std::swap(a, b);
            dir = -1;
        }
        edges.push_back(Edge{a.x(), a.y(), b.x(), b.y(), dir});
    }

    std::vector<Crossing> crossings;
    for (int r = r0; r < r1; ++r) {
        crossings.clear();
        for (const Edge& e : edges) {
            if (r >= e.y1 && r < e.y2) {
                const double x = e.x1 + ((double(e.x2) - e.x1) / (double(e.y2) - e.y1)) * (double(r) - e.y1);
                crossings.push_back(Crossing{x, e.dir});
            }
        }
        if (crossings.empty())
            continue;
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0;
        int cur = c0;
        auto inside = [&]() { return rule == Qt::WindingFill ? winding != 0 : (winding % 2) != 0; };
        for (const Crossing& k : crossings) {
            // The first cell this crossing counts for.
            const double first = std::ceil(k.x);
            const int e = first <= c0 ? c0 : (first >= c1 ? c1 : int(first));
            if (e > cur) {
                if (inside())
                    fill(r, cur, e);
                cur = e;
            }
            winding += k.dir;
        }
        if (cur < c1 && inside())
            fill(r, cur, c1);
    }
}

}  // namespace

VArray VContour::inq_mask(int rows, int cols, Qt::FillRule rule) const
{
    VArray mask(std::max(rows, 0), std::max(cols, 0));
    scan_inside(*this, rows, cols, rule, [&](int r, int first, int end) {
        double* row = mask.inq_data_ptr(r, 0);
        std::fill(row + first, row + end, 1.0);
    });
    return mask;
}

VArray VContour::inq_mask(const VArray& like, Qt::FillRule rule) const
{
    return inq_mask(like.inq_no_rows(), like.inq_no_cols(), rule);
}

VArray VContour::inq_mask(const VImage& like, Qt::FillRule rule) const
{
    return inq_mask(like.inq_no_rows(), like.inq_no_cols(), rule);
}

VImage VContour::inq_mask_image(int rows, int cols, int value, Qt::FillRule rule) const
{
    VImage image(std::max(rows, 0), std::max(cols, 0));
    paint(image, value, rule);
    return image;
}

void VContour::paint(VImage& image, int value, Qt::FillRule rule) const
{
    const uint8_t byte = uint8_t(value & 0xff);
    scan_inside(*this, image.inq_no_rows(), image.inq_no_cols(), rule, [&](int r, int first, int end) {
        uint8_t* row = image.inq_data_ptr(r, 0);
        std::fill(row + first, row + end, byte);
    });
}

VArray VContour::inq_vertical_distance_map(int width, int height) const
{
    VArray map(std::max(height, 0), std::max(width, 0));
    if (width <= 0 || height <= 0 || contour_points.empty())
        return map;
    double top = contour_points[0].y;
    double bottom = contour_points[0].y;
    for (const VPoint2D& p : contour_points) {
        top = std::max(top, p.y);
        bottom = std::min(bottom, p.y);
    }
    top += 1.0;
    bottom -= 1.0;
    bool missing = false;
    for (int i = 0; i < width; ++i) {
        std::vector<VPoint2D> c = inq_intersections(VLineSegment2D(VPoint2D(i, bottom), VPoint2D(i, top)));
        // The edge columns lean their probe inwards by one column.
        if (c.empty() && i == 0)
            c = inq_intersections(VLineSegment2D(VPoint2D(1, bottom), VPoint2D(0, top)));
        if (c.empty() && i == width - 1)
            c = inq_intersections(VLineSegment2D(VPoint2D(i - 1, bottom), VPoint2D(i, top)));
        if (c.empty()) {
            missing = true;
            continue;
        }
        const double y0 = c.front().y;
        for (int j = 0; j < height; ++j)
            map.set(j, i, y0 - j);
    }
    if (missing)
        VError("VContour::inq_vertical_distance_map -- the contour does not cross every column; those hold 0\n");
    return map;
}

}  // namespace TavikVisionLib
