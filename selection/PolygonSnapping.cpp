/*
 * Scores candidate positions around a point on the guide samples and keeps the one with the
 * highest score. A first corner is sought through the pyramid, each finer level searching around
 * the result of the coarser one; a later corner is moved in two sweeps at level 0, first sideways
 * to the segment, then along it. Scores must exceed 0 to win, so flat image areas attract nothing,
 * and ties keep the candidate met first.
 */
#include "selection/PolygonSnapping.h"

#include "foundation/math/ZDoublePoint.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

__int128 corner_response(const ZGeneralPixelMap& map, int c, int r)
{
    int64_t sxx = 0;
    int64_t syy = 0;
    int64_t sxy = 0;
    for (int k = r - 1; k <= r + 1; ++k) {
        for (int j = c - 1; j <= c + 1; ++j) {
            // Differences reach one pixel beyond the window, so the map is read up to two pixels
            // from (c, r).
            const int64_t gx = guide_sample(map, j - 1, k) - guide_sample(map, j + 1, k);
            const int64_t gy = guide_sample(map, j, k - 1) - guide_sample(map, j, k + 1);
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    // Nine squared 16-bit differences sum to about 3.9e10, whose square passes 64 bits. The result
    // is positive only for change in two directions: sums 100, 0, 0 give -1000 (a straight edge),
    // while 100, 100, 0 give 6000.
    const __int128 trace = static_cast<__int128>(sxx) + syy;
    return static_cast<__int128>(sxx) * syy - trace * trace / 10 - static_cast<__int128>(sxy) * sxy;
}

int corner_top_level(float radius)
{
    // Radius 10 gives 3.32, hence level 3. Radius 0 gives minus infinity, which the clamp turns
    // into 0; a negative radius gives NaN.
    const float q = static_cast<float>(std::log(static_cast<double>(radius))) / static_cast<float>(std::log(2.0));
    if (std::isnan(q))
        return -1;
    return static_cast<int>(std::min(30.0f, std::max(0.0f, q)));
}

QPointF snap_to_corner(MipPyramid& pyramid, const QPointF& point, float radius)
{
    const int x0 = static_cast<int>(point.x());
    const int y0 = static_cast<int>(point.y());
    int bx = x0;
    int by = y0;
    const int top = corner_top_level(radius);
    // A negative radius searches nothing.
    if (top < 0)
        return QPointF(bx, by);
    // Radii past any picture are cut short where the shifts and the square
    // would leave their types.
    const float square = radius * radius;
    const int64_t r2 = square >= 4e18f ? int64_t(4000000000000000000) : static_cast<int64_t>(square);
    for (int level = top; level >= 0; --level) {
        const ZGeneralPixelMap* map = pyramid.inq_level(level);
        const int xl = bx >> level;
        const int yl = by >> level;
        // A 5 x 5 window around the position so far, kept two pixels off the border for
        // corner_response. Maps under 5 pixels wide or high leave the loops empty.
        const int r_begin = std::max(2, yl - 2);
        const int r_end = std::min(yl + 3, map->inq_height() - 2);
        const int c_begin = std::max(2, xl - 2);
        const int c_end = std::min(xl + 3, map->inq_width() - 2);
        // Distance is measured from the original point, so the levels cannot drift away step by
        // step. The slack allows for the coarse grid: radius 10 at level 3 accepts squared
        // distances up to 108.
        const int64_t reach = r2 + (int64_t(1) << level);
        // Starts afresh per level; a level without a positive response passes the position on
        // unchanged.
        __int128 best = 0;
        int nx = bx;
        int ny = by;
        for (int r = r_begin; r < r_end; ++r) {
            for (int c = c_begin; c < c_end; ++c) {
                const int64_t dx = (static_cast<int64_t>(c) << level) - x0;
                const int64_t dy = (static_cast<int64_t>(r) << level) - y0;
                if (dx * dx + dy * dy > reach)
                    continue;
                const __int128 response = corner_response(*map, c, r);
                if (response > best) {
                    best = response;
                    nx = c << level;
                    ny = r << level;
                }
            }
        }
        bx = nx;
        by = ny;
    }
    return QPointF(bx, by);
}

namespace {

// The guide sample under a position: rounded to the nearest pixel (halves
// to even) and clamped to the map.
struct EdgeSampler {
    const ZGeneralPixelMap& map;
    int max_x;
    int max_y;

    explicit EdgeSampler(const ZGeneralPixelMap& m) : map(m), max_x(m.inq_width() - 1), max_y(m.inq_height() - 1) {}

    int operator()(double x, double y) const
    {
        // Clamping before the cast keeps it in range and repeats the border pixels outwards. The
        // map must not be empty.
        const double rx = std::clamp(std::nearbyint(x), 0.0, static_cast<double>(max_x));
        const double ry = std::clamp(std::nearbyint(y), 0.0, static_cast<double>(max_y));
        return guide_sample(map, static_cast<int>(rx), static_cast<int>(ry));
    }
};

}  // namespace

QPointF snap_to_edge(const ZGeneralPixelMap& level0, const QPointF& point, const QPointF& prev, float radius)
{
    const double dx = point.x() - prev.x();
    const double dy = point.y() - prev.y();
    if (dx * dx + dy * dy <= 2.0 || std::isnan(radius) || level0.inq_width() <= 0 || level0.inq_height() <= 0)
        return point;
    // One sample per two pixels of the longer side: 60 x 20 gives 30, and 200 or more gives 100.
    const int n = std::min(static_cast<int>(std::max(std::abs(dx), std::abs(dy))) / 2, 100);
    // Perpendicular to the segment and of unit length, so that t counts pixels.
    ZDoublePoint normal(dy, -dx);
    normal.normalise();
    const float h = radius / static_cast<float>(std::sqrt(2.0));
    const EdgeSampler sample(level0);

    // Across: the offset of the free end at which the segment from prev runs
    // along the strongest change.
    double bx = point.x();
    double by = point.y();
    int64_t best = 0;
    // Radius 10 gives offsets from -7.07 to 6.93 in 15 steps. A negative radius makes h negative,
    // so neither sweep runs.
    for (float t = -h; t <= h; t += 1.0f) {
        const double qx = point.x() + t * normal.x;
        const double qy = point.y() + t * normal.y;
        int64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            const float f = static_cast<float>(i) / static_cast<float>(n);
            const float g = 1.0f - f;
            const double sx = f * qx + g * prev.x();
            const double sy = f * qy + g * prev.y();
            // Squared, so that dark-to-light and light-to-dark count alike along the segment.
            const int64_t d = sample(sx - normal.x, sy - normal.y) - sample(sx + normal.x, sy + normal.y);
            sum += d * d;
        }
        if (sum > best) {
            best = sum;
            bx = qx;
            by = qy;
        }
    }

    // Along: the end slides on the moved segment to where the values change
    // most along it.
    ZDoublePoint along(bx - prev.x(), by - prev.y());
    along.normalise();
    const ZDoublePoint across(along.y, -along.x);
    const int hw = static_cast<int>(h);
    // Starts as the given point, so a sideways shift counts only if the second sweep also finds
    // change.
    QPointF snapped = point;
    __int128 best_along = 0;
    for (float s = -h; s <= h; s += 1.0f) {
        const double cx = bx + s * along.x;
        const double cy = by + s * along.y;
        __int128 sum = 0;
        for (int k = -hw; k <= hw; ++k) {
            const double tx = cx + k * across.x;
            const double ty = cy + k * across.y;
            // The weight falls with distance from the segment: for h = 7.07 it is 7 at k = 0 and 0
            // at k = 7. A radius of 1 leaves only weight 0, hence no snapping.
            const int64_t w = static_cast<int64_t>(h - static_cast<float>(std::abs(k)));
            const int64_t d = sample(tx - along.x, ty - along.y) - sample(tx + along.x, ty + along.y);
            sum += static_cast<__int128>(w) * (d * d);
        }
        if (sum > best_along) {
            best_along = sum;
            snapped = QPointF(cx, cy);
        }
    }
    return snapped;
}
