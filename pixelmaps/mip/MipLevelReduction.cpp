// Mip level reduction of ZVirtualGeneralPixelMapComponent: fills a rectangle
// of a coarser level from a finer one of the same component by area
// averaging. Every derivation of the component comes through here: seeding a
// new level container, deriving the parts of a request, extending a level
// from clean finer levels and repairing stale areas.
//
// For a step of S = 2^(d - s) source pixels per destination pixel, blocks of
// S x S source pixels (cut at the source level's right and bottom edge) are
// sampled every f = max(1, S / 16) pixels, so a destination pixel never
// costs more than 16 x 16 samples however large the step. Averages truncate.
// Alpha is averaged like the colour channels: new level containers start
// cleared, so a level that left it alone would show an opaque picture as
// transparent.
//
// The rows are cut into bands, several per worker, run on the long-lived
// threads of one process-wide band runner set (the calling thread takes
// bands too), so a busy machine never makes the reduction slower than the
// serial loop. Areas too small to pay for waking those threads run on the
// calling thread, and short reductions take helpers only for the CPUs the
// process's other runnable threads leave free (none when they fill every
// CPU, where a pre-empted helper would hold the call up for a time slice).
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessLoad.h"
#include "foundation/system/ZProcessor.h"
#include "pixelmaps/mip/MipLevelReductionKernels.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <atomic>

namespace {

// The runners shared by every component; the set takes one call at a time.
BandRunnerSet& mip_runners()
{
    static BandRunnerSet set;
    return set;
}

// Destination pixels below which a reduction is not worth the band threads
// (a few tens of microseconds of work, about what starting one thread costs).
constexpr int64_t serial_pixel_limit = 32768;

// Source samples below which a reduction is short (a few milliseconds on
// one thread), so that one band held by a pre-empted helper can cost more
// than the helpers gain.
constexpr int64_t short_job_samples = int64_t(1) << 24;

// Bands per thread: small enough that a thread that gets the processor can
// take over the bands of one that does not.
constexpr int bands_per_thread = 4;
// Rows below which a band costs more to hand over than to compute.
constexpr int min_band_rows = 8;

// Source bytes a band reads from a page file at a time when the source level
// is paged out.
constexpr int64_t strip_bytes = int64_t(1) << 20;

// Rounding up to the source level's grid where the area ends at the image
// edge, as the level sizes do.
int level_size(int size, int level)
{
    return static_cast<int>((static_cast<int64_t>(size) + (int64_t(1) << level) - 1) >> level);
}

} // namespace

void ZVirtualGeneralPixelMapComponent::copy_mip_area(int src_level, int dst_level, const ZIntRect& area)
{
    if (area.is_empty() || src_level < 0 || dst_level <= src_level || dst_level >= n_levels)
        return;
    PixelMapContainer* source = level_containers[static_cast<size_t>(src_level)];
    PixelMapContainer* destination = level_containers[static_cast<size_t>(dst_level)];
    if (!source || !destination)
        return;

    // Only what both containers hold is touched: a caller's slip must not
    // write outside the destination's pixels or read outside the source's.
    ZIntRect a = area;
    a.intersect(inq_rect());
    a.intersect(inq_covered_area(dst_level));
    a.intersect(inq_covered_area(src_level));
    shrink_rect_to_level(a, dst_level);
    if (a.is_empty())
        return;
    const ZIntRect r = scale_rect_to_level(dst_level, a);

    // The destination's pixels under r are about to be replaced.
    struct Unlock {
        PixelMapContainer* container;
        ~Unlock() { container->unlock(); }
    };
    ZGeneralPixelMap* dst = destination->lock_without_refresh();
    Unlock unlock_destination{destination};
    const ZIntPoint so = level_origins[static_cast<size_t>(src_level)];
    const ZIntPoint origin(so.x >> src_level, so.y >> src_level);
    const int block = 1 << (dst_level - src_level);
    const ZIntPoint dso = level_origins[static_cast<size_t>(dst_level)];
    const ZIntPoint dst_origin(dso.x >> dst_level, dso.y >> dst_level);

    if (source->is_paged_out()) {
        // The source's rows a strip at a time from its page file, each band
        // reading its own, so that a level kept out of memory (a photo's
        // full size, say) stays out.
        const int type = source->inq_pixel_type();
        const int64_t row_bytes = static_cast<int64_t>(source->inq_width()) * ZGeneralPixelMap::inq_bytes_per_pixel(type);
        const int strip = static_cast<int>(
            std::clamp<int64_t>(strip_bytes / std::max<int64_t>(1, row_bytes * block), 1, r.inq_height()));
        std::atomic<bool> failed{false};
        run_in_bands(r, block, [&](ZIntRect& band) {
            try {
                ZGeneralPixelMap rows(source->inq_width(), std::min(strip * block, source->inq_height()), type);
                for (int y = band.y0; y < band.y1 && !failed.load(); y += strip) {
                    const int y1 = std::min(band.y1, y + strip);
                    const int first = y * block - origin.y;
                    const int n = std::min(source->inq_height(), y1 * block - origin.y) - first;
                    if (!source->copy_rows(first, n, rows)) {
                        failed = true;
                        return;
                    }
                    ZIntRect part(band.x0, y, band.x1, y1);
                    copy_mip_area_thread(part, &rows, ZIntPoint(origin.x, origin.y + first), dst, dst_origin,
                                         src_level, dst_level);
                }
            } catch (...) {
                failed = true;
            }
        });
        if (!failed.load())
            return;
        // The page file could not be read (or no strip could be had): the
        // lock below reports why, or brings back what another thread paged
        // in meanwhile.
    }

    const ZGeneralPixelMap* src = source->lock();
    Unlock unlock_source{source};
    run_in_bands(r, block,
                 [&](ZIntRect& band) { copy_mip_area_thread(band, src, origin, dst, dst_origin, src_level, dst_level); });
}

std::unique_ptr<ZGeneralPixelMap> ZVirtualGeneralPixelMapComponent::reduce_level(int src_level, int dst_level)
{
    ZIntRect whole = inq_rect();
    std::unique_ptr<ZGeneralPixelMap> reduced = reduce_area(src_level, dst_level, whole);
    return whole == inq_rect() ? std::move(reduced) : nullptr;
}

std::unique_ptr<ZGeneralPixelMap> ZVirtualGeneralPixelMapComponent::reduce_area(int src_level, int dst_level,
                                                                                ZIntRect& area)
{
    ZIntRect a = area;
    area.set_empty();
    if (src_level < 0 || dst_level <= src_level || dst_level >= n_levels || a.is_empty())
        return nullptr;
    PixelMapContainer* source = level_containers[static_cast<size_t>(src_level)];
    if (!source)
        return nullptr;
    a.intersect(inq_rect());
    a.intersect(valid_areas[static_cast<size_t>(src_level)]);
    a.intersect(inq_covered_area(src_level));
    shrink_rect_to_level(a, dst_level);
    if (a.is_empty() || !is_clean_at(src_level, a))
        return nullptr;
    const ZIntRect r = scale_rect_to_level(dst_level, a);
    auto reduced = std::make_unique<ZGeneralPixelMap>(r.inq_width(), r.inq_height(), inq_pixel_type());
    const ZGeneralPixelMap* src = source->lock();
    if (!src) {
        source->unlock();
        return nullptr;
    }
    const ZIntPoint so = level_origins[static_cast<size_t>(src_level)];
    const ZIntPoint origin(so.x >> src_level, so.y >> src_level);
    ZGeneralPixelMap* dst = reduced.get();
    try {
        run_in_bands(r, 1 << (dst_level - src_level), [&](ZIntRect& band) {
            copy_mip_area_thread(band, src, origin, dst, ZIntPoint(r.x0, r.y0), src_level, dst_level);
        });
    } catch (...) {
        source->unlock();
        throw;
    }
    source->unlock();
    area = a;
    return reduced;
}

void ZVirtualGeneralPixelMapComponent::run_in_bands(const ZIntRect& r, int block,
                                                    const std::function<void(ZIntRect& band)>& reduce) const
{
    const int64_t pixels = static_cast<int64_t>(r.inq_width()) * r.inq_height();
    int threads = std::min(inq_worker_count(), BandRunnerSet::max_bands);
    // Small areas cost less than starting the band threads would.
    if (pixels < serial_pixel_limit)
        threads = 1;
    const int64_t side = std::min(block, 16);
    if (threads > 1 && pixels * side * side < short_job_samples)
        threads = ZProcessLoad::process().inq_short_job_threads(threads);
    if (threads == 1) {
        // On the calling thread, with the same result.
        ZIntRect band = r;
        reduce(band);
        return;
    }

    const int rows = r.inq_height();
    const int bands = std::max(1, std::min(threads * bands_per_thread, rows / min_band_rows));
    mip_runners().run_bands(r, bands, threads, [&](ZIntRect& band, int) { reduce(band); });
}

void ZVirtualGeneralPixelMapComponent::copy_mip_area_thread(ZIntRect& band, const ZGeneralPixelMap* src,
                                                            ZIntPoint src_origin, ZGeneralPixelMap* dst,
                                                            ZIntPoint dst_origin, int src_level, int dst_level) const
{
    if (depth == 0)
        downsample_area<uint8_t>(band, src, src_origin, dst, dst_origin, src_level, dst_level);
    else
        downsample_area<uint16_t>(band, src, src_origin, dst, dst_origin, src_level, dst_level);
}

template <class T>
void ZVirtualGeneralPixelMapComponent::downsample_area(const ZIntRect& band, const ZGeneralPixelMap* src,
                                                       ZIntPoint src_origin, ZGeneralPixelMap* dst,
                                                       ZIntPoint dst_origin, int src_level, int dst_level) const
{
    // Maps of another layout than the component's (a container of a type the
    // component does not support) are not reduced.
    const int type = inq_pixel_type();
    if (!src || !dst || src->inq_pixel_type() != type || dst->inq_pixel_type() != type)
        return;

    MipReduce::Job job;
    job.src = src->inq_data();
    job.src_stride = src->inq_row_stride();
    job.src_origin_x = src_origin.x;
    job.src_origin_y = src_origin.y;
    job.src_width = level_size(width, src_level);
    job.src_height = level_size(height, src_level);
    job.dst = dst->inq_data();
    job.dst_stride = dst->inq_row_stride();
    job.dst_origin_x = dst_origin.x;
    job.dst_origin_y = dst_origin.y;
    job.block = 1 << (dst_level - src_level);
    job.step = std::max(1, job.block / 16);

    for (int y = band.y0; y < band.y1; ++y) {
        if (n_channels == 4)
            MipReduce::reduce_row<T, 4, 4, false>(job, y, band.x0, band.x1);
        else
            MipReduce::reduce_row<T, 1, 1, false>(job, y, band.x0, band.x1);
    }
}
