// The smart brush's dab painters: the plain kernel dab and the colour-aware
// dab, at full resolution or, for very large photos, on the even positions
// with the odd ones filled from their neighbours.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <type_traits>
#include <cstdint>
#include <limits>

namespace {

// Above this many image pixels the smart dab works at half resolution.
constexpr int64_t full_resolution_area = 4000000;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DAB_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DAB_ROW_CLONES
#endif

template <class T>
constexpr int full_scale()
{
    return std::numeric_limits<T>::max();
}

// The plain dab's rows: branch-free loops, one per direction, that the
// compiler vectorises (also built for AVX2, which the loader picks where the
// processor has it): where e = 0 the select leaves the pixel as it is. An
// 8-bit mask needs no more than 16 bits per lane (255 x 255 fits).
template <class T>
using DabLane = std::conditional_t<sizeof(T) == 1, uint16_t, int>;

template <class T, bool Add>
DAB_ROW_CLONES void plain_dab_row(const uint8_t* __restrict kernel, const T* __restrict start, T* __restrict cur,
                                  int x0, int x1, int strength)
{
    using W = DabLane<T>;
    const W s = static_cast<W>(strength);
    const int shift = sizeof(T) == 1 ? 8 : 0;
    const W full = static_cast<W>(full_scale<T>());
#pragma omp simd
    for (int x = x0; x < x1; ++x) {
        const W e = static_cast<W>(static_cast<W>(kernel[x] * s) >> shift);
        const W keep = static_cast<W>(e != 0 ? ~W(0) : W(0));
        if constexpr (Add) {
            const W v = static_cast<W>(std::min<W>(static_cast<W>(start[x] + e), full) & keep);
            cur[x] = static_cast<T>(std::max<W>(cur[x], v));
        } else {
            const W v = static_cast<W>(start[x] > e ? start[x] - e : 0);
            cur[x] = static_cast<T>(std::min<W>(cur[x], static_cast<W>((v & keep) | (full & ~keep))));
        }
    }
}

// Merges a dab's value for one pixel into the mask without build-up.
template <class T>
inline void merge_dab(T& cur, int start, int amount, int cap, bool add)
{
    if (add)
        cur = static_cast<T>(std::max<int>(cur, std::min(start + amount, cap)));
    else
        cur = static_cast<T>(std::min<int>(cur, std::max(start - amount, 0)));
}

// The odds product of likelihood p and weight q (both 0..255) on the scale m.
// p and q at opposite ends leave no odds at all: the weight then decides.
inline uint32_t likelihood_product(uint32_t m, uint32_t p, uint32_t q)
{
    const uint32_t denominator = p * q + (255 - p) * (255 - q);
    if (denominator == 0)
        return q == 255 ? m : 0;
    return (m * p * q) / denominator;
}

inline int first_at_or_after(int v, int parity)
{
    return ((v & 1) == parity) ? v : v + 1;
}

// The fill of the half-resolution dab: odd columns of the visited even rows,
// then the odd rows, each from its two neighbours weighted 127 and 128.
template <class T>
void fill_odd_positions(ZGeneralPixelMap& mask, const ZIntRect& rect)
{
    const int width = mask.inq_width();
    const int height = mask.inq_height();
    for (int y = first_at_or_after(rect.y0, 0); y < rect.y1; y += 2) {
        T* row = reinterpret_cast<T*>(mask.inq_row(y));
        const int end = std::min(rect.x1, width - 1);
        int x = first_at_or_after(rect.x0, 1);
        for (; x < end; x += 2)
            row[x] = static_cast<T>((127 * int(row[x - 1]) + 128 * int(row[x + 1])) >> 8);
        if (x == width - 1 && x < rect.x1 && x >= 1)
            row[x] = row[x - 1];
    }
    const int end = std::min(rect.y1, height - 1);
    int y = first_at_or_after(rect.y0, 1);
    for (; y < end; y += 2) {
        const T* above = reinterpret_cast<const T*>(mask.inq_row(y - 1));
        const T* below = reinterpret_cast<const T*>(mask.inq_row(y + 1));
        T* row = reinterpret_cast<T*>(mask.inq_row(y));
        for (int x = rect.x0; x < rect.x1; ++x)
            row[x] = static_cast<T>((127 * int(above[x]) + 128 * int(below[x])) >> 8);
    }
    if (y == height - 1 && y < rect.y1 && y >= 1) {
        const T* above = reinterpret_cast<const T*>(mask.inq_row(y - 1));
        T* row = reinterpret_cast<T*>(mask.inq_row(y));
        std::copy(above + rect.x0, above + rect.x1, row + rect.x0);
    }
}

} // namespace

template <class T>
void BrushSegmentationEngine::paint_plain_dab(ZIntRect& rect, ZIntPoint origin)
{
    if (rect.is_empty())
        return;
    const bool add = adding != 0;
    for (int y = rect.y0; y < rect.y1; ++y) {
        const uint8_t* kernel = brush_kernel->inq_row(y - origin.y) - origin.x;
        const T* start = reinterpret_cast<const T*>(saved_mask->inq_row(y));
        T* cur = reinterpret_cast<T*>(mask->inq_row(y));
        if (add)
            plain_dab_row<T, true>(kernel, start, cur, rect.x0, rect.x1, strength);
        else
            plain_dab_row<T, false>(kernel, start, cur, rect.x0, rect.x1, strength);
    }
}

int BrushSegmentationEngine::inq_coarse_weight(int x, int y) const
{
    const int k = graph_level;
    const int cell = 1 << k;
    const int wc = graph_map.inq_width();
    const int hc = graph_map.inq_height();
    const int gx = std::min((x - graph_rect.x0) >> k, wc - 1);
    const int gy = std::min((y - graph_rect.y0) >> k, hc - 1);
    const int fx = (x - graph_rect.x0) & (cell - 1);
    const int fy = (y - graph_rect.y0) & (cell - 1);
    const int gx1 = std::min(gx + 1, wc - 1);
    const int gy1 = std::min(gy + 1, hc - 1);
    const uint8_t* r0 = graph_map.inq_row(gy);
    const uint8_t* r1 = graph_map.inq_row(gy1);
    const int top = (r0[gx] * (cell - fx) + r0[gx1] * fx) >> k;
    const int bottom = (r1[gx] * (cell - fx) + r1[gx1] * fx) >> k;
    return (top * (cell - fy) + bottom * fy) >> k;
}

template <class T>
void BrushSegmentationEngine::paint_smart_dab(ZIntRect& rect, ZIntPoint origin)
{
    if (rect.is_empty())
        return;
    // A coarse map that does not cover the rectangle (a cut over no pixels of
    // its level) leaves the mask as it is.
    if (graph_cut_on && (graph_map.inq_width() <= 0 || graph_map.inq_height() <= 0))
        return;
    const ZGeneralPixelMap& image = *image_pyramid->inq_level(0);
    const bool half = int64_t(image.inq_width()) * image.inq_height() > full_resolution_area;
    const int step = half ? 2 : 1;
    const int x_first = half ? first_at_or_after(rect.x0, 0) : rect.x0;
    const int y_first = half ? first_at_or_after(rect.y0, 0) : rect.y0;
    const int m = full_scale<T>();
    const int cap = sizeof(T) == 1 ? full_value : full_value * 257;
    const bool add = adding != 0;
    const T done = add ? T(m) : T(0);

    for (int y = y_first; y < rect.y1; y += step) {
        const uint8_t* kernel = brush_kernel->inq_row(y - origin.y) - origin.x;
        const uint8_t* colours = image.inq_row(y);
        const T* start = reinterpret_cast<const T*>(saved_mask->inq_row(y));
        T* cur = reinterpret_cast<T*>(mask->inq_row(y));
        for (int x = x_first; x < rect.x1; x += step) {
            if (cur[x] == done)
                continue;
            int q;
            if (graph_cut_on) {
                q = inq_coarse_weight(x, y);
                if (q == 255) {
                    cur[x] = done;
                    continue;
                }
            } else {
                q = kernel[x];
                if (!learning)
                    q = std::min(q, 128);
            }
            if (q == 0)
                continue;
            const uint32_t p = static_cast<uint32_t>(classify_colour<T>(colours, x));
            const int w = static_cast<int>(likelihood_product(uint32_t(m), p, uint32_t(q)));
            const int d = (w * strength) >> 8;
            merge_dab(cur[x], start[x], d, cap, add);
        }
    }
    if (half)
        fill_odd_positions<T>(*mask, rect);
}

template void BrushSegmentationEngine::paint_plain_dab<uint8_t>(ZIntRect&, ZIntPoint);
template void BrushSegmentationEngine::paint_plain_dab<uint16_t>(ZIntRect&, ZIntPoint);
template void BrushSegmentationEngine::paint_smart_dab<uint8_t>(ZIntRect&, ZIntPoint);
template void BrushSegmentationEngine::paint_smart_dab<uint16_t>(ZIntRect&, ZIntPoint);
