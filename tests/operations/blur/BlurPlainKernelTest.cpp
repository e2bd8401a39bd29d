// The plain Gaussian blur against its earlier form, kept here as the
// reference (a whole intermediate map between the vertical and the
// horizontal pass, sums tap by tap in memory, a 64-bit divider): every
// sample equal, the fourth channel left as the output held it, at both
// depths, four channels and one, sizes from 1 x 1 to 4001 x 3, one-pixel
// blocks and larger ones, whole regions and regions inside the picture at
// odd grid origins, with and without the AVX2 build, in one band or in
// bands over the worker threads.
#include "operations/blur/BlurOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int n_taps = 7;
constexpr int tap_reach = 3;

inline int trunc_mod(int a, int h)
{
    return a % h;
}

struct Grid {
    int h = 1;
    ZIntRect e;
    int columns = 0;
    int rows = 0;
};

bool make_grid(Grid& g, const ZIntRect& region, int map_w, int map_h, double sigma, int ox, int oy)
{
    g.h = std::max(1, static_cast<int>(std::ceil(sigma)));
    const int h = g.h;
    const int m = 3 * h;
    // The grid is anchored at the picture's origin at this level, so every
    // region and band of one picture uses the same blocks.
    const int ax0 = region.x0 + ox - m;
    const int ay0 = region.y0 + oy - m;
    const int ax1 = region.x1 + ox + m;
    const int ay1 = region.y1 + oy + m;
    ZIntRect e(ax0 - trunc_mod(ax0, h) - ox, ay0 - trunc_mod(ay0, h) - oy, ax1 - trunc_mod(ax1, h) + h - 1 - ox,
               ay1 - trunc_mod(ay1, h) + h - 1 - oy);
    e.intersect(ZIntRect(0, 0, map_w, map_h));
    if (e.is_empty())
        return false;
    g.e = e;
    g.columns = static_cast<int>(std::ceil(static_cast<double>(e.inq_width()) / h));
    g.rows = static_cast<int>(std::ceil(static_cast<double>(e.inq_height()) / h));
    return g.columns > 0 && g.rows > 0;
}

template <class T>
inline T* pixel_at(const ZGeneralPixelMap* map, int x, int y, int stride)
{
    return reinterpret_cast<T*>(map->inq_row(y)) + static_cast<size_t>(x) * stride;
}

struct ExactDivider {
    explicit ExactDivider(uint32_t d = 1)
    {
        int l = 0;
        while ((uint64_t(1) << l) < d)
            ++l;
        shift = 31 + l;
        multiplier = ((uint64_t(1) << shift) / d) + 1;
    }
    uint32_t operator()(uint32_t n) const { return static_cast<uint32_t>((uint64_t(n) * multiplier) >> shift); }

    uint64_t multiplier;
    int shift;
};

struct ColumnTaps {
    int first;   // element index of the first tap in an intermediate row
    int count;
    uint32_t weights[n_taps];
    uint32_t half;
    ExactDivider divide;
};

template <class T, int N>
void reference_body(const ZGeneralPixelMap* in, const ZIntRect& region, ZGeneralPixelMap* out,
                    const ZIntPoint& out_pos, const Grid& g, const BlurWeightTable& table)
{
    constexpr int stride = N == 1 ? 1 : 4;
    constexpr int nc = N == 1 ? 1 : 3;
    const int h = g.h;
    // Blocks of one pixel are the pixels themselves.
    std::unique_ptr<ZGeneralPixelMap> reduced;
    std::unique_ptr<ZGeneralPixelMap> view;
    const ZGeneralPixelMap* coarse;
    if (h == 1) {
        view = std::make_unique<ZGeneralPixelMap>(*in, g.e);
        coarse = view.get();
    } else {
        reduced = std::make_unique<ZGeneralPixelMap>(g.columns, g.rows, in->inq_pixel_type());
        reduced->reduce_blocks_from(*in, g.e, h);
        coarse = reduced.get();
    }
    const int rows = region.inq_height();
    ZGeneralPixelMap mid(g.columns, rows, in->inq_pixel_type());
    const uint32_t* wts = table.weights.data();
    // Every sample of a row, the fourth channel included (the intermediate
    // is ours): one contiguous loop per tap.
    const size_t elements = static_cast<size_t>(g.columns) * stride;
    std::vector<uint32_t> acc(elements);

    for (int r = 0; r < rows; ++r) {
        const int y = r + (region.y0 - g.e.y0);
        const int q = y / h;
        const int phi = y % h;
        const uint32_t* wrow = wts + static_cast<size_t>(phi) * n_taps;
        const int k0 = std::max(-tap_reach, -q);
        const int k1 = std::min(tap_reach, g.rows - 1 - q);
        uint32_t wsum = 0;
        for (int k = k0; k <= k1; ++k)
            wsum += wrow[tap_reach - k];
        T* dst = reinterpret_cast<T*>(mid.inq_row(r));
        if (wsum == 0) {
            std::memcpy(dst, coarse->inq_row(std::min(q, g.rows - 1)), elements * sizeof(T));
            continue;
        }
        std::fill(acc.begin(), acc.end(), 0u);
        for (int k = k0; k <= k1; ++k) {
            const T* src = reinterpret_cast<const T*>(coarse->inq_row(q + k));
            const uint32_t w = wrow[tap_reach - k];
            uint32_t* a = acc.data();
            for (size_t i = 0; i < elements; ++i)
                a[i] += w * src[i];
        }
        const uint32_t half = wsum / 2;
        const ExactDivider divide(wsum);
        for (size_t i = 0; i < elements; ++i)
            dst[i] = static_cast<T>(divide(acc[i] + half));
    }

    const int cols = region.inq_width();
    std::vector<ColumnTaps> columns(static_cast<size_t>(cols));
    for (int t = 0; t < cols; ++t) {
        const int x = t + (region.x0 - g.e.x0);
        const int q = x / h;
        const int phi = x % h;
        const uint32_t* wrow = wts + static_cast<size_t>(phi) * n_taps;
        const int k0 = std::max(-tap_reach, -q);
        const int k1 = std::min(tap_reach, g.columns - 1 - q);
        ColumnTaps& c = columns[static_cast<size_t>(t)];
        c.first = (q + k0) * stride;
        c.count = k1 - k0 + 1;
        uint32_t wsum = 0;
        for (int i = 0; i < c.count; ++i) {
            c.weights[i] = wrow[tap_reach - (k0 + i)];
            wsum += c.weights[i];
        }
        c.half = wsum / 2;
        c.divide = ExactDivider(std::max<uint32_t>(wsum, 1));
        if (wsum == 0)
            c.count = 0;
    }
    // With one-pixel blocks every column away from the grid's ends has the
    // same seven taps, one pixel apart: one contiguous loop per tap over the
    // samples of those columns.
    int run_begin = cols;
    int run_end = cols;
    if (h == 1) {
        run_begin = 0;
        while (run_begin < cols && columns[static_cast<size_t>(run_begin)].count != n_taps)
            ++run_begin;
        run_end = run_begin;
        while (run_end < cols && columns[static_cast<size_t>(run_end)].count == n_taps)
            ++run_end;
    }
    const size_t run_elements = static_cast<size_t>(run_end - run_begin) * stride;
    std::vector<uint32_t> run_acc(run_elements);
    for (int r = 0; r < rows; ++r) {
        const T* src = reinterpret_cast<const T*>(mid.inq_row(r));
        T* dst = pixel_at<T>(out, out_pos.x, out_pos.y + r, stride);
        if (run_elements > 0) {
            const ColumnTaps& c = columns[static_cast<size_t>(run_begin)];
            std::fill(run_acc.begin(), run_acc.end(), 0u);
            for (int i = 0; i < n_taps; ++i) {
                const T* v = src + c.first + i * stride;
                const uint32_t w = c.weights[i];
                uint32_t* a = run_acc.data();
                for (size_t j = 0; j < run_elements; ++j)
                    a[j] += w * v[j];
            }
            T* o = dst + static_cast<size_t>(run_begin) * stride;
            for (size_t j = 0; j < run_elements; j += stride)
                for (int ch = 0; ch < nc; ++ch)
                    o[j + ch] = static_cast<T>(c.divide(run_acc[j + ch] + c.half));
        }
        for (int t = 0; t < cols; ++t) {
            if (t == run_begin && run_end > run_begin) {
                t = run_end - 1;
                continue;
            }
            const ColumnTaps& c = columns[static_cast<size_t>(t)];
            if (c.count == 0)
                continue;
            T* o = dst + static_cast<size_t>(t) * stride;
            const T* base = src + c.first;
            uint32_t a[nc] = {};
            for (int i = 0; i < c.count; ++i) {
                const T* v = base + i * stride;
                for (int ch = 0; ch < nc; ++ch)
                    a[ch] += c.weights[i] * v[ch];
            }
            for (int ch = 0; ch < nc; ++ch)
                o[ch] = static_cast<T>(c.divide(a[ch] + c.half));
        }
    }
}

template <class T, int N>
void reference_blur(const ZGeneralPixelMap& in, const ZIntRect& region, ZGeneralPixelMap& out, double sigma, int ox,
                    int oy, double scale)
{
    Grid g;
    if (!make_grid(g, region, in.inq_width(), in.inq_height(), sigma, ox, oy))
        return;
    BlurWeightTable table;
    table.build(tap_reach, 3.0 * sigma / g.h, g.h, scale);
    reference_body<T, N>(&in, region, &out, ZIntPoint(0, 0), g, table);
}

// The kernel and the reference on one input, region, sigma and grid origin.
template <class T>
void expect_region_as_reference(const ZGeneralPixelMap& in, const ZIntRect& region, int type, int layout,
                                double sigma, bool wide, int origin, double scale)
{
    BlurInternalTyped<T> kernel(layout);
    kernel.use_wide_rows = wide;
    const int rw = region.inq_width();
    const int rh = region.inq_height();
    // The outputs start as a pattern, so an overwritten alpha shows.
    auto a = make_pattern(rw, rh, type, 77);
    auto b = make_pattern(rw, rh, type, 77);
    // Thread index -1 (large regions in bands over the worker threads) at
    // the picture's origin: a band whose grid would reach above the map
    // starts it at the map's top, which only keeps the picture's grid when
    // the map starts on it.
    kernel.blur_region(&in, region, nullptr, ZIntRect(), a.get(), ZIntPoint(0, 0), origin == 0 ? -1 : 0, sigma,
                       origin, origin);
    if (layout == 3)
        reference_blur<T, 4>(in, region, *b, sigma, origin, origin, scale);
    else
        reference_blur<T, 1>(in, region, *b, sigma, origin, origin, scale);
    ASSERT_TRUE(same_pixels(*a, *b, layout == 3 ? 4 : 1));
}

template <class T>
void expect_same_as_reference(int type, int layout, double scale)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {8, 2}, {9, 9}, {33, 5}, {157, 31}, {4001, 3}, {301, 150}};
    for (const auto& [w, h] : sizes)
        for (const double sigma : {0.2, 0.6, 0.976, 1.4, 1.83, 2.72, 3.4, 7.3})
            for (const bool wide : {false, true}) {
                const ZIntRect whole(0, 0, w, h);
                const ZIntRect inner(std::min(w - 1, 2), std::min(h - 1, 1), w, h);
                for (const ZIntRect& region : {whole, inner})
                    for (const int origin : {0, 3}) {
                        SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, layout " << layout << ", " << w
                                                        << " x " << h << ", sigma " << sigma << (wide ? ", AVX2" : "")
                                                        << ", from " << region.x0 << "," << region.y0 << ", origin "
                                                        << origin);
                        const auto in = make_pattern(w, h, type, w * 3 + h);
                        expect_region_as_reference<T>(*in, region, type, layout, sigma, wide, origin, scale);
                    }
            }
}

TEST(BlurPlainKernelTest, SameAsTheEarlierFormEverywhere)
{
    expect_same_as_reference<uint8_t>(bgra8, 3, 9000000.0);
    expect_same_as_reference<uint16_t>(bgra16, 3, 35000.0);
    expect_same_as_reference<uint8_t>(grey8, 1, 9000000.0);
    expect_same_as_reference<uint16_t>(grey16, 1, 35000.0);
}

// Runs of black and white: every tap at the top value gives the largest
// sums the rows see, flat runs give sums the weight total divides exactly,
// and the edges between them everything in between. The one-pixel blocks
// (sigmas up to 1) take the whole rows of the AVX2 build, and so do the
// phases of larger blocks (sigma 1.83: blocks of 2, 2.72: blocks of 3).
// At 16 bits the white samples are the ones the wide rows move furthest to
// fit their signed lanes.
template <class T>
void expect_runs_as_reference(int type, int layout, double scale)
{
    constexpr int top = (1 << (8 * sizeof(T))) - 1;
    for (const auto& [w, h] : {std::pair<int, int>{71, 19}, std::pair<int, int>{4001, 3}})
        for (const double sigma : {0.2, 0.976, 1.83, 2.72}) {
            SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, layout " << layout << ", " << w << " x " << h
                                            << ", sigma " << sigma);
            const auto in = make_flat(w, h, type, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < (layout == 3 ? 4 : 1); ++k)
                        set_sample(*in, x, y, k, ((x / 9 + y / 5 + k) % 3 == 0) ? 0 : top);
            for (const bool wide : {false, true})
                expect_region_as_reference<T>(*in, ZIntRect(0, 0, w, h), type, layout, sigma, wide, 0, scale);
        }
}

TEST(BlurPlainKernelTest, BlackAndWhiteRunsAsTheEarlierForm)
{
    expect_runs_as_reference<uint8_t>(bgra8, 3, 9000000.0);
    expect_runs_as_reference<uint8_t>(grey8, 1, 9000000.0);
    expect_runs_as_reference<uint16_t>(bgra16, 3, 35000.0);
    expect_runs_as_reference<uint16_t>(grey16, 1, 35000.0);
}

} // namespace
