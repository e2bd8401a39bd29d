// MipPyramid: lazily computed box-averaged levels of one map (see the
// header). The averaging itself is the shared kernel of
// MipLevelReductionKernels.h, rounding up and sampling at most
// max_samples x max_samples pixels of each box.
#include "pixelmaps/mip/MipPyramid.h"

#include "pixelmaps/mip/MipLevelReductionKernels.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows of a rectangle from which the reduction is split into bands.
constexpr int parallel_row_threshold = 64;
// Bands per thread and the fewest rows of a band: small bands let a thread
// that gets the processor take over those of one that does not, so a busy
// machine never makes the reduction slower than the serial loop.
constexpr int bands_per_thread = 4;
constexpr int min_band_rows = 8;

// One set shared by every pyramid, built on first use.
BandRunnerSet& pyramid_runners()
{
    static BandRunnerSet set;
    return set;
}

template <class T, int N>
void downsample_rows(const MipReduce::Job& job, const ZIntRect& r)
{
    const int rows = r.y1 - r.y0;
    const int threads = std::min(inq_worker_count(), BandRunnerSet::max_bands);
    // Both paths run the same row kernel, so the split changes the speed and not the pixels.
    if (rows <= parallel_row_threshold || threads <= 1) {
        for (int y = r.y0; y < r.y1; ++y)
            MipReduce::reduce_row<T, N, N, true>(job, y, r.x0, r.x1);
        return;
    }
    // For 4 threads and 100 rows this is min(16, 100 / 8 = 12), so 12 bands.
    const int bands = std::max(1, std::min(threads * bands_per_thread, rows / min_band_rows));
    pyramid_runners().run_bands(r, bands, threads, [&](ZIntRect& band, int) {
        for (int y = band.y0; y < band.y1; ++y)
            MipReduce::reduce_row<T, N, N, true>(job, y, band.x0, band.x1);
    });
}

// The average of every pixel of a map, rounded up like the reduction.
template <class T, int N>
void average_into_unit(const ZGeneralPixelMap& source, ZGeneralPixelMap& unit)
{
    // 32 bits would hold the sum of at most 65537 samples of 65535, which a large 16-bit map
    // exceeds.
    uint64_t sum[N] = {};
    for (int y = 0; y < source.inq_height(); ++y) {
        const T* row = reinterpret_cast<const T*>(source.inq_row(y));
        for (int x = 0; x < source.inq_width(); ++x)
            for (int c = 0; c < N; ++c)
                sum[c] += row[x * N + c];
    }
    const uint64_t count = static_cast<uint64_t>(source.inq_width()) * static_cast<uint64_t>(source.inq_height());
    T* out = reinterpret_cast<T*>(unit.inq_row(0));
    // Adding count - 1 rounds up: samples 1 and 2 give (3 + 1) / 2 = 2. A map without pixels gives
    // 0 instead of dividing by zero.
    for (int c = 0; c < N; ++c)
        out[c] = count ? static_cast<T>((sum[c] + count - 1) / count) : T(0);
}

} // namespace

MipPyramid::MipPyramid(ZGeneralPixelMap* level0, bool all_levels_, bool allocate_only_)
    : all_levels(all_levels_), allocate_only(allocate_only_)
{
    max_samples = 8;
    // The map stays the caller's and must outlive the pyramid; a null own_map keeps the destructor
    // from deleting it.
    own_map = nullptr;
    init(level0);
}

MipPyramid::MipPyramid(ZImageBuffer& buffer, bool all_levels_, bool allocate_only_)
    : all_levels(all_levels_), allocate_only(allocate_only_)
{
    max_samples = 8;
    own_map = new ZGeneralPixelMap(buffer);
    try {
        init(own_map);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the map has to be
        // freed here.
        delete own_map;
        throw;
    }
}

MipPyramid::~MipPyramid()
{
    if (levels) {
        // Starts at 1 because levels[0] is either the caller's map or own_map, which is deleted
        // separately below.
        for (int k = 1; k < n_levels; ++k)
            delete levels[k];
    }
    delete[] levels;
    delete[] computed;
    delete own_map;
}

void MipPyramid::init(ZGeneralPixelMap* level0)
{
    n_levels = 1;
    if (all_levels) {
        int w = level0->inq_width();
        int h = level0->inq_height();
        // Stops as soon as one side reaches 1, so the coarsest level need not be 1 x 1: 8 x 2
        // gives 4 x 1 and ends with two levels. append_unit_level can add the single pixel.
        while (w > 1 && h > 1) {
            ++n_levels;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }
    levels = new ZGeneralPixelMap*[n_levels];
    try {
        computed = new uint8_t[n_levels];
    } catch (...) {
        delete[] levels;
        levels = nullptr;
        throw;
    }
    std::fill(levels, levels + n_levels, nullptr);
    std::memset(computed, 0, static_cast<size_t>(n_levels));
    levels[0] = level0;
    computed[0] = 1;
}

// Levels out of range are clamped to the nearest one. A level is allocated and reduced on the
// first request, and later requests return the same map until invalidate_levels clears its flag.
ZGeneralPixelMap* MipPyramid::inq_level(int level)
{
    level = std::clamp(level, 0, n_levels - 1);
    if (!computed[level])
        compute_level(level);
    return levels[level];
}

ZGeneralPixelMap* MipPyramid::inq_level_for_width(int min_width)
{
    const int w0 = inq_width();
    int best = 0;
    for (int k = 1; k < n_levels; ++k) {
        // The shift rounds down while halved levels round up, so the test is on the strict side:
        // for width 5, level 1 is 3 wide but counts as 2. If no coarser level qualifies, level 0
        // is returned.
        if ((w0 >> k) >= min_width)
            best = k;
        else
            break;
    }
    return inq_level(best);
}

int MipPyramid::inq_width() const
{
    return levels[0]->inq_width();
}

int MipPyramid::inq_height() const
{
    return levels[0]->inq_height();
}

ZIntRect MipPyramid::inq_rect() const
{
    return ZIntRect(0, 0, inq_width(), inq_height());
}

ZGeneralPixelMap* MipPyramid::inq_level_map(int level) const
{
    return level >= 0 && level < n_levels ? levels[level] : nullptr;
}

bool MipPyramid::is_level_computed(int level) const
{
    return level >= 0 && level < n_levels && computed[level] != 0;
}

void MipPyramid::compute_level(int level)
{
    if (level < 1 || level >= n_levels)
        return;
    int w = inq_width();
    int h = inq_height();
    int source = 0;
    for (int i = 0; i < level; ++i) {
        if (levels[i])
            source = i;
        // Rounding up at each step gives the same sizes as the count in init: 5 becomes 3, then 2.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    if (!levels[level]) {
        auto* map = new ZGeneralPixelMap(w, h, levels[0]->inq_pixel_type());
        const int type = map->inq_pixel_type();
        // The reduction never writes the types it does not handle; give their
        // levels defined pixels rather than whatever the allocator left.
        if (type != grey8 && type != grey16 && type != bgra8 && type != bgra16)
            map->clear();
        // Stored before the reduction, so that if it throws the destructor still frees the map and
        // computed stays 0 for another attempt.
        levels[level] = map;
    }
    if (!allocate_only)
        downsample_area(level, source, ZIntRect(0, 0, w, h));
    // Set under allocate_only as well, so inq_level then hands out the map without reducing into
    // it; compute_level_now fills it.
    computed[level] = 1;
}

// Reduces one level even when allocate_only is set or the level is already marked computed,
// because it bypasses the check in inq_level. The flag is restored on both ways out.
void MipPyramid::compute_level_now(int level)
{
    const bool saved = allocate_only;
    allocate_only = false;
    try {
        compute_level(level);
    } catch (...) {
        allocate_only = saved;
        throw;
    }
    allocate_only = saved;
}

// The rectangle is in pixels of the destination level and is clipped to its map.
void MipPyramid::downsample_area(int dst_level, int src_level, ZIntRect r)
{
    if (dst_level <= src_level || src_level < 0 || dst_level >= n_levels)
        return;
    const ZGeneralPixelMap* src = levels[src_level];
    ZGeneralPixelMap* dst = levels[dst_level];
    if (!src || !dst)
        return;
    r.empty = false;
    r.intersect(dst->inq_rect());
    if (r.is_empty())
        return;

    MipReduce::Job job;
    job.src = src->inq_data();
    job.src_stride = src->inq_row_stride();
    // The source and destination origins keep their default of 0, since each map here holds its
    // whole level.
    job.src_width = src->inq_width();
    job.src_height = src->inq_height();
    job.dst = dst->inq_data();
    job.dst_stride = dst->inq_row_stride();
    job.block = 1 << (dst_level - src_level);
    // With max_samples at 8, a block of 32 is sampled every 4th pixel, 8 x 8 samples in all, while
    // blocks up to 8 use every pixel.
    job.step = std::max(1, job.block / max_samples);

    switch (levels[0]->inq_pixel_type()) {
    case grey8:
        downsample_rows<uint8_t, 1>(job, r);
        break;
    case grey16:
        downsample_rows<uint16_t, 1>(job, r);
        break;
    case bgra8:
        downsample_rows<uint8_t, 4>(job, r);
        break;
    case bgra16:
        downsample_rows<uint16_t, 4>(job, r);
        break;
    default:
        break;
    }
}

// Takes a rectangle in level 0 pixels and refreshes what it touches in the levels already
// allocated. The computed flags are left as they are.
void MipPyramid::update_area(const ZIntRect& r0)
{
    ZIntRect r = r0;
    r.empty = false;
    r.intersect(inq_rect());
    if (r.is_empty())
        return;
    int source = 0;
    for (int i = 1; i < n_levels; ++i) {
        // Starts round down and ends round up, so partly touched pixels are included: columns 3 to
        // 6 become 1 to 3, then 0 to 2. This runs for unallocated levels too, to keep the
        // rectangle at the scale of level i.
        r.x0 >>= 1;
        r.y0 >>= 1;
        r.x1 = (r.x1 + 1) >> 1;
        r.y1 = (r.y1 + 1) >> 1;
        if (levels[i]) {
            downsample_area(i, source, r);
            // The next level reduces from this one, so levels must be visited from fine to coarse.
            source = i;
        }
    }
}

// Only the flags are cleared. The maps stay allocated, so pointers already handed out remain valid
// and the next computation writes into the same maps.
void MipPyramid::invalidate_levels()
{
    for (int k = 1; k < n_levels; ++k)
        computed[k] = 0;
}

void MipPyramid::append_unit_level()
{
    // Goes through inq_level so that the coarsest level is computed before it is averaged. A
    // second call finds the 1 x 1 level here and returns.
    ZGeneralPixelMap* coarsest = inq_level(n_levels - 1);
    if (coarsest->inq_width() == 1 && coarsest->inq_height() == 1)
        return;

    const int type = levels[0]->inq_pixel_type();
    auto* unit = new ZGeneralPixelMap(1, 1, type);
    unit->clear();
    switch (type) {
    case grey8:
        average_into_unit<uint8_t, 1>(*coarsest, *unit);
        break;
    case grey16:
        average_into_unit<uint16_t, 1>(*coarsest, *unit);
        break;
    case bgra8:
        average_into_unit<uint8_t, 4>(*coarsest, *unit);
        break;
    case bgra16:
        average_into_unit<uint16_t, 4>(*coarsest, *unit);
        break;
    default:
        break;
    }

    ZGeneralPixelMap** grown_levels = nullptr;
    uint8_t* grown_computed = nullptr;
    // Both arrays are allocated before any member changes, so a throw leaves the pyramid as it
    // was. If the second allocation fails, only the first array and the unit map need freeing.
    try {
        grown_levels = new ZGeneralPixelMap*[n_levels + 1];
        grown_computed = new uint8_t[n_levels + 1];
    } catch (...) {
        delete[] grown_levels;
        delete unit;
        throw;
    }
    std::copy(levels, levels + n_levels, grown_levels);
    std::copy(computed, computed + n_levels, grown_computed);
    grown_levels[n_levels] = unit;
    grown_computed[n_levels] = 1;
    delete[] levels;
    delete[] computed;
    levels = grown_levels;
    computed = grown_computed;
    // Counting the new level also hands the unit map to the destructor's loop.
    ++n_levels;
}
