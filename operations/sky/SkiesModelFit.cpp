// The fit of a photo's clear sky: every pixel of the sky band is rated for
// how much it looks like open sky (a typical sky colour where the picture is
// locally smooth), and the ten-term cubic is fitted, per channel, to samples
// drawn in proportion to that evidence in 30 rounds of random sampling; the
// candidate that explains most of the evidence (and, with a basis, is a
// plausible sky) wins, and is then refitted to all the evidence it explains.
#include "operations/sky/SkiesModel.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZTempFile.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "foundation/system/ZRandom.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "operations/core/kernels/WideRows.h"
#include "operations/sky/SkyColourPrior.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace {

constexpr int max_fit_width = 3000;
constexpr int n_cells = 64;
constexpr int n_iterations = 30;
constexpr int n_samples = 100;
constexpr int n_cell_samples = 50;
// Redraws of one rejected sample before it is given up.
constexpr int max_redraws = 100;
// The refit of the winning candidate: evidence within this many levels (on
// the 8-bit scale) of it in every channel counts as its open sky, and the
// refit is repeated until that set stops changing, at most this many times.
constexpr double refit_tolerance = 8.0;
constexpr int max_refits = 10;
// The fit's own generator starts here at every call.
constexpr int32_t fit_seed = 20130;

// The mask value at (x, y) and the mask's maximum, for grey8 and grey16 masks.
inline int mask_value(const ZGeneralPixelMap& mask, int x, int y)
{
    if (mask.inq_pixel_type() == grey16)
        return reinterpret_cast<const uint16_t*>(mask.inq_row(y))[x];
    return mask.inq_row(y)[x];
}

inline int mask_maximum(const ZGeneralPixelMap& mask)
{
    return mask.inq_pixel_type() == grey16 ? 65535 : 255;
}

template <class T>
struct Depth;

template <>
struct Depth<uint8_t> {
    static int key(const uint8_t* p) { return (p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4); }
    static int distance(int64_t squares) { return int(squares); }
    static int to8(int v) { return v; }
    static int64_t weighted(int v, int e) { return int64_t(v) * e; }
};

template <>
struct Depth<uint16_t> {
    static int key(const uint16_t* p) { return (p[0] >> 12) * 256 + (p[1] >> 12) * 16 + (p[2] >> 12); }
    static int distance(int64_t squares) { return int(std::min<int64_t>(squares / 66049, INT32_MAX)); }
    static int to8(int v) { return v / 257; }
    static int64_t weighted(int v, int e) { return int64_t(v) * e / 257; }
};

// The sky evidence of a pixel against its blurred surroundings: the prior of
// its colour, lowered where the picture is not smooth.
template <class T>
inline int pixel_evidence(const T* p, const T* b)
{
    int64_t squares = 0;
    for (int k = 0; k < 3; ++k) {
        const int64_t d = int64_t(p[k]) - int64_t(b[k]);
        squares += d * d;
    }
    const int d = Depth<T>::distance(squares);
    return int(sky_colour_prior[Depth<T>::key(p)]) * 12 / std::max(d, 12);
}

// The sky coordinate v of a working-level row.
inline double band_v(bool from_row_0, int y, int extent, int height)
{
    return from_row_0 ? double(y) / double(extent) : double(height - y) / double(height - extent);
}

struct Cell {
    int weight = 0;
    int colour[3] = {0, 0, 0};
};

}  // namespace

struct SkiesModel::RowPeakJob {
    const ZGeneralPixelMap* image;
    const ZGeneralPixelMap* blurred;
    const ZGeneralPixelMap* mask;
    int first;
    double* peaks;

    void run8(ZIntRect& band) const { SkiesModel::calc_row_peaks_thread<uint8_t>(band, *this); }
    void run16(ZIntRect& band) const { SkiesModel::calc_row_peaks_thread<uint16_t>(band, *this); }
};

template <class T>
void SkiesModel::calc_row_peaks_thread(const ZIntRect& band, const RowPeakJob& job)
{
    // The rows first, first + 4, ... that fall in this band; each writes only
    // its own peak.
    int y = job.first + ((band.y0 - job.first + 3) / 4) * 4;
    const int width = job.image->inq_width();
    const int max = job.mask ? mask_maximum(*job.mask) : 0;
    for (; y < band.y1; y += 4) {
        const T* p = reinterpret_cast<const T*>(job.image->inq_row(y));
        const T* b = reinterpret_cast<const T*>(job.blurred->inq_row(y));
        int peak = 0;
        for (int x = 0; x < width; x += 4) {
            if (job.mask && mask_value(*job.mask, x, y) != max)
                continue;
            peak = std::max(peak, pixel_evidence(p + 4 * x, b + 4 * x));
        }
        job.peaks[y / 4] = peak;
    }
}

template void SkiesModel::calc_row_peaks_thread<uint8_t>(const ZIntRect&, const RowPeakJob&);
template void SkiesModel::calc_row_peaks_thread<uint16_t>(const ZIntRect&, const RowPeakJob&);

int SkiesModel::inq_fit_level(int width)
{
    int level = 0;
    while ((width >> level) > max_fit_width)
        ++level;
    return level;
}

int SkiesModel::inq_sky_extent(const ZGeneralPixelMap* mask, int height) const
{
    if (!mask)
        return sky_from_row_0 ? height : 0;
    const ZIntRect bounds = mask->calc_mass_bounds(0.999f);
    return sky_from_row_0 ? bounds.y1 : bounds.y0;
}

bool SkiesModel::solve_sky_samples(const ZMatrix& design, const ZMatrix& targets, SkyParams& out)
{
    if (design.inq_n_rows() < SkyParams::n_terms || design.inq_n_columns() != SkyParams::n_terms ||
        targets.inq_n_rows() != design.inq_n_rows() || targets.inq_n_columns() != 3)
        return false;
    ZMatrix inverse;
    if (!design.pseudo_invert_into(inverse))
        return false;
    // The pseudo-inverse goes through the normal equations, which square the
    // condition of the cubic terms; one step of refinement on the residual
    // brings the solution back to full precision. Plain loops: the products
    // are far too small for the matrix class's threads.
    const int n = design.inq_n_rows();
    std::vector<double> residual(static_cast<size_t>(n));
    for (int k = 0; k < 3; ++k) {
        double x[SkyParams::n_terms];
        for (int c = 0; c < SkyParams::n_terms; ++c) {
            const double* row = inverse.inq_row_data(c);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += row[i] * targets.inq_value(i, k);
            x[c] = sum;
        }
        for (int i = 0; i < n; ++i) {
            const double* terms = design.inq_row_data(i);
            double fitted = 0.0;
            for (int c = 0; c < SkyParams::n_terms; ++c)
                fitted += terms[c] * x[c];
            residual[size_t(i)] = targets.inq_value(i, k) - fitted;
        }
        for (int c = 0; c < SkyParams::n_terms; ++c) {
            const double* row = inverse.inq_row_data(c);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += row[i] * residual[size_t(i)];
            out.inq_element(k, c) = x[c] + sum;
        }
    }
    return true;
}

void SkiesModel::write_score(const ZGeneralPixelMap& score) const
{
    // A debugging aid: never beside the user's photo, and in file row order.
    ZFilePath path = inq_temp_folder();
    path.set_name(source_path.inq_stem() + ZWideString("_score.jpg"));
    ZGeneralPixelMap flipped(score);
    flipped.flip_vertical();
    try {
        ZJpgImageWriter(75).write(path, flipped);
    } catch (const ZException& e) {
        qWarning() << "The sky fit's evidence image could not be written:" << e.inq_description().to_qstring();
    }
}

namespace {

// Everything one fit computes, for one channel type.
template <class T>
class SkyFit {
public:
    SkyFit(const SkiesModel& model, const ZGeneralPixelMap& level, const ZGeneralPixelMap* mask)
        : model(model), image(level), mask(mask), width(level.inq_width()), height(level.inq_height())
    {
    }

    SkyParams run();

private:
    SkyParams fallback() const
    {
        SkyParams p;
        p.set_from_vector(model.mean * 1.5);
        return p;
    }
    const T* pixel(int x, int y) const { return reinterpret_cast<const T*>(image.inq_row(y)) + 4 * x; }
    bool is_full_sky(int x, int y) const { return !mask || mask_value(*mask, x, y) == mask_max; }
    int draw_row(ZRandom& random) const
    {
        return model.sky_from_row_0 ? int(random.next_uint32() % uint32_t(extent))
                                    : extent + int(random.next_uint32() % uint32_t(height - extent));
    }
    double v_of(int y) const { return band_v(model.sky_from_row_0, y, extent, height); }
    void summarise_cells();
    void fill_holes();
    bool draw_samples(ZRandom& random, ZMatrix& design, ZMatrix& targets) const;
    double evaluate(const SkyParams& candidate, double& total) const;
    // Whether the candidate's row polynomials a, at u, come within the
    // tolerance of the pixel p in every channel (on the 8-bit scale).
    static bool explains(const double a[3][4], double u, const T* p, double tolerance);
    // Visits the evaluation's 4-pixel grid row by row: f(x, y, u, v, a, t)
    // with the candidate's row polynomials a at the row and the evidence t
    // at the point.
    template <class F>
    void for_each_grid_point(const SkyParams& candidate, F&& f) const;
    bool refit(const SkyParams& candidate, SkyParams& out) const;

    const SkiesModel& model;
    const ZGeneralPixelMap& image;
    const ZGeneralPixelMap* mask;
    int width, height;
    int mask_max = 0;
    int extent = 0, first = 0, last = 0;
    ZGeneralPixelMap score;
    std::vector<Cell> cells, filled;
};

template <class T>
SkyParams SkyFit<T>::run()
{
    if (width <= 0 || height <= 0)
        return fallback();
    if (mask)
        mask_max = mask_maximum(*mask);
    extent = std::clamp(model.inq_sky_extent(mask, height), 0, height);
    first = model.sky_from_row_0 ? 0 : extent;
    last = model.sky_from_row_0 ? extent : height;

    ZGeneralPixelMap blurred(image);
    ColourNeighbourhoodFilter(&blurred).colour_blur(height / 100.0);

    // Row peaks of the evidence, shaped into an envelope.
    const int n = height / 4 + 1;
    ZVector peaks(n);
    SkiesModel::RowPeakJob job{&image, &blurred, mask, first, peaks.inq_data()};
    if (last > first) {
        const ZIntRect band_rows(0, first, width, last);
        if (sizeof(T) == 1)
            MultiThreadRectApply<const SkiesModel::RowPeakJob, &SkiesModel::RowPeakJob::run8>::apply(&job, band_rows);
        else
            MultiThreadRectApply<const SkiesModel::RowPeakJob, &SkiesModel::RowPeakJob::run16>::apply(&job, band_rows);
    }
    const double f = std::pow(0.3, 1.0 / n);
    for (int i = 1; i < n; ++i)
        peaks[i] = std::max(peaks[i], f * peaks[i - 1]);
    for (int i = n - 2; i >= 0; --i)
        peaks[i] = std::max(peaks[i], f * peaks[i + 1]);
    ZVector ones(n);
    ones.fill(1.0);
    peaks.smooth_weighted(n / 4.0, ones);
    peaks.clamp_min(32.0);

    // The evidence map: 255 where a pixel reaches its row's envelope, 0 at
    // half of it.
    score.resize(width, height, grey8);
    score.clear();
    int64_t sum = 0;
    for (int y = first; y < last; ++y) {
        const T* p = reinterpret_cast<const T*>(image.inq_row(y));
        const T* b = reinterpret_cast<const T*>(blurred.inq_row(y));
        uint8_t* s = score.inq_row(y);
        const double peak = peaks[y / 4];
        for (int x = 0; x < width; ++x) {
            if (!is_full_sky(x, y))
                continue;
            const double e = pixel_evidence(p + 4 * x, b + 4 * x);
            const double value = std::trunc((e - peak / 2) * 255.0 / (peak - peak / 2));
            s[x] = uint8_t(std::clamp(value, 0.0, 255.0));
            sum += s[x];
        }
    }
    if (model.write_score_image && !model.source_path.is_empty())
        model.write_score(score);
    const double m = double(sum) / (double(width) * double(height));
    if (m < 0.1)
        return fallback();

    summarise_cells();
    fill_holes();

    ZRandom random(fit_seed);
    SkyParams best;
    double best_score = -1.0;
    bool kept = false;
    ZMatrix design, targets;
    for (int iteration = 0; iteration < n_iterations; ++iteration) {
        SkyParams candidate;
        if (!draw_samples(random, design, targets) || !SkiesModel::solve_sky_samples(design, targets, candidate))
            continue;
        double total = 0.0;
        const double inliers = evaluate(candidate, total);
        if (total == 0.0)
            continue;
        double q = inliers / total;
        if (model.basis.inq_n_columns() > 0) {
            const double a = model.score_sky_params(candidate);
            q *= (1.0 - a) * 0.001 + a;
        }
        if (q > best_score) {
            best_score = q;
            best = candidate;
            kept = true;
        }
    }
    if (!kept)
        return fallback();
    // The winner was fitted to 100 samples only, and which of the rounds wins
    // (and with what samples: one redraw more or less shifts every later
    // draw) turns on small changes of the evidence; the painted-out turret
    // of a roofline moved the whole sky. Refitted to everything it explains
    // until that stops changing, close candidates end at one sky.
    for (int round = 0; round < max_refits; ++round) {
        SkyParams refitted;
        if (!refit(best, refitted) || refitted.inq_vector() == best.inq_vector())
            break;
        best = refitted;
    }
    if (m < 1.0) {
        SkyParams blended;
        blended.set_from_vector(model.mean * (1.5 * (1.0 - m)) + best.inq_vector() * m);
        return blended;
    }
    return best;
}

template <class T>
void SkyFit<T>::summarise_cells()
{
    cells.assign(n_cells * n_cells, Cell());
    for (int cy = 0; cy < n_cells; ++cy) {
        const int y0 = cy * height / n_cells, y1 = (cy + 1) * height / n_cells;
        for (int cx = 0; cx < n_cells; ++cx) {
            const int x0 = cx * width / n_cells, x1 = (cx + 1) * width / n_cells;
            int64_t k = 0, w = 0, sums[3] = {0, 0, 0};
            for (int y = y0; y < y1; y += 4) {
                const uint8_t* s = score.inq_row(y);
                for (int x = x0; x < x1; x += 4) {
                    ++k;
                    const int e = s[x];
                    w += e;
                    const T* p = pixel(x, y);
                    for (int c = 0; c < 3; ++c)
                        sums[c] += Depth<T>::weighted(p[c], e);
                }
            }
            Cell& cell = cells[size_t(cy * n_cells + cx)];
            cell.weight = int(w / std::max<int64_t>(k, 1));
            if (w != 0)
                for (int c = 0; c < 3; ++c)
                    cell.colour[c] = int(sums[c] / w);
        }
    }
}

// The share a source cell of weight w gives a hole d cells away is
// w x 255 / (d^2 / 4 + 1), rounded down. The fit makes up to 4,096 x 4,096
// of them; a division each cost most of the fit, so each is a product with
// the rounded-up reciprocal 2^31 / q, which gives the same quotient for
// every numerator below 2^16 and divisor below 2^11: with m q = 2^31 + e,
// 0 <= e < q, the product overshoots n / q by n e / (q 2^31) < 1 / q, less
// than the distance from any non-integer n / q to the next integer.
struct HoleShares {
    static constexpr int shift = 31;
    // The reciprocal for a row offset dr (by absolute value) and a column
    // offset c - 63 (c in 0 .. 126, either sign), so that the reciprocals of
    // one source row seen from one hole column lie side by side.
    uint32_t reciprocal[n_cells][2 * n_cells - 1];

    HoleShares()
    {
        for (int dr = 0; dr < n_cells; ++dr)
            for (int c = 0; c < 2 * n_cells - 1; ++c) {
                const int dc = c - (n_cells - 1);
                const uint64_t q = uint64_t(dr * dr + dc * dc) / 4 + 1;
                reciprocal[dr][c] = uint32_t(((uint64_t(1) << shift) + q - 1) / q);
            }
    }
};
static_assert(n_cells % 8 == 0, "the wide hole fill reads whole eights of a row");
static_assert(255 * 255 < (1 << 16) && (2 * (n_cells - 1) * (n_cells - 1)) / 4 + 1 < (1 << 11),
              "the hole shares' reciprocals are exact only for these ranges");

const HoleShares& hole_shares()
{
    static const HoleShares shares;
    return shares;
}

// One source row's shares to one hole, columns from .. end: numerators
// (weight x 255, 0 for a cell without weight), the reciprocals lined up with
// the columns, and the cells' colours. A row adds at most 64 x 65,025 to the
// total and 64 x 255 x 65,025 < 2^32 to each colour sum, so the row's sums
// fit 32 bits.
struct RowShares {
    uint32_t total = 0, sum[3] = {0, 0, 0};
};

RowShares row_shares(const uint32_t* numerators, const uint32_t* reciprocals, const uint32_t* const* colours,
                     int from, int end)
{
    RowShares s;
    for (int c = from; c < end; ++c) {
        const uint32_t a = uint32_t((uint64_t(numerators[c]) * reciprocals[c]) >> HoleShares::shift);
        s.total += a;
        for (int k = 0; k < 3; ++k)
            s.sum[k] += colours[k][c] * a;
    }
    return s;
}

#if ORVENNA_WIDE_ROWS
// row_shares eight columns a step, from .. end whole eights: each share the
// plain loop's 64-bit product and shift, even and odd columns apart, its
// low word (below 2^16) kept; the sums in eight 32-bit lanes, which hold
// any part of a row's sum.
__attribute__((target("avx2"))) RowShares row_shares_avx2(const uint32_t* numerators, const uint32_t* reciprocals,
                                                          const uint32_t* const* colours, int from, int end)
{
    __m256i total = _mm256_setzero_si256(), sum[3] = {total, total, total};
    for (int c = from; c < end; c += 8) {
        const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numerators + c));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocals + c));
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, r), HoleShares::shift);
        const __m256i odd = _mm256_srli_epi64(
            _mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(r, 32)), HoleShares::shift);
        const __m256i a = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
        total = _mm256_add_epi32(total, a);
        for (int k = 0; k < 3; ++k)
            sum[k] = _mm256_add_epi32(
                sum[k], _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours[k] + c)), a));
    }
    alignas(32) uint32_t lanes[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), total);
    for (int k = 0; k < 3; ++k)
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[k + 1]), sum[k]);
    RowShares s;
    for (int j = 0; j < 8; ++j) {
        s.total += lanes[0][j];
        for (int k = 0; k < 3; ++k)
            s.sum[k] += lanes[k + 1][j];
    }
    return s;
}
#endif

template <class T>
void SkyFit<T>::fill_holes()
{
    filled = cells;
    // Every cell's numerator and colours in planes, row by row; each row
    // keeps the span of its columns with weight, and rows without any are
    // passed over.
    const size_t n = size_t(n_cells * n_cells);
    std::vector<uint32_t> planes(4 * n, 0);
    uint32_t* numerators = planes.data();
    uint32_t* colours[3] = {numerators + n, numerators + 2 * n, numerators + 3 * n};
    int from[n_cells], end[n_cells];
    for (int row = 0; row < n_cells; ++row) {
        from[row] = n_cells, end[row] = 0;
        for (int column = 0; column < n_cells; ++column) {
            const size_t i = size_t(row * n_cells + column);
            const Cell& cell = cells[i];
            if (cell.weight <= 0)
                continue;
            numerators[i] = uint32_t(cell.weight * 255);
            for (int k = 0; k < 3; ++k)
                colours[k][i] = uint32_t(cell.colour[k]);
            from[row] = std::min(from[row], column);
            end[row] = column + 1;
        }
    }
    const HoleShares& shares = hole_shares();
#if ORVENNA_WIDE_ROWS
    // The wide form reads whole eights of columns: the span widened to them
    // takes in only cells without weight, whose shares are 0.
    const bool wide = has_avx2_rows();
    if (wide)
        for (int row = 0; row < n_cells; ++row)
            if (from[row] < end[row])
                from[row] &= ~7, end[row] = (end[row] + 7) & ~7;
#endif
    for (int i = 0; i < n_cells * n_cells; ++i) {
        if (cells[size_t(i)].weight >= 4)
            continue;
        const int row = i / n_cells, column = i % n_cells;
        int64_t total = 0, sum0 = 0, sum1 = 0, sum2 = 0;
        for (int r = 0; r < n_cells; ++r) {
            if (from[r] >= end[r])
                continue;
            const size_t at = size_t(r * n_cells);
            const uint32_t* row_colours[3] = {colours[0] + at, colours[1] + at, colours[2] + at};
            const uint32_t* reciprocals = shares.reciprocal[std::abs(r - row)] + (n_cells - 1 - column);
#if ORVENNA_WIDE_ROWS
            const RowShares s = wide ? row_shares_avx2(numerators + at, reciprocals, row_colours, from[r], end[r])
                                     : row_shares(numerators + at, reciprocals, row_colours, from[r], end[r]);
#else
            const RowShares s = row_shares(numerators + at, reciprocals, row_colours, from[r], end[r]);
#endif
            total += s.total;
            sum0 += s.sum[0];
            sum1 += s.sum[1];
            sum2 += s.sum[2];
        }
        if (total == 0)
            continue;
        Cell& cell = filled[size_t(i)];
        cell.colour[0] = int(sum0 / total);
        cell.colour[1] = int(sum1 / total);
        cell.colour[2] = int(sum2 / total);
        cell.weight = 128;
    }
}

template <class T>
bool SkyFit<T>::draw_samples(ZRandom& random, ZMatrix& design, ZMatrix& targets) const
{
    design.resize(n_samples, SkyParams::n_terms);
    targets.resize(n_samples, 3);
    int n = 0;
    const int half = mask_max == 65535 ? 32767 : 127;
    for (int s = 0; s < n_samples; ++s) {
        for (int attempt = 0; attempt < max_redraws; ++attempt) {
            const int x = int(random.next_uint32() % uint32_t(width));
            const int y = draw_row(random);
            int colour[3];
            if (s < n_cell_samples) {
                if (mask && mask_value(*mask, x, y) < half)
                    continue;
                const Cell& cell = filled[size_t((y * n_cells / height) * n_cells + x * n_cells / width)];
                if (cell.weight <= random.next_byte())
                    continue;
                for (int c = 0; c < 3; ++c)
                    colour[c] = cell.colour[c];
            } else {
                if (score.inq_row(y)[x] <= random.next_byte())
                    continue;
                const T* p = pixel(x, y);
                for (int c = 0; c < 3; ++c)
                    colour[c] = Depth<T>::to8(p[c]);
            }
            SkyParams::inq_terms(double(x) / width, v_of(y), design.inq_row_data(n));
            for (int c = 0; c < 3; ++c)
                targets.inq_element(n, c) = colour[c];
            ++n;
            break;
        }
    }
    if (n < SkyParams::n_terms)
        return false;
    if (n < n_samples) {
        design.remove_rows(n, n_samples - n);
        targets.remove_rows(n, n_samples - n);
    }
    return true;
}

template <class T>
double SkyFit<T>::evaluate(const SkyParams& candidate, double& total) const
{
    double inliers = 0.0;
    total = 0.0;
    for_each_grid_point(candidate, [&](int x, int y, double u, double, const double(&a)[3][4], int t) {
        if (t == 0 || !is_full_sky(x, y))
            return;
        total += t;
        if (explains(a, u, pixel(x, y), 2.0))
            inliers += t;
    });
    return inliers;
}

template <class T>
template <class F>
void SkyFit<T>::for_each_grid_point(const SkyParams& candidate, F&& f) const
{
    for (int y = first; y < last; y += 4) {
        const double v = v_of(y);
        double a[3][4];
        for (int c = 0; c < 3; ++c)
            candidate.inq_row_polynomial(c, v, a[c]);
        const uint8_t* s = score.inq_row(y);
        for (int x = 0; x < width; x += 4)
            f(x, y, double(x) / width, v, a, int(s[x]));
    }
}

template <class T>
bool SkyFit<T>::explains(const double a[3][4], double u, const T* p, double tolerance)
{
    for (int c = 0; c < 3; ++c) {
        const double value = a[c][0] + u * (a[c][1] + u * (a[c][2] + u * a[c][3]));
        if (std::abs(value - Depth<T>::to8(p[c])) > tolerance)
            return false;
    }
    return true;
}

// The least-squares sky of the candidate's open sky: like the rounds' draws,
// half of the weight on the cells' colours inside the mask (the filled holes
// among them, which keep the polynomial anchored where the evidence is thin)
// and half on the evidence pixels, each in proportion to its cell weight or
// evidence; of the pixels only those within the tolerance of the candidate.
// Both on the 4-pixel grid of the evaluation.
template <class T>
bool SkyFit<T>::refit(const SkyParams& candidate, SkyParams& out) const
{
    struct Row {
        double u, v, weight;
        int colour[3];
    };
    std::vector<Row> cell_rows, pixel_rows;
    double cell_total = 0.0, pixel_total = 0.0;
    const int half = mask_max == 65535 ? 32767 : 127;
    for_each_grid_point(candidate, [&](int x, int y, double u, double v, const double(&a)[3][4], int t) {
        if (!mask || mask_value(*mask, x, y) >= half) {
            const Cell& cell = filled[size_t((y * n_cells / height) * n_cells + x * n_cells / width)];
            if (cell.weight > 0) {
                cell_rows.push_back({u, v, double(cell.weight), {cell.colour[0], cell.colour[1], cell.colour[2]}});
                cell_total += cell.weight;
            }
        }
        if (t == 0 || !is_full_sky(x, y))
            return;
        const T* p = pixel(x, y);
        if (explains(a, u, p, refit_tolerance)) {
            pixel_rows.push_back({u, v, double(t), {Depth<T>::to8(p[0]), Depth<T>::to8(p[1]), Depth<T>::to8(p[2])}});
            pixel_total += t;
        }
    });
    const int n = int(cell_rows.size() + pixel_rows.size());
    if (n < SkyParams::n_terms)
        return false;
    // Weighted least squares as plain least squares on rows scaled by the
    // square roots of their weights.
    ZMatrix design(n, SkyParams::n_terms), targets(n, 3);
    int i = 0;
    for (const auto& [rows, total] : {std::make_pair(&cell_rows, cell_total), std::make_pair(&pixel_rows, pixel_total)})
        for (const Row& row : *rows) {
            const double scale = std::sqrt(row.weight / total);
            double* terms = design.inq_row_data(i);
            SkyParams::inq_terms(row.u, row.v, terms);
            for (int c = 0; c < SkyParams::n_terms; ++c)
                terms[c] *= scale;
            for (int c = 0; c < 3; ++c)
                targets.inq_element(i, c) = row.colour[c] * scale;
            ++i;
        }
    return SkiesModel::solve_sky_samples(design, targets, out);
}

}  // namespace

SkyParams SkiesModel::fit_sky_params(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask) const
{
    const int level = inq_fit_level(image.inq_width());
    std::unique_ptr<MipPyramid> image_levels, mask_levels;
    const ZGeneralPixelMap* work = &image;
    const ZGeneralPixelMap* work_mask = mask;
    if (level > 0) {
        // The pyramids only read their level 0.
        image_levels = std::make_unique<MipPyramid>(const_cast<ZGeneralPixelMap*>(&image), true, false);
        work = image_levels->inq_level(level);
        if (mask) {
            mask_levels = std::make_unique<MipPyramid>(const_cast<ZGeneralPixelMap*>(mask), true, false);
            work_mask = mask_levels->inq_level(level);
        }
    }
    if (work->inq_pixel_type() == bgra16)
        return SkyFit<uint16_t>(*this, *work, work_mask).run();
    return SkyFit<uint8_t>(*this, *work, work_mask).run();
}
