// The smart brush's fill regions: between strokes, the areas the selection
// has cut off are found on a reduced copy of the mask (at most 512 x 512
// pixels), each offered with a marker; filling one grows it again from its
// seed, widens it by the search's border margin with the soft-max kernel
// and sets it in the full-size mask. Removing mode works on the inverted
// mask, which a guard inverts back however the call ends.
#include "selection/brush/BrushSegmentationEngine.h"

#include "operations/blur/SoftMaxOp.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/brush/MaskInversion.h"
#include "selection/brush/RegionGrowing.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The candidate limit: a region must hold more than 1/400 of the level.
constexpr int64_t region_share = 400;
// The marker is placed on the level three halvings below the search level.
constexpr int marker_levels = 3;

template <class T>
constexpr int full_value_of()
{
    return sizeof(T) == 1 ? 255 : 65535;
}

// The inner rectangle of a map of the level: its area shrunk by the margin.
ZIntRect inner_rect(const ZGeneralPixelMap& map, int margin)
{
    return ZIntRect(margin, margin, map.inq_width() - margin, map.inq_height() - margin);
}

bool is_empty_rect(const ZIntRect& r)
{
    return r.x1 <= r.x0 || r.y1 <= r.y0;
}

// The level of the mask's pyramid the search runs on: the first of at most
// fill_level_area pixels, or the last level there is. Level k + 1 is
// ((w + 1) / 2) x ((h + 1) / 2), as the pyramid makes it.
int search_level(const MipPyramid& pyramid, int64_t limit)
{
    int64_t w = pyramid.inq_width();
    int64_t h = pyramid.inq_height();
    int level = 0;
    while (w * h > limit && level < pyramid.inq_n_levels() - 1) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++level;
    }
    return level;
}

} // namespace

int BrushSegmentationEngine::grow_region(ZGeneralPixelMap& target, const ZGeneralPixelMap& source, int x, int y)
{
    const ZIntRect inner = inner_rect(target, fill_margin);
    if (is_empty_rect(inner))
        return 0;
    ZGeneralPixelMap target_view(target, inner);
    const ZGeneralPixelMap source_view(source, inner);
    return grow_region_below_thresholds<uint8_t>(target_view, source_view, x - fill_margin, y - fill_margin,
                                                 static_cast<uint8_t>(fill_threshold & 0xFF), 255, 1);
}

int BrushSegmentationEngine::find_fill_regions(ZGeneralPixelMap& visited, const ZGeneralPixelMap& level_mask)
{
    visited.clear();
    const ZIntRect inner = inner_rect(visited, fill_margin);
    if (is_empty_rect(inner))
        return 0;
    const int64_t limit = int64_t(level_mask.inq_width()) * level_mask.inq_height() / region_share;
    int count = 0;
    for (int y = inner.y0; y < inner.y1 && count < 4; ++y) {
        const uint8_t* level_row = level_mask.inq_row(y);
        const uint8_t* visited_row = visited.inq_row(y);
        for (int x = inner.x0; x < inner.x1 && count < 4; ++x) {
            if (level_row[x] != 0 || visited_row[x] != 0)
                continue;
            if (grow_region(visited, level_mask, x, y) <= limit)
                continue;
            ZGeneralPixelMap& region = fill_region[count];
            region.resize(level_mask.inq_width(), level_mask.inq_height(), grey8);
            region.copy_from(level_mask);
            fill_seed[count] = ZIntPoint(x, y);
            grow_region(region, level_mask, x, y);
            ++count;
        }
    }
    return count;
}

void BrushSegmentationEngine::prepare_stroke()
{
    const bool removing = adding == 0;
    MaskInversion inverted(*mask, removing);
    MipPyramid pyramid(mask, true, false);
    fill_level = search_level(pyramid, fill_level_area);
    const ZGeneralPixelMap& level = *pyramid.inq_level(fill_level);
    ZGeneralPixelMap level_mask(level.inq_width(), level.inq_height(), grey8);
    level_mask.copy_from(level);
    ZGeneralPixelMap visited(level.inq_width(), level.inq_height(), grey8);

    fill_threshold = 128;
    fill_margin = (detect_radius >> fill_level) + 1;
    n_fill_regions = find_fill_regions(visited, level_mask);
    if (n_fill_regions > 1) {
        // The highest threshold that splits the mask into as many regions
        // as 128 does; when none of the 32 tried does, the result at 128.
        bool found = false;
        for (int threshold = 255; threshold >= 7 && !found; threshold -= 8) {
            fill_threshold = threshold;
            found = find_fill_regions(visited, level_mask) == n_fill_regions;
        }
        if (!found) {
            fill_threshold = 128;
            find_fill_regions(visited, level_mask);
        }
    }
    if (removing && n_fill_regions > 1)
        for (int i = 0; i < n_fill_regions; ++i)
            fill_region[i].invert();
}

void BrushSegmentationEngine::apply_fill_region(int region)
{
    if (mask->inq_pixel_type() == grey8)
        apply_fill_region_typed<uint8_t>(region);
    else
        apply_fill_region_typed<uint16_t>(region);
}

template <class T>
void BrushSegmentationEngine::apply_fill_region_typed(int region)
{
    if (region < 0 || region >= std::min(n_fill_regions, 4))
        return;
    MaskInversion inverted(*mask, adding == 0);
    std::unique_ptr<ZGeneralPixelMap> enlarged;
    {
        MipPyramid pyramid(mask, true, false);
        const ZGeneralPixelMap& level = *pyramid.inq_level(fill_level);
        const int w = level.inq_width();
        const int h = level.inq_height();
        ZGeneralPixelMap working(w, h, grey8);
        working.copy_from(level);
        ZGeneralPixelMap grown(w, h, grey8);
        grown.clear();
        grow_region(grown, working, fill_seed[region].x, fill_seed[region].y);

        // The soft maximum is non-zero exactly within fill_margin rows and
        // columns of the grown region: a square dilation.
        SoftMaxInternalTyped<uint8_t> dilation(1);
        dilation.use_mask = false;
        dilation.soft_max_type = 0;
        dilation.set_kernel(static_cast<float>(fill_margin), 1.0f);
        ZGeneralPixelMap dilated(w, h, grey8);
        dilated.clear();
        ZGeneralPixelMap* inputs[1] = {&grown};
        const ZIntRect rects[1] = {grown.inq_rect()};
        ZGeneralPixelMap* outputs[1] = {&dilated};
        dilation.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);

        ZGeneralPixelMap typed(w, h, mask->inq_pixel_type());
        typed.copy_from(dilated);
        enlarged = std::make_unique<ZGeneralPixelMap>(mask->inq_width(), mask->inq_height(), mask->inq_pixel_type());
        enlarged->scale_from(typed);
    }
    // Full where the enlarged fill is set; or-ing in the full value keeps
    // the loop free of branches.
    const T full = static_cast<T>(full_value_of<T>());
    for (int y = 0; y < mask->inq_height(); ++y) {
        const T* __restrict fill = reinterpret_cast<const T*>(enlarged->inq_row(y));
        T* __restrict row = reinterpret_cast<T*>(mask->inq_row(y));
        const int width = mask->inq_width();
#pragma omp simd
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<T>(row[x] | (fill[x] != 0 ? full : T(0)));
    }
}

void BrushSegmentationEngine::inq_fill_point(int region, int& x, int& y)
{
    if (mask->inq_pixel_type() == grey8)
        inq_fill_point_typed<uint8_t>(region, x, y);
    else
        inq_fill_point_typed<uint16_t>(region, x, y);
}

template <class T>
void BrushSegmentationEngine::inq_fill_point_typed(int region, int& x, int& y)
{
    if (region < 0 || region >= std::min(n_fill_regions, 4))
        return;
    MipPyramid region_pyramid(&fill_region[region], true, false);
    MipPyramid mask_pyramid(mask, true, false);
    const ZGeneralPixelMap& coarse = *region_pyramid.inq_level(marker_levels);
    const ZGeneralPixelMap& area = *mask_pyramid.inq_level(fill_level + marker_levels);
    const int w = std::min(coarse.inq_width(), area.inq_width());
    const int h = std::min(coarse.inq_height(), area.inq_height());
    const bool removing = adding == 0;
    const int shift = sizeof(T) == 1 ? 0 : 8;

    // d: how much the region adds to the mask at a coarse pixel.
    std::vector<int> d(size_t(w) * h);
    int32_t s = 0;
    int32_t sx = 0;
    int32_t sy = 0;
    int most = 0;
    for (int py = 0; py < h; ++py) {
        const uint8_t* c = coarse.inq_row(py);
        const T* a = reinterpret_cast<const T*>(area.inq_row(py));
        for (int px = 0; px < w; ++px) {
            int cv = c[px];
            int av = a[px];
            if (removing) {
                cv = 255 - cv;
                av = full_value_of<T>() - av;
            }
            const int diff = cv - (av >> shift);
            d[size_t(py) * w + px] = diff;
            s += diff;
            sx += diff * px;
            sy += diff * py;
            most = std::max(most, diff);
        }
    }
    const int unit = 1 << (fill_level + marker_levels);
    if (s <= 0) {
        // Nothing added on balance: no centre to speak of.
        x = fill_seed[region].x << fill_level;
        y = fill_seed[region].y << fill_level;
        return;
    }
    const int cx = sx / s;
    const int cy = sy / s;
    int bx = cx;
    int by = cy;
    bool found = false;
    for (int r = 0; r < std::max(w, h) && !found; ++r) {
        for (int py = std::max(0, cy - r); py <= std::min(h - 1, cy + r) && !found; ++py)
            for (int px = std::max(0, cx - r); px <= std::min(w - 1, cx + r); ++px)
                if (d[size_t(py) * w + px] == most) {
                    bx = px;
                    by = py;
                    found = true;
                    break;
                }
    }
    x = bx * unit + unit / 2;
    y = by * unit + unit / 2;
}

template void BrushSegmentationEngine::apply_fill_region_typed<uint8_t>(int);
template void BrushSegmentationEngine::apply_fill_region_typed<uint16_t>(int);
template void BrushSegmentationEngine::inq_fill_point_typed<uint8_t>(int, int&, int&);
template void BrushSegmentationEngine::inq_fill_point_typed<uint16_t>(int, int&, int&);
