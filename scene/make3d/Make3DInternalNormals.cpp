// The Make 3D kernel's surface normals: the first estimate at the working
// level, strokes, the coarsening and refining sweeps, texture relief and the
// building's normals.
#include "scene/make3d/Make3DInternal.h"
#include "scene/make3d/Make3DInternalRows.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QPainterPath>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

int label_at(const ZGeneralPixelMap& labels, int x, int y)
{
    x = std::clamp(x, 0, labels.inq_width() - 1);
    y = std::clamp(y, 0, labels.inq_height() - 1);
    return labels.inq_row(y)[x];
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
                                                   int, bool)
{
    const int width = normals.inq_width();
    const int height = normals.inq_height();
    const int cw = coarser_normals.inq_width();
    const int ch = coarser_normals.inq_height();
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
    // 16384 / (d / 2 + 64) of squared colour distances, as tables: both are
    // 0 from dd = 128 and d / 2 = 16321 on.
    constexpr int depth_reach = 128;
    constexpr int depth_unit = C == 255 ? 1 : 257;
    constexpr int colour_reach = 16321;
    std::vector<uint32_t> depth_weight(depth_reach);
    for (int dd = 0; dd < depth_reach; ++dd)
        depth_weight[size_t(dd)] = uint32_t(16384 / (dd * dd + 64));
    std::vector<uint32_t> colour_weight;
    if (!below_working) {
        colour_weight.resize(colour_reach);
        for (int h = 0; h < colour_reach; ++h)
            colour_weight[size_t(h)] = uint32_t(16384 / (h + 64));
    }
    run_rows(height, [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y) {
            const T* crow[3];
            const T* drow[3];
            for (int dy = -1; dy <= 1; ++dy) {
                const int cy = std::clamp(y / 2 + dy, 0, ch - 1);
                crow[dy + 1] = map_pixel<T>(coarser_normals, 0, cy);
                drow[dy + 1] = map_pixel<T>(coarser_depth, 0, cy, 1);
            }
            const T* own_depth_row = map_pixel<T>(depth, 0, y, 1);
            T* out = map_pixel<T>(normals, 0, y);
            // Pixels 2m and 2m + 1 read the same nine coarse pixels: gather
            // those with a normal once per pair.
            for (int x0 = 0; x0 < width; x0 += 2) {
                const int m = x0 / 2;
                const int cx[3] = {std::clamp(m - 1, 0, cw - 1), std::clamp(m, 0, cw - 1),
                                   std::clamp(m + 1, 0, cw - 1)};
                int n_coarse = 0;
                uint32_t q0[9], q1[9];
                int qd[9];
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) {
                        const T* q = crow[r] + size_t(cx[c]) * 4;
                        if (!has_normal(q))
                            continue;
                        q0[n_coarse] = q[0];
                        q1[n_coarse] = q[1];
                        qd[n_coarse] = drow[r][cx[c]];
                        ++n_coarse;
                    }
                for (int x = x0; x < std::min(width, x0 + 2); ++x) {
                    // At most 2560 x full scale: 32 bits hold every sum.
                    uint32_t s0 = 0, s1 = 0, sw = 0;
                    if (!below_working && y > 0) {
                        const T* above = before.data() + (size_t(y - 1) * width + x) * 4;
                        if (has_normal(above)) {
                            const T* a = map_pixel<T>(image, x, y);
                            const T* b = map_pixel<T>(image, x, y - 1);
                            int64_t d = 0;
                            for (int c = 0; c < 3; ++c)
                                d += (int64_t(a[c]) - b[c]) * (int64_t(a[c]) - b[c]);
                            if (d / 2 < colour_reach) {
                                const uint32_t wt = colour_weight[size_t(d / 2)];
                                s0 += wt * above[0];
                                s1 += wt * above[1];
                                sw += wt;
                            }
                        }
                    }
                    const int own_depth = own_depth_row[x];
                    for (int i = 0; i < n_coarse; ++i) {
                        // Depth steps are weighed in 8-bit units, so that a
                        // 16-bit depth layer does not push every weight to 0.
                        const int dd = std::abs(own_depth - qd[i]) / depth_unit;
                        if (dd >= depth_reach)
                            continue;
                        const uint32_t wt = depth_weight[size_t(dd)];
                        s0 += wt * q0[i];
                        s1 += wt * q1[i];
                        sw += wt;
                    }
                    T* p = out + size_t(x) * 4;
                    if (sw > 0)
                        put(p, s0 / sw, s1 / sw, 0, C);
                    else
                        put(p, 0, 0, 0, C);
                }
            }
        }
    });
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
                                              const ZGeneralPixelMap&, int)
{
    const int width = normals.inq_width();
    const int height = normals.inq_height();
    const int s = std::max(0, level_shift);
    if (height < 3 || width < 3)
        return;
    run_rows(height - 2, [&](int r0, int r1, int) {
        for (int y = 1 + r0; y < 1 + r1; ++y)
            for (int x = 1; x <= width - 2; ++x) {
                const int o = label_at(labels, x >> s, y >> s);
                if (label_at(labels, (x - 1) >> s, y >> s) != o || label_at(labels, (x + 1) >> s, y >> s) != o ||
                    label_at(labels, x >> s, (y - 1) >> s) != o || label_at(labels, x >> s, (y + 1) >> s) != o)
                    continue;
                T* p = map_pixel<T>(normals, x, y);
                if (!has_normal(p) || o == sky_label)
                    continue;
                int64_t u = 0;
                if (o == none_label)
                    u = 64;
                else if (o >= 0 && o < object_count)
                    u = records[size_t(o)].texture;
                if (u <= 0)
                    continue;
                const int64_t sx =
                    colour_step(map_pixel<T>(image, x + 1, y), map_pixel<T>(image, x - 1, y));
                const int64_t sy =
                    colour_step(map_pixel<T>(image, x, y + 1), map_pixel<T>(image, x, y - 1));
                p[0] = T(std::clamp<int64_t>(p[0] + u * sx / 256, 0, C));
                p[1] = T(std::clamp<int64_t>(p[1] + u * sy / 256, 0, C));
            }
    });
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

template class Make3DInternalTyped<uint8_t, int32_t>;
template class Make3DInternalTyped<uint16_t, int64_t>;
