/*
 * Measures how the levels of a picture are distributed, turns a pair of such distributions into
 * lookup tables, and maps pixels through the tables. The typed kernel holds the target's
 * cumulative histograms and the three channel tables; the source's histogram is handed in for each
 * table. The order is compute_target_histograms, then build_channel_table for each channel, then
 * apply_to_region, which only reads the tables. All three steps must use the same colour space,
 * because the tables are indexed by its channels.
 */
#include "operations/colour/RGBColourMatchInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/colour/HsvLookupTables.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace colour_match;

namespace colour_match {

int sampling_step(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 1;
    // The product is formed in 64 bits so that large pictures do not overflow. For 4000 x 3000 the
    // quotient is 183 and its root 13.5, so every 13th pixel of every 13th row is visited.
    // Pictures under 65536 pixels give 0, which is raised to a step of 1.
    const int64_t q = static_cast<int64_t>(width) * height / 65536;
    const float root = static_cast<float>(std::sqrt(static_cast<double>(q)));
    return std::max(1, static_cast<int>(root));
}

} // namespace colour_match

namespace {

template <class T>
inline T clamp_to(int64_t v)
{
    return static_cast<T>(std::clamp<int64_t>(v, 0, Depth<T>::full));
}

// The three channels of a pixel (B, G, R in memory order) in the colour space.
template <class T>
inline void to_space(const T* p, int space, int& c0, int& c1, int& c2)
{
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    if (space == 1) {
        // The factor 3 / 4 keeps the differences inside the histogram. In 8 bits, pure blue has v
        // = 85 and c1 = 170 * 3 / 4 + 127 = 254, while yellow has v = 170 and c1 = -127 + 127 = 0.
        // match_row repeats this arithmetic and must stay in step with it.
        const int v = (b + g + r) / 3;
        c0 = v;
        c1 = (b - v) * 3 / 4 + Depth<T>::half;
        c2 = (g - v) * 3 / 4 + Depth<T>::half;
    } else {
        c0 = r;
        c1 = g;
        c2 = b;
    }
}

} // namespace

template <class T>
void build_cumulative_histograms(const ZGeneralPixelMap& picture, const ZGeneralPixelMap* mask, int* h0, int* h1,
                                 int* h2, int length, int colour_space, bool cumulative)
{
    constexpr int L = Depth<T>::length;
    // The histograms are indexed directly by channel values, so any length but the full range of T
    // is refused and the arrays are left as they are.
    if (length != L || !h0 || !h1 || !h2)
        return;
    int* hist[3] = {h0, h1, h2};
    for (int* h : hist)
        std::fill(h, h + L, 0);
    const int w = picture.inq_width();
    const int h = picture.inq_height();
    const bool usable = picture.inq_bytes_per_pixel() == 4 * static_cast<int>(sizeof(T));
    // A mask of another pixel size is ignored, and the whole picture is counted.
    const bool masked = mask && mask->inq_bytes_per_pixel() == static_cast<int>(sizeof(T));
    // Space 2 lets the mask count from a third of its range, as its pixels
    // take the full effect from half the range.
    const int threshold = colour_space == 2 ? Depth<T>::full / 3 + 1 : (Depth<T>::full + 1) / 2;
    const int s = sampling_step(w, h);
    int64_t counted = 0;
    if (usable && w > 0 && h > 0) {
        for (int y = 0; y < h; y += s) {
            const T* row = reinterpret_cast<const T*>(picture.inq_row(y));
            // Pixels beyond the edge of a smaller mask count as not selected.
            const T* mrow = masked && y < mask->inq_height() ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
            const int mw = mrow ? mask->inq_width() : 0;
            for (int x = 0; x < w; x += s) {
                if (masked && (!mrow || x >= mw || mrow[x] < threshold))
                    continue;
                int c0, c1, c2;
                to_space(row + 4 * static_cast<size_t>(x), colour_space, c0, c1, c2);
                ++h0[c0];
                ++h1[c1];
                ++h2[c2];
                ++counted;
            }
        }
    }
    // Also reached when the picture's pixel size is not the expected one, since nothing is counted
    // then.
    if (counted == 0)
        for (int* hh : hist)
            std::fill(hh, hh + L, 1);
    for (int* hh : hist) {
        // Smoothing works on the counts per level, so it has to come before they are summed up.
        smooth_histogram(L, hh, 4);
        if (cumulative) {
            int64_t sum = 0;
            for (int i = 0; i < L; ++i) {
                sum += hh[i];
                // The sum is kept in 64 bits and each entry limited to the int range, so a very
                // large total levels off instead of wrapping to a negative count.
                hh[i] = static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
            }
        }
    }
}

template <class T>
void build_match_table(const int* source, int source_length, const int* target, int target_length, T* table,
                       int table_length, float weight)
{
    if (table_length <= 0 || !table)
        return;
    // The last entry of a cumulative histogram is its total. The source's total is a divisor
    // below, which is why the identity is written when it is not positive.
    const int64_t ts = source && source_length > 0 ? source[source_length - 1] : 0;
    const int64_t td = target && target_length > 0 ? target[target_length - 1] : 0;
    const double x = weight;
    if (ts <= 0 || td < 0 || target_length <= 0) {
        for (int k = 0; k < table_length; ++k)
            table[k] = static_cast<T>(k);
        return;
    }
    constexpr int64_t modulus = int64_t(1) << (8 * sizeof(T));
    // j is not reset between levels: the target's counts do not fall as k rises, so one walk
    // through the source serves the whole table. With source {0, 0, 50, 100}, target {25, 50, 75,
    // 100} and weight 0, the table becomes {2, 2, 3, 3}. With weight 0.5, entry 0 becomes 2 * 0.5
    // + 0 * 0.5 = 1.
    int64_t j = 0;
    for (int k = 0; k < table_length; ++k) {
        const int64_t t = target[static_cast<int64_t>(target_length) * k / table_length];
        // The source's counts are scaled to the target's total; 64 bits hold
        // the product of two 32-bit counts.
        while (j < source_length - 1 && static_cast<int64_t>(source[j]) * td / ts < t)
            ++j;
        // Rescales a source level to the table's range when the depths differ: level 128 of 256
        // becomes 32768 in a table of 65536.
        const int64_t m = (j * table_length / source_length) % modulus;
        table[k] = static_cast<T>(static_cast<int64_t>(static_cast<double>(m) * (1.0 - x) + k * x));
    }
}

template <class T>
RGBColourMatchInternalTyped<T>::RGBColourMatchInternalTyped()
{
    // Until the operation measures the target and builds the tables, the
    // kernel maps every level to itself rather than through undefined bytes.
    for (int c = 0; c < 3; ++c) {
        target_histograms[c].reset(new int[length]);
        channel_tables[c].reset(new T[length]);
        for (int i = 0; i < length; ++i) {
            // A rising ramp with a positive total stands for an even distribution, so a table
            // built before any measurement still has a valid target to follow.
            target_histograms[c][i] = i + 1;
            channel_tables[c][i] = static_cast<T>(i);
        }
    }
}

template <class T>
void RGBColourMatchInternalTyped<T>::compute_target_histograms(const ZGeneralPixelMap& picture,
                                                               const ZGeneralPixelMap* mask)
{
    build_cumulative_histograms<T>(picture, mask, target_histograms[0].get(), target_histograms[1].get(),
                                   target_histograms[2].get(), length, colour_space, true);
    histogram_state = current;
}

template <class T>
void RGBColourMatchInternalTyped<T>::build_channel_table(int channel, float weight, const int* source,
                                                         int source_length)
{
    if (channel < 0 || channel > 2)
        return;
    // The target histogram is used whatever its state, so the caller measures first when it is
    // stale. The source may have another length than the target.
    build_match_table<T>(source, source_length, target_histograms[channel].get(), length,
                         channel_tables[channel].get(), length, weight);
}

namespace {

template <class T, int Space, bool Masked>
void match_row(const T* src, const T* mask, T* dst, int n, const T* t0, const T* t1, const T* t2)
{
    constexpr int64_t N = Depth<T>::full;
    constexpr int64_t H = Depth<T>::half;
    constexpr int S = Depth<T>::shift;
    for (int i = 0; i < n; ++i, src += 4, dst += 4) {
        dst[3] = src[3];
        const int64_t m = Masked ? mask[i] : N;
        // Unselected pixels are copied, because the blend below would darken them: with m = 0, a
        // value of 100 gives 255 * 100 >> 8 = 99.
        if (Masked && m == 0) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            continue;
        }
        const int b = src[0];
        const int g = src[1];
        const int r = src[2];
        if constexpr (Space == 1) {
            const int v = (b + g + r) / 3;
            const int c1 = (b - v) * 3 / 4 + static_cast<int>(H);
            const int c2 = (g - v) * 3 / 4 + static_cast<int>(H);
            const int64_t vv = t0[v];
            // Undoes the 3 / 4 squeeze around the mapped value. For b, g, r = 200, 100, 60, v is
            // 120, c1 is 187 and c2 is 112; with identity tables bb = 120 + (748 - 508) / 3 = 200,
            // gg = 120 - 20 = 100, and red is what remains of three times the value, 360 - 300 =
            // 60. Other tables can push all three out of range, hence the clamping.
            const int64_t bb = vv + (4 * static_cast<int64_t>(t1[c1]) - 4 * H) / 3;
            const int64_t gg = vv + (4 * static_cast<int64_t>(t2[c2]) - 4 * H) / 3;
            const int64_t rr = 3 * vv - bb - gg;
            // A full mask takes the result directly, since the shift would turn 255 into 254.
            if (!Masked || m == N) {
                dst[0] = clamp_to<T>(bb);
                dst[1] = clamp_to<T>(gg);
                dst[2] = clamp_to<T>(rr);
            } else {
                // Arithmetic shifts of signed 64-bit sums: a negative mix
                // ends below 0 and is limited there.
                dst[0] = clamp_to<T>((bb * m + (N - m) * b) >> S);
                dst[1] = clamp_to<T>((gg * m + (N - m) * g) >> S);
                dst[2] = clamp_to<T>((rr * m + (N - m) * r) >> S);
            }
        } else if constexpr (Space == 2 && Masked) {
            // The mask is capped at H and the shift is one less to match. The weights add up to
            // 127 of 128 in 8 bits, so the result fits T without clamping but comes out slightly
            // low: a table value of 200 under any mask from 127 up gives 127 * 200 >> 7 = 198.
            constexpr int64_t M = H;
            const int64_t m2 = std::min(m, M);
            dst[0] = static_cast<T>((m2 * t2[b] + (M - m2) * b) >> (S - 1));
            dst[1] = static_cast<T>((m2 * t1[g] + (M - m2) * g) >> (S - 1));
            dst[2] = static_cast<T>((m2 * t0[r] + (M - m2) * r) >> (S - 1));
        } else {
            if (!Masked || m == N) {
                dst[0] = t2[b];
                dst[1] = t1[g];
                dst[2] = t0[r];
            } else {
                // Neither factor can be negative here, and 64 bits hold the 16 bit products. With
                // m = 128, a table value of 200 over an input of 100 gives (25600 + 12700) >> 8 =
                // 149.
                const uint64_t um = static_cast<uint64_t>(m);
                const uint64_t inv = static_cast<uint64_t>(N - m);
                dst[0] = static_cast<T>((t2[b] * um + inv * static_cast<uint64_t>(b)) >> S);
                dst[1] = static_cast<T>((t1[g] * um + inv * static_cast<uint64_t>(g)) >> S);
                dst[2] = static_cast<T>((t0[r] * um + inv * static_cast<uint64_t>(r)) >> S);
            }
        }
    }
}

} // namespace

template <class T>
void RGBColourMatchInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                     const ZIntRect* input_rects,
                                                     ZGeneralPixelMap* const* output_maps,
                                                     const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out || in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    const ZGeneralPixelMap* mask = use_mask ? input_maps[1] : nullptr;
    if (use_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    // Without a mask the unoffered space 2 maps as space 0.
    using Row = void (*)(const T*, const T*, T*, int, const T*, const T*, const T*);
    // The variant is chosen once per region, which keeps the tests for space and mask out of the
    // pixel loop.
    Row row = nullptr;
    if (!use_mask)
        row = colour_space == 1 ? match_row<T, 1, false> : match_row<T, 0, false>;
    else if (colour_space == 1)
        row = match_row<T, 1, true>;
    else if (colour_space == 2)
        row = match_row<T, 2, true>;
    else
        row = match_row<T, 0, true>;
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    const T* t0 = channel_tables[0].get();
    const T* t1 = channel_tables[1].get();
    const T* t2 = channel_tables[2].get();
    for (int y = 0; y < r.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        // The mask rectangle has its own origin but takes its width and height from the picture's
        // rectangle, so it must cover at least as much. Nothing is clipped here.
        const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0
                          : nullptr;
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        row(s, m, d, w, t0, t1, t2);
    }
}

// The template bodies are in this source file, so other files can link only against the two depths
// instantiated here.
template void build_cumulative_histograms<uint8_t>(const ZGeneralPixelMap&, const ZGeneralPixelMap*, int*, int*, int*,
                                                   int, int, bool);
template void build_cumulative_histograms<uint16_t>(const ZGeneralPixelMap&, const ZGeneralPixelMap*, int*, int*,
                                                    int*, int, int, bool);
template void build_match_table<uint8_t>(const int*, int, const int*, int, uint8_t*, int, float);
template void build_match_table<uint16_t>(const int*, int, const int*, int, uint16_t*, int, float);
template class RGBColourMatchInternalTyped<uint8_t>;
template class RGBColourMatchInternalTyped<uint16_t>;
