// The smart brush's colour model: filing colours into the inner and outer
// sample sets, pruning and refining them by density ratios, and rating a
// pixel's colour between the two sets.
//
// Every search scans one short bucket list (at most 31 samples of one
// brightness), the density sums at most 12 buckets either way, so nothing
// here grows with the number of samples beyond those lists.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The density sums weigh a sample at squared distance d by 576 / (576 + d).
constexpr int density_unit = 576;
// How many buckets either way the density sums look.
constexpr int density_reach = 12;
// A density ratio at or above this (or not a number) counts as this.
constexpr double ratio_cap = 4.0;
// Weak samples: below f * best ratio + (1 - f).
constexpr double inner_keep_factor = 0.99;
// With a best ratio of 4, an outer sample must reach 0.9 * 4 + 0.1 = 3.7 to stay, while an inner
// one needs 3.97.
constexpr double outer_keep_factor = 0.9;

// Three full channels add up to 765, and 765 / 6 = 127, so the buckets run from 0 to 127.
inline int bucket_of(int blue, int green, int red)
{
    return (blue + green + red) / 6;
}

inline int distance_sq(const uint8_t* a, int blue, int green, int red)
{
    const int d0 = a[0] - blue;
    const int d1 = a[1] - green;
    const int d2 = a[2] - red;
    return d0 * d0 + d1 * d1 + d2 * d2;
}

} // namespace

// Learning empties both sets; otherwise only the outer set is emptied and the inner colours from
// earlier dabs remain in use.
void BrushSegmentationEngine::reset_samples(bool is_learning)
{
    touch_samples();
    // A -1 in the first slot is enough to empty a list, because the scans stop at the first
    // negative entry.
    for (int side = is_learning ? 0 : 1; side < 2; ++side) {
        n_samples[side] = 0;
        for (int b = 0; b < n_buckets; ++b)
            bucket_list[side][b][0] = -1;
    }
}

// Files a colour under the first sample of its bucket that lies within the merge distance, or
// starts a new sample. Only one bucket is searched, so two similar colours on either side of a
// bucket border stay separate.
void BrushSegmentationEngine::add_sample(int side, int blue, int green, int red)
{
    touch_samples();
    int16_t* list = bucket_list[side][bucket_of(blue, green, red)];
    int k = 0;
    for (; k < max_bucket_entries && list[k] >= 0; ++k) {
        // The stored colour is not averaged with the new one; a sample keeps the colour that
        // founded it and only its count grows.
        if (distance_sq(sample_colour[side][list[k]], blue, green, red) < merge_distance_sq) {
            ++sample_count[side][list[k]];
            return;
        }
    }
    // A full list (31 entries) or a full set drops the colour; the bucket
    // limit keeps a set at 3968 samples, so the second never happens.
    if (k >= max_bucket_entries || n_samples[side] >= max_samples)
        return;
    const int n = n_samples[side]++;
    uint8_t* c = sample_colour[side][n];
    c[0] = static_cast<uint8_t>(blue);
    c[1] = static_cast<uint8_t>(green);
    c[2] = static_cast<uint8_t>(red);
    sample_count[side][n] = 1;
    // The list holds indices into the set, and the -1 behind the new entry ends it. As k can be
    // max_bucket_entries - 1 here, each list needs one slot more than that limit.
    list[k] = static_cast<int16_t>(n);
    list[k + 1] = -1;
}

void BrushSegmentationEngine::collect_inner_samples(const ZIntRect& box, const ZIntPoint& p)
{
    const ZGeneralPixelMap* image = image_pyramid->inq_level(0);
    const int width = image->inq_width();
    const int height = image->inq_height();
    const int bpp = image->inq_bytes_per_pixel();
    // The stride keeps the work bounded for large discs: a box 350 wide is read at every third
    // pixel in both directions.
    const int stride = std::max(1, box.inq_width() / 100);
    const int r2 = detect_radius * detect_radius;
    for (int y = box.y0; y < box.y1; y += stride) {
        if (y < 0 || y >= height)
            continue;
        const uint8_t* row = image->inq_row(y);
        const int dy2 = (y - p.y) * (y - p.y);
        for (int x = box.x0; x < box.x1; x += stride) {
            // The box is square, so the distance test trims it to the detection disc.
            if (x < 0 || x >= width || (x - p.x) * (x - p.x) + dy2 > r2)
                continue;
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * bpp;
            add_sample(0, px[0], px[1], px[2]);
        }
    }
}

// The mask value a pixel must hold to serve as an outer sample: unselected when adding, selected
// when removing.
template <>
int BrushSegmentationEngine::outer_sample_target<uint8_t>() const
{
    // With a full_value of 155, removing looks for 255 - 100 / 2 = 205.
    return adding ? 0 : 255 - (255 - full_value) / 2;
}

template <>
int BrushSegmentationEngine::outer_sample_target<uint16_t>() const
{
    // Multiplying by 257 scales an 8-bit step to 16 bits, so a full_value of 155 gives 65535 - 257
    // * 50 = 52685, which is 205 * 257, the same level as in the 8-bit case.
    return adding ? 0 : 65535 - 257 * ((255 - full_value) / 2);
}

template <class T>
void BrushSegmentationEngine::collect_outer_samples(const SampleRegion& region, bool restrict_to_mask)
{
    const int r = int_sqrt(region.radius_sq);
    ZIntRect box(region.centre.x - r, region.centre.y - r, region.centre.x + r, region.centre.y + r);
    // Clipping to the mask makes the row and pixel reads below valid without further bounds tests.
    box.intersect(inq_mask_rect());
    if (box.is_empty())
        return;
    const ZGeneralPixelMap* image = image_pyramid->inq_level(0);
    const int bpp = image->inq_bytes_per_pixel();
    const int step = std::max(1, box.inq_width() / 100);
    const int target = outer_sample_target<T>();
    for (int y = box.y0; y < box.y1; y += step) {
        const uint8_t* row = image->inq_row(y);
        const T* mask_row = reinterpret_cast<const T*>(mask->inq_row(y));
        for (int x = box.x0; x < box.x1; x += step) {
            if (!region.contains(x, y))
                continue;
            // The comparison is exact, so pixels on a soft mask edge are left out as well.
            if (restrict_to_mask && mask_row[x] != target)
                continue;
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * bpp;
            add_sample(1, px[0], px[1], px[2]);
        }
    }
}

// Tries the pixels with the target mask value first and falls back to the whole regions only if
// these give no sample at all. It relies on reset_samples having emptied the outer set, since
// leftover samples would suppress the fallback.
template <class T>
bool BrushSegmentationEngine::gather_outer_samples(const SampleRegion* regions, int n_regions)
{
    for (int i = 0; i < n_regions; ++i)
        collect_outer_samples<T>(regions[i], true);
    if (n_samples[1] == 0) {
        for (int i = 0; i < n_regions; ++i)
            collect_outer_samples<T>(regions[i], false);
    }
    return n_samples[1] > 0;
}

// Sums the counts of a set's samples near a colour, each weighted by its distance: a count of 10
// gives 10 at distance zero and 5 at a squared distance of 576. The bucket range must be current.
int64_t BrushSegmentationEngine::density_sum(int side, const uint8_t* colour, int bucket) const
{
    // For an empty set the range 128 .. 0 makes lo exceed hi, so the sum is 0.
    const int lo = std::max(bucket - density_reach, bucket_min[side]);
    const int hi = std::min(bucket + density_reach, bucket_max[side]);
    const uint8_t* colours = sample_colour[side][0];
    const int32_t* counts = sample_count[side];
    int64_t sum = 0;
    for (int j = lo; j <= hi; ++j) {
        const int16_t* list = bucket_list[side][j];
        for (int k = 0; k < max_bucket_entries && list[k] >= 0; ++k) {
            const int e = list[k];
            const int d = distance_sq(colours + 3 * e, colour[0], colour[1], colour[2]);
            // The division rounds down per sample, so a sample counted once contributes only to
            // its exact colour.
            sum += (int64_t(counts[e]) * density_unit) / (density_unit + d);
        }
    }
    return sum;
}

// Gives every empty bucket inside the range the list of its nearest filled one, so that
// nearest_sample finds a candidate after looking at a single bucket.
void BrushSegmentationEngine::fill_bucket_gaps(int side)
{
    touch_samples();
    const int lo = bucket_min[side];
    const int hi = bucket_max[side];
    bool was_empty[n_buckets];
    // The state is recorded before any copying; otherwise a bucket filled by this loop could serve
    // as a source for the next.
    for (int b = lo; b <= hi; ++b)
        was_empty[b] = bucket_list[side][b][0] < 0;
    for (int b = lo + 1; b < hi; ++b) {
        if (!was_empty[b])
            continue;
        // The ends are filled, so the search stops at one of them at the
        // latest.
        for (int d = 1;; ++d) {
            int from = -1;
            // The brighter bucket wins a tie. With only 10 and 14 filled, bucket 11 copies 10,
            // while 12 and 13 copy 14.
            if (b + d <= hi && !was_empty[b + d])
                from = b + d;
            else if (b - d >= lo && !was_empty[b - d])
                from = b - d;
            if (from >= 0) {
                // Only indices are copied, so one sample can now be listed in several buckets
                // while its count is stored once.
                std::memcpy(bucket_list[side][b], bucket_list[side][from], sizeof bucket_list[side][b]);
                break;
            }
        }
    }
}

// Prunes rare colours, rates the rest against the opposite set, drops the weak ones and closes the
// gaps. It returns false when either set ends up empty, and the stroke step then paints nothing.
bool BrushSegmentationEngine::refine_samples(bool is_learning)
{
    touch_samples();
    // The outer set has been collected anew since the last dab, so distances kept from then must
    // not be used for the inner samples.
    for (int i = 0; i < n_samples[0]; ++i)
        distance_row(i)[0] = row_stale;

    // Rare colours: below a quarter of the set's mean count.
    for (int side = 0; side < 2; ++side) {
        const int n = n_samples[side];
        int64_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum += sample_count[side][i];
        // Counts of 100, 40 and 4 have a mean of 48 and a threshold of 12, so the last is dropped.
        // A mean below 4 gives a threshold of 0 and drops nothing.
        const int64_t threshold = (sum / std::max(1, n)) / 4;
        for (int i = 0; i < n; ++i) {
            if (sample_count[side][i] < threshold)
                sample_count[side][i] = 0;
        }
        // A zero count marks a sample for removal. The range is updated after compacting because
        // the density sums rely on it.
        compact_buckets(side);
        update_bucket_range(side);
    }

    // The totals are taken after the pruning and turn the densities into shares, so that a set
    // with more samples gains no advantage.
    int64_t total[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < n_samples[side]; ++i)
            total[side] += sample_count[side][i];
    }

    // Density ratios against the other set; both sets are rated on the
    // counts left by the pruning, weak samples are dropped afterwards.
    static_assert(max_samples <= 4096, "working arrays sized for 4096 samples");
    // One array serves both sides in turn, so the weak flags of a side are set before the next
    // side overwrites its ratios.
    double ratio[max_samples];
    bool weak[2][max_samples];
    std::memset(weak, 0, sizeof weak);
    // Outside learning only the outer set is rated and thinned here, although the pruning by count
    // above applies to both.
    for (int side = is_learning ? 0 : 1; side < 2; ++side) {
        const int other = 1 - side;
        double best = 0.0;
        for (int b = bucket_min[side]; b <= bucket_max[side]; ++b) {
            const int16_t* list = bucket_list[side][b];
            for (int k = 0; k < max_bucket_entries && list[k] >= 0; ++k) {
                const int c = list[k];
                const uint8_t* colour = sample_colour[side][c];
                const int64_t own = density_sum(side, colour, b);
                const int64_t against = density_sum(other, colour, b);
                // No density in the other set (or no samples there) makes
                // the colour as characteristic as a colour can be.
                double rho = ratio_cap;
                if (against > 0 && total[side] > 0 && total[other] > 0) {
                    // An own density of 50 in a total of 200 against 10 in 100 gives 0.25 / 0.1 =
                    // 2.5.
                    rho = (double(own) / double(total[side])) / (double(against) / double(total[other]));
                    if (!(rho < ratio_cap))
                        rho = ratio_cap;
                }
                ratio[c] = rho;
                best = std::max(best, rho);
            }
        }
        const double f = side == 0 ? inner_keep_factor : outer_keep_factor;
        // At a best ratio of 1 the limit is 1 as well. Below that it lies above the best ratio, so
        // the whole side becomes weak and the function returns false.
        const double keep = f * best + (1.0 - f);
        for (int b = bucket_min[side]; b <= bucket_max[side]; ++b) {
            const int16_t* list = bucket_list[side][b];
            for (int k = 0; k < max_bucket_entries && list[k] >= 0; ++k) {
                if (ratio[list[k]] < keep)
                    weak[side][list[k]] = true;
            }
        }
    }
    for (int side = is_learning ? 0 : 1; side < 2; ++side) {
        for (int i = 0; i < n_samples[side]; ++i) {
            if (weak[side][i])
                sample_count[side][i] = 0;
        }
    }

    for (int side = 0; side < 2; ++side) {
        if (n_samples[side] == 0)
            return false;
        compact_buckets(side);
        update_bucket_range(side);
        // A minimum equal to n_buckets is the sign of an empty range. The test must precede
        // fill_bucket_gaps, whose search needs filled ends.
        if (bucket_min[side] == n_buckets)
            return false;
        fill_bucket_gaps(side);
    }
    return true;
}

// Returns the index of the closest sample in one bucket, or -1 for an empty set. The result is
// approximate, as a closer colour in a neighbouring bucket is not seen.
int BrushSegmentationEngine::nearest_sample(int side, int blue, int green, int red) const
{
    // An empty set has the range 128 .. 0, which names no list.
    if (bucket_min[side] > bucket_max[side])
        return -1;
    // Colours darker or brighter than all samples of the set use the bucket at the nearer end of
    // the range.
    const int b = std::clamp(bucket_of(blue, green, red), bucket_min[side], bucket_max[side]);
    const int16_t* list = bucket_list[side][b];
    const uint8_t* colours = sample_colour[side][0];
    int best = -1;
    // The start value, 262144, exceeds the largest possible squared distance of 195075, so the
    // first entry is accepted.
    int best_d = 0x40000;
    for (int k = 0; k < max_bucket_entries && list[k] >= 0; ++k) {
        const int d = distance_sq(colours + 3 * list[k], blue, green, red);
        if (d < best_d) {
            best_d = d;
            best = list[k];
        }
    }
    return best;
}

// Rates a pixel from 0 for outer to 255 for inner, on this 8-bit scale even when T is 16 bits
// wide. Pixels are read as 4 bytes, of which the first three count.
template <class T>
T BrushSegmentationEngine::classify_colour(const uint8_t* row, int x)
{
    const uint8_t* px = row + 4 * static_cast<ptrdiff_t>(x);
    const uint32_t colour = px[0] | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
    // An entry holds the rating in its low 8 bits, the colour in the next 24 and the epoch above
    // them. A rating stored under another epoch therefore fails the comparison and is computed
    // again.
    const uint64_t key = uint64_t(sample_epoch) << 24 | colour;
    // Neighbouring pixels often share their colour: the last rating first.
    if ((last_rating >> 8) == key)
        return static_cast<T>(last_rating & 0xFF);
    // The 32-bit product wraps by intent, and its top memo_bits bits choose the slot. Colours that
    // share a slot overwrite each other, which costs time but not correctness, since the whole key
    // is compared.
    uint64_t& entry = rating_memo[(colour * 2654435761u) >> (32 - memo_bits)];
    if ((entry >> 8) != key)
        entry = key << 8 | static_cast<uint64_t>(rate_colour<int>(px[0], px[1], px[2]));
    last_rating = entry;
    return static_cast<T>(entry & 0xFF);
}

template <class T>
T BrushSegmentationEngine::rate_colour(int p0, int p1, int p2)
{
    // The outer set is asked first, so with both sets empty the colour counts as inner.
    const int outer = nearest_sample(1, p0, p1, p2);
    if (outer < 0)
        return 255;
    const int inner = nearest_sample(0, p0, p1, p2);
    if (inner < 0)
        return 0;
    const int d = colour_distance(inner, outer);
    // Equal inner and outer colours say nothing about the pixel, so it gets the middle value; this
    // also avoids a division by zero below.
    if (d == 0)
        return 127;
    const uint8_t* f = sample_colour[0][inner];
    const uint8_t* b = sample_colour[1][outer];
    // Projects the colour on the line from the outer sample to the inner one. At the outer colour
    // the product is 0 and v is 0; colours beyond either end are clamped.
    const int dot = (f[0] - b[0]) * (p0 - b[0]) + (f[1] - b[1]) * (p1 - b[1]) + (f[2] - b[2]) * (p2 - b[2]);
    const int v = std::clamp(255 * dot / d, 0, 255);
    // The deviation from 127 is weighted by the distance between the two samples, up to
    // confidence_cap, so a pair of similar samples yields a weaker verdict than a pair far apart.
    return static_cast<T>(((v - 127) * std::min(d, confidence_cap) + confidence_scale * 127) >> confidence_shift);
}

template void BrushSegmentationEngine::collect_outer_samples<uint8_t>(const SampleRegion&, bool);
template void BrushSegmentationEngine::collect_outer_samples<uint16_t>(const SampleRegion&, bool);
template bool BrushSegmentationEngine::gather_outer_samples<uint8_t>(const SampleRegion*, int);
template bool BrushSegmentationEngine::gather_outer_samples<uint16_t>(const SampleRegion*, int);
template uint8_t BrushSegmentationEngine::classify_colour<uint8_t>(const uint8_t*, int);
template uint16_t BrushSegmentationEngine::classify_colour<uint16_t>(const uint8_t*, int);
