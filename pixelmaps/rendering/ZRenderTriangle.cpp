// Triangle set-up of the triangle renderer: clip rejection, the three edges,
// the mip level, culling, and the choice between the span loop with and
// without source bounds tests. The span loops themselves are the samplers'
// (ZRenderTriangleSamplers.cpp).
#include "pixelmaps/rendering/ZRenderTriangle.h"

#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <cmath>

namespace {

// Positions carry 14 fraction bits in 32-bit integers, which hold up to
// 131,071 whole pixels; the extents of wider maps are clamped to that (no
// accepted point reaches so far, see max_input_coordinate).
constexpr int max_fixed_pixels = (INT32_MAX >> 14);

int32_t to_fixed_extent(int pixels)
{
    return std::clamp(pixels, 0, max_fixed_pixels) * 16384;
}

} // namespace

ZGeneralPixelMap::WRenderTriangle::WRenderTriangle(ZGeneralPixelMap* destination_, MipPyramid* source_,
                                                   const int* source_points_, const int* destination_points_,
                                                   int cull_mask_)
    : destination(destination_), source(source_), source_points(source_points_),
      destination_points(destination_points_), cull_mask(cull_mask_)
{
    clip_x0 = 0;
    clip_x1 = to_fixed_extent(destination->inq_width());
    clip_y0 = 0;
    clip_y1 = to_fixed_extent(destination->inq_height());
    const ZGeneralPixelMap* level0 = source->inq_level_map(0);
    source_x0 = 0;
    source_x1 = to_fixed_extent(level0 ? level0->inq_width() : 0);
    source_y0 = 0;
    source_y1 = to_fixed_extent(level0 ? level0->inq_height() : 0);
}

void ZGeneralPixelMap::WRenderTriangle::set_clip_rect(const ZIntRect& clip)
{
    clip_rect = clip.intersected(destination->inq_rect());
    clip_x0 = to_fixed_extent(clip_rect.x0);
    clip_x1 = to_fixed_extent(clip_rect.x1);
    clip_y0 = to_fixed_extent(clip_rect.y0);
    clip_y1 = to_fixed_extent(clip_rect.y1);
    clip_set = true;
}

void ZGeneralPixelMap::WRenderTriangle::set_source_map(const ZGeneralPixelMap& map)
{
    const int32_t w = to_fixed_extent(map.inq_width());
    const int32_t h = to_fixed_extent(map.inq_height());
    point_bounds = ZIntRect(0, 0, w, h);
    bilinear_bounds = ZIntRect(-8192, -8192, w - 8192, h - 8192);
}

int ZGeneralPixelMap::WRenderTriangle::clip_outcode(const FixedPoint& p) const
{
    int code = 0;
    if (p.x < clip_x0)
        code |= 1;
    if (p.x >= clip_x1)
        code |= 2;
    if (p.y < clip_y0)
        code |= 4;
    if (p.y >= clip_y1)
        code |= 8;
    return code;
}

int ZGeneralPixelMap::WRenderTriangle::source_outcode(const FixedPoint& s, int level) const
{
    // Levels stay below 31 (a level halves both sides of a map whose sides
    // fit 31 bits); the level sizes are shifted in 64 bits.
    level = std::clamp(level, 0, 30);
    const int32_t u = s.x >> level;
    const int32_t v = s.y >> level;
    const int64_t w = static_cast<int64_t>(source_x1) >> (level + 14);
    const int64_t h = static_cast<int64_t>(source_y1) >> (level + 14);
    int code = 0;
    if (static_cast<int64_t>(u) - 8192 <= (source_x0 >> level))
        code |= 1;
    if ((u >> 14) >= w - 1)
        code |= 2;
    if (static_cast<int64_t>(v) - 8192 <= (source_y0 >> level))
        code |= 4;
    if ((v >> 14) >= h - 1)
        code |= 8;
    return code;
}

double ZGeneralPixelMap::WRenderTriangle::twice_signed_area(const FixedPoint& p0, const FixedPoint& p1,
                                                             const FixedPoint& p2)
{
    constexpr double unit = 1.0 / 16384.0;
    const double x0 = p0.x * unit, y0 = p0.y * unit;
    const double x1 = p1.x * unit, y1 = p1.y * unit;
    const double x2 = p2.x * unit, y2 = p2.y * unit;
    return x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
}

void ZGeneralPixelMap::WRenderTriangle::render_triangle(int top, int middle, int bottom, int i0, int i1, int i2)
{
    const FixedPoint p_top = to_fixed(destination_points, top);
    const FixedPoint p_mid = to_fixed(destination_points, middle);
    const FixedPoint p_bot = to_fixed(destination_points, bottom);
    if (clip_outcode(p_top) & clip_outcode(p_mid) & clip_outcode(p_bot))
        return;

    // A triangle without area covers no pixel centre; its edges could still
    // round to a one-pixel span, so it stops here.
    const double area_dst = twice_signed_area(p_top, p_mid, p_bot);
    if (area_dst == 0.0)
        return;

    if (cull_mask != 3) {
        const double area = twice_signed_area(to_fixed(destination_points, i0), to_fixed(destination_points, i1),
                                              to_fixed(destination_points, i2));
        const int bit = area < 0.0 ? 2 : 1;
        if (!(cull_mask & bit))
            return;
    }

    const FixedPoint s_top = to_fixed(source_points, top);
    const FixedPoint s_mid = to_fixed(source_points, middle);
    const FixedPoint s_bot = to_fixed(source_points, bottom);

    const int ymin = clip_y0 >> 14;
    const int ymax = clip_y1 >> 14;
    TriangleEdge long_edge;
    TriangleEdge upper_edge;
    TriangleEdge lower_edge;
    long_edge.set_up(p_top, p_bot, s_top, s_bot, ymin, ymax);
    upper_edge.set_up(p_top, p_mid, s_top, s_mid, ymin, ymax);
    lower_edge.set_up(p_mid, p_bot, s_mid, s_bot, ymin, ymax);
    if (long_edge.n_rows <= 0)
        return;

    int level = 0;
    const ZGeneralPixelMap* map = nullptr;
    if (source->has_all_levels()) {
        const double area_src = twice_signed_area(s_top, s_mid, s_bot);
        // The largest level whose factor 2^level does not pass the linear
        // minification sqrt(|area_src / area_dst|).
        const double ratio = std::fabs(area_src / area_dst);
        const int last = source->inq_n_levels() - 1;
        if (ratio >= 4.0) {
            const double l = std::floor(0.5 * std::log2(ratio));
            level = l >= last ? last : static_cast<int>(l);
        }
        if (level > 0) {
            long_edge.shift_source(level);
            upper_edge.shift_source(level);
            lower_edge.shift_source(level);
        }
        map = source->inq_level(level);
        if ((destination->inq_render_flags() & RENDER_CLEAR_DEGENERATE) && area_src == 0.0)
            map = nullptr;
        else
            set_source_map(*map);
    } else {
        map = source->inq_level(0);
        set_source_map(*map);
    }

    const bool checked =
        (source_outcode(s_top, level) | source_outcode(s_mid, level) | source_outcode(s_bot, level)) != 0;

    // With a negative area the middle vertex lies left of the long edge.
    TriangleEdge& upper_left = area_dst < 0.0 ? upper_edge : long_edge;
    TriangleEdge& upper_right = area_dst < 0.0 ? long_edge : upper_edge;
    TriangleEdge& lower_left = area_dst < 0.0 ? lower_edge : long_edge;
    TriangleEdge& lower_right = area_dst < 0.0 ? long_edge : lower_edge;
    // The long edge is one record for both halves and keeps stepping from the
    // upper into the lower half: both halves take their rows from the same
    // rounding of the middle vertex's y, so it arrives in step.
    if (checked) {
        render_rows_checked(upper_edge.y_start, upper_edge.n_rows, upper_left, upper_right, map);
        render_rows_checked(lower_edge.y_start, lower_edge.n_rows, lower_left, lower_right, map);
    } else {
        render_rows(upper_edge.y_start, upper_edge.n_rows, upper_left, upper_right, map);
        render_rows(lower_edge.y_start, lower_edge.n_rows, lower_left, lower_right, map);
    }
}
