#include "operations/advanced/MakeCirclesSelectionInternal.h"

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

int int_sqrt(int32_t n)
{
    if (n <= 0)
        return 0;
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
    if (output.inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
        return;
    const int width = region.x1 - region.x0;
    const int height = region.y1 - region.y0;
    if (width <= 0 || height <= 0)
        return;
    const int n = std::clamp(n_circles, 0, static_cast<int>(max_circles));
    const int x_start = level_position.x;
    const int x_end = level_position.x + width;
    for (int row = 0; row < height; ++row) {
        const int y = level_position.y + row;
        T* d = reinterpret_cast<T*>(output.inq_row(output_position.y + row)) + output_position.x;
        std::memset(d, 0, sizeof(T) * static_cast<std::size_t>(width));
        for (int k = 0; k < n; ++k) {
            const int64_t dy = static_cast<int64_t>(y) - centre_y[k];
            const int64_t dy2 = dy * dy;
            // The columns of this row inside the outer circle:
            // (x - cx)^2 < R^2 - dy^2.
            const int64_t room = static_cast<int64_t>(outer_sq[k]) - dy2 - 1;
            if (room < 0)
                continue;
            const int half = int_sqrt(static_cast<int32_t>(room));
            const int64_t cx = centre_x[k];
            const int x0 = static_cast<int>(std::max<int64_t>(cx - half, x_start));
            const int x1 = static_cast<int>(std::min<int64_t>(cx + half + 1, x_end));
            const int64_t in_sq = inner_sq[k];
            const int64_t rin = inner_radius[k];
            const int64_t fade = fade_width[k];
            for (int x = x0; x < x1; ++x) {
                const int64_t dx = x - cx;
                const int64_t d2 = dx * dx + dy2;
                T& e = d[x - x_start];
                if (d2 < in_sq) {
                    e = static_cast<T>(full);
                } else {
                    const int64_t s = int_sqrt(static_cast<int32_t>(d2));
                    const int64_t w = full - (s - rin) * full / fade;
                    if (w > e)
                        e = static_cast<T>(w);
                }
            }
        }
    }
}

template class MakeCirclesSelectionInternalTyped<uint8_t>;
template class MakeCirclesSelectionInternalTyped<uint16_t>;
