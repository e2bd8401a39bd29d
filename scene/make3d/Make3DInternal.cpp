#include "scene/make3d/Make3DInternal.h"
#include "scene/make3d/Make3DInternalRows.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/system/ZProcessor.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

// The bytes of the depth pass's sums of a piece of a row: the three sums
// of its columns stay in the first-level cache while every mask adds to
// them and the division reads them.
constexpr int piece_bytes = 12288;

// The row helpers of the depth pass go inline into each of its two band
// forms, the plain one and the AVX2 one.
#define ROW_INLINE inline __attribute__((always_inline))

template <class T>
const T* mask_row(const ZGeneralPixelMap* map, int y)
{
    return reinterpret_cast<const T*>(map->inq_row(y));
}

// Three-tap resampling of a per-column array to the next finer level:
// c entries become 2c + 1.
std::vector<int> refine_columns(const std::vector<int>& old)
{
    const int c = int(old.size());
    if (c == 0)
        return old;
    std::vector<int> out(size_t(2 * c + 1));
    for (int m = 0; m < c; ++m) {
        out[size_t(2 * m)] = (old[size_t(std::max(0, m - 1))] + 2 * old[size_t(m)]) / 3;
        out[size_t(2 * m + 1)] = (old[size_t(std::min(c - 1, m + 1))] + 2 * old[size_t(m)]) / 3;
    }
    out[size_t(2 * c)] = old[size_t(c - 1)];
    return out;
}

// Adds a mask row's weights w times the depth and height codes to the sums
// of columns a0 .. a1 - 1; the weights count weight times (a mountain's
// twice).
template <int weight, class T, class Acc>
ROW_INLINE void add_weighted(const T* __restrict row, int a0, int a1, Acc depth_code, Acc height_code,
                             Acc* __restrict dsum, Acc* __restrict hsum, Acc* __restrict wsum)
{
    for (int a = a0; a < a1; ++a) {
        const Acc w = row[a];
        dsum[a] += w * depth_code;
        hsum[a] += w * height_code;
        wsum[a] += w * weight;
    }
}

// What add_weighted gives on cleared sums, with one code for both: the sums
// set.
template <class T, class Acc>
ROW_INLINE void set_weighted(const T* __restrict row, int a0, int a1, Acc code, Acc* __restrict dsum,
                             Acc* __restrict hsum, Acc* __restrict wsum)
{
    for (int a = a0; a < a1; ++a) {
        const Acc w = row[a];
        dsum[a] = w * code;
        hsum[a] = w * code;
        wsum[a] = w;
    }
}

// x / c for c = 255 and 0 <= x < 65535, or c = 65535 and 0 <= x < 2^32 - 1,
// with shifts alone, which whole rows take many at a time (in 16-bit lanes
// at c = 255: x + 1 + (x >> 8) stays below 2^16).
template <int c, class N>
ROW_INLINE N divide_by_full(N x)
{
    constexpr int bits = c == 255 ? 8 : 16;
    return N(N(x + 1 + N(x >> bits)) >> bits);
}

// The output of columns a0 .. a1 - 1 that the sky alone covers, with its
// sums below C x C: depth (w C + ramp (C - w)) / C, height w.
template <int c, class T, class N>
ROW_INLINE void sky_only_row(const T* __restrict sky, int a0, int a1, N ramp_full, N slope, T* __restrict dout,
                             T* __restrict hout)
{
    for (int a = a0; a < a1; ++a) {
        const T w = sky[a];
        dout[a] = T(divide_by_full<c>(N(ramp_full + N(w) * slope)));
        hout[a] = w;
    }
}

// The columns first .. last - 1 of a row that hold every weight above full
// weight (empty when first >= last).
struct OverColumns {
    int first;
    int last;
};

// The three sums of a column: depth and height codes times their weights,
// and the weight.
template <class Acc>
struct ColumnSums {
    Acc d;
    Acc h;
    Acc w;
};

// Depth (dsum + ramp (C - w)) / C and height hsum / C of columns lo .. hi - 1
// whose sums up to full weight lie in 0 .. C x C, taken in lanes of N, where
// their remainders are the sums themselves; sums_at(a) gives the sums of
// column a (stored, or made from the masks' rows on the spot). Returns the
// columns, in pieces of 64, that hold every weight above full weight, where
// these quotients are to be replaced by the means: mostly a few objects'
// columns of a wide row.
template <int c, class T, class N, class At>
ROW_INLINE OverColumns divide_row(At&& sums_at, int lo, int hi, N ramp_full, N ramp, T* __restrict dout,
                                  T* __restrict hout)
{
    using Acc = decltype(sums_at(0).w);
    constexpr int piece = 64;
    OverColumns over{hi, lo};
    for (int a0 = lo; a0 < hi; a0 += piece) {
        const int a1 = std::min(hi, a0 + piece);
        Acc any = 0;
        for (int a = a0; a < a1; ++a) {
            const ColumnSums<Acc> sums = sums_at(a);
            any |= Acc(sums.w > c);
            dout[a] = T(divide_by_full<c>(N(N(sums.d) + ramp_full - N(ramp * N(sums.w)))));
            hout[a] = T(divide_by_full<c>(N(sums.h)));
        }
        if (any != 0) {
            over.first = std::min(over.first, a0);
            over.last = a1;
        }
    }
    return over;
}

// Depth (dsum + ramp (C - w)) / C and height hsum / C of columns 0 .. n - 1
// for sums of any size, as unsigned quotients; returns the columns, in
// pieces of 64, that hold every weight above full weight, where these are
// to be replaced by the means. Finding them apart from the quotients keeps
// the quotients' loop free of branches.
template <int c, class T, class Acc>
ROW_INLINE OverColumns divide_row_by_full(const Acc* __restrict dsum, const Acc* __restrict hsum,
                                          const Acc* __restrict wsum, int n, Acc ramp, T* __restrict dout,
                                          T* __restrict hout)
{
    using U = std::make_unsigned_t<Acc>;
    constexpr int piece = 64;
    OverColumns over{n, 0};
    for (int a0 = 0; a0 < n; a0 += piece) {
        const int a1 = std::min(n, a0 + piece);
        Acc any = 0;
        for (int a = a0; a < a1; ++a) {
            const Acc w = wsum[a];
            any |= Acc(w > c);
            dout[a] = T(U(dsum[a] + ramp * (c - w)) / U(c));
            hout[a] = T(U(hsum[a]) / U(c));
        }
        if (any != 0) {
            over.first = std::min(over.first, a0);
            over.last = a1;
        }
    }
    return over;
}

// The means dsum / w and hsum / w where the weight w is above full weight, as
// floating-point quotients of type F that truncate to the integer ones. The
// choice is made with masks (a quotient by 1 elsewhere), which keeps the
// loop free of branches and so takes many columns at once.
template <int c, class F, class T, class At>
ROW_INLINE void mean_row(At&& sums_at, int lo, int hi, T* __restrict dout, T* __restrict hout)
{
    using Acc = decltype(sums_at(0).w);
    for (int a = lo; a < hi; ++a) {
        const ColumnSums<Acc> sums = sums_at(a);
        const Acc w = sums.w;
        const Acc mean = -Acc(w > c);
        const F divisor = F((w & mean) | (Acc(1) & ~mean));
        const Acc d = Acc(F(sums.d) / divisor);
        const Acc h = Acc(F(sums.h) / divisor);
        dout[a] = T((d & mean) | (Acc(dout[a]) & ~mean));
        hout[a] = T((h & mean) | (Acc(hout[a]) & ~mean));
    }
}

}  // namespace

std::unique_ptr<Make3DInternal> Make3DInternal::create(int depth)
{
    if (depth == 1)
        return std::make_unique<Make3DInternalTyped<uint16_t, int64_t>>();
    return std::make_unique<Make3DInternalTyped<uint8_t, int32_t>>();
}

template <class T, class Acc>
int Make3DInternalTyped<T, Acc>::set_up(const std::vector<const ZGeneralPixelMap*>& masks, int level,
                                        int sky_bottom, bool sky_present, int h)
{
    records.clear();
    const int t = int(masks.size());
    if (h <= 0) {
        qWarning("Make3DInternal::set_up -- no picture height");
        ready = false;
        mask_count = 0;
        return 0;
    }
    if (t > max_masks) {
        qWarning("Make3DInternal::set_up -- %d masks; the label map takes at most %d", t, max_masks);
        ready = false;
        mask_count = 0;
        return 0;
    }
    records.resize(size_t(t) + 1);
    records[size_t(t)].has_height = false;
    if (sky_present && t > 0)
        records[size_t(t - 1)].has_height = false;
    mask_count = t;
    object_count = sky_present && t > 0 ? t - 1 : t;
    sky_label = sky_present && t > 0 ? t - 1 : -1;
    none_label = t;
    image_height = h;
    working_level = level;
    ground_height = h - sky_bottom > 0 ? h - sky_bottom : 1;
    ready = true;
    return ground_height;
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::analyse_object(int i, const std::vector<const ZGeneralPixelMap*>& masks,
                                                 const ZIntRect& r0, const ZIntRect& rl, int level, double texture,
                                                 bool rock, double height, bool mountain)
{
    if (!ready || i < 0 || i >= object_count || i >= int(masks.size()) || !masks[size_t(i)])
        return;
    const ZGeneralPixelMap& own = *masks[size_t(i)];
    const int width = own.inq_width();
    const int rows = own.inq_height();
    const int H = image_height;
    const int c = std::max(0, rl.x1 - rl.x0 + 1);
    std::vector<int> contact(static_cast<size_t>(c));
    std::vector<int> column_class(static_cast<size_t>(c), 0);
    std::vector<int> slope(static_cast<size_t>(c));

    // 1. The lowest inside pixel of every column and whether another mask
    //    covers the ground just below it.
    for (int k = 0; k < c; ++k) {
        const int x = std::clamp(rl.x0 + k, 0, std::max(0, width - 1));
        int j = -1;
        for (int y = std::min(rl.y1 - 1, rows - 1); y >= 0; --y)
            if (int(mask_row<T>(&own, y)[x]) >= inside) {
                j = y;
                break;
            }
        bool occluded = false;
        for (int other = 0; other < int(masks.size()) && !occluded; ++other) {
            if (other == i || !masks[size_t(other)])
                continue;
            const ZGeneralPixelMap& m = *masks[size_t(other)];
            if (x >= m.inq_width() || m.inq_height() <= 0)
                continue;
            for (int d = 2; d <= 4 && !occluded; ++d) {
                const int y = std::clamp(j + d, 0, m.inq_height() - 1);
                occluded = int(mask_row<T>(&m, y)[x]) >= inside;
            }
        }
        column_class[size_t(k)] = occluded ? 2 : 0;
        contact[size_t(k)] = H - j * (1 << level);
    }

    // 2, 3. The lowest contact and the span up to the object's top.
    int m = H - r0.y0;
    for (int v : contact)
        m = std::min(m, v);
    const int low = m;
    const int span = (H - r0.y0) - low;

    // 4. Columns whose contact lies high above the lowest are raised, unless
    //    they continue a grounded neighbour's contact.
    for (int k = 0; k < c; ++k)
        if (column_class[size_t(k)] == 0 && contact[size_t(k)] > low + span / 4)
            column_class[size_t(k)] = 1;
    for (int k = 1; k < c; ++k)
        if (column_class[size_t(k)] == 1 && column_class[size_t(k - 1)] == 0 &&
            contact[size_t(k)] < contact[size_t(k - 1)] + span / 32)
            column_class[size_t(k)] = 0;
    for (int k = c - 2; k >= 0; --k)
        if (column_class[size_t(k)] == 1 && column_class[size_t(k + 1)] == 0 &&
            contact[size_t(k)] < contact[size_t(k + 1)] + span / 32)
            column_class[size_t(k)] = 0;

    // 5. The slope of the contact line.
    for (int k = 0; k < c; ++k) {
        int u = (contact[size_t(std::min(c - 1, k + 1))] - contact[size_t(std::max(0, k - 1))]) * 127 / (2 << level);
        u = std::clamp(u, -127, 127);
        slope[size_t(k)] = u + 127;
    }

    // 6. Smoothing; the ground from the grounded columns only.
    std::vector<int> smooth(static_cast<size_t>(c));
    std::vector<int> ground(static_cast<size_t>(c));
    const bool any_grounded = std::find(column_class.begin(), column_class.end(), 0) != column_class.end();
    if (!any_grounded) {
        std::fill(contact.begin(), contact.end(), low);
        std::fill(ground.begin(), ground.end(), low);
        std::fill(smooth.begin(), smooth.end(), 127);
    } else {
        const int64_t reach = (rl.x1 - rl.x0) / 64;
        for (int j = 0; j < c; ++j) {
            const int64_t w = std::max<int64_t>(1, std::min<int64_t>({int64_t(j), int64_t(c - j), reach}));
            int64_t slope_sum = 0, weight_sum = 0, ground_sum = 0, ground_weight = 0;
            for (int k = 0; k < c; ++k) {
                const int64_t d = int64_t(j) - k;
                const int64_t e = (w << 16) / (w + d * d) + 1;
                slope_sum += e * slope[size_t(k)];
                weight_sum += e;
                if (column_class[size_t(k)] == 0) {
                    ground_sum += e * contact[size_t(k)];
                    ground_weight += e;
                }
            }
            smooth[size_t(j)] = int(slope_sum / weight_sum);
            ground[size_t(j)] = ground_weight > 0 ? int(ground_sum / ground_weight) : contact[size_t(j)];
        }
    }

    // 7. The arrays at the requested level.
    working_level = level;
    for (int l = level - 1; l >= requested_level; --l) {
        contact = refine_columns(contact);
        ground = refine_columns(ground);
        smooth = refine_columns(smooth);
    }

    // 8. The record.
    Make3DObjectRecord& r = records[size_t(i)];
    r.rectangle = r0;
    r.rectangle.y1 = H - m;
    r.bounds = r0;
    r.slope = std::move(smooth);
    r.contact = std::move(contact);
    r.ground = std::move(ground);
    r.base_depth.resize(r.ground.size());
    for (size_t k = 0; k < r.ground.size(); ++k)
        r.base_depth[k] = int(std::min<int64_t>(C, int64_t(r.ground[k]) * C / ground_height));
    r.column_class = std::move(column_class);
    r.texture = int(texture * 256.0);
    r.rock = rock;
    r.height = std::max(1, int(height));
    r.mountain = mountain;
    r.has_height = height > 1.0;
    r.has_normals = false;
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::make_label_map(const std::vector<const ZGeneralPixelMap*>& masks,
                                                 ZGeneralPixelMap& label_map)
{
    if (!ready)
        return;
    const int t = std::min(int(masks.size()), mask_count);
    const int width = label_map.inq_width();
    const uint8_t none = uint8_t(none_label);
    run_rows(label_map.inq_height(), [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* out = label_map.inq_row(y);
            std::fill(out, out + width, none);
            std::vector<int> best(size_t(width), label_threshold);
            for (int k = 0; k < t; ++k) {
                const ZGeneralPixelMap* m = masks[size_t(k)];
                if (!m || y >= m->inq_height())
                    continue;
                const T* row = mask_row<T>(m, y);
                const int n = std::min(width, m->inq_width());
                for (int x = 0; x < n; ++x)
                    if (int(row[x]) > best[size_t(x)]) {
                        best[size_t(x)] = row[x];
                        out[x] = uint8_t(k);
                    }
            }
        }
    });
}

template <class T, class Acc>
void Make3DInternalTyped<T, Acc>::compute_depth_and_height(const std::vector<const ZGeneralPixelMap*>& masks,
                                                           const ZIntRect& rect, ZGeneralPixelMap& depth,
                                                           ZGeneralPixelMap& height, const ZIntPoint& offset)
{
    if (!ready || rect.is_empty())
        return;
    const int t = std::min(int(masks.size()), mask_count);
    const int L = requested_level;
    const int64_t H = image_height;
    const int64_t Hg = ground_height;
    const int x0 = rect.x0;
    const int width = rect.x1 - rect.x0;
    const int n_rows = rect.y1 - rect.y0;

    // Every mask's columns and rows at this level: objects inside their
    // bounds, the sky and objects of unknown bounds everywhere.
    struct Span {
        int x0, x1, y0, y1;
    };
    std::vector<Span> spans(static_cast<size_t>(t));
    for (int k = 0; k < t; ++k) {
        Span s{rect.x0, rect.x1, rect.y0, rect.y1};
        if (masks[size_t(k)]) {
            s.x1 = std::min(s.x1, masks[size_t(k)]->inq_width());
            s.y1 = std::min(s.y1, masks[size_t(k)]->inq_height());
        } else {
            s.x1 = s.x0;
        }
        if (k < object_count && !records[size_t(k)].bounds.is_empty()) {
            const ZIntRect& b = records[size_t(k)].bounds;
            const int round = (1 << L) - 1;
            s.x0 = std::max(s.x0, b.x0 >> L);
            s.y0 = std::max(s.y0, b.y0 >> L);
            s.x1 = std::min(s.x1, int((int64_t(b.x1) + round) >> L));
            s.y1 = std::min(s.y1, int((int64_t(b.y1) + round) >> L));
        }
        spans[size_t(k)] = s;
    }

    // Height codes of the heights above a contact: a x C / H for a = 0 .. H.
    std::vector<Acc> height_code(static_cast<size_t>(H + 1));
    for (int64_t a = 0; a <= H; ++a)
        height_code[size_t(a)] = Acc(a * C / H);

    // Per object with a height M: the blend factors f = (a - M) / M of the
    // heights a between M and 2M above its contact, its height codes up to
    // 2M above its contact (from 2M on the top height), and the range of its
    // contacts, which tells rows wholly near or wholly far from them.
    struct Upright {
        std::vector<double> blend;
        std::vector<Acc> height;
        int64_t ground_min = 0;
        int64_t ground_max = 0;
        // Per column, the first later column whose contact differs (past
        // the last run, beyond every column): the columns of a run take one
        // depth and height on every row.
        std::vector<int> run_end;
    };
    std::vector<Upright> upright(static_cast<size_t>(t));
    for (int k = 0; k < t && k < object_count; ++k) {
        const Make3DObjectRecord& rec = records[size_t(k)];
        if (!rec.has_height || rec.ground.empty())
            continue;
        Upright& u = upright[size_t(k)];
        const int M = rec.height;
        u.blend.resize(size_t(M) + 1);
        for (int i = 0; i <= M; ++i)
            u.blend[size_t(i)] = double(i) / double(M);
        const Acc top_height = Acc(int64_t(M) * 2 * C / H);
        const int64_t last = std::min<int64_t>(2 * int64_t(M) - 1, H);
        u.height.resize(size_t(last) + 1);
        for (int64_t above = 0; above <= last; ++above) {
            if (above <= M) {
                u.height[size_t(above)] = height_code[size_t(above)];
            } else {
                // An object taller than half the picture blends toward a
                // top past full scale: heights beyond the picture's top are
                // held at full scale, not wrapped round in the layer.
                const double f = u.blend[size_t(above - M)];
                u.height[size_t(above)] = std::min<Acc>(
                    Acc(double(height_code[size_t(above)]) * (1.0 - f) + double(top_height) * f), Acc(C));
            }
        }
        const auto range = std::minmax_element(rec.ground.begin(), rec.ground.end());
        u.ground_min = *range.first;
        u.ground_max = *range.second;
        const int n = int(rec.ground.size());
        u.run_end.resize(size_t(n));
        u.run_end[size_t(n - 1)] = std::numeric_limits<int>::max();
        for (int c = n - 2; c >= 0; --c)
            u.run_end[size_t(c)] = rec.ground[size_t(c + 1)] == rec.ground[size_t(c)] ? u.run_end[size_t(c + 1)] : c + 1;
    }

    // Where every depth and height code lies in 0 .. C, so does every mean
    // of them, and the sums divided by C are below C x C.
    bool codes_in_range = true;
    for (int k = 0; k < t && k < object_count; ++k)
        if (!upright[size_t(k)].height.empty())
            codes_in_range = codes_in_range && upright[size_t(k)].ground_min >= 0 &&
                             int64_t(records[size_t(k)].height) * 2 * C / H <= C;
    // The greatest weight sum. With codes in range, a mean above full weight
    // is a quotient q <= C of a sum below 2^24 by a weight w with w (q + 1)
    // below 2^24 at 8 bits (single precision) or 2^53 at 16 (double), so the
    // floating-point quotient truncates to the integer one.
    int64_t most_weight = 0;
    for (int k = 0; k < t; ++k)
        most_weight += (k < object_count && records[size_t(k)].mountain && !upright[size_t(k)].height.empty() ? 2 : 1) * int64_t(C);
    using F = std::conditional_t<C == 255, float, double>;
    const bool exact_means = codes_in_range && (C != 255 || most_weight < 65536);

    // The sky's codes are full scale: where its span takes the whole row it
    // sets the sums of the columns other masks reach, and beyond them it
    // gives the output alone.
    const bool sky_whole = sky_label >= 0 && sky_label < t && spans[size_t(sky_label)].x0 == rect.x0 &&
                           spans[size_t(sky_label)].x1 == rect.x1;

    // The masks' pieces of row y, fetched a row ahead: an object's row is a
    // short piece of a map far from the others', whose next row the
    // processor's own prefetching does not foresee. Rows as wide as the
    // rectangle are read on as one stream, which it does.
    auto fetch_mask_rows = [&](int y) __attribute__((always_inline)) {
        for (int k = 0; k < t; ++k) {
            const Span& s = spans[size_t(k)];
            if (y < s.y0 || y >= s.y1 || s.x0 >= s.x1 || (s.x0 == rect.x0 && s.x1 == rect.x1))
                continue;
            const T* row = mask_row<T>(masks[size_t(k)], y);
            const char* p = reinterpret_cast<const char*>(row + s.x0);
            const char* e = reinterpret_cast<const char*>(row + s.x1);
            for (; p < e; p += 64)
                __builtin_prefetch(p);
            __builtin_prefetch(e - 1);
        }
    };
    // The masks from the left by the first column they reach.
    std::vector<int> by_left(static_cast<size_t>(t));
    for (int k = 0; k < t; ++k)
        by_left[size_t(k)] = k;
    std::stable_sort(by_left.begin(), by_left.end(),
                     [&](int a, int b) { return spans[size_t(a)].x0 < spans[size_t(b)].x0; });
    const int piece_width = piece_bytes / int(3 * sizeof(Acc));
    const int n_slots = inq_slot_count(n_rows);
    std::vector<std::vector<Acc>> scratch(static_cast<size_t>(n_slots));
    // The rows of a band; built twice below, for the plain target and for
    // AVX2, whose wider lanes take the row loops' columns twice as many at
    // a time.
    auto band = [&](int r0, int r1, int slot) __attribute__((always_inline)) {
        std::vector<Acc>& sums = scratch[size_t(slot)];
        sums.resize(size_t(piece_width) * 3);
        Acc* __restrict dsum = sums.data();
        Acc* __restrict hsum = dsum + piece_width;
        Acc* __restrict wsum = hsum + piece_width;
        using U = std::make_unsigned_t<Acc>;
        const std::integral_constant<int, 1> weight_one;
        const std::integral_constant<int, 2> weight_two;
        for (int y = rect.y0 + r0; y < rect.y0 + r1; ++y) {
            if (y + 1 < rect.y0 + r1)
                fetch_mask_rows(y + 1);
            const int64_t Y = int64_t(y) << L;
            const Acc ramp = Acc(std::min<int64_t>(C, (H - Y) * C / Hg));
            auto active = [&](int k) __attribute__((always_inline)) {
                const Span& s = spans[size_t(k)];
                return y >= s.y0 && y < s.y1 && s.x0 < s.x1;
            };
            const bool sky_sets = sky_whole && active(sky_label);
            const T* sky_row = sky_sets ? mask_row<T>(masks[size_t(sky_label)], y) + x0 : nullptr;

            // The columns the summed masks reach.
            int lo = width, hi = 0;
            for (int k = 0; k < t; ++k)
                if (!(sky_sets && k == sky_label) && active(k)) {
                    lo = std::min(lo, spans[size_t(k)].x0 - x0);
                    hi = std::max(hi, spans[size_t(k)].x1 - x0);
                }
            T* __restrict dout = reinterpret_cast<T*>(depth.inq_row(y + offset.y)) + (x0 + offset.x);
            T* __restrict hout = reinterpret_cast<T*>(height.inq_row(y + offset.y)) + (x0 + offset.x);
            // Beyond the summed columns the sky alone or nothing: up to full
            // weight the rest goes to plain ground (the ramp and height 0).
            const bool shifts = codes_in_range && ramp >= 0 && ramp <= C;
            // The sums below C x C in lanes of twice the channel's bits:
            // their remainders there are the sums themselves.
            using N = std::conditional_t<C == 255, uint16_t, uint32_t>;
            const N ramp_full = N(ramp * C);
            const N ramp_n = N(ramp);
            auto outside = [&](int a0, int a1) __attribute__((always_inline)) {
                if (sky_sets && shifts) {
                    sky_only_row<C>(sky_row, a0, a1, ramp_full, N(C - ramp), dout, hout);
                } else if (sky_sets) {
                    for (int a = a0; a < a1; ++a) {
                        const Acc w = sky_row[a];
                        dout[a] = T(U(w * C + ramp * (C - w)) / U(C));
                        hout[a] = T(U(w * C) / U(C));
                    }
                } else {
                    std::fill(dout + a0, dout + a1, T(U(ramp * C) / U(C)));
                    std::fill(hout + a0, hout + a1, T(0));
                }
            };
            // Gives the columns p0 .. p1 - 1 of mask k to add(weight, row, b, e,
            // depth code, height code) in runs b .. e - 1 of one code pair,
            // with row and columns from p0: add sums them, or makes the
            // codes of columns no other mask reaches.
            auto add_mask = [&](int k, int p0, int p1, auto&& add) __attribute__((always_inline)) {
                const Span& s = spans[size_t(k)];
                const int a0 = std::max(s.x0 - x0, p0) - p0;
                const int a1 = std::min(s.x1 - x0, p1) - p0;
                if (a0 >= a1)
                    return;
                const T* __restrict row = mask_row<T>(masks[size_t(k)], y) + (x0 + p0);
                if (k == sky_label) {
                    add(weight_one, row, a0, a1, Acc(C), Acc(C));
                    return;
                }
                const Make3DObjectRecord& rec = records[size_t(k)];
                if (!rec.has_height || rec.ground.empty()) {
                    add(weight_one, row, a0, a1, ramp, Acc(0));
                    return;
                }
                const Upright& u = upright[size_t(k)];
                const int64_t M = rec.height;
                const int left = rec.rectangle.x0 >> L;
                const int last = int(rec.ground.size()) - 1;
                const int* __restrict ground = rec.ground.data();
                const int* __restrict base = rec.base_depth.data();
                // Read through pointers of their own: the sums' stores would
                // otherwise reload the vectors' data at every pixel.
                const Acc* __restrict heights = u.height.data();
                const double* __restrict blend = u.blend.data();
                const Acc far_depth = Acc(std::min<int64_t>(C, (H - M - Y) * C / Hg));
                const Acc top_height = Acc(std::min<int64_t>(C, M * 2 * C / H));
                // A mountain also counts as ground of its row, with a second
                // weight.
                const bool mountain = rec.mountain;
                const Acc mountain_ramp = mountain ? ramp : 0;
                auto above_at = [&](int64_t g) __attribute__((always_inline)) {
                    return std::clamp<int64_t>(H - g - Y, 0, H);
                };
                auto above_of = [&](int col) __attribute__((always_inline)) { return above_at(ground[col]); };

                // From 2M above every contact on: the far ramp, one code for
                // the whole row.
                if (above_at(u.ground_max) >= 2 * M) {
                    if (mountain)
                        add(weight_two, row, a0, a1, Acc(far_depth + ramp), top_height);
                    else
                        add(weight_one, row, a0, a1, far_depth, top_height);
                    return;
                }
                // Columns a0 .. a1 - 1 in runs that share a contact (columns
                // beyond the contact arrays take their end's), each run's
                // depth code (with the mountain's ramp) and height added at
                // once.
                const int shift = x0 + p0 - left;
                const int* __restrict run_end = u.run_end.data();
                auto add_runs = [&](auto&& codes_of) __attribute__((always_inline)) {
                    for (int b = a0; b < a1;) {
                        const int raw = b + shift;
                        const int col = std::clamp(raw, 0, last);
                        const int64_t raw_end = raw < 0 ? run_end[0] : raw > last ? std::numeric_limits<int64_t>::max()
                                                                                  : run_end[raw];
                        const int e = int(std::min<int64_t>(a1, raw_end - shift));
                        Acc d, h;
                        codes_of(col, d, h);
                        if (mountain)
                            add(weight_two, row, b, e, Acc(d + mountain_ramp), h);
                        else
                            add(weight_one, row, b, e, d, h);
                        b = e;
                    }
                };
                // Up to M above every contact: each column's contact depth and
                // the height above it.
                if (above_at(u.ground_min) <= M) {
                    add_runs([&](int col, Acc& d, Acc& h) __attribute__((always_inline)) {
                        d = base[col];
                        h = heights[above_of(col)];
                    });
                    return;
                }
                // Rows that cross M or 2M above some contact: between M and 2M
                // a blend of the contact's depth and the far ramp.
                add_runs([&](int col, Acc& d, Acc& h) __attribute__((always_inline)) {
                    const int64_t above = above_of(col);
                    if (above <= M) {
                        d = base[col];
                        h = heights[above];
                    } else if (above >= 2 * M) {
                        d = far_depth;
                        h = top_height;
                    } else {
                        const double f = blend[above - M];
                        d = Acc(base[col] * (1.0 - f) + double(far_depth) * f);
                        h = heights[above];
                    }
                });
            };
            if (lo >= hi) {
                outside(0, width);
                continue;
            }
            outside(0, lo);
            outside(hi, width);
            // The summed columns in pieces whose sums stay in the first-level
            // cache through the masks' additions and the division.
            for (int p0 = lo; p0 < hi; p0 += piece_width) {
                const int p1 = std::min(hi, p0 + piece_width);
                const int n = p1 - p0;
                T* __restrict pdout = dout + p0;
                T* __restrict phout = hout + p0;
                // A run's sums added to the piece's.
                auto sum_run = [&](auto weight, const T* __restrict row, int b, int e, Acc d, Acc h)
                                   __attribute__((always_inline)) {
                    add_weighted<decltype(weight)::value>(row, b, e, d, h, dsum, hsum, wsum);
                };
                // The codes of a run that the sky and this mask alone reach,
                // as its sums would give them.
                auto fused_run = [&](auto weight, const T* __restrict row, int b, int e, Acc d, Acc h)
                                     __attribute__((always_inline)) {
                    constexpr int wt = decltype(weight)::value;
                    const T* __restrict sky = sky_row + p0;
                    auto made = [&](int a) __attribute__((always_inline)) {
                        const Acc v = sky[a];
                        const Acc w = row[a];
                        return ColumnSums<Acc>{v * C + w * d, v * C + w * h, v + w * wt};
                    };
                    const OverColumns over = divide_row<C>(made, b, e, ramp_full, ramp_n, pdout, phout);
                    if (over.first < over.last)
                        mean_row<C, F>(made, over.first, over.last, pdout, phout);
                };
                // Where no two masks besides the sky reach the same column,
                // every column's sums come from the sky's row and at most one
                // other: made on the spot, not stored.
                bool apart = true;
                int reached = p0;
                for (const int k : by_left)
                    if (!(sky_sets && k == sky_label) && active(k)) {
                        const Span& s = spans[size_t(k)];
                        const int a0 = std::max(s.x0 - x0, p0);
                        const int a1 = std::min(s.x1 - x0, p1);
                        if (a0 < a1) {
                            apart = apart && a0 >= reached;
                            reached = std::max(reached, a1);
                        }
                    }
                if (apart && sky_sets && shifts && exact_means) {
                    int a = p0;
                    for (const int k : by_left)
                        if (k != sky_label && active(k)) {
                            const Span& s = spans[size_t(k)];
                            const int a0 = std::max(s.x0 - x0, p0);
                            const int a1 = std::min(s.x1 - x0, p1);
                            if (a0 < a1) {
                                outside(a, a0);
                                add_mask(k, p0, p1, fused_run);
                                a = a1;
                            }
                        }
                    outside(a, p1);
                    continue;
                }
                if (sky_sets) {
                    set_weighted(sky_row + p0, 0, n, Acc(C), dsum, hsum, wsum);
                } else {
                    std::fill(dsum, dsum + n, Acc(0));
                    std::fill(hsum, hsum + n, Acc(0));
                    std::fill(wsum, wsum + n, Acc(0));
                }

                for (int k = 0; k < t; ++k)
                    if (!(sky_sets && k == sky_label) && active(k))
                        add_mask(k, p0, p1, sum_run);
                auto stored = [&](int a) __attribute__((always_inline)) {
                    return ColumnSums<Acc>{dsum[a], hsum[a], wsum[a]};
                };
                const OverColumns over = shifts ? divide_row<C>(stored, 0, n, ramp_full, ramp_n, pdout, phout)
                                                : divide_row_by_full<C>(dsum, hsum, wsum, n, ramp, pdout, phout);
                // Above full weight (overlapping masks, mountains) the mean.
                if (over.first < over.last && exact_means) {
                    mean_row<C, F>(stored, over.first, over.last, pdout, phout);
                } else if (C == 255) {
                    // Sums and weights below 2^31 and weights below 2^22:
                    // double quotients truncate to the integer ones.
                    mean_row<C, double>(stored, over.first, over.last, pdout, phout);
                } else {
                    for (int a = over.first; a < over.last; ++a) {
                        const Acc w = wsum[a];
                        if (w > C) {
                            pdout[a] = T(dsum[a] / w);
                            phout[a] = T(hsum[a] / w);
                        }
                    }
                }
            }
        }
    };
#if ORVENNA_WIDE_ROWS
    auto wide_band = [&](int r0, int r1, int slot) __attribute__((target("avx2"))) { band(r0, r1, slot); };
#endif
    run_rows(n_rows, [&](int r0, int r1, int slot) {
#if ORVENNA_WIDE_ROWS
        if (has_avx2_rows()) {
            wide_band(r0, r1, slot);
            return;
        }
#endif
        band(r0, r1, slot);
    });
}

template class Make3DInternalTyped<uint8_t, int32_t>;
template class Make3DInternalTyped<uint16_t, int64_t>;

BandRunnerSet& make3d_band_runners()
{
    static BandRunnerSet set;
    return set;
}

int Make3DInternal::inq_slot_count(int n) const
{
    const int bands = band_count > 0 ? band_count : inq_worker_count();
    return std::max(1, std::min({bands, n, int(BandRunnerSet::max_bands)}));
}
