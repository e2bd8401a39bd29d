// The colour filters of NeighbourhoodFilter: alpha-masked and plain Gaussian
// blurs, the edge-preserving smoothing and the sparse four-channel blur, all
// separable and in place on a bgra8 or bgra16 map.
//
// The plain and alpha-masked blurs share one streaming engine. Each row is
// filtered horizontally into a ring of the last 2R + 1 rows, and each output
// row is then filtered vertically out of the ring, so the map is read and
// written once and no map-sized copy is made. The ring holds one plane per
// channel, and the alpha-masked blur adds a plane of flags (1 for a pixel
// that counts, 0 for one with alpha 0) whose sums are the weight sums of
// exactly the taps that counted, also where the window is cut at the map's
// edges (rows are padded with zeros, which add nothing). The plain blur's
// weight sums depend on the position alone.
//
// The edge-preserving and sparse filters work on small maps only (the sky
// model's point-sampled split, a few thousand pixels); they are plain loops
// over a working copy.

#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilterInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ColourNeighbourhoodFilterInternal {

void report(const char* unit, const char* message, int line)
{
    if (report_program_error(ZWideString(message), unit, line))
        program_error_break();
}

int radius_of(double sigma)
{
    if (!(sigma > 0.0))
        return 0;
    return static_cast<int>(std::ceil(std::min(sigma, max_sigma)));
}

HalfKernel make_half_kernel(double sigma, int radius, double scale, int reach)
{
    HalfKernel k;
    k.radius = radius;
    const int n = std::max(0, std::min(radius, reach));
    k.weight.resize(static_cast<size_t>(n) + 1);
    const double s2 = std::min(sigma, max_sigma) * std::min(sigma, max_sigma);
    for (int d = 0; d <= n; ++d)
        k.weight[static_cast<size_t>(d)] =
            static_cast<int64_t>(std::exp(-1.5 * static_cast<double>(d) * d / s2) * scale);
    return k;
}

} // namespace ColourNeighbourhoodFilterInternal

using namespace ColourNeighbourhoodFilterInternal;

namespace {

const char* const unit_name = "NeighbourhoodFilter";

// ---- The streaming engine ---------------------------------------------------------

using namespace ColourNeighbourhoodFilterRows;

// Pixels per slice of a row: the quotients and divisors of one slice stay in
// the first-level cache.
constexpr int slice_pixels = 2048;

// The weight sum of the taps of a window around position i of a line of n,
// cut at the line's ends.
uint32_t window_weight(const std::vector<uint32_t>& weight, int i, int n)
{
    uint32_t sum = weight[0];
    for (int d = 1; d < static_cast<int>(weight.size()); ++d)
        sum += (i - d >= 0 ? weight[static_cast<size_t>(d)] : 0u) + (i + d < n ? weight[static_cast<size_t>(d)] : 0u);
    return sum;
}

// The separable Gaussian of blue, green and red over a map of four T samples
// per pixel, in place. With alpha_masked, pixels whose alpha is 0 neither
// change nor count, and the weight sums come from a fourth plane of flags;
// without, they depend on the position alone and are worked out up front.
// k must have a centre weight above 0.
template <class T>
void blur_streaming(ZGeneralPixelMap& map, const HalfKernel& k, bool alpha_masked)
{
    const int width = map.inq_width();
    const int height = map.inq_height();
    if (width <= 0 || height <= 0)
        return;
    const int reach_x = std::min(k.radius, width - 1);
    const int reach_y = std::min(k.radius, height - 1);
    std::vector<uint32_t> weight_x(static_cast<size_t>(reach_x) + 1);
    std::vector<uint32_t> weight_y(static_cast<size_t>(reach_y) + 1);
    for (size_t d = 0; d < weight_x.size(); ++d)
        weight_x[d] = static_cast<uint32_t>(k.weight[d]);
    for (size_t d = 0; d < weight_y.size(); ++d)
        weight_y[d] = static_cast<uint32_t>(k.weight[d]);

    const int planes = alpha_masked ? 4 : 3;
    const size_t w = static_cast<size_t>(width);
    // The planes of the source row, reach_x zero samples on each side.
    const size_t padded = w + 2 * static_cast<size_t>(reach_x);
    std::vector<T> source(padded * static_cast<size_t>(planes), T(0));
    auto source_plane = [&](int c) { return source.data() + padded * static_cast<size_t>(c) + reach_x; };
    // The planes of the horizontally filtered rows y - reach_y .. y + reach_y,
    // and a row of zeros for the rows beyond the map's top and bottom.
    const int ring_rows = std::min(height, 2 * reach_y + 1);
    std::vector<T> ring(w * static_cast<size_t>(planes) * static_cast<size_t>(ring_rows));
    const std::vector<T> zeros(w, T(0));
    auto ring_plane = [&](int y, int c) -> const T* {
        if (y < 0 || y >= height)
            return zeros.data();
        return ring.data() + w * (static_cast<size_t>(y % ring_rows) * static_cast<size_t>(planes) + c);
    };
    auto ring_plane_to_fill = [&](int y, int c) {
        return ring.data() + w * (static_cast<size_t>(y % ring_rows) * static_cast<size_t>(planes) + c);
    };

    const size_t slice = static_cast<size_t>(std::min(width, slice_pixels));
    std::vector<uint32_t> sums(slice), divisors(slice);
    std::vector<float> twice_inverses(slice);
    std::vector<T> out(3 * slice);
    std::vector<const T*> lo(static_cast<size_t>(std::max(reach_x, reach_y)) + 1);
    std::vector<const T*> hi(lo.size());

    // Without a mask, the weight sums of the horizontal pass by column.
    std::vector<uint32_t> column_divisors;
    std::vector<float> column_twice_inverses;
    if (!alpha_masked) {
        column_divisors.resize(w);
        column_twice_inverses.resize(w);
        for (int x = 0; x < width; ++x)
            set_divisor_of(window_weight(weight_x, x, width), column_divisors[static_cast<size_t>(x)],
                           column_twice_inverses[static_cast<size_t>(x)]);
    }

    auto point_along_row = [&](const T* p) {
        for (int d = 1; d <= reach_x; ++d) {
            lo[static_cast<size_t>(d - 1)] = p - d;
            hi[static_cast<size_t>(d - 1)] = p + d;
        }
    };
    auto point_down_column = [&](int y, int c, size_t x0) {
        for (int d = 1; d <= reach_y; ++d) {
            lo[static_cast<size_t>(d - 1)] = ring_plane(y - d, c) + (y - d >= 0 ? x0 : 0);
            hi[static_cast<size_t>(d - 1)] = ring_plane(y + d, c) + (y + d < height ? x0 : 0);
        }
    };

    auto filter_row = [&](int y) {
        split_row(reinterpret_cast<const T*>(map.inq_row(y)), width, alpha_masked, source_plane(0), source_plane(1),
                  source_plane(2), alpha_masked ? source_plane(3) : nullptr);
        for (size_t x0 = 0; x0 < w; x0 += slice) {
            const int n = static_cast<int>(std::min(slice, w - x0));
            Divisors div;
            if (alpha_masked) {
                const T* flags = source_plane(3) + x0;
                point_along_row(flags);
                weigh_line(flags, lo.data(), hi.data(), weight_x.data(), reach_x, n, divisors.data(),
                           twice_inverses.data(), sums.data());
                div.each = divisors.data();
                div.each_twice_inverse = twice_inverses.data();
                std::memcpy(ring_plane_to_fill(y, 3) + x0, flags, static_cast<size_t>(n) * sizeof(T));
            } else {
                div.each = column_divisors.data() + x0;
                div.each_twice_inverse = column_twice_inverses.data() + x0;
            }
            for (int c = 0; c < 3; ++c) {
                const T* p = source_plane(c) + x0;
                T* q = ring_plane_to_fill(y, c) + x0;
                point_along_row(p);
                filter_line(p, lo.data(), hi.data(), weight_x.data(), reach_x, n, div, q, sums.data());
                if (alpha_masked)
                    keep_flagged(q, source_plane(3) + x0, n);
            }
        }
    };

    int next_filtered = 0;
    for (int y = 0; y < height; ++y) {
        // The source rows read here are still unwritten: only rows above y
        // have been written so far.
        const int last_needed = std::min(height - 1, y + reach_y);
        for (; next_filtered <= last_needed; ++next_filtered)
            filter_row(next_filtered);

        T* dst = reinterpret_cast<T*>(map.inq_row(y));
        Divisors div;
        if (!alpha_masked)
            set_divisor_of(window_weight(weight_y, y, height), div.one, div.one_twice_inverse);
        for (size_t x0 = 0; x0 < w; x0 += slice) {
            const int n = static_cast<int>(std::min(slice, w - x0));
            if (alpha_masked) {
                point_down_column(y, 3, x0);
                weigh_line(ring_plane(y, 3) + x0, lo.data(), hi.data(), weight_y.data(), reach_y, n, divisors.data(),
                           twice_inverses.data(), sums.data());
                div.each = divisors.data();
                div.each_twice_inverse = twice_inverses.data();
            }
            for (int c = 0; c < 3; ++c) {
                point_down_column(y, c, x0);
                filter_line(ring_plane(y, c) + x0, lo.data(), hi.data(), weight_y.data(), reach_y, n, div,
                            out.data() + slice * static_cast<size_t>(c), sums.data());
            }
            merge_row(out.data(), out.data() + slice, out.data() + 2 * slice,
                      alpha_masked ? ring_plane(y, 3) + x0 : nullptr, n, dst + 4 * x0);
        }
    }
}

// ---- The filters over a working copy ----------------------------------------------

// A tight copy of the map's pixels, the read-only input of one pass.
template <class T>
struct WorkingCopy {
    int width = 0;
    int height = 0;
    std::vector<T> samples;

    explicit WorkingCopy(const ZGeneralPixelMap& map)
        : width(map.inq_width())
        , height(map.inq_height())
        , samples(static_cast<size_t>(map.inq_width()) * 4 * static_cast<size_t>(map.inq_height()))
    {
        refresh(map);
    }
    void refresh(const ZGeneralPixelMap& map)
    {
        const size_t row_bytes = static_cast<size_t>(width) * 4 * sizeof(T);
        for (int y = 0; y < height; ++y)
            std::memcpy(pixel(0, y), map.inq_row(y), row_bytes);
    }
    T* pixel(int x, int y) { return samples.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Both passes of a filter that computes one pixel from the taps of a line.
// filter(tap_pixel(i), first, last, centre, out) gets the line's pixels, the
// window's first and last index and the centre's index, and writes out.
template <class T, class Filter>
void two_passes(ZGeneralPixelMap& map, int radius, Filter&& filter)
{
    const int width = map.inq_width();
    const int height = map.inq_height();
    if (width <= 0 || height <= 0)
        return;
    WorkingCopy<T> copy(map);
    for (int y = 0; y < height; ++y) {
        T* row = reinterpret_cast<T*>(map.inq_row(y));
        auto tap = [&](int x) { return copy.pixel(x, y); };
        for (int x = 0; x < width; ++x)
            filter(tap, std::max(0, x - radius), static_cast<int>(std::min<int64_t>(width - 1, int64_t(x) + radius)), x,
                   row + 4 * static_cast<size_t>(x));
    }
    copy.refresh(map);
    for (int y = 0; y < height; ++y) {
        T* row = reinterpret_cast<T*>(map.inq_row(y));
        for (int x = 0; x < width; ++x) {
            auto tap = [&](int yy) { return copy.pixel(x, yy); };
            filter(tap, std::max(0, y - radius), static_cast<int>(std::min<int64_t>(height - 1, int64_t(y) + radius)),
                   y, row + 4 * static_cast<size_t>(x));
        }
    }
}

bool has_held_map(const ZGeneralPixelMap* map)
{
    if (map)
        return true;
    COLOUR_FILTER_REPORT(unit_name, "Neighbourhood filter without a map");
    return false;
}

// The longer side less 1: the farthest any tap can be from its centre.
int reach_of(const ZGeneralPixelMap& map)
{
    return std::max(map.inq_width(), map.inq_height()) - 1;
}

// The common tail of the four Gaussian blurs: the kernel for sigma at the
// map's channel depth, then one streaming pass down the map.
template <typename T>
void blur_with_sigma(ZGeneralPixelMap& map, double sigma, bool alpha_masked)
{
    const int r = radius_of(sigma);
    if (r < 1)
        return;
    const double scale = sizeof(T) == 1 ? static_cast<double>(9000000 / r) : 35000.0 / r;
    const HalfKernel k = make_half_kernel(sigma, r, scale, reach_of(map));
    // All weights 0 (a radius of millions): every pixel keeps its value.
    if (k.weight[0] <= 0)
        return;
    blur_streaming<T>(map, k, alpha_masked);
}

} // namespace

void ColourNeighbourhoodFilter::alpha_masked_blur(double sigma)
{
    if (!has_held_map(held_map))
        return;
    const int type = held_map->inq_pixel_type();
    if (type == bgra16) {
        alpha_masked_blur16(sigma);
        return;
    }
    if (type != bgra8) {
        COLOUR_FILTER_REPORT(unit_name, "Alpha-masked blur of a map without an 8-bit alpha channel");
        return;
    }
    blur_with_sigma<uint8_t>(*held_map, sigma, true);
}

void ColourNeighbourhoodFilter::alpha_masked_blur16(double sigma)
{
    if (!has_held_map(held_map))
        return;
    if (held_map->inq_pixel_type() != bgra16) {
        COLOUR_FILTER_REPORT(unit_name, "16-bit alpha-masked blur of a map that is not bgra16");
        return;
    }
    blur_with_sigma<uint16_t>(*held_map, sigma, true);
}

void ColourNeighbourhoodFilter::colour_blur(double sigma)
{
    if (!has_held_map(held_map))
        return;
    const int type = held_map->inq_pixel_type();
    if (type == bgra16) {
        colour_blur16(sigma);
        return;
    }
    // bgrx8 shares the layout of bgra8 in the three channels blurred.
    if (type != bgra8 && type != bgrx8) {
        COLOUR_FILTER_REPORT(unit_name, "Colour blur of a map that is not a colour map");
        return;
    }
    blur_with_sigma<uint8_t>(*held_map, sigma, false);
}

void ColourNeighbourhoodFilter::colour_blur16(double sigma)
{
    if (!has_held_map(held_map))
        return;
    if (held_map->inq_pixel_type() != bgra16) {
        COLOUR_FILTER_REPORT(unit_name, "16-bit colour blur of a map that is not bgra16");
        return;
    }
    blur_with_sigma<uint16_t>(*held_map, sigma, false);
}

void ColourNeighbourhoodFilter::edge_preserving_smooth(double sigma, int softness)
{
    if (!has_held_map(held_map))
        return;
    if (held_map->inq_pixel_type() != bgra16) {
        COLOUR_FILTER_REPORT(unit_name, "Edge-preserving smoothing of a map that is not bgra16");
        return;
    }
    if (softness < 0) {
        COLOUR_FILTER_REPORT(unit_name, "Edge-preserving smoothing with a negative softness");
        return;
    }
    const int r = radius_of(sigma);
    if (r < 1)
        return;
    const HalfKernel k = make_half_kernel(sigma, r, static_cast<double>(32000 / r), reach_of(*held_map));
    if (k.weight[0] <= 0)
        return;
    const int64_t a = softness;
    two_passes<uint16_t>(*held_map, r, [&](auto&& tap, int first, int last, int centre, uint16_t* out) {
        const uint16_t* c = tap(centre);
        uint64_t sum_b = 0, sum_g = 0, sum_r = 0, sum_w = 0;
        for (int i = first; i <= last; ++i) {
            const uint16_t* s = tap(i);
            const int64_t db = (static_cast<int>(s[0]) - c[0]) / 257;
            const int64_t dg = (static_cast<int>(s[1]) - c[1]) / 257;
            const int64_t dr = (static_cast<int>(s[2]) - c[2]) / 257;
            const int64_t distance = a + db * db + dg * dg + dr * dr;
            const int64_t wk = k.at(i - centre);
            // With a softness of 0 only taps of the centre's colour count,
            // and those fully (the limit of a / (a + 0) as a goes to 0).
            const uint64_t w = static_cast<uint64_t>(distance ? wk * a / distance : wk);
            sum_b += w * s[0];
            sum_g += w * s[1];
            sum_r += w * s[2];
            sum_w += w;
        }
        // The centre always counts in full, so the weight sum is above 0.
        out[0] = static_cast<uint16_t>(sum_b / sum_w);
        out[1] = static_cast<uint16_t>(sum_g / sum_w);
        out[2] = static_cast<uint16_t>(sum_r / sum_w);
    });
}

void ColourNeighbourhoodFilter::sparse_blur(double sigma)
{
    if (!has_held_map(held_map) || held_map->inq_pixel_type() != bgra8)
        return;
    const int r = radius_of(sigma);
    if (r < 1)
        return;
    const HalfKernel k = make_half_kernel(sigma, r, static_cast<double>(9000000 / r), reach_of(*held_map));
    const int step = std::max(1, static_cast<int>((2 * static_cast<int64_t>(r) + 1) / 8));
    two_passes<uint8_t>(*held_map, r, [&](auto&& tap, int first, int last, int centre, uint8_t* out) {
        uint64_t sum[4] = {0, 0, 0, 0};
        uint64_t sum_w = 0;
        // The grid starts at the cut window's first tap, not at the centre.
        for (int64_t i = first; i <= last; i += step) {
            const uint8_t* s = tap(static_cast<int>(i));
            const uint64_t w = static_cast<uint64_t>(k.at(static_cast<int>(i) - centre));
            for (int ch = 0; ch < 4; ++ch)
                sum[ch] += w * s[ch];
            sum_w += w;
        }
        // Huge radii thin the window's outer weights to 0: keep the pixel.
        if (sum_w == 0) {
            std::memcpy(out, tap(centre), 4);
            return;
        }
        for (int ch = 0; ch < 4; ++ch)
            out[ch] = static_cast<uint8_t>(sum[ch] / sum_w);
    });
}
