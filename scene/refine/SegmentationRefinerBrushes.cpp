// The refiner's painted inputs and colour knowledge: the edge-softness brush
// (SoftenEdge, UnsoftenEdge), the small-objects brush with the per-class
// colour tables learned from its painting, and the envelope filter that
// makes the two sky envelopes of the photo.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"
#include "scene/refine/SkyLikenessTable.h"

#include "pixelmaps/filters/IntSqrt.h"

#include <array>
#include <cmath>
#include <set>
#include <vector>

void SegmentationRefiner::start_edge_scribble()
{
    edge_softness_start->copy_from(*edge_softness);
    last_x = -1;
    last_y = -1;
}

void SegmentationRefiner::continue_edge_scribble(int x, int y, bool unsoften, ZIntRect& dirty)
{
    dirty = ZIntRect();
    const int wx = x >> level, wy = y >> level;
    const ZIntRect bounds = edge_softness->inq_rect();

    // Where the user already softened, a stroke grows with what is there.
    ZIntRect peak_area(ZIntPoint(wx - 18, wy - 18), 36, 36);
    peak_area.intersect(bounds);
    int peak = neutral_softness;
    if (!peak_area.is_empty())
        for (int py = peak_area.y0; py < peak_area.y1; ++py) {
            const uint8_t* row = edge_softness_start->inq_row(py);
            for (int px = peak_area.x0; px < peak_area.x1; ++px)
                peak = std::max(peak, int(row[px]));
        }
    const int full_width = std::max(photo_width, 1);
    const int strength = std::max(int(brush_radius * 1600.0 / full_width), peak / 4);
    const int r = std::max(strength * 150 / 255, 16);
    const double g = double((r / 2) * (r / 2));

    if (last_x == -1 && last_y == -1) {
        last_x = wx;
        last_y = wy;
    }
    const int64_t dx = int64_t(last_x) - wx, dy = int64_t(last_y) - wy;
    const int64_t dd = std::min<int64_t>(dx * dx + dy * dy, 2147483647);
    const int n = std::max(int_sqrt(int(dd)) / r, 1);
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n;
        const int cx = int(last_x * (1.0 - t) + wx * t);
        const int cy = int(last_y * (1.0 - t) + wy * t);
        ZIntRect square(ZIntPoint(cx - r, cy - r), 2 * r, 2 * r);
        square.intersect(bounds);
        if (square.is_empty())
            continue;
        for (int py = square.y0; py < square.y1; ++py) {
            const uint8_t* start = edge_softness_start->inq_row(py);
            uint8_t* out = edge_softness->inq_row(py);
            for (int px = square.x0; px < square.x1; ++px) {
                const double d = double((px - cx) * (px - cx) + (py - cy) * (py - cy));
                const int k = int(std::exp(-d / g) * strength);
                if (unsoften) {
                    const int v = std::max(int(start[px]) - k, int(neutral_softness));
                    out[px] = uint8_t(std::min(int(out[px]), v));
                } else {
                    const int v = std::min(int(start[px]) + k, 255);
                    out[px] = uint8_t(std::max(int(out[px]), v));
                }
            }
        }
        dirty.unite(square);
    }
    last_x = wx;
    last_y = wy;
}

void SegmentationRefiner::start_small_objects_scribble(int x, int y)
{
    small_objects_start->copy_from(*small_objects);
    last_x = x >> level;
    last_y = y >> level;
}

void SegmentationRefiner::continue_small_objects_scribble(int x, int y, ZIntRect& dirty)
{
    const int wx = x >> level, wy = y >> level;
    const double c = brush_radius / double(1 << level);
    // A brush without size paints nothing (and its Gaussian would divide by 0).
    if (!(c > 0.0)) {
        last_x = wx;
        last_y = wy;
        return;
    }
    const int f = int(std::min(std::ceil(1.5 * c), 4096.0));
    const ZIntRect bounds = small_objects->inq_rect();
    const int64_t span = std::max(std::abs(int64_t(wy) - last_y), std::abs(int64_t(wx) - last_x));
    const int n = int(std::max<int64_t>(span / std::max(f, 1), 1));
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n;
        const int cx = int(last_x * (1.0 - t) + wx * t);
        const int cy = int(last_y * (1.0 - t) + wy * t);
        ZIntRect square(ZIntPoint(cx - f, cy - f), 2 * f + 1, 2 * f + 1);
        square.intersect(bounds);
        if (square.is_empty())
            continue;
        for (int py = square.y0; py < square.y1; ++py) {
            const uint8_t* start = small_objects_start->inq_row(py);
            uint8_t* out = small_objects->inq_row(py);
            for (int px = square.x0; px < square.x1; ++px) {
                const double d = double((px - cx) * (px - cx) + (py - cy) * (py - cy));
                const int w = int(std::exp(-d / (4.0 * c)) * 64.0 + start[px]);
                if (w > 2 && out[px] < w)
                    out[px] = uint8_t(std::min(w, 255));
            }
        }
        dirty.unite(square);
    }
    last_x = wx;
    last_y = wy;
    if (class_map && bounds.contains(ZIntPoint(wx, wy)) && wx < work_width && wy < work_height)
        build_small_object_table(class_map->inq_row(wy)[wx]);
}

void SegmentationRefiner::build_small_object_table(int class_index)
{
    if (!class_map || class_index < 0 || size_t(class_index) >= models.size())
        return;
    const PhotoLoan loan(*this);
    if (!image)
        return;
    if (photo_type == bgra16)
        build_small_object_table_typed<uint16_t>(class_index);
    else
        build_small_object_table_typed<uint8_t>(class_index);
}

namespace {

using Histogram = std::array<uint32_t, 4096>;

// One pass of the 1 2 1 kernel along one axis of the colour cube (stride 1
// red, 16 green, 256 blue), the ends repeating their edge cell; the 16
// planes across the axis run in parallel.
void smooth_axis(const SegmentationRefiner& refiner, const Histogram& in, Histogram& out, int stride)
{
    // The other two axes, as (plane, line): red lines run along blue planes
    // and green rows, green lines along blue and red, blue lines along green
    // and red.
    const int plane_stride = stride == 256 ? 16 : 256;
    const int line_stride = stride == 1 ? 16 : 1;
    refiner.run_rows(16, [&](int p0, int p1) {
        for (int plane = p0; plane < p1; ++plane)
            for (int line = 0; line < 16; ++line) {
                const int base = plane * plane_stride + line * line_stride;
                for (int j = 0; j < 16; ++j) {
                    const uint32_t a = in[size_t(base + std::max(j - 1, 0) * stride)];
                    const uint32_t b = in[size_t(base + j * stride)];
                    const uint32_t c = in[size_t(base + std::min(j + 1, 15) * stride)];
                    out[size_t(base + j * stride)] = (a + 2 * b + c + 2) >> 2;
                }
            }
    });
}

}  // namespace

template <class T>
void SegmentationRefiner::build_small_object_table_typed(int class_index)
{
    constexpr int shift = sizeof(T) == 1 ? 4 : 12;
    auto inside = std::make_unique<Histogram>();
    auto outside = std::make_unique<Histogram>();
    inside->fill(0);
    outside->fill(0);
    uint64_t n_in = 0, n_out = 0;
    for (int j = 0; j < work_height; ++j) {
        const uint8_t* classes = class_map->inq_row(j);
        const uint8_t* painted = small_objects->inq_row(j);
        const T* photo = reinterpret_cast<const T*>(image->inq_row(j << level));
        for (int i = 0; i < work_width; ++i) {
            if (classes[i] != class_index)
                continue;
            const T* p = photo + size_t(i << level) * 4;
            const int cell = refine_colour_cell(p[0] >> shift, p[1] >> shift, p[2] >> shift);
            if (painted[i] > 191) {
                ++(*inside)[size_t(cell)];
                ++n_in;
            } else if (painted[i] < 63) {
                ++(*outside)[size_t(cell)];
                ++n_out;
            }
        }
    }
    std::vector<uint8_t>& table = models[size_t(class_index)].colour_table;
    // Nothing of the class is left unpainted to compare with: every colour
    // stays the class's.
    if (n_out == 0) {
        std::fill(table.begin(), table.end(), uint8_t(255));
        return;
    }

    auto scratch = std::make_unique<Histogram>();
    auto inside_two_axis = std::make_unique<Histogram>();
    auto inside_full = std::make_unique<Histogram>();
    auto outside_full = std::make_unique<Histogram>();
    smooth_axis(*this, *inside, *scratch, 1);
    smooth_axis(*this, *scratch, *inside_two_axis, 16);
    smooth_axis(*this, *inside_two_axis, *inside_full, 256);
    smooth_axis(*this, *outside, *scratch, 1);
    smooth_axis(*this, *scratch, *inside, 16);
    smooth_axis(*this, *inside, *outside_full, 256);

    uint64_t s = 8160;
    while (n_out > 512 && n_in > 512) {
        n_out /= 2;
        n_in /= 2;
        s /= 2;
    }
    run_rows(16, [&](int b0, int b1) {
        for (size_t cell = size_t(b0) * 256; cell < size_t(b1) * 256; ++cell) {
            const uint64_t in = (*inside_full)[cell], out = (*outside_full)[cell];
            uint64_t value;
            if ((*inside_two_axis)[cell] != 0) {
                const uint64_t denominator = out * n_in + in * n_out;
                value = denominator == 0 ? 255 : out * n_in * 255 / denominator;
            } else {
                value = std::min<uint64_t>(out * s / n_out, 255);
            }
            table[cell] = uint8_t(value);
        }
    });
}

template void SegmentationRefiner::build_small_object_table_typed<uint8_t>(int);
template void SegmentationRefiner::build_small_object_table_typed<uint16_t>(int);

void SegmentationRefiner::rebuild_small_object_tables()
{
    if (!class_map)
        return;
    std::set<int> painted;
    for (int y = 0; y < work_height; ++y) {
        const uint8_t* objects = small_objects->inq_row(y);
        const uint8_t* classes = class_map->inq_row(y);
        for (int x = 0; x < work_width; ++x)
            if (objects[x] == 255)
                painted.insert(classes[x]);
    }
    for (int c : painted)
        build_small_object_table(c);
}

namespace {

constexpr int tap_offsets[7] = {-8, -3, -1, 0, 1, 3, 8};
constexpr int tap_weights[7] = {1, 2, 5, 8, 5, 2, 1};

inline int likeness_of(const uint8_t* p, bool minimum)
{
    const int l = sky_likeness_table[refine_colour_cell(p[0] >> 4, p[1] >> 4, p[2] >> 4)];
    return minimum ? 255 - l : l;
}

// The filter's row loops are built twice on x86-64, for AVX2 and for the
// baseline, and the loader picks one: the baseline lacks a 32-bit vector
// multiply, which every tap needs. A build may define the macro empty to
// keep the baseline loops only.
#if !defined(ENVELOPE_ROW_CLONES)
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__clang__)
#define ENVELOPE_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ENVELOPE_ROW_CLONES
#endif
#endif

// The running sums of one row of the filter: the taps' weights and their
// weighted blue, green and red.
struct TapSums {
    std::vector<int32_t> total, blue, green, red;

    explicit TapSums(int width)
        : total(size_t(width)), blue(size_t(width)), green(size_t(width)), red(size_t(width))
    {
    }
    void clear()
    {
        std::fill(total.begin(), total.end(), 0);
        std::fill(blue.begin(), blue.end(), 0);
        std::fill(green.begin(), green.end(), 0);
        std::fill(red.begin(), red.end(), 0);
    }
};

// Adds one tap of weight a to the sums of n pixels: pixels holds the tap's
// bgra8 pixels, likeness their likeness weights. Every weight is below
// 2^16 and the seven tap weights add up to 24, so a sum stays below
// 2^16 * 24 * 255 < 2^31.
ENVELOPE_ROW_CLONES void add_tap(const uint8_t* __restrict pixels, const int32_t* __restrict likeness, int32_t a,
                                 int n, int32_t* __restrict total, int32_t* __restrict blue,
                                 int32_t* __restrict green, int32_t* __restrict red)
{
    for (int x = 0; x < n; ++x) {
        const int32_t weight = likeness[x] * a;
        total[x] += weight;
        blue[x] += weight * pixels[4 * x];
        green[x] += weight * pixels[4 * x + 1];
        red[x] += weight * pixels[4 * x + 2];
    }
}

// (sum + total / 2) / total, truncated, for sums below 2^31 - 2^30 and
// totals of at least 1 and below 2^30, whose quotients are below 256: the
// single-precision product with the reciprocal misses the quotient by far
// less than one, and the two integer checks move it onto the quotient.
inline int32_t rounded_mean(int32_t sum, int32_t total, float inverse)
{
    const int32_t n = sum + total / 2;
    int32_t q = int32_t(float(n) * inverse);
    q += int32_t((q + 1) * total <= n);
    q -= int32_t(q * total > n);
    return q;
}

// The row's means into out, each channel kept where it pushes own's pixel
// the envelope's way; alpha stays.
template <bool minimum>
ENVELOPE_ROW_CLONES void finish_row(const int32_t* __restrict total, const int32_t* __restrict blue,
                                    const int32_t* __restrict green, const int32_t* __restrict red,
                                    const uint8_t* __restrict own, uint8_t* __restrict out, int n)
{
    auto keep = [](int32_t o, int32_t mean) { return uint8_t(minimum ? std::min(o, mean) : std::max(o, mean)); };
    for (int x = 0; x < n; ++x) {
        const float inverse = 1.0f / float(total[x]);
        out[4 * x] = keep(own[4 * x], rounded_mean(blue[x], total[x], inverse));
        out[4 * x + 1] = keep(own[4 * x + 1], rounded_mean(green[x], total[x], inverse));
        out[4 * x + 2] = keep(own[4 * x + 2], rounded_mean(red[x], total[x], inverse));
        out[4 * x + 3] = own[4 * x + 3];
    }
}

void finish(bool minimum, const TapSums& sums, const uint8_t* own, uint8_t* out, int n)
{
    if (minimum)
        finish_row<true>(sums.total.data(), sums.blue.data(), sums.green.data(), sums.red.data(), own, out, n);
    else
        finish_row<false>(sums.total.data(), sums.blue.data(), sums.green.data(), sums.red.data(), own, out, n);
}

}  // namespace

void SegmentationRefiner::filter_envelope(ZGeneralPixelMap& envelope, bool minimum, double mix)
{
    if (envelope.inq_pixel_type() != bgra8 || envelope.inq_width() < 1 || envelope.inq_height() < 1)
        return;
    // Between the two weightings every weight of a likeness (0..255) is at
    // least 1 and below 2^16, which the 32-bit sums rely on.
    mix = std::clamp(mix, 0.0, 1.0);
    int32_t w[256];
    for (int j = 0; j < 256; ++j)
        w[j] = int32_t(std::pow(2.0, j / 16.0) * (1.0 - mix) + (j + 1) * mix);
    const int width = envelope.inq_width(), height = envelope.inq_height();
    ZGeneralPixelMap temporary(width, height, bgra8);
    // The filter has no refiner; it runs on the shared runners with the
    // process's band count.
    auto rows = [](int n, auto&& f) {
        const int bands = std::max(1, std::min({inq_worker_count(), n, BandRunnerSet::max_bands}));
        refine_band_runners().run_bands(ZIntRect(0, 0, 1, n), bands, bands,
                                        [&f](const ZIntRect& band, int) { f(band.y0, band.y1); });
    };
    auto weigh_row = [&](const uint8_t* p, int32_t* o, int n) {
        for (int x = 0; x < n; ++x)
            o[x] = w[likeness_of(p + size_t(x) * 4, minimum)];
    };
    // Every pixel's likeness weight once per pass (each is a tap of seven
    // pixels around it), worked out by the band that reads it: a band's
    // rows and the eight above and below it in the first pass, its own row
    // in the second.
    const int reach = tap_offsets[6];
    rows(height, [&](int y0, int y1) {
        const int first = std::max(0, y0 - reach), last = std::min(height, y1 + reach);
        std::vector<int32_t> weight(size_t(width) * size_t(last - first));
        for (int r = first; r < last; ++r)
            weigh_row(envelope.inq_row(r), weight.data() + size_t(r - first) * size_t(width), width);
        TapSums sums(width);
        for (int y = y0; y < y1; ++y) {
            sums.clear();
            for (int t = 0; t < 7; ++t) {
                const int r = std::clamp(y + tap_offsets[t], 0, height - 1);
                add_tap(envelope.inq_row(r), weight.data() + size_t(r - first) * size_t(width), tap_weights[t],
                        width, sums.total.data(), sums.blue.data(), sums.green.data(), sums.red.data());
            }
            finish(minimum, sums, envelope.inq_row(y), temporary.inq_row(y), width);
        }
    });
    // The second pass reads its row widened by the reach on both sides with
    // the edge pixels repeated, so that every tap is a plain shift.
    rows(height, [&](int y0, int y1) {
        const int padded = width + 2 * reach;
        std::vector<uint8_t> source(size_t(padded) * 4);
        std::vector<int32_t> weights(static_cast<size_t>(padded));
        std::vector<uint8_t> filtered(size_t(width) * 4);
        TapSums sums(width);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = temporary.inq_row(y);
            for (int x = 0; x < padded; ++x)
                std::copy_n(row + size_t(std::clamp(x - reach, 0, width - 1)) * 4, 4, source.data() + size_t(x) * 4);
            weigh_row(source.data(), weights.data(), padded);
            sums.clear();
            for (int t = 0; t < 7; ++t) {
                const int shift = reach + tap_offsets[t];
                add_tap(source.data() + size_t(shift) * 4, weights.data() + shift, tap_weights[t], width,
                        sums.total.data(), sums.blue.data(), sums.green.data(), sums.red.data());
            }
            uint8_t* own = envelope.inq_row(y);
            finish(minimum, sums, own, filtered.data(), width);
            std::copy(filtered.begin(), filtered.end(), own);
        }
    });
}
