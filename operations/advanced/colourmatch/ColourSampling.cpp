/*
 * Draws about n colours from a picture by resampling it to roughly that many pixels, and files
 * such colours into brightness buckets. The public functions fix the channel depth; the templates
 * behind them view the picture as four-channel data and read the resampled copy either in row
 * order or, with a mask, in passes of falling mask value. Filing is a separate step that needs
 * only the finished samples. Nothing is kept between calls: results go into the caller's arrays.
 */
#include "operations/advanced/colourmatch/ColourSampling.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A mask's value is selected above half its range; the bands below take
// t - width < m <= t for each t in turn.
template <class M>
struct MaskBands;

template <>
struct MaskBands<uint8_t> {
    static constexpr int selected_above = 127;
    static constexpr int width = 31;
    // With width 31 the bands are 97-127, 66-96, 35-65, 4-34 and 0-3. They join without gap or
    // overlap, so together with the selected pass each mask value is taken exactly once; width and
    // tops must change together.
    static constexpr int tops[5] = {127, 96, 65, 34, 3};
};

template <>
struct MaskBands<uint16_t> {
    static constexpr int selected_above = 32767;
    static constexpr int width = 8191;
    static constexpr int tops[5] = {32767, 24576, 16385, 8194, 3};
};

// Beyond this many pixels a resampled picture would only repeat pixels (a
// tiny selection in a large picture asks for a huge enlargement): the
// scale is lowered to stay within it.
constexpr double max_resampled_pixels = 16777216.0;

// The image as a map of the colour type the sampler reads: a bgrx8 image
// is read through a bgra8 view of its bytes (the scaler takes bgra8).
bool readable_view(const ZGeneralPixelMap& image, int colour_type, ZGeneralPixelMap& view)
{
    const int type = image.inq_pixel_type();
    if (type != colour_type && !(colour_type == bgra8 && type == bgrx8))
        return false;
    view.wrap(image.inq_width(), image.inq_height(), image.inq_data(), image.inq_row_stride(), colour_type);
    return image.inq_width() > 0 && image.inq_height() > 0 && image.inq_data() != nullptr;
}

template <class T>
inline ColourSample sample_at(const ZGeneralPixelMap& map, int x, int y)
{
    const T* p = reinterpret_cast<const T*>(map.inq_row(y)) + 4 * static_cast<std::ptrdiff_t>(x);
    return ColourSample{p[0], p[1], p[2]};
}

template <class T>
int sample_whole(const ZGeneralPixelMap& image, ColourSample* samples, int n)
{
    const int w = image.inq_width();
    const int h = image.inq_height();
    // Scaling both sides by s gives an area of n, and rounding both up keeps it from falling
    // short. For 640 x 480 and n = 1000, s is about 0.057 and the copy 37 x 28 = 1036 pixels; the
    // last 36, all in the bottom row, are left out.
    const double s = std::sqrt(static_cast<double>(n) / (static_cast<double>(w) * static_cast<double>(h)));
    const int tw = static_cast<int>(std::ceil(w * s));
    const int th = static_cast<int>(std::ceil(h * s));
    ZGeneralPixelMap small(tw, th, image.inq_pixel_type());
    small.scale_from(image);
    int k = 0;
    for (int y = 0; y < th && k < n; ++y)
        for (int x = 0; x < tw && k < n; ++x)
            samples[k++] = sample_at<T>(small, x, y);
    return k;
}

template <class M>
inline int mask_at(const ZGeneralPixelMap& mask, int x, int y)
{
    return reinterpret_cast<const M*>(mask.inq_row(y))[x];
}

template <class T, class M>
int sample_masked(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, ColourSample* samples, int n)
{
    using Bands = MaskBands<M>;
    const int w = image.inq_width();
    const int h = image.inq_height();
    if (mask.inq_width() != w || mask.inq_height() != h || !mask.inq_data())
        return 0;
    // Counts on a grid, since only an estimate is needed: a height of 1020 gives step 4, and each
    // hit then stands for 16 pixels.
    const int step = std::max(1, h / 255);
    int64_t selected = 0;
    for (int y = 0; y < h; y += step)
        for (int x = 0; x < w; x += step)
            selected += mask_at<M>(mask, x, y) > Bands::selected_above ? 1 : 0;
    // Nothing selected: no scale to sample at, and nothing to sample.
    if (selected == 0)
        return 0;
    // The factor 1.04 on each side gives 1.04 x 1.04, about 1.08 times the area, a reserve for
    // what scaling and truncation lose.
    double s = std::sqrt(static_cast<double>(n) / (static_cast<double>(selected) * step * step)) * 1.04;
    const double pixels = static_cast<double>(w) * s * static_cast<double>(h) * s;
    // The pixel count grows with the square of s, hence the root of the ratio.
    if (pixels > max_resampled_pixels)
        s *= std::sqrt(max_resampled_pixels / pixels);
    const int tw = static_cast<int>(w * s);
    const int th = static_cast<int>(h * s);
    if (tw < 1 || th < 1)
        return 0;
    ZGeneralPixelMap small(tw, th, image.inq_pixel_type());
    small.scale_from(image);
    ZGeneralPixelMap small_mask(tw, th, mask.inq_pixel_type());
    small_mask.scale_from(mask);

    int k = 0;
    // Appends pixels with low < mask <= high until n are held. A negative low, as in the last
    // band, lets value 0 in.
    auto take = [&](int low, int high) {
        for (int y = 0; y < th && k < n; ++y) {
            const M* m = reinterpret_cast<const M*>(small_mask.inq_row(y));
            for (int x = 0; x < tw && k < n; ++x)
                if (m[x] > low && m[x] <= high)
                    samples[k++] = sample_at<T>(small, x, y);
        }
    };
    take(Bands::selected_above, 65535);
    for (int t : Bands::tops) {
        if (k >= n)
            break;
        take(t - Bands::width, t);
    }
    // The passes cover every mask value, so k stays below n only when the small picture itself has
    // fewer than n pixels. Starting at 1 or later keeps samples[0], the colour being copied.
    for (int i = std::max(k, 1); i < n && k > 0; ++i)
        samples[i] = samples[0];
    return k;
}

template <class T>
int sample_colours(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* samples, int n)
{
    if (n < 1)
        return 0;
    ZGeneralPixelMap view;
    if (!readable_view(image, sizeof(T) == 1 ? bgra8 : bgra16, view))
        return 0;
    if (!mask)
        return sample_whole<T>(view, samples, n);
    switch (mask->inq_pixel_type()) {
    case grey8:
        return sample_masked<T, uint8_t>(view, *mask, samples, n);
    case grey16:
        return sample_masked<T, uint16_t>(view, *mask, samples, n);
    default:
        return 0;
    }
}

void build_buckets(int32_t* table, const ColourSample* samples, int n_buckets, int n_samples, int width)
{
    // A width of 0 comes from no buckets or from more buckets than brightness steps; the table is
    // then left untouched.
    if (n_buckets < 1 || width < 1)
        return;
    std::vector<int> held(static_cast<size_t>(n_buckets), 0);
    // Only the first entry is cleared, so entries after a bucket's -1 are undefined and readers
    // must stop there.
    for (int b = 0; b < n_buckets; ++b)
        table[b * colour_bucket_entries] = -1;
    for (int j = 0; j < n_samples; ++j) {
        const ColourSample& c = samples[j];
        // Colours out of range (none a sampler gives) go to the end buckets.
        const int b = std::clamp((c.blue + c.green + c.red) / width, 0, n_buckets - 1);
        int32_t* bucket = table + b * colour_bucket_entries;
        const int k = held[static_cast<size_t>(b)];
        bucket[k] = j;
        // The count stops at 63, so each later sample overwrites the last entry and no end mark is
        // written past the bucket.
        if (k < colour_bucket_entries - 1) {
            bucket[k + 1] = -1;
            held[static_cast<size_t>(b)] = k + 1;
        }
    }
}

} // namespace

int sample_image_colours8(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* samples, int n)
{
    return sample_colours<uint8_t>(image, mask, samples, n);
}

int sample_image_colours16(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* samples, int n)
{
    return sample_colours<uint16_t>(image, mask, samples, n);
}

void build_brightness_buckets8(int32_t* table, const ColourSample* samples, int n_buckets, int n_samples)
{
    // The test avoids a division by zero in the width.
    build_buckets(table, samples, n_buckets, n_samples, n_buckets > 0 ? colour_bucket_width8(n_buckets) : 0);
}

void build_brightness_buckets16(int32_t* table, const ColourSample* samples, int n_buckets, int n_samples)
{
    build_buckets(table, samples, n_buckets, n_samples, n_buckets > 0 ? colour_bucket_width16(n_buckets) : 0);
}
