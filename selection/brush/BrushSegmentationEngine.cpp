// The smart-brush engine's object, brush set-up, mask copies and sample-store
// bookkeeping. The colour samples and the classifier are in
// BrushSegmentationEngineSamples.cpp.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "vision/segmentation/graphs/VMaxFlow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The graph cut works on the first pyramid level at most this high.
constexpr int graph_level_max_height = 512;

} // namespace

BrushSegmentationEngine::BrushSegmentationEngine(ZGeneralPixelMap* mask_map, ZGeneralPixelMap* saved_map,
                                                 MipPyramid* pyramid)
    : distance_cache(new int32_t[static_cast<size_t>(max_samples) * max_samples]),
      mask(mask_map),
      saved_mask(saved_map),
      image_pyramid(pyramid),
      rating_memo(new uint64_t[size_t(1) << memo_bits]())
{
    // The table is left untouched (64 MiB of pages nobody has read yet);
    // every row starts stale, so colour_distance resets it before its first
    // use.
    for (int i = 0; i < max_samples; ++i)
        distance_row(i)[0] = row_stale;
    std::memset(sample_colour, 0, sizeof sample_colour);
    std::memset(sample_count, 0, sizeof sample_count);
    std::fill(&bucket_list[0][0][0], &bucket_list[0][0][0] + sizeof bucket_list / sizeof(int16_t), int16_t(-1));
    for (double* c = &side_contrast[0][0]; c != &side_contrast[0][0] + 2 * 64; ++c)
        *c = 0.0;

    // The first level at most 512 high, from the level sizes (no level is
    // computed for this); a pyramid that stops before that, as one over an
    // image one pixel wide does, ends the search at its last level.
    if (image_pyramid) {
        int height = image_pyramid->inq_height();
        const int last = image_pyramid->inq_n_levels() - 1;
        while (graph_level < last && height > graph_level_max_height) {
            height = (height + 1) / 2;
            ++graph_level;
        }
    }
}

BrushSegmentationEngine::~BrushSegmentationEngine() = default;

void BrushSegmentationEngine::set_brush(double size, double detect_ratio, double brush_strength, bool is_smart,
                                        bool cut_on)
{
    graph_cut_on = cut_on;
    detect_radius = static_cast<int32_t>(std::max(size * detect_ratio, 1.0));
    const double t = detect_ratio / 3.0;
    const double f = is_smart ? 1.2 : 1.5;
    brush_radius = std::max(0, static_cast<int32_t>(size * f - t));
    const int r = brush_radius;
    const double s = (r + t) / 1.5;
    const double p = (2.0 * detect_ratio) * (2.0 * detect_ratio) + 1.0;

    const int side = 2 * r + 1;
    brush_kernel.reset(new ZGeneralPixelMap(side, side, grey8));
    const double s2 = s * s;
    for (int y = 0; y < side; ++y) {
        uint8_t* row = brush_kernel->inq_row(y);
        for (int x = 0; x < side; ++x) {
            // A profile of scale 0 (size and ratio both 0) would be 0 / 0:
            // that brush paints nothing.
            if (!(s2 > 0.0)) {
                row[x] = 0;
                continue;
            }
            const double d2 = double(x - r) * (x - r) + double(y - r) * (y - r);
            row[x] = static_cast<uint8_t>(255.0 * std::exp(-2.0 * std::pow(d2 / s2, p)));
        }
    }
    strength = static_cast<int32_t>(brush_strength * 255.0);
    smart = is_smart;
}

void BrushSegmentationEngine::set_adding(int add)
{
    adding = add;
}

ZIntRect BrushSegmentationEngine::inq_mask_rect() const
{
    return ZIntRect(ZIntPoint(0, 0), mask->inq_width(), mask->inq_height());
}

void BrushSegmentationEngine::restore_box(ZIntRect& dirty, int x, int y)
{
    const int r = brush_radius;
    ZIntRect box(x - r, y - r, x + r, y + r);
    box.intersect(inq_mask_rect());
    if (box.is_empty())
        return;
    mask->copy_area(*saved_mask, box, box.inq_top_left());
    dirty.unite(box);
}

void BrushSegmentationEngine::restore_mask()
{
    mask->copy_area(*saved_mask, saved_mask->inq_rect(), ZIntPoint(0, 0));
}

void BrushSegmentationEngine::save_changed_area()
{
    if (changed_rect.is_empty())
        return;
    saved_mask->copy_area(*mask, changed_rect, changed_rect.inq_top_left());
}

void BrushSegmentationEngine::save_mask()
{
    saved_mask->copy_area(*mask, mask->inq_rect(), ZIntPoint(0, 0));
}

void BrushSegmentationEngine::invert_masks()
{
    saved_mask->invert();
    mask->invert();
}

int BrushSegmentationEngine::colour_distance(int inner, int outer)
{
    int32_t* row = distance_row(inner);
    if (row[0] == row_stale)
        std::fill(row, row + n_samples[1], distance_unknown);
    int32_t& d = row[outer];
    if (d == distance_unknown) {
        const uint8_t* a = sample_colour[0][inner];
        const uint8_t* b = sample_colour[1][outer];
        const int d0 = a[0] - b[0];
        const int d1 = a[1] - b[1];
        const int d2 = a[2] - b[2];
        d = d0 * d0 + d1 * d1 + d2 * d2;
    }
    return d;
}

void BrushSegmentationEngine::touch_samples()
{
    // Epoch 0 is that of the empty entries; after 2^32 changes the table is
    // cleared instead of reusing an epoch old entries might still carry.
    if (++sample_epoch == 0) {
        std::fill(rating_memo.get(), rating_memo.get() + (size_t(1) << memo_bits), uint64_t(0));
        last_rating = 0;
        sample_epoch = 1;
    }
}

void BrushSegmentationEngine::compact_buckets(int side)
{
    touch_samples();
    const int32_t* counts = sample_count[side];
    for (int b = 0; b < n_buckets; ++b) {
        int16_t* list = bucket_list[side][b];
        int kept = 0;
        for (int k = 0; k < max_bucket_entries && list[k] >= 0; ++k) {
            if (counts[list[k]] != 0)
                list[kept++] = list[k];
        }
        list[kept] = -1;
    }
}

void BrushSegmentationEngine::update_bucket_range(int side)
{
    touch_samples();
    bucket_min[side] = n_buckets;
    bucket_max[side] = 0;
    for (int b = 0; b < n_buckets; ++b) {
        if (bucket_list[side][b][0] >= 0) {
            bucket_min[side] = std::min(bucket_min[side], b);
            bucket_max[side] = std::max(bucket_max[side], b);
        }
    }
}

void BrushSegmentationEngine::disc_statistics(const ZIntRect& area, const ZGeneralPixelMap& image,
                                              const SampleRegion& region, int mean[3], int deviation[3])
{
    const int step = std::max(1, (area.x1 - area.x0) / 20);
    // Sums in 64 bits: a tall area sampled at every pixel would overflow 32.
    int64_t sum[3] = {0, 0, 0};
    int64_t sum_sq[3] = {0, 0, 0};
    int64_t count = 0;
    const int width = image.inq_width();
    const int height = image.inq_height();
    const int bpp = image.inq_bytes_per_pixel();
    for (int y = area.y0; y < area.y1; y += step) {
        if (y < 0 || y >= height)
            continue;
        const uint8_t* row = image.inq_row(y);
        for (int x = area.x0; x < area.x1; x += step) {
            if (x < 0 || x >= width || !region.contains(x, y))
                continue;
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * bpp;
            const int grey = (px[0] + px[1] + px[2]) / 3;
            const int v[3] = {grey, px[0] - grey, px[1] - grey};
            for (int k = 0; k < 3; ++k) {
                sum[k] += v[k];
                sum_sq[k] += v[k] * v[k];
            }
            ++count;
        }
    }
    const int64_t n = std::max<int64_t>(1, count);
    for (int k = 0; k < 3; ++k) {
        mean[k] = static_cast<int>(sum[k] / n);
        deviation[k] = int_sqrt(static_cast<int>(sum_sq[k] / n - int64_t(mean[k]) * mean[k]));
    }
}
