// Class edges moved onto the photo's edges: the working class map comes from
// superpixels, whose borders can miss the photo's edges by a few working
// pixels and cut across smooth areas in the cells' regular shapes. Before the
// masks are spread, every pixel near a class border takes the class whose
// settled pixels around it (those with no other class near them) look most
// like it, so the masks' borders lie where the colours change.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"

#include <array>

namespace {

// Per pixel of r: the smallest and largest class within radius reach
// (Chebyshev), from the class map; out_min and out_max are r's size.
template <class Rows>
void class_range(const ZGeneralPixelMap& classes_map, const ZIntRect& r, int reach, std::vector<uint8_t>& out_min,
                 std::vector<uint8_t>& out_max, const Rows& run_rows)
{
    const int w = classes_map.inq_width(), h = classes_map.inq_height();
    const int rw = r.inq_width(), rh = r.inq_height();
    // Rows first over r's rows grown by reach, then columns.
    const int y0 = std::max(r.y0 - reach, 0), y1 = std::min(r.y1 + reach, h);
    std::vector<uint8_t> row_min(size_t(rw) * size_t(y1 - y0)), row_max(row_min.size());
    run_rows(y1 - y0, [&](int a, int z) {
    for (int y = y0 + a; y < y0 + z; ++y) {
        const uint8_t* src = classes_map.inq_row(y);
        uint8_t* mn = row_min.data() + size_t(y - y0) * size_t(rw);
        uint8_t* mx = row_max.data() + size_t(y - y0) * size_t(rw);
        // Columns whose window lies inside the map, one tap column at a
        // time over all of them; those near the map's sides alone.
        const int xa = std::clamp(reach, r.x0, r.x1), xb = std::clamp(w - reach, xa, r.x1);
        for (int x = r.x0; x < r.x1; ++x) {
            if (x == xa)
                x = xb;
            if (x >= r.x1)
                break;
            uint8_t a = 255, b = 0;
            for (int xx = std::max(x - reach, 0); xx <= std::min(x + reach, w - 1); ++xx) {
                a = std::min(a, src[xx]);
                b = std::max(b, src[xx]);
            }
            mn[x - r.x0] = a;
            mx[x - r.x0] = b;
        }
        if (xa < xb) {
            uint8_t* inner_min = mn + (xa - r.x0);
            uint8_t* inner_max = mx + (xa - r.x0);
            const int n = xb - xa;
            std::copy_n(src + xa - reach, n, inner_min);
            std::copy_n(src + xa - reach, n, inner_max);
            for (int d = 1 - reach; d <= reach; ++d) {
                const uint8_t* tap = src + xa + d;
                for (int i = 0; i < n; ++i) {
                    inner_min[i] = std::min(inner_min[i], tap[i]);
                    inner_max[i] = std::max(inner_max[i], tap[i]);
                }
            }
        }
    }
    }, int64_t(rw) * (2 * reach + 1));
    out_min.assign(size_t(rw) * size_t(rh), 255);
    out_max.assign(size_t(rw) * size_t(rh), 0);
    run_rows(rh, [&](int a, int z) {
    for (int y = r.y0 + a; y < r.y0 + z; ++y) {
        uint8_t* mn = out_min.data() + size_t(y - r.y0) * size_t(rw);
        uint8_t* mx = out_max.data() + size_t(y - r.y0) * size_t(rw);
        for (int yy = std::max(y - reach, y0); yy <= std::min(y + reach, y1 - 1); ++yy) {
            const uint8_t* a = row_min.data() + size_t(yy - y0) * size_t(rw);
            const uint8_t* b = row_max.data() + size_t(yy - y0) * size_t(rw);
            for (int i = 0; i < rw; ++i) {
                mn[i] = std::min(mn[i], a[i]);
                mx[i] = std::max(mx[i], b[i]);
            }
        }
    }
    }, int64_t(rw) * (2 * reach + 1));
}

// The weight of a settled pixel by its squared colour difference e to the
// pixel decided, indexed by e / 256: near colours count far more.
const std::array<int64_t, 3 * 255 * 255 / 256 + 1>& likeness_weights()
{
    static const auto table = [] {
        std::array<int64_t, 3 * 255 * 255 / 256 + 1> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = std::max<int64_t>(128 * 128 / int64_t(i + 1), 1);
        return t;
    }();
    return table;
}

}  // namespace

void SegmentationRefiner::follow_photo_edges(const ZGeneralPixelMap& classes_map, const ZIntRect& r,
                                             ZGeneralPixelMap& out, const ZIntPoint& origin) const
{
    if (r.is_empty())
        return;
    const int band = edge_band;
    const int window = 2 * band + 1;
    // Settled pixels: no other class within the band, over r grown by the
    // window the band pixels look through.
    ZIntRect around = r;
    around.inflate(window);
    around.intersect(classes_map.inq_rect());
    std::vector<uint8_t> settled_min, settled_max;
    class_range(classes_map, around, band, settled_min, settled_max,
                [this](int n, auto&& f, int64_t per_row) { run_rows(n, f, per_row); });
    const auto& weights = likeness_weights();
    const int aw = around.inq_width();
    // 1 where the pixel is settled, over around.
    std::vector<uint8_t>& settled_map = settled_min;
    for (size_t i = 0; i < settled_map.size(); ++i)
        settled_map[i] = settled_min[i] == settled_max[i];
    // Row y of the map, from around's left edge.
    auto settled_row = [&](int y) { return settled_map.data() + size_t(y - around.y0) * size_t(aw); };
    const int ax0 = around.x0;

    run_rows(r.inq_height(), [&](int a, int z) {
        std::array<int64_t, 256> sum{}, weight{};
        std::vector<int> seen;
        for (int y = r.y0 + a; y < r.y0 + z; ++y) {
            const uint8_t* src = classes_map.inq_row(y);
            const uint8_t* colours = working_colours->inq_row(y);
            uint8_t* dst = out.inq_row(y - origin.y) - origin.x;
            std::copy(src + r.x0, src + r.x1, dst + r.x0);
            const uint8_t* settled_here = settled_row(y);
            for (int x = r.x0; x < r.x1; ++x) {
                if (settled_here[x - ax0])
                    continue;
                const int own = src[x];
                const uint8_t* p = colours + size_t(x) * 4;
                seen.clear();
                const int qy1 = std::min(y + window, around.y1 - 1), qx1 = std::min(x + window, around.x1 - 1);
                for (int qy = std::max(y - window, around.y0); qy <= qy1; ++qy) {
                    const uint8_t* qrow = classes_map.inq_row(qy);
                    const uint8_t* qcol = working_colours->inq_row(qy);
                    const uint8_t* settled_there = settled_row(qy);
                    for (int qx = std::max(x - window, around.x0); qx <= qx1; ++qx) {
                        if (!settled_there[qx - ax0])
                            continue;
                        const uint8_t* q = qcol + size_t(qx) * 4;
                        const int db = p[0] - q[0], dg = p[1] - q[1], dr = p[2] - q[2];
                        const int64_t e = db * db + dg * dg + dr * dr;
                        const int64_t wt = weights[size_t(e >> 8)];
                        const int c = qrow[qx];
                        if (weight[size_t(c)] == 0)
                            seen.push_back(c);
                        sum[size_t(c)] += e * wt;
                        weight[size_t(c)] += wt;
                    }
                }
                int64_t best = -1;
                int best_class = own;
                for (int c : seen) {
                    // Each of the 121 taps adds below 2^22 to a sum (a weight
                    // is at most 2^14 / (e / 256 + 1)): the quotient of 32-bit
                    // figures, a much quicker division.
                    const int64_t d = int64_t(uint32_t(sum[size_t(c)]) / uint32_t(weight[size_t(c)]));
                    if (best < 0 || d < best || (d == best && c == own)) {
                        best = d;
                        best_class = c;
                    }
                    sum[size_t(c)] = 0;
                    weight[size_t(c)] = 0;
                }
                dst[x] = uint8_t(best_class);
            }
        }
    }, int64_t(r.inq_width()) * 16);
}
