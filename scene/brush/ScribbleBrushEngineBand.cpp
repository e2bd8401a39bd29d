// The band refinement of the scribble brush: the coarse cut's result is
// doubled one level finer, and only its undecided band, with the fixed
// pixels next to it, is cut again at the finer level. At the working
// resolution the inside pixels go into the brush mask.
#include "scene/brush/ScribbleBrushEngine.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>

using TavikVisionLib::VMaxFlowSide;

namespace {

constexpr int arc_dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int arc_dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

inline const uint8_t* pixel_of(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y) + size_t(x) * size_t(map.inq_bytes_per_pixel());
}

inline bool is_band_code(int v)
{
    return v >= 1 && v <= 222;
}

}  // namespace

BrushCutGraph ScribbleBrushEngine::build_band_graph(const ZGeneralPixelMap& scratch, int m, const ZIntRect& region,
                                                    int sigma, std::vector<int>& nodes)
{
    const ZGeneralPixelMap* image_m = image_pyramid->inq_level(m);
    const ZGeneralPixelMap* mask_m = mask_pyramid->inq_level(m);
    const int w = region.inq_width(), h = region.inq_height();
    nodes.assign(size_t(w) * size_t(h), -1);
    int g = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = scratch.inq_row(y);
        for (int x = 0; x < w; ++x)
            if (is_band_code(row[x]))
                nodes[size_t(y) * size_t(w) + size_t(x)] = g++;
    }
    BrushCutGraph graph(g);
    if (g == 0)
        return graph;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int t = nodes[size_t(y) * size_t(w) + size_t(x)];
            if (t < 0)
                continue;
            const int s = scratch.inq_row(y)[x];
            const int v = mask_m->inq_row(region.y0 + y)[region.x0 + x];
            const uint8_t* colour = pixel_of(*image_m, region.x0 + x, region.y0 + y);
            if (s == BM_NEAR_OUT || v == BM_SEED_OUT) {
                graph.set_terminals(t, 0, fixed_capacity);
            } else if (s == BM_NEAR_IN || v == BM_SEED_IN) {
                graph.set_terminals(t, fixed_capacity, 0);
            } else {
                const int p = colour_table.probability(colour);
                graph.set_terminals(t, p, 255 - p);
            }
            // Every neighbouring pair gets an arc pair from each side.
            for (int k = 0; k < 8; ++k) {
                const int ax = x + arc_dx[k], ay = y + arc_dy[k];
                if (ax < 0 || ax >= w || ay < 0 || ay >= h)
                    continue;
                const int u = nodes[size_t(ay) * size_t(w) + size_t(ax)];
                if (u < 0)
                    continue;
                const int c = arc_capacity(colour, pixel_of(*image_m, region.x0 + ax, region.y0 + ay), arc_dx[k],
                                           arc_dy[k], sigma);
                graph.add_arc_pair(t, u, c, c);
            }
        }
    return graph;
}

void ScribbleBrushEngine::refine_level(int m, ZIntRect& region, ZGeneralPixelMap& scratch, int sigma)
{
    const int wc = region.inq_width(), hc = region.inq_height();
    const ZGeneralPixelMap* mask_m = mask_pyramid->inq_level(m);
    region.shift_left(1);
    region.intersect(image_pyramid->inq_level(m)->inq_rect());
    if (region.is_empty() || wc <= 0 || hc <= 0)
        return;
    const int w = region.inq_width(), h = region.inq_height();

    // The coarse result, and its horizontal doubling: a pixel beside the
    // band on the band's side joins it, the other half of its pair becomes
    // fixed next to it.
    std::vector<uint8_t> coarse(size_t(wc) * size_t(hc));
    for (int r = 0; r < hc; ++r)
        std::copy_n(scratch.inq_row(r), wc, coarse.begin() + std::ptrdiff_t(r) * wc);
    auto c_at = [&](int x, int y) { return coarse[size_t(y) * size_t(wc) + size_t(x)]; };
    std::vector<uint8_t> wide(size_t(w) * size_t(hc));
    for (int r = 0; r < hc; ++r)
        for (int c = 0; c < w; ++c) {
            const int k = c / 2;
            const int v = c_at(k, r);
            int u;
            if (v == BM_BAND)
                u = BM_BAND;
            else if (k < wc - 1 && c_at(k + 1, r) == BM_BAND)
                u = (c & 1) ? BM_BAND : (v > BM_BAND ? BM_NEAR_IN : BM_NEAR_OUT);
            else if (k > 0 && c_at(k - 1, r) == BM_BAND)
                u = (c & 1) == 0 ? BM_BAND : (v > BM_BAND ? BM_NEAR_IN : BM_NEAR_OUT);
            else
                u = v;
            wide[size_t(r) * size_t(w) + size_t(c)] = uint8_t(u);
        }
    auto u_at = [&](int x, int y) { return wide[size_t(y) * size_t(w) + size_t(x)]; };

    // The vertical doubling into the scratch map.
    for (int y = 0; y < h; ++y) {
        const int k = y / 2;
        uint8_t* out = scratch.inq_row(y);
        const uint8_t* mrow = mask_m->inq_row(region.y0 + y);
        for (int x = 0; x < w; ++x) {
            const int v = u_at(x, k);
            if (is_band_code(v)) {
                out[x] = uint8_t(v);
            } else if (u_at(x, std::min(k + 1, hc - 1)) == BM_BAND || u_at(x, std::max(k - 1, 0)) == BM_BAND) {
                out[x] = v > BM_BAND ? BM_NEAR_IN : BM_NEAR_OUT;
            } else {
                out[x] = uint8_t(v);
                // A pixel the coarse level counted inside only through
                // averaging joins where the new area touches it.
                if (v == BM_SEED_IN && mrow[region.x0 + x] < BM_IN) {
                    bool touches = false;
                    for (int cy = std::max(k - 1, 0); cy <= std::min(k + 1, hc - 1) && !touches; ++cy)
                        for (int cx = std::max(x / 2 - 1, 0); cx <= std::min(x / 2 + 1, wc - 1); ++cx)
                            if (c_at(cx, cy) == BM_IN) {
                                touches = true;
                                break;
                            }
                    if (touches)
                        out[x] = BM_IN;
                }
            }
        }
    }

    std::vector<int> nodes;
    BrushCutGraph graph = build_band_graph(scratch, m, region, sigma, nodes);
    const int g = graph.inq_no_nodes();
    if (g > 0)
        graph.solve();
    auto node_at = [&](int x, int y) { return nodes[size_t(y) * size_t(w) + size_t(x)]; };

    if (m > 0) {
        // A node whose four neighbours all lie on its side is decided; the
        // rest stay in the (thinner) band.
        auto side_at = [&](int x, int y) {
            const int t = node_at(x, y);
            if (t >= 0)
                return graph.inq_side(t);
            return scratch.inq_row(y)[x] > BM_BAND ? VMaxFlowSide::source : VMaxFlowSide::sink;
        };
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) {
                const int t = node_at(x, y);
                if (t < 0)
                    continue;
                const VMaxFlowSide own = graph.inq_side(t);
                const bool agree = side_at(std::max(x - 1, 0), y) == own && side_at(std::min(x + 1, w - 1), y) == own &&
                                   side_at(x, std::max(y - 1, 0)) == own && side_at(x, std::min(y + 1, h - 1)) == own;
                scratch.inq_row(y)[x] = agree ? (own == VMaxFlowSide::source ? BM_IN : 0) : BM_BAND;
            }
        return;
    }

    // The working resolution: inside pixels join the class unless fixed.
    ZGeneralPixelMap* mask0 = mask_pyramid->inq_level(0);
    for (int y = h - 1; y >= 0; --y) {
        uint8_t* mrow = mask0->inq_row(region.y0 + y);
        const uint8_t* srow = scratch.inq_row(y);
        for (int x = 0; x < w; ++x) {
            const int t = node_at(x, y);
            const bool inside = t >= 0 ? graph.inq_side(t) == VMaxFlowSide::source : srow[x] == BM_IN;
            uint8_t& v = mrow[region.x0 + x];
            if (inside && v != BM_SEED_IN && v != BM_SEED_OUT)
                v = BM_IN;
        }
    }
}
