// The scribble brush's graph cuts against enumeration: on tiny regions the
// graph the brush cuts is built here a second time, straight from the rules
// of the coarse cut and of the band refinement (arc order and capacities,
// terminal pairs replaced by later ones, arc pairs set from both sides of
// the band), every labelling is scored, and the sides the brush reads back
// must be those of every minimum cut: source where all minimum cuts put the
// node inside, sink where all put it outside, free where they differ.
#include "scene/brush/ScribbleBrushEngine.h"

#include "tests/scene/brush/BrushTestScene.h"

#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace brush_test;
using TavikVisionLib::VMaxFlowSide;

namespace {

// Terminal capacity of a node whose side is given in advance. It is finite and is scored like the
// rest: one arc between equal colours at sigma 80 is already 80000 / 2 + 100 = 40100, so two such
// arcs together outweigh it.
constexpr int big = 65536;

// Charged only when from is inside and to is outside; the opposite direction needs an arc of its
// own.
struct DirectedArc {
    int from, to;
    int64_t capacity;
};

// A cut problem: terminal pairs (source, sink) and directed arcs.
struct Problem {
    // Entries may be negative: the coarse cut's bias can leave the range 0 to 255, and the
    // enumeration scores such pairs like the others.
    std::vector<int64_t> source, sink;
    std::vector<DirectedArc> arcs;

    explicit Problem(int n) : source(size_t(n), 0), sink(size_t(n), 0) {}
    int size() const { return int(source.size()); }

    // inside[i]: node i on the source side.
    int64_t cost(uint32_t inside) const
    {
        int64_t c = 0;
        // The pair is charged crosswise: a node inside is cut from the sink and pays sink[i], a
        // node outside pays source[i]. A pair (100, 155) costs 155 inside and 100 outside, so a
        // large source value favours inside.
        for (int i = 0; i < size(); ++i)
            c += (inside >> i) & 1 ? sink[size_t(i)] : source[size_t(i)];
        for (const DirectedArc& a : arcs)
            if (((inside >> a.from) & 1) && !((inside >> a.to) & 1))
                c += a.capacity;
        return c;
    }

    // Per node: the side shared by every minimum cut, or free.
    std::vector<VMaxFlowSide> sides_of_minimum_cuts() const
    {
        int64_t best = INT64_MAX;
        std::vector<uint32_t> minima;
        // Bit i of x is node i, so all 2^n labellings are tried. The 32-bit mask needs fewer than
        // 32 nodes, and the time doubles with each one; 16 nodes already mean 65536 labellings.
        for (uint32_t x = 0; x < (1u << size()); ++x) {
            const int64_t c = cost(x);
            if (c < best) {
                best = c;
                minima.clear();
            }
            // Not an else: a new best has just emptied the list and must be stored as its first
            // entry, while a tie joins the entries already there.
            if (c == best)
                minima.push_back(x);
        }
        std::vector<VMaxFlowSide> sides(static_cast<size_t>(size()));
        for (int i = 0; i < size(); ++i) {
            bool in = false, out = false;
            // The conditional picks which of the two flags to set. Both end up set only when two
            // minimum cuts disagree on node i.
            for (uint32_t x : minima)
                ((x >> i) & 1 ? in : out) = true;
            sides[size_t(i)] = in && out ? VMaxFlowSide::free : (in ? VMaxFlowSide::source : VMaxFlowSide::sink);
        }
        return sides;
    }
};

// Reference for the engine's arc capacity. The integer divisions must stay in this order, since
// each one truncates. The + 1 keeps equal colours from dividing by zero, and the final 100 ties
// neighbours together even at sigma 0. The fourth byte is not compared.
int64_t capacity(const uint8_t* a, const uint8_t* b, int dx, int dy, int sigma)
{
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    const int d = int_sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    return sigma * 1000 / (d + 1) / (std::abs(dx) + std::abs(dy) + 1) + 100;
}

// Offsets of the eight neighbours, row by row; entries k and 7 - k are opposite, so a loop over
// all pixels meets each neighbouring pair from both ends.
constexpr int nb_dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int nb_dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

int point_on(int a, int b, int i, int n)
{
    return int(a * (1.0 - double(i) / n) + b * (double(i) / n));
}

// The base stops at 255 - spread, so base plus jitter fits a byte. A small spread gives similar
// colours and strong arcs; 255 forces the base to 0 and lets each channel take any value.
void randomise_colours(ZGeneralPixelMap& image, std::mt19937& random, int spread)
{
    std::uniform_int_distribution<int> base(0, 255 - spread), jitter(0, spread);
    const int b = base(random), g = base(random), r = base(random);
    for (int y = 0; y < image.inq_height(); ++y)
        for (int x = 0; x < image.inq_width(); ++x) {
            uint8_t* p = image.inq_row(y) + size_t(x) * 4;
            p[0] = uint8_t(b + jitter(random));
            p[1] = uint8_t(g + jitter(random));
            p[2] = uint8_t(r + jitter(random));
            p[3] = 255;
        }
}

void randomise_table(BrushColourTable& table, std::mt19937& random)
{
    std::uniform_int_distribution<int> value(0, 255);
    for (int i = 0; i < BrushColourTable::n_cells; ++i)
        table.set_cell(i, uint8_t(value(random)));
}

// The coarse cut's graph over region rn of level 0, built from its rules.
Problem coarse_problem(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, const BrushColourTable& table,
                       const ZIntRect& rn, int cx, int cy, int pxr, int pyr, int sigma)
{
    const int w = rn.inq_width(), h = rn.inq_height();
    Problem p(w * h);
    auto colour = [&](int x, int y) { return pixel(image, rn.x0 + x, rn.y0 + y); };
    auto code = [&](int x, int y) { return at(mask, rn.x0 + x, rn.y0 + y); };
    // Each pixel adds only its outgoing arcs. The neighbour adds the way back with the same
    // capacity, so each direction is present once, unlike in the band's graph.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 8; ++k) {
                const int ax = x + nb_dx[k], ay = y + nb_dy[k];
                if (ax >= 0 && ax < w && ay >= 0 && ay < h)
                    p.arcs.push_back({y * w + x, ay * w + ax, capacity(colour(x, y), colour(ax, ay), nb_dx[k], nb_dy[k], sigma)});
            }
    // Half-size map of what is already decided, rounded up: a width of 3 gives 2 columns, and the
    // second reads column 2 twice through the min below.
    const int kw = (w + 1) / 2, kh = (h + 1) / 2;
    ZGeneralPixelMap known(kw, kh, grey8);
    for (int ky = 0; ky < kh; ++ky)
        for (int kx = 0; kx < kw; ++kx) {
            int value = 127;
            const int xs[2] = {2 * kx, std::min(2 * kx + 1, w - 1)};
            const int ys[2] = {2 * ky, std::min(2 * ky + 1, h - 1)};
            // A block stays at the neutral 127 unless it holds a fixed pixel. The last fixed one
            // in reading order wins: 255 at the top left and 0 at the bottom right give 0.
            for (int j = 0; j < 4; ++j) {
                const int v = code(xs[j % 2], ys[j / 2]);
                if (v == 255 || v == 0)
                    value = v;
            }
            known.inq_row(ky)[kx] = uint8_t(value);
        }
    // At least 1, so that point_on does not divide by zero when both stroke points coincide.
    const int l = std::max({std::abs(cx - pxr), std::abs(cy - pyr), 1});
    for (int i = 0; i <= l; ++i)
        known.inq_row(std::min(point_on(pyr, cy, i, l) / 2, kh - 1))[std::min(point_on(pxr, cx, i, l) / 2, kw - 1)] = 255;
    // Has to follow the stamping of the path, so that the path spreads into its surroundings
    // together with the fixed pixels.
    NeighbourhoodFilter(&known).gaussian_blur(16.0);
    // 0 for a shorter side of 2 or 3, and 1 for 4 x 4. With 0, s2 and g are both 0 and the bias
    // below is used undivided.
    const int o = std::min(w, h) / 4;
    const int64_t s2 = o * o;
    const int step = std::max(o / 20, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int node = y * w + x;
            const int v = code(x, y);
            // An edge of the region that is not an edge of the picture. Its pixels are tied to the
            // outside, unless they are already inside or on the path.
            const bool inner_side = (x == 0 && rn.x0 != 0) || (x == w - 1 && rn.x1 != image.inq_width()) ||
                                    (y == 0 && rn.y0 != 0) || (y == h - 1 && rn.y1 != image.inq_height());
            if (v >= 223) {
                p.source[size_t(node)] = big;
            } else if (v == 0 || inner_side) {
                p.sink[size_t(node)] = big;
            } else {
                // Squared distance to the nearest sampled path point, capped at 100 * s2. The loop
                // stops before i = l, so the stroke's end point is not measured; with l = 1 only
                // (pxr, pyr) counts.
                int64_t g = 100 * s2;
                for (int i = 0; i < l; i += step) {
                    const int dx = x - point_on(pxr, cx, i, l), dy = y - point_on(pyr, cy, i, l);
                    g = std::min<int64_t>(g, dx * dx + dy * dy);
                }
                // Above 127 the blurred map pushes towards inside, below it towards outside.
                // Probability 200 with a blurred 140 gives 200 + 130 = 330, and the pair (330,
                // -75) if undivided.
                const int64_t bias = table.probability(colour(x, y)) + 10 * (known.inq_row(y / 2)[x / 2] - 127);
                // Distance from the path shrinks the bias towards 0, which favours outside: with
                // s2 = 1 and g = 4, a bias of 330 becomes 66 and the pair (66, 189).
                const int64_t value = s2 + g == 0 ? bias : bias * s2 / (s2 + g);
                p.source[size_t(node)] = value;
                p.sink[size_t(node)] = 255 - value;
            }
        }
    // Runs last, so the path is tied to the inside even over pixels masked 0 or on an inner edge.
    // Half steps can hit a pixel twice, which is harmless because the pair is assigned, not added.
    for (int i = 0; i <= 2 * l; ++i) {
        const int node = point_on(pyr, cy, i, 2 * l) * w + point_on(pxr, cx, i, 2 * l);
        p.source[size_t(node)] = big;
        // Clears the sink side set above; a pixel masked 0 would otherwise keep 65536 on both
        // sides and have no preference.
        p.sink[size_t(node)] = 0;
    }
    return p;
}

// The band's graph at level m over the fine region, built from its rules;
// node numbers per fine pixel into nodes.
Problem band_problem(const ZGeneralPixelMap& scratch, const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask,
                     const BrushColourTable& table, const ZIntRect& region, int sigma, std::vector<int>& nodes)
{
    const int w = region.inq_width(), h = region.inq_height();
    nodes.assign(size_t(w * h), -1);
    int g = 0;
    // Only codes 1 to 222 are undecided and get a node, numbered row by row. The test compares
    // this numbering with the engine's, so the order matters.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (at(scratch, x, y) >= 1 && at(scratch, x, y) <= 222)
                nodes[size_t(y * w + x)] = g++;
    Problem p(g);
    auto colour = [&](int x, int y) { return pixel(image, region.x0 + x, region.y0 + y); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int t = nodes[size_t(y * w + x)];
            if (t < 0)
                continue;
            // The scratch map starts at the region's corner, while mask and image are addressed in
            // level coordinates.
            const int s = at(scratch, x, y), v = at(mask, region.x0 + x, region.y0 + y);
            // Outside is tested first, so it wins a conflict: code 191 over a mask of 0 goes to
            // the sink, and so does code 64 over a mask of 255.
            if (s == 64 || v == 0) {
                p.sink[size_t(t)] = big;
            } else if (s == 191 || v == 255) {
                p.source[size_t(t)] = big;
            } else {
                p.source[size_t(t)] = table.probability(colour(x, y));
                p.sink[size_t(t)] = 255 - p.source[size_t(t)];
            }
            // Both directions are added from each end of a pair, so every direction counts twice:
            // a capacity of 2600 weighs 5200 against the terminals.
            for (int k = 0; k < 8; ++k) {
                const int ax = x + nb_dx[k], ay = y + nb_dy[k];
                if (ax < 0 || ax >= w || ay < 0 || ay >= h || nodes[size_t(ay * w + ax)] < 0)
                    continue;
                const int u = nodes[size_t(ay * w + ax)];
                const int64_t c = capacity(colour(x, y), colour(ax, ay), nb_dx[k], nb_dy[k], sigma);
                p.arcs.push_back({t, u, c});
                p.arcs.push_back({u, t, c});
            }
        }
    return p;
}

// Gives failures readable words. ASSERT_EQ compares two C strings by address, not by text, so both
// sides must be named through this function rather than by literals written elsewhere.
const char* name(VMaxFlowSide side)
{
    return side == VMaxFlowSide::source ? "source" : side == VMaxFlowSide::sink ? "sink" : "free";
}

}  // namespace

// Builds the same random coarse cut in the engine and by the rules above, then compares the sides
// node by node. The fixed seed makes a failing trial repeatable.
TEST(ScribbleBrushGraph, CoarseCutsOfTinyRegionsAreMinimumCuts)
{
    std::mt19937 random(119);
    const int codes[] = {0, 32, 32, 80, 150, 223, 255};
    // Region sizes, and whether the region lies inside a larger picture.
    struct Shape {
        int w, h;
        bool inner;
        int trials;
    };
    // 4 x 4 gets few trials because each one scores 65536 labellings over 84 arcs. It is also the
    // only shape here whose distance falloff is active.
    const Shape shapes[] = {{2, 3, false, 150}, {3, 2, false, 150}, {3, 3, false, 150},
                            {2, 3, true, 100},  {3, 3, true, 100},  {4, 4, false, 6}};
    for (const Shape& shape : shapes)
        for (int trial = 0; trial < shape.trials; ++trial) {
            const int iw = shape.inner ? shape.w + 3 : shape.w, ih = shape.inner ? shape.h + 2 : shape.h;
            ZGeneralPixelMap image(iw, ih, bgra8), mask(iw, ih, grey8);
            randomise_colours(image, random, trial % 3 == 0 ? 255 : 24);
            ScribbleBrushEngine engine(image, mask);
            std::uniform_int_distribution<int> code(0, 6);
            for (int y = 0; y < ih; ++y)
                for (int x = 0; x < iw; ++x)
                    mask.inq_row(y)[x] = uint8_t(codes[code(random)]);
            randomise_table(engine.inq_colour_table(), random);
            // An inner region always has picture to its left and right: the width has 3 to spare
            // and ox is 1 or 2. Vertically, oy = 0 touches the top edge, 2 the bottom edge and 1
            // neither.
            const int ox = shape.inner ? std::uniform_int_distribution<int>(1, 2)(random) : 0;
            const int oy = shape.inner ? std::uniform_int_distribution<int>(0, 2)(random) : 0;
            const ZIntRect rn(ox, oy, ox + shape.w, oy + shape.h);
            std::uniform_int_distribution<int> xs(0, shape.w - 1), ys(0, shape.h - 1), sigmas(0, 80);
            // Stroke points are relative to the region, not the picture, and may coincide.
            const int cx = xs(random), cy = ys(random), pxr = xs(random), pyr = ys(random), sigma = sigmas(random);

            ZGeneralPixelMap scratch = grey(shape.w, shape.h, 0);
            BrushCutGraph graph = engine.build_coarse_graph(0, rn, scratch, cx, cy, pxr, pyr, sigma);
            ASSERT_EQ(graph.inq_no_nodes(), shape.w * shape.h);
            graph.solve();
            const Problem problem = coarse_problem(image, mask, engine.inq_colour_table(), rn, cx, cy, pxr, pyr, sigma);
            const std::vector<VMaxFlowSide> expected = problem.sides_of_minimum_cuts();
            for (int i = 0; i < problem.size(); ++i) {
                ASSERT_EQ(name(graph.inq_side(i)), name(expected[size_t(i)]))
                    << shape.w << " x " << shape.h << " trial " << trial << " node " << i;
            }
            // Pixels already inside are marked in the scratch map.
            for (int y = 0; y < shape.h; ++y)
                for (int x = 0; x < shape.w; ++x)
                    ASSERT_EQ(at(scratch, x, y), at(mask, ox + x, oy + y) >= 223 ? 255 : 0);
        }
}

// Does the same for the band refinement, alternating between levels 0 and 1. The level's mask is
// filled directly, so nothing depends on propagation between levels.
TEST(ScribbleBrushGraph, BandCutsAreMinimumCutsAtTheWorkingLevelAndAbove)
{
    std::mt19937 random(207);
    // 0, 223 and 255 get no node; 64 and 191 are tied to a side; 40 and 200 are ordinary band
    // codes, although they lie near the ends of the range.
    const int scratch_codes[] = {0, 64, 127, 127, 127, 191, 223, 255, 40, 200};
    const int mask_codes[] = {0, 32, 32, 223, 223, 255};
    int checked = 0, free_nodes = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int m = trial % 2;
        ZGeneralPixelMap image(12, 10, bgra8), mask(12, 10, grey8);
        randomise_colours(image, random, trial % 3 == 0 ? 255 : 30);
        ScribbleBrushEngine engine(image, mask);
        randomise_table(engine.inq_colour_table(), random);
        // Certain colours tie many cuts: nodes end free.
        if (trial % 4 == 3)
            for (int i = 0; i < BrushColourTable::n_cells; ++i)
                engine.inq_colour_table().set_cell(i, uint8_t(random() % 2 ? 255 : 0));
        const ZGeneralPixelMap& level_image = *engine.inq_image_pyramid().inq_level(m);
        ZGeneralPixelMap& level_mask = *engine.inq_mask_pyramid().inq_level(m);
        std::uniform_int_distribution<int> mc(0, 5), sc(0, 9);
        for (int y = 0; y < level_mask.inq_height(); ++y)
            for (int x = 0; x < level_mask.inq_width(); ++x)
                level_mask.inq_row(y)[x] = uint8_t(mask_codes[mc(random)]);
        const int w = std::uniform_int_distribution<int>(1, 4)(random);
        const int h = std::uniform_int_distribution<int>(1, 4)(random);
        const int x0 = std::uniform_int_distribution<int>(0, level_image.inq_width() - w)(random);
        const int y0 = std::uniform_int_distribution<int>(0, level_image.inq_height() - h)(random);
        const ZIntRect region(x0, y0, x0 + w, y0 + h);
        // Larger than the region by two each way, so node indices only match if they are computed
        // from the region's width and not from the map's.
        ZGeneralPixelMap scratch = grey(w + 2, h + 2, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                scratch.inq_row(y)[x] = uint8_t(scratch_codes[sc(random)]);
        const int sigma = std::uniform_int_distribution<int>(0, 80)(random);

        std::vector<int> nodes, expected_nodes;
        BrushCutGraph graph = engine.build_band_graph(scratch, m, region, sigma, nodes);
        const Problem problem =
            band_problem(scratch, level_image, level_mask, engine.inq_colour_table(), region, sigma, expected_nodes);
        // Comes before the sides, since node i means the same pixel in both graphs only if the
        // numberings agree.
        ASSERT_EQ(nodes, expected_nodes) << trial;
        ASSERT_EQ(graph.inq_no_nodes(), problem.size());
        if (problem.size() == 0)
            continue;
        graph.solve();
        const std::vector<VMaxFlowSide> expected = problem.sides_of_minimum_cuts();
        for (int i = 0; i < problem.size(); ++i) {
            ASSERT_EQ(name(graph.inq_side(i)), name(expected[size_t(i)])) << "trial " << trial << " node " << i;
            free_nodes += expected[size_t(i)] == VMaxFlowSide::free;
        }
        ++checked;
    }
    // These two keep the test from passing emptily: most trials must have had a band, and ties
    // must really have occurred.
    EXPECT_GT(checked, 300);
    EXPECT_GT(free_nodes, 0);
}

// Checks that a later terminal pair replaces an earlier one, and that only the difference of a
// pair is handed on.
TEST(ScribbleBrushGraph, TerminalPairsAreReplacedAndHandedWithoutNegativeSides)
{
    BrushCutGraph graph(4);
    graph.set_terminals(0, 100, 155);
    graph.set_terminals(0, -40, 295);  // replaces the first pair
    graph.set_terminals(1, 300, -45);
    graph.set_terminals(2, 65536, 0);
    graph.set_terminals(3, 0, 65536);
    // (V, 255 - V) goes to the solver as (2V - 255, 0) or (0, 255 - 2V).
    EXPECT_EQ(graph.inq_handed_source(0), 0);
    // 295 + 40 = 335. Adding the pairs instead would give (60, 450) and 390. Taking the same
    // amount off both sides lowers every cut equally, so the minimum cuts stay the same.
    EXPECT_EQ(graph.inq_handed_sink(0), 335);
    EXPECT_EQ(graph.inq_handed_source(1), 345);
    EXPECT_EQ(graph.inq_handed_sink(1), 0);
    EXPECT_EQ(graph.inq_handed_source(2), 65536);
    EXPECT_EQ(graph.inq_handed_sink(3), 65536);
    graph.add_arc_pair(0, 1, 1000, 1000);
    graph.add_arc_pair(2, 3, 100, 100);
    // Both of nodes 0 and 1 inside costs 335, both outside 345, and splitting them at least 1000,
    // so inside wins. Splitting nodes 2 and 3 costs only the arc of 100.
    graph.solve();
    // Node 1 pulls node 0 in through the strong arc; the fixed pair keeps
    // its sides.
    EXPECT_EQ(graph.inq_side(0), VMaxFlowSide::source);
    EXPECT_EQ(graph.inq_side(1), VMaxFlowSide::source);
    EXPECT_EQ(graph.inq_side(2), VMaxFlowSide::source);
    EXPECT_EQ(graph.inq_side(3), VMaxFlowSide::sink);
}

// Pins the formula to worked numbers. The differences 3, 4 and 0 give distance 5 and thus a
// divisor of 6; 30000 / 6 = 5000 is then divided by 2 for a straight neighbour and by 3 for a
// diagonal one.
TEST(ScribbleBrushGraph, ArcCapacityFollowsColourDistanceAndOffset)
{
    const uint8_t a[4] = {10, 20, 30, 255}, b[4] = {13, 24, 30, 255};  // distance 5
    struct Case {
        int dx, dy, sigma, expected;
    };
    const Case cases[] = {
        {1, 0, 30, 30 * 1000 / 6 / 2 + 100},  // 2600
        {1, 1, 30, 30 * 1000 / 6 / 3 + 100},  // 1766
        {0, -1, 0, 100},
        {-1, -1, 441, 441000 / 6 / 3 + 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScribbleBrushEngine::arc_capacity(a, b, c.dx, c.dy, c.sigma), c.expected) << c.dx << "," << c.dy;
    // Equal colours divide by 1, which gives the strongest arc for this sigma and offset: 15100.
    EXPECT_EQ(ScribbleBrushEngine::arc_capacity(a, a, 1, 0, 30), 30000 / 2 + 100);
    // The reference graphs use their own constant, big, for this value; the two have to change
    // together.
    EXPECT_EQ(ScribbleBrushEngine::fixed_capacity, 65536);
}
