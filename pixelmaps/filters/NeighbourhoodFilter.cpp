#include "pixelmaps/filters/NeighbourhoodFilter.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The separable blur runs its rows through kernels compiled for several
// instruction sets and picked at load time: the weights need 32-bit products,
// which the baseline x86-64 set only emulates.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define NF_KERNEL_CLONES __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#define NF_INLINE inline __attribute__((always_inline))
#else
#define NF_KERNEL_CLONES
#define NF_INLINE inline
#endif

namespace {

// ---- The separable grey Gaussian -------------------------------------------

constexpr double weight_scale8 = 9000000.0;
constexpr double weight_scale16 = 35000.0;

// Exact floor(n / d) for every 32-bit n, for a divisor fixed over a row: one
// high multiply, a subtraction and two shifts, which vectorise where an
// integer division does not (Granlund and Montgomery's round-up method).
struct RowDivisor {
    uint32_t magic = 0;  // the multiplier less 2^32
    int shift = -1;      // ceil(log2 d) - 1; -1 for d = 1
};

RowDivisor make_divisor(uint32_t d)
{
    RowDivisor r;
    if (d <= 1)
        return r;
    const int l = 32 - __builtin_clz(d - 1);  // ceil(log2 d)
    const unsigned __int128 numerator = static_cast<unsigned __int128>(1) << (32 + l);
    const uint64_t m = static_cast<uint64_t>((numerator + d - 1) / d);  // in [2^32, 2^33)
    r.magic = static_cast<uint32_t>(m - (uint64_t(1) << 32));
    r.shift = l - 1;
    return r;
}

// dst[i] = (acc[i] + d / 2) / d: the sums rounded to the nearest sample.
template <class T>
NF_INLINE void divide_row(const uint32_t* acc, T* dst, int n, uint32_t d, const RowDivisor& divisor)
{
    const uint32_t half = d / 2;
    if (divisor.shift < 0) {
        for (int i = 0; i < n; ++i)
            dst[i] = static_cast<T>(acc[i] + half);
        return;
    }
    const uint64_t magic = divisor.magic;
    const int shift = divisor.shift;
    for (int i = 0; i < n; ++i) {
        const uint32_t v = acc[i] + half;
        const uint32_t t = static_cast<uint32_t>((v * magic) >> 32);
        dst[i] = static_cast<T>((t + ((v - t) >> 1)) >> shift);
    }
}

// acc[i] (+)= the weighted sum of N source rows at i. Taking the taps a few
// at a time keeps the accumulator traffic low; sums are exact in 32 bits.
template <class T, int N, bool First>
NF_INLINE void accumulate(uint32_t* __restrict acc, int n, const T* const* src, const uint32_t* w)
{
    const T* __restrict s0 = src[0];
    const T* __restrict s1 = N > 1 ? src[1] : src[0];
    const T* __restrict s2 = N > 2 ? src[2] : src[0];
    const T* __restrict s3 = N > 3 ? src[3] : src[0];
    const uint32_t w0 = w[0];
    const uint32_t w1 = N > 1 ? w[1] : 0;
    const uint32_t w2 = N > 2 ? w[2] : 0;
    const uint32_t w3 = N > 3 ? w[3] : 0;
    for (int i = 0; i < n; ++i) {
        uint32_t sum = w0 * s0[i];
        if (N > 1)
            sum += w1 * s1[i];
        if (N > 2)
            sum += w2 * s2[i];
        if (N > 3)
            sum += w3 * s3[i];
        acc[i] = First ? sum : acc[i] + sum;
    }
}

// acc[0 .. n) = sum over the taps of w[j] * src[j][i].
template <class T>
NF_INLINE void weighted_sum(uint32_t* acc, int n, const T* const* src, const uint32_t* w, int taps)
{
    int j = 0;
    bool first = true;
    for (; j + 4 <= taps; j += 4, first = false) {
        if (first)
            accumulate<T, 4, true>(acc, n, src + j, w + j);
        else
            accumulate<T, 4, false>(acc, n, src + j, w + j);
    }
    const int rest = taps - j;
    if (rest == 0)
        return;
    if (first) {
        if (rest == 1)
            accumulate<T, 1, true>(acc, n, src + j, w + j);
        else if (rest == 2)
            accumulate<T, 2, true>(acc, n, src + j, w + j);
        else
            accumulate<T, 3, true>(acc, n, src + j, w + j);
    } else {
        if (rest == 1)
            accumulate<T, 1, false>(acc, n, src + j, w + j);
        else if (rest == 2)
            accumulate<T, 2, false>(acc, n, src + j, w + j);
        else
            accumulate<T, 3, false>(acc, n, src + j, w + j);
    }
}

// The kernel of one blur, restricted to the offsets a map of this size can
// reach (|offset| < the larger side), so a huge sigma costs no huge table.
struct SeparableKernel {
    int radius = 0;     // R
    int step = 1;       // f: every f-th tap of the cut window
    int reach = 0;      // offsets -reach .. reach are stored
    std::vector<uint32_t> weights;  // weight of offset o at o + reach

    uint32_t weight(int offset) const { return weights[static_cast<size_t>(offset + reach)]; }
};

// False when the weights of this sigma cannot be held in the integer kernel
// (every weight would be 0).
bool make_kernel(double sigma, double scale, int width, int height, SeparableKernel& k)
{
    const double r = std::ceil(sigma);
    if (!(r >= 1.0) || r > scale)
        return false;
    k.radius = static_cast<int>(r);
    k.step = std::max(1, k.radius / 16);
    k.reach = std::min(k.radius, std::max(width, height) - 1);
    const double s = scale / k.radius;
    const double sigma2 = sigma * sigma;
    k.weights.resize(static_cast<size_t>(2 * k.reach + 1));
    for (int o = -k.reach; o <= k.reach; ++o)
        k.weights[static_cast<size_t>(o + k.reach)] =
            static_cast<uint32_t>(std::exp(-1.5 * (static_cast<double>(o) * o) / sigma2) * s);
    return true;
}

// One row of the horizontal pass. Where the whole window lies in the row the
// taps are the same for every pixel and the row is summed tap by tap; the
// pixels near the ends have windows of their own, cut to the row and started
// at its first column.
template <class T>
NF_INLINE void horizontal_row(const T* src, T* dst, uint32_t* acc, int width, const SeparableKernel& k,
                              const T** tap_rows, uint32_t* tap_weights)
{
    const int r = k.radius;
    const int f = k.step;
    int inner_begin = width;
    int inner_end = width;
    if (width >= 2 * r + 1) {
        inner_begin = r;
        inner_end = width - r;
        const int n = inner_end - inner_begin;
        int taps = 0;
        uint32_t total = 0;
        for (int o = -r; o <= r; o += f) {
            tap_rows[taps] = src + inner_begin + o;
            tap_weights[taps] = k.weight(o);
            total += tap_weights[taps];
            ++taps;
        }
        weighted_sum(acc, n, tap_rows, tap_weights, taps);
        divide_row(acc, dst + inner_begin, n, total, make_divisor(total));
    }
    for (int x = 0; x < width; ++x) {
        if (x == inner_begin)
            x = inner_end;
        if (x >= width)
            break;
        const int lo = std::max(0, x - r);
        const int hi = std::min(width - 1, x + r);
        uint32_t sum = 0;
        uint32_t total = 0;
        for (int c = lo; c <= hi; c += f) {
            const uint32_t w = k.weight(c - x);
            sum += w * src[c];
            total += w;
        }
        dst[x] = static_cast<T>((total / 2 + sum) / total);
    }
}

// Output row y of the vertical pass from the horizontally blurred rows held
// in the ring (row c in slot c mod ring_rows).
template <class T>
NF_INLINE void vertical_row(const T* ring, int ring_rows, int y, int height, T* dst, uint32_t* acc, int width,
                            const SeparableKernel& k, const T** tap_rows, uint32_t* tap_weights)
{
    const int lo = std::max(0, y - k.radius);
    const int hi = std::min(height - 1, y + k.radius);
    int taps = 0;
    uint32_t total = 0;
    for (int c = lo; c <= hi; c += k.step) {
        tap_rows[taps] = ring + static_cast<size_t>(c % ring_rows) * static_cast<size_t>(width);
        tap_weights[taps] = k.weight(c - y);
        total += tap_weights[taps];
        ++taps;
    }
    weighted_sum(acc, width, tap_rows, tap_weights, taps);
    divide_row(acc, dst, width, total, make_divisor(total));
}

NF_KERNEL_CLONES void horizontal_row8(const uint8_t* src, uint8_t* dst, uint32_t* acc, int width,
                                      const SeparableKernel& k, const uint8_t** tap_rows, uint32_t* tap_weights)
{
    horizontal_row(src, dst, acc, width, k, tap_rows, tap_weights);
}

NF_KERNEL_CLONES void horizontal_row16(const uint16_t* src, uint16_t* dst, uint32_t* acc, int width,
                                       const SeparableKernel& k, const uint16_t** tap_rows, uint32_t* tap_weights)
{
    horizontal_row(src, dst, acc, width, k, tap_rows, tap_weights);
}

NF_KERNEL_CLONES void vertical_row8(const uint8_t* ring, int ring_rows, int y, int height, uint8_t* dst,
                                    uint32_t* acc, int width, const SeparableKernel& k, const uint8_t** tap_rows,
                                    uint32_t* tap_weights)
{
    vertical_row(ring, ring_rows, y, height, dst, acc, width, k, tap_rows, tap_weights);
}

NF_KERNEL_CLONES void vertical_row16(const uint16_t* ring, int ring_rows, int y, int height, uint16_t* dst,
                                     uint32_t* acc, int width, const SeparableKernel& k, const uint16_t** tap_rows,
                                     uint32_t* tap_weights)
{
    vertical_row(ring, ring_rows, y, height, dst, acc, width, k, tap_rows, tap_weights);
}

inline void horizontal_row_of(const uint8_t* src, uint8_t* dst, uint32_t* acc, int width, const SeparableKernel& k,
                              const uint8_t** tap_rows, uint32_t* tap_weights)
{
    horizontal_row8(src, dst, acc, width, k, tap_rows, tap_weights);
}

inline void horizontal_row_of(const uint16_t* src, uint16_t* dst, uint32_t* acc, int width,
                              const SeparableKernel& k, const uint16_t** tap_rows, uint32_t* tap_weights)
{
    horizontal_row16(src, dst, acc, width, k, tap_rows, tap_weights);
}

inline void vertical_row_of(const uint8_t* ring, int ring_rows, int y, int height, uint8_t* dst, uint32_t* acc,
                            int width, const SeparableKernel& k, const uint8_t** tap_rows, uint32_t* tap_weights)
{
    vertical_row8(ring, ring_rows, y, height, dst, acc, width, k, tap_rows, tap_weights);
}

inline void vertical_row_of(const uint16_t* ring, int ring_rows, int y, int height, uint16_t* dst, uint32_t* acc,
                            int width, const SeparableKernel& k, const uint16_t** tap_rows, uint32_t* tap_weights)
{
    vertical_row16(ring, ring_rows, y, height, dst, acc, width, k, tap_rows, tap_weights);
}

// The horizontal pass of a row reads the map's own row, so it runs just
// ahead of the vertical pass: when output row y is written, the rows it
// overwrites have already been blurred into the ring, and the ring holds
// every horizontally blurred row the vertical window of y can reach. The
// result is that of a full copy per pass, in a few hundred rows of memory,
// and everything is allocated before the first pixel changes.
template <class T>
void separable_blur(ZGeneralPixelMap& map, const SeparableKernel& k)
{
    const int width = map.inq_width();
    const int height = map.inq_height();
    const int ring_rows = static_cast<int>(std::min<int64_t>(2 * int64_t(k.radius) + 1, height));
    std::unique_ptr<T[]> ring(new T[static_cast<size_t>(ring_rows) * static_cast<size_t>(width)]);
    std::unique_ptr<uint32_t[]> acc(new uint32_t[static_cast<size_t>(width)]);
    const size_t max_taps = static_cast<size_t>(2 * k.reach / k.step + 2);
    std::unique_ptr<const T*[]> tap_rows(new const T*[max_taps]);
    std::unique_ptr<uint32_t[]> tap_weights(new uint32_t[max_taps]);

    int next_row = 0;  // the next row to blur horizontally
    for (int y = 0; y < height; ++y) {
        const int needed = static_cast<int>(std::min<int64_t>(height - 1, int64_t(y) + k.radius));
        for (; next_row <= needed; ++next_row)
            horizontal_row_of(reinterpret_cast<const T*>(map.inq_row(next_row)),
                              ring.get() + static_cast<size_t>(next_row % ring_rows) * static_cast<size_t>(width),
                              acc.get(), width, k, tap_rows.get(), tap_weights.get());
        vertical_row_of(ring.get(), ring_rows, y, height, reinterpret_cast<T*>(map.inq_row(y)), acc.get(), width, k,
                        tap_rows.get(), tap_weights.get());
    }
}

// ---- The direct 2-D Gaussian of colour maps ---------------------------------

struct Tap2D {
    int dx;
    int dy;
    uint32_t weight;
};

// The taps of radius a with a weight above 0; the total weight through
// `total`.
std::vector<Tap2D> make_taps_2d(int a, uint32_t& total)
{
    std::vector<Tap2D> taps;
    total = 0;
    const double a2 = static_cast<double>(a) * a;
    const double scale = 9000000.0 / a2;
    for (int dy = -a; dy < a; ++dy)
        for (int dx = -a; dx < a; ++dx) {
            const double d2 = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
            const auto w = static_cast<uint32_t>(std::exp(-1.5 * d2 / a2) * scale);
            if (w == 0)
                continue;
            taps.push_back({dx, dy, w});
            total += w;
        }
    return taps;
}

// Blurs the first `channels` of the `stride`-byte pixels of an 8-bit map
// (stride 1 for grey, 4 for colour). Each output row is summed from padded
// copies of the source rows, whose edge pixels are repeated a columns to
// either side, so the inner loops need no clamping.
void blur_2d(ZGeneralPixelMap& map, int a, int stride, int channels)
{
    uint32_t total = 0;
    const std::vector<Tap2D> taps = make_taps_2d(a, total);
    const int width = map.inq_width();
    const int height = map.inq_height();
    if (width <= 0 || height <= 0)
        return;
    const ZGeneralPixelMap source(map);
    const size_t padded_pixels = static_cast<size_t>(width) + 2 * static_cast<size_t>(a);
    std::vector<uint8_t> padded(padded_pixels * stride);
    std::vector<uint32_t> sums(static_cast<size_t>(width) * channels);
    const size_t row_bytes = static_cast<size_t>(width) * stride;

    // Taps grouped by row so each padded source row is built once per
    // output row.
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        size_t t = 0;
        while (t < taps.size()) {
            const int dy = taps[t].dy;
            const int sy = std::clamp(y + dy, 0, height - 1);
            const uint8_t* row = source.inq_row(sy);
            for (int i = 0; i < a; ++i) {
                std::memcpy(&padded[static_cast<size_t>(i) * stride], row, static_cast<size_t>(stride));
                std::memcpy(&padded[(static_cast<size_t>(a) + width + i) * stride],
                            row + (static_cast<size_t>(width) - 1) * stride, static_cast<size_t>(stride));
            }
            std::memcpy(&padded[static_cast<size_t>(a) * stride], row, row_bytes);
            for (; t < taps.size() && taps[t].dy == dy; ++t) {
                const uint32_t w = taps[t].weight;
                const uint8_t* s = &padded[static_cast<size_t>(a + taps[t].dx) * stride];
                uint32_t* out = sums.data();
                if (channels == 1) {
                    for (int x = 0; x < width; ++x)
                        out[x] += w * s[x * stride];
                } else {
                    for (int x = 0; x < width; ++x)
                        for (int c = 0; c < channels; ++c)
                            out[x * channels + c] += w * s[x * stride + c];
                }
            }
        }
        uint8_t* dst = map.inq_row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                dst[x * stride + c] = static_cast<uint8_t>(sums[static_cast<size_t>(x) * channels + c] / total);
    }
}

} // namespace

NeighbourhoodFilter::NeighbourhoodFilter(ZGeneralPixelMap* map) : held_map(map), owns_held_map(false)
{
}

NeighbourhoodFilter::NeighbourhoodFilter(ZImageBuffer& buffer)
    : held_map(new ZGeneralPixelMap(buffer)), owns_held_map(true)
{
}

NeighbourhoodFilter::~NeighbourhoodFilter()
{
    if (owns_held_map)
        delete held_map;
}

ZGeneralPixelMap* NeighbourhoodFilter::map_of_type(int type, const char* what) const
{
    if (held_map != nullptr && held_map->inq_pixel_type() == type)
        return held_map;
    std::string message = std::string("NeighbourhoodFilter: ") + what +
                          (held_map == nullptr ? " without a map." : " of a map of a pixel type it does not handle.");
    Z_PROGRAM_ERROR(ZWideString(message.c_str()));
    return nullptr;
}

void NeighbourhoodFilter::gaussian_blur(double sigma)
{
    if (held_map != nullptr && held_map->inq_pixel_type() == grey16)
        gaussian_blur16(sigma);
    else
        gaussian_blur8(sigma);
}

void NeighbourhoodFilter::gaussian_blur8(double sigma)
{
    ZGeneralPixelMap* map = map_of_type(grey8, "gaussian_blur");
    if (map == nullptr || !(sigma > 0.0) || map->inq_width() <= 0 || map->inq_height() <= 0)
        return;
    SeparableKernel kernel;
    if (!make_kernel(sigma, weight_scale8, map->inq_width(), map->inq_height(), kernel)) {
        Z_PROGRAM_ERROR(ZWideString("NeighbourhoodFilter: gaussian_blur with a sigma too large for its weights."));
        return;
    }
    separable_blur<uint8_t>(*map, kernel);
}

void NeighbourhoodFilter::gaussian_blur16(double sigma)
{
    ZGeneralPixelMap* map = map_of_type(grey16, "gaussian_blur");
    if (map == nullptr || !(sigma > 0.0) || map->inq_width() <= 0 || map->inq_height() <= 0)
        return;
    SeparableKernel kernel;
    if (!make_kernel(sigma, weight_scale16, map->inq_width(), map->inq_height(), kernel)) {
        Z_PROGRAM_ERROR(ZWideString("NeighbourhoodFilter: gaussian_blur with a sigma too large for its weights."));
        return;
    }
    separable_blur<uint16_t>(*map, kernel);
}

void NeighbourhoodFilter::gaussian_blur_2d_bgr(int radius)
{
    if (held_map == nullptr || radius < 1)
        return;
    const int type = held_map->inq_pixel_type();
    if (type != bgra8 && type != grey8)
        return;
    if (radius > 3000) {
        // From here on every weight truncates to 0.
        Z_PROGRAM_ERROR(ZWideString("NeighbourhoodFilter: gaussian_blur_2d_bgr with a radius too large for its weights."));
        return;
    }
    if (type == grey8)
        blur_2d(*held_map, radius, 1, 1);
    else
        blur_2d(*held_map, radius, 4, 3);
}

void NeighbourhoodFilter::gaussian_blur_2d_bgra(int radius)
{
    if (radius < 1)
        return;
    ZGeneralPixelMap* map = map_of_type(bgra8, "gaussian_blur_2d_bgra");
    if (map == nullptr)
        return;
    if (radius > 3000) {
        Z_PROGRAM_ERROR(ZWideString("NeighbourhoodFilter: gaussian_blur_2d_bgra with a radius too large for its weights."));
        return;
    }
    blur_2d(*map, radius, 4, 4);
}
