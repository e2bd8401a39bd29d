// ZGeneralPixelMap blending and masked operations: compositing a source over
// this map through the source's alpha, optionally scaled by a weight or
// restricted to the inside positions of a run-length mask; masks built from
// rectangles and from an alpha channel; and the flat lists of 12-bit samples
// (8-bit values x 16) of the pixels under a mask, gathered and scattered.
//
// Compositing one pixel, 8 bits: source alpha 255 copies the source pixel,
// alpha 0 leaves the destination, anything between gives
// (s x A + d x (255 - A)) >> 8 per colour channel and an opaque alpha.
// 16 bits: the same with 65535, the weighted sum divided by 65536 rounding
// down below 2^31 and up from there, so that equal colours stay put.
//
// The operations that take a second map read it in this map's layout, so a
// source of another pixel type is a program error and changes nothing; a
// destination type an operation does not composite is left alone quietly.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZShortVector.h"
#include "pixelmaps/map/ZGeneralPixelMapInternal.h"
#include "pixelmaps/map/ZGeneralPixelMapRowBands.h"
#include "pixelmaps/map/ZRunLengthMask.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace ZGeneralPixelMapInternal;

namespace {

// The row loops are also built for AVX2, where the 32-bit multiplications of
// the packed channels are single instructions; the loader picks the variant.
#define ZGPM_BLEND_ROW_KERNEL __attribute__((target_clones("avx2", "default")))

// ---- Pixel compositing --------------------------------------------------------------

// s over d with weight e (1 .. 255) on the three colour bytes of two bgra8
// pixels read as little-endian words; the result is opaque. Red and blue
// share one multiplication: each weighted sum stays below 2^16, so the two
// lanes cannot carry into each other.
inline uint32_t mix_bgra8(uint32_t s, uint32_t d, uint32_t e)
{
    const uint32_t f = 255u - e;
    const uint32_t red_blue = (((s & 0x00ff00ffu) * e + (d & 0x00ff00ffu) * f) >> 8) & 0x00ff00ffu;
    const uint32_t green = (((s & 0x0000ff00u) * e + (d & 0x0000ff00u) * f) >> 8) & 0x0000ff00u;
    return red_blue | green | 0xff000000u;
}

// A row of the 8-bit composite at full weight.
ZGPM_BLEND_ROW_KERNEL void composite_row8(const uint32_t* source, uint32_t* destination, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t s = source[i];
        const uint32_t d = destination[i];
        const uint32_t a = s >> 24;
        const uint32_t mixed = mix_bgra8(s, d, a);
        destination[i] = a == 255u ? s : (a == 0u ? d : mixed);
    }
}

// A row of the weighted 8-bit composite: weight a (1 .. 255) in 1/256 steps
// scales the alpha to e = (A x a) >> 8, and even an opaque source pixel is
// blended with its scaled alpha.
ZGPM_BLEND_ROW_KERNEL void composite_row8_weighted(const uint32_t* source, uint32_t* destination, int n, uint32_t weight)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t s = source[i];
        const uint32_t d = destination[i];
        const uint32_t e = ((s >> 24) * weight) >> 8;
        const uint32_t mixed = mix_bgra8(s, d, e);
        destination[i] = e == 0u ? d : mixed;
    }
}

// One 16-bit sample: S = s x A + d x (65535 - A) / 65536, down below 2^31,
// up from there.
inline uint16_t mix16(uint32_t s, uint32_t d, uint32_t a)
{
    const uint32_t sum = s * a + d * (65535u - a);
    const uint32_t up = (sum >= 0x80000000u && (sum & 0xffffu) != 0) ? 1u : 0u;
    return static_cast<uint16_t>((sum >> 16) + up);
}

// n bgra16 pixels.
void composite_pixels16(const uint16_t* s, uint16_t* d, int n)
{
    for (int i = 0; i < n; ++i, s += 4, d += 4) {
        const uint32_t a = s[3];
        if (a == 65535u) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = s[3];
        } else if (a != 0u) {
            d[0] = mix16(s[0], d[0], a);
            d[1] = mix16(s[1], d[1], a);
            d[2] = mix16(s[2], d[2], a);
            d[3] = 65535u;
        }
    }
}

// Whether the bytes two maps' rectangles span may share memory: compositing
// then has to keep its row order and stays on one thread.
bool may_overlap(const ZGeneralPixelMap& a, const ZIntRect& ra, const ZGeneralPixelMap& b, const ZIntPoint& pb)
{
    const int rows = ra.y1 - ra.y0;
    const int64_t row_bytes = static_cast<int64_t>(ra.x1 - ra.x0) * a.inq_bytes_per_pixel();
    const uint8_t* a0 = pixel_at<const uint8_t>(a, ra.x0, ra.y0);
    const uint8_t* b0 = pixel_at<const uint8_t>(b, pb.x, pb.y);
    const uintptr_t a_first = reinterpret_cast<uintptr_t>(a0);
    const uintptr_t b_first = reinterpret_cast<uintptr_t>(b0);
    const uintptr_t a_last = a_first + static_cast<uintptr_t>((rows - 1) * static_cast<int64_t>(a.inq_row_stride()) + row_bytes);
    const uintptr_t b_last = b_first + static_cast<uintptr_t>((rows - 1) * static_cast<int64_t>(b.inq_row_stride()) + row_bytes);
    return a_first < b_last && b_first < a_last;
}

// ---- Masks --------------------------------------------------------------------------

// Appends runs as they would stand after ZRunLengthMask::compact of the whole
// sequence, without holding the uncompacted sequence: a zero run between two
// runs of one kind joins them (unless their sum would pass 32767), a zero run
// at the start or the end stays.
class CompactRunWriter {
public:
    explicit CompactRunWriter(std::vector<int16_t>& out) : out(out) {}

    // The next run of the uncompacted sequence (kinds alternate).
    void add(int run)
    {
        if (!started) {
            pending = run;
            started = true;
        } else if (zero_waiting) {
            zero_waiting = false;
            if (pending + run > ZRunLengthMask::max_run) {
                out.push_back(static_cast<int16_t>(pending));
                out.push_back(0);
                pending = run;
            } else {
                pending += run;
            }
        } else if (run == 0) {
            zero_waiting = true;
        } else {
            out.push_back(static_cast<int16_t>(pending));
            pending = run;
        }
    }

    // A run of any length, split into runs of at most 32767 joined by zero
    // runs of the other kind.
    void add_long(int64_t run)
    {
        while (run > ZRunLengthMask::max_run) {
            add(ZRunLengthMask::max_run);
            add(0);
            run -= ZRunLengthMask::max_run;
        }
        add(static_cast<int>(run));
    }

    void finish()
    {
        if (!started)
            return;
        out.push_back(static_cast<int16_t>(pending));
        if (zero_waiting)
            out.push_back(0);
        started = false;
        zero_waiting = false;
    }

private:
    std::vector<int16_t>& out;
    int pending = 0;
    bool started = false;
    bool zero_waiting = false;
};

// Calls f(x, y, n, rank) for every piece of inside positions of the mask
// that lies in one row of an area `width` positions wide and below `limit`:
// n positions from column x of row y, the first of them the rank-th inside
// position of the mask. Inside positions at or past limit are not visited.
template <class F>
void for_each_inside_piece(const ZRunLengthMask& mask, int64_t width, int64_t limit, F&& f)
{
    if (width <= 0)
        return;
    const int16_t* runs = mask.inq_values();
    int64_t position = 0;
    int64_t rank = 0;
    for (int i = 0; i < mask.inq_count() && position < limit; ++i) {
        const int64_t run = runs[i];
        if (i & 1) {
            int64_t p = position;
            const int64_t end = std::min(position + run, limit);
            while (p < end) {
                const int64_t y = p / width;
                const int64_t x = p - y * width;
                const int64_t n = std::min(end - p, width - x);
                f(static_cast<int>(x), static_cast<int>(y), static_cast<int>(n), rank + (p - position));
                p += n;
            }
            rank += run;
        }
        position += run;
    }
}

// The runs of alpha != 0 over a bgra8 map's pixels in position order, each
// at most 32767 (longer stretches joined by zero runs of the other kind);
// written to out when it is given. Returns the number of runs.
int alpha_runs(const ZGeneralPixelMap& m, int16_t* out)
{
    int index = 0;
    bool inside = false;
    int run = 0;
    for (int y = 0; y < m.inq_height(); ++y) {
        const uint8_t* row = m.inq_row(y);
        for (int x = 0; x < m.inq_width(); ++x) {
            const bool opaque = row[4 * x + 3] != 0;
            if (opaque != inside) {
                if (out)
                    out[index] = static_cast<int16_t>(run);
                ++index;
                run = 1;
                inside = opaque;
            } else if (run == ZRunLengthMask::max_run) {
                if (out) {
                    out[index] = ZRunLengthMask::max_run;
                    out[index + 1] = 0;
                }
                index += 2;
                run = 1;
            } else {
                ++run;
            }
        }
    }
    if (out)
        out[index] = static_cast<int16_t>(run);
    return index + 1;
}

// Positions of a map are ints; a map with more pixels has none to give.
bool has_int_positions(const ZGeneralPixelMap& m)
{
    return static_cast<int64_t>(m.inq_width()) * m.inq_height() <= INT32_MAX;
}

// A 12-bit sample (8-bit value x 16) back to a byte, clamped.
inline uint8_t sample_to_byte(int v)
{
    if (v < 0)
        return 0;
    if (v > 4095)
        return 255;
    return static_cast<uint8_t>(v >> 4);
}

bool is_sample_count(int k)
{
    return k == 1 || k == 3 || k == 4;
}

} // namespace

// ---- Blending ---------------------------------------------------------------------------

void ZGeneralPixelMap::blend_area(const ZGeneralPixelMap& source, const ZIntRect& rect, const ZIntPoint& point,
                                  double weight)
{
    // The weight in 1/256 steps, halves to even; NaN counts as nothing.
    const double scaled = std::nearbyint(weight * 256.0);
    if (!(scaled > 0.0))
        return;
    const uint32_t a = scaled >= 256.0 ? 256u : static_cast<uint32_t>(scaled);
    if (pixel_type != bgra8)
        return;
    if (source.pixel_type != bgra8) {
        ZGPM_REPORT("ZGeneralPixelMap::blend_area() - source pixel type does not match");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    if (!clip_copy_area(source, *this, r, p))
        return;
    const int n = r.x1 - r.x0;
    const int rows = r.y1 - r.y0;
    const int64_t work = static_cast<int64_t>(n) * rows;
    auto band = [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            const uint32_t* s = pixel_at<const uint32_t>(source, r.x0, r.y0 + j);
            uint32_t* d = pixel_at<uint32_t>(*this, p.x, p.y + j);
            if (a >= 256u)
                composite_row8(s, d, n);
            else
                composite_row8_weighted(s, d, n, a);
        }
    };
    if (may_overlap(source, r, *this, p))
        band(0, rows);
    else
        for_each_row_band(rows, work, band);
}

void ZGeneralPixelMap::blend_from(const ZGeneralPixelMap& source, double weight)
{
    blend_area(source, source.inq_rect(), ZIntPoint(0, 0), weight);
}

void ZGeneralPixelMap::blend_from_at(const ZGeneralPixelMap& source, const ZIntPoint& p, double weight)
{
    blend_area(source, source.inq_rect(), p, weight);
}

// ---- Masked compositing ---------------------------------------------------------------------

void ZGeneralPixelMap::copy_area_masked(const ZGeneralPixelMap& source, const ZRunLengthMask& mask,
                                        const ZIntRect& rect, const ZIntPoint& point)
{
    if (pixel_type != bgra8 && pixel_type != bgra16)
        return;
    if (source.pixel_type != pixel_type) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_masked() - source pixel type does not match");
        return;
    }
    if (!mask.is_well_formed()) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_masked() - mask with a negative run or too many positions");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    if (!clip_copy_area(source, *this, r, p))
        return;
    if (!has_int_positions(source)) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_masked() - source too large for mask positions");
        return;
    }
    const ZRunLengthMask inside = make_rect_mask(source.inq_rect(), r).combine(mask, false);
    const int64_t w = source.width;
    const int64_t limit = w * source.height;
    // The pieces lie inside the clipped rectangle by construction.
    if (pixel_type == bgra8) {
        for_each_inside_piece(inside, w, limit, [&](int x, int y, int n, int64_t) {
            composite_row8(pixel_at<const uint32_t>(source, x, y),
                           pixel_at<uint32_t>(*this, x - r.x0 + p.x, y - r.y0 + p.y), n);
        });
    } else {
        for_each_inside_piece(inside, w, limit, [&](int x, int y, int n, int64_t) {
            composite_pixels16(pixel_at<const uint16_t>(source, x, y),
                               pixel_at<uint16_t>(*this, x - r.x0 + p.x, y - r.y0 + p.y), n);
        });
    }
}

void ZGeneralPixelMap::copy_from_masked(const ZGeneralPixelMap& source, const ZRunLengthMask& mask)
{
    copy_area_masked(source, mask, source.inq_rect(), ZIntPoint(0, 0));
}

void ZGeneralPixelMap::copy_from_masked_at(const ZGeneralPixelMap& source, const ZRunLengthMask& mask,
                                           const ZIntPoint& p)
{
    copy_area_masked(source, mask, source.inq_rect(), p);
}

// ---- Masks from rectangles and alpha ----------------------------------------------------------

ZRunLengthMask ZGeneralPixelMap::make_rect_mask(const ZIntRect& area, const ZIntRect& inner)
{
    ZRunLengthMask mask;
    const int64_t aw = static_cast<int64_t>(area.x1) - area.x0;
    const int64_t ah = static_cast<int64_t>(area.y1) - area.y0;
    if (aw <= 0 || ah <= 0)
        return mask;
    if (aw * ah > INT32_MAX) {
        ZGPM_REPORT("ZGeneralPixelMap::make_rect_mask() - area too large for mask positions");
        return mask;
    }
    const ZIntRect i = area.intersected(inner);
    const bool has_inside = !i.is_empty();
    std::vector<int16_t> runs;
    CompactRunWriter writer(runs);
    for (int64_t y = area.y0; y < area.y1; ++y) {
        if (has_inside && y >= i.y0 && y < i.y1) {
            writer.add_long(static_cast<int64_t>(i.x0) - area.x0);
            writer.add_long(static_cast<int64_t>(i.x1) - i.x0);
            writer.add_long(static_cast<int64_t>(area.x1) - i.x1);
        } else {
            writer.add_long(aw);
        }
        writer.add(0);
    }
    writer.finish();
    mask.set_values(static_cast<int>(runs.size()), runs.data());
    return mask;
}

int ZGeneralPixelMap::count_alpha_runs(ZRunLengthMask* mask) const
{
    if (pixel_type != bgra8 || !data)
        return 0;
    if (!has_int_positions(*this)) {
        ZGPM_REPORT("ZGeneralPixelMap::count_alpha_runs() - map too large for mask positions");
        return 0;
    }
    const int count = alpha_runs(*this, nullptr);
    if (mask) {
        // Sized here rather than trusted to be large enough.
        mask->resize(count);
        alpha_runs(*this, mask->inq_values());
    }
    return count;
}

void ZGeneralPixelMap::make_alpha_mask(ZRunLengthMask& mask) const
{
    count_alpha_runs(&mask);
}

// ---- Sample lists ------------------------------------------------------------------------------

namespace {

// The K samples of n bgra8 pixels, red first: K = 1 alpha; 3 red, green,
// blue; 4 red, green, blue, alpha.
template <int K>
void gather_pixel_samples(const uint8_t* in, int16_t* out, int n)
{
    for (int i = 0; i < n; ++i, in += 4, out += K) {
        if constexpr (K == 1) {
            out[0] = static_cast<int16_t>(in[3] * 16);
        } else {
            out[0] = static_cast<int16_t>(in[2] * 16);
            out[1] = static_cast<int16_t>(in[1] * 16);
            out[2] = static_cast<int16_t>(in[0] * 16);
            if constexpr (K == 4)
                out[3] = static_cast<int16_t>(in[3] * 16);
        }
    }
}

// The reverse; K = 3 also makes the pixels opaque.
template <int K>
void scatter_pixel_samples(const int16_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i, out += 4, in += K) {
        if constexpr (K == 1) {
            out[3] = sample_to_byte(in[0]);
        } else {
            out[2] = sample_to_byte(in[0]);
            out[1] = sample_to_byte(in[1]);
            out[0] = sample_to_byte(in[2]);
            out[3] = K == 4 ? sample_to_byte(in[3]) : uint8_t(255);
        }
    }
}

template <int K>
void gather_masked(const ZGeneralPixelMap& m, int16_t* samples, const ZRunLengthMask& mask)
{
    const int64_t w = m.inq_width();
    for_each_inside_piece(mask, w, w * m.inq_height(), [&](int x, int y, int n, int64_t rank) {
        gather_pixel_samples<K>(pixel_at<const uint8_t>(m, x, y), samples + rank * K, n);
    });
}

template <int K>
void scatter_masked(const int16_t* samples, ZGeneralPixelMap& m, const ZRunLengthMask& mask)
{
    const int64_t w = m.inq_width();
    for_each_inside_piece(mask, w, w * m.inq_height(), [&](int x, int y, int n, int64_t rank) {
        scatter_pixel_samples<K>(samples + rank * K, pixel_at<uint8_t>(m, x, y), n);
    });
}

} // namespace

void ZGeneralPixelMap::gather_masked_samples(ZShortVector& list, int k, const ZRunLengthMask& mask) const
{
    if (pixel_type != bgra8 || !data)
        return;
    if (!is_sample_count(k)) {
        ZGPM_REPORT("");
        return;
    }
    if (!mask.is_well_formed()) {
        ZGPM_REPORT("ZGeneralPixelMap::gather_masked_samples() - mask with a negative run or too many positions");
        return;
    }
    const int64_t n = static_cast<int64_t>(k) * mask.inq_n_inside();
    if (n > INT32_MAX)
        throw ZException(z_out_of_memory_text, 0);
    list.resize(static_cast<int>(n));
    // Inside positions past the map's pixels have no samples to give.
    if (mask.inq_length() > static_cast<int64_t>(width) * height)
        list.fill(0);
    if (k == 1)
        gather_masked<1>(*this, list.inq_values(), mask);
    else if (k == 3)
        gather_masked<3>(*this, list.inq_values(), mask);
    else
        gather_masked<4>(*this, list.inq_values(), mask);
}

void ZGeneralPixelMap::scatter_masked_samples(const ZShortVector& list, int k, const ZRunLengthMask& mask)
{
    if (pixel_type != bgra8 || !data)
        return;
    if (!is_sample_count(k)) {
        ZGPM_REPORT("");
        return;
    }
    if (!mask.is_well_formed() || list.inq_count() != static_cast<int64_t>(k) * mask.inq_n_inside())
        return;
    if (k == 1)
        scatter_masked<1>(list.inq_values(), *this, mask);
    else if (k == 3)
        scatter_masked<3>(list.inq_values(), *this, mask);
    else
        scatter_masked<4>(list.inq_values(), *this, mask);
}
