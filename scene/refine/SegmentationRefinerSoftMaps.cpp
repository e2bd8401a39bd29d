// Soft class maps: the hard class masks of the working level (255 inside a
// class) spread across class edges, as far as the painted edge softness asks.
// The spread runs coarse to fine over mip pyramids of the build area: the
// coarsest level averages 3 x 3 neighbourhoods, every finer level upsamples
// the coarser result through a fixed Gaussian (wide edges), blurs its own
// mask level (medium edges), both, or copies its mask level (hard edges).
// A build computes each level only where the finer one reads it, and masks
// only the classes found there: a stroke's preview with neutral edges
// builds its rectangle and the pixel around it, not the build area's margin.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"

#include <array>
#include <cmath>

namespace {

// v rounded down to a multiple of 2^bits, also below zero (a left shift of a
// negative value is undefined).
inline int align_down(int v, int bits)
{
    const int step = 1 << bits;
    return v >= 0 ? v / step * step : -((-v + step - 1) / step * step);
}

// A level-0 rectangle at level b, far corners rounded up, inside bounds.
ZIntRect at_level(const ZIntRect& r, int b, const ZIntRect& bounds)
{
    ZIntRect out(r.x0 >> b, r.y0 >> b, (r.x1 + (1 << b) - 1) >> b, (r.y1 + (1 << b) - 1) >> b);
    out.intersect(bounds);
    return out;
}

inline int spread_of(int e, double scale)
{
    return int(double(e) * scale / 255.0);
}

// Adds weight(dx, dy) * mask over the 3 x 3 neighbours of (x, y) to every
// class's sum and to total: rows beyond the map repeat its edge row,
// columns beyond it are left out.
template <class Weight>
inline void add_neighbours(const std::vector<const ZGeneralPixelMap*>& masks, int x, int y, Weight weight,
                           std::vector<int64_t>& sums, int64_t& total)
{
    const int w = masks[0]->inq_width(), h = masks[0]->inq_height();
    for (int dy = -1; dy <= 1; ++dy) {
        const int yy = std::clamp(y + dy, 0, h - 1);
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx;
            if (xx < 0 || xx >= w)
                continue;
            const int64_t wt = weight(dx, dy);
            total += wt;
            for (size_t k = 0; k < masks.size(); ++k)
                sums[k] += wt * masks[k]->inq_row(yy)[xx];
        }
    }
}

}  // namespace

ZIntRect SegmentationRefiner::inq_build_area(const ZIntRect& dirty, const ZGeneralPixelMap& classes_map, double reach)
{
    ZIntRect area = dirty;
    if (reach <= 1.0 || area.is_empty())
        return area;
    const ZIntRect bounds = classes_map.inq_rect();
    for (int i = 1; double(1 << (i - 1)) < reach && i < 30; ++i) {
        area.inflate(1 << i);
        // Outward to multiples of 2^i, the near corners rounding down also
        // below zero, then back inside the map.
        area.x0 = align_down(area.x0, i);
        area.y0 = align_down(area.y0, i);
        classes_map.expand_rect_to_level(area, i);
        area.intersect(bounds);
    }
    return area;
}

namespace {

// Level-b pixels of a rectangle of level c >= b.
ZIntRect to_finer(const ZIntRect& r, int shift)
{
    return ZIntRect(r.x0 << shift, r.y0 << shift, r.x1 << shift, r.y1 << shift);
}

// Makes level `level` of an averaging pyramid that only allocates exact over
// r (level pixels), with the finer levels it reads, each reduced from the
// one below as inq_level would; done holds what every level has already.
// The pixels averaged are added to counted.
void average_over(MipPyramid& pyramid, std::vector<ZIntRect>& done, int level, ZIntRect r, int64_t& counted)
{
    if (level <= 0)
        return;
    r.intersect(pyramid.inq_level(level)->inq_rect());
    if (r.is_empty() || (!done[size_t(level)].is_empty() && done[size_t(level)].contains(r)))
        return;
    if (!done[size_t(level)].is_empty())
        r.unite(done[size_t(level)]);
    average_over(pyramid, done, level - 1, to_finer(r, 1), counted);
    pyramid.downsample_area(level, level - 1, r);
    done[size_t(level)] = r;
    counted += int64_t(r.inq_width()) * r.inq_height();
}

}  // namespace

void SegmentationRefiner::build_soft_class_maps(const ZGeneralPixelMap& classes_map,
                                                const std::vector<int>& participating, const ZIntRect& build_area,
                                                const ZIntRect& dirty, double reach, bool follow_edges)
{
    last_work = SoftBuildWork();
    kept_soft.reset();
    kept_soft_classes.clear();
    SoftBuild b;
    b.edge_view = std::make_unique<ZGeneralPixelMap>(*edge_softness, build_area);
    b.edge = std::make_unique<MipPyramid>(b.edge_view.get(), true, true);
    b.last_level = b.edge->inq_n_levels() - 1;
    std::vector<ZIntRect> edge_done(size_t(b.last_level) + 1);

    // The rectangle of every level the spread reaches, finest first. Level
    // 0 is the dirty rectangle; a level reads the next coarser one only
    // around its pixels whose spread upsamples (v >= 766), so a build
    // reaches no further than its edges' softness asks: neutral edges stop
    // at level 0. Kept builds take the whole margin of the build area at
    // every level, for the diagnostics of the coarse levels.
    ZIntRect r = dirty;
    r.translate(ZIntPoint(-build_area.x0, -build_area.y0));
    std::vector<ZIntRect>& rects = b.rects;
    for (int lb = 0;; ++lb) {
        const ZIntRect bounds = b.edge->inq_level(lb)->inq_rect();
        rects.push_back(keep_soft_levels ? at_level(r, lb, bounds) : r.intersected(bounds));
        const ZIntRect& here = rects.back();
        average_over(*b.edge, edge_done, lb, here, last_work.edge_pixels);
        if (here.is_empty())
            return;
        if (reach <= double(1 << lb) || lb >= b.last_level) {
            b.top_averaged = true;
            break;
        }
        if (keep_soft_levels) {
            // R grown by 2^(b+1) and widened to multiples of it, inside
            // the build area.
            const int g = 1 << (lb + 1);
            r.inflate(g);
            r.x0 = align_down(r.x0, lb + 1);
            r.y0 = align_down(r.y0, lb + 1);
            r.x1 = align_down(r.x1 + g - 1, lb + 1);
            r.y1 = align_down(r.y1 + g - 1, lb + 1);
            r.intersect(b.edge_view->inq_rect());
            continue;
        }
        const ZGeneralPixelMap& edge = *b.edge->inq_level(lb);
        const double scale = reach * 255.0 / double(1 << lb);
        // The spread depends on the edge value alone: the values that
        // upsample are found once, and with none (neutral edges at level 0)
        // no pixel is looked at.
        std::array<bool, 256> upsamples{};
        bool any = false;
        for (int e = 0; e < 256; ++e)
            any |= upsamples[size_t(e)] = spread_of(e, scale) >= 766;
        ZIntRect upsampled;
        for (int y = here.y0; y < here.y1 && any; ++y) {
            const uint8_t* erow = edge.inq_row(y);
            for (int x = here.x0; x < here.x1; ++x)
                if (upsamples[erow[x]])
                    upsampled.unite(ZIntRect(x, y, x + 1, y + 1));
        }
        if (upsampled.is_empty())
            break;
        // The coarse taps m - 1 .. m + 1 around m = x / 2, and the rows.
        r = ZIntRect(upsampled.x0 / 2 - 1, upsampled.y0 / 2 - 1, (upsampled.x1 - 1) / 2 + 2,
                     (upsampled.y1 - 1) / 2 + 2);
    }
    const int top = int(rects.size()) - 1;

    // The masks every level reads: its rectangle and one pixel around it,
    // at that level and, through the averaging, at every finer one.
    std::vector<ZIntRect> mask_rects(size_t(top) + 1);
    for (int lb = top; lb >= 0; --lb) {
        const ZIntRect bounds = b.edge->inq_level(lb)->inq_rect();
        ZIntRect around = rects[size_t(lb)];
        around.inflate(1);
        around.intersect(bounds);
        mask_rects[size_t(lb)].unite(around);
        if (lb > 0)
            mask_rects[size_t(lb) - 1].unite(to_finer(mask_rects[size_t(lb)], 1).intersected(
                b.edge->inq_level(lb - 1)->inq_rect()));
    }
    const ZIntRect& filled = mask_rects[0];

    // The classes the masks take, their borders on the photo's edges.
    ZIntRect snapped_rect = filled;
    snapped_rect.translate(ZIntPoint(build_area.x0, build_area.y0));
    // Only the pixels the masks are filled over.
    ZGeneralPixelMap snapped(std::max(filled.inq_width(), 1), std::max(filled.inq_height(), 1), grey8);
    if (follow_edges)
        follow_photo_edges(classes_map, snapped_rect, snapped, ZIntPoint(snapped_rect.x0, snapped_rect.y0));
    else
        for (int y = snapped_rect.y0; y < snapped_rect.y1; ++y)
            std::copy(classes_map.inq_row(y) + snapped_rect.x0, classes_map.inq_row(y) + snapped_rect.x1,
                      snapped.inq_row(y - snapped_rect.y0));
    // The class the masks take at pixel x of row y of the build area.
    auto snapped_row = [&](int y) { return snapped.inq_row(y - filled.y0) - filled.x0; };

    // A class the masks hold nowhere has nothing to spread: its soft map is
    // 0 over the dirty rectangle, as the spread would make it.
    std::array<bool, 256> present;
    present.fill(keep_soft_levels);
    for (int y = filled.y0; y < filled.y1 && !keep_soft_levels; ++y) {
        const uint8_t* src = snapped_row(y);
        for (int x = filled.x0; x < filled.x1; ++x)
            present[src[x]] = true;
    }
    std::vector<int> building;
    for (int c : participating) {
        if (present[size_t(c)])
            building.push_back(c);
        else
            models[size_t(c)].soft_map->fill_grey(0, dirty);
    }
    if (building.empty())
        return;

    std::vector<std::unique_ptr<ZGeneralPixelMap>> owned_masks;
    for (size_t k = 0; k < building.size(); ++k)
        owned_masks.push_back(
            std::make_unique<ZGeneralPixelMap>(build_area.inq_width(), build_area.inq_height(), grey8));
    run_rows(filled.inq_height(), [&](int y0, int y1) {
        for (int y = filled.y0 + y0; y < filled.y0 + y1; ++y) {
            const uint8_t* src = snapped_row(y);
            for (size_t k = 0; k < building.size(); ++k) {
                uint8_t* dst = owned_masks[k]->inq_row(y);
                const int c = building[k];
                for (int x = filled.x0; x < filled.x1; ++x)
                    dst[x] = src[x] == c ? 255 : 0;
            }
        }
    }, int64_t(filled.inq_width()) * int64_t(building.size()));
    last_work.mask_pixels += int64_t(filled.inq_width()) * filled.inq_height() * int64_t(building.size());

    for (size_t k = 0; k < building.size(); ++k) {
        b.mask_maps.push_back(std::move(owned_masks[k]));
        b.masks.push_back(std::make_unique<MipPyramid>(b.mask_maps.back().get(), true, true));
        b.soft_views.push_back(
            std::make_unique<ZGeneralPixelMap>(*models[size_t(building[k])].soft_map, build_area));
        b.soft.push_back(std::make_unique<MipPyramid>(b.soft_views.back().get(), true, true));
        // Every level the loops read is made before they start.
        for (int l = 1; l <= top; ++l) {
            b.masks.back()->inq_level(l);
            b.soft.back()->inq_level(l);
            b.masks.back()->downsample_area(l, l - 1, mask_rects[size_t(l)]);
            last_work.mask_pixels += int64_t(mask_rects[size_t(l)].inq_width()) * mask_rects[size_t(l)].inq_height();
        }
    }

    // Coarse to fine.
    if (b.top_averaged)
        init_coarsest_level(b, rects[size_t(top)], top, reach * 255.0 / double(1 << top));
    else
        spread_level(b, rects[size_t(top)], top, reach * 255.0 / double(1 << top));
    for (int lb = top - 1; lb >= 0; --lb)
        spread_level(b, rects[size_t(lb)], lb, reach * 255.0 / double(1 << lb));
    for (int lb = 0; lb <= top; ++lb)
        last_work.soft_pixels +=
            int64_t(rects[size_t(lb)].inq_width()) * rects[size_t(lb)].inq_height() * int64_t(building.size());

    if (keep_soft_levels) {
        kept_soft = std::make_unique<SoftBuild>(std::move(b));
        kept_soft_classes = building;
    }
}

bool SegmentationRefiner::is_spread_local(const ZIntRect& r) const
{
    ZIntRect area = r;
    area.intersect(edge_softness->inq_rect());
    // Level 0 upsamples the coarser levels from a spread of 766 on.
    const double scale = soft_reach * 255.0;
    for (int y = area.y0; y < area.y1 && !area.is_empty(); ++y) {
        const uint8_t* row = edge_softness->inq_row(y);
        for (int x = area.x0; x < area.x1; ++x)
            if (spread_of(row[x], scale) >= 766)
                return false;
    }
    return true;
}

void SegmentationRefiner::set_keep_soft_levels(bool keep)
{
    keep_soft_levels = keep;
    if (!keep) {
        kept_soft.reset();
        kept_soft_classes.clear();
    }
}

const ZGeneralPixelMap* SegmentationRefiner::inq_kept_soft_level(int class_index, int level) const
{
    if (!kept_soft || level < 1)
        return nullptr;
    for (size_t k = 0; k < kept_soft_classes.size(); ++k)
        if (kept_soft_classes[k] == class_index)
            return kept_soft->soft[k]->inq_level_map(level);
    return nullptr;
}


void SegmentationRefiner::init_coarsest_level(SoftBuild& b, const ZIntRect& r, int level_d, double scale)
{
    const size_t n = b.masks.size();
    std::vector<const ZGeneralPixelMap*> mask(n);
    std::vector<ZGeneralPixelMap*> soft(n);
    for (size_t k = 0; k < n; ++k) {
        mask[k] = b.masks[k]->inq_level(level_d);
        soft[k] = b.soft[k]->inq_level(level_d);
    }
    const ZGeneralPixelMap& edge = *b.edge->inq_level(level_d);
    const ZIntRect& rd = r;
    if (rd.is_empty())
        return;
    std::vector<int64_t> sums(n);
    for (int y = rd.y0; y < rd.y1; ++y) {
        const uint8_t* erow = edge.inq_row(y);
        for (int x = rd.x0; x < rd.x1; ++x) {
            const int64_t v = spread_of(erow[x], scale);
            int64_t s1 = 0, s2 = 0;
            if (v > 0) {
                s1 = 65025 / (65025 / (v * v) + 255);
                s2 = 65025 / (130050 / (v * v) + 255);
            }
            std::fill(sums.begin(), sums.end(), 0);
            int64_t total = 0;
            add_neighbours(mask, x, y,
                           [&](int dx, int dy) { return dx == 0 && dy == 0 ? 255 : (dx == 0 || dy == 0 ? s1 : s2); },
                           sums, total);
            for (size_t k = 0; k < n; ++k)
                soft[k]->inq_row(y)[x] = uint8_t(sums[k] / total);
        }
    }
}

void SegmentationRefiner::spread_level(SoftBuild& b, const ZIntRect& r, int level_e, double scale)
{
    const size_t n = b.masks.size();
    // The top level of a build that stops short of the coarsest reads no
    // coarser level: none of its pixels upsamples.
    const bool has_coarse = size_t(level_e) + 1 < b.rects.size();
    std::vector<const ZGeneralPixelMap*> mask(n), coarse(n);
    std::vector<ZGeneralPixelMap*> soft(n);
    for (size_t k = 0; k < n; ++k) {
        mask[k] = b.masks[k]->inq_level(level_e);
        soft[k] = b.soft[k]->inq_level(level_e);
        coarse[k] = has_coarse ? b.soft[k]->inq_level(level_e + 1) : nullptr;
    }
    const ZGeneralPixelMap& edge = *b.edge->inq_level(level_e);
    const ZIntRect& re = r;
    if (re.is_empty())
        return;
    const int cw = has_coarse ? coarse[0]->inq_width() : 0, ch = has_coarse ? coarse[0]->inq_height() : 0;
    const int* weights = upsample_weights.data();
    // What each edge value asks of a pixel: the spread depends on the value
    // alone, so the fine blur's weights (by squared distance 0, 1, 2) are
    // worked out once per level rather than at every tap.
    struct Taps {
        bool upsample = false;
        bool blur = false;
        int64_t weight[3] = {0, 0, 0};
    };
    std::vector<Taps> taps(256);
    for (int e = 0; e < 256; ++e) {
        const int64_t v = spread_of(e, scale);
        Taps& t = taps[size_t(e)];
        t.upsample = v >= 766 && has_coarse;
        t.blur = v >= 64 && v <= 1019;
        if (t.blur)
            for (int64_t d2 = 0; d2 < 3; ++d2)
                t.weight[d2] = 65025 / (d2 * 132651000 / (v * v) + 255);
    }

    const int mw = mask[0]->inq_width(), mh = mask[0]->inq_height();
    // The finest level's masks are the class map's own: 255 for its class,
    // 0 for every other. A blur over a neighbourhood all of one class gives
    // that class 255 and the others 0, without the sums.
    const bool one_hot = level_e == 0;

    run_rows(re.inq_height(), [&](int a, int z) {
        std::vector<int64_t> sums(n);
        // Each class's mask rows y - 1, y, y + 1, those beyond the map
        // repeating its edge row.
        std::vector<const uint8_t*> mask_rows(n * 3);
        for (int y = re.y0 + a; y < re.y0 + z; ++y) {
            const uint8_t* erow = edge.inq_row(y);
            const int cy = y / 2;
            for (size_t k = 0; k < n; ++k)
                for (int dy = -1; dy <= 1; ++dy)
                    mask_rows[k * 3 + size_t(dy + 1)] = mask[k]->inq_row(std::clamp(y + dy, 0, mh - 1));
            for (int x = re.x0; x < re.x1; ++x) {
                const Taps& t = taps[erow[x]];
                if (one_hot && t.blur && !t.upsample) {
                    size_t own = n;
                    for (size_t k = 0; k < n && own == n; ++k)
                        if (mask_rows[k * 3 + 1][x] == 255)
                            own = k;
                    bool uniform = own < n;
                    const int xa = std::max(x - 1, 0), xz = std::min(x + 1, mw - 1);
                    for (int dy = 0; dy < 3 && uniform; ++dy)
                        for (int xx = xa; xx <= xz && uniform; ++xx)
                            uniform = mask_rows[own * 3 + size_t(dy)][xx] == 255;
                    if (uniform) {
                        for (size_t k = 0; k < n; ++k)
                            soft[k]->inq_row(y)[x] = k == own ? 255 : 0;
                        continue;
                    }
                }
                std::fill(sums.begin(), sums.end(), 0);
                int64_t total = 0;
                if (t.upsample) {
                    const int cx = x / 2;
                    const int* wp = weights + (x & 1) * 18 + (y & 1) * 9;
                    for (int tc = 0; tc < 3; ++tc) {
                        const int col = cx - 1 + tc;
                        if (col < 0 || col >= cw)
                            continue;
                        for (int tr = 0; tr < 3; ++tr) {
                            const int row = std::clamp(cy - 1 + tr, 0, ch - 1);
                            const int64_t weight = wp[tc * 3 + tr];
                            total += weight;
                            for (size_t k = 0; k < n; ++k)
                                sums[k] += weight * coarse[k]->inq_row(row)[col];
                        }
                    }
                }
                if (t.blur) {
                    // add_neighbours with the rows at hand: columns beyond
                    // the map are left out.
                    const int xa = std::max(x - 1, 0), xz = std::min(x + 1, mw - 1);
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int xx = xa; xx <= xz; ++xx) {
                            const int64_t wt = t.weight[dy * dy + (xx - x) * (xx - x)];
                            total += wt;
                            for (size_t k = 0; k < n; ++k)
                                sums[k] += wt * mask_rows[k * 3 + size_t(dy + 1)][xx];
                        }
                }
                for (size_t k = 0; k < n; ++k)
                    soft[k]->inq_row(y)[x] = total > 0 ? uint8_t(sums[k] / total) : mask_rows[k * 3 + 1][x];
            }
        }
    }, int64_t(re.inq_width()) * int64_t(n));
}
