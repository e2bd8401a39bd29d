// The segmentation graphs beside their peers, one thread each:
// - VSTGraph::solve on a 4-connected 512 x 512 grid with random terminal
//   and link capacities against libmaxflow called directly on the same
//   graph (both build the max-flow graph, solve and read every node's side
//   into a reused output);
// - exact max-product of VFactorGraph on a chain of 1,000 variables with
//   10 states (unary and pairwise factors) against VInferChain::infer_map
//   on the same costs.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/framework/inference/VInferChain.h"
#include "vision/segmentation/graphs/VFactorGraph.h"
#include "vision/segmentation/graphs/VSTGraph.h"

#include <benchmark/benchmark.h>
#include <maxflow.h>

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

void BM_MaxflowDirectGrid(benchmark::State& state)
{
    const Grid& g = grid();
    const int n = int(g.source.size());
    std::vector<double> labels(static_cast<size_t>(n));
    bench::run_timed(state, [&] {
        maxflow::Graph_DDD kit(n, int(g.pairs.size()));
        kit.add_node(n);
        for (int k = 0; k < n; ++k)
            kit.add_tweights(k, g.source[size_t(k)], g.sink[size_t(k)]);
        for (const Grid::Pair& p : g.pairs)
            kit.add_edge(p.i, p.j, p.forward, p.backward);
        kit.maxflow();
        for (int k = 0; k < n; ++k)
            labels[size_t(k)] = kit.what_segment(k) == maxflow::Graph_DDD::SINK ? 0.0 : 1.0;
    });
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
BENCHMARK(BM_VFactorGraphChainMaxProduct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VInferChainMap)->Unit(benchmark::kMillisecond)->UseRealTime();
