#include "scene/make3d/Make3DInternal.h"
#include "scene/make3d/Make3DInternalRows.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/system/ZProcessor.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace {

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
// of columns a0 .. a1 - 1.
template <class T, class Acc>
void add_weighted(const T* __restrict row, int a0, int a1, Acc depth_code, Acc height_code, Acc* __restrict dsum,
                  Acc* __restrict hsum, Acc* __restrict wsum)
{
    for (int a = a0; a < a1; ++a) {
        const Acc w = row[a];
        dsum[a] += w * depth_code;
        hsum[a] += w * height_code;
        wsum[a] += w;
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

    // Per object with a height M the blend factors f = (a - M) / M of the
    // heights a between M and 2M above its contact.
    std::vector<std::vector<double>> blend(static_cast<size_t>(t));
    for (int k = 0; k < t && k < object_count; ++k)
        if (records[size_t(k)].has_height) {
            const int M = records[size_t(k)].height;
            blend[size_t(k)].resize(size_t(M) + 1);
            for (int i = 0; i <= M; ++i)
                blend[size_t(k)][size_t(i)] = double(i) / double(M);
        }

    const int n_slots = inq_slot_count(n_rows);
    std::vector<std::vector<Acc>> scratch(static_cast<size_t>(n_slots));
    run_rows(n_rows, [&](int r0, int r1, int slot) {
        // The sums of one row; the output pass leaves them at 0 again.
        std::vector<Acc>& sums = scratch[size_t(slot)];
        sums.assign(size_t(width) * 3, 0);
        Acc* __restrict dsum = sums.data();
        Acc* __restrict hsum = dsum + width;
        Acc* __restrict wsum = hsum + width;
        for (int y = rect.y0 + r0; y < rect.y0 + r1; ++y) {
            const int64_t Y = int64_t(y) << L;
            const Acc ramp = Acc(std::min<int64_t>(C, (H - Y) * C / Hg));
            for (int k = 0; k < t; ++k) {
                const Span& s = spans[size_t(k)];
                if (y < s.y0 || y >= s.y1 || s.x0 >= s.x1)
                    continue;
                const T* __restrict row = mask_row<T>(masks[size_t(k)], y) + x0;
                const int a0 = s.x0 - x0;
                const int a1 = s.x1 - x0;
                if (k == sky_label) {
                    add_weighted(row, a0, a1, Acc(C), Acc(C), dsum, hsum, wsum);
                    continue;
                }
                const Make3DObjectRecord& rec = records[size_t(k)];
                if (!rec.has_height || rec.ground.empty()) {
                    add_weighted(row, a0, a1, ramp, Acc(0), dsum, hsum, wsum);
                    continue;
                }
                const int64_t M = rec.height;
                const int left = rec.rectangle.x0 >> L;
                const int last = int(rec.ground.size()) - 1;
                const int* ground = rec.ground.data();
                const int* base = rec.base_depth.data();
                const Acc far_depth = Acc(std::min<int64_t>(C, (H - M - Y) * C / Hg));
                const Acc top_height = Acc(M * 2 * C / H);
                const Acc mountain = rec.mountain ? 1 : 0;
                for (int a = a0; a < a1; ++a) {
                    const Acc w = row[a];
                    if (w == 0)
                        continue;
                    const int col = std::clamp(x0 + a - left, 0, last);
                    const int64_t above = std::clamp<int64_t>(H - ground[col] - Y, 0, H);
                    Acc d, h;
                    // Up to M above the contact the contact's depth, from 2M on
                    // the far ramp; between them a blend.
                    if (above <= M) {
                        d = base[col];
                        h = height_code[size_t(above)];
                    } else if (above >= 2 * M) {
                        d = far_depth;
                        h = top_height;
                    } else {
                        const double f = blend[size_t(k)][size_t(above - M)];
                        d = Acc(base[col] * (1.0 - f) + double(far_depth) * f);
                        h = Acc(double(height_code[size_t(above)]) * (1.0 - f) + double(top_height) * f);
                    }
                    // A mountain also counts as ground of its row, with a
                    // second weight.
                    dsum[a] += w * (d + mountain * ramp);
                    hsum[a] += w * h;
                    wsum[a] += w * (1 + mountain);
                }
            }
            T* __restrict dout = reinterpret_cast<T*>(depth.inq_row(y + offset.y)) + (x0 + offset.x);
            T* __restrict hout = reinterpret_cast<T*>(height.inq_row(y + offset.y)) + (x0 + offset.x);
            // Up to full weight the rest goes to plain ground (also where no
            // mask covers the pixel: the ramp and height 0); this loop takes
            // many pixels at once.
            using U = std::make_unsigned_t<Acc>;
            const int n = width;
            Acc over = 0;
            for (int a = 0; a < n; ++a) {
                const Acc w = wsum[a];
                over |= Acc(w > C);
                dout[a] = T(U(dsum[a] + ramp * (C - w)) / U(C));
                hout[a] = T(U(hsum[a]) / U(C));
            }
            // Above full weight (overlapping masks, mountains) the mean.
            if (over)
                for (int a = 0; a < n; ++a) {
                    const Acc w = wsum[a];
                    if (w > C) {
                        dout[a] = T(dsum[a] / w);
                        hout[a] = T(hsum[a] / w);
                    }
                }
            std::fill(sums.begin(), sums.end(), Acc(0));
        }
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
