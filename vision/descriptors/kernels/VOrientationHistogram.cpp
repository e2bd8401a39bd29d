// Cell orientation histograms, block normalisers and the HOG and FHOG cell
// channels.
#include "vision/descriptors/kernels/VOrientationHistogram.h"

#include "vision/descriptors/kernels/VGradientKernels.h"

#include "vision/core/memory/VAlignedBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TavikVisionLib {

namespace {

constexpr float border_scale = 1.1428572f;  // 8 / 7

#if defined(__SSE2__)
// The low 32 bits of four products (SSE2 has no 32-bit multiply).
inline __m128i multiply_low(__m128i a, __m128i b)
{
    // The instruction multiplies lanes 0 and 2 only, so the second product first shifts lanes 1
    // and 3 down by four bytes. The shuffles gather the low halves and the unpack restores the
    // order 0, 1, 2, 3.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Offsets at or beyond the last plane wrap to plane 0.
inline __m128i wrap_offset(__m128i offset, __m128i limit)
{
    // The comparison yields all ones below the limit and zero otherwise, so the AND keeps the
    // offset or clears it to plane 0 without a branch.
    return _mm_and_si128(offset, _mm_cmplt_epi32(offset, limit));
}
#endif

// Adds a pixel's two orientation shares, scaled by a spatial weight, into
// one cell.
inline void add_shares(float* histogram, long cell, int o0, int o1, float m0, float m1, float weight,
                       bool second)
{
    // o0 and o1 are already plane offsets (bin times nb), so adding the cell index gives the final
    // position.
    histogram[o0 + cell] += weight * m0;
    if (second)
        histogram[o1 + cell] += weight * m1;
}

// The bilinear spatial split of one pixel column over its cell columns.
void split_column(float* histogram, const int* o0, const int* o1, const float* m0, const float* m1, int h0,
                  int hb, int wb, int bin, float xb, float start, float step, bool second)
{
    // Positions are in cell units with cell centres at whole numbers. Truncation would turn -0.375
    // into 0, so a negative position is set to -1 explicitly; xd is then 0.625, the weight of
    // column 0.
    const int xb0 = xb >= 0.0f ? int(xb) : -1;
    const bool has_left = xb >= 0.0f;
    const bool has_right = xb0 < wb - 1;
    const float xd = xb - float(xb0);
    // For xb0 = -1 left is negative, and for the last cell column right lies past the plane. They
    // may be used only under has_left and has_right.
    const long left = long(xb0) * hb, right = long(xb0 + 1) * hb;
    float yb = start;
    int y = 0;
    // The first bin / 2 pixels lie above the centre of cell row 0, so only that row receives a
    // share, yb + 1; the rest would belong to a row that does not exist. Counting pixels instead
    // of testing the sign of yb keeps rounding in the running sum from mattering.
    for (; y < bin / 2 && y < h0; ++y, yb += step) {
        const float yd = yb + 1.0f;
        if (has_left)
            add_shares(histogram, left, o0[y], o1[y], m0[y], m1[y], yd - xd * yd, second);
        if (has_right)
            add_shares(histogram, right, o0[y], o1[y], m0[y], m1[y], xd * yd, second);
    }
    for (; y < h0; ++y, yb += step) {
        const int yb0 = int(yb);
        // From here on there is no cell row below, so the four-way split must stop before it
        // writes to yb0 + 1.
        if (yb0 >= hb - 1)
            break;
        const float yd = yb - float(yb0);
        if (has_left) {
            // The four weights are the expanded products of 1 - xd or xd with 1 - yd or yd, and
            // they add up to 1. For xd = 0.125 and yd = 0.375 they are 0.547, 0.328, 0.078 and
            // 0.047.
            add_shares(histogram, left + yb0, o0[y], o1[y], m0[y], m1[y], 1.0f - xd - yd + xd * yd, second);
            add_shares(histogram, left + yb0 + 1, o0[y], o1[y], m0[y], m1[y], yd - xd * yd, second);
        }
        if (has_right) {
            add_shares(histogram, right + yb0, o0[y], o1[y], m0[y], m1[y], xd - xd * yd, second);
            add_shares(histogram, right + yb0 + 1, o0[y], o1[y], m0[y], m1[y], xd * yd, second);
        }
    }
    // Last half cell: only the row yb0 is credited and the share for the row below is dropped.
    // scale_border_cells makes up for it.
    for (; y < h0; ++y, yb += step) {
        const int yb0 = int(yb);
        const float yd = yb - float(yb0);
        if (has_left)
            add_shares(histogram, left + yb0, o0[y], o1[y], m0[y], m1[y], 1.0f - xd - yd + xd * yd, second);
        if (has_right)
            add_shares(histogram, right + yb0, o0[y], o1[y], m0[y], m1[y], xd - xd * yd, second);
    }
}

// Border cells of every plane gain 8/7: column 0, row 0, the last column,
// the last row (corners twice).
void scale_border_cells(float* histogram, int hb, int wb, int n_orients)
{
    // An outer cell misses the pixels beyond the image edge. For bin = 4 its weights along one
    // axis are 0.625, 0.875, 0.875, 0.625, 0.375 and 0.125, in sum 3.5 instead of 4, and 8/7
    // restores the 4. A corner misses them along both axes, hence the two factors.
    const long nb = long(hb) * wb;
    for (int o = 0; o < n_orients; ++o) {
        float* plane = histogram + o * nb;
        for (int r = 0; r < hb; ++r)
            plane[r] *= border_scale;
        for (int q = 0; q < wb; ++q)
            plane[long(q) * hb] *= border_scale;
        for (int r = 0; r < hb; ++r)
            plane[long(wb - 1) * hb + r] *= border_scale;
        for (int q = 0; q < wb; ++q)
            plane[long(q) * hb + hb - 1] *= border_scale;
    }
}

}  // namespace

void assign_orientation_bins(const float* orientation, const float* magnitude, int* o0, int* o1, float* m0,
                             float* m1, int nb, int n, float norm, int n_orients, bool full, bool interpolate)
{
    // Bins per radian. An orientation of pi / 2 with 9 bins over the half range becomes 4.5, which
    // is shared equally by bins 4 and 5.
    const float o_mult = float(n_orients) / (full ? kernel_two_pi : kernel_pi);
    const int o_max = n_orients * nb;
    int i = 0;
#if defined(__SSE2__)
    if (inq_vector_kernels()) {
        const __m128 mult = _mm_set1_ps(o_mult), normv = _mm_set1_ps(norm);
        const __m128i nbv = _mm_set1_epi32(nb), limit = _mm_set1_epi32(o_max);
        for (; i + 4 <= n; i += 4) {
            const __m128 o = _mm_mul_ps(_mm_loadu_ps(orientation + i), mult);
            const __m128 m = _mm_mul_ps(_mm_loadu_ps(magnitude + i), normv);
            if (interpolate) {
                const __m128i b0 = _mm_cvttps_epi32(o);
                const __m128 od = _mm_sub_ps(o, _mm_cvtepi32_ps(b0));
                // off0 is wrapped before nb is added, so off1 starts from a valid plane even when
                // rounding puts the orientation at the very end of the range.
                const __m128i off0 = wrap_offset(multiply_low(b0, nbv), limit);
                const __m128i off1 = wrap_offset(_mm_add_epi32(off0, nbv), limit);
                const __m128 share = _mm_mul_ps(od, m);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + i), off0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + i), off1);
                _mm_storeu_ps(m1 + i, share);
                _mm_storeu_ps(m0 + i, _mm_sub_ps(m, share));
            } else {
                const __m128i b0 = _mm_cvttps_epi32(_mm_add_ps(o, _mm_set1_ps(0.5f)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + i), wrap_offset(multiply_low(b0, nbv), limit));
                // The nearest-bin mode still fills o1 and m1 with zeros, so a caller that adds the
                // second share writes to a valid place and changes nothing.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + i), _mm_setzero_si128());
                _mm_storeu_ps(m0 + i, m);
                _mm_storeu_ps(m1 + i, _mm_setzero_ps());
            }
        }
    }
#endif
    for (; i < n; ++i) {
        const float o = orientation[i] * o_mult;
        const float m = magnitude[i] * norm;
        if (interpolate) {
            const int b0 = int(o);
            const float od = o - float(b0);
            int off0 = b0 * nb;
            if (off0 >= o_max)
                off0 = 0;
            // Orientation is circular, so the neighbour of the last bin is bin 0. With 9 bins and
            // nb = 100, o = 8.25 gives off0 = 800 and off1 = 900, which wraps to 0; a quarter of
            // the magnitude goes there.
            int off1 = off0 + nb;
            if (off1 >= o_max)
                off1 = 0;
            o0[i] = off0;
            o1[i] = off1;
            m1[i] = od * m;
            // Taken as the remainder, so that the two shares add up to m again apart from
            // rounding.
            m0[i] = m - m1[i];
        } else {
            // Rounds to the nearest bin: with 9 bins, o = 8.6 becomes 9 and wraps to bin 0.
            int off0 = int(o + 0.5f) * nb;
            if (off0 >= o_max)
                off0 = 0;
            o0[i] = off0;
            o1[i] = 0;
            m0[i] = m;
            m1[i] = 0.0f;
        }
    }
}

void accumulate_cell_histograms(const float* magnitude, const float* orientation, float* histogram, int h, int w,
                                int bin, int n_orients, int soft_bin, bool full)
{
    // Rows and columns that do not fill a whole cell are left out: h = 10 with bin = 4 gives hb =
    // 2 and h0 = 8.
    const int hb = h / bin, wb = w / bin, h0 = hb * bin, w0 = wb * bin;
    const int nb = hb * wb;
    if (nb == 0)
        return;
    // Divides by the pixels of a cell, so a histogram entry is a mean that does not grow with bin.
    const float norm = 1.0f / float(bin) / float(bin);
    // Comparing with 0 rather than 1 matters for negative values: -1 % 2 is -1 in C++, so -1
    // combines the nearest orientation bin with the spatial split.
    const bool odd = soft_bin % 2 != 0;
    const bool second = soft_bin >= 0;
    const bool trilinear = odd && bin > 1;
    VAlignedBuffer<int> o0{size_t(h)}, o1{size_t(h)};
    VAlignedBuffer<float> m0{size_t(h)}, m1{size_t(h)};
    const float step = 1.0f / float(bin);
    // Position of the first pixel centre relative to the centre of cell 0, in cells. For bin = 4
    // the step is 0.25 and the pixels lie at -0.375, -0.125, 0.125 and so on.
    const float start = 0.5f * step - 0.5f;
    float xb = start;
    for (int x = 0; x < w0; ++x, xb += step) {
        // The input stride is the full height h, not h0, although only the first h0 rows of the
        // column are used.
        const long at = long(x) * h;
        assign_orientation_bins(orientation + at, magnitude + at, o0.get(), o1.get(), m0.get(), m1.get(), nb, h0,
                                norm, n_orients, full, second);
        if (trilinear) {
            split_column(histogram, o0.get(), o1.get(), m0.get(), m1.get(), h0, hb, wb, bin, xb, start, step,
                         second);
            continue;
        }
        const long column = long(x / bin) * hb;
        for (int y = 0; y < h0; ++y) {
            const long cell = column + y / bin;
            histogram[o0[size_t(y)] + cell] += m0[size_t(y)];
            if (second || odd)
                histogram[o1[size_t(y)] + cell] += m1[size_t(y)];
        }
    }
    if (odd)
        scale_border_cells(histogram, hb, wb, n_orients);
}

float* block_normalisers(const float* histogram, int n_orients, int hb, int wb, int bin)
{
    const int gh = hb + 1, gw = wb + 1;
    const long nb = long(hb) * wb;
    // Ownership passes to the caller. A grid is returned even without cells, so the caller can
    // delete it in every case.
    float* grid = new float[size_t(gh) * size_t(gw)]();
    if (hb == 0 || wb == 0)
        return grid;
    // Shifted by one row and one column against the histogram: the energy of cell (r, q) sits at
    // (r + 1, q + 1). Grid entry (y, x) thus sums cell rows y - 1 and y and cell columns x - 1 and
    // x. The buffer has to start at zero because the squares are added.
    VAlignedBuffer<float> energy(size_t(gh) * size_t(gw), true);
    for (int o = 0; o < n_orients; ++o)
        for (int q = 0; q < wb; ++q)
            for (int r = 0; r < hb; ++r) {
                const float v = histogram[o * nb + long(q) * hb + r];
                energy[size_t(q + 1) * size_t(gh) + size_t(r + 1)] += v * v;
            }
    // Keeps the root of an empty block away from zero. Histogram entries carry a factor 1 / bin^2
    // and their squares 1 / bin^4, so the constant shrinks in the same way and its relative effect
    // does not depend on bin.
    const float eps = 2.5e-5f / float(bin) / float(bin) / float(bin) / float(bin);
    auto e = [&](int y, int x) { return energy[size_t(x) * size_t(gh) + size_t(y)]; };
    for (int x = 1; x < wb; ++x)
        for (int y = 1; y < hb; ++y) {
            const float sum = e(y, x) + e(y + 1, x) + e(y, x + 1) + e(y + 1, x + 1) + eps;
            grid[size_t(x) * size_t(gh) + size_t(y)] = 1.0f / float(std::sqrt(double(sum)));
        }
    std::memcpy(grid, grid + gh, size_t(gh) * sizeof(float));
    std::memcpy(grid + size_t(wb) * size_t(gh), grid + size_t(wb - 1) * size_t(gh), size_t(gh) * sizeof(float));
    // Runs over the two copied columns as well, whose first and last entries are still zero at
    // this point; that also fills the four corners.
    for (int x = 0; x < gw; ++x) {
        float* column = grid + size_t(x) * size_t(gh);
        column[0] = column[1];
        column[hb] = column[hb - 1];
    }
    return grid;
}

void normalised_cell_channels(float* out, const float* histogram, const float* normalisers, int hb, int wb,
                              int n_orients, float clip, int kind)
{
    const long nb = long(hb) * wb;
    const long gh = hb + 1;
    for (int q = 0; q < wb; ++q)
        for (int r = 0; r < hb; ++r) {
            const long cell = long(q) * hb + r;
            // A cell belongs to four blocks, those at grid rows r and r + 1 and grid columns q and
            // q + 1. The copied border gives outer cells four values too, so no edge test is
            // needed.
            const float n[4] = {normalisers[(q + 1) * gh + r + 1], normalisers[(q + 1) * gh + r],
                                normalisers[q * gh + r + 1], normalisers[q * gh + r]};
            for (int o = 0; o < n_orients; ++o) {
                const float value = histogram[o * nb + cell];
                for (int k = 0; k < 4; ++k) {
                    // Clipping comes before the halves or texture shares are added. With clip =
                    // 0.2 a channel of kind 1 therefore ends at 0.4 at most.
                    const float t = std::min(value * n[k], clip);
                    if (kind == 0)
                        out[(long(k) * n_orients + o) * nb + cell] = t;
                    else if (kind == 1)
                        out[o * nb + cell] += 0.5f * t;
                    else
                        out[k * nb + cell] += 0.2357f * t;
                }
            }
        }
}

void hog_cell_features(const float* magnitude, const float* orientation, float* out, int h, int w, int bin,
                       int n_orients, int soft_bin, bool full, float clip)
{
    const int hb = h / bin, wb = w / bin;
    if (hb == 0 || wb == 0)
        return;
    // Must start at zero, since accumulate_cell_histograms only adds.
    VAlignedBuffer<float> histogram(size_t(n_orients) * size_t(hb) * size_t(wb), true);
    accumulate_cell_histograms(magnitude, orientation, histogram.get(), h, w, bin, n_orients, soft_bin, full);
    float* normalisers = block_normalisers(histogram.get(), n_orients, hb, wb, bin);
    normalised_cell_channels(out, histogram.get(), normalisers, hb, wb, n_orients, clip, 0);
    delete[] normalisers;
}

void fhog_cell_features(const float* magnitude, const float* orientation, float* out, int h, int w, int bin,
                        int n_orients, int soft_bin, float clip)
{
    const int hb = h / bin, wb = w / bin;
    if (hb == 0 || wb == 0)
        return;
    const long nb = long(hb) * wb;
    const int n = n_orients;
    VAlignedBuffer<float> signed_hist(size_t(2 * n) * size_t(nb), true);
    // The signed histogram has 2 n bins over the full circle, so bins i and i + n hold opposite
    // directions.
    accumulate_cell_histograms(magnitude, orientation, signed_hist.get(), h, w, bin, 2 * n, soft_bin, true);
    VAlignedBuffer<float> unsigned_hist(size_t(n) * size_t(nb));
    // Adding opposite directions gives the unsigned histogram: with n = 9, bins 2 (40 degrees) and
    // 11 (220 degrees) merge into bin 2.
    for (long i = 0; i < n * nb; ++i)
        unsigned_hist[size_t(i)] = signed_hist[size_t(i)] + signed_hist[size_t(i + n * nb)];
    // One grid, from the unsigned energy, serves all three channel groups and keeps them on a
    // common scale.
    float* normalisers = block_normalisers(unsigned_hist.get(), n, hb, wb, bin);
    normalised_cell_channels(out, signed_hist.get(), normalisers, hb, wb, 2 * n, clip, 1);
    normalised_cell_channels(out + 2 * n * nb, unsigned_hist.get(), normalisers, hb, wb, n, clip, 1);
    // The groups follow one another in out: for n = 9 planes 0 to 17 are signed, 18 to 26 unsigned
    // and 27 to 30 texture. The texture planes sum over the 2 n signed bins.
    normalised_cell_channels(out + 3 * n * nb, signed_hist.get(), normalisers, hb, wb, 2 * n, clip, 2);
    delete[] normalisers;
}

}  // namespace TavikVisionLib
