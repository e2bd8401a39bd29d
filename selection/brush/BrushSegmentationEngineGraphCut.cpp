// The smart brush's graph cut of one dab: an 8-connected grid over the brush
// box at the working level, solved by the library's max-flow, leaving a soft
// map of the blocks the dab takes.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/brush/BrushGridCut.h"
#include "selection/brush/RegionGrowing.h"
#include "vision/segmentation/graphs/VMaxFlow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The index runs in 256ths of the squared tolerance, so 1024 entries reach to four times that
// square, or twice the tolerance as a plain distance. Larger differences share the last entry.
constexpr int n_edge_weights = 1024;

// The table is built on the first call and kept in a function-local static, so later calls only
// read it.
const std::array<int, n_edge_weights>& edge_weights()
{
    static const std::array<int, n_edge_weights> table = [] {
        std::array<int, n_edge_weights> t{};
        // Entry 0 is 512 - 16 = 496, and entry 256, a difference equal to the tolerance, is 188 -
        // 16 = 172. Subtracting 16 lets the curve reach zero: from index 872 on, an arc costs
        // nothing to cut.
        for (int i = 0; i < n_edge_weights; ++i)
            t[size_t(i)] = std::max(0, static_cast<int>(512.0 * std::exp(-i / 256.0)) - 16);
        return t;
    }();
    return table;
}

// The table index of two colours at a squared distance, under the square
// of the colour tolerance.
inline size_t edge_index(int squared_difference, int tolerance_sq)
{
    // The tolerance must not be zero. The product stays within an int, as the largest squared
    // distance, 195075, times 256 is about 50 million. With tolerance 6, a squared difference of
    // 36 gives 36 * 256 / 36 = 256.
    return size_t(std::min(n_edge_weights - 1, (squared_difference * 256) / tolerance_sq));
}

// The squared B, G, R distance of two level pixels.
inline int colour_distance_sq(const uint8_t* a, const uint8_t* b)
{
    const int d0 = a[0] - b[0];
    const int d1 = a[1] - b[1];
    const int d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// T must match the mask's pixel type, since the row is only reinterpreted and not converted.
template <class T>
inline int mask_level_value(const ZGeneralPixelMap& level, int x, int y)
{
    return reinterpret_cast<const T*>(level.inq_row(y))[x];
}

} // namespace

int BrushSegmentationEngine::inq_edge_weight(int i)
{
    // Clamping at both ends makes every int a valid argument; a negative index reads the strongest
    // weight.
    return edge_weights()[size_t(std::max(0, std::min(n_edge_weights - 1, i)))];
}

int BrushSegmentationEngine::inq_arc_capacity(int squared_difference, int tolerance)
{
    return edge_weights()[edge_index(squared_difference, tolerance * tolerance)];
}

// Fills the arc and terminal weights of the grid for one dab and records its rectangle in
// graph_rect. The sample sets must be refined and colour_tolerance set beforehand, because both
// weights depend on them.
template <class T>
void BrushSegmentationEngine::build_cut_grid(int cx, int cy, int full, bool is_learning, CutGrid& grid)
{
    const int k = graph_level;
    const int cell = 1 << k;
    ZIntRect r = step_rect;
    // The rectangle grows outward to whole blocks of the level and is then clipped to the mask.
    // With k = 2 and a mask 102 wide, x1 = 101 rounds to 104 and is clipped to 102; the shift
    // below gives 25, so the partial block at the edge is left out.
    if (!r.is_empty()) {
        r.x0 &= ~(cell - 1);
        r.y0 &= ~(cell - 1);
        r.x1 = std::min((r.x1 + cell - 1) & ~(cell - 1), mask->inq_width());
        r.y1 = std::min((r.y1 + cell - 1) & ~(cell - 1), mask->inq_height());
    }
    graph_rect = r;
    const int level_x0 = r.x0 >> k;
    const int level_y0 = r.y0 >> k;
    const int w = r.is_empty() ? 0 : (r.x1 >> k) - level_x0;
    const int h = r.is_empty() ? 0 : (r.y1 >> k) - level_y0;
    // The size is stored before the early return, so the caller can recognise an empty grid by a
    // zero side.
    grid.w = std::max(0, w);
    grid.h = std::max(0, h);
    if (w <= 0 || h <= 0)
        return;
    const int n = w * h;

    const ZGeneralPixelMap& colours = *image_pyramid->inq_level(k);
    ZGeneralPixelMap mask_view(*mask, r);
    // This pyramid covers only the rectangle, so its level is indexed from (0, 0), while the image
    // level needs level_x0 and level_y0 added. It is built anew for each dab and so reflects what
    // earlier dabs painted.
    MipPyramid mask_pyramid(&mask_view, true, false);
    const ZGeneralPixelMap& mask_level = *mask_pyramid.inq_level(k);
    const int level_w = colours.inq_width();
    const int level_h = colours.inq_height();

    // Arc capacities; nodes on the level's border carry none of their own,
    // while the arcs of their inner neighbours toward them are set.
    const std::array<int, n_edge_weights>& table = edge_weights();
    const int tolerance_sq = colour_tolerance * colour_tolerance;
    std::vector<int>& arcs = grid.arcs;
    arcs.assign(size_t(n) * BrushGridCut::n_arcs, 0);
    for (int gy = 0; gy < h; ++gy) {
        const int ly = level_y0 + gy;
        // Border nodes are skipped because their neighbours would be read outside the level; their
        // arcs keep the zeros assigned above.
        if (ly <= 0 || ly >= level_h - 1)
            continue;
        for (int gx = 0; gx < w; ++gx) {
            const int lx = level_x0 + gx;
            if (lx <= 0 || lx >= level_w - 1)
                continue;
            const uint8_t* q = colours.inq_row(ly) + 4 * lx;
            int* node_arcs = &arcs[(size_t(gy) * w + gx) * BrushGridCut::n_arcs];
            for (int a = 0; a < BrushGridCut::n_arcs; ++a) {
                const uint8_t* u = colours.inq_row(ly + BrushGridCut::arc_dy[a]) + 4 * (lx + BrushGridCut::arc_dx[a]);
                node_arcs[a] = table[edge_index(colour_distance_sq(q, u), tolerance_sq)];
            }
        }
    }

    // Terminal weights, in 64 bits: k x d^2 passes 32 bits for large brushes.
    const int64_t radius_sq = int64_t(brush_radius) * brush_radius;
    const int64_t detect_sq = int64_t(detect_radius) * detect_radius;
    const int64_t disc_weight = is_learning ? 1024 : 300;
    std::vector<int64_t>& source = grid.source;
    std::vector<int64_t>& sink = grid.sink;
    std::vector<int64_t>& d2s = grid.distance_sq;
    source.assign(size_t(n), 0);
    sink.assign(size_t(n), 0);
    d2s.assign(size_t(n), 0);
    int64_t source_sum = 0, sink_sum = 0;
    for (int gy = 0; gy < h; ++gy) {
        // Distances are measured in mask pixels from the block's top left corner, not from its
        // middle.
        const int64_t dy = int64_t(r.y0) + (int64_t(gy) << k) - cy;
        const uint8_t* colour_row = colours.inq_row(level_y0 + gy);
        for (int gx = 0; gx < w; ++gx) {
            const size_t i = size_t(gy) * w + gx;
            const int64_t dx = int64_t(r.x0) + (int64_t(gx) << k) - cx;
            const int64_t d2 = dx * dx + dy * dy;
            d2s[i] = d2;
            // Blocks outside the brush keep zero weights until the bias is applied. This test also
            // guards the division below, since a zero radius sends every block through here.
            if (d2 >= radius_sq)
                continue;
            // The existing mask counts for nothing at the centre and most near the rim. With
            // radius 20, d2 = 100 and weight 300, a is 75; an 8-bit mask value of 128 gives mv =
            // 37, so adding yields s = 37 and t = 38, and removing swaps them.
            const int64_t a = disc_weight * d2 / radius_sq;
            const int64_t mv = int64_t(mask_level_value<T>(mask_level, gx, gy)) * a / full;
            int64_t s = adding ? mv : a - mv;
            int64_t t = a - s;
            if (is_learning && d2 <= detect_sq)
                s += 1024;
            // The colour rating p splits 255 between the terminals: a colour close to the inner
            // samples pulls towards the source, one close to the outer samples towards the sink.
            const int p = classify_colour<T>(colour_row, level_x0 + gx);
            s += p;
            t += 255 - p;
            source[i] = s;
            sink[i] = t;
            source_sum += s;
            sink_sum += t;
        }
    }
    // While learning, a common shift offsets the mean surplus of source over sink and leans
    // further to the sink, up to a cap. With n = 100 and sums 60000 and 20000 it would be 200 +
    // 200 = 400, but the cap makes it 266. Single weights may turn negative.
    int64_t bias = 0;
    if (is_learning)
        bias = std::min((source_sum - sink_sum) / (2 * n) + (source_sum + sink_sum) / (4 * n),
                        (source_sum + sink_sum) / (3 * n));
    for (int i = 0; i < n; ++i) {
        source[size_t(i)] -= bias;
        sink[size_t(i)] += bias;
    }
}

template <class T>
void BrushSegmentationEngine::graph_cut_dab(int cx, int cy, int full, bool is_learning)
{
    CutGrid grid;
    build_cut_grid<T>(cx, cy, full, is_learning, grid);
    const int w = grid.w;
    const int h = grid.h;
    // The solver is replaced for each dab and stays in grid_flow after the call.
    grid_flow.reset(new TavikVisionLib::VMaxFlow(w * h, 4 * w * h));
    if (w == 0 || h == 0) {
        // No block of the level lies in the rectangle: no grid to solve, and
        // an empty map tells the dab painter to leave the mask alone.
        graph_map.reset_empty();
        return;
    }
    BrushGridCut::solve(*grid_flow, w, h, grid.arcs, grid.source, grid.sink);
    const int k = graph_level;
    const ZIntRect r = graph_rect;
    const int64_t detect_sq = int64_t(detect_radius) * detect_radius;
    const std::vector<int64_t>& d2s = grid.distance_sq;

    graph_map.resize(w, h, grey8);
    graph_map.clear();
    // While learning, taken blocks are first marked 128, so that the fill from the centre can
    // raise the connected ones to 255 and tell them from the rest.
    const uint8_t take = is_learning ? 128 : 255;
    // The cut decides only within 80 percent of the radius, 40 pixels for a radius of 50. Blocks
    // farther out keep the zero from clear().
    const int64_t r_out = (8 * int64_t(brush_radius)) / 10;
    for (int gy = 0; gy < h; ++gy) {
        uint8_t* row = graph_map.inq_row(gy);
        for (int gx = 0; gx < w; ++gx) {
            const int i = gy * w + gx;
            const int64_t d2 = d2s[size_t(i)];
            // Blocks inside the detection disc are taken whatever the cut says.
            if (is_learning && d2 < detect_sq)
                row[gx] = 128;
            else if (d2 < r_out * r_out)
                row[gx] = BrushGridCut::is_source_side(*grid_flow, i) ? take : 0;
        }
    }
    if (is_learning) {
        // Only the part connected to the brush centre stays.
        flood_fill_value(graph_map, (cx - r.x0) >> k, (cy - r.y0) >> k, 255, 128);
        for (int gy = 0; gy < h; ++gy) {
            uint8_t* row = graph_map.inq_row(gy);
            std::replace(row, row + w, uint8_t(128), uint8_t(0));
        }
    }
    // Blurring comes last because the fill and the replacement above compare exact values. The 1.5
    // counts in blocks of the level, not in mask pixels.
    NeighbourhoodFilter(&graph_map).gaussian_blur(1.5);
}

template void BrushSegmentationEngine::build_cut_grid<uint8_t>(int, int, int, bool, CutGrid&);
template void BrushSegmentationEngine::build_cut_grid<uint16_t>(int, int, int, bool, CutGrid&);
template void BrushSegmentationEngine::graph_cut_dab<uint8_t>(int, int, int, bool);
template void BrushSegmentationEngine::graph_cut_dab<uint16_t>(int, int, int, bool);
