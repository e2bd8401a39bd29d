/*
 * Splits pixels into shade areas in three steps that must run in order: calc_histogram counts and
 * smooths the brightness sums, calc_thresholds turns the bins into limits, and quantise_region
 * compares each pixel with the two limits of one area. The results stay in the kernel, so many
 * regions and areas can be drawn from one histogram. The ready flags are set here but not tested
 * here; the caller has to look at them before drawing.
 */
#include "operations/advanced/QuantiserInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quantiser {

void smooth_bins(int32_t* histogram)
{
    constexpr int radius = 16;
    int32_t smoothed[bins];
    for (int i = 0; i < bins; ++i) {
        // The radius shrinks near the ends so that i - r and i + r stay within 0 to 767; bin 0
        // gets r = 0 and keeps its count.
        const int r = std::min({radius, i, bins - 1 - i});
        double s = 0.0, t = 0.0;
        for (int j = -r; j <= r; ++j) {
            const double q = static_cast<double>(j) / static_cast<double>(r + 1);
            const double w = 1.0 / (8.0 * q * q + 1.0);
            s += w;
            t += w * static_cast<double>(histogram[i + j]);
        }
        // If the first bins are 0, 3, 0, bin 1 has r = 1 and weights 1/3, 1, 1/3, so s = 5/3, t =
        // 3 and the quotient 2.2 is stored as 2. Where all bins in reach are empty the result is
        // 0.
        smoothed[i] = static_cast<int32_t>((s + t - 1.0) / s);
    }
    std::memcpy(histogram, smoothed, sizeof(smoothed));
}

// For n = 2 and tweak 0, w is 383, hw 191 and c 192, so bins 1 to 382 are searched; with tweak 1
// only bins 191 and 192 are. For a tweak from 0 to 1 the windows stay inside the histogram and do
// not overlap, so the limits never decrease.
void find_limits(const int32_t* histogram, int n, float tweak, int32_t* limits)
{
    n = std::clamp(n, 2, max_areas);
    const double t = static_cast<double>(tweak);
    const int w = static_cast<int>(static_cast<double>(bins / n - 1) * (1.0 - t) + 2.0 * t);
    const int hw = w / 2;
    limits[0] = 0;
    for (int k = 0; k < n - 1; ++k) {
        const int c = bins * (2 * k + 1) / (2 * n);
        const int lo = c - hw, hi = c + hw;
        int best = lo;
        int64_t best_depth = 0;
        int32_t top = 0;
        for (int i = lo; i < hi; ++i) {
            top = i == lo ? histogram[i] : std::max(top, histogram[i]);
            // The depth is the drop below the highest bin met so far in the window: counts 5, 9,
            // 4, 6 give 0, 0, -5, -3, so the third bin wins. Ties keep the earlier bin, and a
            // window without a drop gives lo.
            const int64_t depth = static_cast<int64_t>(histogram[i]) - top;
            if (i == lo || depth < best_depth) {
                best_depth = depth;
                best = i;
            }
        }
        limits[k + 1] = best;
    }
    limits[n] = bins + 1;
}

void mode_values(int mode, int full, int& inside, int& outside)
{
    // Rounded down: 127 for 255 and 32767 for 65535.
    const int grey = full / 2;
    switch (mode) {
    case 0:
        inside = full;
        outside = 0;
        break;
    case 1:
        inside = 0;
        outside = full;
        break;
    case 2:
        inside = full;
        outside = grey;
        break;
    case 3:
        inside = 0;
        outside = grey;
        break;
    default:
        inside = outside = 0;
        break;
    }
}

} // namespace quantiser

namespace {

// The brightness sum of a pixel on the 8-bit scale.
template <class T>
inline int shade(const T* p);

template <>
inline int shade<uint8_t>(const uint8_t* p)
{
    return p[0] + p[1] + p[2];
}

template <>
inline int shade<uint16_t>(const uint16_t* p)
{
    // Each channel is cut to its high byte before adding, so white gives 765 as at 8 bits and the
    // sum always fits the 768 bins.
    return (p[0] >> 8) + (p[1] >> 8) + (p[2] >> 8);
}

} // namespace

template <class T>
QuantiserInternalTyped<T>::QuantiserInternalTyped(int areas)
{
    n_areas = std::clamp(areas, 2, quantiser::max_areas);
}

template <class T>
void QuantiserInternalTyped<T>::calc_histogram(const ZGeneralPixelMap& map)
{
    if (method == 0) {
        std::fill_n(histogram, quantiser::bins, 0);
        for (int y = 0; y < map.inq_height(); ++y) {
            const T* p = reinterpret_cast<const T*>(map.inq_row(y));
            for (int x = 0; x < map.inq_width(); ++x)
                ++histogram[shade<T>(p + 4 * x)];
        }
        quantiser::smooth_bins(histogram);
    }
    // Set for an unknown method too, so that the caller goes on to quantise_region, which then
    // clears the region.
    histogram_ready = true;
}

template <class T>
void QuantiserInternalTyped<T>::calc_thresholds()
{
    if (method == 0)
        quantiser::find_limits(histogram, n_areas, tweak, thresholds);
    thresholds_ready = true;
}

template <class T>
void QuantiserInternalTyped<T>::quantise_region(const ZGeneralPixelMap& input, const ZIntRect& region,
                                                ZGeneralPixelMap& output, const ZIntPoint& position) const
{
    constexpr int full = T(~T(0));
    int inside = 0, outside = 0;
    quantiser::mode_values(output_mode, full, inside, outside);
    const bool known = method == 0 && output_mode >= 0 && output_mode <= 3 && area_index >= 0 &&
                       area_index < std::min(n_areas, quantiser::max_areas);
    const int lo = known ? thresholds[area_index] : 0;
    const int hi = known ? thresholds[area_index + 1] : 0;
    const T in_value = static_cast<T>(inside), out_value = static_cast<T>(outside);
    const int w = region.x1 - region.x0;
    for (int y = region.y0; y < region.y1; ++y) {
        const T* p = reinterpret_cast<const T*>(input.inq_row(y)) + 4 * region.x0;
        T* d = reinterpret_cast<T*>(output.inq_row(position.y + y - region.y0)) + position.x;
        if (!known) {
            // Damaged settings: a clear mask rather than stale memory.
            std::fill(d, d + w, T(0));
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const int s = shade<T>(p + 4 * x);
            // With limits 0, 200, 769 a sum of 199 falls in area 0 and 200 in area 1, so no pixel
            // is inside two areas.
            d[x] = (s >= lo && s < hi) ? in_value : out_value;
        }
    }
}

template <class T>
void QuantiserInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                ZGeneralPixelMap* const* output_maps,
                                                const ZIntPoint& output_position, const ZIntPoint&, int)
{
    quantise_region(*input_maps[0], input_rects[0], *output_maps[0], output_position);
}

// The header declares these two as extern templates, so other files link to the code made here;
// another pixel type needs a line in both places.
template class QuantiserInternalTyped<uint8_t>;
template class QuantiserInternalTyped<uint16_t>;
