// Soft class maps: the hard class masks of the working level (255 inside a
// class) spread across class edges, as far as the painted edge softness asks.
// The spread runs coarse to fine over mip pyramids of the build area: the
// coarsest level averages 3 x 3 neighbourhoods, every finer level upsamples
// the coarser result through a fixed Gaussian (wide edges), blurs its own
// mask level (medium edges), both, or copies its mask level (hard edges).
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"

#include <cmath>

namespace {

// v rounded down to a multiple of 2^bits, also below zero (a left shift of a
// negative value is undefined).
inline int align_down(int v, int bits)
{
    const int step = 1 << bits;
    return v >= 0 ? v / step * step : -((-v + step - 1) / step * step);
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

void SegmentationRefiner::build_soft_class_maps(const ZGeneralPixelMap& edge_view,
                                                std::vector<ZGeneralPixelMap*>& masks,
                                                const std::vector<int>& participating, const ZIntRect& build_area,
                                                const ZIntRect& dirty, double reach)
{
    SoftBuild b;
    for (size_t k = 0; k < participating.size(); ++k) {
        b.masks.push_back(std::make_unique<MipPyramid>(masks[k], true, false));
        b.soft_views.push_back(
            std::make_unique<ZGeneralPixelMap>(*models[size_t(participating[k])].soft_map, build_area));
        b.soft.push_back(std::make_unique<MipPyramid>(b.soft_views.back().get(), true, true));
    }
    b.edge_view = std::make_unique<ZGeneralPixelMap>(edge_view, edge_view.inq_rect());
    b.edge = std::make_unique<MipPyramid>(b.edge_view.get(), true, false);
    b.last_level = b.masks.front()->inq_n_levels() - 1;

    // Coarsest level the spread reaches; the averaging pyramids are made
    // level by level up to it, so every level is the 2 x 2 mean of the one
    // below, and none is made inside a parallel loop.
    int coarsest = 0;
    while (coarsest < b.last_level && reach > double(1 << coarsest))
        ++coarsest;
    for (int l = 1; l <= coarsest; ++l) {
        for (auto& p : b.masks)
            p->inq_level(l);
        for (auto& p : b.soft)
            p->inq_level(l);
        b.edge->inq_level(l);
    }

    ZIntRect r = dirty;
    r.translate(ZIntPoint(-build_area.x0, -build_area.y0));
    refine_level(b, r, 0, reach);
    kept_soft.reset();
    kept_soft_classes.clear();
    if (keep_soft_levels) {
        kept_soft = std::make_unique<SoftBuild>(std::move(b));
        kept_soft_classes = participating;
    }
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

void SegmentationRefiner::refine_level(SoftBuild& b, const ZIntRect& r, int level_b, double reach)
{
    const double scale = reach * 255.0 / double(1 << level_b);
    // A small build area has fewer levels than the reach asks for: its last
    // level is then the coarsest.
    if (reach <= double(1 << level_b) || level_b >= b.last_level) {
        init_coarsest_level(b, r, level_b, scale);
        return;
    }
    const int g = 1 << (level_b + 1);
    ZIntRect coarse = r;
    coarse.inflate(g);
    coarse.x0 = align_down(coarse.x0, level_b + 1);
    coarse.y0 = align_down(coarse.y0, level_b + 1);
    coarse.x1 = align_down(coarse.x1 + g - 1, level_b + 1);
    coarse.y1 = align_down(coarse.y1 + g - 1, level_b + 1);
    coarse.intersect(b.masks.front()->inq_rect());
    refine_level(b, coarse, level_b + 1, reach);
    spread_level(b, r, level_b, scale);
}

namespace {

// A level-0 rectangle at level b, far corners rounded up, inside the map.
ZIntRect at_level(const ZIntRect& r, int b, const ZGeneralPixelMap& map)
{
    ZIntRect out(r.x0 >> b, r.y0 >> b, (r.x1 + (1 << b) - 1) >> b, (r.y1 + (1 << b) - 1) >> b);
    out.intersect(map.inq_rect());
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
    const ZIntRect rd = at_level(r, level_d, *soft[0]);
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
    std::vector<const ZGeneralPixelMap*> mask(n), coarse(n);
    std::vector<ZGeneralPixelMap*> soft(n);
    for (size_t k = 0; k < n; ++k) {
        mask[k] = b.masks[k]->inq_level(level_e);
        soft[k] = b.soft[k]->inq_level(level_e);
        coarse[k] = b.soft[k]->inq_level(level_e + 1);
    }
    const ZGeneralPixelMap& edge = *b.edge->inq_level(level_e);
    const ZIntRect re = at_level(r, level_e, *soft[0]);
    if (re.is_empty())
        return;
    const int cw = coarse[0]->inq_width(), ch = coarse[0]->inq_height();
    const int* weights = upsample_weights.data();

    run_rows(re.inq_height(), [&](int a, int z) {
        std::vector<int64_t> sums(n);
        for (int y = re.y0 + a; y < re.y0 + z; ++y) {
            const uint8_t* erow = edge.inq_row(y);
            const int cy = y / 2;
            for (int x = re.x0; x < re.x1; ++x) {
                const int64_t v = spread_of(erow[x], scale);
                std::fill(sums.begin(), sums.end(), 0);
                int64_t total = 0;
                if (v >= 766) {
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
                if (v >= 64 && v <= 1019)
                    add_neighbours(mask, x, y,
                                   [v](int dx, int dy) {
                                       return 65025 / (int64_t(dx * dx + dy * dy) * 132651000 / (v * v) + 255);
                                   },
                                   sums, total);
                for (size_t k = 0; k < n; ++k)
                    soft[k]->inq_row(y)[x] = total > 0 ? uint8_t(sums[k] / total) : mask[k]->inq_row(y)[x];
            }
        }
    }, int64_t(re.inq_width()) * int64_t(n));
}
