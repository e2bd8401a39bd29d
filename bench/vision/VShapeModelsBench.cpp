// The shape priors: factor-analyser EM on 10,000 shapes of 68 points (136
// dimensions, 10 factors, 50 iterations), whose peer is scikit-learn's
// FactorAnalysis run offline on the same data (factor_analysis_peer.py; set
// ORVENNA_FA_PEER_DATA to a file name and the data are written there as
// 136 x 10,000 little-endian doubles, row by row); the closed-form PPCA
// beside cv::PCA on the same columns; and one fit of a 68-point factor shape
// model to its maps with analytic derivatives beside the same fit with the
// optimiser's finite differences. Every side runs on one thread.
#include "bench/support/BenchPeer.h"
#include "vision/learning/shape/VProbModelFactorAnalyser.h"
#include "vision/learning/shape/VShapeFactor.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>

using namespace TavikVisionLib;

namespace {

constexpr int shape_points = 68;
constexpr int shape_count = 10000;
constexpr int factors = 10;
constexpr int em_iterations = 50;

struct ShapeData {
    VArray data;  // 136 x 10,000
    cv::Mat columns;
};

const ShapeData& shape_data()
{
    static const ShapeData s = [] {
        ShapeData d;
        d.data = shape_test::training_shapes(shape_points, shape_count, 5, 0.02);
        d.columns = cv::Mat(d.data.inq_no_rows(), d.data.inq_no_cols(), CV_64F,
                            const_cast<double*>(d.data.inq_data_ptr()))
                        .clone();
        if (const char* name = std::getenv("ORVENNA_FA_PEER_DATA")) {
            if (FILE* f = std::fopen(name, "wb")) {
                std::fwrite(d.data.inq_data_ptr(), sizeof(double), size_t(d.data.inq_count()), f);
                std::fclose(f);
            }
        }
        return d;
    }();
    return s;
}

void BM_FactorAnalyserEM10kShapes(benchmark::State& state)
{
    const ShapeData& d = shape_data();
    VProbModelFactorAnalyser fa;
    bench::run_timed(state, [&] {
        VRandSeed(3u);  // the same starting loadings every time
        benchmark::DoNotOptimize(fa.train(d.data, factors, em_iterations));
    });
}
BENCHMARK(BM_FactorAnalyserEM10kShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FactorAnalyserPPCA10kShapes(benchmark::State& state)
{
    const ShapeData& d = shape_data();
    VProbModelFactorAnalyser fa;
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(fa.train_ppca(d.data, factors)); });
}
BENCHMARK(BM_FactorAnalyserPPCA10kShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FactorAnalyserPPCA10kShapes_OpenCV(benchmark::State& state)
{
    const ShapeData& d = shape_data();
    bench::PeerThreads one(1);
    cv::PCA pca;
    bench::run_timed(state, [&] { pca(d.columns, cv::noArray(), cv::PCA::DATA_AS_COL, factors); });
}
BENCHMARK(BM_FactorAnalyserPPCA10kShapes_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// A model trained on 2,000 of the shapes and maps around a moved shape of
// its family, each point's best position a pixel or so off.
struct FitSetUp {
    VShapeFactor model;
    shape_test::MapSet maps;
};

FitSetUp& fit_set_up()
{
    static FitSetUp s = [] {
        FitSetUp f;
        f.model.set_no_factors(factors);
        f.model.train(shape_test::training_shapes(shape_points, 2000, 6, 0.02));
        const VTransform2DSim t(0.7, 300.0, 400.0, 300.0);
        const VPoint2DVec truth = t.apply(f.model.inq_mean_shape());
        std::mt19937 gen(8);
        std::normal_distribution<double> noise(0.0, 1.0);
        for (const VPoint2D& p : truth)
            f.maps.add(p.x + noise(gen), p.y + noise(gen), 2.0);
        return f;
    }();
    return s;
}

void fit_shape(benchmark::State& state, bool finite_differences)
{
    FitSetUp& s = fit_set_up();
    VShapeFactor model(s.model);
    model.set_use_finite_differences(finite_differences);
    VPoint2DVec fitted;
    bench::run_timed(state, [&] {
        VRandSeed(4u);  // the same pair order every time
        fitted = model.fit(s.maps.pointers);
    });
}

void BM_ShapeFactorFit68Analytic(benchmark::State& state) { fit_shape(state, false); }
BENCHMARK(BM_ShapeFactorFit68Analytic)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShapeFactorFit68FiniteDifferences(benchmark::State& state) { fit_shape(state, true); }
BENCHMARK(BM_ShapeFactorFit68FiniteDifferences)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
