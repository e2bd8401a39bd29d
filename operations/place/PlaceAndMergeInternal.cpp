// The Place And Merge kernel's frame set-up, shared by both depths.
#include "operations/place/PlaceAndMergeInternal.h"

#include <cmath>
#include <utility>

PlaceAndMergeInternal::PlaceAndMergeInternal() = default;

namespace {

float corner_distance(const PlaceCorner& a, const PlaceCorner& b)
{
    return static_cast<float>(std::hypot(a.x - b.x, a.y - b.y));
}

// The fade width in placed-picture pixels for an edge of that length on the
// output; an edge of no length (or a corner far outside any number) gets no
// fade rather than an infinite one.
float fade_width(int placed_size, float edge_length, float feather_pixels)
{
    if (!(edge_length > 0.0f) || !std::isfinite(edge_length))
        return 0.0f;
    const float w = static_cast<float>(placed_size) / edge_length * feather_pixels;
    return std::isfinite(w) ? w : 0.0f;
}

} // namespace

void PlaceAndMergeInternal::set_corners(const ZDoublePoint& bottom_left, const ZDoublePoint& top_right,
                                        const ZDoublePoint& bottom_right, const ZDoublePoint& top_left,
                                        int placed_width, int placed_height, int level)
{
    const float s = std::ldexp(1.0f, level);
    const double far_u = placed_width - 1e-5;
    const double far_v = placed_height - 1e-5;
    PlaceCorner r[4];
    r[0] = {bottom_left.x / s, bottom_left.y / s, 0.0, 0.0, 0};
    r[1] = {bottom_right.x / s, bottom_right.y / s, far_u, 0.0, 1};
    r[2] = {top_right.x / s, top_right.y / s, far_u, far_v, 2};
    r[3] = {top_left.x / s, top_left.y / s, 0.0, far_v, 3};

    bottom_length = corner_distance(r[0], r[1]);
    left_length = corner_distance(r[0], r[3]);
    feather_u = fade_width(placed_width, bottom_length, feather_pixels);
    feather_v = fade_width(placed_height, left_length, feather_pixels);

    // A bubble sort with a tolerance: corners whose rows agree within 1e-5
    // keep their numbering order, so a level frame sorts the same every time.
    for (int pass = 0; pass < 4; ++pass)
        for (int k = 0; k < 3; ++k)
            if (static_cast<double>(static_cast<float>(r[k].y - r[k + 1].y)) > 1e-5)
                std::swap(r[k], r[k + 1]);

    axis_aligned = false;
    if (std::fabs(static_cast<double>(static_cast<float>(r[2].y - r[3].y))) < 1e-5) {
        if (std::fabs(r[2].x - r[0].x) > std::fabs(r[3].x - r[0].x))
            std::swap(r[2], r[3]);
        axis_aligned = true;
    }
    for (int k = 0; k < 4; ++k)
        corners[k] = r[k];

    first_edge_length = corner_distance(r[0], r[1]);
    second_edge_length = first_edge_length == bottom_length ? left_length : bottom_length;
}
