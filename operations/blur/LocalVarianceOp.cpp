/*
 * Measures how strongly the picture varies around each pixel. The kernel works in four passes
 * along single lines: two give the weighted local mean, two average the deviation of the samples
 * from it, and the last scales the result into the output. When all weights are equal and no
 * samples are skipped, box_variance can do the same passes with running sums. The operation
 * creates the kernel for the input's depth and layout, rebuilds its weights in compute_area when a
 * setting or the level has changed, and then runs it. Since two windows follow one another, a
 * pixel depends on input up to two half widths away.
 */
#include "operations/blur/LocalVarianceOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace blur_ops;

namespace {

// A window along a line: the first sample, and how many are taken.
struct Window {
    // Position in the picture, not relative to the centre.
    int first;
    int count;
};

// Clips the window [p - n, p + n] to 0 .. last and counts every s-th sample from its start. With n
// = 5, s = 2 and last = 99, p = 2 gives 0, 2, 4, 6, and p = 50 gives 45, 47 and so on up to 55.
// The centre itself is thus not always sampled.
inline Window window_at(int p, int last, int n, int s)
{
    const int first = p - std::min(p, n);
    const int end = std::min(last, p + n);
    return Window{first, end < first ? 0 : (end - first) / s + 1};
}

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

template <class T>
void LocalVarianceInternalTyped<T>::make_weights(float r, float quality, float falloff)
{
    // Written as a negation so that NaN is caught together with zero and negative radii.
    if (!(r > 0.00001f))
        r = 0.00001f;
    // Bounds the weight table to 200001 entries.
    r = std::min(r, 1.0e5f);
    radius = r;
    const int n = std::max(1, static_cast<int>(std::ceil(r)));
    half_width = n;
    // Quality 0 divides by 2 and quality 1 by 64. With n = 100 and quality 0.25 the divisor is
    // 17.5, so every fifth sample is used.
    const float divisor = (1.0f - quality) * 2.0f + quality * 64.0f;
    step = static_cast<int>(std::max(1.0f, static_cast<float>(n) / divisor));
    // The sum the finished weights aim at; it shrinks as the window grows.
    double h = 90000.0 / n;
    // 16-bit channels with very small windows get a hundredth of that: 450 in place of 45000 for n
    // = 2.
    if (sizeof(T) == 2 && n < 4)
        h = 90000.0 / 100.0 / n;
    const int count = 2 * n + 1;
    std::vector<double> raw(static_cast<size_t>(count), 0.0);
    // A stored kernel type outside the three shapes is read as the nearest.
    switch (std::clamp(kernel_type, 0, 2)) {
    // The curve falls to exp(-1.5), about 0.22 of the peak, at a distance of r.
    case gaussian:
        for (int i = 0; i < count; ++i) {
            const double d = i - n;
            raw[static_cast<size_t>(i)] =
                std::trunc(std::exp(-1.5 * d * d / static_cast<double>(r * r)) * (h / n * 0.3));
        }
        break;
    // Equal weights, the shape that can take the running-sum path.
    case square:
        for (int i = 0; i < count; ++i)
            raw[static_cast<size_t>(i)] = std::trunc(h / count);
        break;
    default:
        // Stacks boxes of half width 1 to n, so the centre collects all of them and the ends only
        // the widest. With n = 2, falloff 1 and h = 45000 the boxes add 15000 and 9000, giving
        // 9000, 24000, 24000, 24000, 9000. A higher falloff favours the narrow boxes and sharpens
        // the peak. The work grows with the square of n, which makes needless rebuilds costly.
        for (int j = 1; j <= n; ++j) {
            const double add = std::trunc(h / std::pow(2.0 * j + 1.0, static_cast<double>(falloff)));
            for (int i = n - j; i <= n + j; ++i)
                raw[static_cast<size_t>(i)] += add;
        }
        break;
    }
    double sum = 0.0;
    for (double w : raw)
        sum += w;
    weights.assign(static_cast<size_t>(count), 0);
    // Avoids a division by zero in the scaling below. The square shape gets here from n = 212 on,
    // where 90000 / (212 * 425) is below 1; its weights then all become 1.
    if (sum <= 0.0) {
        // Every raw weight truncated to 0 (very large radii): a box.
        const int64_t box = std::max<int64_t>(1, static_cast<int64_t>(h / count));
        std::fill(weights.begin(), weights.end(), box);
        return;
    }
    // Scales the weights to add up to about h; the stack above ends as 4500, 12000, 12000, 12000,
    // 4500. Truncation can turn small weights into 0, which is why the passes test their total
    // before dividing.
    for (int i = 0; i < count; ++i)
        weights[static_cast<size_t>(i)] = static_cast<int64_t>(raw[static_cast<size_t>(i)] * h / sum);
}

template <class T>
void LocalVarianceInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position, const ZIntPoint&, int)
{
    // make_weights must have run first; with empty weights the output stays untouched.
    if (input_maps[0] && output_maps[0] && !weights.empty())
        local_variance(*input_maps[0], input_rects[0], *output_maps[0], output_position);
}

// Takes region in input coordinates and writes it with its top left corner at out_pos. Every
// window is clipped to the whole picture and divided by the weights it really used, so borders
// need no padding.
template <class T>
void LocalVarianceInternalTyped<T>::local_variance(const ZGeneralPixelMap& in, const ZIntRect& region,
                                                   ZGeneralPixelMap& out, const ZIntPoint& out_pos) const
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    // Other layouts are left unwritten.
    if (layout != 1 && layout != 3)
        return;
    // Layout 3 stores four values a pixel, of which three are processed; the fourth is not
    // written. The intermediate buffers are packed with nc values a pixel.
    const int nc = layout == 3 ? 3 : 1;
    const int ps = layout == 3 ? 4 : 1;
    const int n = half_width;
    const int s = std::max(1, step);
    const int W = in.inq_width();
    const int H = in.inq_height();
    const ZIntRect map(0, 0, W, H);
    // Worked out backwards from the output: pass 4 needs n more columns (c), pass 3 n more rows
    // (b), and pass 2 again n more columns (a). For a region 100 to 164 both ways and n = 5, a
    // covers columns 90 to 174 and rows 95 to 169. Pass 1 itself reads up to n rows beyond a.
    ZIntRect a(region.x0 - 2 * n, region.y0 - n, region.x1 + 2 * n, region.y1 + n);
    ZIntRect b(region.x0 - n, region.y0 - n, region.x1 + n, region.y1 + n);
    ZIntRect c(region.x0 - n, region.y0, region.x1 + n, region.y1);
    a.intersect(map);
    b.intersect(map);
    c.intersect(map);
    if (c.is_empty() || region.is_empty())
        return;
    // Running sums need every sample of the window, hence step 1, and one common weight. That
    // weight must be positive because box_variance divides without testing its total.
    if (use_running_sums && s == 1 &&
        std::all_of(weights.begin(), weights.end(), [&](int64_t v) { return v == weights[0] && v > 0; })) {
        box_variance(in, region, out, out_pos);
        return;
    }
    // Points at the centre weight, so that offsets from -n to n index it directly.
    const int64_t* w = weights.data() + n;
    auto sample = [&](int x, int y, int ch) -> int64_t {
        return reinterpret_cast<const T*>(in.inq_row(y))[static_cast<size_t>(x) * ps + ch];
    };

    // 1. Mean down the columns over a.
    const int aw = a.inq_width();
    std::vector<T> mean1(static_cast<size_t>(aw) * a.inq_height() * nc);
    std::vector<int64_t> acc(static_cast<size_t>(aw) * nc);
    for (int y = a.y0; y < a.y1; ++y) {
        // Clipped to the picture and not to a, because the input has rows outside a.
        const Window win = window_at(y, H - 1, n, s);
        // One accumulator for each column value lets a whole row be added at a time, walking
        // memory in row order.
        std::fill(acc.begin(), acc.end(), 0);
        int64_t total = 0;
        for (int k = 0; k < win.count; ++k) {
            const int q = win.first + k * s;
            const int64_t wt = w[q - y];
            total += wt;
            const T* row = reinterpret_cast<const T*>(in.inq_row(q)) + static_cast<size_t>(a.x0) * ps;
            for (int x = 0; x < aw; ++x)
                for (int ch = 0; ch < nc; ++ch)
                    acc[static_cast<size_t>(x) * nc + ch] += wt * row[static_cast<size_t>(x) * ps + ch];
        }
        T* dst = mean1.data() + static_cast<size_t>(y - a.y0) * aw * nc;
        // If all weights met were 0, the sample itself stands for the mean.
        for (int x = 0; x < aw; ++x)
            for (int ch = 0; ch < nc; ++ch)
                dst[static_cast<size_t>(x) * nc + ch] =
                    static_cast<T>(total > 0 ? acc[static_cast<size_t>(x) * nc + ch] / total : sample(a.x0 + x, y, ch));
    }

    // 2. Mean along the rows over b: the local mean.
    const int bw = b.inq_width();
    std::vector<T> mean(static_cast<size_t>(bw) * b.inq_height() * nc);
    for (int y = b.y0; y < b.y1; ++y) {
        // a and b cover the same rows; only their columns differ.
        const T* src = mean1.data() + static_cast<size_t>(y - a.y0) * aw * nc;
        T* dst = mean.data() + static_cast<size_t>(y - b.y0) * bw * nc;
        for (int x = b.x0; x < b.x1; ++x) {
            const Window win = window_at(x, W - 1, n, s);
            int64_t sums[3] = {0, 0, 0};
            int64_t total = 0;
            for (int k = 0; k < win.count; ++k) {
                const int q = win.first + k * s;
                const int64_t wt = w[q - x];
                total += wt;
                for (int ch = 0; ch < nc; ++ch)
                    sums[ch] += wt * src[static_cast<size_t>(q - a.x0) * nc + ch];
            }
            for (int ch = 0; ch < nc; ++ch)
                dst[static_cast<size_t>(x - b.x0) * nc + ch] =
                    static_cast<T>(total > 0 ? sums[ch] / total : src[static_cast<size_t>(x - a.x0) * nc + ch]);
        }
    }
    // Takes picture coordinates, which must lie within b.
    auto mean_at = [&](int x, int y, int ch) -> int64_t {
        return mean[(static_cast<size_t>(y - b.y0) * bw + (x - b.x0)) * nc + ch];
    };

    // 3. Deviation down the columns over c (64-bit sums: squared 8-bit
    // deviations times the weights pass 2^32).
    const int cw = c.inq_width();
    // Unsigned 32 bits suffice for a stored mean: the largest squared 16-bit deviation, 65535 *
    // 65535, is still below 2^32.
    std::vector<uint32_t> dev(static_cast<size_t>(cw) * c.inq_height() * nc);
    const bool squared = deviation_type != 0;
    for (int y = c.y0; y < c.y1; ++y) {
        const Window win = window_at(y, H - 1, n, s);
        std::fill(acc.begin(), acc.end(), 0);
        int64_t total = 0;
        for (int k = 0; k < win.count; ++k) {
            const int q = win.first + k * s;
            const int64_t wt = w[q - y];
            total += wt;
            for (int x = c.x0; x < c.x1; ++x)
                for (int ch = 0; ch < nc; ++ch) {
                    // Each sample is compared with the mean at its own position, not with the mean
                    // at the output pixel. A smooth slope therefore counts little, while an edge
                    // or fine texture counts a lot.
                    const int64_t d = sample(x, q, ch) - mean_at(x, q, ch);
                    acc[static_cast<size_t>(x - c.x0) * nc + ch] += wt * (squared ? d * d : (d < 0 ? -d : d));
                }
        }
        uint32_t* dst = dev.data() + static_cast<size_t>(y - c.y0) * cw * nc;
        for (int x = 0; x < cw; ++x)
            for (int ch = 0; ch < nc; ++ch)
                dst[static_cast<size_t>(x) * nc + ch] = static_cast<uint32_t>(
                    total > 0 ? acc[static_cast<size_t>(x) * nc + ch] / total : mean_at(c.x0 + x, y, ch));
    }

    // 4. Deviation along the rows over the region, scaled into the output.
    for (int y = region.y0; y < region.y1; ++y) {
        const uint32_t* src = dev.data() + static_cast<size_t>(y - c.y0) * cw * nc;
        T* dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + y - region.y0)) + static_cast<size_t>(out_pos.x) * ps;
        for (int x = region.x0; x < region.x1; ++x) {
            const Window win = window_at(x, W - 1, n, s);
            int64_t sums[3] = {0, 0, 0};
            int64_t total = 0;
            for (int k = 0; k < win.count; ++k) {
                const int q = win.first + k * s;
                const int64_t wt = w[q - x];
                total += wt;
                for (int ch = 0; ch < nc; ++ch)
                    sums[ch] += wt * src[static_cast<size_t>(q - c.x0) * nc + ch];
            }
            T* o = dst + static_cast<size_t>(x - region.x0) * ps;
            for (int ch = 0; ch < nc; ++ch) {
                if (total <= 0) {
                    o[ch] = static_cast<T>(src[static_cast<size_t>(x - c.x0) * nc + ch]);
                } else if (squared) {
                    // Root of the mean square times 3.333: a mean square of 900 gives 30 and then
                    // 99 after truncation. Results above M are held at M.
                    const float q = static_cast<float>(sums[ch]) / static_cast<float>(total);
                    o[ch] = static_cast<T>(std::min<int64_t>(M, static_cast<int64_t>(std::sqrt(q) * 3.333f)));
                } else {
                    // Multiplying by 4 before the division keeps fractions of the mean: a sum of
                    // 10 over a total of 4 gives 10, where dividing first would give 8.
                    o[ch] = static_cast<T>(std::min<int64_t>(M, 4 * sums[ch] / total));
                }
            }
        }
    }
}

// Called by local_variance alone, after it has checked the layout, the rectangles, step 1 and
// equal positive weights; none of that is tested again here. The work for each pixel does not grow
// with the radius once a line's first window is summed.
template <class T>
void LocalVarianceInternalTyped<T>::box_variance(const ZGeneralPixelMap& in, const ZIntRect& region,
                                                 ZGeneralPixelMap& out, const ZIntPoint& out_pos) const
{
    // The four passes of local_variance with one weight wt on every tap of
    // a window [max(0, p - n), min(last, p + n)]: a pass's weighted sum is
    // wt times the plain sum and its total wt times the count, and the
    // plain sums move along a line by one sample in and one out.
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    const int nc = layout == 3 ? 3 : 1;
    const int ps = layout == 3 ? 4 : 1;
    const int n = half_width;
    const int64_t wt = weights[0];
    const int W = in.inq_width();
    const int H = in.inq_height();
    const ZIntRect map(0, 0, W, H);
    // The same three rectangles as in local_variance; both must change together.
    ZIntRect a(region.x0 - 2 * n, region.y0 - n, region.x1 + 2 * n, region.y1 + n);
    ZIntRect b(region.x0 - n, region.y0 - n, region.x1 + n, region.y1 + n);
    ZIntRect c(region.x0 - n, region.y0, region.x1 + n, region.y1);
    a.intersect(map);
    b.intersect(map);
    c.intersect(map);
    const bool squared = deviation_type != 0;
    const int aw = a.inq_width(), bw = b.inq_width(), cw = c.inq_width();
    // Scratch kept by each thread, so that a run touches no new memory.
    thread_local std::vector<T> mean1, mean;
    // resize keeps old contents from earlier runs, so each pass must write every value that a
    // later one reads. The buffers belong to the thread and are not shared between parallel
    // regions.
    thread_local std::vector<uint32_t> dev;
    thread_local std::vector<int64_t> sums, line;
    mean1.resize(static_cast<size_t>(aw) * a.inq_height() * nc);
    mean.resize(static_cast<size_t>(bw) * b.inq_height() * nc);
    dev.resize(static_cast<size_t>(cw) * c.inq_height() * nc);
    // Sized for the wider of the two column passes, over a and over c.
    sums.assign(static_cast<size_t>(std::max(aw, cw)) * nc, 0);
    line.resize(static_cast<size_t>(std::max(aw, cw)) * nc);
    auto in_row = [&](int y, int x0) {
        return reinterpret_cast<const T*>(in.inq_row(y)) + static_cast<size_t>(x0) * ps;
    };
    // The same clipped ends as window_at, both inclusive.
    auto lo = [n](int p) { return p - std::min(p, n); };
    auto hi = [n](int p, int last) { return std::min(last, p + n); };

    // Sums down w columns (nc values each) whose row q load(q, line) gives,
    // for y in [y0, y1), handed to store(y, sums, count).
    auto column_pass = [&](int y0, int y1, int w, auto&& load, auto&& store) {
        const size_t k = static_cast<size_t>(w) * nc;
        std::fill(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(k), 0);
        // The first window is summed in full; the later ones are derived from it.
        int first = lo(y0), last = hi(y0, H - 1);
        for (int q = first; q <= last; ++q) {
            load(q, line.data());
            for (size_t i = 0; i < k; ++i)
                sums[i] += line[i];
        }
        for (int y = y0; y < y1; ++y) {
            // With n = 3 and ten rows, the window is 0 to 3 at y = 0 and 0 to 4 at y = 1, where
            // nothing leaves yet; at y = 7 it is 4 to 9 and nothing enters.
            if (y > y0) {
                const int f = lo(y), l = hi(y, H - 1);
                if (l > last) {
                    load(l, line.data());
                    for (size_t i = 0; i < k; ++i)
                        sums[i] += line[i];
                }
                // The leaving row is loaded a second time instead of being stored, so load must
                // give the same values for a row on each call.
                if (f > first) {
                    load(first, line.data());
                    for (size_t i = 0; i < k; ++i)
                        sums[i] -= line[i];
                }
                first = f;
                last = l;
            }
            // The count shrinks at the borders, which keeps the result a true mean of the samples
            // present.
            store(y, sums.data(), static_cast<int64_t>(last - first + 1));
        }
    };
    // Sums along a row src (samples x0 .. x0 + count - 1 of the picture,
    // nc a sample) for x in [x0out, x1out), written by store(x, sums3, count).
    auto row_pass = [&](const auto* src, int src_x0, int x0out, int x1out, auto&& store) {
        // 64 bits, since pass 4 adds up squared deviations of up to 32 bits each.
        int64_t acc[3] = {0, 0, 0};
        int first = lo(x0out), last = hi(x0out, W - 1);
        for (int q = first; q <= last; ++q)
            for (int ch = 0; ch < nc; ++ch)
                acc[ch] += src[static_cast<size_t>(q - src_x0) * nc + ch];
        for (int x = x0out; x < x1out; ++x) {
            // The sideways counterpart of the step in column_pass: at most one sample enters and
            // one leaves.
            if (x > x0out) {
                const int f = lo(x), l = hi(x, W - 1);
                if (l > last)
                    for (int ch = 0; ch < nc; ++ch)
                        acc[ch] += src[static_cast<size_t>(l - src_x0) * nc + ch];
                if (f > first)
                    for (int ch = 0; ch < nc; ++ch)
                        acc[ch] -= src[static_cast<size_t>(first - src_x0) * nc + ch];
                first = f;
                last = l;
            }
            store(x, acc, static_cast<int64_t>(last - first + 1));
        }
    };

    // 1. Mean down the columns over a.
    column_pass(
        a.y0, a.y1, aw,
        [&](int q, int64_t* dst) {
            const T* row = in_row(q, a.x0);
            for (int x = 0; x < aw; ++x)
                for (int ch = 0; ch < nc; ++ch)
                    dst[x * nc + ch] = row[static_cast<size_t>(x) * ps + ch];
        },
        [&](int y, const int64_t* sum, int64_t count) {
            T* dst = mean1.data() + static_cast<size_t>(y - a.y0) * aw * nc;
            // The weight cancels out: with weight 428, sum 10 and count 4, 4280 / 1712 gives 2,
            // the same as 10 / 4. The total cannot be 0, as both factors are positive.
            const int64_t total = wt * count;
            for (size_t i = 0; i < static_cast<size_t>(aw) * nc; ++i)
                dst[i] = static_cast<T>(wt * sum[i] / total);
        });

    // 2. Mean along the rows over b: the local mean.
    for (int y = b.y0; y < b.y1; ++y) {
        const T* src = mean1.data() + static_cast<size_t>(y - a.y0) * aw * nc;
        T* dst = mean.data() + static_cast<size_t>(y - b.y0) * bw * nc;
        row_pass(src, a.x0, b.x0, b.x1, [&](int x, const int64_t* acc, int64_t count) {
            const int64_t total = wt * count;
            for (int ch = 0; ch < nc; ++ch)
                dst[static_cast<size_t>(x - b.x0) * nc + ch] = static_cast<T>(wt * acc[ch] / total);
        });
    }

    // 3. Deviation from the local mean down the columns over c.
    column_pass(
        c.y0, c.y1, cw,
        [&](int q, int64_t* dst) {
            const T* row = in_row(q, c.x0);
            // Row q of the local mean, starting at the first column of c. Rows up to n outside c
            // are asked for, and b holds them.
            const T* m = mean.data() + (static_cast<size_t>(q - b.y0) * bw + (c.x0 - b.x0)) * nc;
            for (int x = 0; x < cw; ++x)
                for (int ch = 0; ch < nc; ++ch) {
                    // Widened before squaring, because a squared 16-bit deviation can exceed a
                    // signed 32-bit int.
                    const int64_t d = static_cast<int64_t>(row[static_cast<size_t>(x) * ps + ch]) -
                                      static_cast<int64_t>(m[static_cast<size_t>(x) * nc + ch]);
                    dst[x * nc + ch] = squared ? d * d : (d < 0 ? -d : d);
                }
        },
        [&](int y, const int64_t* sum, int64_t count) {
            uint32_t* dst = dev.data() + static_cast<size_t>(y - c.y0) * cw * nc;
            const int64_t total = wt * count;
            for (size_t i = 0; i < static_cast<size_t>(cw) * nc; ++i)
                dst[i] = static_cast<uint32_t>(wt * sum[i] / total);
        });

    // 4. Deviation along the rows over the region, scaled into the output.
    for (int y = region.y0; y < region.y1; ++y) {
        const uint32_t* src = dev.data() + static_cast<size_t>(y - c.y0) * cw * nc;
        T* dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + y - region.y0)) + static_cast<size_t>(out_pos.x) * ps;
        row_pass(src, c.x0, region.x0, region.x1, [&](int x, const int64_t* acc, int64_t count) {
            const int64_t total = wt * count;
            T* o = dst + static_cast<size_t>(x - region.x0) * ps;
            for (int ch = 0; ch < nc; ++ch) {
                // Keeps the weight in sum and total, so the float division below gets the same
                // numbers as in local_variance and rounds alike.
                const int64_t sum = wt * acc[ch];
                if (squared) {
                    const float q = static_cast<float>(sum) / static_cast<float>(total);
                    o[ch] = static_cast<T>(std::min<int64_t>(M, static_cast<int64_t>(std::sqrt(q) * 3.333f)));
                } else {
                    o[ch] = static_cast<T>(std::min<int64_t>(M, 4 * sum / total));
                }
            }
        });
    }
}

// The two channel types for which the template is built; its bodies are visible only here.
template class LocalVarianceInternalTyped<uint8_t>;
template class LocalVarianceInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaLocalVarianceOp::MetaLocalVarianceOp()
    : radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the local_variance area in pixels"), true, 0.5f,
                  0.01f, 10.0f, 0.1f, 5.0f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.25f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      deviation_meta(QObject::tr("LocalVariance Type"), QObject::tr("How the local_variance interacts with the selection"),
                     0),
      kernel_meta(QObject::tr("Kernel Type"), QObject::tr("Shape of the kernel"), 2),
      falloff_meta(QObject::tr("Falloff"),
                   QObject::tr("Higher values preserve more detail (sets peakiness of parametric smoothing kernel)"),
                   false, 1.5f, 0.01f, 5.0f, 0.1f, 2.0f, 0.0f)
{
    // The order of the items matters: the kernel takes 0 as absolute deviations and any other
    // value as squares.
    deviation_meta.append_item(QObject::tr("abs(L1)"));
    deviation_meta.append_item(QObject::tr("sqr(L2)"));
    kernel_meta.append_item(QObject::tr("Gaussian"));
    kernel_meta.append_item(QObject::tr("Square"));
    kernel_meta.append_item(QObject::tr("Parametric"));
}

// The order must match LocalVarianceOp::inq_parameter.
const MetaParameter* MetaLocalVarianceOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &radius_meta;
    case 1:
        return &quality_meta;
    case 2:
        return &deviation_meta;
    case 3:
        return &kernel_meta;
    case 4:
        return &falloff_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaLocalVarianceOp::inq_type_id() const
{
    return OpTypeIds::local_variance;
}

QString MetaLocalVarianceOp::inq_name() const
{
    return QObject::tr("Local Variance");
}

QStringList MetaLocalVarianceOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaLocalVarianceOp::inq_description() const
{
    return QStringLiteral("Increase the Radius to find edge areas.  Decrease the quality to speed up. ");
}

PixelMapOperation* MetaLocalVarianceOp::create_operation()
{
    return new LocalVarianceOp(this);
}

LocalVarianceOp::LocalVarianceOp(MetaLocalVarianceOp* meta)
    : PixelMapOperation(meta),
      radius(1, &meta->radius_meta, this),
      quality(1, &meta->quality_meta, this),
      deviation(1, &meta->deviation_meta, this),
      kernel_type(1, &meta->kernel_meta, this),
      falloff(1, &meta->falloff_meta, this)
{
}

LocalVarianceOp::~LocalVarianceOp() = default;

Parameter* LocalVarianceOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &radius;
    case 1:
        return &quality;
    case 2:
        return &deviation;
    case 3:
        return &kernel_type;
    case 4:
        return &falloff;
    default:
        return nullptr;
    }
}

// In pixels of the full picture, or 0 without an input; compute_area scales to the level on its
// own.
float LocalVarianceOp::inq_radius_pixels() const
{
    const ZVirtualGeneralPixelMap* in = const_cast<LocalVarianceOp*>(this)->inq_input_map(0);
    return in ? radius.inq_pixels(*in) : 0.0f;
}

// Twice the radius for the two chained windows, plus two pixels of the level because each half
// width is rounded up to a whole one there. A radius of 5.2 at level 3 gives 12 + 16 = 28.
int LocalVarianceOp::inq_margin(int level) const
{
    return 2 * ceil_pixels(inq_radius_pixels()) + (2 << std::clamp(level, 0, 20));
}

void LocalVarianceOp::handle_parameter_change(Parameter* parameter)
{
    // compute_area does not test the kernel type for changes. Going through create_outputs resets
    // last_level, which forces new weights. The output is fetched only afterwards, as it may have
    // been replaced.
    if (parameter == &kernel_type)
        create_outputs(0, nullptr);
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void LocalVarianceOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, 0);
}

void LocalVarianceOp::create_outputs(int, PixelMapOperation*)
{
    // No real level equals -1, so the next compute_area builds the weights.
    last_level = -1;
    create_output_like_input(this);
}

void LocalVarianceOp::create_kernel()
{
    // A new kernel starts without weights and relies on compute_area to fill them before its first
    // run.
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<LocalVarianceInternal, LocalVarianceInternalTyped>(in->inq_depth(),
                                                                                            layout_of(in)));
}

bool LocalVarianceOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    // An empty request counts as done.
    if (!requested_rect(*out, requested, level, r))
        return true;
    // Copied on every call, since it affects the passes but not the weights.
    kernel->deviation_type = deviation.inq_value();
    kernel->kernel_type = std::clamp(kernel_type.inq_value(), 0, 2);
    // The weights hold for one level only, as the radius is scaled to it. They must be complete
    // before run_kernel, because the passes only read them.
    if (radius.has_changed(0) || quality.has_changed(0) || falloff.has_changed(0) || level != last_level) {
        radius.read_value(0);
        quality.read_value(0);
        falloff.read_value(0);
        kernel->make_weights(at_level(radius.inq_pixels(*out), level), quality.inq_value(), falloff.inq_value());
        last_level = level;
    }
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void LocalVarianceOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || changed.bounds.is_empty())
        return;
    // A changed input pixel alters outputs across the whole margin, so the same reach applies here
    // as in expand_request.
    grow_bounds(changed, inq_margin(level), *in, level, in->inq_rect(), 0);
}

float LocalVarianceOp::inq_level_cost(int level)
{
    // Grows with the radius in pixels of the level and ignores quality; a radius of 20 costs 5 at
    // level 2, and the result is never below 1.
    return static_cast<float>(std::max(1, ceil_pixels(inq_radius_pixels()) / (1 << std::clamp(level, 0, 30))));
}

void LocalVarianceOp::expand_request(ZIntRect& rect, int level, int)
{
    // Without an output the request stays as it is.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (out)
        shrink_inside(rect, inq_margin(level), *out, level);
}
