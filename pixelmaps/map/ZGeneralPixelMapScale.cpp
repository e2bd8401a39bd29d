// ZGeneralPixelMap scaling, reduction and turning: nearest-neighbour scaling
// of a whole map into another, resampling through a mip pyramid (reduction)
// or bilinear triangles (magnification), cropping to an aspect ratio,
// box-filter reduction by an integer factor, the random scatter of mask
// pixels, and the in-place flips and quarter turns behind an image's
// orientation code.
//
// Unsupported pixel types and type pairs do nothing and report nothing.
// Factors, amounts and sample counts below 1 do nothing as well, so that no
// kernel divides by zero; sizes are worked out in 64 bits and a size that
// cannot be represented throws the allocator's out-of-memory exception.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/system/ZRandom.h"
#include "pixelmaps/mip/MipLevelReductionKernels.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/map/PixelRowSource.h"
#include "pixelmaps/map/ZGeneralPixelMapInternal.h"
#include "pixelmaps/map/ZGeneralPixelMapRowBands.h"
#include "pixelmaps/rendering/ZRenderTriangle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

using namespace ZGeneralPixelMapInternal;

namespace {

[[noreturn]] void throw_out_of_memory()
{
    throw ZException(z_out_of_memory_text, 0);
}

// A whole pixel of B bytes as one value.
template <size_t B>
struct PixelBytes {
    uint8_t b[B];
};

template <size_t B>
struct PixelOf {
    using type = PixelBytes<B>;
};
template <>
struct PixelOf<1> {
    using type = uint8_t;
};
template <>
struct PixelOf<2> {
    using type = uint16_t;
};
template <>
struct PixelOf<4> {
    using type = uint32_t;
};
template <>
struct PixelOf<8> {
    using type = uint64_t;
};

// ---- Nearest-neighbour scaling ---------------------------------------------------

// Source index of each of n destination indices: the source sample nearest
// to the destination sample's centre, floor((2i + 1) * extent / (2n)).
std::vector<int> nearest_table(int extent, int n)
{
    std::vector<int> table(static_cast<size_t>(n));
    const int64_t step = 2 * static_cast<int64_t>(extent);
    const int64_t denominator = 2 * static_cast<int64_t>(n);
    // Incrementally: position = (2i + 1) * extent = q * denominator + remainder.
    int64_t q = extent / denominator;
    int64_t remainder = extent % denominator;
    const int64_t step_q = step / denominator;
    const int64_t step_r = step % denominator;
    for (int i = 0; i < n; ++i) {
        table[static_cast<size_t>(i)] = static_cast<int>(q);
        q += step_q;
        remainder += step_r;
        if (remainder >= denominator) {
            remainder -= denominator;
            ++q;
        }
    }
    return table;
}

// Scaling converts between 8 and 16 bits by x 257 and, to narrow, by a
// division by 257 (not the high byte: 32768 gives 127).
template <class S, class D>
inline D scale_sample(S v)
{
    if constexpr (sizeof(S) == sizeof(D))
        return static_cast<D>(v);
    else if constexpr (sizeof(S) < sizeof(D))
        return static_cast<D>(v * 257u);
    else
        return static_cast<D>(v / 257u);
}

// Rows y0 .. y1 - 1 of the destination; N samples per pixel. A row that reads
// the same source row as the row before it is a copy of that row.
template <class S, class D, int N>
void scale_rows(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const int* columns,
                const int* rows, int y0, int y1)
{
    const int dw = destination.inq_width();
    const size_t row_bytes = static_cast<size_t>(dw) * N * sizeof(D);
    for (int j = y0; j < y1; ++j) {
        D* out = reinterpret_cast<D*>(destination.inq_row(j));
        if (j > y0 && rows[j] == rows[j - 1]) {
            std::memcpy(out, destination.inq_row(j - 1), row_bytes);
            continue;
        }
        const S* in = reinterpret_cast<const S*>(source.inq_row(rows[j]));
        for (int i = 0; i < dw; ++i) {
            const S* p = in + static_cast<std::ptrdiff_t>(columns[i]) * N;
            for (int c = 0; c < N; ++c)
                out[i * N + c] = scale_sample<S, D>(p[c]);
        }
    }
}

using ScaleKernel = void (*)(const ZGeneralPixelMap&, ZGeneralPixelMap&, const int*, const int*, int, int);

// The kernel of a source, destination type pair; null for the pairs that are
// not scaled. Equal types move whole pixels as one integer.
ScaleKernel pick_scale_kernel(int source_type, int destination_type)
{
    if (source_type == destination_type) {
        switch (source_type) {
        case grey8:
            return scale_rows<uint8_t, uint8_t, 1>;
        case grey16:
            return scale_rows<uint16_t, uint16_t, 1>;
        case bgra8:
            return scale_rows<uint32_t, uint32_t, 1>;
        case bgra16:
            return scale_rows<uint64_t, uint64_t, 1>;
        default:
            return nullptr;
        }
    }
    if (source_type == grey8 && destination_type == grey16)
        return scale_rows<uint8_t, uint16_t, 1>;
    if (source_type == bgra8 && destination_type == bgra16)
        return scale_rows<uint8_t, uint16_t, 4>;
    if (source_type == grey16 && destination_type == grey8)
        return scale_rows<uint16_t, uint8_t, 1>;
    if (source_type == bgra16 && destination_type == bgra8)
        return scale_rows<uint16_t, uint8_t, 4>;
    return nullptr;
}

// ---- Reduction through a mip level ------------------------------------------------

// What a pyramid over a map of w x h holds at a level: the level clamped to
// the levels the pyramid makes, and that level's size.
struct PyramidLevel {
    int level = 0;
    int width = 0;
    int height = 0;
};

PyramidLevel pyramid_level(int w, int h, int level)
{
    int n_levels = 1;
    for (int cw = w, ch = h; cw > 1 && ch > 1; cw = (cw + 1) / 2, ch = (ch + 1) / 2)
        ++n_levels;
    PyramidLevel result;
    result.level = std::clamp(level, 0, n_levels - 1);
    result.width = w;
    result.height = h;
    for (int k = 0; k < result.level; ++k) {
        result.width = (result.width + 1) / 2;
        result.height = (result.height + 1) / 2;
    }
    return result;
}

// What one scaling of pyramid level L needs: the job over the source (its
// map set by the caller), the level's rows and columns each destination row
// and column samples, and whether the level is exactly the destination's size.
template <class T, int N>
struct LevelScaling {
    MipReduce::Job job;
    std::vector<int> columns;
    std::vector<int> rows;
    bool exact = false;

    LevelScaling(int source_width, int source_height, const ZGeneralPixelMap& destination, const PyramidLevel& level)
    {
        job.src_width = source_width;
        job.src_height = source_height;
        job.block = 1 << level.level;
        job.step = std::max(1, job.block / 8);
        exact = level.width == destination.inq_width() && level.height == destination.inq_height();
        columns = nearest_table(level.width, destination.inq_width());
        rows = nearest_table(level.height, destination.inq_height());
    }

    // Destination rows j0 .. j1 - 1 from the source rows job's map holds.
    void scale_rows(const MipReduce::Job& source_job, ZGeneralPixelMap& destination, int level_width, int j0,
                    int j1) const
    {
        using P = typename PixelOf<N * sizeof(T)>::type;
        const int dw = destination.inq_width();
        const size_t row_bytes = static_cast<size_t>(dw) * sizeof(P);
        std::vector<P> buffer(exact ? 0 : static_cast<size_t>(level_width));
        MipReduce::Job row_job = source_job;
        for (int j = j0; j < j1; ++j) {
            P* out = reinterpret_cast<P*>(destination.inq_row(j));
            if (j > j0 && rows[j] == rows[j - 1]) {
                std::memcpy(out, destination.inq_row(j - 1), row_bytes);
                continue;
            }
            row_job.dst_origin_y = rows[j];
            row_job.dst_stride = 0;
            if (exact) {
                row_job.dst = reinterpret_cast<uint8_t*>(out);
                MipReduce::reduce_row<T, N, N, true>(row_job, rows[j], 0, level_width);
                continue;
            }
            row_job.dst = reinterpret_cast<uint8_t*>(buffer.data());
            MipReduce::reduce_row<T, N, N, true>(row_job, rows[j], 0, level_width);
            for (int i = 0; i < dw; ++i)
                out[i] = buffer[static_cast<size_t>(columns[i])];
        }
    }
};

// Nearest-neighbour scaling of pyramid level L of the source without making
// the level: each destination row reduces the one level row it samples (with
// the pyramid's own kernel and parameters: straight from level 0, boxes of
// 2^L sampled on a grid of at most 8 x 8, averages rounded up) and picks its
// pixels from it. A level of exactly this map's size is reduced in place.
template <class T, int N>
void scale_from_level(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const PyramidLevel& level)
{
    LevelScaling<T, N> scaling(source.inq_width(), source.inq_height(), destination, level);
    scaling.job.src = source.inq_data();
    scaling.job.src_stride = source.inq_row_stride();
    const int64_t work = static_cast<int64_t>(source.inq_width()) * source.inq_height() /
                         std::max(1, scaling.job.step * scaling.job.step);
    for_each_row_band(destination.inq_height(), work, [&](int j0, int j1) {
        scaling.scale_rows(scaling.job, destination, level.width, j0, j1);
    });
}

// ---- Scaling from rows read a band at a time --------------------------------------

// Destination rows 0 .. rows - 1 in strips: span(j) is the source rows
// [first, end) that row j reads, both ends rising with j. Each strip's
// source rows are read into one band (at most strip_bytes unless a single
// row needs more), then body(band, first source row, j0, j1) fills rows
// j0 .. j1 - 1. False when a read fails.
constexpr int64_t strip_bytes = int64_t(4) << 20;

template <class Span, class Body>
bool for_each_row_strip(const PixelRowSource& source, int rows, Span&& span, Body&& body)
{
    const int64_t row_bytes =
        static_cast<int64_t>(source.inq_width()) * ZGeneralPixelMap::inq_bytes_per_pixel(source.inq_pixel_type());
    std::unique_ptr<ZGeneralPixelMap> band;
    for (int j0 = 0; j0 < rows;) {
        const int first = span(j0).first;
        int j1 = j0 + 1;
        while (j1 < rows && static_cast<int64_t>(span(j1).second - first) * row_bytes <= strip_bytes)
            ++j1;
        const int n = span(j1 - 1).second - first;
        if (!band || band->inq_height() < n)
            band = std::make_unique<ZGeneralPixelMap>(source.inq_width(), n, source.inq_pixel_type());
        if (!source.read_rows(first, n, *band))
            return false;
        body(*band, first, j0, j1);
        j0 = j1;
    }
    return true;
}

// scale_from_level over a source read by rows: each strip's band stands in
// for the source rows from `first` on (the job's origin), the blocks still
// clipped to the whole source.
template <class T, int N>
bool scale_from_level_rows(const PixelRowSource& source, ZGeneralPixelMap& destination, const PyramidLevel& level)
{
    const LevelScaling<T, N> scaling(source.inq_width(), source.inq_height(), destination, level);
    const MipReduce::Job& job = scaling.job;
    auto span = [&](int j) {
        const int y0 = scaling.rows[static_cast<size_t>(j)] * job.block;
        return std::make_pair(y0, std::min(job.src_height, y0 + job.block));
    };
    return for_each_row_strip(source, destination.inq_height(), span,
                              [&](const ZGeneralPixelMap& band, int first, int j0, int j1) {
        MipReduce::Job strip_job = job;
        strip_job.src = band.inq_data();
        strip_job.src_stride = band.inq_row_stride();
        strip_job.src_origin_y = first;
        const int64_t work = static_cast<int64_t>(job.src_width) * (span(j1 - 1).second - first) /
                             std::max(1, job.step * job.step);
        for_each_row_band(j1 - j0, work, [&](int a, int b) {
            scaling.scale_rows(strip_job, destination, level.width, j0 + a, j0 + b);
        });
    });
}

// ---- Box reduction -----------------------------------------------------------------

// The samples of the boxes along one axis: box b reads the source indices
// index[start[b]] .. index[start[b + 1] - 1]. The boxes full_begin ..
// full_end - 1 are whole and inside the source: box b reads the n indices
// from first + n * b on, in order.
struct BoxAxis {
    std::vector<int> start;
    std::vector<int> index;
    int lowest = INT_MAX;
    int highest = -1;
    int full_begin = 0;
    int full_end = 0;
    int64_t first = 0;
};

// Boxes b = 0 .. count - 1 with corners corner + n * b over a source extent.
// With shift_back every box keeps its n samples, an index past the end moved
// back by n (and, for a box reaching beyond even that, held at the nearest
// edge); without it only the indices inside the source count.
BoxAxis make_box_axis(int64_t corner, int n, int count, int extent, bool shift_back)
{
    // Whole boxes hold count x n indices; partial ones at most the extent's
    // (boxes do not overlap).
    const int64_t entries = shift_back ? static_cast<int64_t>(count) * n
                                       : std::min<int64_t>(static_cast<int64_t>(count) * n, extent);
    if (entries > INT32_MAX)
        throw_out_of_memory();
    BoxAxis axis;
    axis.first = corner;
    // Boxes with corner + n * b >= 0 and corner + n * b + n <= extent.
    const int64_t begin = corner >= 0 ? 0 : (-corner + n - 1) / n;
    const int64_t end = extent - corner < n ? 0 : (extent - corner - n) / n + 1;
    axis.full_begin = static_cast<int>(std::clamp<int64_t>(begin, 0, count));
    axis.full_end = std::max(axis.full_begin, static_cast<int>(std::clamp<int64_t>(end, 0, count)));
    axis.start.reserve(static_cast<size_t>(count) + 1);
    axis.index.reserve(static_cast<size_t>(entries));
    for (int b = 0; b < count; ++b) {
        axis.start.push_back(static_cast<int>(axis.index.size()));
        const int64_t first = corner + static_cast<int64_t>(n) * b;
        for (int k = 0; k < n; ++k) {
            int64_t c = first + k;
            if (shift_back) {
                if (c >= extent)
                    c -= n;
                c = std::clamp<int64_t>(c, 0, extent - 1);
            } else if (c < 0 || c >= extent) {
                continue;
            }
            const int i = static_cast<int>(c);
            axis.index.push_back(i);
            axis.lowest = std::min(axis.lowest, i);
            axis.highest = std::max(axis.highest, i);
        }
    }
    axis.start.push_back(static_cast<int>(axis.index.size()));
    return axis;
}

// Rounded averages (sum + k / 2) / k for a fixed sample count k. Sums below
// 2^32 divide by a multiplication with a 64-bit reciprocal, which is exact
// for every 32-bit numerator and divisor (Lemire, Kaser and Kurz).
class BoxDivider {
public:
    explicit BoxDivider(uint64_t k) : k(k), half(k / 2)
    {
        if ((k & (k - 1)) == 0) {
            shift = 0;
            while ((uint64_t(1) << shift) < k)
                ++shift;
        } else if (k <= UINT32_MAX) {
            reciprocal = UINT64_MAX / k + 1;
        }
    }
    uint64_t operator()(uint64_t sum) const
    {
        const uint64_t x = sum + half;
        if (shift >= 0)
            return x >> shift;
        if (reciprocal != 0 && x <= UINT32_MAX)
            return static_cast<uint64_t>((static_cast<unsigned __int128>(reciprocal) * x) >> 64);
        return x / k;
    }

private:
    uint64_t k;
    uint64_t half;
    int shift = -1;
    uint64_t reciprocal = 0;
};

// Channel ch of a pixel: the averaged value for the first C channels, the old
// value for the others (written back unchanged, which keeps the store plain).
template <class T, int C>
inline void store_sample(T* out, int ch, uint64_t value)
{
    out[ch] = ch < C ? static_cast<T>(value) : out[ch];
}

// 2 x 2 boxes from two whole rows: the common halving, kept apart so that
// the compiler vectorises it.
template <class T, int N, int C>
void reduce_pairs(const T* __restrict r0, const T* __restrict r1, T* __restrict out, int n)
{
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int ch = 0; ch < N; ++ch) {
            const uint32_t sum = uint32_t(r0[2 * i * N + ch]) + r0[2 * i * N + N + ch] + r1[2 * i * N + ch] +
                                 r1[2 * i * N + N + ch];
            store_sample<T, C>(out + i * N, ch, (sum + 2u) >> 2);
        }
    }
}

// Destination pixels (x0 + i, y0 + j) for the boxes i of xs and j of ys; T
// the channel type, N samples per pixel, the first C of them averaged (the
// rest left as they were), Acc wide enough for a column of n samples. The
// whole boxes of a row go through column sums (or straight through the 2 x 2
// loop); the few cut or shifted ones at the edges are summed sample by
// sample. A box without samples leaves its pixel alone.
template <class T, int N, int C, class Acc>
void reduce_boxes(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const BoxAxis& xs,
                  const BoxAxis& ys, int x0, int y0, int n)
{
    const int count_x = static_cast<int>(xs.start.size()) - 1;
    const int count_y = static_cast<int>(ys.start.size()) - 1;
    if (count_x <= 0 || count_y <= 0 || xs.highest < 0 || ys.highest < 0)
        return;
    const int full_n = xs.full_end - xs.full_begin;
    // Source column of the first whole box, and the samples of a row of them.
    const int first_col = full_n > 0 ? static_cast<int>(xs.first + static_cast<int64_t>(n) * xs.full_begin) : 0;
    const int full_samples = full_n * n * N;
    const int64_t work = static_cast<int64_t>(ys.index.size()) * (xs.highest - xs.lowest + 1) * N;
    for_each_row_band(count_y, work, [&](int j0, int j1) {
        std::vector<Acc> columns(static_cast<size_t>(full_samples));
        for (int j = j0; j < j1; ++j) {
            const int r0 = ys.start[static_cast<size_t>(j)];
            const int r1 = ys.start[static_cast<size_t>(j) + 1];
            const uint64_t rows = static_cast<uint64_t>(r1 - r0);
            if (rows == 0)
                continue;
            T* out = pixel_at<T>(destination, x0, y0 + j);
            if (full_n > 0) {
                T* o = out + static_cast<std::ptrdiff_t>(xs.full_begin) * N;
                if (n == 2 && j >= ys.full_begin && j < ys.full_end) {
                    const int row = ys.index[static_cast<size_t>(r0)];
                    reduce_pairs<T, N, C>(pixel_at<const T>(source, first_col, row),
                                          pixel_at<const T>(source, first_col, row + 1), o, full_n);
                } else {
                    Acc* sums = columns.data();
                    std::fill(sums, sums + full_samples, Acc(0));
                    for (int r = r0; r < r1; ++r) {
                        const T* in = pixel_at<const T>(source, first_col, ys.index[static_cast<size_t>(r)]);
                        for (int k = 0; k < full_samples; ++k)
                            sums[k] += in[k];
                    }
                    const BoxDivider divide(static_cast<uint64_t>(n) * rows);
                    const Acc* column = sums;
                    for (int i = 0; i < full_n; ++i, column += static_cast<std::ptrdiff_t>(n) * N, o += N) {
                        for (int ch = 0; ch < N; ++ch) {
                            uint64_t total = 0;
                            for (int t = 0; t < n; ++t)
                                total += column[t * N + ch];
                            store_sample<T, C>(o, ch, divide(total));
                        }
                    }
                }
            }
            for (int i = 0; i < count_x; ++i) {
                if (i == xs.full_begin && full_n > 0) {
                    i = xs.full_end - 1;
                    continue;
                }
                const int c0 = xs.start[static_cast<size_t>(i)];
                const int c1 = xs.start[static_cast<size_t>(i) + 1];
                const uint64_t k = static_cast<uint64_t>(c1 - c0) * rows;
                if (k == 0)
                    continue;
                uint64_t total[N] = {};
                for (int r = r0; r < r1; ++r) {
                    const T* in = pixel_at<const T>(source, 0, ys.index[static_cast<size_t>(r)]);
                    for (int c = c0; c < c1; ++c) {
                        const T* p = in + static_cast<std::ptrdiff_t>(xs.index[static_cast<size_t>(c)]) * N;
                        for (int ch = 0; ch < N; ++ch)
                            total[ch] += p[ch];
                    }
                }
                for (int ch = 0; ch < N; ++ch)
                    store_sample<T, C>(out + i * N, ch, (total[ch] + k / 2) / k);
            }
        }
    });
}

template <class T, int N, int C>
void reduce_boxes_any(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const BoxAxis& xs,
                      const BoxAxis& ys, int x0, int y0, int n)
{
    // A column sum holds at most n samples of at most 65535.
    if (n <= 65536)
        reduce_boxes<T, N, C, uint32_t>(source, destination, xs, ys, x0, y0, n);
    else
        reduce_boxes<T, N, C, uint64_t>(source, destination, xs, ys, x0, y0, n);
}

// Averages the boxes into the destination for maps of the same type; with
// alpha the colour maps average all four samples, else blue, green and red.
void reduce_boxes_typed(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const BoxAxis& xs,
                        const BoxAxis& ys, int x0, int y0, int n, bool with_alpha)
{
    switch (destination.inq_pixel_type()) {
    case grey8:
        reduce_boxes_any<uint8_t, 1, 1>(source, destination, xs, ys, x0, y0, n);
        break;
    case grey16:
        reduce_boxes_any<uint16_t, 1, 1>(source, destination, xs, ys, x0, y0, n);
        break;
    case bgra8:
        if (with_alpha)
            reduce_boxes_any<uint8_t, 4, 4>(source, destination, xs, ys, x0, y0, n);
        else
            reduce_boxes_any<uint8_t, 4, 3>(source, destination, xs, ys, x0, y0, n);
        break;
    case bgra16:
        if (with_alpha)
            reduce_boxes_any<uint16_t, 4, 4>(source, destination, xs, ys, x0, y0, n);
        else
            reduce_boxes_any<uint16_t, 4, 3>(source, destination, xs, ys, x0, y0, n);
        break;
    default:
        break;
    }
}

bool is_box_type(int type)
{
    return type == grey8 || type == grey16 || type == bgra8 || type == bgra16;
}

// ---- Scatter ------------------------------------------------------------------------

template <class T>
void scatter_area(const ZGeneralPixelMap& copy, ZGeneralPixelMap& map, const ZIntRect& area, int amount)
{
    ZRandom random(0);
    const int w = area.x1 - area.x0;
    const int h = area.y1 - area.y0;
    for (int j = 0; j < h; ++j) {
        T* out = pixel_at<T>(map, area.x0, area.y0 + j);
        for (int i = 0; i < w; ++i) {
            // The remainder takes the dividend's sign: offsets run from
            // -(amount - 1) to amount - 1.
            const int dy = (static_cast<int>(random.next_byte()) - 128) % amount;
            const int dx = (static_cast<int>(random.next_byte()) - 128) % amount;
            const int x = std::clamp(i + dx, 0, w - 1);
            const int y = std::clamp(j + dy, 0, h - 1);
            out[i] = *pixel_at<const T>(copy, x, y);
        }
    }
}

// ---- Turning ---------------------------------------------------------------------------

// Tiles keep both the rows read and the rows written in the cache during a
// quarter turn.
constexpr int turn_tile = 64;

// Writes the turned pixels of old into turned (already sized). Mode 0:
// turned (y, w - 1 - x) = old (x, y); mode 1: turned (h - 1 - y, x);
// otherwise turned (w - 1 - x, h - 1 - y).
template <class P>
void turn_pixels(const ZGeneralPixelMap& old, ZGeneralPixelMap& turned, int mode)
{
    const int w = old.inq_width();
    const int h = old.inq_height();
    if (w <= 0 || h <= 0)
        return;
    const int64_t work = static_cast<int64_t>(w) * h;
    if (mode != 0 && mode != 1) {
        for_each_row_band(h, work, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const P* in = reinterpret_cast<const P*>(old.inq_row(y));
                P* out = reinterpret_cast<P*>(turned.inq_row(h - 1 - y)) + (w - 1);
                for (int x = 0; x < w; ++x)
                    out[-x] = in[x];
            }
        });
        return;
    }
    const int tiles_y = (h + turn_tile - 1) / turn_tile;
    for_each_row_band(tiles_y, work, [&](int t0, int t1) {
        for (int ty = t0; ty < t1; ++ty) {
            const int y0 = ty * turn_tile;
            const int y1 = std::min(h, y0 + turn_tile);
            for (int x0 = 0; x0 < w; x0 += turn_tile) {
                const int x1 = std::min(w, x0 + turn_tile);
                for (int x = x0; x < x1; ++x) {
                    if (mode == 0) {
                        P* out = reinterpret_cast<P*>(turned.inq_row(w - 1 - x));
                        for (int y = y0; y < y1; ++y)
                            out[y] = reinterpret_cast<const P*>(old.inq_row(y))[x];
                    } else {
                        P* out = reinterpret_cast<P*>(turned.inq_row(x)) + (h - 1);
                        for (int y = y0; y < y1; ++y)
                            out[-y] = reinterpret_cast<const P*>(old.inq_row(y))[x];
                    }
                }
            }
        }
    });
}

} // namespace

// ---- Nearest-neighbour scaling and resampling ------------------------------------------

void ZGeneralPixelMap::scale_from(const ZGeneralPixelMap& source)
{
    if (width < 1 || height < 1)
        return;
    // An empty source has no pixel to be nearest to.
    if (source.width < 1 || source.height < 1 || !source.data || !data)
        return;
    const ScaleKernel kernel = pick_scale_kernel(source.pixel_type, pixel_type);
    if (!kernel)
        return;
    if (source.width == width && source.height == height && source.pixel_type == pixel_type) {
        // Every pixel maps onto itself: a plain copy gives the same pixels.
        if (&source != this)
            copy_area(source, source.inq_rect(), ZIntPoint(0, 0));
        return;
    }
    const std::vector<int> columns = nearest_table(source.width, width);
    const std::vector<int> rows = nearest_table(source.height, height);
    const int64_t work = static_cast<int64_t>(width) * height;
    for_each_row_band(height, work, [&](int y0, int y1) {
        kernel(source, *this, columns.data(), rows.data(), y0, y1);
    });
}

int ZGeneralPixelMap::floor_to_int(double value)
{
    if (std::isnan(value))
        return 0;
    const double f = std::floor(value);
    if (f >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (f <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(f);
}

namespace {

// The pyramid level whose height lies closest above the destination height;
// negative when the destination is taller than the source.
int resample_level(int source_height, int destination_height)
{
    return ZGeneralPixelMap::floor_to_int(
        std::log(static_cast<double>(source_height) / static_cast<double>(destination_height)) / std::log(2.0));
}

} // namespace

void ZGeneralPixelMap::resample_from(const ZGeneralPixelMap* source)
{
    if (!source || source->width < 1 || source->height < 1 || width < 1 || height < 1)
        return;
    const int level = resample_level(source->height, height);
    if (level < 0) {
        render_flags = RENDER_BILINEAR | RENDER_BGRX;
        render_rect_to_rect(*source, source->inq_rect(), inq_rect());
        return;
    }
    if (level == 0) {
        scale_from(*source);
        return;
    }
    if (source->pixel_type == pixel_type && source->data && data) {
        // The level's pixels straight into this map, without making the
        // level: the same pixels as the pyramid's.
        const PyramidLevel l = pyramid_level(source->width, source->height, level);
        if (l.level == 0) {
            scale_from(*source);
            return;
        }
        switch (pixel_type) {
        case grey8:
            scale_from_level<uint8_t, 1>(*source, *this, l);
            return;
        case grey16:
            scale_from_level<uint16_t, 1>(*source, *this, l);
            return;
        case bgra8:
            scale_from_level<uint8_t, 4>(*source, *this, l);
            return;
        case bgra16:
            scale_from_level<uint16_t, 4>(*source, *this, l);
            return;
        default:
            break;
        }
    }
    // The pyramid only reads level 0.
    MipPyramid pyramid(const_cast<ZGeneralPixelMap*>(source), true, false);
    scale_from(*pyramid.inq_level(level));
}

bool ZGeneralPixelMap::scale_from_rows(const PixelRowSource& source)
{
    const int sw = source.inq_width(), sh = source.inq_height();
    if (width < 1 || height < 1 || sw < 1 || sh < 1 || !data)
        return true;
    const ScaleKernel kernel = pick_scale_kernel(source.inq_pixel_type(), pixel_type);
    if (!kernel)
        return true;
    const std::vector<int> columns = nearest_table(sw, width);
    const std::vector<int> rows = nearest_table(sh, height);
    // The band's row of each destination row, filled a strip at a time.
    std::vector<int> band_rows(rows.size());
    auto span = [&](int j) { return std::make_pair(rows[static_cast<size_t>(j)], rows[static_cast<size_t>(j)] + 1); };
    return for_each_row_strip(source, height, span, [&](const ZGeneralPixelMap& band, int first, int j0, int j1) {
        for (int j = j0; j < j1; ++j)
            band_rows[static_cast<size_t>(j)] = rows[static_cast<size_t>(j)] - first;
        for_each_row_band(j1 - j0, static_cast<int64_t>(width) * (j1 - j0), [&](int a, int b) {
            kernel(band, *this, columns.data(), band_rows.data(), j0 + a, j0 + b);
        });
    });
}

bool ZGeneralPixelMap::resample_from_rows(const PixelRowSource& source)
{
    const int sw = source.inq_width(), sh = source.inq_height();
    if (sw < 1 || sh < 1 || width < 1 || height < 1)
        return true;
    const int level = resample_level(sh, height);
    if (level < 0)
        return false;
    if (level == 0)
        return scale_from_rows(source);
    if (source.inq_pixel_type() != pixel_type || !data)
        return false;
    const PyramidLevel l = pyramid_level(sw, sh, level);
    if (l.level == 0)
        return scale_from_rows(source);
    switch (pixel_type) {
    case grey8:
        return scale_from_level_rows<uint8_t, 1>(source, *this, l);
    case grey16:
        return scale_from_level_rows<uint16_t, 1>(source, *this, l);
    case bgra8:
        return scale_from_level_rows<uint8_t, 4>(source, *this, l);
    case bgra16:
        return scale_from_level_rows<uint16_t, 4>(source, *this, l);
    default:
        return false;
    }
}

void ZGeneralPixelMap::resample_from_pyramid(MipPyramid* pyramid)
{
    if (!pyramid)
        return;
    ZGeneralPixelMap* level0 = pyramid->inq_level(0);
    if (!level0 || level0->width < 1 || level0->height < 1 || width < 1 || height < 1)
        return;
    const int level = resample_level(level0->height, height);
    if (level < 0) {
        render_flags = RENDER_BILINEAR | RENDER_BGRX;
        render_rect_to_rect(*level0, pyramid->inq_rect(), inq_rect());
        return;
    }
    scale_from(*pyramid->inq_level(level));
}

void ZGeneralPixelMap::render_rect_to_rect(const ZGeneralPixelMap& source, const ZIntRect& s, const ZIntRect& d)
{
    // Corners in 1/256 pixel; a corner that does not fit cannot be rendered.
    const int64_t corners[8] = {s.x0, s.y0, s.x1, s.y1, d.x0, d.y0, d.x1, d.y1};
    bool within_renderer_range = true;
    for (int64_t c : corners) {
        if (c * 256 > INT32_MAX || c * 256 < INT32_MIN) {
            ZGPM_REPORT("ZGeneralPixelMap::render_rect_to_rect() - rectangle beyond the renderer's range");
            return;
        }
        if (c * 256 > WRenderTriangle::max_input_coordinate || c * 256 < -WRenderTriangle::max_input_coordinate)
            within_renderer_range = false;
    }
    ZIntArray source_points(8);
    ZIntArray destination_points(8);
    const int sx[4] = {s.x0, s.x1, s.x1, s.x0};
    const int sy[4] = {s.y0, s.y0, s.y1, s.y1};
    const int dx[4] = {d.x0, d.x1, d.x1, d.x0};
    const int dy[4] = {d.y0, d.y0, d.y1, d.y1};
    for (int i = 0; i < 4; ++i) {
        source_points[2 * i] = sx[i] * 256;
        source_points[2 * i + 1] = sy[i] * 256;
        destination_points[2 * i] = dx[i] * 256;
        destination_points[2 * i + 1] = dy[i] * 256;
    }
    static const int triangle_indices[6] = {0, 1, 2, 2, 3, 0};
    const ZIntArray triangles(6, triangle_indices);
    // The pyramid only reads level 0.
    MipPyramid pyramid(const_cast<ZGeneralPixelMap*>(&source), true, false);

    // Row bands on several threads give the same pixels as one call when
    // - source and destination have the same type (the converting renderer
    //   then picks the sampler render_triangles picks, and both cull with 3);
    // - no triangle is reduced (the source area is at most the destination's),
    //   so every band samples level 0 and none computes a level;
    // - every band starts an even number of rows below the first row drawn:
    //   a single call starts its edges there, and the set-up of a clipped
    //   edge rounds half a row's step to even, which an even number of whole
    //   steps leaves alone.
    const int64_t source_area = (static_cast<int64_t>(s.x1) - s.x0) * (static_cast<int64_t>(s.y1) - s.y0);
    const int64_t destination_area = (static_cast<int64_t>(d.x1) - d.x0) * (static_cast<int64_t>(d.y1) - d.y0);
    const int first = std::max(d.y0, 0);
    const int last = std::min(d.y1, height);
    const int rows = last - first;
    const int threads = std::min({omp_get_max_threads(), max_band_threads, std::max(rows / 16, 1)});
    const bool banded = within_renderer_range && source.pixel_type == pixel_type && is_box_type(pixel_type) &&
                        s.x1 > s.x0 && s.y1 > s.y0 && d.x1 > d.x0 && d.y1 > d.y0 && source_area <= destination_area &&
                        threads > 1 && static_cast<int64_t>(rows) * width >= parallel_sample_threshold;
    if (!banded) {
        render_triangles_converting(pyramid, source_points, destination_points, triangles, 3);
        return;
    }
    std::exception_ptr failure;
    const int bands = std::min(rows / 2, threads * bands_per_thread);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int b = 0; b < bands; ++b) {
        // Band limits as even offsets from the first row drawn, where a
        // single call would start its edges.
        const int begin = band_start(rows, b, bands) & ~1;
        const int end = b + 1 == bands ? rows : band_start(rows, b + 1, bands) & ~1;
        if (begin >= end)
            continue;
        const ZIntRect clip(0, first + begin, width, first + end);
        try {
            render_triangles(pyramid, source_points, destination_points, triangles, clip);
        } catch (...) {
#pragma omp critical(zgpm_render_rect_failure)
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ZGeneralPixelMap::resample_to_fill(const ZGeneralPixelMap& source)
{
    if (width < 1 || height < 1 || source.width < 1 || source.height < 1)
        return;
    const int64_t sw = source.width;
    const int64_t sh = source.height;
    const int64_t w = width;
    const int64_t h = height;
    ZIntRect crop;
    if (sw * h < sh * w) {
        const int64_t ch = sw * h / w;
        const int64_t y0 = (sh - ch) / 2;
        crop = ZIntRect(0, static_cast<int>(y0), static_cast<int>(sw), static_cast<int>(y0 + ch));
    } else {
        const int64_t cw = sh * w / h;
        const int64_t x0 = (sw - cw) / 2;
        crop = ZIntRect(static_cast<int>(x0), 0, static_cast<int>(x0 + cw), static_cast<int>(sh));
    }
    const ZGeneralPixelMap view(source, crop);
    resample_from(&view);
}

// ---- Box reduction -------------------------------------------------------------------------

// The shared body of reduce_box and reduce_box_with_alpha, once the caller
// has checked the pixel type it handles.
static void reduce_whole_boxes(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const ZIntRect& r,
                        int n, bool with_alpha)
{
    if (n < 1 || source.inq_pixel_type() != destination.inq_pixel_type())
        return;
    const int width = destination.inq_width();
    const int height = destination.inq_height();
    if (width < 1 || height < 1 || source.inq_width() < 1 || source.inq_height() < 1)
        return;
    // A source at least one box wide and high keeps every box whole by
    // shifting the last ones back inside; a smaller one averages what it has.
    const bool whole_boxes = source.inq_width() >= n && source.inq_height() >= n;
    const BoxAxis xs = make_box_axis(r.x0, n, width, source.inq_width(), whole_boxes);
    const BoxAxis ys = make_box_axis(r.y0, n, height, source.inq_height(), whole_boxes);
    reduce_boxes_typed(source, destination, xs, ys, 0, 0, n, with_alpha);
}

void ZGeneralPixelMap::reduce_box(const ZGeneralPixelMap& source, const ZIntRect& r, int n)
{
    if (!is_box_type(pixel_type))
        return;
    reduce_whole_boxes(source, *this, r, n, false);
}

void ZGeneralPixelMap::reduce_box_with_alpha(const ZGeneralPixelMap& source, const ZIntRect& r, int n)
{
    if (pixel_type != bgra8 && pixel_type != bgra16)
        return;
    reduce_whole_boxes(source, *this, r, n, true);
}

void ZGeneralPixelMap::reduce_box_area(const ZGeneralPixelMap& source, const ZIntRect& r, int n, int x, int y)
{
    if (n < 1 || source.pixel_type != pixel_type || !is_box_type(pixel_type))
        return;
    if (width < 1 || height < 1 || source.width < 1 || source.height < 1)
        return;
    // The block size is the ceiling of the single-precision quotient.
    const int64_t count_x =
        static_cast<int64_t>(std::ceil(static_cast<float>(r.x1 - static_cast<int64_t>(r.x0)) / static_cast<float>(n)));
    const int64_t count_y =
        static_cast<int64_t>(std::ceil(static_cast<float>(r.y1 - static_cast<int64_t>(r.y0)) / static_cast<float>(n)));
    // Only the part of the block inside this map is written.
    const int64_t bx = x / n;
    const int64_t by = y / n;
    const int64_t i0 = std::max<int64_t>(0, -bx);
    const int64_t j0 = std::max<int64_t>(0, -by);
    const int64_t i1 = std::min<int64_t>(count_x, width - bx);
    const int64_t j1 = std::min<int64_t>(count_y, height - by);
    if (i1 <= i0 || j1 <= j0)
        return;
    const BoxAxis xs = make_box_axis(r.x0 + static_cast<int64_t>(n) * i0, n, static_cast<int>(i1 - i0),
                                     source.width, true);
    const BoxAxis ys = make_box_axis(r.y0 + static_cast<int64_t>(n) * j0, n, static_cast<int>(j1 - j0),
                                     source.height, true);
    reduce_boxes_typed(source, *this, xs, ys, static_cast<int>(bx + i0), static_cast<int>(by + j0), n, false);
}

// ---- Scatter ------------------------------------------------------------------------------

void ZGeneralPixelMap::scatter_pixels(const ZIntRect& r, int amount)
{
    if (amount < 1 || (pixel_type != grey8 && pixel_type != grey16))
        return;
    const ZIntRect area = r.intersected(inq_rect());
    if (area.is_empty())
        return;
    ZGeneralPixelMap copy(area.x1 - area.x0, area.y1 - area.y0, pixel_type);
    copy.copy_area(*this, area, ZIntPoint(0, 0));
    if (pixel_type == grey8)
        scatter_area<uint8_t>(copy, *this, area, amount);
    else
        scatter_area<uint16_t>(copy, *this, area, amount);
}

// ---- Flips and turns ------------------------------------------------------------------------

void ZGeneralPixelMap::flip_vertical()
{
    // Only the pixels of each row move: a view's stride reaches into its
    // parent's other columns, which are not this map's to exchange.
    const size_t row_bytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(bytes_per_pixel);
    if (!data || height < 2 || row_bytes == 0)
        return;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[row_bytes]);
    for (int y = 0; y < height / 2; ++y) {
        uint8_t* a = inq_row(y);
        uint8_t* b = inq_row(height - 1 - y);
        std::memcpy(buffer.get(), a, row_bytes);
        std::memcpy(a, b, row_bytes);
        std::memcpy(b, buffer.get(), row_bytes);
    }
}

void ZGeneralPixelMap::rotate(int mode)
{
    const bool quarter = mode == 0 || mode == 1;
    const int bpp = bytes_per_pixel;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32)
        return;
    if (width < 0 || height < 0)
        return;
    // The turned pixels go into a map of their own first, so that a failed
    // allocation leaves this map as it was.
    ZGeneralPixelMap turned(quarter ? height : width, quarter ? width : height, pixel_type);
    if (data) {
        switch (bpp) {
        case 1:
            turn_pixels<PixelOf<1>::type>(*this, turned, mode);
            break;
        case 2:
            turn_pixels<PixelOf<2>::type>(*this, turned, mode);
            break;
        case 4:
            turn_pixels<PixelOf<4>::type>(*this, turned, mode);
            break;
        case 8:
            turn_pixels<PixelOf<8>::type>(*this, turned, mode);
            break;
        case 16:
            turn_pixels<PixelOf<16>::type>(*this, turned, mode);
            break;
        default:
            turn_pixels<PixelOf<32>::type>(*this, turned, mode);
            break;
        }
    }
    uint8_t* block = turned.data;
    turned.data = nullptr;
    turned.owns_data = false;
    release_block();
    width = turned.width;
    height = turned.height;
    row_stride = turned.row_stride;
    data = block;
    owns_data = true;
}

void ZGeneralPixelMap::apply_orientation(uint16_t code)
{
    switch (code) {
    case 2:
        rotate(2);
        flip_vertical();
        break;
    case 3:
        rotate(2);
        break;
    case 4:
        flip_vertical();
        break;
    case 5:
        rotate(1);
        flip_vertical();
        break;
    case 6:
        rotate(0);
        break;
    case 7:
        rotate(0);
        flip_vertical();
        break;
    case 8:
        rotate(1);
        break;
    default:
        break;
    }
}

void ZGeneralPixelMap::expand_rect_to_level(ZIntRect& r, int level) const
{
    expand_rect_to_level(r, level, width, height);
}

void ZGeneralPixelMap::expand_rect_to_level(ZIntRect& r, int level, int width, int height)
{
    if (r.is_empty())
        return;
    const int64_t s = int64_t(1) << std::clamp(level, 0, 31);
    const int64_t mask = ~(s - 1);
    // Rounding down by the mask goes toward minus infinity for negative
    // values too; 64 bits keep the far corners from wrapping round.
    const int64_t x0 = static_cast<int64_t>(r.x0) & mask;
    const int64_t y0 = static_cast<int64_t>(r.y0) & mask;
    // A rectangle beyond the map's far edge keeps sorted corners.
    const int64_t x1 = std::max(std::min<int64_t>((static_cast<int64_t>(r.x1) + s - 1) & mask, width), x0);
    const int64_t y1 = std::max(std::min<int64_t>((static_cast<int64_t>(r.y1) + s - 1) & mask, height), y0);
    r = ZIntRect(static_cast<int>(std::max<int64_t>(x0, INT_MIN)), static_cast<int>(std::max<int64_t>(y0, INT_MIN)),
                 static_cast<int>(x1), static_cast<int>(y1));
}
