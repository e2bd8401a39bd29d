// Regular point grids over rectangles and the fixed-point point arrays of the
// triangle renderers: the forms in which the image warps hand points on.
#include "vision/geometry/point/VPoint2D.h"

#include "foundation/math/ZIntArray.h"
#include "foundation/math/ZShortVector.h"
#include "pixelmaps/map/ZRunLengthMask.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

std::vector<VPoint2D> VPoint2D::grid_vector(const VRect& r, int nx, int ny)
{
    if (r.angle != 0.0)
        VError("VPoint2D::grid_vector -- rectangle must be aligned.  Results probably nonsense\n");
    // Laid as if upright, from the corner the rectangle calls its top-left.
    const VPoint2D tl = r.inq_top_left();
    const double w = r.width, h = r.height;
    std::vector<VPoint2D> grid;
    grid.reserve(size_t(std::max(0, nx * ny)));
    // The corners first: they become the frame of a mesh over the grid.
    grid.emplace_back(tl.x, tl.y);
    grid.emplace_back(tl.x + w, tl.y);
    grid.emplace_back(tl.x + w, tl.y + h);
    grid.emplace_back(tl.x, tl.y + h);
    for (int i = 1; i <= nx - 2; ++i) {
        const double x = tl.x + w * i / (nx - 1);
        grid.emplace_back(x, tl.y);
        grid.emplace_back(x, tl.y + h);
    }
    for (int i = 0; i <= nx - 1; ++i) {
        const double x = tl.x + w * i / (nx - 1);
        for (int j = 1; j <= ny - 2; ++j)
            grid.emplace_back(x, tl.y + h * j / (ny - 1));
    }
    return grid;
}

ZIntArray VPoint2D::to_fixed_point_array(const std::vector<VPoint2D>& points)
{
    ZIntArray result(int(points.size() * 2));
    for (size_t i = 0; i < points.size(); ++i) {
        result[int(2 * i)] = int(std::nearbyint(points[i].x * 256.0));
        result[int(2 * i + 1)] = int(std::nearbyint(points[i].y * 256.0));
    }
    return result;
}

ZRunLengthMask VPoint2D::to_fixed_point_array16(const std::vector<VPoint2D>& points)
{
    return ZRunLengthMask(ZShortVector(to_fixed_point_array(points)));
}

namespace {

// Steps of length step that fit into length: floor(length / step) + 1, one
// fewer when the quotient is whole. A zero or undefined step gives 1 (no
// inner points).
int step_count(double length, double step)
{
    const double q = length / step;
    if (!std::isfinite(q) || q < 0.0 || q > 1e7)
        return 1;
    const int n = VFloor(q) + 1;
    return q == std::floor(q) ? n - 1 : n;
}

}  // namespace

std::vector<VPoint2D> VPoint2D::rect_edge_points(const VRect& r, int n)
{
    std::vector<VPoint2D> points = r.inq_corners();
    const double w = r.width, h = r.height;
    const double step = std::min(w, h) / n;
    const int nx = step_count(w, step), ny = step_count(h, step);
    for (int i = 1; i <= nx - 1; ++i) {
        points.push_back(r.inq_point_from_rect_coordinates(VPoint2D(i * step / w, 0.0)));
        points.push_back(r.inq_point_from_rect_coordinates(VPoint2D(i * step / w, 1.0)));
    }
    for (int j = 1; j <= ny - 1; ++j) {
        points.push_back(r.inq_point_from_rect_coordinates(VPoint2D(0.0, j * step / h)));
        points.push_back(r.inq_point_from_rect_coordinates(VPoint2D(1.0, j * step / h)));
    }
    for (VPoint2D& p : points)
        p.set_flag = true;
    return points;
}

std::vector<VPoint2D> VPoint2D::rect_grid_points(const VRect& r, int n)
{
    std::vector<VPoint2D> points = r.inq_corners();
    const double w = r.width, h = r.height;
    const double step = std::min(w, h) / n;
    const int nx = step_count(w, step), ny = step_count(h, step);
    for (int i = 1; i <= nx - 1; ++i) {
        points.emplace_back(i * step, 0.0);
        points.emplace_back(i * step, h);
    }
    for (int j = 1; j <= ny - 1; ++j) {
        points.emplace_back(0.0, j * step);
        points.emplace_back(w, j * step);
    }
    for (int i = 1; i <= nx - 1; ++i)
        for (int j = 1; j <= ny - 1; ++j)
            points.emplace_back(i * step, j * step);
    for (VPoint2D& p : points)
        p.set_flag = true;
    return points;
}

}  // namespace TavikVisionLib
