// The stroke step and the coarse cut of the scribble brush.
#include "scene/brush/ScribbleBrushEngine.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

// The 8-neighbourhood in the grid's arc order.
constexpr int arc_dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
// Entries k and 7 - k are opposite arcs, so k = 4 to 7 alone (right and the three below) meets
// each neighbouring pair once. Reordering the table would break the half loop in
// build_coarse_graph.
constexpr int arc_dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

inline int clamp_to(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Point i of n on the segment from (ax, ay) to (bx, by), truncated.
inline int along(int a, int b, int i, int n)
{
    // n must not be 0; callers keep it at 1 or more even for a stroke that stands still. i = 0
    // gives a and i = n gives b. From 10 to 14 with n = 8, i = 1 gives 10.5 and so 10.
    const double t = double(i) / n;
    return int(a * (1.0 - t) + b * t);
}

inline uint8_t* pixel_of(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y) + size_t(x) * size_t(map.inq_bytes_per_pixel());
}

// Follows the recursion: a pixel of value 0 not on the sink side is marked,
// its left, right, upper and lower neighbours are visited in that order, and
// it ends as 127 when a neighbour it visited lay on the sink side (which
// that visit marked 127), else 223. An explicit stack keeps whole regions
// off the call stack.
}  // namespace

// Works on a solved graph only, and s must be exactly as wide as the graph's region, because node
// numbers are taken from the map's own width.
void ScribbleBrushEngine::mark_coarse_region(ZGeneralPixelMap& s, const BrushCutGraph& graph, int x, int y)
{
    const int w = s.inq_width(), h = s.inq_height();
    struct Frame {
        int x, y, next;
        bool touched;
    };
    std::vector<Frame> stack;
    // 0: returned false at once, 1: returned true (the sink side), 2: entered.
    auto enter = [&](int ex, int ey) {
        uint8_t& v = s.inq_row(ey)[ex];
        if (v != 0)
            return 0;
        // The 127 is also the visited mark. A sink-side pixel therefore counts as touched only for
        // the first pixel that reaches it; later neighbours find it non-zero, get 0 and can still
        // end as 223.
        v = BM_BAND;
        if (graph.is_sink_side(ey * w + ex))
            return 1;
        stack.push_back({ex, ey, 0, false});
        return 2;
    };
    static constexpr int nx[4] = {-1, 1, 0, 0};
    static constexpr int ny[4] = {0, 0, -1, 1};
    if (enter(x, y) != 2)
        return;
    while (!stack.empty()) {
        // Frames are addressed by index, not by reference, because enter may push and so move the
        // vector's storage.
        const size_t top = stack.size() - 1;
        if (stack[top].next < 4) {
            const int k = stack[top].next++;
            const int ax = stack[top].x + nx[k], ay = stack[top].y + ny[k];
            if (ax >= 0 && ax < w && ay >= 0 && ay < h && enter(ax, ay) == 1)
                stack[top].touched = true;
        } else {
            // The final value is written only after all four neighbours were tried, since touched
            // can still change until then.
            s.inq_row(stack[top].y)[stack[top].x] = stack[top].touched ? BM_BAND : BM_IN;
            stack.pop_back();
        }
    }
}

// A 4-connected fill of the level-0 mask view: a pixel joins when it is not
// 223, 255 or 0 and its node is not on the sink side; it becomes 223.
void ScribbleBrushEngine::fill_fine_region(ZGeneralPixelMap& mask, const BrushCutGraph& graph, int x, int y)
{
    const int w = mask.inq_width(), h = mask.inq_height();
    struct Frame {
        int x, y, next;
    };
    std::vector<Frame> stack;
    auto enter = [&](int ex, int ey) {
        uint8_t& v = mask.inq_row(ey)[ex];
        // Pixels already inside stop the fill as well, so it does not pass through the existing
        // region to areas beyond it. The view must be as wide as the graph's region for the node
        // number to fit.
        if (v == BM_IN || v == BM_SEED_IN || v == BM_SEED_OUT || graph.is_sink_side(ey * w + ex))
            return;
        // Written on entry, so the new value also keeps a pixel from being pushed twice.
        v = BM_IN;
        stack.push_back({ex, ey, 0});
    };
    static constexpr int nx[4] = {-1, 1, 0, 0};
    static constexpr int ny[4] = {0, 0, -1, 1};
    enter(x, y);
    while (!stack.empty()) {
        const size_t top = stack.size() - 1;
        if (stack[top].next < 4) {
            const int k = stack[top].next++;
            const int ax = stack[top].x + nx[k], ay = stack[top].y + ny[k];
            if (ax >= 0 && ax < w && ay >= 0 && ay < h)
                enter(ax, ay);
        } else {
            stack.pop_back();
        }
    }
}

// Only differences between two readings are used, so the clock's origin does not matter.
BrushClock brush_steady_clock()
{
    return [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
}

ScribbleBrushEngine::ScribbleBrushEngine(ZGeneralPixelMap& image, MipPyramid* mask, BrushClock c)
    : image_pyramid(new MipPyramid(&image, true, false)), mask_pyramid(mask),
      clock(c ? std::move(c) : brush_steady_clock())
{
}

ScribbleBrushEngine::ScribbleBrushEngine(ZGeneralPixelMap& image, ZGeneralPixelMap& mask, BrushClock c)
    : image_pyramid(new MipPyramid(&image, true, false)), own_mask_pyramid(new MipPyramid(&mask, true, false)),
      clock(c ? std::move(c) : brush_steady_clock())
{
    // Set here and not in the initialiser list: mask_pyramid is declared before own_mask_pyramid
    // and would be initialised before the pyramid exists. From here on both constructors' engines
    // work through the same raw pointer.
    mask_pyramid = own_mask_pyramid.get();
    reset_mask();
}

// Defined here, where MipPyramid is a complete type; the header only declares it, and the
// unique_ptr members need the full type to delete it.
ScribbleBrushEngine::~ScribbleBrushEngine() = default;

// Fixed pixels are overwritten too, so seeds and earlier stroke paths are lost at every level.
void ScribbleBrushEngine::reset_mask()
{
    for (int i = 0; i < mask_pyramid->inq_n_levels(); ++i)
        mask_pyramid->inq_level(i)->fill_grey_all(BM_OUT);
}

void ScribbleBrushEngine::invert_mask()
{
    for (int i = 0; i < mask_pyramid->inq_n_levels(); ++i)
        mask_pyramid->inq_level(i)->invert();
}

// Both maps are cut to the same rectangle and the stroke points are moved into its coordinates.
// When nothing of bounds lies on the mask, the previous colour model stays in place.
void ScribbleBrushEngine::build_colour_model(int x, int y, int px, int py, const ZIntRect& bounds)
{
    ZIntRect b = bounds;
    b.intersect(mask_pyramid->inq_level(0)->inq_rect());
    if (b.is_empty())
        return;
    const ZGeneralPixelMap image(*image_pyramid->inq_level(0), b);
    const ZGeneralPixelMap mask(*mask_pyramid->inq_level(0), b);
    colour_table.build(image, mask, x - b.x0, y - b.y0, px - b.x0, py - b.y0);
}

// The start point is stored as the previous point, so the first step has distance 0 and gets the
// smallest radius, 0.001 of the picture's longer side: int(4.5) = 4 on a side of 4500.
ZIntRect ScribbleBrushEngine::start_stroke(int x, int y, const ZIntRect& bounds, bool narrow)
{
    const ZGeneralPixelMap* mask0 = mask_pyramid->inq_level(0);
    previous_x = clamp_to(x, 0, mask0->inq_width() - 1);
    previous_y = clamp_to(y, 0, mask0->inq_height() - 1);
    stroke_time = now();
    timer_started = true;
    return continue_stroke(previous_x, previous_y, bounds, narrow);
}

ZIntRect ScribbleBrushEngine::continue_stroke(int x, int y, const ZIntRect& bounds, bool narrow)
{
    const int64_t step_start = now();
    ZGeneralPixelMap* mask0 = mask_pyramid->inq_level(0);
    const int w0 = mask0->inq_width(), h0 = mask0->inq_height();
    const int big_w = bounds.inq_width(), big_h = bounds.inq_height();

    // The brush follows the stroke's speed: distance per millisecond
    // relative to the picture's width.
    const double d = std::hypot(double(x - previous_x), double(y - previous_y));
    int64_t t = 0;
    if (timer_started)
        t = step_start - stroke_time;
    stroke_time = step_start;
    timer_started = true;
    const int r = brush_radius(d, t, big_w, big_h, narrow);

    // The square is centred on the unclamped position, so a drag beyond the mask keeps only the
    // part that still overlaps it. Uniting it with the previous point stretches it back over the
    // whole segment when the radius is shorter than the step.
    ZIntRect region(x - r, y - r, x + r, y + r);
    region.unite(ZIntPoint(previous_x, previous_y));
    region.intersect(ZIntRect(0, 0, w0, h0));
    // The position is kept unclamped here, so the next step may start from a point off the mask;
    // coarse_cut and propagate clamp their path pixels for that reason.
    if (region.is_empty()) {
        qDebug() << now() - step_start;
        previous_x = x;
        previous_y = y;
        return ZIntRect();
    }
    x = clamp_to(x, 0, w0 - 1);
    y = clamp_to(y, 0, h0 - 1);

    // Only the width chooses the level. A region 900 wide gives 450, 225, then 112, so n = 3; with
    // too few levels the coarsest is used, even if it is wider than the limit.
    int n = 0;
    while ((region.inq_width() >> n) > max_cut_width && n + 1 < image_pyramid->inq_n_levels())
        ++n;
    // Must come before the cuts: both the coarse and the band graph ask this table for their
    // colour terminals. It learns over the whole of level 0, not just the region.
    build_colour_model(x, y, previous_x, previous_y, ZIntRect(0, 0, w0, h0));

    ZIntRect rn = region;
    rn.shift_right_clamped(n, image_pyramid->inq_level(n)->inq_rect());
    if (rn.is_empty())
        return ZIntRect();

    // Allocated at the final size from the start, because each refine_level doubles the result in
    // place from the top-left corner. It must start at 0, the only value mark_coarse_region
    // enters.
    ZGeneralPixelMap scratch(rn.inq_width() << n, rn.inq_height() << n, grey8);
    scratch.clear();
    bool changed = false;
    const int sigma = coarse_cut((x >> n) - rn.x0, (y >> n) - rn.y0, n, rn, scratch, changed);
    ZIntRect result;
    // When changed stays false the mask has not been written at all, and the stroke segment is not
    // drawn either.
    if (changed) {
        // Each call turns rn into pixels of level m, so rn ends in level-0 pixels, as propagate
        // and the caller expect. With n = 0 the loop does not run: coarse_cut has already filled
        // the mask itself.
        for (int m = n - 1; m >= 0; --m)
            refine_level(m, rn, scratch, sigma);
        propagate(rn, x, y);
        result = rn;
    }
    qDebug() << now() - step_start;
    // Updated only after propagate, which still needs the old point as the start of the segment.
    previous_x = x;
    previous_y = y;
    return result;
}

int ScribbleBrushEngine::brush_radius(double d, int64_t t, int big_w, int big_h, bool narrow)
{
    // A zero or negative time counts as 1 ms. On a 2000 x 2050 picture, 10 pixels in 20 ms give s
    // = 0.02, then 0.201 below, and a radius of int(412.05) = 412, or 206 when narrow. The cap of
    // 1 limits the radius to the longer side.
    double s = (big_w > 0 ? d / big_w : 0.0) * 80.0 / double(std::max<int64_t>(t, 1));
    s = std::min(1.0, 10.0 * s + 0.001);
    if (narrow)
        s *= 0.5;
    return int(std::max(big_w, big_h) * s);
}

// Pushes the changed level-0 rectangle up the mask levels (a pixel that is
// not fixed takes the least value of its block) and draws the stroke
// segment, fixed inside, into every level.
void ScribbleBrushEngine::propagate(const ZIntRect& r0, int x, int y)
{
    // Levels must run from fine to coarse, since each one reads the level below it after the
    // stroke has been drawn there.
    for (int i = 0; i < mask_pyramid->inq_n_levels(); ++i) {
        ZGeneralPixelMap* level = mask_pyramid->inq_level(i);
        const int w = level->inq_width(), h = level->inq_height();
        if (i > 0) {
            const ZGeneralPixelMap* finer = mask_pyramid->inq_level(i - 1);
            const int fw = finer->inq_width(), fh = finer->inq_height();
            ZIntRect ri = r0;
            ri.shift_right_clamped(i, level->inq_rect());
            for (int py = ri.y0; py < ri.y1; ++py) {
                uint8_t* row = level->inq_row(py);
                // The clamp repeats the last row when the finer level has no second row for this
                // block; columns are treated alike.
                const uint8_t* a = finer->inq_row(std::min(2 * py, fh - 1));
                const uint8_t* b = finer->inq_row(std::min(2 * py + 1, fh - 1));
                for (int px = ri.x0; px < ri.x1; ++px) {
                    if (row[px] == BM_SEED_OUT || row[px] == BM_SEED_IN)
                        continue;
                    const int c0 = std::min(2 * px, fw - 1), c1 = std::min(2 * px + 1, fw - 1);
                    // A block is inside only if all four pixels are: 223, 223, 32, 255 gives 32,
                    // while 255, 255, 223, 223 gives 223. A single 0 makes the coarse pixel 0,
                    // which later steps then skip as fixed.
                    row[px] = std::min({a[c0], a[c1], b[c0], b[c1]});
                }
            }
        }
        const int xi = x >> i, yi = y >> i, pi = previous_x >> i, qi = previous_y >> i;
        // Two samples per pixel of the longer axis leave no gaps after truncation, and the 1 keeps
        // the divisor above 0 for a point.
        const int steps = 2 * std::max({std::abs(xi - pi), std::abs(yi - qi), 1});
        for (int j = 0; j <= steps; ++j) {
            const int sx = clamp_to(along(xi, pi, j, steps), 0, w - 1);
            const int sy = clamp_to(along(yi, qi, j, steps), 0, h - 1);
            // Written without a test, so the stroke also replaces pixels fixed for another class.
            level->inq_row(sy)[sx] = BM_SEED_IN;
        }
    }
}

// sigma is the standard deviation of the colour distance between horizontal neighbours, sampled in
// a box half the region's width and height. Distances of 2 and 8 in equal number give mean 5, 34 -
// 25 = 9 and sigma 3. A flat sample returns true with sigma 0; on false, sigma is left untouched.
bool ScribbleBrushEngine::edge_spread(const ZGeneralPixelMap& region, int cx, int cy, int& sigma)
{
    const int w = region.inq_width(), h = region.inq_height();
    ZIntRect sample(cx - w / 4, cy - h / 4, cx - w / 4 + w / 2, cy - h / 4 + h / 2);
    sample.intersect(ZIntRect(0, 0, w, h));
    int64_t count = 0, sum = 0, sum_sq = 0;
    if (!sample.is_empty())
        for (int y = sample.y0; y < sample.y1; ++y)
            for (int x = sample.x0 + 1; x < sample.x1; ++x) {
                const uint8_t* a = pixel_of(region, x - 1, y);
                const uint8_t* b = pixel_of(region, x, y);
                const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
                const int64_t d = int_sqrt(d0 * d0 + d1 * d1 + d2 * d2);
                ++count;
                sum += d;
                sum_sq += d * d;
            }
    if (count == 0)
        return false;
    const int64_t mean = sum / count;
    sigma = int_sqrt(int(std::max<int64_t>(sum_sq / count - mean * mean, 0)));
    return true;
}

int ScribbleBrushEngine::arc_capacity(const uint8_t* a, const uint8_t* b, int dx, int dy, int sigma)
{
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    const int d = int_sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    // Similar colours are costly to separate. With sigma 3, a straight pair costs 3000 / 1 / 2 +
    // 100 = 1600 at distance 0 but 250 at distance 9; a diagonal pair at distance 0 costs 1100.
    // The added 100 keeps neighbours tied even when sigma is 0.
    return sigma * 1000 / (d + 1) / (std::abs(dx) + std::abs(dy) + 1) + 100;
}

BrushCutGraph ScribbleBrushEngine::build_coarse_graph(int n, const ZIntRect& rn, ZGeneralPixelMap& s, int cx, int cy,
                                                      int pxr, int pyr, int sigma)
{
    const ZGeneralPixelMap* image_n = image_pyramid->inq_level(n);
    const ZGeneralPixelMap image(*image_n, rn);
    const ZGeneralPixelMap mask(*mask_pyramid->inq_level(n), rn);
    const int w = rn.inq_width(), h = rn.inq_height();
    BrushCutGraph graph(w * h);

    // Arcs, each neighbouring pair once with its capacity both ways.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 4; k < 8; ++k) {
                const int ax = x + arc_dx[k], ay = y + arc_dy[k];
                // No test for ay < 0 is needed, as these four arcs never point upwards.
                if (ax < 0 || ax >= w || ay >= h)
                    continue;
                const int c = arc_capacity(pixel_of(image, x, y), pixel_of(image, ax, ay), arc_dx[k], arc_dy[k], sigma);
                graph.add_arc_pair(y * w + x, ay * w + ax, c, c);
            }

    // The known map: fixed pixels of the mask at half size, the stroke drawn
    // in, blurred into a soft bias towards or away from the class.
    const int kw = (w + 1) / 2, kh = (h + 1) / 2;
    ZGeneralPixelMap known(kw, kh, grey8);
    for (int ky = 0; ky < kh; ++ky)
        for (int kx = 0; kx < kw; ++kx) {
            // 127 is neutral. If a 2 x 2 block holds both kinds of fixed pixel, the last one read
            // wins, the lower right being read last.
            int value = BM_BAND;
            for (int j = 0; j < 4; ++j) {
                const int mx = std::min(2 * kx + (j & 1), w - 1), my = std::min(2 * ky + (j >> 1), h - 1);
                const int v = mask.inq_row(my)[mx];
                if (v == BM_SEED_IN || v == BM_SEED_OUT)
                    value = v;
            }
            known.inq_row(ky)[kx] = uint8_t(value);
        }
    const int length = std::max({std::abs(cx - pxr), std::abs(cy - pyr), 1});
    for (int i = 0; i <= length; ++i) {
        const int kx = clamp_to(along(pxr, cx, i, length) / 2, 0, kw - 1);
        const int ky = clamp_to(along(pyr, cy, i, length) / 2, 0, kh - 1);
        known.inq_row(ky)[kx] = BM_SEED_IN;
    }
    NeighbourhoodFilter(&known).gaussian_blur(16.0);

    // Terminals: inside and outside fixed; the rest by colour, pulled
    // towards the stroke's likeness the nearer they lie to it.
    const int o = std::min(w, h) / 4;
    // o, a quarter of the shorter side, is the distance at which the pull has halved. A 200 x 160
    // region has o = 40, s2 = 1600 and step = 2, so every second stroke point is measured.
    const int64_t s2 = int64_t(o) * o;
    const int step = std::max(o / 20, 1);
    // A region side that lies within the picture is tied outside below, so the cut closes before
    // the region ends. A side on the picture's own border stays free, and the class can reach it.
    const bool inner_left = rn.x0 != 0, inner_right = rn.x1 != image_n->inq_width();
    const bool inner_top = rn.y0 != 0, inner_bottom = rn.y1 != image_n->inq_height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* mrow = mask.inq_row(y);
        uint8_t* srow = s.inq_row(y);
        for (int x = 0; x < w; ++x) {
            const int node = y * w + x;
            const int v = mrow[x];
            // Tested before the border rule, so pixels already inside stay inside even on the
            // region's edge. The 255 in the scratch map stops mark_coarse_region there.
            if (v >= BM_IN) {
                srow[x] = BM_SEED_IN;
                graph.set_terminals(node, fixed_capacity, 0);
                continue;
            }
            if (v == BM_SEED_OUT || (x == 0 && inner_left) || (x == w - 1 && inner_right) || (y == 0 && inner_top) ||
                (y == h - 1 && inner_bottom)) {
                graph.set_terminals(node, 0, fixed_capacity);
                continue;
            }
            const int p = colour_table.probability(pixel_of(image, x, y));
            // The starting value caps the squared distance, so far pixels keep 1/101 of their
            // bias.
            int64_t g = 100 * s2;
            for (int i = 0; i < length; i += step) {
                const int dx = x - along(pxr, cx, i, length), dy = y - along(pyr, cy, i, length);
                g = std::min<int64_t>(g, int64_t(dx) * dx + int64_t(dy) * dy);
            }
            const int k = known.inq_row(y / 2)[x / 2];
            // With p = 200 and k = 130 the bias is 230. On the stroke (g = 0) the value is 230, at
            // distance o it is 115, giving terminals 115 and 140; farther pixels lean more and
            // more outside.
            const int64_t bias = p + 10 * (k - 127);
            // Regions narrower than 4 have no spread to weigh by.
            const int value = s2 + g == 0 ? int(bias) : int(bias * s2 / (s2 + g));
            graph.set_terminals(node, value, 255 - value);
        }
    }

    // The stroke itself is inside.
    for (int i = 0; i <= 2 * length; ++i) {
        const int x = clamp_to(along(pxr, cx, i, 2 * length), 0, w - 1);
        const int y = clamp_to(along(pyr, cy, i, 2 * length), 0, h - 1);
        graph.set_terminals(y * w + x, fixed_capacity, 0);
    }
    return graph;
}

int ScribbleBrushEngine::coarse_cut(int cx, int cy, int n, const ZIntRect& rn, ZGeneralPixelMap& s, bool& changed)
{
    const int w = rn.inq_width(), h = rn.inq_height();
    cx = clamp_to(cx, 0, w - 1);
    cy = clamp_to(cy, 0, h - 1);
    int sigma = 0;
    // Without a horizontal pair there is nothing to weigh arcs by; changed stays false and the
    // step leaves the mask alone.
    if (!edge_spread(ZGeneralPixelMap(*image_pyramid->inq_level(n), rn), cx, cy, sigma))
        return 0;
    const int pxr = clamp_to((previous_x >> n) - rn.x0, 0, w - 1);
    const int pyr = clamp_to((previous_y >> n) - rn.y0, 0, h - 1);
    // Cut to the region's size so that its width matches the graph's node numbering; the scratch
    // map itself is wider when n > 0.
    ZGeneralPixelMap view(s, ZIntRect(0, 0, w, h));
    BrushCutGraph graph = build_coarse_graph(n, rn, view, cx, cy, pxr, pyr, sigma);
    graph.solve();

    const int length = std::max({std::abs(cx - pxr), std::abs(cy - pyr), 1});
    // Read only when n is 0, the one case in which rn counts level-0 pixels.
    ZGeneralPixelMap mask0(*mask_pyramid->inq_level(0), rn);
    for (int i = 0; i <= 2 * length; ++i) {
        const int x = clamp_to(along(pxr, cx, i, 2 * length), 0, w - 1);
        const int y = clamp_to(along(pyr, cy, i, 2 * length), 0, h - 1);
        if (n == 0) {
            // On a pixel fixed for another class the fill returns at once, yet changed is set, so
            // propagate still draws the stroke over it.
            if (mask0.inq_row(y)[x] < BM_IN) {
                changed = true;
                fill_fine_region(mask0, graph, x, y);
            }
        } else {
            uint8_t& v = view.inq_row(y)[x];
            if (v < BM_IN) {
                changed = true;
                mark_coarse_region(view, graph, x, y);
            }
            // Also replaces 127 and 255. refine_level looks for 223 when it tests whether a pixel
            // touches the new area, and at level 0 takes only 223 as inside among pixels without a
            // node.
            view.inq_row(y)[x] = BM_IN;
        }
    }
    return sigma;
}
