// The superpixel MRF beside its floor, one thread each: labelling the 350
// SLIC superpixels of a 1000 x 750 photo with 8 and with 13 candidate
// labels and the weights the multi-class segmentation loads, against
// libmaxflow solving the same sequence of expansion graphs (recorded from
// the same run by replaying the moves outside the library, and rebuilt
// directly in the timed loop). One iteration of cv::grabCut on the same
// photo is reported beside, the editor's obvious peer.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/VMrfSuperpixels.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include <benchmark/benchmark.h>
#include <maxflow.h>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr unsigned run_seed = 204;

struct Photo {
    VArray image;
    cv::Mat rgb;
    VSegmentation segmentation;
    VArray pairwise;
};

VMrfSuperpixels loaded_mrf()
{
    VMrfSuperpixels mrf;
    mrf.weight_potts = 0.01;
    mrf.weight_contrast = 0.1;
    mrf.weight_beta = 0.0025;
    return mrf;
}

const Photo& photo()
{
    static const Photo p = [] {
        Photo out;
        const QImage q = QImage(QStringLiteral(ORVENNA_SOURCE_DIR "/tests/data/photos/leuvenA.jpg"))
                             .scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.image = VArray(q);
        out.rgb = cv::Mat(out.image.inq_no_rows(), out.image.inq_no_cols(), CV_8UC3);
        for (int r = 0; r < out.rgb.rows; ++r)
            for (int c = 0; c < out.rgb.cols; ++c)
                for (int l = 0; l < 3; ++l)
                    out.rgb.at<cv::Vec3b>(r, c)[l] = uint8_t(out.image.inq(r, c, l));
        VSegmentSLIC slic;
        slic.no_superpixels = 350;
        // One pass keeps the grid's cells (about the number asked); more
        // passes merge the small ones.
        slic.no_iterations = 1;
        out.segmentation = slic.segment_image(out.image);
        out.pairwise = loaded_mrf().compute_pairwise_term(out.image, out.segmentation);
        return out;
    }();
    return p;
}

// k x n costs: the colour distance of every superpixel to k label colours
// (the means of k superpixels spread over the ids), scaled into [0, 1], as
// 1 - score of a colour classifier would be.
VArray colour_costs(int k)
{
    const Photo& p = photo();
    const VArray means = p.segmentation.inq_segment_mean(p.image);
    const int n = means.inq_no_cols();
    VArray costs(k, n);
    for (int l = 0; l < k; ++l) {
        const int centre = (2 * l + 1) * n / (2 * k);
        for (int i = 0; i < n; ++i) {
            double d2 = 0.0;
            for (int c = 0; c < means.inq_no_rows(); ++c) {
                const double d = means.inq(c, i) - means.inq(c, centre);
                d2 += d * d;
            }
            costs.set(l, i, std::min(1.0, std::sqrt(d2) / 255.0));
        }
    }
    return costs;
}

// One expansion graph as libmaxflow takes it.
struct CutGraph {
    int nodes = 0;
    std::vector<double> source, sink;
    struct Arc {
        int i, j;
        double forward, backward;
    };
    std::vector<Arc> arcs;
};

// The graph built on libmaxflow and cut: sides gets 0 for every node on
// the sink side, 1 for the others.
void cut_on_kit(const CutGraph& g, std::vector<double>& sides)
{
    maxflow::Graph_DDD kit(g.nodes, int(g.arcs.size()));
    kit.add_node(g.nodes);
    for (int v = 0; v < g.nodes; ++v)
        kit.add_tweights(v, g.source[size_t(v)], g.sink[size_t(v)]);
    for (const CutGraph::Arc& arc : g.arcs)
        kit.add_edge(arc.i, arc.j, arc.forward, arc.backward);
    kit.maxflow();
    sides.resize(size_t(g.nodes));
    for (int v = 0; v < g.nodes; ++v)
        sides[size_t(v)] = kit.what_segment(v) == maxflow::Graph_DDD::SINK ? 0.0 : 1.0;
}

// The moves of the labelling replayed outside the library (same start,
// same label orders from the same seed, same stop), every expansion graph
// kept; the final labels are checked against the library's.
std::vector<CutGraph> record_expansions(const VArray& unary, const VArray& pairwise, const VArray& expected)
{
    const int k = unary.inq_no_rows(), n = unary.inq_no_cols();
    constexpr double hard = 1e20;
    struct Pair {
        int i, j;
        double w;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (pairwise.inq(i, j) > 0.0)
                pairs.push_back({i, j, pairwise.inq(i, j)});
    std::vector<int> label(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        for (int s = 1; s < k; ++s)
            if (unary.inq(s, i) > unary.inq(label[size_t(i)], i))
                label[size_t(i)] = s;
    auto energy = [&] {
        double e = 0.0;
        for (int i = 0; i < n; ++i)
            e += unary.inq(label[size_t(i)], i);
        for (const Pair& p : pairs)
            e += label[size_t(p.i)] != label[size_t(p.j)] ? p.w : 0.0;
        return e;
    };
    std::vector<CutGraph> graphs;
    std::vector<double> sides;
    VRandSeed(run_seed);
    double e = energy();
    for (int cycle = 0; cycle < 100; ++cycle) {
        const VRandPerm order(static_cast<unsigned>(k));
        for (int m = 0; m < k; ++m) {
            const int alpha = order.inq(unsigned(m));
            CutGraph g;
            g.nodes = n;
            for (int i = 0; i < n; ++i) {
                g.source.push_back(unary.inq(alpha, i));
                g.sink.push_back(label[size_t(i)] == alpha ? hard : unary.inq(label[size_t(i)], i));
            }
            for (const Pair& p : pairs) {
                const int a = label[size_t(p.i)], b = label[size_t(p.j)];
                if (a == alpha && b == alpha)
                    continue;
                if (a == alpha)
                    g.arcs.push_back({p.i, p.j, hard, p.w});
                else if (b == alpha)
                    g.arcs.push_back({p.i, p.j, p.w, hard});
                else if (a == b)
                    g.arcs.push_back({p.i, p.j, p.w, p.w});
                else {
                    const int aux = g.nodes++;
                    g.source.push_back(0.0);
                    g.sink.push_back(p.w);
                    g.arcs.push_back({p.i, aux, p.w, hard});
                    g.arcs.push_back({p.j, aux, p.w, hard});
                }
            }
            cut_on_kit(g, sides);
            for (int i = 0; i < n; ++i)
                if (sides[size_t(i)] == 0.0)
                    label[size_t(i)] = alpha;
            graphs.push_back(std::move(g));
        }
        const double next = energy();
        if (next >= e)
            break;
        e = next;
    }
    int differ = 0;
    for (int i = 0; i < n; ++i)
        differ += int(expected.inq(i)) != label[size_t(i)] ? 1 : 0;
    if (differ != 0)
        std::fprintf(stderr, "expansion replay: %d of %d labels differ from the library's run\n", differ, n);
    return graphs;
}

void BM_VMrfSuperpixelsLabel(benchmark::State& state)
{
    const Photo& p = photo();
    const VArray unary = colour_costs(int(state.range(0)));
    const VMrfSuperpixels mrf = loaded_mrf();
    VArray labels;
    bench::run_timed(state, [&] {
        VRandSeed(run_seed);
        labels = mrf.label_by_costs(unary, p.pairwise);
    });
    state.counters["superpixels"] = double(unary.inq_no_cols());
    benchmark::DoNotOptimize(labels.inq_data_ptr());
}

void BM_MaxflowExpansionFloor(benchmark::State& state)
{
    const Photo& p = photo();
    const VArray unary = colour_costs(int(state.range(0)));
    VRandSeed(run_seed);
    const VArray ours = loaded_mrf().label_by_costs(unary, p.pairwise);
    const std::vector<CutGraph> graphs = record_expansions(unary, p.pairwise, ours);
    std::vector<double> sides;
    bench::run_timed(state, [&] {
        for (const CutGraph& g : graphs)
            cut_on_kit(g, sides);
    });
    state.counters["graphs"] = double(graphs.size());
    benchmark::DoNotOptimize(sides.data());
}

void BM_OpenCVGrabCutOneIteration(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads one(1);
    const cv::Rect box(100, 75, 800, 600);
    cv::Mat mask, background, foreground;
    bench::run_timed(state, [&] {
        mask.setTo(0);
        cv::grabCut(p.rgb, mask, box, background, foreground, 1, cv::GC_INIT_WITH_RECT);
    });
    benchmark::DoNotOptimize(mask.data);
}

}  // namespace

BENCHMARK(BM_VMrfSuperpixelsLabel)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaxflowExpansionFloor)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVGrabCutOneIteration)->Unit(benchmark::kMillisecond)->UseRealTime();
