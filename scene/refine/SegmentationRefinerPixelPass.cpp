// The pixel pass: for every full-resolution pixel of the refined rectangle,
// the two most likely classes and their alphas, from the soft class maps,
// the photo's colours near the pixel, the sky envelopes (sky through trees),
// the horizon band, the sky edge and the small-object colour tables.
//
// Alphas are computed on 0..M (255 for 8-bit photos, 65535 for 16-bit ones)
// and written to the 8-bit alpha layers rounded. Colours compared, placed
// between the envelopes or measured for distances are on the 8-bit scale.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"

#include "pixelmaps/filters/IntSqrt.h"

#include <cmath>

namespace {

struct Layer {
    int cls = 0;
    int64_t alpha = 0;
};

// At most three (class, weight) entries, largest weight first.
struct CandidateList {
    Layer entries[3];
    int n = 0;

    void add(int cls, int64_t w)
    {
        for (int i = 0; i < n; ++i)
            if (entries[i].cls == cls) {
                entries[i].alpha += w;
                return;
            }
        int at = n;
        for (int i = 0; i < n; ++i)
            if (entries[i].alpha < w) {
                at = i;
                break;
            }
        if (at >= 3)
            return;
        for (int i = std::min(n, 2); i > at; --i)
            entries[i] = entries[i - 1];
        entries[at] = {cls, w};
        n = std::min(n + 1, 3);
    }
    // Removes the entry of the class; its weight, 0 when absent.
    int64_t take(int cls)
    {
        for (int i = 0; i < n; ++i)
            if (entries[i].cls == cls) {
                const int64_t w = entries[i].alpha;
                for (int j = i; j + 1 < n; ++j)
                    entries[j] = entries[j + 1];
                --n;
                return w;
            }
        return 0;
    }
    void rescale_without(int64_t w, int64_t m)
    {
        if (w == m)
            return;
        for (int i = 0; i < n; ++i)
            entries[i].alpha = m * entries[i].alpha / (m - w);
    }
};

constexpr int64_t no_distance = 4096000;

// Where a line through two points crosses row y, truncated; for a
// horizontal line -1 below it and width + 1 on or above it.
int crossing(double x1, double y1, double x2, double y2, int y, int width)
{
    if (y1 == y2)
        return double(y) > y1 ? -1 : width + 1;
    const double x = x1 + (double(y) - y1) * (x2 - x1) / (y2 - y1);
    // Far outside the row every crossing means the same.
    return int(std::clamp(x, -2.0, double(width) + 2.0));
}

}  // namespace

void SegmentationRefiner::find_voters(PassSettings& s) const
{
    const ZIntRect& r = s.r;
    s.voter_rect = ZIntRect(std::max(r.x0 - s.reach, 0) >> level, std::max(r.y0 - s.reach, 0) >> level,
                            (std::min(r.x1 - 1 + s.reach, photo_width - 1) >> level) + 1,
                            (std::min(r.y1 - 1 + s.reach, photo_height - 1) >> level) + 1);
    const ZIntRect& v = s.voter_rect;
    const size_t n = size_t(v.inq_width()) * size_t(v.inq_height());
    s.voter.resize(n);
    s.voter_soft.resize(n);
    const size_t n_classes = s.soft.size();
    run_rows(v.inq_height(), [&](int a, int b) {
        for (int wy = v.y0 + a; wy < v.y0 + b; ++wy) {
            uint16_t* out = s.voter.data() + size_t(wy - v.y0) * size_t(v.inq_width());
            uint8_t* out_soft = s.voter_soft.data() + size_t(wy - v.y0) * size_t(v.inq_width());
            std::fill_n(out, v.inq_width(), PassSettings::no_voter);
            std::fill_n(out_soft, v.inq_width(), uint8_t(0));
            for (size_t k = 0; k < n_classes; ++k) {
                const uint8_t* soft = s.soft[k]->inq_row(wy);
                for (int wx = v.x0; wx < v.x1; ++wx) {
                    const uint8_t a_k = soft[wx];
                    if (a_k <= 128)
                        continue;
                    const size_t i = size_t(wx - v.x0);
                    out[i] = out[i] == PassSettings::no_voter ? uint16_t(k) : PassSettings::several_voters;
                    out_soft[i] = a_k;
                }
            }
        }
    }, int64_t(v.inq_width()) * int64_t(std::max<size_t>(n_classes, 1)));
}

template <class T>
void SegmentationRefiner::pixel_row(const PassSettings& s, int y) const
{
    constexpr int colour_shift = sizeof(T) == 1 ? 0 : 8;
    constexpr int cell_shift = sizeof(T) == 1 ? 4 : 12;
    const int64_t m = s.m;
    const int full_w = image->inq_width(), full_h = image->inq_height();
    const int wy = y >> level;
    const int ny = std::min(wy + 1, work_height - 1);
    const int fy = y - (wy << level);
    const int big_n = 1 << level;
    const int sample_step = 1 << s.sample_level;
    const size_t n_classes = s.soft.size();

    const int upper_x = crossing(s.ux1, s.uy1, s.ux2, s.uy2, y, full_w);
    const int lower_x = crossing(s.lx1, s.ly1, s.lx2, s.ly2, y, full_w);

    const T* photo_row = reinterpret_cast<const T*>(image->inq_row(y));
    const uint8_t* edge_row = edge_softness->inq_row(wy);
    const uint8_t* objects_row = small_objects->inq_row(wy);
    const uint8_t* upper_row = upper_envelope->inq_row(wy);
    const uint8_t* lower_row = lower_envelope->inq_row(wy);
    uint8_t* out_class[2] = {s.layer_class[0]->inq_row(y), s.layer_class[1]->inq_row(y)};
    uint8_t* out_alpha[2] = {s.layer_alpha[0]->inq_row(y), s.layer_alpha[1]->inq_row(y)};
    std::vector<const uint8_t*> soft_row(n_classes), soft_next(n_classes);
    for (size_t k = 0; k < n_classes; ++k) {
        soft_row[k] = s.soft[k]->inq_row(wy);
        soft_next[k] = s.soft[k]->inq_row(ny);
    }
    std::vector<int64_t> dist_sum(n_classes), dist_weight(n_classes);
    // The soft rows of one row of taps.
    std::vector<const uint8_t*> tap_rows(n_classes);
    const int64_t half = m / 2;
    const int vx0 = s.voter_rect.x0;
    const uint16_t* voters = s.voter_row(wy);
    const uint8_t* voter_soft = s.voter_soft_row(wy);
    // A sky-only pass passes over pixels without sky, but for those it
    // computes whole.
    const bool sky_only_row = s.sky_only && !(y >= s.whole.y0 && y < s.whole.y1);

    for (int x = s.r.x0; x < s.r.x1; x += sample_step) {
        const int wx = x >> level;
        const bool sky_only = s.sky_only && (sky_only_row || x < s.whole.x0 || x >= s.whole.x1);
        // Inside a class the pixel needs nothing but its class, unless the
        // horizon, the sky-only pass or painted small objects look at it.
        const bool plain_inside = !sky_only && !s.use_horizon;

        // Deep inside one class: the first full one that is no companion.
        int inside = -1;
        const int voter = voters[wx - vx0];
        if (voter == PassSettings::several_voters) {
            for (size_t k = 0; k < n_classes && inside < 0; ++k)
                if (soft_row[k][wx] == 255 && int(k) != s.pos_tree_sky && int(k) != s.pos_silhouette_sky)
                    inside = int(k);
        } else if (voter != PassSettings::no_voter && voter_soft[wx - vx0] == 255 && voter != s.pos_tree_sky &&
                   voter != s.pos_silhouette_sky) {
            inside = voter;
        }
        if (inside >= 0 && plain_inside && objects_row[wx] == 0) {
            // Every sample of the row inside this working pixel.
            const uint8_t cls = uint8_t(std::clamp(s.soft_class[size_t(inside)], 0, 255));
            const int end = std::min(s.r.x1, (wx + 1) << level);
            for (; x < end; x += sample_step) {
                if (s.n_layers > 0) {
                    out_class[0][x] = cls;
                    out_alpha[0][x] = 255;
                }
                if (s.n_layers > 1) {
                    out_class[1][x] = 0;
                    out_alpha[1][x] = 0;
                }
            }
            x -= sample_step;
            continue;
        }

        const int nx = std::min(wx + 1, work_width - 1);
        const int fx = x - (wx << level);
        const T* pixel = photo_row + size_t(x) * 4;
        const int blue = pixel[0] >> colour_shift, green = pixel[1] >> colour_shift, red = pixel[2] >> colour_shift;

        Layer layer[2] = {{out_class[0][x], 0}, {out_class[1][x], 0}};
        if (sky_only && layer[0].cls != s.sky && layer[1].cls != s.sky)
            continue;

        bool decided_by_colour = false;
        int64_t q = 0;
        int ts = 0, ss = 0;
        bool settled = false;

        if (inside >= 0) {
            layer[0] = {s.soft_class[size_t(inside)], m};
            layer[1] = {0, 0};
            settled = true;
        }

        // Sky through trees: where the pixel's blue sits between the
        // envelopes.
        if (!settled) {
            ts = s.tree_sky_soft ? s.tree_sky_soft->inq_row(wy)[wx] : 0;
            ss = s.silhouette_sky_soft ? s.silhouette_sky_soft->inq_row(wy)[wx] : 0;
            if (ts != 0 || ss != 0) {
                const uint8_t* up = upper_row + size_t(wx) * 4;
                const uint8_t* lo = lower_row + size_t(wx) * 4;
                const int range = std::max(int(up[0]) - int(lo[0]), 8);
                const int pad = std::max(16 - range, 0);
                q = std::min(int64_t(blue + pad - lo[0]) * m / range, m);
                const int64_t expected_green = (int64_t(lo[1]) * (m - q) + q * up[1]) / m;
                const int64_t excess = (green - expected_green) * 4 * m / 255;
                if (excess > 0)
                    q -= excess;
                q = std::max<int64_t>(q, 0);
                const Layer tree_part = ss < ts ? Layer{s.tree, m - q} : Layer{0, 0};
                if (q > half) {
                    layer[0] = {s.sky, q};
                    layer[1] = tree_part;
                } else {
                    layer[0] = tree_part;
                    layer[1] = {s.sky, q};
                }
                settled = ts == 255 || ss == 255;
            }
        }

        if (!settled && edge_row[wx] >= 16) {
            // Soft edges: the two strongest soft values.
            layer[0] = layer[1] = Layer{0, 0};
            for (size_t k = 0; k < n_classes; ++k) {
                const int64_t u = int64_t(soft_row[k][wx]) * m / 255;
                if (u <= layer[1].alpha)
                    continue;
                Layer entry{s.soft_class[k], u};
                if (int(k) == s.pos_silhouette_sky)
                    entry.cls = q > half ? s.sky : 0;
                else if (int(k) == s.pos_tree_sky)
                    entry.cls = q > half ? s.sky : s.tree;
                else if (s.soft_class[k] == s.sky)
                    entry.alpha = combine(u, s.threshold, m);
                if (u > layer[0].alpha) {
                    layer[1] = layer[0];
                    layer[0] = entry;
                } else {
                    layer[1] = entry;
                }
            }
        } else if (!settled) {
            // Sharp edges: the classes whose confident neighbours look most
            // like this pixel.
            decided_by_colour = true;
            std::fill(dist_sum.begin(), dist_sum.end(), 0);
            std::fill(dist_weight.begin(), dist_weight.end(), 0);
            const int py_end = std::min(full_h, y + s.reach + 1);
            const int px_end = std::min(full_w, x + s.reach + 1);
            // Neighbouring taps mostly share their voter: its sums are kept
            // at hand while it lasts.
            int run_voter = 0;
            int64_t run_sum = 0, run_weight = 0;
            for (int py = std::max(y - s.reach, 0); py < py_end; py += s.step) {
                const T* nrow = reinterpret_cast<const T*>(image->inq_row(py));
                const int wpy = py >> level;
                const uint16_t* tap_voters = s.voter_row(wpy);
                const uint8_t* tap_soft = s.voter_soft_row(wpy);
                for (size_t k = 0; k < n_classes; ++k)
                    tap_rows[k] = s.soft[k]->inq_row(wpy);
                for (int px = std::max(x - s.reach, 0); px < px_end; px += s.step) {
                    const int wpx = px >> level;
                    const int tap_voter = tap_voters[wpx - vx0];
                    if (tap_voter == PassSettings::no_voter)
                        continue;
                    const T* other = nrow + size_t(px) * 4;
                    const int db = blue - (other[0] >> colour_shift);
                    const int dg = green - (other[1] >> colour_shift);
                    const int dr = red - (other[2] >> colour_shift);
                    const int64_t e = db * db + dg * dg + dr * dr;
                    if (tap_voter != PassSettings::several_voters) {
                        if (tap_voter != run_voter) {
                            dist_sum[size_t(run_voter)] += run_sum;
                            dist_weight[size_t(run_voter)] += run_weight;
                            run_voter = tap_voter;
                            run_sum = run_weight = 0;
                        }
                        const int64_t weight = colour_vote_weight(tap_soft[wpx - vx0], e);
                        run_sum += e * weight;
                        run_weight += weight;
                        continue;
                    }
                    for (size_t k = 0; k < n_classes; ++k) {
                        const int a = tap_rows[k][wpx];
                        if (a <= 128)
                            continue;
                        const int64_t weight = colour_vote_weight(a, e);
                        dist_sum[k] += e * weight;
                        dist_weight[k] += weight;
                    }
                }
            }
            if (n_classes > 0) {
                dist_sum[size_t(run_voter)] += run_sum;
                dist_weight[size_t(run_voter)] += run_weight;
            }
            int64_t best[3] = {no_distance, no_distance, no_distance};
            int best_pos[3] = {0, 0, 0};
            for (size_t k = 0; k < n_classes; ++k) {
                const int64_t d = dist_weight[k] > 0 ? dist_sum[k] / dist_weight[k] : no_distance;
                for (int i = 0; i < 3; ++i)
                    if (d < best[i]) {
                        for (int j = 2; j > i; --j) {
                            best[j] = best[j - 1];
                            best_pos[j] = best_pos[j - 1];
                        }
                        best[i] = d;
                        best_pos[i] = int(k);
                        break;
                    }
            }
            for (int64_t& d : best)
                d = std::max<int64_t>(d - 64, 0);
            auto bilinear = [&](int pos) {
                const int64_t s00 = soft_row[size_t(pos)][wx], s01 = soft_next[size_t(pos)][wx];
                const int64_t s10 = soft_row[size_t(pos)][nx], s11 = soft_next[size_t(pos)][nx];
                const int64_t v = ((s01 * fy + s00 * (big_n - fy)) / big_n * (big_n - fx) +
                                   (s11 * fy + s10 * (big_n - fy)) / big_n * fx) / big_n;
                return v * m / 255;
            };
            const int64_t none = no_distance - 64;
            CandidateList list;
            if (best[0] == none || n_classes == 0) {
                layer[0] = layer[1] = Layer{0, 0};
            } else if (best[2] == none) {
                const int64_t r1 = int_sqrt64(best[0]), r2 = int_sqrt64(best[1]);
                const int64_t sum = std::max<int64_t>(r1 + r2, 1);
                const int64_t h = std::max<int64_t>(9 - sum / 2, 0);
                const int64_t p = m * (h / 2 + sum - r1) / (h + sum);
                const int64_t a1 = combine(std::clamp<int64_t>(p, 0, m), bilinear(best_pos[0]), m);
                list.entries[0] = {s.soft_class[size_t(best_pos[0])], a1};
                list.entries[1] = {s.soft_class[size_t(best_pos[1])], m - a1};
                list.n = 2;
            } else {
                int64_t roots[3];
                for (int i = 0; i < 3; ++i)
                    roots[i] = int_sqrt64(best[i]);
                const int64_t sum = std::max<int64_t>(roots[0] + roots[1] + roots[2], 1);
                const int64_t h = std::max<int64_t>(9 - sum / 2, 0);
                int64_t total = 0;
                for (int i = 0; i < 3; ++i) {
                    // The first listed class only counts as one of two.
                    if (best_pos[i] == 0)
                        continue;
                    const int64_t p = m * (h / 2 + sum - roots[i]) / (h + sum);
                    const int64_t a = combine(std::clamp<int64_t>(p, 0, m), bilinear(best_pos[i]), m);
                    list.entries[list.n++] = {s.soft_class[size_t(best_pos[i])], a};
                    total += a;
                }
                if (total > m)
                    for (int i = 0; i < list.n; ++i)
                        list.entries[i].alpha = m * list.entries[i].alpha / total;
            }
            if (list.n > 0) {
                if (s.tree_sky >= 0) {
                    const int64_t wt = list.take(s.tree_sky);
                    if (wt > 0) {
                        if (ts > 0) {
                            list.add(s.sky, wt * q / m);
                            list.add(s.tree, (m - q) * wt / m);
                        } else {
                            list.rescale_without(wt, m);
                        }
                    }
                }
                if (s.silhouette_sky >= 0) {
                    const int64_t ws = list.take(s.silhouette_sky);
                    if (ws > 0) {
                        if (ss > 0)
                            list.add(s.sky, q * ws / m);
                        else
                            list.rescale_without(ws, m);
                    }
                }
                for (int i = 0; i < 2; ++i)
                    layer[i] = i < list.n ? list.entries[i] : Layer{0, 0};
            }
        }

        // The horizon: sky above the band, water below, a ramp inside.
        bool in_band = false;
        if (s.use_horizon) {
            const bool above = s.falling ? x >= upper_x : x <= upper_x;
            const bool below = s.falling ? x <= lower_x : x >= lower_x;
            if (above) {
                for (Layer& l : layer)
                    if (l.cls == s.water)
                        l.cls = s.sky;
            } else if (below) {
                for (Layer& l : layer)
                    if (l.cls == s.sky)
                        l.cls = s.water;
            } else {
                in_band = true;
                int sky_at = -1, water_at = -1, other_at = -1;
                int64_t u = 0;
                for (int i = 0; i < 2; ++i) {
                    if (layer[i].cls == s.sky) {
                        sky_at = i;
                        u = std::max(u, layer[i].alpha);
                    } else if (layer[i].cls == s.water) {
                        water_at = i;
                        u = std::max(u, layer[i].alpha);
                    } else if (layer[i].cls != 0) {
                        other_at = i;
                    }
                }
                if (sky_at >= 0 || water_at >= 0) {
                    const double share = (x * s.slope + s.intercept - y) / (2.0 * s.softness) * double(m);
                    const int64_t h = int64_t(std::clamp(share, 0.0, double(m)));
                    const bool both = sky_at >= 0 && water_at >= 0;
                    if (!both && other_at >= 0 && layer[other_at].alpha >= h / 2 &&
                        layer[other_at].alpha >= (m - h) / 2) {
                        if (water_at >= 0)
                            layer[water_at].alpha = std::min(layer[water_at].alpha, m - h);
                        else
                            layer[sky_at].alpha = std::min(layer[sky_at].alpha, h);
                    } else {
                        layer[0] = {s.sky, std::min(u, h)};
                        layer[1] = {s.water, std::min(u, m - h)};
                    }
                }
            }
        }

        // The sky edge moves the sky's boundary in or out.
        if (decided_by_colour && !in_band && s.threshold != half && s.sky >= 0) {
            int64_t sky_sum = 0;
            for (const Layer& l : layer)
                if (l.cls == s.sky)
                    sky_sum += l.alpha;
            if (sky_sum > 0 && sky_sum < m) {
                bool first = true;
                for (Layer& l : layer)
                    if (l.cls == s.sky) {
                        if (first)
                            l.alpha = combine(sky_sum, s.threshold, m);
                        else
                            l = Layer{0, 0};
                        first = false;
                    }
            }
        }

        // Painted small objects: colours untypical of the class lose alpha.
        const int painted = objects_row[wx];
        if (painted > 0) {
            const int cell = refine_colour_cell(pixel[0] >> cell_shift, pixel[1] >> cell_shift, pixel[2] >> cell_shift);
            const int64_t z = 255 - painted;
            for (Layer& l : layer) {
                const int64_t t =
                    l.cls >= 0 && size_t(l.cls) < models.size() ? models[size_t(l.cls)].colour_table[size_t(cell)] : 255;
                const int64_t lim = (t == 0 && z == 255) || (z == 0 && t == 255)
                                        ? 127
                                        : t * z * 255 / (t * z + (255 - t) * (255 - z));
                l.alpha = std::min(l.alpha, lim * m / 255);
            }
        }

        for (int i = 0; i < s.n_layers; ++i) {
            const int64_t a = std::clamp<int64_t>(layer[i].alpha, 0, m);
            out_class[i][x] = uint8_t(std::clamp(layer[i].cls, 0, 255));
            out_alpha[i][x] = uint8_t(sizeof(T) == 1 ? a : (a * 255 + 32767) / 65535);
        }
    }
}

template void SegmentationRefiner::pixel_row<uint8_t>(const PassSettings&, int) const;
template void SegmentationRefiner::pixel_row<uint16_t>(const PassSettings&, int) const;
