/*
 * Recolours a target picture so that its hue, saturation and brightness distributions follow those
 * of a source. Counting and drawing share one binning rule, written in unit_bins and repeated in
 * row_bins_plain and row_bins_avx2, so a pixel is drawn through the bin it would be counted in.
 * Data runs from sampled pixels to histograms, from pairs of histograms to one lookup map per
 * channel, and from the maps to pixels in match_row. The steps must run in that order:
 * measure_histograms, then build_hue_map and build_channel_map, then apply_to_region, which only
 * reads the maps.
 */
#include "operations/advanced/HSVColourMatchInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/colour/HsvLookupTables.h"
#include "operations/colour/RGBColourMatchInternal.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace hsv_match {

namespace {

// Hue (0 to 6) and saturation of unit channel values, in single precision;
// the equality tests compare the float values exactly, in this order.
inline Bins unit_bins(float r, float g, float b)
{
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    // Catches greys, black included, so neither division below can meet a zero d or mx. Greys land
    // in bin 0 of both hue and saturation.
    if (mx == mn)
        return {0, 0};
    const float d = mx - mn;
    float hue;
    // The lowest channel picks a span of two sixths and the quotient places the hue within it.
    // Orange (1, 0.5, 0) has blue lowest: 1 - 0.5 / 1 = 0.5, bin 21. Pure red has green lowest: 5
    // - (0 - 1) / 1 = 6, bin 252, while a red with a trace of green takes the last branch and ends
    // near 0.
    if (r == mn)
        hue = 3.0f - (g - b) / d;
    else if (g == mn)
        hue = 5.0f - (b - r) / d;
    else
        hue = 1.0f - (r - g) / d;
    const float saturation = d / mx;
    // Widened to double, then truncated. The row kernels below repeat these steps, so a change
    // here must be made there as well, or drawn bins no longer agree with counted ones.
    return {static_cast<int>(static_cast<double>(hue) * 42.0), static_cast<int>(static_cast<double>(saturation) * 255.0)};
}

// i / 255 in single precision, as the 8-bit conversion divides.
struct UnitTable8 {
    float v[256];
    UnitTable8()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(i) / 255.0f;
    }
};
const UnitTable8 unit8;

template <class T>
inline Bins bins_of(const T* p)
{
    // Pixels lie in memory as blue, green, red and a fourth channel, hence index 2 for red. The
    // table holds the same quotients the division would give.
    if constexpr (sizeof(T) == 1)
        return unit_bins(unit8.v[p[2]], unit8.v[p[1]], unit8.v[p[0]]);
    else
        return unit_bins(static_cast<float>(p[2]) / 65535.0f, static_cast<float>(p[1]) / 65535.0f,
                         static_cast<float>(p[0]) / 65535.0f);
}

} // namespace

Bins pixel_bins(int r, int g, int b, float full)
{
    return unit_bins(static_cast<float>(r) / full, static_cast<float>(g) / full, static_cast<float>(b) / full);
}

} // namespace hsv_match

using namespace hsv_match;

namespace {

// A weighted mix of two map entries, truncated: a x (1 - w) + b x w. A
// weight outside 0..1 (or not a number) is taken at the nearer end.
inline int64_t mix(int64_t a, int64_t b, float weight)
{
    const double w = weight >= 1.0f ? 1.0 : weight > 0.0f ? static_cast<double>(weight) : 0.0;
    // For example mix(10, 20, 0.25) is 7.5 + 5 = 12.5, which truncates to 12.
    return static_cast<int64_t>(static_cast<double>(a) * (1.0 - w) + static_cast<double>(b) * w);
}

} // namespace

template <class T>
void build_hsv_histograms(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, int* hue, int* saturation,
                          int* brightness, int n)
{
    using Traits = PMOChannelTraits<T>;
    constexpr int bins = static_cast<int>(Traits::max_value) + 1;
    // A wrong length or a null array returns before anything is written, so the caller's old
    // contents stay. An unusable image or mask instead ends with all three arrays cleared, through
    // the counted flag.
    if (n != bins || !hue || !saturation || !brightness)
        return;
    const int w = image.inq_width();
    const int h = image.inq_height();
    const int step = colour_match::sampling_step(w, h);
    // Half a percent of the grid size goes into every hue bin: 200 by 100 samples give 20000 / 200
    // = 100. The product is formed in 64 bits, and a grid below 200 samples gets no prior.
    const int prior = static_cast<int>((static_cast<int64_t>(w / step) * (h / step)) / 200);
    std::fill(hue, hue + 256, prior);
    std::fill(saturation, saturation + 256, 0);
    std::fill(brightness, brightness + n, 0);

    const bool usable = image.inq_bytes_per_pixel() == 4 * static_cast<int>(sizeof(T));
    const bool masked = mask != nullptr;
    // The mask is read at the image's own coordinates, so it must cover the image; a larger one
    // will do.
    const bool mask_usable = !masked || (mask->inq_bytes_per_pixel() == static_cast<int>(sizeof(T)) &&
                                         mask->inq_width() >= w && mask->inq_height() >= h);
    constexpr uint32_t threshold = Traits::max_value / 2;
    bool counted = false;
    if (usable && mask_usable) {
        for (int y = 0; y < h; y += step) {
            const T* row = reinterpret_cast<const T*>(image.inq_row(y));
            const T* mrow = masked ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
            for (int x = 0; x < w; x += step) {
                if (masked && mrow[x] <= threshold)
                    continue;
                const T* p = row + 4 * static_cast<size_t>(x);
                const Bins b = bins_of(p);
                // The indices stay inside the arrays: hue stops at 252, saturation at 255, and
                // brightness at n - 1 because n was checked against the depth of T.
                ++hue[b.hue];
                ++saturation[b.saturation];
                ++brightness[std::max(p[0], std::max(p[1], p[2]))];
                counted = true;
            }
        }
    }
    // Smoothing works on plain counts, so it has to come before the running sums are formed.
    smooth_histogram(256, hue, 4);
    smooth_histogram(256, saturation, 4);
    smooth_histogram(n, brightness, 16);
    // The prior alone would look like real, evenly spread hues. Clearing it gives totals of zero,
    // which the map builders take as the sign to use the identity.
    if (!counted) {
        std::fill(hue, hue + 256, 0);
        std::fill(saturation, saturation + 256, 0);
        std::fill(brightness, brightness + n, 0);
        return;
    }
    auto accumulate = [](int* v, int len) {
        int64_t sum = 0;
        for (int k = 0; k < len; ++k) {
            sum += v[k];
            // The sum runs in 64 bits and is capped on storing, so counts of zero or more give
            // values that never fall: 3, 0, 5 becomes 3, 3, 8. The last entry is the total that
            // build_channel_map relies on.
            v[k] = static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
        }
    };
    accumulate(saturation, 256);
    accumulate(brightness, n);
}

namespace {

// The totals of two hue histograms, 64 bits wide.
struct HueTotals {
    int64_t source = 0;
    int64_t target = 0;
};

HueTotals hue_totals(const int* source, int source_length, const int* target)
{
    HueTotals t;
    // A null or short source keeps a total of 0, which callers treat as having no counts. Of a
    // longer one just the first 256 entries are summed.
    if (source && source_length >= 256)
        for (int k = 0; k < 256; ++k)
            t.source += source[k];
    if (target)
        for (int k = 0; k < 256; ++k)
            t.target += target[k];
    return t;
}

// One walk of rotation s: target bin s + j goes to source bin s + i, where
// the source's running sum over bins s + 1 .. s + i, scaled to the target's
// total, first reaches the target's over bins s .. s + j - 1. on_bin sees
// j, i and the target count of bin s + j before that count is added.
template <class OnBin>
void walk_rotation(int s, const int* source, int source_length, const int* target, const HueTotals& totals,
                   OnBin&& on_bin)
{
    // The source total must be above zero, since scaling divides by it, and neither total may be
    // negative or the unsigned casts would turn it into a huge number.
    const uint64_t uts = static_cast<uint64_t>(totals.source);
    const uint64_t utt = static_cast<uint64_t>(totals.target);
    const int last = source_length - 1;
    int i = 0;
    int64_t cs = 0;
    int64_t ct = 0;
    uint64_t scaled = 0;
    for (int j = 0; j < 256; ++j) {
        // i never moves back, so one walk stays linear. With 10 in every bin on both sides, bin j
        // = 0 keeps i = 0; at j = 1 the target's sum is 10, i steps to 1 and the scaled sum
        // reaches 10. So i follows j and the rotation costs nothing.
        while (scaled < static_cast<uint64_t>(ct) && i < last) {
            ++i;
            cs += source[(s + i) & 255];
            scaled = static_cast<uint64_t>(cs) * utt / uts;
        }
        const int t = target[(s + j) & 255];
        on_bin(j, i, t);
        ct += t;
    }
}

int best_rotation(const int* source, int source_length, const int* target, const HueTotals& totals)
{
    int best = 0;
    int64_t best_cost = 0;
    for (int s = 0; s < 256; ++s) {
        // Large counts far apart overflow 32 bits: the cost is summed in 64.
        int64_t cost = 0;
        walk_rotation(s, source, source_length, target, totals, [&](int j, int i, int t) {
            const int64_t d = j - i;
            // Each bin pays its count times the squared distance it would move: 100 pixels moved
            // 16 bins cost 100 x 256 / 512 = 50. The division truncates per bin, so one pixel
            // moved 16 bins costs 0.
            cost += static_cast<int64_t>(t) * d * d / 512;
        });
        if (s == 0 || cost < best_cost) {
            best = s;
            best_cost = cost;
        }
    }
    return best;
}

} // namespace

int hsv_match::best_hue_rotation(const int* source, int source_length, const int* target)
{
    const HueTotals totals = hue_totals(source, source_length, target);
    // A target without counts needs no test of its own: every rotation then costs 0 and the first,
    // 0, is kept.
    if (totals.source <= 0 || totals.target < 0)
        return 0;
    return best_rotation(source, source_length, target, totals);
}

template <class MapT>
void match_hue_histograms(float weight, const int* source, int source_length, const int* target, MapT* map)
{
    const HueTotals totals = hue_totals(source, source_length, target);
    // Without counts on either side there is nothing to match: every hue
    // stays where it is.
    if (totals.source <= 0 || totals.target <= 0) {
        for (int k = 0; k < 256; ++k)
            map[k] = static_cast<MapT>(k);
        return;
    }
    const int best = best_rotation(source, source_length, target, totals);
    // i and j are distances from the rotation's start, so mixing them cannot cut across the wrap
    // at 256; the start is added afterwards. With best 250, j 10, i 20 and weight 0, entry (250 +
    // 10) & 255 = 4 receives 270 % 256 = 14.
    walk_rotation(best, source, source_length, target, totals, [&](int j, int i, int) {
        const int64_t v = (mix(i, j, weight) + best) % 256;
        map[(best + j) & 255] = static_cast<MapT>(v < 0 ? v + 256 : v);
    });
}

template <class T>
HSVColourMatchInternalTyped<T>::HSVColourMatchInternalTyped()
{
    // Until the operation measures and builds, every map is the identity
    // and the target has no counts, rather than undefined bytes.
    for (int c = 0; c < 3; ++c) {
        const int n = inq_length(c);
        histograms[c].reset(new int[n]);
        maps[c].reset(new T[n]);
        for (int i = 0; i < n; ++i) {
            histograms[c][i] = 0;
            maps[c][i] = static_cast<T>(i);
        }
    }
    init_hsv_lookup_tables();
}

template <class T>
void HSVColourMatchInternalTyped<T>::measure_histograms(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask)
{
    build_hsv_histograms<T>(image, mask, histograms[0].get(), histograms[1].get(), histograms[2].get(),
                            brightness_bins);
    // The state is set even when no pixel was counted. The histograms are then zero, the maps
    // become identities, and the measurement is not repeated until something marks it stale.
    measure_state = measured;
}

template <class T>
void HSVColourMatchInternalTyped<T>::build_hue_map(float weight, const int* source, int length)
{
    if (!source || length < 256) {
        for (int k = 0; k < 256; ++k)
            maps[0][k] = static_cast<T>(k);
        return;
    }
    match_hue_histograms<T>(weight, source, length, histograms[0].get(), maps[0].get());
}

template <class T>
void HSVColourMatchInternalTyped<T>::build_channel_map(int channel, float weight, const int* source, int length)
{
    // Hue is refused here: its histogram holds plain counts on a circle, not a running sum, and
    // belongs to build_hue_map.
    if (channel != 1 && channel != 2)
        return;
    const int n = inq_length(channel);
    const int* target = histograms[channel].get();
    T* map = maps[channel].get();
    // Both histograms are cumulative, so the last entry is the total.
    const int64_t tt = target[n - 1];
    const int64_t ts = source && length > 0 ? source[length - 1] : 0;
    // An empty source (one of a depth without statistics) or a side without
    // counts leaves the channel unchanged instead of dividing by zero.
    if (ts <= 0 || tt <= 0) {
        for (int j = 0; j < n; ++j)
            map[j] = static_cast<T>(j);
        return;
    }
    const uint64_t uts = static_cast<uint64_t>(ts);
    const uint64_t utt = static_cast<uint64_t>(tt);
    auto scaled_at = [&](int i) {
        const int64_t v = source[i];
        // Both factors come from int, so the product stays below 2^62 and cannot overflow.
        return v <= 0 ? uint64_t(0) : static_cast<uint64_t>(v) * utt / uts;
    };
    int i = 0;
    uint64_t scaled = scaled_at(0);
    for (int j = 0; j < n; ++j) {
        const int64_t t = target[j];
        // Finds the first source bin whose scaled running sum reaches the target's. With source[i]
        // = 10 x i (total 2550) and a target total of 5100, the scaled sum is 20 x i, so a target
        // value of 1000 stops at i = 50. Because the target's sum never falls, i need not start
        // over for each j.
        while (static_cast<int64_t>(std::min<uint64_t>(scaled, INT64_MAX)) < t && i < length - 1) {
            ++i;
            scaled = scaled_at(i);
        }
        // Converts a source bin to the target's scale when their depths differ: bin 128 of 256
        // becomes 128 x 65536 / 256 = 32768, and bin 65535 of 65536 becomes 255.
        const int64_t matched = static_cast<int64_t>(i) * n / length;
        // The unchanged value j weighs w, the match 1 - w.
        map[j] = static_cast<T>(std::clamp<int64_t>(mix(matched, j, weight), 0, n - 1));
    }
    // Saturation may at most double: bin 10 matched to 60 is held at 20. Bin 0 therefore stays 0,
    // which keeps greys, whose hue bin is an arbitrary 0, from taking on a colour.
    if (channel == 1)
        for (int k = 0; k < 256; ++k)
            map[k] = static_cast<T>(std::min<int>(map[k], 2 * k));
}

namespace {

// The bins of n pixels, one at a time, as straight-line selects; the same
// single-precision steps as unit_bins, so the bins are the same.
template <class T>
void row_bins_plain(const T* src, int n, uint8_t* hue_bins, uint8_t* saturation_bins)
{
    constexpr float full = static_cast<float>(PMOChannelTraits<T>::max_value);
    for (int i = 0; i < n; ++i) {
        const float r = static_cast<float>(src[4 * i + 2]) / full;
        const float g = static_cast<float>(src[4 * i + 1]) / full;
        const float b = static_cast<float>(src[4 * i]) / full;
        const float mx = std::max(r, std::max(g, b));
        const float mn = std::min(r, std::min(g, b));
        const float d = mx - mn;
        const bool grey = mx == mn;
        const bool r_min = r == mn;
        const bool g_min = g == mn;
        // Red is tested before green, the order of the branches in unit_bins, so ties for the
        // minimum resolve alike.
        const float num = r_min ? g - b : (g_min ? b - r : r - g);
        const float offset = r_min ? 3.0f : (g_min ? 5.0f : 1.0f);
        // A grey divides by 1 instead of 0. Its result is discarded by the selects below, but it
        // must be finite, because converting a NaN to int is undefined.
        const float hue = offset - num / (grey ? 1.0f : d);
        const float saturation = d / (grey ? 1.0f : mx);
        const int hb = static_cast<int>(static_cast<double>(hue) * 42.0);
        const int sb = static_cast<int>(static_cast<double>(saturation) * 255.0);
        hue_bins[i] = static_cast<uint8_t>(grey ? 0 : hb);
        saturation_bins[i] = static_cast<uint8_t>(grey ? 0 : sb);
    }
}

#if ORVENNA_WIDE_ROWS
// Red, green and blue of eight pixels in 32-bit lanes, in pixel order.
__attribute__((target("avx2"), always_inline)) inline void eight_pixels(const uint8_t* src, __m256i& r, __m256i& g,
                                                                        __m256i& b)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i low = _mm256_set1_epi32(0xff);
    // Each 32-bit lane holds one whole pixel with blue in the lowest byte; the mask drops the
    // channels above the one wanted, the fourth among them.
    b = _mm256_and_si256(v, low);
    g = _mm256_and_si256(_mm256_srli_epi32(v, 8), low);
    r = _mm256_and_si256(_mm256_srli_epi32(v, 16), low);
}

__attribute__((target("avx2"), always_inline)) inline void eight_pixels(const uint16_t* src, __m256i& r, __m256i& g,
                                                                        __m256i& b)
{
    // Pixels 0-3 and 4-7, one in each 64-bit lane; interleaved into 32-bit
    // lanes as 0, 4, 1, 5, 2, 6, 3, 7 and put back in order.
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    // src counts 16-bit values, so 16 of them are four pixels, or 32 bytes.
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16));
    const __m256i low = _mm256_set1_epi64x(0xffff);
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    auto channel = [&](int shift) __attribute__((target("avx2"), always_inline)) {
        const __m256i a = _mm256_and_si256(_mm256_srli_epi64(p0, shift), low);
        const __m256i c = _mm256_and_si256(_mm256_srli_epi64(p1, shift), low);
        return _mm256_permutevar8x32_epi32(_mm256_or_si256(a, _mm256_slli_epi64(c, 32)), order);
    };
    b = channel(0);
    g = channel(16);
    r = channel(32);
}

// Four single-precision values times factor in double precision, truncated.
__attribute__((target("avx2"), always_inline)) inline __m128i truncated_times(__m128 v, __m256d factor)
{
    // The truncating conversion matches static_cast<int> in the plain loop; rounding would move
    // 41.9 to bin 42 instead of 41.
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(v), factor));
}

// The plain loop's steps eight pixels at a time: the same single-precision
// quotients and double-precision products, lane by lane.
template <class T>
__attribute__((target("avx2"))) int row_bins_avx2(const T* src, int n, uint8_t* hue_bins, uint8_t* saturation_bins)
{
    const __m256 full = _mm256_set1_ps(static_cast<float>(PMOChannelTraits<T>::max_value));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 three = _mm256_set1_ps(3.0f);
    const __m256 five = _mm256_set1_ps(5.0f);
    const __m256d hue_scale = _mm256_set1_pd(42.0);
    const __m256d saturation_scale = _mm256_set1_pd(255.0);
    int i = 0;
    // Each pass loads eight whole pixels and stores eight bytes in each bin array, so a shorter
    // tail must be left to the caller: n = 100 returns 96.
    for (; i + 8 <= n; i += 8) {
        __m256i ri, gi, bi;
        eight_pixels(src + 4 * static_cast<size_t>(i), ri, gi, bi);
        const __m256 r = _mm256_div_ps(_mm256_cvtepi32_ps(ri), full);
        const __m256 g = _mm256_div_ps(_mm256_cvtepi32_ps(gi), full);
        const __m256 b = _mm256_div_ps(_mm256_cvtepi32_ps(bi), full);
        const __m256 mx = _mm256_max_ps(r, _mm256_max_ps(g, b));
        const __m256 mn = _mm256_min_ps(r, _mm256_min_ps(g, b));
        const __m256 d = _mm256_sub_ps(mx, mn);
        const __m256 grey = _mm256_cmp_ps(mx, mn, _CMP_EQ_OQ);
        const __m256 r_min = _mm256_cmp_ps(r, mn, _CMP_EQ_OQ);
        const __m256 g_min = _mm256_cmp_ps(g, mn, _CMP_EQ_OQ);
        // blendv takes its second operand where the mask is set, so the outer r_min blend
        // overrides the g_min one, as the first branch does in unit_bins.
        const __m256 num = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_sub_ps(r, g), _mm256_sub_ps(b, r), g_min),
                                            _mm256_sub_ps(g, b), r_min);
        const __m256 offset = _mm256_blendv_ps(_mm256_blendv_ps(one, five, g_min), three, r_min);
        const __m256 hue = _mm256_sub_ps(offset, _mm256_div_ps(num, _mm256_blendv_ps(d, one, grey)));
        const __m256 saturation = _mm256_div_ps(d, _mm256_blendv_ps(mx, one, grey));
        // Narrows the grey mask from eight 32-bit lanes to eight 16-bit ones; all-ones stays
        // all-ones under signed saturation, so it lines up with the packed bins below.
        const __m128i keep = _mm_packs_epi32(_mm256_castsi256_si128(_mm256_castps_si256(grey)),
                                             _mm256_extracti128_si256(_mm256_castps_si256(grey), 1));
        auto bins = [&](__m256 v, __m256d scale) __attribute__((target("avx2"), always_inline)) {
            const __m128i lo = truncated_times(_mm256_castps256_ps128(v), scale);
            const __m128i hi = truncated_times(_mm256_extractf128_ps(v, 1), scale);
            // Greys are forced to bin 0 here. The other bins are at most 255, so the saturating
            // packs leave them unchanged.
            const __m128i words = _mm_andnot_si128(keep, _mm_packus_epi32(lo, hi));
            return _mm_packus_epi16(words, words);
        };
        _mm_storel_epi64(reinterpret_cast<__m128i*>(hue_bins + i), bins(hue, hue_scale));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(saturation_bins + i), bins(saturation, saturation_scale));
    }
    return i;
}
#endif

// The hue and saturation bins of n pixels.
template <class T>
void row_bins(const T* src, int n, uint8_t* hue_bins, uint8_t* saturation_bins)
{
    int done = 0;
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows())
        done = row_bins_avx2(src, n, hue_bins, saturation_bins);
#endif
    // Finishes the tail, or the whole row when the wide path did not run. Both paths give the same
    // bins, so the split point cannot show in the picture.
    row_bins_plain(src + 4 * static_cast<size_t>(done), n - done, hue_bins + done, saturation_bins + done);
}

template <class T, bool Masked>
void match_row(const T* src, const T* mask, T* dst, int n, const T* hue_map, const T* saturation_map,
               const T* brightness_map, const uint8_t* const* table)
{
    using Traits = PMOChannelTraits<T>;
    constexpr uint64_t M = Traits::max_value;
    constexpr int shift = Traits::bits;
    constexpr int chunk = 256;
    uint8_t hue_bins[chunk];
    uint8_t saturation_bins[chunk];
    for (int start = 0; start < n; start += chunk) {
        const int m_count = std::min(chunk, n - start);
        // A chunk's bins are all read before its first pixel is written, so dst may be the same
        // row as src.
        row_bins(src, m_count, hue_bins, saturation_bins);
        for (int i = 0; i < m_count; ++i, src += 4, dst += 4) {
            dst[3] = src[3];
            // src and dst advance with each pixel but mask does not, hence start + i.
            const uint64_t m = Masked ? mask[start + i] : M;
            // Copied rather than blended, because the blend's shift divides by 256 and not 255: at
            // m = 0 a value of 200 would become 200 x 255 >> 8 = 199.
            if (Masked && m == 0) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                continue;
            }
            const uint32_t v = brightness_map[std::max(src[0], std::max(src[1], src[2]))];
            // Map entries index the table directly, so hue and saturation entries must lie in 0 to
            // 255 at either depth, as the map builders leave them. Code that writes the maps
            // itself has to keep to this.
            const uint8_t* rgb = table[hue_map[hue_bins[i]]] + 3 * static_cast<size_t>(saturation_map[saturation_bins[i]]);
            // The shift is 8 at both depths because the table holds bytes; v carries the depth.
            // Even 255 x 65535 fits in 32 bits.
            const uint32_t nr = (rgb[0] * v) >> 8;
            const uint32_t ng = (rgb[1] * v) >> 8;
            const uint32_t nb = (rgb[2] * v) >> 8;
            if (!Masked || m == M) {
                dst[0] = static_cast<T>(nb);
                dst[1] = static_cast<T>(ng);
                dst[2] = static_cast<T>(nr);
            } else {
                // With 8 bits, m = 128, new 100 and old 200 give (12800 + 25400) >> 8 = 149.
                dst[0] = static_cast<T>((nb * m + src[0] * (M - m)) >> shift);
                dst[1] = static_cast<T>((ng * m + src[1] * (M - m)) >> shift);
                dst[2] = static_cast<T>((nr * m + src[2] * (M - m)) >> shift);
            }
        }
    }
}

} // namespace

template <class T>
void HSVColourMatchInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                     const ZIntRect* input_rects,
                                                     ZGeneralPixelMap* const* output_maps,
                                                     const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    const uint8_t* const* table = inq_hsv_rgb_table();
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    // A missing map or one of another pixel size returns with the output untouched.
    if (!in || !out || in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    const ZGeneralPixelMap* mask = has_area ? input_maps[1] : nullptr;
    if (has_area && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    for (int y = 0; y < r.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        if (mask) {
            // The mask has its own rectangle and one value per pixel, so x0 is not multiplied by 4
            // as it is for the picture.
            const T* m = reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0;
            match_row<T, true>(s, m, d, w, maps[0].get(), maps[1].get(), maps[2].get(), table);
        } else {
            match_row<T, false>(s, nullptr, d, w, maps[0].get(), maps[1].get(), maps[2].get(), table);
        }
    }
}

// The template bodies live in this source file, so other files can link just to the depths
// instantiated here; a further depth needs its own lines.
template void build_hsv_histograms<uint8_t>(const ZGeneralPixelMap&, const ZGeneralPixelMap*, int*, int*, int*, int);
template void build_hsv_histograms<uint16_t>(const ZGeneralPixelMap&, const ZGeneralPixelMap*, int*, int*, int*,
                                             int);
template void match_hue_histograms<uint8_t>(float, const int*, int, const int*, uint8_t*);
template void match_hue_histograms<uint16_t>(float, const int*, int, const int*, uint16_t*);
template class HSVColourMatchInternalTyped<uint8_t>;
template class HSVColourMatchInternalTyped<uint16_t>;
