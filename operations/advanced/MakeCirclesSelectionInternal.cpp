/*
 * Paints soft-edged circles into a region of a mask that holds one 8- or 16-bit value per pixel.
 * The caller first loads the circle tables through set_circle and set_n_circles; apply_to_region
 * then passes the region to the typed make_circles_area, which reads the tables and does not
 * change them. Work goes row by row: the row is cleared, then each circle in use adds its full
 * disc and its fading ring, and the larger value wins where circles overlap. Squared distances are
 * compared as integers, and int_sqrt turns them into column limits and whole distances.
 */
#include "operations/advanced/MakeCirclesSelectionInternal.h"

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

int int_sqrt(int32_t n)
{
    if (n <= 0)
        return 0;
    // The two loops make the result exact whichever way the floating-point root rounds. They
    // multiply in 64 bits because s + 1 can reach 46341, whose square no longer fits in 32.
    int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
    while (static_cast<int64_t>(s) * s > n)
        --s;
    while (static_cast<int64_t>(s + 1) * (s + 1) <= n)
        ++s;
    return s;
}

MakeCirclesSelectionInternal::MakeCirclesSelectionInternal()
{
    std::fill(std::begin(centre_x), std::end(centre_x), 0);
    std::fill(std::begin(centre_y), std::end(centre_y), 0);
    std::fill(std::begin(outer_sq), std::end(outer_sq), 0);
    std::fill(std::begin(fade_width), std::end(fade_width), 0);
    std::fill(std::begin(inner_radius), std::end(inner_radius), 0);
    std::fill(std::begin(inner_sq), std::end(inner_sq), 0);
}

MakeCirclesSelectionInternal::~MakeCirclesSelectionInternal() = default;

void MakeCirclesSelectionInternal::set_circle(int i, int cx, int cy, int r, float softness)
{
    if (i < 0 || i >= max_circles)
        return;
    // R x R must stay a 32-bit number.
    r = std::clamp(r, 0, 46340);
    // Radius 40 with softness 0.25 gives an inner radius of 30 and a fade of 10. A softness
    // outside 0 to 1 is held by the clamp to a ring as wide as r or to none.
    const int inner = std::clamp(
        static_cast<int>(static_cast<float>(1.0 - static_cast<double>(softness)) * static_cast<float>(r)), 0, r);
    centre_x[i] = cx;
    centre_y[i] = cy;
    outer_sq[i] = r * r;
    fade_width[i] = r - inner;
    inner_radius[i] = inner;
    inner_sq[i] = inner * inner;
}

void MakeCirclesSelectionInternal::set_n_circles(int n)
{
    n_circles = std::clamp(n, 0, max_circles);
}

void MakeCirclesSelectionInternal::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint& level_position,
                                                   int)
{
    if (output_maps[0])
        make_circles_area(input_maps[0], input_rects[0], *output_maps[0], output_position, level_position);
}

template <class T>
void MakeCirclesSelectionInternalTyped<T>::make_circles_area(const ZGeneralPixelMap*, const ZIntRect& region,
                                                             ZGeneralPixelMap& output,
                                                             const ZIntPoint& output_position,
                                                             const ZIntPoint& level_position)
{
    constexpr int64_t full = std::numeric_limits<T>::max();
    // Rows are written through a T pointer, so a map with another pixel size is left untouched.
    if (output.inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
        return;
    const int width = region.x1 - region.x0;
    const int height = region.y1 - region.y0;
    if (width <= 0 || height <= 0)
        return;
    const int n = std::clamp(n_circles, 0, static_cast<int>(max_circles));
    const int64_t x_start = level_position.x;
    const int64_t x_end = x_start + width;

    // The ring's value at each whole distance from the inner radius, per
    // circle: full - trunc((s - Rin) x full / (R - Rin)).
    std::vector<T> ramps[max_circles];
    // With inner radius 30 and fade 10 in 8 bits, the entries run from 255 at distance 30 through
    // 230 at 31 to 26 at 39; distance 40 is already outside.
    for (int k = 0; k < n; ++k) {
        const int fade = fade_width[k];
        ramps[k].resize(static_cast<std::size_t>(std::max(fade, 0)));
        for (int t = 0; t < fade; ++t)
            ramps[k][static_cast<std::size_t>(t)] = static_cast<T>(full - t * full / fade);
    }

    for (int row = 0; row < height; ++row) {
        const int64_t y = level_position.y + row;
        T* d = reinterpret_cast<T*>(output.inq_row(output_position.y + row)) + output_position.x;
        // The maximum taken below needs a row of zeros to start from, and with no circles the
        // zeros are the result.
        std::memset(d, 0, sizeof(T) * static_cast<std::size_t>(width));
        for (int k = 0; k < n; ++k) {
            const int64_t dy = y - centre_y[k];
            const int64_t dy2 = dy * dy;
            // The columns of this row inside the outer circle:
            // (x - cx)^2 < R^2 - dy^2.
            const int64_t room = static_cast<int64_t>(outer_sq[k]) - dy2 - 1;
            // The 1 taken off above turns "less than" into "at most": for R = 5 and dy = 3 the
            // room is 15 and half is 3, so column 4, at distance exactly 5, stays out.
            if (room < 0)
                continue;
            const int64_t half = int_sqrt(static_cast<int32_t>(room));
            const int64_t cx = centre_x[k];
            const int64_t x0 = std::max(cx - half, x_start);
            const int64_t x1 = std::min(cx + half + 1, x_end);
            if (x0 >= x1)
                continue;
            // The inner disc's columns, (x - cx)^2 < Rin^2 - dy^2, are full.
            const int64_t inner_room = static_cast<int64_t>(inner_sq[k]) - dy2 - 1;
            // On a row that misses the inner disc both limits stay at x1, so the first ring call
            // covers the whole span and the second is empty.
            int64_t i0 = x1;
            int64_t i1 = x1;
            if (inner_room >= 0) {
                const int64_t inner_half = int_sqrt(static_cast<int32_t>(inner_room));
                // The clamps keep x0 <= i0 <= i1 <= x1, so the disc and the two ring calls cover
                // the span without overlapping.
                i0 = std::clamp(cx - inner_half, x0, x1);
                i1 = std::clamp(cx + inner_half + 1, i0, x1);
                std::fill(d + (i0 - x_start), d + (i1 - x_start), static_cast<T>(full));
            }
            // The soft ring on either side, with the whole distance tracked
            // as the column moves.
            const T* ramp = ramps[k].data();
            const int64_t rin = inner_radius[k];
            const int64_t last = static_cast<int64_t>(ramps[k].size()) - 1;
            auto ring = [&](int64_t from, int64_t to) {
                if (from >= to)
                    return;
                int64_t dx = from - cx;
                int64_t d2 = dx * dx + dy2;
                int64_t s = int_sqrt(static_cast<int32_t>(d2));
                for (int64_t x = from; x < to; ++x) {
                    // The distance changes by at most one per column, shrinking left of the centre
                    // and growing right of it, so a short correction replaces a new root.
                    while (s * s > d2)
                        --s;
                    while ((s + 1) * (s + 1) <= d2)
                        ++s;
                    T& e = d[x - x_start];
                    const T w = ramp[std::clamp<int64_t>(s - rin, 0, last)];
                    if (w > e)
                        e = w;
                    // (dx + 1)^2 = dx^2 + 2 dx + 1.
                    d2 += 2 * dx + 1;
                    ++dx;
                }
            };
            // A hard-edged circle has an empty ramp, which ring could not index; its disc has
            // already filled the span.
            if (last < 0)
                continue;
            ring(x0, i0);
            ring(i1, x1);
        }
    }
}

// The header declares these two instances extern, so they have to be instantiated here.
template class MakeCirclesSelectionInternalTyped<uint8_t>;
template class MakeCirclesSelectionInternalTyped<uint16_t>;
