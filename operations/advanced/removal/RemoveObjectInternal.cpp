/*
 * Replaces labelled areas of a picture by colours copied or synthesised from elsewhere, at 8 or 16
 * bits per channel. A table of copy records, filled in label order and then scaled once to the
 * level being rendered, drives the output: apply_records cuts each row into runs of one label and
 * treats a run by that label's record. The colour membranes and detail textures such records refer
 * to can be made by interpolate, which tags a pyramid's base, carries edge colours up to the
 * coarsest level and fills the inside on the way back down. The tags in the fourth channel link
 * those three steps, so their order is fixed.
 */
#include "operations/advanced/removal/RemoveObjectInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A gain far beyond any contrast keeps the channel products inside the
// accumulator of either depth.
constexpr int gain_limit = 1 << 20;
// The pull toward grey and the edge divisor are bounded so that the
// neighbourhood sums stay inside 32 bits whatever strengths a file holds.
constexpr int pull_limit = 1024;
// Weights are at most 36, so a divisor of 37 or more already turns every inside weight into 0;
// this larger bound just keeps the conversion from float to int in range.
constexpr int divisor_limit = 1 << 20;
// Fine maps with fewer pixels are pushed in the calling thread alone.
constexpr int64_t push_band_threshold = 1 << 16;

// Blue, green and red of n pixels from src to dst; the fourth channel of
// dst stays as it is.
template <class T>
void copy_colour(const T* src, T* dst, int n)
{
    // A pixel is merged as one word, which relies on little-endian order: the fourth channel is
    // then the highest byte or the highest 16 bits. The memcpy calls avoid alignment and aliasing
    // trouble.
    if constexpr (sizeof(T) == 1) {
        for (int i = 0; i < n; ++i) {
            uint32_t s, d;
            std::memcpy(&s, src + 4 * i, 4);
            std::memcpy(&d, dst + 4 * i, 4);
            d = (s & 0x00FFFFFFu) | (d & 0xFF000000u);
            std::memcpy(dst + 4 * i, &d, 4);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            uint64_t s, d;
            std::memcpy(&s, src + 4 * i, 8);
            std::memcpy(&d, dst + 4 * i, 8);
            d = (s & 0x0000FFFFFFFFFFFFull) | (d & 0xFFFF000000000000ull);
            std::memcpy(dst + 4 * i, &d, 8);
        }
    }
}

// Guards the casts in pixel_at: a map of the other depth or without a fourth channel would be read
// with the wrong stride, so the kernel methods return early when this fails.
template <class T>
bool holds_channels_of(const ZGeneralPixelMap& map)
{
    return map.inq_bytes_per_pixel() == 4 * static_cast<int>(sizeof(T)) && map.has_alpha();
}

// No bounds check here; callers clip x and y first. The factor 4 counts channels, not bytes,
// because the row is cast to T before the offset is added.
template <class T>
const T* pixel_at(const ZGeneralPixelMap& map, int x, int y)
{
    return reinterpret_cast<const T*>(map.inq_row(y)) + 4 * static_cast<std::ptrdiff_t>(x);
}

template <class T>
T* pixel_at(ZGeneralPixelMap& map, int x, int y)
{
    return reinterpret_cast<T*>(map.inq_row(y)) + 4 * static_cast<std::ptrdiff_t>(x);
}

// Takes the value in 64 bits so that a sum that has outgrown int is clamped before it is narrowed.
// Needs lo <= hi.
int clamp_int(int64_t v, int lo, int hi)
{
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
}

} // namespace

RemoveObjectInternal::RemoveObjectInternal() = default;

RemoveObjectInternal::~RemoveObjectInternal() = default;

void RemoveObjectInternal::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                           ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                           const ZIntPoint& level_position, int)
{
    // A missing picture, label map or output leaves the output as it is. Missing pass inputs are
    // not checked here, since apply_records tests each one when a record names it.
    if (!input_maps[0] || !input_maps[1] || !output_maps[0])
        return;
    // Skipping two maps makes index 0 in a texture record mean kernel input 2.
    apply_records(*input_maps[0], input_rects[0], *input_maps[1], input_rects[1], input_maps + 2, *output_maps[0],
                  output_position, level_position);
}

// The table counts as long as the smaller of n_record_ints and the vector's size, so neither a
// stale count nor a stale tail is read. Label 3 needs (3 + 1) x 8 = 32 ints in use.
const int* RemoveObjectInternal::inq_record(int label) const
{
    if (label <= 0)
        return nullptr;
    const int in_use = std::min(n_record_ints, records.size());
    if (static_cast<int64_t>(label + 1) * record_size > in_use)
        return nullptr;
    return records.constData() + static_cast<std::ptrdiff_t>(label) * record_size;
}

// Leaves room for record 0, so the first record appended afterwards belongs to label 1. Old
// contents may stay in the vector; the count alone marks them as unused.
void RemoveObjectInternal::start_records()
{
    if (records.size() < record_size)
        records.resize(record_size);
    n_record_ints = record_size;
}

// Call once per pass, after the last append and before rendering: a second call would shift the
// same positions again.
void RemoveObjectInternal::shift_records(int level)
{
    if (level <= 0)
        return;
    // Shifting a 32-bit int by 32 or more is undefined, so the level is capped.
    level = std::min(level, 30);
    const int n = std::min(n_record_ints, records.size()) / record_size;
    int* data = records.data();
    for (int k = 1; k < n; ++k) {
        int* rec = data + k * record_size;
        if (rec[0] == offset_tag) {
            // The right shift rounds down for negative offsets too: -100 at level 3 becomes -13,
            // not -12.
            rec[1] >>= level;
            rec[2] >>= level;
        } else if (rec[0] == texture_tag) {
            // Elements 1 to 4 are positions; 5 to 7 are the input indices and the gain, which do
            // not depend on the level.
            for (int e = 1; e <= 4; ++e)
                rec[e] >>= level;
        }
    }
}

// The record's label is its place in the table, so records must be appended in label order after
// start_records.
void RemoveObjectInternal::append_offset_record(int dx, int dy)
{
    // Resizing to the count in use plus one record also cuts off what a longer earlier pass left
    // behind. The pointer is taken afterwards because resize may move the data.
    records.resize(n_record_ints + record_size);
    int* rec = records.data() + n_record_ints;
    rec[0] = offset_tag;
    rec[1] = dx;
    rec[2] = dy;
    for (int e = 3; e < record_size; ++e)
        rec[e] = 0;
    n_record_ints += record_size;
}

// Keeps the label's place in the table, so that the records appended after it still line up with
// their labels.
void RemoveObjectInternal::append_skip_record()
{
    records.resize(n_record_ints + record_size);
    int* rec = records.data() + n_record_ints;
    rec[0] = skip_tag;
    for (int e = 1; e < record_size; ++e)
        rec[e] = 0;
    n_record_ints += record_size;
}

void RemoveObjectInternal::append_texture_record(int tx, int ty, int mx, int my, int texture_index,
                                                 int membrane_index, int gain)
{
    records.resize(n_record_ints + record_size);
    int* rec = records.data() + n_record_ints;
    rec[0] = texture_tag;
    rec[1] = tx;
    rec[2] = ty;
    rec[3] = mx;
    rec[4] = my;
    rec[5] = texture_index;
    rec[6] = membrane_index;
    // With the limit a byte of 255 times the gain is at most 267386880, which fits the int
    // accumulator of the 8-bit kernel.
    rec[7] = std::clamp(gain, -gain_limit, gain_limit);
    n_record_ints += record_size;
}

// With a single level neither loop runs, so level 0 is tagged but its colours stay, whatever
// detail says.
void RemoveObjectInternal::interpolate(MipPyramid& pyramid, const ZGeneralPixelMap& labels, int lo, int hi,
                                       float unrelight, float edges, bool detail) const
{
    ZGeneralPixelMap* base = pyramid.inq_level(0);
    if (!base)
        return;
    QVector<int> samples;
    mark_source_edges(*base, labels, lo, hi, &samples);

    std::vector<int> current(samples.constBegin(), samples.constEnd());
    std::vector<int> coarser;
    int n = static_cast<int>(current.size());
    const int n_levels = pyramid.inq_n_levels();
    for (int i = 0; i + 1 < n_levels; ++i) {
        // A pull writes at most one coarse sample per fine one, so a buffer as long as the current
        // one is enough. After the swap n, not the vector's size, tells how many ints are valid.
        coarser.assign(current.size(), 0);
        int n_coarser = 0;
        ZGeneralPixelMap* fine = pyramid.inq_level(i);
        ZGeneralPixelMap* coarse = pyramid.inq_level(i + 1);
        pull_samples(current.data(), n, coarser.data(), &n_coarser, *fine, *coarse);
        current.swap(coarser);
        n = n_coarser;
    }
    // Runs from coarse to fine because each push reads the level filled just before. Nothing here
    // writes the colours of the coarsest level's inside pixels; they enter the first push as the
    // pyramid holds them. Detail is made at level 0 alone, as coarser levels must keep real
    // colours to interpolate from.
    for (int i = n_levels - 2; i >= 0; --i)
        push_corrections(*pyramid.inq_level(i + 1), *pyramid.inq_level(i), unrelight, edges, detail && i == 0);
}

// ---- apply_records ----------------------------------------------------------

template <class T, class S, class A>
void RemoveObjectInternalTyped<T, S, A>::apply_records(const ZGeneralPixelMap& input, const ZIntRect& input_rect,
                                                       const ZGeneralPixelMap& labels, const ZIntRect& label_rect,
                                                       ZGeneralPixelMap* const* pass_inputs,
                                                       ZGeneralPixelMap& output, const ZIntPoint& output_position,
                                                       const ZIntPoint& level_position) const
{
    const int w = input_rect.x1 - input_rect.x0;
    const int h = input_rect.y1 - input_rect.y0;
    if (w <= 0 || h <= 0)
        return;
    // On a mismatch of depth or layout the output band stays unwritten.
    if (!holds_channels_of<T>(input) || !holds_channels_of<T>(output) || labels.inq_bytes_per_pixel() != 4)
        return;
    // Offset copies are bounded by the whole input map, not by the band, since their source
    // usually lies outside the band.
    const int iw = input.inq_width();
    const int ih = input.inq_height();

    // The map of a pass input named by a record, null when the index is out
    // of range or the map is not of this kernel's kind.
    auto pass_map = [&](int index) -> const ZGeneralPixelMap* {
        if (!pass_inputs || index < 0 || index >= n_pass_inputs)
            return nullptr;
        const ZGeneralPixelMap* m = pass_inputs[index];
        return m && holds_channels_of<T>(*m) ? m : nullptr;
    };

    for (int v = 0; v < h; ++v) {
        const int y = input_rect.y0 + v;
        const uint8_t* lrow = labels.inq_row(label_rect.y0 + v) + 4 * static_cast<std::ptrdiff_t>(label_rect.x0);
        const T* in_row = pixel_at<T>(input, input_rect.x0, y);
        T* out_row = pixel_at<T>(output, output_position.x, output_position.y + v);
        int u = 0;
        while (u < w) {
            // The label is the byte at offset 2, so it ranges from 0 to 255. Equal neighbours form
            // one run, and the record is looked up once per run.
            const int k = lrow[4 * u + 2];
            int end = u + 1;
            while (end < w && lrow[4 * end + 2] == k)
                ++end;
            const int n = end - u;
            const int* rec = inq_record(k);
            if (!rec) {
                copy_colour(in_row + 4 * u, out_row + 4 * u, n);
            } else if (rec[0] == skip_tag) {
                // Rendered by another pass.
            } else if (rec[0] == offset_tag) {
                // The source row is the same for the whole run, so a row outside the input sends
                // the whole run back to the plain copy.
                const int64_t sy = static_cast<int64_t>(y) + rec[2];
                if (sy < 0 || sy >= ih) {
                    copy_colour(in_row + 4 * u, out_row + 4 * u, n);
                } else {
                    // Columns of the run whose source lies inside the input.
                    const int64_t shift = static_cast<int64_t>(input_rect.x0) + rec[1];
                    // Band column c reads input column shift + c, so the valid columns run from
                    // -shift up to iw - shift. With x0 = 10, dx = -30, a run 0 to 50 and a width
                    // of 100, shift is -20, a is 20 and b is 50: columns 0 to 19 take the input in
                    // place, 20 to 49 read input columns 0 to 29.
                    const int a = clamp_int(-shift, u, end);
                    const int b = clamp_int(iw - shift, a, end);
                    copy_colour(in_row + 4 * u, out_row + 4 * u, a - u);
                    if (b > a)
                        copy_colour(pixel_at<T>(input, static_cast<int>(shift + a), static_cast<int>(sy)),
                                    out_row + 4 * a, b - a);
                    copy_colour(in_row + 4 * b, out_row + 4 * b, end - b);
                }
            } else if (rec[0] == texture_tag) {
                const ZGeneralPixelMap* texture = pass_map(rec[5]);
                const ZGeneralPixelMap* membrane = pass_map(rec[6]);
                // Texture and membrane origins are positions in the level, so they are measured
                // from level_position and not from input_rect.
                const int64_t Y = static_cast<int64_t>(level_position.y) + v;
                const int64_t ty = Y - rec[2];
                const int64_t my = Y - rec[4];
                if (!texture || !membrane || ty < 0 || ty >= texture->inq_height() || my < 0 ||
                    my >= membrane->inq_height()) {
                    copy_colour(in_row + 4 * u, out_row + 4 * u, n);
                } else {
                    const A g = rec[7];
                    // The grey that a detail of zero is stored as, scaled by the gain. Subtracting
                    // it leaves the membrane's colour where the texture has no detail; a gain of 0
                    // gives the membrane alone.
                    const A offset = g * max_value / 256;
                    const T* trow = pixel_at<T>(*texture, 0, static_cast<int>(ty));
                    const T* mrow = pixel_at<T>(*membrane, 0, static_cast<int>(my));
                    const int tw = texture->inq_width();
                    const int mw = membrane->inq_width();
                    const int64_t X0 = static_cast<int64_t>(level_position.x) + u;
                    int64_t tx = X0 - rec[1];
                    int64_t mx = X0 - rec[3];
                    for (int i = u; i < end; ++i, ++tx, ++mx) {
                        const T* src = in_row + 4 * i;
                        T* dst = out_row + 4 * i;
                        // Rows were checked for the whole run; columns are checked per pixel, so a
                        // run that sticks out of the texture or membrane takes the input just
                        // there.
                        if (tx < 0 || tx >= tw || mx < 0 || mx >= mw) {
                            dst[0] = src[0];
                            dst[1] = src[1];
                            dst[2] = src[2];
                            continue;
                        }
                        const T* at = trow + 4 * tx;
                        const T* bt = mrow + 4 * mx;
                        for (int c = 0; c < 3; ++c) {
                            // Multiplying before dividing keeps the fraction of the gain. With a
                            // largest value of 255 and g = 256, a texture value of 137 gives 274 -
                            // 255 = 19 above the membrane; the clamp catches sums outside the
                            // channel's range.
                            const A value = static_cast<A>(at[c]) * g / 128 + static_cast<A>(bt[c]) - offset;
                            dst[c] = static_cast<T>(std::clamp<A>(value, 0, max_value));
                        }
                    }
                }
            } else {
                for (int i = u; i < end; ++i) {
                    const T* src = in_row + 4 * i;
                    T* dst = out_row + 4 * i;
                    dst[0] = static_cast<T>(src[0] >> 1);
                    dst[1] = static_cast<T>(src[1] >> 1);
                    dst[2] = static_cast<T>(src[2] >> 1);
                }
            }
            u = end;
        }
    }
}

// ---- mark_source_edges ------------------------------------------------------

template <class T, class S, class A>
void RemoveObjectInternalTyped<T, S, A>::mark_source_edges(ZGeneralPixelMap& map, const ZGeneralPixelMap& labels,
                                                           int lo, int hi, QVector<int>* samples) const
{
    if (!holds_channels_of<T>(map) || labels.inq_bytes_per_pixel() != 4)
        return;
    // Just a first guess at the edge's length; append grows the list when the outline is longer.
    if (samples)
        samples->reserve(samples->size() + (map.inq_width() + map.inq_height()) * 5);
    // Pixels of map beyond the label map keep their fourth channel. Neighbours are looked up in
    // the full label map, so a region that runs on past the map's right or bottom border gets no
    // edge there.
    const int W = std::min(map.inq_width(), labels.inq_width());
    const int H = std::min(map.inq_height(), labels.inq_height());
    const int lw = labels.inq_width();
    const int lh = labels.inq_height();
    if (W <= 0 || H <= 0)
        return;
    // In-range flags of three label rows at a time (the rows above and
    // below clamped into the label map), so each pixel looks at bytes.
    std::vector<uint8_t> flags(3 * static_cast<size_t>(lw));
    // Reads the byte at offset 0, unlike apply_records, which takes its label from offset 2. The
    // flags are exactly 0 or 1, which the bitwise test below relies on.
    auto fill_flags = [&](int y, uint8_t* out) {
        const uint8_t* row = labels.inq_row(y);
        for (int x = 0; x < lw; ++x) {
            const int label = row[4 * x];
            out[x] = static_cast<uint8_t>(lo <= label && label < hi);
        }
    };
    uint8_t* up = flags.data();
    uint8_t* mid = up + lw;
    uint8_t* down = mid + lw;
    fill_flags(0, mid);
    // Row 0 serves as its own upper neighbour, so the border of the label map does not by itself
    // make an edge. A region covering the whole label map yields no samples.
    std::memcpy(up, mid, static_cast<size_t>(lw));
    for (int y = 0; y < H; ++y) {
        if (y + 1 < lh)
            fill_flags(y + 1, down);
        else
            std::memcpy(down, mid, static_cast<size_t>(lw));
        T* row = pixel_at<T>(map, 0, y);
        for (int x = 0; x < W; ++x) {
            T& tag = row[4 * x + 3];
            if (!mid[x]) {
                tag = tag_outside;
                continue;
            }
            const int left = mid[x > 0 ? x - 1 : 0];
            const int right = mid[x + 1 < lw ? x + 1 : lw - 1];
            // Four neighbours decide; diagonal ones do not count. A lone 3 x 3 block away from the
            // border gets eight edge pixels and one inside pixel, and a strip two pixels wide is
            // all edge.
            if (up[x] & down[x] & left & right) {
                tag = tag_inside;
            } else {
                tag = tag_edge;
                if (samples) {
                    samples->append(x);
                    samples->append(y);
                }
            }
        }
        // The row below becomes the middle one; the old middle one the row
        // above.
        uint8_t* old_up = up;
        // Rotating the pointers saves recomputing two rows of flags; the old upper row becomes the
        // buffer for the next lower one.
        up = mid;
        mid = down;
        down = old_up;
    }
}

// ---- pull_samples -----------------------------------------------------------

template <class T, class S, class A>
void RemoveObjectInternalTyped<T, S, A>::pull_samples(const int* samples, int n, int* coarse_samples, int* n_coarse,
                                                      const ZGeneralPixelMap& fine, ZGeneralPixelMap& coarse) const
{
    *n_coarse = 0;
    if (!holds_channels_of<T>(fine) || !holds_channels_of<T>(coarse))
        return;
    const int fw = fine.inq_width();
    const int fh = fine.inq_height();
    // Rounds up so that an odd last column keeps a coarse pixel: a width of 5 gives 3 columns, and
    // the last one reads fine column 4, still inside.
    const int cw = std::min(coarse.inq_width(), (fw + 1) / 2);
    const int ch = std::min(coarse.inq_height(), (fh + 1) / 2);
    // Must come before the sample loop, which overrides some of these tags with tag_edge.
    for (int y = 0; y < ch; ++y) {
        const T* f = pixel_at<T>(fine, 0, 2 * y);
        T* c = pixel_at<T>(coarse, 0, y);
        for (int x = 0; x < cw; ++x)
            c[4 * x + 3] = f[8 * x + 3];
    }

    using Sum = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    // Four channel values fit the sum type: 4 x 255 = 1020 in 16 bits, 4 x 65535 = 262140 in 32
    // bits.
    int count_out = 0;
    for (int s = 0; s + 1 < n; s += 2) {
        const int X = samples[s];
        const int Y = samples[s + 1];
        const int cx = X / 2;
        const int cy = Y / 2;
        // Compares with the last sample written only. Fine (4, 6) and (5, 6) in a row both give
        // (2, 3) and are listed once, but (4, 7) from the next row can list (2, 3) again and
        // compute its colour anew.
        if (count_out > 0 && coarse_samples[count_out - 2] == cx && coarse_samples[count_out - 1] == cy)
            continue;
        // Tests X and Y themselves, because -1 / 2 is 0 and would pass as a valid coarse position.
        if (X < 0 || Y < 0 || cx >= cw || cy >= ch)
            continue;
        coarse_samples[count_out] = cx;
        coarse_samples[count_out + 1] = cy;
        count_out += 2;
        Sum sum[3] = {0, 0, 0};
        int count = 0;
        for (int j = 0; j < 2; ++j) {
            // At an odd size the block can reach past the last row or column; those pixels are
            // left out and count shrinks with them.
            if (Y + j >= fh)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (X + i >= fw)
                    continue;
                const T* p = pixel_at<T>(fine, X + i, Y + j);
                // Averaging edge pixels alone keeps colours from inside the region, which are to
                // be replaced, and from outside it out of the result.
                if (p[3] != tag_edge)
                    continue;
                sum[0] = static_cast<Sum>(sum[0] + p[0]);
                sum[1] = static_cast<Sum>(sum[1] + p[1]);
                sum[2] = static_cast<Sum>(sum[2] + p[2]);
                ++count;
            }
        }
        T* q = pixel_at<T>(coarse, cx, cy);
        if (count > 0) {
            q[0] = static_cast<T>(sum[0] / count);
            q[1] = static_cast<T>(sum[1] / count);
            q[2] = static_cast<T>(sum[2] / count);
        }
        // Set even when the even fine pixel was inside or outside, so a thin outline is not lost
        // by taking every second tag.
        q[3] = tag_edge;
    }
    *n_coarse = count_out;
}

// ---- push_corrections -------------------------------------------------------

namespace {

// Weights of the 3 x 3 coarse neighbours of a fine pixel (rows j = -1, 0, 1,
// columns i = -1, 0, 1) by (y odd) + 2 (x odd), factor 4 included.
struct PushWeights {
    int w[4][3][3];

    PushWeights()
    {
        // An even fine pixel lies in the near half of its coarse pixel, so the previous neighbour
        // weighs 2 and the next 1; an odd one is the mirror image. Each row sums to 6, so the nine
        // weights total 4 x 6 x 6 = 144. The factor 4 leaves small weights something to lose in
        // the integer division by the divisor.
        const int along[2][3] = {{2, 3, 1}, {1, 3, 2}};
        for (int p = 0; p < 4; ++p) {
            const int* wy = along[p & 1];
            const int* wx = along[p >> 1];
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    w[p][j][i] = 4 * wy[j] * wx[i];
        }
    }
};

const PushWeights& push_weights()
{
    // A function-local static is built once even when several bands arrive here together, and is
    // only read afterwards.
    static const PushWeights weights;
    return weights;
}

// 1 / n for every weight total a push can form: nine weights of at most 36
// and the pull.
struct Reciprocals {
    // 324 + 1024 + 1 = 1349 entries, so the largest index is 1348. Entry 0 is a filler, as a total
    // of 0 is handled before the lookup.
    static constexpr int size = 9 * 36 + pull_limit + 1;
    double of[size];

    Reciprocals()
    {
        of[0] = 0.0;
        for (int n = 1; n < size; ++n)
            of[n] = 1.0 / n;
    }
};

const Reciprocals& reciprocals()
{
    static const Reciprocals table;
    return table;
}

} // namespace

template <class T, class S, class A>
void RemoveObjectInternalTyped<T, S, A>::push_corrections(const ZGeneralPixelMap& coarse, ZGeneralPixelMap& fine,
                                                          float unrelight, float edges, bool detail) const
{
    if (!holds_channels_of<T>(fine) || !holds_channels_of<T>(coarse))
        return;
    // The edge divisor never reaches 0, and a pull beyond any sane strength
    // is capped, whatever strengths the area holds.
    const float d = edges * 10.0f + 2.0f;
    // An edges value of 0 gives a divisor of 2, and 1 gives 12. The comparison is false for a NaN,
    // which therefore ends up as 1; the cap is applied before the cast, since converting an
    // out-of-range float is undefined.
    const int divisor = d >= 1.0f ? static_cast<int>(std::min(d, static_cast<float>(divisor_limit))) : 1;
    const double b = (1.0 - static_cast<double>(unrelight)) * 32.0;
    // An unrelight value of 0 gives a pull of 32, 0.5 gives 16, and 1 or more gives none. A NaN
    // fails the comparison and gives none as well.
    const int pull = b > 0.0 ? static_cast<int>(std::min(b, static_cast<double>(pull_limit))) : 0;

    const int64_t pixels = static_cast<int64_t>(fine.inq_width()) * fine.inq_height();
    // A 256 x 255 map stays in the calling thread, a 256 x 256 one is split into bands.
    if (pixels < push_band_threshold) {
        push_band(coarse, fine, 0, fine.inq_height(), divisor, pull, detail);
        return;
    }
    struct Job {
        const RemoveObjectInternalTyped* kernel;
        void run(ZIntRect& band, const ZGeneralPixelMap* c, ZGeneralPixelMap* f, int divisor, int pull,
                 bool detail) const
        {
            // Passes on just the band's rows, and push_band walks the full width of each. It
            // writes fine in its own rows and only reads coarse, so bands of separate rows do not
            // disturb each other.
            kernel->push_band(*c, *f, band.y0, band.y1, divisor, pull, detail);
        }
    } job{this};
    using Apply = MultiThreadRectApply5Params<const Job, const ZGeneralPixelMap*, ZGeneralPixelMap*, int, int, bool,
                                              &Job::run>;
    Apply::apply(&job, fine.inq_rect(), &coarse, &fine, divisor, pull, detail);
}

template <class T, class S, class A>
void RemoveObjectInternalTyped<T, S, A>::push_band(const ZGeneralPixelMap& coarse, ZGeneralPixelMap& fine, int y0,
                                                   int y1, int divisor, int pull, bool detail) const
{
    const int fw = fine.inq_width();
    const int cw = coarse.inq_width();
    const int ch = coarse.inq_height();
    const PushWeights& table = push_weights();
    // Weights of inside neighbours, divided once.
    int divided[4][3][3];
    // The division truncates, so small weights vanish first: with a divisor of 12, 36 becomes 3,
    // 16 becomes 1 and 4 becomes 0. Edge neighbours keep the full weight, which lets the region's
    // real border colours outweigh interpolated ones.
    for (int p = 0; p < 4; ++p)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                divided[p][j][i] = table.w[p][j][i] / divisor;
    // The grey's share of each sum: pull times half the largest value, multiplied first so that
    // the halving loses little.
    const int pull_value = pull * max_value / 2;
    const Reciprocals& recip = reciprocals();

    for (int y = y0; y < y1; ++y) {
        T* row = pixel_at<T>(fine, 0, y);
        const int cy = y / 2;
        const T* crows[3];
        for (int j = 0; j < 3; ++j) {
            const int yy = cy + j - 1;
            // A null row stands for one above or below the coarse map; its weights are simply
            // missing from the total.
            crows[j] = yy >= 0 && yy < ch ? pixel_at<T>(coarse, 0, yy) : nullptr;
        }
        const bool interior_rows = crows[0] && crows[1] && crows[2];
        for (int x = 0; x < fw; ++x) {
            T* px = row + 4 * x;
            const int tag = px[3];
            if (tag == tag_edge) {
                // Edge pixels hold the known colours and stay as they are in a colour level. In a
                // detail level they become mid grey, meaning no deviation.
                if (detail)
                    px[0] = px[1] = px[2] = static_cast<T>(mid_value);
                continue;
            }
            if (tag != tag_inside)
                continue;
            // Picks the weight table by the parities of y and x, in the order PushWeights was
            // built.
            const int p = (y & 1) + 2 * (x & 1);
            const int cx = x / 2;
            int sum0 = 0, sum1 = 0, sum2 = 0, total = 0;
            if (interior_rows && cx >= 1 && cx + 1 < cw) {
                // All nine neighbours exist: no bounds checks, and the tag
                // picks the weight without a branch.
                for (int j = 0; j < 3; ++j) {
                    const T* c = crows[j] + 4 * (cx - 1);
                    for (int i = 0; i < 3; ++i, c += 4) {
                        const int t = c[3];
                        // The mask is all ones for a tagged neighbour and 0 for an outside one,
                        // which drops it from both the sums and the total.
                        const int w = (t == tag_inside ? divided[p][j][i] : table.w[p][j][i]) & -(t != tag_outside);
                        sum0 += w * c[0];
                        sum1 += w * c[1];
                        sum2 += w * c[2];
                        total += w;
                    }
                }
            } else {
                // The same sums with bounds checks, for pixels near the border of the coarse map.
                // Both branches must use the same weights, or a seam would show where they meet.
                for (int j = 0; j < 3; ++j) {
                    const T* crow = crows[j];
                    if (!crow)
                        continue;
                    for (int i = 0; i < 3; ++i) {
                        const int xx = cx + i - 1;
                        if (xx < 0 || xx >= cw)
                            continue;
                        const T* c = crow + 4 * xx;
                        const int t = c[3];
                        if (t == tag_outside)
                            continue;
                        const int w = t == tag_inside ? divided[p][j][i] : table.w[p][j][i];
                        sum0 += w * c[0];
                        sum1 += w * c[1];
                        sum2 += w * c[2];
                        total += w;
                    }
                }
            }
            // Grey joins as one more neighbour of weight pull. At 8 bits, nine edge neighbours of
            // value 200 and a pull of 32 give (28800 + 4080) / 176, which truncates to 186.
            if (pull > 0) {
                sum0 += pull_value;
                sum1 += pull_value;
                sum2 += pull_value;
                total += pull;
            }
            // Happens without a pull when the neighbours are outside, missing or divided down to
            // weight 0. Mid grey avoids the division by 0 and reads as no deviation in a detail
            // level.
            if (total == 0) {
                px[0] = px[1] = px[2] = static_cast<T>(mid_value);
                continue;
            }
            // The truncated quotients through one reciprocal: sums are below
            // 2^25 and non-negative, so the product is off by far less than
            // the 1e-7 added, and a quotient with a remainder lies at least
            // 1 / total below the next integer.
            const double inv = total < Reciprocals::size ? recip.of[total] : 1.0 / total;
            const int q0 = static_cast<int>(sum0 * inv + 1e-7);
            const int q1 = static_cast<int>(sum1 * inv + 1e-7);
            const int q2 = static_cast<int>(sum2 * inv + 1e-7);
            if (!detail) {
                px[0] = static_cast<T>(q0);
                px[1] = static_cast<T>(q1);
                px[2] = static_cast<T>(q2);
            } else {
                // The difference lies between -max_value and max_value, so adding max_value and
                // halving fits the channel: 120 over an interpolated 100 is stored as 275 / 2 =
                // 137. This reads the pixel's own colour, so level 0 must still hold the original
                // colours here.
                px[0] = static_cast<T>((px[0] - q0 + max_value) / 2);
                px[1] = static_cast<T>((px[1] - q1 + max_value) / 2);
                px[2] = static_cast<T>((px[2] - q2 + max_value) / 2);
            }
        }
    }
}

// ---- find_offset --------------------------------------------------------------

template <class T, class S, class A>
void RemoveObjectInternalTyped<T, S, A>::find_offset(const ZGeneralPixelMap& map, const ZIntRect* r, int* dx,
                                                     int* dy) const
{
    if (!r || !dx || !dy || !holds_channels_of<T>(map))
        return;
    const int w = r->x1 - r->x0;
    const int h = r->y1 - r->y0;
    // Thins large rectangles to roughly 64 samples a side: a width of 640 is read at every tenth
    // column, one below 128 at every column. All candidates share the steps, so their energies can
    // be compared.
    const int sx = std::max(1, w / 64);
    const int sy = std::max(1, h / 64);
    const ZIntRect bounds = map.inq_rect();
    static const int candidates[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    bool found = false;
    // 64 bits at both depths: at 8 bits a high-contrast candidate of 127 x
    // 127 samples already passes 2^31.
    int64_t best = 0;
    for (const auto& cand : candidates) {
        // Moves by the full width and height, so a candidate touches r at a corner and never
        // overlaps it: for x 10 to 30 and y 10 to 20, the second one covers x 30 to 50 and y 0 to
        // 10.
        const int64_t ox = static_cast<int64_t>(cand[0]) * w;
        const int64_t oy = static_cast<int64_t>(cand[1]) * h;
        const int64_t cx0 = r->x0 + ox;
        const int64_t cy0 = r->y0 + oy;
        const int64_t cx1 = r->x1 + ox;
        const int64_t cy1 = r->y1 + oy;
        // The candidate must fit entirely, and an inverted rectangle is rejected by the last two
        // tests.
        if (cx0 < bounds.x0 || cy0 < bounds.y0 || cx1 > bounds.x1 || cy1 > bounds.y1 || cx1 < cx0 || cy1 < cy0)
            continue;
        int64_t energy = 0;
        // Stops one row and one column early, because each sample is compared with its right and
        // lower neighbour inside the candidate.
        for (int64_t y = cy0; y < cy1 - 1; y += sy) {
            const T* row = pixel_at<T>(map, 0, static_cast<int>(y));
            const T* below = pixel_at<T>(map, 0, static_cast<int>(y + 1));
            for (int64_t x = cx0; x < cx1 - 1; x += sx) {
                const T* p = row + 4 * x;
                const T* q = below + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    // The difference needs a sign: S is short for bytes and int for 16-bit
                    // channels. The squares are widened to 64 bits before they are added.
                    const S across = static_cast<S>(static_cast<S>(p[c]) - static_cast<S>(p[c + 4]));
                    const S down = static_cast<S>(static_cast<S>(p[c]) - static_cast<S>(q[c]));
                    energy += static_cast<int64_t>(across) * across + static_cast<int64_t>(down) * down;
                }
            }
        }
        // The flag is needed because 0 is a genuine energy, that of a flat area. The strict
        // comparison lets the earlier candidate win a tie.
        if (!found || energy < best) {
            found = true;
            best = energy;
            *dx = static_cast<int>(ox);
            *dy = static_cast<int>(oy);
        }
    }
}

// The header declares these two instantiations extern, so their code has to be produced here,
// where the member templates are defined.
template class RemoveObjectInternalTyped<unsigned char, short, int>;
template class RemoveObjectInternalTyped<unsigned short, int, int64_t>;

std::unique_ptr<RemoveObjectInternal> make_remove_object_kernel(int depth)
{
    // short and int are the difference types for 8 and 16 bits; the alias adds the matching
    // accumulator, which leads to the two classes instantiated above.
    return make_typed_kernel<RemoveObjectInternal, RemoveObjectKernelOf, short, int>(depth);
}
