#include "operations/advanced/denoise/NonLocalMeans.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/advanced/denoise/FloatImageRowKernel.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

// ---- Scratch images ----------------------------------------------------------------------------------

namespace {

// Images kept between runs of the filter: a fresh large buffer costs a page
// fault per 4 KB on first touch, which on tiles of a million pixels weighs
// as much as the filtering. Taken and given back under a lock (runners of
// one run take theirs at the same time).
template <class T>
class ScratchPool {
public:
    static ScratchPool& instance()
    {
        static ScratchPool pool;
        return pool;
    }

    // An image of w x h, contents undefined. Kept images of other sizes
    // (an earlier tile shape) are dropped when the new one would pass the cap.
    CpuFloatPixelMapType<T> take(int w, int h)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            for (size_t i = 0; i < kept.size(); ++i)
                if (kept[i].inq_width() == w && kept[i].inq_height() == h) {
                    CpuFloatPixelMapType<T> image = kept[i];
                    kept_bytes -= bytes_of(image);
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                    return image;
                }
            if (kept_bytes + bytes_of(w, h) > cap_bytes) {
                kept.clear();
                kept_bytes = 0;
            }
        }
        CpuFloatPixelMapType<T> image;
        image.allocate(w, h);
        return image;
    }
    void give(CpuFloatPixelMapType<T>& image)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!image.is_empty() && image.inq_reference_count() == 1 && kept_bytes + bytes_of(image) <= cap_bytes) {
            kept.push_back(image);
            kept_bytes += bytes_of(image);
        }
        image.release();
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        kept.clear();
        kept_bytes = 0;
    }

private:
    // What the pool holds at most: a million-pixel tile's working set on
    // eight bands and a little more.
    static constexpr size_t cap_bytes = size_t(1) << 30;

    static size_t bytes_of(int w, int h) { return sizeof(T) * 4 * static_cast<size_t>(w) * static_cast<size_t>(h); }
    static size_t bytes_of(const CpuFloatPixelMapType<T>& image)
    {
        return bytes_of(image.inq_width(), image.inq_height());
    }

    std::mutex lock;
    std::vector<CpuFloatPixelMapType<T>> kept;
    size_t kept_bytes = 0;
};

} // namespace

// ---- Settings and the entry ----------------------------------------------------------------------

void NonLocalMeansSettings::set_parameters(int search, int patch, double luminance_smooth, double chrominance_smooth,
                                           double falloff_value)
{
    search_radius = static_cast<double>(std::max(0, search));
    patch_radius = static_cast<double>(std::max(0, patch));
    strength[0] = 0.4 * luminance_smooth * luminance_smooth;
    strength[1] = 0.4 * chrominance_smooth * chrominance_smooth;
    strength[2] = strength[1];
    falloff = falloff_value;
}

namespace {

// The filter's runner threads (calls on them take turns).
BandRunnerSet& tile_runners()
{
    static BandRunnerSet set;
    return set;
}

// Runners for a threads setting (0: the program's worker count).
int runner_count(int threads)
{
    return threads > 0 ? std::min(threads, BandRunnerSet::max_bands) : inq_worker_count();
}

// f(y0, y1) over bands of rows 0 .. rows - 1 on the runners: a few bands a
// runner, taken by whichever is free. For copies and conversions whose
// result does not depend on the cuts.
template <class F>
void on_row_bands(int rows, int threads, F&& f)
{
    const int runners = runner_count(threads);
    tile_runners().run_claimed_bands(ZIntRect(0, 0, 1, rows), std::min(rows, 4 * runners), runners,
                                     [&](const ZIntRect& band, int) { f(band.y0, band.y1); });
}

// Copies the fourth channel of the area of source (its top-left at from)
// into target at to, w x h pixels; both maps of one BGRA type.
void copy_alpha(const ZGeneralPixelMap& source, ZIntPoint from, ZGeneralPixelMap& target, ZIntPoint to, int w, int h)
{
    const int bpp = source.inq_bytes_per_pixel();
    const int bpc = bpp / 4;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = source.inq_row(from.y + y) + static_cast<std::ptrdiff_t>(from.x) * bpp + 3 * bpc;
        uint8_t* d = target.inq_row(to.y + y) + static_cast<std::ptrdiff_t>(to.x) * bpp + 3 * bpc;
        for (int x = 0; x < w; ++x)
            std::memcpy(d + static_cast<std::ptrdiff_t>(x) * bpp, s + static_cast<std::ptrdiff_t>(x) * bpp,
                        static_cast<size_t>(bpc));
    }
}

} // namespace

bool NonLocalMeansSettings::apply(const ZGeneralPixelMap* input, const ZIntRect& wanted, ZGeneralPixelMap* output,
                                  ZIntPoint destination)
{
    if (!input || !output)
        return true;
    // Only the part of the area inside the input can be read; an area of no
    // pixels writes nothing.
    ZIntRect area = wanted;
    area.intersect(input->inq_rect());
    if (area.is_empty())
        return true;
    destination.x += area.x0 - wanted.x0;
    destination.y += area.y0 - wanted.y0;
    const int aw = area.x1 - area.x0, ah = area.y1 - area.y0;

    if (search_radius <= 0.0) {
        output->copy_area(*input, area, destination);
        return true;
    }
    search_radius = std::max(1.0, search_radius);
    patch_radius = std::max(1.0, patch_radius);
    const int R = static_cast<int>(search_radius);
    const int P = static_cast<int>(patch_radius);
    const int m = R + P;

    ZIntRect needed = area;
    needed.inflate(m);
    ZIntRect have = needed;
    have.intersect(input->inq_rect());

    // The needed area's rows in float: every row is the input row it
    // mirrors to, its columns mirrored likewise, folded back and forth as
    // often as the margin needs (a margin wider than the picture still reads
    // only picture pixels). The values are those of the float image made
    // from the pixel map.
    using Image = CpuFloatPixelMapType<float>;
    const int nw = needed.x1 - needed.x0, nh = needed.y1 - needed.y0;
    const int hw = have.x1 - have.x0, hh = have.y1 - have.y0;
    const int copy_x = have.x0 - needed.x0;
    const int in_type = input->inq_pixel_type();
    const int bpp = input->inq_bytes_per_pixel();
    auto input_row = [&](int j, Image& row) {
        if (row.is_empty())
            row.allocate(nw, 1);
        float* d = row.inq_row(0);
        const int y = have.y0 + Image::mirrored_index(needed.y0 + j - have.y0, 0, hh - 1);
        cv::Mat copy(1, hw, CV_32FC4, d + 4 * copy_x);
        if (in_type == bgra8 || in_type == bgra16) {
            const cv::Mat pixels(1, hw, in_type == bgra8 ? CV_8UC4 : CV_16UC4,
                                 input->inq_row(y) + static_cast<std::ptrdiff_t>(have.x0) * bpp);
            pixels.convertTo(copy, CV_32FC4, in_type == bgra8 ? 1.0 : Image::gain16 * 255.0);
        } else {
            copy = cv::Scalar::all(0);
        }
        for (int i = 0; i < nw; ++i) {
            if (i == copy_x) {
                i = copy_x + hw - 1;
                continue;
            }
            const int k = copy_x + Image::mirrored_index(i - copy_x, 0, hw - 1);
            std::memcpy(d + 4 * i, d + 4 * k, 4 * sizeof(float));
        }
    };

    // Every tile, as it is done, into a pixel map of the output's type with
    // the input's alpha.
    const int type = output->inq_pixel_type();
    ZGeneralPixelMap converted(aw, ah, type);
    auto tile_done = [&](const Image& tile, const ZIntRect& r) {
        ZGeneralPixelMap converted_tile(converted, r);
        tile.to_pixel_map(converted_tile, type, 1.0, 0.0);
        copy_alpha(*input, ZIntPoint(area.x0 + r.x0, area.y0 + r.y0), converted, ZIntPoint(r.x0, r.y0), r.x1 - r.x0,
                   r.y1 - r.y0);
    };

    NonLocalMeans<float> filter(false);
    filter.is_cancelled = is_cancelled;
    filter.on_progress = on_progress;
    filter.threads = threads;
    if (!filter.filter_rows(nw, nh, input_row, R, P, strength, falloff, tile_done))
        return false;
    filter.release_result();
    output->copy_from_at(converted, destination);
    return true;
}

template <class T>
void NonLocalMeans<T>::release_scratch()
{
    ScratchPool<T>::instance().clear();
}

template <class T>
NonLocalMeans<T>::NonLocalMeans(bool centre_from_max) : centre_from_max(centre_from_max)
{
}

template <class T>
void NonLocalMeans<T>::make_offsets(int R, std::vector<int>& offset_a, std::vector<int>& offset_b)
{
    offset_a.clear();
    offset_b.clear();
    offset_a.reserve(static_cast<size_t>(4 * (R + 1) * (R + 1)));
    offset_b.reserve(offset_a.capacity());
    for (int a = -R; a <= R; ++a)
        for (int b = -R; b <= 0; ++b)
            if ((a < 0 || b != 0) && a * a + b * b <= R * R) {
                offset_a.push_back(a);
                offset_b.push_back(b);
            }
}

template <class T>
CpuFloatPixelMapType<T> NonLocalMeans<T>::make_patch_kernel(int P, double falloff)
{
    Image k(2 * P + 1, 1, ZF_Pixel());
    T* row = k.inq_row(0);
    for (int i = 1; i <= P; ++i) {
        const double v = 1.0 / std::pow(2.0 * i + 1.0, falloff);
        for (int t = -i; t <= i; ++t)
            for (int c = 0; c < 3; ++c)
                row[4 * (t + P) + c] = static_cast<T>(static_cast<double>(row[4 * (t + P) + c]) + v);
    }
    const ZF_Pixel top = k.inq_max();
    const double limit[3] = {kernel_threshold * top.blue, kernel_threshold * top.green, kernel_threshold * top.red};
    for (int x = 0; x < 2 * P + 1; ++x)
        for (int c = 0; c < 3; ++c)
            if (static_cast<double>(row[4 * x + c]) < limit[c])
                row[4 * x + c] = 0;
    k.normalise();
    return k;
}

template <class T>
std::vector<SparseCpuFloatPixelMapType<T>> NonLocalMeans<T>::make_scaled_kernels(int P, double falloff,
                                                                                 const double strength[3])
{
    const Image k = make_patch_kernel(P, falloff);
    Image vertical(1, 2 * P + 1, ZF_Pixel());
    vertical = 1.0;
    k.transpose(vertical);
    std::vector<Kernel> kernels{Kernel(k), Kernel(vertical)};
    double sigma[3];
    for (int c = 0; c < 3; ++c)
        sigma[c] = std::sqrt(distance_scale) / (strength[c] + 1e-10) / 255.0;
    for (Kernel& kernel : kernels)
        kernel.scale(sigma[0], sigma[1], sigma[2]);
    return kernels;
}

// ---- Row loops of a tile ------------------------------------------------------------------------------
//
// One channel at a time, one value per pixel. The sums are those of the
// sparse patch kernels and of the accumulation the filter always did:
// single-precision products summed in double from 0 in the taps' order,
// stored as float; weight sums in double, stored as float after each offset.

namespace {

// d = (p - q)^2 in single precision.
FLOAT_IMAGE_ROW_KERNEL void squared_differences(const float* __restrict p, const float* __restrict q,
                                                float* __restrict d, int n)
{
    for (int i = 0; i < n; ++i) {
        const float e = p[i] - q[i];
        d[i] = e * e;
    }
}

// out[x] = sum over taps j of value[j] x rows[j][x]: a pass of the patch
// kernel, rows[j] the tap's source shifted along the row or down the column.
FLOAT_IMAGE_ROW_KERNEL void filter_taps(const float* const* rows, const float* value, int taps,
                                        float* __restrict out, int n)
{
    // Eight pixels at a time, their sums held in registers over all taps.
    using Floats = float __attribute__((vector_size(16)));
    using Doubles = double __attribute__((vector_size(32)));
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        Doubles low{}, high{};
        for (int j = 0; j < taps; ++j) {
            Floats p0, p1;
            std::memcpy(&p0, rows[j] + x, sizeof p0);
            std::memcpy(&p1, rows[j] + x + 4, sizeof p1);
            low += __builtin_convertvector(value[j] * p0, Doubles);
            high += __builtin_convertvector(value[j] * p1, Doubles);
        }
        const Floats f0 = __builtin_convertvector(low, Floats), f1 = __builtin_convertvector(high, Floats);
        std::memcpy(out + x, &f0, sizeof f0);
        std::memcpy(out + x + 4, &f1, sizeof f1);
    }
    for (; x < n; ++x) {
        double sum = 0;
        for (int j = 0; j < taps; ++j)
            sum += static_cast<double>(value[j] * rows[j][x]);
        out[x] = static_cast<float>(sum);
    }
}

// exp(-d / scale) rounded to float, with the bits of the library's exp:
// e^t = 2^k e^r, |r| <= ln 2 / 2, e^r by its Taylor series to r^12 (error
// below 2^-48 of the value, far below float's step of 2^-24), t taken as
// -d times 1 / scale (below 2^-44 from the quotient the library is given,
// as |t| <= 110). Where the value lies so near a midpoint between two
// floats that these errors (or the library's own, half a double step)
// could decide the rounding, which its interval of 2^-40 either way tells,
// the library's exp is called instead.
FLOAT_IMAGE_ROW_KERNEL void weights_of_distances(const float* distance, float* weight, int n, double scale)
{
    using Doubles = double __attribute__((vector_size(32)));
    using Bits = int64_t __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(16)));
    using Masks = int32_t __attribute__((vector_size(16)));
    constexpr double inv_ln2 = 0x1.71547652b82fep0;
    constexpr double ln2_hi = 0x1.62e42fee00000p-1; // exact times k for |k| < 2^11
    constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
    constexpr double shifter = 0x1.8p52;            // rounds to an integer held in the low bits
    constexpr double below = 1.0 - 0x1p-40, above = 1.0 + 0x1p-40;
    constexpr double c[13] = {1.0,
                              1.0,
                              1.0 / 2,
                              1.0 / 6,
                              1.0 / 24,
                              1.0 / 120,
                              1.0 / 720,
                              1.0 / 5040,
                              1.0 / 40320,
                              1.0 / 362880,
                              1.0 / 3628800,
                              1.0 / 39916800,
                              1.0 / 479001600};
    const double inv_scale = 1.0 / scale;
    auto library = [scale](float d) { return static_cast<float>(std::exp(-static_cast<double>(d) / scale)); };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats d;
        std::memcpy(&d, distance + i, sizeof d);
        Doubles t = -__builtin_convertvector(d, Doubles) * inv_scale;
        // Below e^-110 every float result is 0.
        t = t < -110.0 ? Doubles{} - 110.0 : t;
        Doubles kd = t * inv_ln2 + shifter;
        const Bits k_bits = (Bits)kd; // the same bits
        kd -= shifter;
        const Doubles r = (t - kd * ln2_hi) - kd * ln2_lo;
        // In Estrin's order: short chains of dependent steps.
        const Doubles r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const Doubles q01 = c[0] + c[1] * r, q23 = c[2] + c[3] * r, q45 = c[4] + c[5] * r;
        const Doubles q67 = c[6] + c[7] * r, q89 = c[8] + c[9] * r, q1011 = c[10] + c[11] * r;
        const Doubles q03 = q01 + q23 * r2, q47 = q45 + q67 * r2, q811 = q89 + q1011 * r2;
        const Doubles q = (q03 + q47 * r4) + (q811 + c[12] * r4) * r8;
        // 2^k: k sits in the low bits of k_bits, the shifter's high bits
        // shift out.
        const Bits two_k_bits = (k_bits + 1023) << 52;
        const Doubles e = q * (Doubles)two_k_bits;
        const Floats lo = __builtin_convertvector(e * below, Floats);
        const Floats hi = __builtin_convertvector(e * above, Floats);
        const Masks unsure = lo != hi;
        // d is kept: distance and weight may be the same row.
        std::memcpy(weight + i, &lo, sizeof lo);
        if (unsure[0] | unsure[1] | unsure[2] | unsure[3])
            for (int j = 0; j < 4; ++j)
                if (unsure[j])
                    weight[i + j] = library(d[j]);
    }
    for (; i < n; ++i)
        weight[i] = library(distance[i]);
}

// The contributions of one offset to one row of sums: the pixel's own
// weight wp with its partner's value vp, and the partner's weight wq with
// the value vq on the far side. A group's first offset writes the sums.
template <bool first>
inline __attribute__((always_inline)) void accumulate(const float* __restrict wp, const float* __restrict wq,
                                                      const float* __restrict vp, const float* __restrict vq,
                                                      float* __restrict sw, float* __restrict sv, int n)
{
    for (int i = 0; i < n; ++i) {
        const float w1 = wp[i], w2 = wq[i];
        const double old_w = first ? 0.0 : static_cast<double>(sw[i]);
        const double old_v = first ? 0.0 : static_cast<double>(sv[i]);
        sw[i] = static_cast<float>(old_w + static_cast<double>(w1) + w2);
        sv[i] = static_cast<float>(old_v + static_cast<double>(w1) * vp[i] + static_cast<double>(w2) * vq[i]);
    }
}

FLOAT_IMAGE_ROW_KERNEL void accumulate_first(const float* wp, const float* wq, const float* vp, const float* vq,
                                             float* sw, float* sv, int n)
{
    accumulate<true>(wp, wq, vp, vq, sw, sv, n);
}

FLOAT_IMAGE_ROW_KERNEL void accumulate_more(const float* wp, const float* wq, const float* vp, const float* vq,
                                            float* sw, float* sv, int n)
{
    accumulate<false>(wp, wq, vp, vq, sw, sv, n);
}

// t = t + s in single precision; the first sums are added to 0 (which
// turns -0 into 0), so t needs no clearing.
FLOAT_IMAGE_ROW_KERNEL void add_into(float* __restrict t, const float* __restrict s, int n, bool first)
{
    if (first) {
        for (int i = 0; i < n; ++i)
            t[i] = 0.0f + s[i];
    } else {
        for (int i = 0; i < n; ++i)
            t[i] = t[i] + s[i];
    }
}

// m = max(m, a, b).
FLOAT_IMAGE_ROW_KERNEL void keep_largest(float* __restrict m, const float* __restrict a, const float* __restrict b,
                                         int n)
{
    for (int i = 0; i < n; ++i)
        m[i] = std::max({m[i], a[i], b[i]});
}

// Cuts n into the fewest parts of at most most each, as even as can be.
std::vector<int> even_cuts(int n, int most)
{
    const int parts = std::max(1, (n + most - 1) / most);
    std::vector<int> cuts(static_cast<size_t>(parts) + 1);
    for (int i = 0; i <= parts; ++i)
        cuts[static_cast<size_t>(i)] = static_cast<int>(static_cast<long long>(i) * n / parts);
    return cuts;
}

} // namespace

// Working rows of one runner, reused for all its tiles. Rows of width
// stride, the weights and first pass with the partner's reach added.
template <class T>
struct NonLocalMeans<T>::TileScratch {
    int stride = 0;
    std::vector<T> squared;      // one row of squared differences
    std::vector<T> first_pass;   // rows of the pass along rows
    std::vector<T> weights;      // rows of weights
    std::vector<T> group_weight; // the current group's sums
    std::vector<T> group_value;
    std::vector<T> weight_total; // the sums over the groups so far
    std::vector<T> value_total;
    std::vector<T> largest;      // the largest weights (centre_from_max)
    std::vector<const T*> row_sources; // the squared row shifted by each tap
    std::vector<const T*> column_rows;
};

// ---- The filter -------------------------------------------------------------------------------------

template <class T>
bool NonLocalMeans<T>::denoise(const Image& input, Image& output, int search, int patch, double strength_y,
                               double strength_cb, double strength_cr, double falloff)
{
    const double strengths[3] = {strength_y, strength_cb, strength_cr};
    const bool done = filter_rows(
        input.inq_width(), input.inq_height(), [&](int y, Image& row) { row.set_sub_image(input, y, y + 1, 0, Wp); },
        search, patch, strengths, falloff, nullptr);
    if (!done || W <= 0 || H <= 0)
        return done;
    on_row_bands(H, threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const T* s = result.inq_row(y);
            T* d = output.inq_row(y);
            for (int i = 0; i < 4 * W; i += 4) {
                d[i] = s[i];
                d[i + 1] = s[i + 1];
                d[i + 2] = s[i + 2];
            }
        }
    });
    ScratchPool<T>::instance().give(result);
    return true;
}

template <class T>
bool NonLocalMeans<T>::filter_rows(int width, int height, const std::function<void(int, Image&)>& input_row,
                                   int search, int patch, const double strength[3], double falloff,
                                   const std::function<void(const Image&, const ZIntRect&)>& tile_done)
{
    static_assert(std::is_same<T, float>::value, "only the float filter is built");
    R = search;
    P = patch;
    Wp = width;
    Hp = height;
    W = Wp - 2 * (R + P);
    H = Hp - 2 * (R + P);
    cancelled = false;
    finished_tile = tile_done;
    if (W <= 0 || H <= 0)
        return true;

    const std::vector<Kernel> kernels = make_scaled_kernels(P, falloff, strength);
    const Kernel& along_row = kernels[0];
    const Kernel& down_column = kernels[1];
    row_taps.clear();
    column_taps.clear();
    for (int c = 0; c < 3; ++c) {
        row_values[c].clear();
        column_values[c].clear();
    }
    // Both kernels are odd-sided and centred: a tap's shift is its offset.
    for (int e = 0; e < along_row.inq_count(); ++e) {
        row_taps.push_back(along_row.inq_column_offset(e));
        for (int c = 0; c < 3; ++c)
            row_values[c].push_back(along_row.inq_value(e, c));
    }
    for (int e = 0; e < down_column.inq_count(); ++e) {
        column_taps.push_back(down_column.inq_row_offset(e));
        for (int c = 0; c < 3; ++c)
            column_values[c].push_back(down_column.inq_value(e, c));
    }

    // The input in Y, Cb, Cr, one plane per channel, made on row bands.
    ScratchPool<T>& pool = ScratchPool<T>::instance();
    const int quarter = (Wp + 3) / 4;
    planes = pool.take(quarter, 3 * Hp);
    on_row_bands(Hp, threads, [&](int y0, int y1) {
        Image in_row, ycbcr;
        ycbcr.allocate(Wp, 1);
        for (int y = y0; y < y1; ++y) {
            input_row(y, in_row);
            in_row.to_ycbcr(ycbcr);
            const T* s = ycbcr.inq_row(0);
            for (int c = 0; c < 3; ++c) {
                T* d = planes.inq_row(c * Hp + y);
                for (int x = 0; x < Wp; ++x)
                    d[x] = s[4 * x + c];
            }
        }
    });

    std::vector<int> offset_a, offset_b;
    make_offsets(R, offset_a, offset_b);
    result = pool.take(W, H);
    if (!offset_a.empty())
        MainLoop(offset_a.data(), offset_b.data(), 0, static_cast<int>(offset_a.size()) - 1);
    pool.give(planes);
    finished_tile = nullptr;
    if (cancelled) {
        pool.give(result);
        return false;
    }
    return true;
}

template <class T>
void NonLocalMeans<T>::MainLoop(int* offset_a, int* offset_b, int first, int last)
{
    offsets_a = offset_a;
    offsets_b = offset_b;
    first_offset = first;
    offsets_total = last - first + 1;
    // The groups are the bands the offsets would make on the workers: the
    // sums' rounding is that of the worker count, whatever cuts the tiles.
    const int groups =
        centre_from_max ? 1 : std::min({inq_worker_count(), offsets_total, BandRunnerSet::max_bands});
    group_ends.clear();
    for (int g = 0; g < groups; ++g)
        group_ends.push_back(first + BandRunnerSet::inq_band(ZIntRect(0, 0, 1, offsets_total), g, groups).y1);
    tile_rows = even_cuts(H, cancel_rows);
    tile_cols = even_cuts(W, tile_columns);
    const int tiles = static_cast<int>((tile_rows.size() - 1) * (tile_cols.size() - 1));
    units_done = 0;
    units_total = static_cast<long long>(tiles) * 3 * offsets_total;
    offsets_told = 0;

    const int runners = std::min(runner_count(threads), tiles);
    std::vector<TileScratch> scratch(static_cast<size_t>(std::max(runners, 1)));
    tile_runners().run_claimed_bands(ZIntRect(0, 0, 1, tiles), tiles, runners, [&](const ZIntRect& band, int slot) {
        if (!cancelled)
            run_tile(band.y0, scratch[static_cast<size_t>(slot)]);
    });
}

template <class T>
void NonLocalMeans<T>::weights_of(const T* distances, T* weights, int n)
{
    weights_of_distances(distances, weights, n, distance_scale);
}

template <class T>
void NonLocalMeans<T>::release_result()
{
    ScratchPool<T>::instance().give(result);
}

template <class T>
bool NonLocalMeans<T>::stopped()
{
    if (!cancelled && is_cancelled && is_cancelled())
        cancelled = true;
    return cancelled.load();
}

template <class T>
void NonLocalMeans<T>::unit_done()
{
    // Under the lock, so that the fractions told never go back; told in
    // whole offsets' worth of the tiles' work.
    std::lock_guard<std::mutex> hold(progress_mutex);
    ++units_done;
    const long long offsets = units_done * offsets_total / units_total;
    if (offsets > offsets_told) {
        offsets_told = offsets;
        if (on_progress)
            on_progress(static_cast<double>(offsets) / static_cast<double>(offsets_total));
    }
}

template <class T>
void NonLocalMeans<T>::run_tile(int tile, TileScratch& s)
{
    const int n_cols = static_cast<int>(tile_cols.size()) - 1;
    const int r0 = tile_rows[static_cast<size_t>(tile / n_cols)], r1 = tile_rows[static_cast<size_t>(tile / n_cols + 1)];
    const int c0 = tile_cols[static_cast<size_t>(tile % n_cols)], c1 = tile_cols[static_cast<size_t>(tile % n_cols + 1)];
    const int th = r1 - r0, tw = c1 - c0;
    const int m = R + P;
    // Widest reach: R more columns and rows for the partner, P on each side
    // for the patch.
    const int stride = tw + R + 2 * P;
    const size_t sums = static_cast<size_t>(th) * static_cast<size_t>(tw);
    s.stride = stride;
    s.squared.resize(static_cast<size_t>(stride));
    s.first_pass.resize(static_cast<size_t>(th + R + 2 * P) * static_cast<size_t>(stride));
    s.weights.resize(static_cast<size_t>(th + R) * static_cast<size_t>(stride));
    s.group_weight.resize(sums);
    s.group_value.resize(sums);
    s.weight_total.resize(sums);
    s.value_total.resize(sums);
    if (centre_from_max)
        s.largest.resize(sums);
    s.column_rows.resize(column_taps.size());
    s.row_sources.resize(row_taps.size());
    for (size_t e = 0; e < row_taps.size(); ++e)
        s.row_sources[e] = s.squared.data() + P + row_taps[e];
    const int row_count = static_cast<int>(row_taps.size());
    const int column_count = static_cast<int>(column_taps.size());

    for (int c = 0; c < 3; ++c) {
        auto plane = [&](int y) -> const T* { return planes.inq_row(c * Hp + y); };
        if (centre_from_max)
            std::fill(s.largest.begin(), s.largest.end(), T(0));
        int j = first_offset;
        for (const int group_end : group_ends) {
            for (const int group_start = j; j < group_end; ++j) {
                const int a = offsets_a[j], b = offsets_b[j];
                // Weights at rows wy0 .. wy1 - 1 and columns wx0 .. wx0 + wn - 1
                // (padded coordinates): the tile's pixels and their partners.
                const int wy0 = m + r0 + std::min(a, 0), wy1 = m + r1 + std::max(a, 0);
                const int wx0 = m + c0, wn = tw - b;
                const int fy0 = wy0 - P;
                if (stopped())
                    return;
                for (int y = fy0; y < wy1 + P; ++y) {
                    squared_differences(plane(y) + wx0 - P, plane(y - a) + wx0 - P + b, s.squared.data(), wn + 2 * P);
                    filter_taps(s.row_sources.data(), row_values[c].data(), row_count,
                                s.first_pass.data() + static_cast<size_t>(y - fy0) * stride, wn);
                }
                if (stopped())
                    return;
                for (int y = wy0; y < wy1; ++y) {
                    for (int e = 0; e < column_count; ++e)
                        s.column_rows[static_cast<size_t>(e)] =
                            s.first_pass.data() + static_cast<size_t>(y + column_taps[static_cast<size_t>(e)] - fy0) * stride;
                    T* w = s.weights.data() + static_cast<size_t>(y - wy0) * stride;
                    filter_taps(s.column_rows.data(), column_values[c].data(), column_count, w, wn);
                    weights_of(w, w, wn);
                }
                if (stopped())
                    return;
                const bool opens = j == group_start;
                for (int r = r0; r < r1; ++r) {
                    const int py = m + r;
                    const T* wp = s.weights.data() + static_cast<size_t>(py - wy0) * stride;
                    const T* wq = s.weights.data() + static_cast<size_t>(py + a - wy0) * stride - b;
                    const T* vp = plane(py - a) + m + b + c0;
                    const T* vq = plane(py + a) + m - b + c0;
                    T* sw = s.group_weight.data() + static_cast<size_t>(r - r0) * tw;
                    T* sv = s.group_value.data() + static_cast<size_t>(r - r0) * tw;
                    if (opens)
                        accumulate_first(wp, wq, vp, vq, sw, sv, tw);
                    else
                        accumulate_more(wp, wq, vp, vq, sw, sv, tw);
                    if (centre_from_max)
                        keep_largest(s.largest.data() + static_cast<size_t>(r - r0) * tw, wp, wq, tw);
                }
                unit_done();
            }
            const bool first_group = group_end == group_ends.front();
            add_into(s.weight_total.data(), s.group_weight.data(), static_cast<int>(sums), first_group);
            add_into(s.value_total.data(), s.group_value.data(), static_cast<int>(sums), first_group);
        }
        // The centre pixel's own weight, then the weighted mean.
        for (int r = r0; r < r1; ++r) {
            T* sw = s.weight_total.data() + static_cast<size_t>(r - r0) * tw;
            T* sv = s.value_total.data() + static_cast<size_t>(r - r0) * tw;
            const T* mw = centre_from_max ? s.largest.data() + static_cast<size_t>(r - r0) * tw : nullptr;
            const T* in = plane(m + r) + m + c0;
            T* out = result.inq_row(r) + 4 * c0 + c;
            for (int x = 0; x < tw; ++x) {
                const T w0 = centre_from_max ? mw[x] : static_cast<T>(centre_share) * sw[x];
                sv[x] += w0 * in[x];
                sw[x] += w0;
                out[4 * x] = sw[x] > 0 ? sv[x] / sw[x] : in[x];
            }
        }
    }
    // Back to B, G, R.
    Image view;
    view.set_sub_image(result, r0, r1, c0, c1);
    view.from_ycbcr(view);
    if (finished_tile)
        finished_tile(view, ZIntRect(c0, r0, c1, r1));
}

template class NonLocalMeans<float>;
