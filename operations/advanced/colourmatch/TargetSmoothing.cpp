/*
 * Evens out the pairing of picture colours with source colours. Two entry points, for 8-bit and
 * 16-bit samples, pick the arithmetic width, the bucket width and the distance limit and hand over
 * to one template. For each sample it searches the bucket table outwards from the sample's own
 * brightness, keeps up to five close samples in order of distance, averages their partner colours
 * by nearness and blends the sample's own partner towards that mean. Results are stored under the
 * partner's index, so targets lines up with source_samples; the two arrays must be separate,
 * because later samples still read unsmoothed partners.
 */
#include "operations/advanced/colourmatch/TargetSmoothing.h"

#include "operations/advanced/colourmatch/ColourSampling.h"
#include "pixelmaps/filters/IntSqrt.h"

#include <algorithm>

namespace {

constexpr int n_neighbours = 5;

// D: the squared distances and weighted sums, 32-bit at 8 bits and 64-bit
// at 16 bits.
template <class D>
void smooth(const ColourSample* samples, const ColourSample* source_samples, ColourSample* targets,
            const int32_t* buckets, const int* matches, float a, int n_samples, int n_buckets, int width, D limit)
{
    // The bucket tests guard the division by width below and the search, which needs at least one
    // bucket.
    if (!(a > 0.0f) || n_buckets < 1 || width < 1) {
        // 0 (or no number, or below the range) leaves the source colours
        // as they are.
        std::copy(source_samples, source_samples + n_samples, targets);
        return;
    }
    const double amount = std::min(static_cast<double>(a), 1.0);
    // Only the first entries of a bucket, as many as there are buckets, are
    // candidates.
    const int per_bucket = std::min(n_buckets, colour_bucket_entries);
    for (int i = 0; i < n_samples; ++i) {
        const ColourSample& c = samples[i];
        const int home = std::clamp((c.blue + c.green + c.red) / width, 0, n_buckets - 1);
        D distance[n_neighbours];
        int index[n_neighbours];
        // Unused places hold the limit and index -1; a candidate must be strictly nearer than the
        // fifth place to get in, so a distance equal to the limit is left out.
        std::fill(distance, distance + n_neighbours, limit);
        std::fill(index, index + n_neighbours, -1);
        auto look_in = [&](int b) {
            if (b < 0 || b >= n_buckets)
                return;
            const int32_t* bucket = buckets + b * colour_bucket_entries;
            for (int e = 0; e < per_bucket; ++e) {
                const int j = bucket[e];
                if (j < 0)
                    break;
                if (j == i)
                    continue;
                const D db = c.blue - samples[j].blue;
                const D dg = c.green - samples[j].green;
                const D dr = c.red - samples[j].red;
                const D d = db * db + dg * dg + dr * dr;
                if (d >= distance[n_neighbours - 1])
                    continue;
                // Insertion from the far end keeps the list ascending; an equal distance stays
                // behind the one found earlier.
                int k = n_neighbours - 1;
                for (; k > 0 && distance[k - 1] > d; --k) {
                    distance[k] = distance[k - 1];
                    index[k] = index[k - 1];
                }
                distance[k] = d;
                index[k] = j;
            }
        };
        for (int r = 0; r < n_buckets; ++r) {
            // At r = 1 the edge is 0, so the two adjacent buckets are skipped only when five
            // samples of exactly this colour are already found.
            const int64_t edge = static_cast<int64_t>(r - 1) * width;
            if (static_cast<int64_t>(distance[n_neighbours - 1]) <= edge * edge)
                break;
            if (r == 0) {
                look_in(home);
            } else {
                look_in(home - r);
                look_in(home + r);
            }
        }

        const ColourSample& own = source_samples[matches[i]];
        ColourSample mean = own;
        const int found = static_cast<int>(std::count_if(index, index + n_neighbours, [](int j) { return j >= 0; }));
        if (found == 1) {
            mean = source_samples[matches[index[0]]];
        } else if (found >= 2) {
            // Missing far neighbours repeat the farthest one found.
            for (int k = 2; k < n_neighbours; ++k)
                if (index[k] < 0) {
                    index[k] = index[k - 1];
                    distance[k] = distance[k - 1];
                }
            // Every place holds a found distance here, which lies below 2^31 even at 16 bits, so
            // the cast to int loses nothing.
            int root[n_neighbours];
            for (int k = 0; k < n_neighbours; ++k)
                root[k] = int_sqrt(static_cast<int>(distance[k]));
            D weight[n_neighbours];
            D total = 0;
            for (int k = 0; k < n_neighbours; ++k) {
                // The nearest gets the farthest one's root and the reverse: roots 2, 3, 4, 5, 10
                // give weights 10, 9, 8, 7, 2, total 36.
                weight[k] = root[0] + root[n_neighbours - 1] - root[k];
                total += weight[k];
            }
            // Five neighbours of the sample's very colour weigh the same.
            if (total == 0) {
                std::fill(weight, weight + n_neighbours, D(1));
                total = n_neighbours;
            }
            D sum[3] = {0, 0, 0};
            for (int k = 0; k < n_neighbours; ++k) {
                const ColourSample& p = source_samples[matches[index[k]]];
                sum[0] += static_cast<D>(p.blue) * weight[k];
                sum[1] += static_cast<D>(p.green) * weight[k];
                sum[2] += static_cast<D>(p.red) * weight[k];
            }
            mean = ColourSample{static_cast<int32_t>(sum[0] / total), static_cast<int32_t>(sum[1] / total),
                                static_cast<int32_t>(sum[2] / total)};
        }
        ColourSample& target = targets[matches[i]];
        if (found == 0) {
            target = own;
            continue;
        }
        // The cast drops the fraction: own 101 and mean 104 at amount 0.5 give 102.5, stored as
        // 102.
        auto blend = [&](int32_t o, int32_t m) {
            return static_cast<int32_t>((1.0 - amount) * o + amount * m);
        };
        target = ColourSample{blend(own.blue, mean.blue), blend(own.green, mean.green), blend(own.red, mean.red)};
    }
}

} // namespace

void smooth_targets8(const ColourSample* samples, const ColourSample* source_samples, ColourSample* targets,
                     const int32_t* buckets, const int* matches, float a, int n_samples, int n_buckets)
{
    // Without buckets the width is passed as 0, which takes the plain copy branch.
    smooth<int32_t>(samples, source_samples, targets, buckets, matches, a, n_samples, n_buckets,
                    n_buckets > 0 ? colour_bucket_width8(n_buckets) : 0, 32768);
}

void smooth_targets16(const ColourSample* samples, const ColourSample* source_samples, ColourSample* targets,
                      const int32_t* buckets, const int* matches, float a, int n_samples, int n_buckets)
{
    smooth<int64_t>(samples, source_samples, targets, buckets, matches, a, n_samples, n_buckets,
                    n_buckets > 0 ? colour_bucket_width16(n_buckets) : 0, int64_t(1) << 31);
}
