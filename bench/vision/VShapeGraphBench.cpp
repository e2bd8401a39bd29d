// The structured shape priors: the k-means step of the Procrustes
// clustering (5,000 aligned shapes of 68 points into 8 clusters) beside
// cv::kmeans from the same start, the whole clustering, and one chain-model
// fit of 68 points with 10 estimates per map beside a plain max-product
// (Viterbi) pass over the same tables. Both k-means sides run on the
// workers' count of threads; the chain sides are serial.
#include "bench/support/BenchPeer.h"
#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/framework/families/VProcrustes.h"
#include "vision/learning/shape/VKProcrustes.h"
#include "vision/learning/shape/VShapeChain.h"
#include "vision/learning/shape/VShapeStarts.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <random>

using namespace TavikVisionLib;

namespace {

constexpr int shape_points = 68;
constexpr int shape_count = 5000;
constexpr int clusters = 8;
constexpr int kmeans_rounds = 100;  // the clustering's k-means default
constexpr unsigned kmeans_seed = 9;

// 5,000 shapes of 68 points, globally aligned as the clustering aligns them
// before its k-means, one per column; the same vectors in float rows for
// OpenCV, and the starting labels our k-means draws.
struct AlignedShapes {
    VArray raw;
    VArray aligned;
    cv::Mat rows;
    cv::Mat start_labels;
};

const AlignedShapes& aligned_shapes()
{
    static const AlignedShapes s = [] {
        AlignedShapes a;
        a.raw = shape_test::training_shapes(shape_points, shape_count, 11, 0.05);
        VProcrustes procrustes;
        procrustes.train(a.raw);
        a.aligned = procrustes.align(a.raw);
        // Float-exact, so that both sides see the same values.
        for (int i = 0; i < a.aligned.inq_count(); ++i)
            a.aligned.set(i, double(float(a.aligned.inq(i))));
        a.rows = cv::Mat(shape_count, 2 * shape_points, CV_32F);
        for (int c = 0; c < shape_count; ++c)
            for (int r = 0; r < 2 * shape_points; ++r)
                a.rows.at<float>(c, r) = float(a.aligned.inq(r, c));
        VDimRedKMeans start;
        start.set_no_clusters(clusters);
        VRandSeed(kmeans_seed);
        start.initialise(a.aligned);
        const VArray labels = start.inq_cluster_indices(a.aligned);
        a.start_labels = cv::Mat(shape_count, 1, CV_32S);
        for (int c = 0; c < shape_count; ++c)
            a.start_labels.at<int>(c) = int(labels.inq(c));
        return a;
    }();
    return s;
}

void BM_ProcrustesKMeans5000x68Into8(benchmark::State& state)
{
    const AlignedShapes& a = aligned_shapes();
    VDimRedKMeans k;
    k.set_no_clusters(clusters);
    k.set_max_iterations(kmeans_rounds);
    bench::run_timed(state, [&] {
        VRandSeed(kmeans_seed);  // the same start every time
        benchmark::DoNotOptimize(k.train(a.aligned));
    });
}
BENCHMARK(BM_ProcrustesKMeans5000x68Into8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcrustesKMeans5000x68Into8_OpenCV(benchmark::State& state)
{
    const AlignedShapes& a = aligned_shapes();
    // OpenCV's pool at our worker count (the bench's main sets it), as our
    // assignment pass runs on the workers.
    cv::Mat labels = a.start_labels.clone();
    cv::Mat centres;
    bench::run_timed(state, [&] {
        a.start_labels.copyTo(labels);
        benchmark::DoNotOptimize(cv::kmeans(a.rows, clusters, labels,
                                            cv::TermCriteria(cv::TermCriteria::MAX_ITER, kmeans_rounds, 0.0), 1,
                                            cv::KMEANS_USE_INITIAL_LABELS, centres));
    });
}
BENCHMARK(BM_ProcrustesKMeans5000x68Into8_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcrustesClustering5000x68Into8(benchmark::State& state)
{
    const AlignedShapes& a = aligned_shapes();
    VKProcrustes clustering;
    clustering.set_no_desired_clusters(clusters);
    bench::run_timed(state, [&] {
        VRandSeed(kmeans_seed);
        clustering.train(a.raw);
        benchmark::DoNotOptimize(clustering.inq_no_templates());
    });
}
BENCHMARK(BM_ProcrustesClustering5000x68Into8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A chain model of 68 points and maps with 10 estimates each around a moved
// shape of its family.
struct ChainSetUp {
    VShapeChain model;
    shape_test::MapSet maps;
};

ChainSetUp& chain_set_up()
{
    static ChainSetUp c;
    static const bool ready = [] {
        c.model.set_no_shape_fit_iterations(1);
        c.model.train(shape_test::training_shapes(shape_points, 500, 12, 0.02));
        const VPoint2DVec truth = VTransform2DSim(0.3, 200.0, 300.0, 200.0).apply(c.model.inq_mean_shape());
        std::mt19937 gen(13);
        std::uniform_real_distribution<double> offset(-6.0, 6.0), weight(0.5, 2.0);
        for (const VPoint2D& p : truth) {
            shape_test::GaussMap& m = c.maps.add(p.x, p.y, 1.0);
            m = shape_test::GaussMap();
            for (int e = 0; e < 10; ++e)
                m.add_estimate(p.x + offset(gen), p.y + offset(gen), 1.0, weight(gen));
        }
        return true;
    }();
    (void)ready;
    return c;
}

// Standard output goes to /dev/null while the object lives: the fit prints
// a progress line per iteration.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int sink = open("/dev/null", O_WRONLY);
        dup2(sink, 1);
        close(sink);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved = -1;
};

void BM_ShapeChainFit68x10(benchmark::State& state)
{
    ChainSetUp& c = chain_set_up();
    VPoint2DVec fitted;
    QuietStdout quiet;
    bench::run_timed(state, [&] { fitted = c.model.fit(c.maps.pointers); });
}
BENCHMARK(BM_ShapeChainFit68x10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: max-product along the chain over the fit's own tables, with
// back-pointers, then the labelling read backwards.
void BM_ShapeChainViterbi68x10(benchmark::State& state)
{
    ChainSetUp& c = chain_set_up();
    {
        QuietStdout quiet;
        c.model.fit(c.maps.pointers);  // keeps the maps for the tables
    }
    VTransform2DSim t;
    t.compute_from_point_vector(VShapeBestPositions(c.maps.pointers), c.model.inq_mean_shape());
    const std::vector<VArray> unary = c.model.build_unary_tables();
    const std::vector<VArray> pairwise = c.model.build_pairwise_tables(t);
    const int n = int(unary.size());
    std::vector<std::vector<double>> score(static_cast<size_t>(n));
    std::vector<std::vector<int>> back(static_cast<size_t>(n));
    std::vector<int> labels(static_cast<size_t>(n));
    bench::run_timed(state, [&] {
        score[0].assign(size_t(unary[0].inq_count()), 0.0);
        for (int a = 0; a < unary[0].inq_count(); ++a)
            score[0][size_t(a)] = unary[0].inq(a);
        for (int i = 1; i < n; ++i) {
            const VArray& p = pairwise[size_t(i - 1)];
            const int states = unary[size_t(i)].inq_count();
            score[size_t(i)].assign(size_t(states), -1e300);
            back[size_t(i)].assign(size_t(states), 0);
            for (int b = 0; b < states; ++b) {
                for (int a = 0; a < p.inq_no_cols(); ++a) {
                    const double v = score[size_t(i - 1)][size_t(a)] + p.inq(b, a);
                    if (v > score[size_t(i)][size_t(b)]) {
                        score[size_t(i)][size_t(b)] = v;
                        back[size_t(i)][size_t(b)] = a;
                    }
                }
                score[size_t(i)][size_t(b)] += unary[size_t(i)].inq(b);
            }
        }
        int best = 0;
        for (int b = 1; b < int(score[size_t(n - 1)].size()); ++b)
            if (score[size_t(n - 1)][size_t(b)] > score[size_t(n - 1)][size_t(best)])
                best = b;
        labels[size_t(n - 1)] = best;
        for (int i = n - 1; i > 0; --i)
            labels[size_t(i - 1)] = back[size_t(i)][size_t(labels[size_t(i)])];
        benchmark::DoNotOptimize(labels.data());
    });
}
BENCHMARK(BM_ShapeChainViterbi68x10)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
