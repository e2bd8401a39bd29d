// The Make 3D kernel's surface normals: the first estimate at the working
// level, strokes, the coarsening and refining sweeps, texture relief and the
// building's normals.
#include "scene/make3d/Make3DInternal.h"
#include "scene/make3d/Make3DInternalRows.h"

#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QPainterPath>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

template <class T>
bool has_normal(const T* p)
{
    return p[0] != 0 || p[1] != 0;
}

template <class T>
void put(T* p, int64_t c0, int64_t c1, int64_t c2, int64_t c3)
{
    p[0] = T(c0);
    p[1] = T(c1);
    p[2] = T(c2);
    p[3] = T(c3);
}

// The columns of a row of n normals that have none, appended to out. In
// pieces, each tested without a branch so that the loop takes many pixels
// at once; only a piece with a missing pixel is read again. A pixel is read
// as one word whose low half holds channels 0 and 1.
template <class T>
void find_missing(const T* row, int n, std::vector<int>& out)
{
    constexpr int piece = 64;
    using Word = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    constexpr Word low_half = Word(~Word(0)) >> (4 * sizeof(Word));
    for (int x0 = 0; x0 < n; x0 += piece) {
        const int x1 = std::min(n, x0 + piece);
        uint8_t any = 0;
        for (int x = x0; x < x1; ++x) {
            Word w;
            std::memcpy(&w, row + 4 * x, sizeof w);
            any |= uint8_t((w & low_half) == 0);
        }
        if (any)
            for (int x = x0; x < x1; ++x)
                if ((row[4 * x] | row[4 * x + 1]) == 0)
                    out.push_back(x);
    }
}

int label_at(const ZGeneralPixelMap& labels, int x, int y)
{
    x = std::clamp(x, 0, labels.inq_width() - 1);
    y = std::clamp(y, 0, labels.inq_height() - 1);
    return labels.inq_row(y)[x];
}

// The 8-bit colour steps from pixels q to pixels p of n pairs (four
// channels a pixel), as colour_step takes them one pair at a time: its
// quotient (at most 3 x 255^2 x 765 over at least 1) truncates exactly in
// double precision.
inline __attribute__((always_inline)) void colour_steps8_rows(int n, const uint8_t* __restrict p,
                                                               const uint8_t* __restrict q, int32_t* __restrict out)
{
    for (int i = 0; i < n; ++i) {
        const int32_t p0 = p[4 * i], p1 = p[4 * i + 1], p2 = p[4 * i + 2];
        const int32_t q0 = q[4 * i], q1 = q[4 * i + 1], q2 = q[4 * i + 2];
        const int32_t g = p0 * q0 + p1 * q1 + p2 * q2;
        const int32_t h = std::max(1, p0 * p0 + p1 * p1 + p2 * p2);
        const int32_t step = (p0 + p1 + p2) - (q0 + q1 + q2);
        const int32_t d = int32_t(double(g * step) / double(std::max(h, g)));
        constexpr int32_t t = 15;
        out[i] = d > t ? (d - t) / 4 + t : (d < -t ? (d + t) / 4 - t : d);
    }
}

#if ORVENNA_WIDE_ROWS
__attribute__((target("avx2"))) void colour_steps8_avx2(int n, const uint8_t* p, const uint8_t* q, int32_t* out)
{
    colour_steps8_rows(n, p, q, out);
}

__attribute__((target("avx512f,avx512vl,avx512dq,avx2,fma,prefer-vector-width=512"))) void colour_steps8_avx512(
    int n, const uint8_t* p, const uint8_t* q, int32_t* out)
{
    colour_steps8_rows(n, p, q, out);
}
#endif

// colour_steps8 in AVX-512 or AVX2 lanes where the processor has them.
void colour_steps8(int n, const uint8_t* p, const uint8_t* q, int32_t* out)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx512_rows()) {
        colour_steps8_avx512(n, p, q, out);
        return;
    }
    if (has_avx2_rows()) {
        colour_steps8_avx2(n, p, q, out);
        return;
    }
#endif
    colour_steps8_rows(n, p, q, out);
}

// Adds the nine coarse neighbours to a row of weighed sums: each its normal
// (q0, q1) with the weight 16384 / (dd^2 + 64) of its depth step dd from the
// pixel's own, 0 from dd = reach on. The neighbours of pixel x are entries
// x, x + 2 and x + 4 of three rows, the row above first. Depth steps are
// weighed in 8-bit units, so that a 16-bit depth layer does not push every
// weight to 0. The truncated quotient (at most 16384 over at most 16448) is
// exact in single precision. The sums are of type S: single precision holds
// every sum of 8-bit normals exactly (at most 2560 x 255), 16-bit ones take
// 32-bit integers; so their order does not matter.
template <int unit, int reach, class S>
inline __attribute__((always_inline)) void add_weighed(int32_t own, int32_t d, uint16_t n0, uint16_t n1, S& a0,
                                                       S& a1, S& aw)
{
    const int32_t dd = std::min(std::abs(own - d) / unit, reach);
    const int32_t full = int32_t(16384.0f / float(dd * dd + 64));
    // A mask rather than a choice: the compiler then takes the loop in
    // lanes in every instruction set.
    const S wt = S(full & -int32_t(dd < reach));
    a0 += wt * S(n0);
    a1 += wt * S(n1);
    aw += wt;
}

template <int unit, int reach, class S>
inline __attribute__((always_inline)) void add_neighbours_weighed_rows(
    int n, const int32_t* __restrict own, const int32_t* const* qd, const uint16_t* const* q0,
    const uint16_t* const* q1, S* __restrict s0, S* __restrict s1, S* __restrict sw)
{
    const int32_t* __restrict d0 = qd[0];
    const int32_t* __restrict d1 = qd[1];
    const int32_t* __restrict d2 = qd[2];
    const uint16_t* __restrict a0r = q0[0];
    const uint16_t* __restrict a1r = q0[1];
    const uint16_t* __restrict a2r = q0[2];
    const uint16_t* __restrict b0r = q1[0];
    const uint16_t* __restrict b1r = q1[1];
    const uint16_t* __restrict b2r = q1[2];
    for (int x = 0; x < n; ++x) {
        const int32_t o = own[x];
        S a0 = s0[x];
        S a1 = s1[x];
        S aw = sw[x];
        add_weighed<unit, reach>(o, d0[x], a0r[x], b0r[x], a0, a1, aw);
        add_weighed<unit, reach>(o, d0[x + 2], a0r[x + 2], b0r[x + 2], a0, a1, aw);
        add_weighed<unit, reach>(o, d0[x + 4], a0r[x + 4], b0r[x + 4], a0, a1, aw);
        add_weighed<unit, reach>(o, d1[x], a1r[x], b1r[x], a0, a1, aw);
        add_weighed<unit, reach>(o, d1[x + 2], a1r[x + 2], b1r[x + 2], a0, a1, aw);
        add_weighed<unit, reach>(o, d1[x + 4], a1r[x + 4], b1r[x + 4], a0, a1, aw);
        add_weighed<unit, reach>(o, d2[x], a2r[x], b2r[x], a0, a1, aw);
        add_weighed<unit, reach>(o, d2[x + 2], a2r[x + 2], b2r[x + 2], a0, a1, aw);
        add_weighed<unit, reach>(o, d2[x + 4], a2r[x + 4], b2r[x + 4], a0, a1, aw);
        s0[x] = a0;
        s1[x] = a1;
        sw[x] = aw;
    }
}

#if ORVENNA_WIDE_ROWS
// The same loop in AVX2 lanes, twice as many pixels at once.
template <int unit, int reach, class S>
__attribute__((target("avx2"))) void add_neighbours_weighed_avx2(int n, const int32_t* own,
                                                                 const int32_t* const* qd,
                                                                 const uint16_t* const* q0,
                                                                 const uint16_t* const* q1, S* s0, S* s1, S* sw)
{
    add_neighbours_weighed_rows<unit, reach>(n, own, qd, q0, q1, s0, s1, sw);
}

// And in AVX-512 lanes, twice as many again: the nine weights' divisions
// are most of the loop's work.
template <int unit, int reach, class S>
__attribute__((target("avx512f,avx512vl,avx512dq,avx2,fma,prefer-vector-width=512"))) void
add_neighbours_weighed_avx512(int n, const int32_t* own, const int32_t* const* qd, const uint16_t* const* q0,
                              const uint16_t* const* q1, S* s0, S* s1, S* sw)
{
    add_neighbours_weighed_rows<unit, reach>(n, own, qd, q0, q1, s0, s1, sw);
}
#endif

template <int unit, int reach, class S>
void add_neighbours_weighed(int n, const int32_t* own, const int32_t* const* qd, const uint16_t* const* q0,
                            const uint16_t* const* q1, S* s0, S* s1, S* sw)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx512_rows()) {
        add_neighbours_weighed_avx512<unit, reach>(n, own, qd, q0, q1, s0, s1, sw);
        return;
    }
    if (has_avx2_rows()) {
        add_neighbours_weighed_avx2<unit, reach>(n, own, qd, q0, q1, s0, s1, sw);
        return;
    }
#endif
    add_neighbours_weighed_rows<unit, reach>(n, own, qd, q0, q1, s0, s1, sw);
}

// The normals (s0 / w, s1 / w, 0, full scale) of a row of weighed sums,
// each pixel written as one word of its four channels. The sums are at most
// 2560 x full scale: 32 bits hold every one, and their quotients truncate
// exactly in single precision at 8 bits, in double at 16.
template <class T, int full, class Sum>
inline __attribute__((always_inline)) void put_weighed_normals_rows(int n, const Sum* __restrict s0,
                                                                    const Sum* __restrict s1,
                                                                    const Sum* __restrict sw, T* out)
{
    using Quotient = std::conditional_t<full == 255, float, double>;
    using Word = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    constexpr int bits = 8 * int(sizeof(T));
    Word* __restrict words = reinterpret_cast<Word*>(out);
    for (int x = 0; x < n; ++x) {
        const Quotient w = Quotient(std::max(sw[x], Sum(1)));
        const int32_t n0 = int32_t(Quotient(s0[x]) / w);
        const int32_t n1 = int32_t(Quotient(s1[x]) / w);
        words[x] = Word(T(n0)) | (Word(T(n1)) << bits) | (Word(full) << (3 * bits));
    }
}

#if ORVENNA_WIDE_ROWS
template <class T, int full, class Sum>
__attribute__((target("avx2"))) void put_weighed_normals_avx2(int n, const Sum* s0, const Sum* s1, const Sum* sw,
                                                              T* out)
{
    put_weighed_normals_rows<T, full>(n, s0, s1, sw, out);
}

template <class T, int full, class Sum>
__attribute__((target("avx512f,avx512vl,avx512dq,avx2,fma,prefer-vector-width=512"))) void put_weighed_normals_avx512(
    int n, const Sum* s0, const Sum* s1, const Sum* sw, T* out)
{
    put_weighed_normals_rows<T, full>(n, s0, s1, sw, out);
}
#endif

template <class T, int full, class Sum>
void put_weighed_normals(int n, const Sum* s0, const Sum* s1, const Sum* sw, T* out)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx512_rows()) {
        put_weighed_normals_avx512<T, full>(n, s0, s1, sw, out);
        return;
    }
    if (has_avx2_rows()) {
        put_weighed_normals_avx2<T, full>(n, s0, s1, sw, out);
        return;
    }
#endif
    put_weighed_normals_rows<T, full>(n, s0, s1, sw, out);
}

#if ORVENNA_WIDE_ROWS
template <class Band>
__attribute__((target("avx512f,avx512vl,avx512dq,avx2,fma,prefer-vector-width=512"))) void band_avx512(
    const Band& band, int y0, int y1, int slot)
{
    band(y0, y1, slot);
}
#endif

// A pass's band of rows, its row loops in AVX-512 lanes where the processor
// has them; the band is built inline into both forms.
template <class Band>
void run_band(const Band& band, int y0, int y1, int slot)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx512_rows()) {
        band_avx512(band, y0, y1, slot);
        return;
    }
#endif
    band(y0, y1, slot);
}

}  // namespace

template <class T, class Acc>
int64_t Make3DInternalTyped<T, Acc>::colour_distance(const T* p, const T* q)
{
    int64_t sum = 0;
    for (int c = 0; c < 3; ++c) {
        const int64_t d = int64_t(p[c]) - int64_t(q[c]);
        sum += d * d;
    }
    return sum / 2;
}

template <class T, class Acc>
int64_t Make3DInternalTyped<T, Acc>::colour_step(const T* p, const T* q)
{
    const int64_t g = int64_t(p[0]) * q[0] + int64_t(p[1]) * q[1] + int64_t(p[2]) * q[2];
    const int64_t h = std::max<int64_t>(1, int64_t(p[0]) * p[0] + int64_t(p[1]) * p[1] + int64_t(p[2]) * p[2]);
    const int64_t step = (int64_t(p[0]) + p[1] + p[2]) - (int64_t(q[0]) + q[1] + q[2]);
    // Every product of 8-bit channels fits 32 bits, where division is cheaper.
    const int64_t d = C == 255 ? int64_t(int32_t(g * step) / int32_t(std::max(h, g))) : g * step / std::max(h, g);
    const int64_t t = C == 255 ? 15 : 4095;
    if (d > t)
        return (d - t) / 4 + t;
    if (d < -t)
        return (d + t) / 4 - t;
    return d;
}

template <class T, class Acc>
int Make3DInternalTyped<T, Acc>::slope_code(int slope)
{
    if (C == 255)
        return slope;
    // 127 (flat) is the stored zero, 0 and 254 the full turns.
    return int(int64_t(slope - 127) * c0 / 127 + c0);
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::estimate_normals(const ZGeneralPixelMap& labels,
                                                   const std::vector<const ZGeneralPixelMap*>& masks, int lc,
                                                   ZGeneralPixelMap& normals)
{
    // A new estimate: the strokes are painted on it afresh.
    stroke_cells.clear();
    if (!ready)
        return;
    const int width = std::min(normals.inq_width(), labels.inq_width());
    const int height = std::min(normals.inq_height(), labels.inq_height());
    const int L = requested_level;
    const int shift = std::max(0, lc - L);
    const int H = image_height;
    std::vector<bool> marked(records.size(), false);

    // The mask value of object o at (x, y), 0 outside.
    auto mask_at = [&](int o, int x, int y) -> int64_t {
        if (o < 0 || o >= int(masks.size()) || !masks[size_t(o)])
            return 0;
        const ZGeneralPixelMap& m = *masks[size_t(o)];
        if (x < 0 || y < 0 || x >= m.inq_width() || y >= m.inq_height())
            return 0;
        return reinterpret_cast<const T*>(m.inq_row(y))[x];
    };

    for (int i = height - 3; i >= 2; --i)
        for (int k = 2; k <= width - 3; ++k) {
            T* p = map_pixel<T>(normals, k, i);
            const int o = labels.inq_row(i)[k];
            if (o == sky_label) {
                put(p, c0, 0, c0, C);
                continue;
            }
            if (!is_upright(o)) {
                put(p, c0, ground_y, c0, C);
                continue;
            }
            const Make3DObjectRecord& r = records[size_t(o)];
            const int n_classes = int(r.column_class.size());
            const int n_columns = std::min<int>(int(r.contact.size()), n_classes << shift);
            if (n_classes == 0 || n_columns == 0) {
                put(p, 0, 0, 0, 0);
                continue;
            }
            const int w = std::clamp((k << shift) - (r.rectangle.x0 >> L), 0, n_columns - 1);
            const int ci = std::min(n_classes - 1, w >> shift);

            int64_t gx = 0, gy = 0;
            for (int d = -2; d <= 2; ++d) {
                gx += mask_at(o, k - 2, i + d) - mask_at(o, k + 2, i + d);
                gy += mask_at(o, k + d, i - 2) - mask_at(o, k + d, i + 2);
            }
            gx /= 5;
            gy /= 5;
            const int64_t s2 = gx * gx + gy * gy;

            const int cls = r.column_class[size_t(ci)];
            const bool in_band = std::abs((r.contact[size_t(w)] >> lc) + i - (H >> lc)) <= 4;
            if (in_band && cls == 0) {
                if (s2 > contact_threshold) {
                    const int slope = r.mountain ? (r.slope[size_t(w)] + 127) / 2 : r.slope[size_t(w)];
                    put(p, slope_code(slope), r.mountain ? mountain_y : c0, 0, C);
                    marked[size_t(o)] = true;
                } else {
                    put(p, 0, 0, 0, 0);
                }
                continue;
            }
            if (in_band && cls == 2) {
                put(p, 0, 0, 0, 0);
                continue;
            }

            // The silhouette.
            if (s2 <= silhouette_threshold) {
                put(p, 0, 0, 0, 0);
                continue;
            }
            bool occluded = false;
            for (int dy = -2; dy <= 2 && !occluded; ++dy)
                for (int dx = -3; dx <= 3 && !occluded; ++dx) {
                    const int l = label_at(labels, k + dx, i + dy);
                    occluded = l != o && is_upright(l) && records[size_t(l)].rectangle.y1 > r.rectangle.y1;
                }
            if (occluded) {
                put(p, 0, 0, 0, 0);
                continue;
            }
            const int64_t root = int_sqrt64(s2);
            int64_t n0 = gx * c0 / root + c0;
            int64_t n1 = gy * c0 / root + c0;
            int64_t n2 = 0;
            const bool all_raised = r.column_class[size_t(ci)] != 0 &&
                                    r.column_class[size_t(std::max(0, ci - 2))] != 0 &&
                                    r.column_class[size_t(std::min(n_classes - 1, ci + 2))] != 0;
            const T* below = map_pixel<T>(normals, k, i + 1);
            if (!all_raised && has_normal(below)) {
                // Along a contact the silhouette turns towards the normal
                // below as the edge turns horizontal.
                const int64_t kk = 255 * gx * gx / (gx * gx + 9 * gy * gy);
                n0 = (kk * below[0] + n0 * (255 - kk)) >> 8;
                n1 = (n1 * (255 - kk) + kk * below[1]) >> 8;
                n2 = (kk * below[2]) >> 8;
                marked[size_t(o)] = true;
            }
            put(p, n0, n1, n2, C);
        }

    // Objects that got no normal point straight up.
    for (int i = 2; i <= height - 3; ++i)
        for (int k = 2; k <= width - 3; ++k) {
            const int o = labels.inq_row(i)[k];
            if (o >= 0 && o < object_count && !marked[size_t(o)])
                put(map_pixel<T>(normals, k, i), c0, 0, c0, C);
        }
    for (int o = 0; o < object_count && size_t(o) < records.size(); ++o)
        records[size_t(o)].has_normals = marked[size_t(o)];
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::paint_stroke(double nx, double ny, double, const QPainterPath& path, int level,
                                               ZGeneralPixelMap& normals)
{
    const double scale = std::ldexp(1.0, -level);
    // Stored normals are checked when read; a component outside -1..1 (or
    // not a number) still gives a code inside 0..C.
    auto code = [](double v) {
        const double c = c0 + c0 * v;
        return T(c > 0.0 ? std::min(c, double(C)) : 0.0);
    };
    const T n0 = code(nx);
    const T n1 = code(ny);
    if (stroke_width != normals.inq_width() || stroke_height != normals.inq_height()) {
        stroke_cells.clear();
        stroke_width = normals.inq_width();
        stroke_height = normals.inq_height();
    }
    for (int s = 0; s < 100; ++s) {
        const QPointF q = path.pointAtPercent(s / 100.0) * scale;
        if (!(q.x() >= 0.0 && q.y() >= 0.0 && q.x() < normals.inq_width() && q.y() < normals.inq_height()))
            continue;
        put(map_pixel<T>(normals, int(q.x()), int(q.y())), n0, n1, 0, C);
        stroke_cells.push_back({int(q.x()), int(q.y()), int(n0), int(n1)});
    }
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::restrict_normals(ZGeneralPixelMap& labels, const ZGeneralPixelMap& finer_labels,
                                                   ZGeneralPixelMap& normals, const ZGeneralPixelMap& finer_normals,
                                                   const ZGeneralPixelMap& image,
                                                   const ZGeneralPixelMap& finer_image)
{
    const int width = normals.inq_width();
    const int fw = finer_normals.inq_width();
    const int fh = finer_normals.inq_height();
    if (fw <= 0 || fh <= 0)
        return;
    run_rows(std::min(labels.inq_height(), normals.inq_height()), [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* lrow = labels.inq_row(y);
            for (int x = 0; x < labels.inq_width(); ++x)
                lrow[x] = uint8_t(label_at(finer_labels, 2 * x, 2 * y));
            for (int x = 1; x <= width - 2; ++x) {
                T* p = map_pixel<T>(normals, x, y);
                const int o = lrow[x];
                if (o == sky_label) {
                    put(p, c0, 0, 0, C);
                    continue;
                }
                if (!is_upright(o)) {
                    put(p, c0, ground_y, 0, C);
                    continue;
                }
                const T* own = map_pixel<T>(image, x, y);
                int64_t s0 = 0, s1 = 0, se = 0;
                for (int fy = std::max(0, 2 * y - 1); fy <= std::min(fh - 1, 2 * y + 2); ++fy)
                    for (int fx = std::max(0, 2 * x - 1); fx <= std::min(fw - 1, 2 * x + 2); ++fx) {
                        const T* q = map_pixel<T>(finer_normals, fx, fy);
                        if (label_at(finer_labels, fx, fy) != o || !has_normal(q))
                            continue;
                        const int64_t e = 65536 / (colour_distance(own, map_pixel<T>(finer_image, fx, fy)) + 16);
                        s0 += e * q[0];
                        s1 += e * q[1];
                        se += e;
                    }
                // Finer pixels too unlike in colour weigh nothing: no normal.
                if (se > 0)
                    put(p, s0 / se, s1 / se, 0, C);
                else
                    put(p, 0, 0, 0, 0);
            }
        }
    });
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::upsample_normals(const ZGeneralPixelMap&, int, ZGeneralPixelMap& normals,
                                                   const ZGeneralPixelMap& coarser_normals,
                                                   const ZGeneralPixelMap& image, const ZGeneralPixelMap&,
                                                   const ZGeneralPixelMap& depth,
                                                   const ZGeneralPixelMap& coarser_depth, bool below_working, int,
                                                   int, bool, Make3DMissingNormals* missing)
{
    const int width = normals.inq_width();
    const int height = normals.inq_height();
    const int cw = coarser_normals.inq_width();
    const int ch = coarser_normals.inq_height();
    if (missing)
        missing->rows.clear();
    if (cw <= 0 || ch <= 0)
        return;
    // The pixel above is read as it stood before the pass.
    std::vector<T> before;
    if (!below_working) {
        before.resize(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            std::copy_n(map_pixel<T>(normals, 0, y), size_t(width) * 4, before.data() + size_t(y) * width * 4);
    }
    // The weights 16384 / (dd^2 + 64) of depth differences and
    // 16384 / (d / 2 + 64) of squared colour distances: both are 0 from
    // dd = 128 and d / 2 = 16321 on.
    constexpr int depth_reach = 128;
    constexpr int depth_unit = C == 255 ? 1 : 257;
    constexpr int colour_reach = 16321;
    // Each row is worked as whole rows of numbers: the three coarse rows
    // doubled in width (entry k holds coarse column k / 2 - 1, clamped), so
    // that the coarse pixel dc columns beside pixel x's own is entry
    // x + 2 + 2 dc; a coarse pixel without a normal gets a depth no weight
    // reaches. The truncated quotients of the weights (at most 16384 over
    // at most 16448) are exact in single precision; so are the sums of
    // 8-bit normals (at most 2560 x 255) and their truncated quotients (a
    // quotient short of a whole number by at least 1 / 2560); those of
    // 16-bit normals are taken in double precision.
    const int n_slots = inq_slot_count(height);
    using Sum = std::conditional_t<C == 255, float, uint32_t>;
    struct Rows {
        std::vector<uint16_t> q0, q1;
        std::vector<int32_t> qd, own;
        std::vector<Sum> s0, s1, sw;
        // The coarse row each slot of q0, q1 and qd holds doubled (none
        // yet: below -1).
        std::array<int, 3> doubled{{-2, -2, -2}};
    };
    std::vector<Rows> scratch;
    scratch.resize(size_t(n_slots));
    const size_t wide = size_t(std::max(width, 2 * cw)) + 4;
    constexpr int32_t no_depth = 1 << 20;
    auto band = [&](int y0, int y1, int slot) __attribute__((always_inline)) {
        const int n = width;
        Rows& rows = scratch[size_t(slot)];
        rows.q0.resize(wide * 3);
        rows.q1.resize(wide * 3);
        rows.qd.resize(wide * 3);
        rows.own.resize(size_t(width));
        rows.s0.resize(size_t(width));
        rows.s1.resize(size_t(width));
        rows.sw.resize(size_t(width));
        // Rows y and y + 1 of an even y read the same coarse rows, and the
        // next two rows two of them again: each coarse row is doubled once
        // a band, into the slot of its index modulo 3.
        const int32_t* qd_rows[3];
        const uint16_t* q0_rows[3];
        const uint16_t* q1_rows[3];
        for (int y = y0; y < y1; ++y) {
            for (int r = 0; r < 3; ++r) {
                const int k = y / 2 + r - 1;
                const size_t slot_of_row = size_t((k + 3) % 3);
                const size_t at = slot_of_row * wide;
                qd_rows[r] = rows.qd.data() + at;
                q0_rows[r] = rows.q0.data() + at;
                q1_rows[r] = rows.q1.data() + at;
                if (rows.doubled[slot_of_row] == k)
                    continue;
                rows.doubled[slot_of_row] = k;
                const int cy = std::clamp(k, 0, ch - 1);
                const T* crow = map_pixel<T>(coarser_normals, 0, cy);
                const T* drow = map_pixel<T>(coarser_depth, 0, cy, 1);
                uint16_t* __restrict q0 = rows.q0.data() + at;
                uint16_t* __restrict q1 = rows.q1.data() + at;
                int32_t* __restrict qd = rows.qd.data() + at;
                for (int m = 0; m < cw; ++m) {
                    const T* q = crow + size_t(m) * 4;
                    const int32_t d = (q[0] | q[1]) != 0 ? int32_t(drow[m]) : no_depth;
                    q0[2 * m + 2] = q0[2 * m + 3] = q[0];
                    q1[2 * m + 2] = q1[2 * m + 3] = q[1];
                    qd[2 * m + 2] = qd[2 * m + 3] = d;
                }
                for (size_t k : {size_t(0), size_t(1)}) {
                    q0[k] = q0[2];
                    q1[k] = q1[2];
                    qd[k] = qd[2];
                }
                for (size_t k = size_t(2 * cw + 2); k < wide; ++k) {
                    q0[k] = q0[2 * cw + 1];
                    q1[k] = q1[2 * cw + 1];
                    qd[k] = qd[2 * cw + 1];
                }
            }
            const T* own_depth_row = map_pixel<T>(depth, 0, y, 1);
            int32_t* __restrict own = rows.own.data();
            Sum* __restrict s0 = rows.s0.data();
            Sum* __restrict s1 = rows.s1.data();
            Sum* __restrict sw = rows.sw.data();
            for (int x = 0; x < n; ++x) {
                own[x] = own_depth_row[x];
                s0[x] = 0;
                s1[x] = 0;
                sw[x] = 0;
            }
            if (!below_working && y > 0) {
                const T* above = before.data() + size_t(y - 1) * width * 4;
                const T* a = map_pixel<T>(image, 0, y);
                const T* b = map_pixel<T>(image, 0, y - 1);
                for (int x = 0; x < n; ++x) {
                    // A channel step of 181 or more alone puts d / 2 past
                    // the table's reach.
                    int32_t d = 0;
                    for (int c = 0; c < 3; ++c) {
                        const int32_t e = std::min<int32_t>(std::abs(int32_t(a[x * 4 + c]) - int32_t(b[x * 4 + c])), 181);
                        d += e * e;
                    }
                    const int32_t h = d / 2;
                    const bool counts = (above[x * 4] | above[x * 4 + 1]) != 0 && h < colour_reach;
                    const int32_t full = int32_t(16384.0f / float(std::min(h, colour_reach) + 64));
                    const Sum wt = Sum(counts ? full : 0);
                    s0[x] += wt * Sum(above[x * 4]);
                    s1[x] += wt * Sum(above[x * 4 + 1]);
                    sw[x] += wt;
                }
            }
            add_neighbours_weighed<depth_unit, depth_reach>(n, own, qd_rows, q0_rows, q1_rows, s0, s1, sw);
            put_weighed_normals<T, C>(n, s0, s1, sw, map_pixel<T>(normals, 0, y));
            // The row just written is still in the cache: its missing
            // pixels cost the fill no reading of the whole map.
            if (missing) {
                std::vector<int>& noted = missing->rows[size_t(y)];
                noted.clear();
                find_missing(map_pixel<T>(normals, 0, y), n, noted);
            }
        }
    };
    if (missing)
        missing->rows.resize(size_t(height));
    run_rows(height, [&](int y0, int y1, int slot) { run_band(band, y0, y1, slot); });
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::diffuse_normals(const ZGeneralPixelMap& labels,
                                                  const ZGeneralPixelMap& coarser_labels, ZGeneralPixelMap& normals,
                                                  const ZGeneralPixelMap& coarser_normals,
                                                  const ZGeneralPixelMap& image,
                                                  const ZGeneralPixelMap& coarser_image, int passes, bool blend)
{
    const int width = normals.inq_width();
    const int height = normals.inq_height();
    if (width <= 0 || height <= 0)
        return;
    const size_t count = size_t(width) * size_t(height);
    // Side A: the normals themselves with the weights W0; side B: copies.
    std::vector<uint16_t> w0(count), w1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            w0[size_t(y) * width + x] = has_normal(map_pixel<T>(normals, x, y)) ? 65535 : 0;
    std::vector<T> other(count * 4);
    for (int y = 0; y < height; ++y)
        std::copy_n(map_pixel<T>(normals, 0, y), size_t(width) * 4, other.data() + size_t(y) * width * 4);
    w1 = w0;
    auto side_pixel = [&](bool side_a, int x, int y) -> T* {
        return side_a ? map_pixel<T>(normals, x, y) : other.data() + (size_t(y) * width + x) * 4;
    };
    // The strokes painted on this level hold their normal in every round;
    // later strokes win where strokes cross, as they did when painted.
    const bool strokes_here = stroke_width == width && stroke_height == height;

    const int rounds = passes - 1;
    bool read_a = true;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<uint16_t>& src_w = read_a ? w0 : w1;
        std::vector<uint16_t>& dst_w = read_a ? w1 : w0;
        run_rows(height, [&](int y0, int y1, int) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < width; ++x) {
                    const int o = labels.inq_row(y)[x];
                    if (o == none_label || o == sky_label)
                        continue;
                    int64_t s0 = 0, s1 = 0, sl = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = std::clamp(x + dx, 0, width - 1);
                            const int ny = std::clamp(y + dy, 0, height - 1);
                            const int64_t l = src_w[size_t(ny) * width + nx];
                            if (l == 0 || labels.inq_row(ny)[nx] != o)
                                continue;
                            const T* q = side_pixel(read_a, nx, ny);
                            s0 += l * q[0];
                            s1 += l * q[1];
                            sl += l;
                        }
                    T* p = side_pixel(!read_a, x, y);
                    uint16_t& weight = dst_w[size_t(y) * width + x];
                    if (sl == 0) {
                        put(p, 0, 0, 0, 0);
                        weight = 0;
                        continue;
                    }
                    put(p, (s0 + sl / 2) / sl, (s1 + sl / 2) / sl, 0, C);
                    const int columns = (x > 0 ? 1 : 0) + 1 + (x < width - 1 ? 1 : 0);
                    weight = uint16_t(std::max<int64_t>(w0[size_t(y) * width + x], sl / (columns * 3)));
                }
        });
        if (strokes_here)
            for (const StrokeCell& cell : stroke_cells) {
                put(side_pixel(!read_a, cell.x, cell.y), T(cell.n0), T(cell.n1), 0, C);
                dst_w[size_t(cell.y) * width + cell.x] = 65535;
            }
        read_a = !read_a;
    }
    // An odd number of rounds ends on side B: bring it home.
    if (!read_a) {
        for (int y = 0; y < height; ++y)
            std::copy_n(other.data() + size_t(y) * width * 4, size_t(width) * 4, map_pixel<T>(normals, 0, y));
        w0 = w1;
    }

    if (!blend)
        return;
    const int cw = coarser_normals.inq_width();
    const int ch = coarser_normals.inq_height();
    if (cw <= 0 || ch <= 0)
        return;
    run_rows(height, [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) {
                const int o = labels.inq_row(y)[x];
                if (o == none_label || o == sky_label)
                    continue;
                const int64_t own_w = w0[size_t(y) * width + x];
                const int64_t u = 65535 - own_w;
                const bool rock = o >= 0 && o < object_count && records[size_t(o)].rock;
                const T* own_image = map_pixel<T>(image, x, y);
                int64_t s0 = 0, s1 = 0, sm = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    // Vertical distance terms of the three coarse rows.
                    const int64_t e = y % 2 == 1 ? 5 - 4 * (dy + 1) : 3 - 4 * (dy + 1);
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int cx = std::clamp(x / 2 + dx, 0, cw - 1);
                        const int cy = std::clamp(y / 2 + dy, 0, ch - 1);
                        const T* q = map_pixel<T>(coarser_normals, cx, cy);
                        if (label_at(coarser_labels, cx, cy) != o || !has_normal(q))
                            continue;
                        int64_t uu = u;
                        if (rock) {
                            const T* ci = map_pixel<T>(coarser_image, cx, cy);
                            int64_t d = 0;
                            for (int c = 0; c < 3; ++c)
                                d += (int64_t(own_image[c]) - ci[c]) * (int64_t(own_image[c]) - ci[c]);
                            uu = (u << 6) / (d + 64);
                        }
                        const int64_t kx = (2 * (-dx) + (x % 2)) * 2 - 1;
                        const int64_t m = (uu << 3) / (e * e + kx * kx + 4);
                        s0 += m * q[0];
                        s1 += m * q[1];
                        sm += m;
                    }
                }
                if (sm > 0) {
                    T* p = map_pixel<T>(normals, x, y);
                    put(p, (p[0] * own_w + s0) / (sm + own_w), (p[1] * own_w + s1) / (sm + own_w), 0, C);
                }
            }
    });
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::add_texture(const ZGeneralPixelMap& labels, int level_shift,
                                              ZGeneralPixelMap& normals, const ZGeneralPixelMap& image,
                                              const ZGeneralPixelMap&, int, Make3DMissingNormals* missing)
{
    const int width = normals.inq_width();
    const int height = normals.inq_height();
    const int s = std::max(0, level_shift);
    if (height < 3 || width < 3 || labels.inq_width() <= 0 || labels.inq_height() <= 0)
        return;
    // The texture amount x 256 by label: 64 where no object is, none on the
    // sky.
    std::array<int64_t, 256> amount{};
    for (int o = 0; o < 256; ++o) {
        if (o == sky_label)
            continue;
        if (o == none_label)
            amount[size_t(o)] = 64;
        else if (o < object_count)
            amount[size_t(o)] = records[size_t(o)].texture;
    }
    const int label_width = labels.inq_width();
    const int label_height = labels.inq_height();
    const bool recorded = missing && missing->rows.size() == size_t(height);
    // Per band: the label rows widened to the level (entry x the label of
    // column x >> s, the edges repeated), by label row modulo 3, since the
    // rows above, at and below a pixel's are three neighbours at most; the
    // pixels a row changes; its 8-bit steps.
    struct Rows {
        std::array<std::vector<uint8_t>, 3> wide;
        std::array<int, 3> wide_row{{-1, -1, -1}};
        std::vector<uint8_t> changed;
        std::vector<int32_t> steps;
    };
    std::vector<Rows> scratch(size_t(inq_slot_count(height - 2)));
    auto band = [&](int r0, int r1, int slot) __attribute__((always_inline)) {
        Rows& rows = scratch[size_t(slot)];
        rows.changed.resize(size_t(width));
        if (C == 255)
            rows.steps.resize(size_t(width) * 2);
        auto widened = [&](int y) -> const uint8_t* {
            const int ry = std::clamp(y >> s, 0, label_height - 1);
            std::vector<uint8_t>& wide = rows.wide[size_t(ry % 3)];
            if (rows.wide_row[size_t(ry % 3)] != ry) {
                rows.wide_row[size_t(ry % 3)] = ry;
                wide.resize(size_t(width));
                const uint8_t* lrow = labels.inq_row(ry);
                for (int x = 0; x < width; ++x)
                    wide[size_t(x)] = lrow[std::min(x >> s, label_width - 1)];
            }
            return wide.data();
        };
        for (int y = 1 + r0; y < 1 + r1; ++y) {
            const uint8_t* above = widened(y - 1);
            const uint8_t* below = widened(y + 1);
            const uint8_t* own = widened(y);
            // The pixels inside their object (their four neighbours share
            // its label) with a normal and a texture amount.
            uint8_t* __restrict changed = rows.changed.data();
            const T* row_normals = map_pixel<T>(normals, 0, y);
            bool any = false;
            for (int x = 1; x <= width - 2; ++x) {
                const uint8_t o = own[x];
                const bool inside = own[x - 1] == o && own[x + 1] == o && above[x] == o && below[x] == o;
                const bool on = inside && has_normal(row_normals + size_t(x) * 4) && amount[o] > 0;
                changed[x] = uint8_t(on);
                any = any || on;
            }
            if (!any)
                continue;
            std::vector<int>* noted = recorded ? &missing->rows[size_t(y)] : nullptr;
            if (C == 255) {
                const uint8_t* row = map_pixel<uint8_t>(image, 0, y);
                colour_steps8(width - 2, row + 8, row, rows.steps.data() + 1);
                colour_steps8(width - 2, map_pixel<uint8_t>(image, 1, y + 1), map_pixel<uint8_t>(image, 1, y - 1),
                              rows.steps.data() + width + 1);
            }
            for (int x = 1; x <= width - 2; ++x) {
                if (!changed[x])
                    continue;
                T* p = map_pixel<T>(normals, x, y);
                const int64_t u = amount[own[x]];
                const int64_t sx = C == 255 ? rows.steps[size_t(x)]
                                            : colour_step(map_pixel<T>(image, x + 1, y), map_pixel<T>(image, x - 1, y));
                const int64_t sy = C == 255 ? rows.steps[size_t(width + x)]
                                            : colour_step(map_pixel<T>(image, x, y + 1), map_pixel<T>(image, x, y - 1));
                p[0] = T(std::clamp<int64_t>(p[0] + u * sx / 256, 0, C));
                p[1] = T(std::clamp<int64_t>(p[1] + u * sy / 256, 0, C));
                if (noted && (p[0] | p[1]) == 0)
                    noted->push_back(x);
            }
        }
    };
    run_rows(height - 2, [&](int r0, int r1, int slot) { run_band(band, r0, r1, slot); });
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::copy_building_normals(ZGeneralPixelMap& normals, const ZGeneralPixelMap& building)
{
    const int width = std::min(normals.inq_width(), building.inq_width());
    const int height = std::min(normals.inq_height(), building.inq_height());
    const int widen = C == 255 ? 1 : 257;
    run_rows(height, [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* b = map_pixel<uint8_t>(building, x, y);
                if (b[0] == 0 && b[1] == 0)
                    continue;
                T* p = map_pixel<T>(normals, x, y);
                p[0] = T(b[0] * widen);
                p[1] = T(b[1] * widen);
                p[2] = T(b[2] * widen);
            }
    });
}

void Make3DFillState::reset(int w, int h)
{
    if (w == width && h == height)
        return;
    width = std::max(w, 0);
    height = std::max(h, 0);
    tiles_wide = size_t((width + tile_side - 1) >> tile_shift);
    const size_t tiles_high = size_t((height + tile_side - 1) >> tile_shift);
    tiles.clear();
    tiles.shrink_to_fit();
    tiles.resize(tiles_wide * tiles_high);
    n_tiles = 0;
}

void Make3DFillState::cover(int x, int y)
{
    const int tx0 = std::max(x - 1, 0) >> tile_shift, tx1 = std::min(x + 1, width - 1) >> tile_shift;
    const int ty0 = std::max(y - 1, 0) >> tile_shift, ty1 = std::min(y + 1, height - 1) >> tile_shift;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            std::unique_ptr<uint8_t[]>& tile = tiles[size_t(ty) * tiles_wide + size_t(tx)];
            if (!tile) {
                tile = std::make_unique<uint8_t[]>(size_t(tile_side) * tile_side);
                ++n_tiles;
            }
        }
}

int64_t Make3DFillState::inq_bytes() const
{
    return n_tiles * tile_side * tile_side + int64_t(tiles.capacity() * sizeof(tiles[0]));
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::fill_missing_normals(const ZGeneralPixelMap& labels, int level_shift,
                                                       ZGeneralPixelMap& normals,
                                                       const Make3DMissingNormals* recorded)
{
    const int width = normals.inq_width();
    const int height = normals.inq_height();
    const int label_width = labels.inq_width();
    const int label_height = labels.inq_height();
    if (width <= 0 || height <= 0 || label_width <= 0 || label_height <= 0)
        return;
    const int s = std::max(0, level_shift);
    const size_t wide = size_t(width);

    // The columns of each row's pixels without a normal; most maps have
    // none, the rest a few along their edges (in every row, where the
    // edges' columns lack them). A record lists them (and perhaps some
    // that have gained one since).
    std::vector<std::vector<int>> row_missing(static_cast<size_t>(height));
    const bool listed = recorded && recorded->rows.size() == size_t(height);
    run_rows(height, [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y) {
            const T* row = map_pixel<T>(normals, 0, y);
            if (!listed) {
                find_missing(row, width, row_missing[size_t(y)]);
                continue;
            }
            for (int x : recorded->rows[size_t(y)])
                if (x >= 0 && x < width && !has_normal(row + 4 * x))
                    row_missing[size_t(y)].push_back(x);
        }
    });
    // Pixels are worked by their place: an index into the map would cost a
    // division for every neighbour looked at.
    struct Cell {
        int x, y;
    };
    std::vector<Cell> missing;
    for (int y = 0; y < height; ++y)
        for (int x : row_missing[size_t(y)])
            missing.push_back({x, y});
    if (missing.empty())
        return;
    // Per pixel: 0 known, 1 missing, 2 missing and due in the coming ring.
    // Only the missing pixels are ever set, and only they and their
    // neighbours are ever read: the tiles under those are all the state
    // needs. The missing pixels are all known again (0) when the fill
    // returns, so the tiles kept for the next fill are clear.
    fill_state.reset(width, height);
    for (const Cell& c : missing)
        fill_state.cover(c.x, c.y);
    auto state_at = [this](int x, int y) -> uint8_t& { return fill_state.at(x, y); };
    struct ClearOnExit {
        const std::vector<Cell>& missing;
        Make3DFillState& state;
        ~ClearOnExit()
        {
            for (const Cell& c : missing)
                state.at(c.x, c.y) = 0;
        }
    } clear_on_exit{missing, fill_state};
    for (const Cell& c : missing)
        state_at(c.x, c.y) = 1;

    // Each row's labels, and each column's place in them.
    std::vector<const uint8_t*> label_rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        label_rows[size_t(y)] = labels.inq_row(std::min(y >> s, label_height - 1));
    std::vector<int> label_columns(wide);
    for (int x = 0; x < width; ++x)
        label_columns[size_t(x)] = std::min(x >> s, label_width - 1);
    auto label_of = [&](int x, int y) -> int { return label_rows[size_t(y)][label_columns[size_t(x)]]; };
    // f(nx, ny) for each of the up to eight neighbours of pixel (x, y) in the map.
    auto for_neighbours = [&](int x, int y, auto&& f) {
        const int x0 = std::max(0, x - 1), x1 = std::min(width - 1, x + 1);
        for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
            for (int nx = x0; nx <= x1; ++nx)
                if (nx != x || ny != y)
                    f(nx, ny);
    };

    struct Filled {
        int64_t c0, c1, c2;
    };
    // The rings along a large map's edges are long; the many short ones
    // deep inside an object are not worth the bands' start.
    constexpr size_t min_banded_ring = 1024;
    std::vector<Cell> ring, next;
    std::vector<Filled> values;
    for (const bool own_label : {true, false}) {
        auto takes_from = [&](int o, int x, int y) {
            return state_at(x, y) == 0 && (!own_label || label_of(x, y) == o);
        };
        ring.clear();
        for (const Cell& c : missing) {
            if (state_at(c.x, c.y) != 1)
                continue;
            const int o = label_of(c.x, c.y);
            bool beside = false;
            for_neighbours(c.x, c.y, [&](int nx, int ny) { beside = beside || takes_from(o, nx, ny); });
            if (beside) {
                state_at(c.x, c.y) = 2;
                ring.push_back(c);
            }
        }
        while (!ring.empty()) {
            // Every value of a ring from the pixels known before it, then
            // all written at once: the result depends neither on the order
            // nor on how the ring is cut into bands.
            values.resize(ring.size());
            auto fill = [&](int k0, int k1) {
                for (int k = k0; k < k1; ++k) {
                    const Cell c = ring[size_t(k)];
                    const int o = label_of(c.x, c.y);
                    int64_t s0 = 0, s1 = 0, s2 = 0, n = 0;
                    for_neighbours(c.x, c.y, [&](int nx, int ny) {
                        if (!takes_from(o, nx, ny))
                            return;
                        const T* q = map_pixel<T>(normals, nx, ny);
                        s0 += q[0];
                        s1 += q[1];
                        s2 += q[2];
                        ++n;
                    });
                    // n >= 1: a pixel joins a ring beside a known one.
                    // Channels 0 and 1 of each neighbour sum to 1 or more,
                    // so their rounded means are never both 0.
                    values[size_t(k)] = {(s0 + n / 2) / n, (s1 + n / 2) / n, (s2 + n / 2) / n};
                }
            };
            if (ring.size() >= min_banded_ring)
                run_rows(int(ring.size()), [&](int k0, int k1, int) { fill(k0, k1); });
            else
                fill(0, int(ring.size()));
            for (size_t k = 0; k < ring.size(); ++k) {
                const Filled& f = values[k];
                put(map_pixel<T>(normals, ring[k].x, ring[k].y), f.c0, f.c1, f.c2, C);
                state_at(ring[k].x, ring[k].y) = 0;
            }
            next.clear();
            for (const Cell& c : ring) {
                const int o = label_of(c.x, c.y);
                for_neighbours(c.x, c.y, [&](int nx, int ny) {
                    uint8_t& st = state_at(nx, ny);
                    if (st == 1 && (!own_label || label_of(nx, ny) == o)) {
                        st = 2;
                        next.push_back({nx, ny});
                    }
                });
            }
            ring.swap(next);
        }
    }
    // No pixel had a normal: straight up, as the first estimate's objects
    // without one.
    for (const Cell& c : missing)
        if (state_at(c.x, c.y) == 1)
            put(map_pixel<T>(normals, c.x, c.y), c0, 0, c0, C);
}

template class Make3DInternalTyped<uint8_t, int32_t>;
template class Make3DInternalTyped<uint16_t, int64_t>;
