#include "operations/advanced/denoise/NonLocalMeans.h"

#include "foundation/system/MultiThreadRectApply.h"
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

template <class T>
void zero(CpuFloatPixelMapType<T>& image)
{
    for (int y = 0; y < image.inq_height(); ++y)
        std::memset(image.inq_row(y), 0, sizeof(T) * static_cast<size_t>(image.inq_values_per_row()));
}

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

    const ZGeneralPixelMap have_view(*input, have);
    const CpuFloatPixelMapType<float> f1(have_view);
    const int pad = std::max({have.x0 - needed.x0, have.y0 - needed.y0, needed.x1 - have.x1, needed.y1 - have.y1});
    ScratchPool<float>& pool = ScratchPool<float>::instance();
    CpuFloatPixelMapType<float> f2;
    if (pad > 0) {
        f2 = pool.take(have.x1 - have.x0 + 2 * pad, have.y1 - have.y0 + 2 * pad);
        // Folds back and forth as often as the margin needs, so a margin
        // wider than the picture still reads only mirrored picture pixels.
        f1.pad_mirror(f2);
    } else {
        f2 = f1;
    }
    const int row0 = needed.y0 - (have.y0 - pad);
    const int column0 = needed.x0 - (have.x0 - pad);
    CpuFloatPixelMapType<float> f3(f2, row0, row0 + (needed.y1 - needed.y0), column0,
                                         column0 + (needed.x1 - needed.x0));

    NonLocalMeans<float> filter(false);
    filter.is_cancelled = is_cancelled;
    filter.on_progress = on_progress;
    // Channels 0-2 are all written by the filter; channel 3 is not read.
    CpuFloatPixelMapType<float> result = pool.take(aw, ah);
    const bool done = filter.denoise(f3, result, R, P, strength[0], strength[1], strength[2], falloff);
    f3.release();
    if (pad > 0)
        pool.give(f2);
    if (!done) {
        pool.give(result);
        return false;
    }

    const int type = output->inq_pixel_type();
    ZGeneralPixelMap converted(aw, ah, type);
    result.to_pixel_map(converted, type, 1.0, 0.0);
    copy_alpha(*input, ZIntPoint(area.x0, area.y0), converted, ZIntPoint(0, 0), aw, ah);
    pool.give(result);
    output->copy_from_at(converted, destination);
    return true;
}

template <class T>
void NonLocalMeans<T>::release_scratch()
{
    ScratchPool<T>::instance().clear();
}

// ---- The filter -------------------------------------------------------------------------------------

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
bool NonLocalMeans<T>::denoise(const Image& input, Image& output, int search, int patch, double strength_y,
                               double strength_cb, double strength_cr, double falloff)
{
    R = search;
    P = patch;
    Wp = input.inq_width();
    Hp = input.inq_height();
    W = Wp - 2 * (R + P);
    H = Hp - 2 * (R + P);
    cancelled = false;
    if (W <= 0 || H <= 0)
        return true;

    ScratchPool<T>& pool = ScratchPool<T>::instance();
    padded = pool.take(Wp, Hp);
    input.to_ycbcr(padded);
    source.set_sub_image(padded, R + P, R + P + H, R + P, R + P + W);

    const Image k = make_patch_kernel(P, falloff);
    Image vertical(1, 2 * P + 1, ZF_Pixel());
    vertical = 1.0;
    k.transpose(vertical);
    kernels.clear();
    kernels.emplace_back(k);
    kernels.emplace_back(vertical);
    const double h[3] = {strength_y, strength_cb, strength_cr};
    double sigma[3];
    for (int c = 0; c < 3; ++c)
        sigma[c] = std::sqrt(distance_scale) / (h[c] + 1e-10) / 255.0;
    for (Kernel& kernel : kernels)
        kernel.scale(sigma[0], sigma[1], sigma[2]);

    std::vector<int> offset_a, offset_b;
    make_offsets(R, offset_a, offset_b);

    weight_sum = pool.take(W, H);
    zero(weight_sum);
    weighted_sum = pool.take(W, H);
    zero(weighted_sum);
    max_rows.assign(static_cast<size_t>(H), nullptr);
    if (centre_from_max) {
        max_weight = Image(W, H, ZF_Pixel());
        for (int y = 0; y < H; ++y)
            max_rows[static_cast<size_t>(y)] = max_weight.inq_row(y);
    }
    offsets_done = 0;
    offsets_total = static_cast<int>(offset_a.size());
    if (!offset_a.empty())
        MainLoop(offset_a.data(), offset_b.data(), 0, static_cast<int>(offset_a.size()) - 1);
    auto give_back = [&] {
        source.release();
        pool.give(padded);
        pool.give(weight_sum);
        pool.give(weighted_sum);
    };
    if (cancelled) {
        give_back();
        return false;
    }

    Image result = pool.take(W, H);
    for (int y = 0; y < H; ++y) {
        T* sw = weight_sum.inq_row(y);
        T* sv = weighted_sum.inq_row(y);
        const T* mw = max_rows[static_cast<size_t>(y)];
        const T* in = source.inq_row(y);
        T* out = result.inq_row(y);
        for (int i = 0; i < 4 * W; i += 4)
            for (int c = 0; c < 3; ++c) {
                const T w0 = centre_from_max ? mw[i + c] : static_cast<T>(centre_share) * sw[i + c];
                sv[i + c] += w0 * in[i + c];
                sw[i + c] += w0;
                out[i + c] = sw[i + c] > 0 ? sv[i + c] / sw[i + c] : in[i + c];
            }
    }
    give_back();
    result.from_ycbcr(result);
    for (int y = 0; y < H; ++y) {
        const T* s = result.inq_row(y);
        T* d = output.inq_row(y);
        for (int i = 0; i < 4 * W; i += 4) {
            d[i] = s[i];
            d[i + 1] = s[i + 1];
            d[i + 2] = s[i + 2];
        }
    }
    pool.give(result);
    return true;
}

template <class T>
void NonLocalMeans<T>::MainLoop(int* offset_a, int* offset_b, int first, int last)
{
    using Apply = MultiThreadRectApply4ParamsWithID<NonLocalMeans<T>, int*, int*, T***, T***,
                                                    &NonLocalMeans<T>::MainLoop_thread>;
    const ZIntRect offsets(0, first, 1, last + 1);
    // One pair of sums per band: bands run on whichever runner is free.
    const int n = centre_from_max ? 1 : Apply::inq_band_count(offsets);
    if (n <= 0)
        return;
    std::vector<Image> sums(2 * static_cast<size_t>(n));
    std::vector<std::vector<T*>> rows(2 * static_cast<size_t>(n));
    std::vector<T**> tables(2 * static_cast<size_t>(n));
    // A band's first offset writes its sums (adding to zero gives the same
    // bits), so they need no clearing; a band that wrote nothing adds
    // nothing.
    band_written.assign(static_cast<size_t>(n), 0);
    for (size_t i = 0; i < sums.size(); ++i) {
        sums[i] = ScratchPool<T>::instance().take(W, H);
        rows[i].resize(static_cast<size_t>(H));
        for (int y = 0; y < H; ++y)
            rows[i][static_cast<size_t>(y)] = sums[i].inq_row(y);
        tables[i] = rows[i].data();
    }
    T*** weight_tables = tables.data();
    T*** weighted_tables = tables.data() + n;
    if (centre_from_max) {
        // The largest weights are shared by all offsets: one band, here.
        ZIntRect all = offsets;
        MainLoop_thread(all, offset_a, offset_b, weight_tables, weighted_tables, 0);
    } else {
        Apply::apply(this, offsets, offset_a, offset_b, weight_tables, weighted_tables);
    }
    if (!cancelled)
        for (int i = 0; i < n; ++i) {
            if (!band_written[static_cast<size_t>(i)])
                continue;
            weight_sum.add(weight_sum, sums[static_cast<size_t>(i)]);
            weighted_sum.add(weighted_sum, sums[static_cast<size_t>(n + i)]);
        }
    rows.clear();
    for (Image& image : sums)
        ScratchPool<T>::instance().give(image);
}

template <class T>
void NonLocalMeans<T>::MainLoop_thread(ZIntRect& band, int* offset_a, int* offset_b, T*** weight_sums,
                                       T*** weighted_sums, int index)
{
    // Every value read is written first for the same offset: no clearing.
    ScratchPool<T>& pool = ScratchPool<T>::instance();
    struct Scratch {
        ScratchPool<T>& pool;
        Image image;
        ~Scratch() { pool.give(image); }
    } s_d2{pool, pool.take(Wp, Hp)}, s_k1{pool, pool.take(Wp, Hp)};
    // d2 holds the squared differences, then the second pass, then the
    // weights; k1 the first pass.
    Image& d2 = s_d2.image;
    Image& k1 = s_k1.image;
    std::vector<T*> weight_rows(static_cast<size_t>(Hp));
    for (int y = 0; y < Hp; ++y)
        weight_rows[static_cast<size_t>(y)] = d2.inq_row(y);
    // The query is asked between pieces of rows of every step, so that a
    // cancel is heard within a small part of one offset's work however
    // large the radii (a step's rows are independent of one another).
    auto stopped = [this] {
        if (cancelled || (is_cancelled && is_cancelled()))
            cancelled = true;
        return cancelled.load();
    };
    auto in_pieces = [&](int y0, int y1, const std::function<void(int, int)>& rows) {
        for (int y = y0; y < y1; y += cancel_rows) {
            if (stopped())
                return false;
            rows(y, std::min(y1, y + cancel_rows));
        }
        return true;
    };
    for (int j = band.y0; j < band.y1; ++j) {
        if (stopped())
            return;
        const int a = offset_a[j], b = offset_b[j];
        const int ry0 = R + std::min(a, 0), ry1 = Hp - R + std::max(a, 0);
        const int rx0 = R, rx1 = Wp - R - b;
        const bool squared = in_pieces(ry0, ry1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const T* p = padded.inq_row(y) + 4 * rx0;
                const T* q = padded.inq_row(y - a) + 4 * (rx0 + b);
                T* d = d2.inq_row(y) + 4 * rx0;
                for (int i = 0; i < 4 * (rx1 - rx0); i += 4)
                    for (int c = 0; c < 3; ++c) {
                        const T e = p[i + c] - q[i + c];
                        d[i + c] = e * e;
                    }
            }
        });
        if (!squared)
            return;
        const Image d2_view(d2, ry0, ry1, rx0, rx1);
        Image k1_view(k1, ry0, ry1, rx0, rx1);
        Image k2_view(d2, ry0, ry1, rx0, rx1);
        // Each pass is done for all rows before the next reads them.
        for (int pass = 0; pass < 2; ++pass) {
            const bool done = in_pieces(0, ry1 - ry0, [&](int y0, int y1) {
                ZIntRect rows(0, y0, rx1 - rx0, y1);
                if (pass == 0)
                    kernels[0].conv2_thread(rows, d2_view, k1_view, 2, false);
                else
                    kernels[1].conv2_thread(rows, k1_view, k2_view, 2, false);
            });
            if (!done)
                return;
        }
        // Weights where they are read: the region less its patch frame.
        const bool weighed = in_pieces(ry0 + P, ry1 - P, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                T* w = d2.inq_row(y);
                for (int i = 4 * (rx0 + P); i < 4 * (rx1 - P); i += 4)
                    for (int c = 0; c < 3; ++c)
                        w[i + c] = static_cast<T>(std::exp(-static_cast<double>(w[i + c]) / distance_scale));
            }
        });
        if (!weighed)
            return;
        const bool first = j == band.y0;
        const bool summed = in_pieces(0, H, [&](int y0, int y1) {
            accumulate(ZIntRect(0, y0, W, y1), a, b, weight_rows.data(), weight_sums[index], weighted_sums[index],
                       first);
        });
        if (!summed)
            return;
        band_written[static_cast<size_t>(index)] = 1;
        offset_done();
    }
}

template <class T>
void NonLocalMeans<T>::offset_done()
{
    // Under the lock, so that the fractions told never go back.
    std::lock_guard<std::mutex> hold(progress_mutex);
    ++offsets_done;
    if (on_progress && offsets_total > 0)
        on_progress(static_cast<double>(offsets_done) / static_cast<double>(offsets_total));
}

template <class T>
void NonLocalMeans<T>::weightAndAverage_thread(ZIntRect& band, int a, int b, T** weights, T** weight_sums,
                                               T** weighted_sums)
{
    accumulate(band, a, b, weights, weight_sums, weighted_sums, false);
}

template <class T>
void NonLocalMeans<T>::accumulate(const ZIntRect& band, int a, int b, T** weights, T** weight_sums,
                                  T** weighted_sums, bool first)
{
    if (first) {
        accumulate_rows<true>(band, a, b, weights, weight_sums, weighted_sums);
    } else {
        accumulate_rows<false>(band, a, b, weights, weight_sums, weighted_sums);
    }
}

template <class T>
template <bool first>
void NonLocalMeans<T>::accumulate_rows(const ZIntRect& band, int a, int b, T** weights, T** weight_sums,
                                       T** weighted_sums)
{
    const int m = R + P;
    for (int r = band.y0; r < band.y1; ++r) {
        const int py = r + m;
        const T* wp = weights[py] + 4 * m;
        const T* wq = weights[py + a] + 4 * (m - b);
        const T* vp = padded.inq_row(py - a) + 4 * (m + b);
        const T* vq = padded.inq_row(py + a) + 4 * (m - b);
        T* sw = weight_sums[r];
        T* sv = weighted_sums[r];
        T* mw = centre_from_max ? max_rows[static_cast<size_t>(r)] : nullptr;
        for (int i = 0; i < 4 * W; i += 4)
            for (int c = 0; c < 3; ++c) {
                const T w1 = wp[i + c], w2 = wq[i + c];
                if (mw)
                    mw[i + c] = std::max({mw[i + c], w1, w2});
                // Written by a band's first offset: 0 + x is x.
                const double old_w = first ? 0.0 : static_cast<double>(sw[i + c]);
                const double old_v = first ? 0.0 : static_cast<double>(sv[i + c]);
                sw[i + c] = static_cast<T>(old_w + static_cast<double>(w1) + w2);
                sv[i + c] = static_cast<T>(old_v + static_cast<double>(w1) * vp[i + c] +
                                           static_cast<double>(w2) * vq[i + c]);
            }
    }
}

template <class T>
void NonLocalMeans<T>::weightAndAverage(int a, int b, T** weights, T** weight_sums, T** weighted_sums, int y0, int y1)
{
    if (y0 == -1 || y1 == -1) {
        y0 = 0;
        y1 = H;
    }
    using Apply = MultiThreadRectApply5Params<NonLocalMeans<T>, int, int, T**, T**, T**,
                                              &NonLocalMeans<T>::weightAndAverage_thread>;
    Apply::apply(this, ZIntRect(0, std::max(y0, 0), W, std::min(y1, H)), a, b, weights, weight_sums, weighted_sums);
}

template class NonLocalMeans<float>;
