// Regular point grids over rectangles and the fixed-point point arrays of the
// triangle renderers: the forms in which the image warps hand points on.
#include "vision/geometry/point/VPoint2D.h"

#include "foundation/math/ZIntArray.h"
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

}  // namespace TavikVisionLib
