// The segmentation graphs beside their peers, one thread each:
// - VSTGraph::solve on a 4-connected 512 x 512 grid with random terminal
//   and link capacities against libmaxflow called directly on the same
//   graph (both build the max-flow graph, solve and read every node's side
//   into a reused output);
// - the same on the image graph of a 1000 x 750 working copy of a real
//   photo (the wallpaper Path; smooth noise when it is absent): 4-connected,
//   terminal capacities from each pixel's colour distance to the mean
//   colours of the centre and of the border (range(0) 0: the distance, a
//   hard cut where the flow takes most of the time; 1: the squared
//   distance, a decisive one where building and reading the graph do), links 20 exp(-beta dI^2) with beta = 1 / (2 mean dI^2); here both
//   sides also build the graph itself in the timed step, as an interactive
//   cut does, every step starts from a heap with no free pages kept (see
//   run_from_trimmed_heap), and ours counts the nodes whose side differs
//   from the kit's;
// - exact max-product of VFactorGraph on a chain of 1,000 variables with
//   10 states (unary and pairwise factors) against VInferChain::infer_map
//   on the same costs.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/framework/inference/VInferChain.h"
#include "vision/segmentation/graphs/VFactorGraph.h"
#include "vision/segmentation/graphs/VSTGraph.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <maxflow.h>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int grid_side = 512;

struct Grid {
    std::vector<double> source, sink;
    // Right and down neighbour links, each way.
    struct Pair {
        int i, j;
        double forward, backward;
    };
    std::vector<Pair> pairs;
};

const Grid& grid()
{
    static const Grid g = [] {
        Grid out;
        std::mt19937 gen(512);
        std::uniform_real_distribution<double> terminal(0.0, 10.0), link(0.0, 6.0);
        const int n = grid_side * grid_side;
        for (int k = 0; k < n; ++k) {
            out.source.push_back(terminal(gen));
            out.sink.push_back(terminal(gen));
        }
        for (int r = 0; r < grid_side; ++r)
            for (int c = 0; c < grid_side; ++c) {
                const int i = r * grid_side + c;
                if (c + 1 < grid_side)
                    out.pairs.push_back({i, i + 1, link(gen), link(gen)});
                if (r + 1 < grid_side)
                    out.pairs.push_back({i, i + grid_side, link(gen), link(gen)});
            }
        return out;
    }();
    return g;
}

void BM_VSTGraphSolveGrid(benchmark::State& state)
{
    const Grid& g = grid();
    VSTGraph graph;
    const int n = int(g.source.size());
    graph.add_vertices(n);
    for (int k = 0; k < n; ++k) {
        graph.add_source_weight(k, g.source[size_t(k)]);
        graph.add_sink_weight(k, g.sink[size_t(k)]);
    }
    for (const Grid::Pair& p : g.pairs)
        graph.add_link_pair(p.i, p.j, p.forward, p.backward);
    VArray labels;
    bench::run_timed(state, [&] { labels = graph.solve(); });
    benchmark::DoNotOptimize(labels.inq_data_ptr());
}

void direct_cut(const Grid& g, std::vector<double>& labels);

void BM_MaxflowDirectGrid(benchmark::State& state)
{
    const Grid& g = grid();
    std::vector<double> labels;
    bench::run_timed(state, [&] { direct_cut(g, labels); });
    benchmark::DoNotOptimize(labels.data());
}

Grid make_image_grid(bool squared_terminals);

// run_timed with every step, the untimed first one too, started from a
// trimmed heap, on both sides. An image graph step allocates hundreds of
// megabytes, and whether they come back warm from a free run of the heap
// depends on what ran before, not on the side being measured. The kit's arrays (36 and 96 MB) are above the size the heap maps
// on its own, so in a process of their own they are mapped afresh for every
// cut; after our step they fit into the runs it freed, and the kit's cut
// then took 44 ms in place of 700 ms. malloc_trim(0) gives every free page
// of the heap back first, so both sides pay the first touch of everything
// they allocate; what a side keeps alive itself from one cut to the next
// counts for it, as it does in a long-lived program. The kit's cut still
// moves with what ran before it in the same process (the decisive cut took
// 160 to 950 ms after our side, 480 to 620 ms in a process of its own at
// the same load): compare the two sides each in a process of its own, one
// --benchmark_filter at a time.
template <class Step>
void run_from_trimmed_heap(benchmark::State& state, Step&& step)
{
    malloc_trim(0);
    step();
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        step();
        benchmark::ClobberMemory();
    }
}

// The image graph: capacities computed once, outside the timed steps.
const Grid& image_grid(bool squared_terminals)
{
    static const Grid grids[2] = {make_image_grid(false), make_image_grid(true)};
    return grids[squared_terminals ? 1 : 0];
}

Grid make_image_grid(bool squared_terminals)
{
    {
        constexpr int w = 1000, h = 750;
        const QImage q("/usr/share/wallpapers/Path/contents/images/1600x1200.jpg");
        cv::Mat rgb(h, w, CV_8UC3);
        if (!q.isNull()) {
            const QImage scaled =
                q.convertToFormat(QImage::Format_RGB888).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int r = 0; r < h; ++r)
                std::memcpy(rgb.ptr(r), scaled.constScanLine(r), size_t(w) * 3);
        } else {
            cv::Mat noise(h, w, CV_8UC3);
            std::mt19937 gen(3);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w * 3; ++c)
                    noise.ptr<uint8_t>(r)[c] = uint8_t(gen() >> 24);
            cv::GaussianBlur(noise, rgb, cv::Size(0, 0), 6.0);
            cv::normalize(rgb, rgb, 0, 255, cv::NORM_MINMAX);
        }
        auto pixel = [&](int r, int c, int l) { return double(rgb.ptr<uint8_t>(r)[c * 3 + l]); };
        double centre[3] = {0, 0, 0}, border[3] = {0, 0, 0};
        int in_centre = 0, in_border = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const bool is_centre = r >= h / 3 && r < 2 * h / 3 && c >= w / 3 && c < 2 * w / 3;
                const bool is_border = r < 20 || r >= h - 20 || c < 20 || c >= w - 20;
                for (int l = 0; l < 3; ++l) {
                    centre[l] += is_centre ? pixel(r, c, l) : 0.0;
                    border[l] += is_border ? pixel(r, c, l) : 0.0;
                }
                in_centre += is_centre;
                in_border += is_border;
            }
        for (int l = 0; l < 3; ++l) {
            centre[l] /= in_centre;
            border[l] /= in_border;
        }
        auto squared = [&](int r0, int c0, int r1, int c1) {
            double d = 0.0;
            for (int l = 0; l < 3; ++l)
                d += (pixel(r0, c0, l) - pixel(r1, c1, l)) * (pixel(r0, c0, l) - pixel(r1, c1, l));
            return d;
        };
        double mean_squared = 0.0;
        int links = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                if (c + 1 < w)
                    mean_squared += squared(r, c, r, c + 1), ++links;
                if (r + 1 < h)
                    mean_squared += squared(r, c, r + 1, c), ++links;
            }
        mean_squared /= links;
        const double beta = mean_squared > 0.0 ? 1.0 / (2.0 * mean_squared) : 0.0;
        Grid out;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                double to_centre = 0.0, to_border = 0.0;
                for (int l = 0; l < 3; ++l) {
                    to_centre += (pixel(r, c, l) - centre[l]) * (pixel(r, c, l) - centre[l]);
                    to_border += (pixel(r, c, l) - border[l]) * (pixel(r, c, l) - border[l]);
                }
                // Near the centre's colour: dear to cut from the source.
                out.source.push_back(squared_terminals ? to_border : std::sqrt(to_border));
                out.sink.push_back(squared_terminals ? to_centre : std::sqrt(to_centre));
                const int i = r * w + c;
                if (c + 1 < w) {
                    const double link = 20.0 * std::exp(-beta * squared(r, c, r, c + 1));
                    out.pairs.push_back({i, i + 1, link, link});
                }
                if (r + 1 < h) {
                    const double link = 20.0 * std::exp(-beta * squared(r, c, r + 1, c));
                    out.pairs.push_back({i, i + w, link, link});
                }
            }
        return out;
    }
}

// libmaxflow called directly: builds, solves and reads every node's side
// (1 on the source side) into labels.
void direct_cut(const Grid& g, std::vector<double>& labels)
{
    const int n = int(g.source.size());
    labels.resize(size_t(n));
    maxflow::Graph_DDD kit(n, int(g.pairs.size()));
    kit.add_node(n);
    for (int k = 0; k < n; ++k)
        kit.add_tweights(k, g.source[size_t(k)], g.sink[size_t(k)]);
    for (const Grid::Pair& p : g.pairs)
        kit.add_edge(p.i, p.j, p.forward, p.backward);
    kit.maxflow();
    for (int k = 0; k < n; ++k)
        labels[size_t(k)] = kit.what_segment(k) == maxflow::Graph_DDD::SINK ? 0.0 : 1.0;
}

std::vector<double> direct_cut(const Grid& g)
{
    std::vector<double> labels;
    direct_cut(g, labels);
    return labels;
}

void BM_VSTGraphImageGraph(benchmark::State& state)
{
    const Grid& g = image_grid(state.range(0) == 1);
    const int n = int(g.source.size());
    VArray labels;
    run_from_trimmed_heap(state, [&] {
        VSTGraph graph;
        graph.add_vertices(n);
        for (int k = 0; k < n; ++k) {
            graph.add_source_weight(k, g.source[size_t(k)]);
            graph.add_sink_weight(k, g.sink[size_t(k)]);
        }
        for (const Grid::Pair& p : g.pairs)
            graph.add_link_pair(p.i, p.j, p.forward, p.backward);
        labels = graph.solve();
    });
    benchmark::DoNotOptimize(labels.inq_data_ptr());
    // The same cut as the kit's: the nodes whose labels differ.
    const std::vector<double> theirs = direct_cut(g);
    int differing = 0;
    for (int k = 0; k < n; ++k)
        differing += labels.inq(k) != theirs[size_t(k)];
    state.counters["differing"] = differing;
}

void BM_MaxflowDirectImageGraph(benchmark::State& state)
{
    const Grid& g = image_grid(state.range(0) == 1);
    std::vector<double> labels;
    run_from_trimmed_heap(state, [&] { direct_cut(g, labels); });
    benchmark::DoNotOptimize(labels.data());
}

constexpr int chain_length = 1000;
constexpr int chain_states = 10;

struct Chain {
    VArray unary;     // states x variables
    VArray pairwise;  // states x states, (state of i, state of i + 1)
};

const Chain& chain()
{
    static const Chain c = [] {
        Chain out;
        std::mt19937 gen(1000);
        std::uniform_real_distribution<double> cost(0.0, 5.0);
        out.unary = VArray(chain_states, chain_length);
        for (int k = 0; k < out.unary.inq_count(); ++k)
            out.unary.set(k, cost(gen));
        out.pairwise = VArray(chain_states, chain_states);
        for (int a = 0; a < chain_states; ++a)
            for (int b = 0; b < chain_states; ++b)
                out.pairwise.set(a, b, 0.4 * std::abs(a - b) + 0.1 * cost(gen));
        return out;
    }();
    return c;
}

void BM_VFactorGraphChainMaxProduct(benchmark::State& state)
{
    const Chain& c = chain();
    VFactorGraph graph;
    for (int v = 0; v < chain_length; ++v)
        graph.add_variable(chain_states);
    const VArray pair_table = c.pairwise * -1.0;
    for (int v = 0; v < chain_length; ++v) {
        VArray unary(chain_states, 1);
        for (int s = 0; s < chain_states; ++s)
            unary.set(s, -c.unary.inq(s, v));
        graph.add_edge(graph.add_factor(unary), v);
        if (v + 1 < chain_length) {
            const int f = graph.add_factor(pair_table);
            graph.add_edge(v, f);
            graph.add_edge(v + 1, f);
        }
    }
    VArray states;
    bench::run_timed(state, [&] { states = graph.max_product(); });
    benchmark::DoNotOptimize(states.inq_data_ptr());
}

void BM_VInferChainMap(benchmark::State& state)
{
    const Chain& c = chain();
    VInferChain inference(c.unary);
    for (int a = 0; a < chain_states; ++a)
        for (int b = 0; b < chain_states; ++b)
            inference.set_pairwise_cost(unsigned(a), unsigned(b), c.pairwise.inq(a, b));
    int* states = nullptr;
    bench::run_timed(state, [&] { states = inference.infer_map(); });
    benchmark::DoNotOptimize(states);
}

}  // namespace

BENCHMARK(BM_VSTGraphSolveGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaxflowDirectGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VSTGraphImageGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaxflowDirectImageGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VFactorGraphChainMaxProduct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VInferChainMap)->Unit(benchmark::kMillisecond)->UseRealTime();
