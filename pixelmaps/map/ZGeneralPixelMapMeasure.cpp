// ZGeneralPixelMap measurements and comparisons: average and extreme colours
// (optionally under a mask), colour mean and spread, the bounds of a mask's
// mass, of its non-transparent or partly selected pixels, sums, and tests
// for black, opaque and similar maps. All of them only read.
//
// Colour results are ZF_Pixel values in 0..1 with alpha 1; 16-bit colour maps
// are measured by the high bytes of their samples unless said otherwise.
// Masks are grey maps at least as large as the measured map, read at the same
// positions: grey8 for an 8-bit colour map (a pixel counts above 128), grey16
// for a 16-bit one (above 32768). Sums are 64-bit, so that no map size makes
// them wrap, and a measurement over no pixels gives a neutral result.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "pixelmaps/map/ZGeneralPixelMapInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace ZGeneralPixelMapInternal;

namespace {

// The neutral results of the colour measurements.
const ZF_Pixel black_result(0.0, 0.0, 0.0, 1.0);
const ZF_Pixel grey_result(0.5, 0.5, 0.5, 1.0);
const ZF_Pixel spread_result(0.1, 0.1, 0.1, 1.0);

bool is_colour_map(const ZGeneralPixelMap& m)
{
    return m.inq_pixel_type() == bgra8 || m.inq_pixel_type() == bgra16;
}

// A mask must be of the colour map's depth and cover the map; anything else
// would be read with the wrong layout or past its rows.
bool mask_fits(const ZGeneralPixelMap& m, const ZGeneralPixelMap* mask)
{
    if (!mask)
        return true;
    const int expected = m.inq_pixel_type() == bgra8 ? grey8 : grey16;
    if (mask->inq_pixel_type() != expected || mask->inq_width() < m.inq_width() ||
        mask->inq_height() < m.inq_height()) {
        ZGPM_REPORT("ZGeneralPixelMap - mask does not fit the map");
        return false;
    }
    return true;
}

// Whether pixel x of a mask row counts: no mask counts everything.
template <class T>
inline bool counts(const T* mask_row, int x, uint32_t threshold)
{
    return !mask_row || mask_row[x] > threshold;
}

template <class T>
inline const T* mask_row(const ZGeneralPixelMap* mask, int y)
{
    return mask ? pixel_at<const T>(*mask, 0, y) : nullptr;
}

template <class T>
constexpr uint32_t mask_threshold()
{
    return sizeof(T) == 1 ? 128u : 32768u;
}

struct ColourSums {
    int64_t blue = 0;
    int64_t green = 0;
    int64_t red = 0;
    int64_t n = 0;
};

// One pass of the average colour over the grid of steps sx, sy.
template <class T>
void add_sampled_colours(const ZGeneralPixelMap& m, const ZGeneralPixelMap* mask, int sx, int sy, ColourSums& sums)
{
    for (int y = 0; y < m.inq_height(); y += sy) {
        const T* p = pixel_at<const T>(m, 0, y);
        const T* mr = mask_row<T>(mask, y);
        for (int x = 0; x < m.inq_width(); x += sx) {
            if (!counts(mr, x, mask_threshold<T>()))
                continue;
            sums.blue += to_byte(p[4 * x + 0]);
            sums.green += to_byte(p[4 * x + 1]);
            sums.red += to_byte(p[4 * x + 2]);
            ++sums.n;
        }
    }
}

template <class T>
ColourSums average_colour_sums(const ZGeneralPixelMap& m, const ZGeneralPixelMap* mask)
{
    ColourSums sums;
    int sx = std::max(1, m.inq_width() / 64);
    int sy = std::max(1, m.inq_height() / 64);
    // Passes refine the grid until enough pixels were found; the sums carry
    // over, so pixels of the coarser grid count again.
    for (;;) {
        add_sampled_colours<T>(m, mask, sx, sy, sums);
        sx /= 2;
        if (sx < 1)
            break;
        sy /= 2;
        if (sy < 1)
            break;
        if (sums.n >= 32)
            break;
    }
    return sums;
}

struct ColourMoments {
    int64_t sum[3] = {0, 0, 0};
    int64_t squares[3] = {0, 0, 0};
    int64_t n = 0;
};

template <class T>
ColourMoments colour_moments(const ZGeneralPixelMap& m, const ZGeneralPixelMap* mask)
{
    ColourMoments mo;
    for (int y = 0; y < m.inq_height(); ++y) {
        const T* p = pixel_at<const T>(m, 0, y);
        const T* mr = mask_row<T>(mask, y);
        for (int x = 0; x < m.inq_width(); ++x) {
            if (!counts(mr, x, mask_threshold<T>()))
                continue;
            for (int c = 0; c < 3; ++c) {
                const int64_t v = to_byte(p[4 * x + c]);
                mo.sum[c] += v;
                mo.squares[c] += v * v;
            }
            ++mo.n;
        }
    }
    return mo;
}

struct ExtremeSums {
    uint32_t extreme = 0;
    int64_t count = 0;
    int64_t sum[3] = {0, 0, 0};
};

template <class T>
ExtremeSums extreme_sums(const ZGeneralPixelMap& m, int k, bool find_max, const ZGeneralPixelMap* mask)
{
    ExtremeSums e;
    e.extreme = find_max ? 0 : 255;
    for (int y = 0; y < m.inq_height(); ++y) {
        const T* p = pixel_at<const T>(m, 0, y);
        const T* mr = mask_row<T>(mask, y);
        for (int x = 0; x < m.inq_width(); ++x) {
            if (!counts(mr, x, mask_threshold<T>()))
                continue;
            const T* px = p + 4 * x;
            const uint32_t h = to_byte(px[k]);
            const bool beyond = find_max ? h > e.extreme : h < e.extreme;
            if (beyond) {
                e.extreme = h;
                e.count = 0;
                e.sum[0] = e.sum[1] = e.sum[2] = 0;
            } else if (h != e.extreme) {
                continue;
            }
            ++e.count;
            for (int c = 0; c < 3; ++c)
                e.sum[c] += to_byte(px[c]);
        }
    }
    return e;
}

// Per-channel maxima of blue, green and red at full sample depth; the mask
// counts above 128 at either depth.
template <class T>
void channel_maxima(const ZGeneralPixelMap& m, const ZGeneralPixelMap* mask, uint32_t maxima[3])
{
    maxima[0] = maxima[1] = maxima[2] = 0;
    for (int y = 0; y < m.inq_height(); ++y) {
        const T* p = pixel_at<const T>(m, 0, y);
        const T* mr = mask_row<T>(mask, y);
        for (int x = 0; x < m.inq_width(); ++x) {
            if (!counts(mr, x, 128u))
                continue;
            for (int c = 0; c < 3; ++c)
                maxima[c] = std::max<uint32_t>(maxima[c], p[4 * x + c]);
        }
    }
}

// The first index at which the running sum before it is still within the
// cut-off, and one past the last index before which the sum is below
// total - cut.
void mass_range(const std::vector<int64_t>& sums, int64_t total, int64_t cut, int& first, int& end)
{
    first = 0;
    end = 0;
    int64_t s = 0;
    for (size_t i = 0; i < sums.size(); ++i) {
        if (cut >= s)
            first = static_cast<int>(i);
        if (s < total - cut)
            end = static_cast<int>(i) + 1;
        s += sums[i];
    }
}

template <class T>
ZIntRect mass_bounds(const ZGeneralPixelMap& m, float fraction)
{
    const int w = m.inq_width();
    const int h = m.inq_height();
    int s = std::max(w, h) / 1024;
    if (s < 2)
        s = 1;
    std::vector<int64_t> row_sums(static_cast<size_t>(h), 0);
    std::vector<int64_t> column_sums(static_cast<size_t>(w), 0);
    int64_t total = 0;
    for (int y = 0; y < h; y += s) {
        const T* p = pixel_at<const T>(m, 0, y);
        int64_t row_sum = 0;
        for (int x = 0; x < w; x += s) {
            const uint32_t v = to_byte(p[x]);
            row_sum += v;
            column_sums[static_cast<size_t>(x)] += v;
        }
        row_sums[static_cast<size_t>(y)] = row_sum;
        total += row_sum;
    }
    if (total == 0)
        return ZIntRect();
    const int64_t cut = static_cast<int64_t>((0.5f - 0.5f * fraction) * static_cast<float>(total));
    ZIntRect r(0, 0, 0, 0);
    mass_range(row_sums, total, cut, r.y0, r.y1);
    mass_range(column_sums, total, cut, r.x0, r.x1);
    return r;
}

template <class T>
ZIntRect soft_bounds(const ZGeneralPixelMap& m, uint32_t low, uint32_t high)
{
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < m.inq_height(); ++y) {
        const T* p = pixel_at<const T>(m, 0, y);
        for (int x = 0; x < m.inq_width(); ++x) {
            if (p[x] < low || p[x] > high)
                continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = y;
        }
    }
    if (y1 < 0)
        return ZIntRect();
    return ZIntRect(x0, y0, x1, y1);
}

// True when every pixel satisfies the test.
template <class T, class F>
bool all_pixels(const ZGeneralPixelMap& m, F test)
{
    const int n = m.inq_n_channels_of_map() == 1 ? 1 : 4;
    for (int y = 0; y < m.inq_height(); ++y) {
        const T* p = pixel_at<const T>(m, 0, y);
        for (int x = 0; x < m.inq_width(); ++x)
            if (!test(p + static_cast<std::ptrdiff_t>(n) * x))
                return false;
    }
    return true;
}

// A sample on the 8-bit scale for the comparisons: 16-bit samples divided
// by 257, rounding down.
template <class T>
inline int64_t on_8bit_scale(T v)
{
    if constexpr (sizeof(T) == 1)
        return v;
    else
        return v / 257;
}

// is_similar of a pair of maps of equal size; channels is 1 for grey and 3
// for colour (alpha ignored). Two 16-bit colour maps compare raw samples
// against 257 x t.
template <class A, class B, int channels>
bool similar_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int64_t t)
{
    constexpr int step = channels == 1 ? 1 : 4;
    constexpr bool raw = channels == 3 && sizeof(A) == 2 && sizeof(B) == 2;
    const int64_t limit = raw ? 257 * t : t;
    for (int y = 0; y < a.inq_height(); ++y) {
        const A* pa = pixel_at<const A>(a, 0, y);
        const B* pb = pixel_at<const B>(b, 0, y);
        for (int x = 0; x < a.inq_width(); ++x) {
            for (int c = 0; c < channels; ++c) {
                const int64_t va = raw ? pa[step * x + c] : on_8bit_scale(pa[step * x + c]);
                const int64_t vb = raw ? pb[step * x + c] : on_8bit_scale(pb[step * x + c]);
                if (std::llabs(va - vb) > limit)
                    return false;
            }
        }
    }
    return true;
}

// is_similar_count of maps of the same type and size: up to allowed
// differing pixels pass.
template <class T, int channels>
bool similar_count(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int64_t t, int64_t allowed)
{
    constexpr int step = channels == 1 ? 1 : 4;
    constexpr bool raw = channels == 3 && sizeof(T) == 2;
    const int64_t limit = raw ? 257 * t : t;
    int64_t differing = 0;
    for (int y = 0; y < a.inq_height(); ++y) {
        const T* pa = pixel_at<const T>(a, 0, y);
        const T* pb = pixel_at<const T>(b, 0, y);
        for (int x = 0; x < a.inq_width(); ++x) {
            bool differs = false;
            for (int c = 0; c < channels; ++c) {
                const int64_t va = raw ? pa[step * x + c] : on_8bit_scale(pa[step * x + c]);
                const int64_t vb = raw ? pb[step * x + c] : on_8bit_scale(pb[step * x + c]);
                differs = differs || std::llabs(va - vb) > limit;
            }
            if (differs && ++differing > allowed)
                return false;
        }
    }
    return true;
}

} // namespace

ZF_Pixel ZGeneralPixelMap::calc_average_colour(const ZGeneralPixelMap* mask) const
{
    if (!is_colour_map(*this) || !mask_fits(*this, mask))
        return black_result;
    const ColourSums sums =
        pixel_type == bgra8 ? average_colour_sums<uint8_t>(*this, mask) : average_colour_sums<uint16_t>(*this, mask);
    if (sums.n == 0)
        return black_result;
    const float scale = 1.0f / (256.0f * static_cast<float>(sums.n));
    return ZF_Pixel(static_cast<float>(sums.red) * scale, static_cast<float>(sums.green) * scale,
                    static_cast<float>(sums.blue) * scale, 1.0);
}

void ZGeneralPixelMap::calc_colour_statistics(ZF_Pixel& mean, ZF_Pixel& deviation, const ZGeneralPixelMap* mask) const
{
    mean = grey_result;
    deviation = spread_result;
    if (!is_colour_map(*this) || !mask_fits(*this, mask))
        return;
    const ColourMoments mo =
        pixel_type == bgra8 ? colour_moments<uint8_t>(*this, mask) : colour_moments<uint16_t>(*this, mask);
    if (mo.n == 0)
        return;
    const float n = static_cast<float>(mo.n);
    float m[3];
    float d[3];
    for (int c = 0; c < 3; ++c) {
        m[c] = static_cast<float>(mo.sum[c]) / (256.0f * n);
        // Rounding can leave a uniform channel's variance a hair below 0.
        const float variance = static_cast<float>(mo.squares[c]) / (65536.0f * n) - m[c] * m[c];
        d[c] = std::sqrt(std::max(0.0f, variance));
    }
    mean = ZF_Pixel(m[2], m[1], m[0], 1.0);
    deviation = ZF_Pixel(d[2], d[1], d[0], 1.0);
}

ZF_Pixel ZGeneralPixelMap::calc_extreme_colour(int channel, bool find_max, const ZGeneralPixelMap* mask) const
{
    if (channel < 0 || channel > 2) {
        ZGPM_REPORT("ZGeneralPixelMap::calc_extreme_colour() - channel index out of range");
        return black_result;
    }
    if (!is_colour_map(*this) || !mask_fits(*this, mask))
        return black_result;
    const ExtremeSums e = pixel_type == bgra8 ? extreme_sums<uint8_t>(*this, channel, find_max, mask)
                                              : extreme_sums<uint16_t>(*this, channel, find_max, mask);
    if (e.count == 0)
        return black_result;
    const float scale = 1.0f / (256.0f * static_cast<float>(e.count));
    return ZF_Pixel(static_cast<float>(e.sum[2]) * scale, static_cast<float>(e.sum[1]) * scale,
                    static_cast<float>(e.sum[0]) * scale, 1.0);
}

ZF_Pixel ZGeneralPixelMap::calc_channel_maxima(const ZGeneralPixelMap* mask) const
{
    if (!is_colour_map(*this) || !mask_fits(*this, mask))
        return grey_result;
    uint32_t maxima[3];
    float scale;
    if (pixel_type == bgra8) {
        channel_maxima<uint8_t>(*this, mask, maxima);
        scale = 1.0f / 255.0f;
    } else {
        channel_maxima<uint16_t>(*this, mask, maxima);
        scale = 1.0f / 65535.0f;
    }
    return ZF_Pixel(static_cast<float>(maxima[2]) * scale, static_cast<float>(maxima[1]) * scale,
                    static_cast<float>(maxima[0]) * scale, 1.0);
}

ZIntRect ZGeneralPixelMap::calc_mass_bounds(float fraction) const
{
    if (height <= 0 || width <= 0)
        return ZIntRect();
    if (pixel_type == grey8)
        return mass_bounds<uint8_t>(*this, fraction);
    if (pixel_type == grey16)
        return mass_bounds<uint16_t>(*this, fraction);
    return ZIntRect();
}

ZIntRect ZGeneralPixelMap::calc_alpha_bounds() const
{
    if (bytes_per_pixel != 4)
        return ZIntRect();
    int x0 = INT32_MAX, y0 = -1, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = inq_row(y);
        int first = -1;
        int last = -1;
        for (int x = 0; x < width; ++x) {
            if (p[4 * x + 3] != 0) {
                first = x;
                break;
            }
        }
        if (first < 0)
            continue;
        for (int x = width - 1; x >= first; --x) {
            if (p[4 * x + 3] != 0) {
                last = x;
                break;
            }
        }
        if (y0 < 0)
            y0 = y;
        y1 = y;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
    }
    if (y0 < 0)
        return ZIntRect();
    return ZIntRect(x0, y0, x1, y1);
}

ZIntRect ZGeneralPixelMap::calc_soft_bounds() const
{
    if (pixel_type == grey8)
        return soft_bounds<uint8_t>(*this, 2, 253);
    if (pixel_type == grey16)
        return soft_bounds<uint16_t>(*this, 256, 65280);
    return ZIntRect();
}

int64_t ZGeneralPixelMap::sum_grey() const
{
    if (pixel_type != grey8 && pixel_type != grey16) {
        ZGPM_REPORT("Unsupported pixel format");
        return 0;
    }
    int64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        if (pixel_type == grey8) {
            const uint8_t* p = inq_row(y);
            for (int x = 0; x < width; ++x)
                sum += p[x];
        } else {
            const uint16_t* p = pixel_at<const uint16_t>(*this, 0, y);
            for (int x = 0; x < width; ++x)
                sum += p[x] >> 8;
        }
    }
    return sum;
}

bool ZGeneralPixelMap::is_black() const
{
    switch (pixel_type) {
    case grey8:
        return all_pixels<uint8_t>(*this, [](const uint8_t* p) { return p[0] == 0; });
    case grey16:
        return all_pixels<uint16_t>(*this, [](const uint16_t* p) { return p[0] < 256; });
    case bgra8:
        return all_pixels<uint8_t>(*this, [](const uint8_t* p) { return (p[0] | p[1] | p[2]) == 0; });
    case bgra16:
        return all_pixels<uint16_t>(*this, [](const uint16_t* p) { return ((p[0] | p[1] | p[2]) >> 8) == 0; });
    default:
        return true;
    }
}

bool ZGeneralPixelMap::is_opaque() const
{
    switch (pixel_type) {
    case bgra8:
        return all_pixels<uint8_t>(*this, [](const uint8_t* p) { return p[3] == 0xFF; });
    case bgra16:
        return all_pixels<uint16_t>(*this, [](const uint16_t* p) { return p[3] == 0xFFFF; });
    case quad32:
        return all_pixels<uint32_t>(*this, [](const uint32_t* p) { return p[3] == 0xFFFFFFFFu; });
    case quad64:
        return all_pixels<uint64_t>(*this, [](const uint64_t* p) { return p[3] == ~uint64_t(0); });
    default:
        return true;
    }
}

bool ZGeneralPixelMap::is_similar(const ZGeneralPixelMap& other, int tolerance) const
{
    if (other.width != width || other.height != height)
        return false;
    const int64_t t = tolerance;
    const int a = pixel_type;
    const int b = other.pixel_type;
    if (a == grey8 && b == grey8)
        return similar_pixels<uint8_t, uint8_t, 1>(*this, other, t);
    if (a == grey8 && b == grey16)
        return similar_pixels<uint8_t, uint16_t, 1>(*this, other, t);
    if (a == grey16 && b == grey16)
        return similar_pixels<uint16_t, uint16_t, 1>(*this, other, t);
    if (a == grey16 && b == grey8)
        return similar_pixels<uint16_t, uint8_t, 1>(*this, other, t);
    if (a == bgra8 && b == bgra8)
        return similar_pixels<uint8_t, uint8_t, 3>(*this, other, t);
    if (a == bgra8 && b == bgra16)
        return similar_pixels<uint8_t, uint16_t, 3>(*this, other, t);
    if (a == bgra16 && b == bgra16)
        return similar_pixels<uint16_t, uint16_t, 3>(*this, other, t);
    if (a == bgra16 && b == bgra8)
        return similar_pixels<uint16_t, uint8_t, 3>(*this, other, t);
    return true;
}

bool ZGeneralPixelMap::is_similar_count(const ZGeneralPixelMap& other, int tolerance, double fraction) const
{
    if (other.width != width || other.height != height || other.pixel_type != pixel_type)
        return false;
    // (int)(width x height x fraction), kept where a conversion is defined;
    // an undefined fraction tolerates as if it were 0.
    double x = static_cast<double>(width) * height * fraction;
    if (!(x == x))
        x = 0.0;
    x = std::min(std::max(x, -1.0), 9.0e15);
    const int64_t allowed = static_cast<int64_t>(x) + 1;
    const int64_t t = tolerance;
    switch (pixel_type) {
    case grey8:
        return similar_count<uint8_t, 1>(*this, other, t, allowed);
    case grey16:
        return similar_count<uint16_t, 1>(*this, other, t, allowed);
    case bgra8:
        return similar_count<uint8_t, 3>(*this, other, t, allowed);
    case bgra16:
        return similar_count<uint16_t, 3>(*this, other, t, allowed);
    default:
        return true;
    }
}
