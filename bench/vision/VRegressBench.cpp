// Regressors beside their peers, on one thread: ridge regression training
// on 100,000 x 50 against Eigen's LDLT of the same normal equations, and
// nearest-neighbour regression of 10,000 queries over 50,000 10-D examples
// against cv::flann::Index with an exact linear search. The objective of the
// boosted RBF-projection regressor (100,000 20-D examples, third stage, nine
// basis functions) on the program's worker count against one thread.
#include "vision/core/array/VArray.h"
#include "vision/learning/regress/VRegressBoostRBFProj.h"
#include "vision/learning/regress/VRegressKNN.h"
#include "vision/learning/regress/VRegressLinear.h"

#include "foundation/system/ZProcessor.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/flann.hpp>

#include <cmath>
#include <memory>
#include <random>

using namespace TavikVisionLib;

namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Fills by flat index from one seeded generator, so the same shape and seed give the same values
// on each call. The paired benchmarks rely on this to build equal inputs separately.
VArray random_array(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, normal(gen));
    return a;
}

void BM_RidgeTrain(benchmark::State& state)
{
    cv::setNumThreads(1);
    const VArray data = random_array(50, 100000, 1);
    const VArray targets = random_array(1, 100000, 2);
    VRegressLinear r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.train(data, targets));
}
BENCHMARK(BM_RidgeTrain)->Unit(benchmark::kMillisecond);

// Solves (X Xᵀ + R) w = X t for 51 weights, where X is the 50 x 100,000 data under a row of ones
// and R is the small ridge.
void BM_RidgeEigenLDLT(benchmark::State& state)
{
    const VArray data = random_array(50, 100000, 1);
    const VArray targets = random_array(1, 100000, 2);
    const int d = 50, n = 100000;
    for (auto _ : state) {
        // Building the augmented matrix stays inside the timed loop, so its allocation and copy
        // count towards the peer's time.
        Eigen::MatrixXd x(d + 1, n);
        // The row of ones gives the solution an intercept as w[0].
        x.row(0).setOnes();
        x.bottomRows(d) = Eigen::Map<const RowMajorMatrix>(data.inq_data_ptr(), d, n);
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(d + 1, d + 1);
        // Only the lower triangle is filled here, so the solve below must also read the matrix
        // through its Lower view; the upper triangle stays zero.
        a.selfadjointView<Eigen::Lower>().rankUpdate(x);
        // tail(d) skips entry 0, which leaves the intercept unpenalised.
        a.diagonal().tail(d).array() += 1e-5;
        const Eigen::VectorXd w =
            a.selfadjointView<Eigen::Lower>().ldlt().solve(x * Eigen::Map<const Eigen::VectorXd>(targets.inq_data_ptr(), n));
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_RidgeEigenLDLT)->Unit(benchmark::kMillisecond);

// Training happens once before the loop, so only the prediction of the 10,000 queries is timed.
void BM_KNNPredict(benchmark::State& state)
{
    const VArray data = random_array(10, 50000, 3);
    const VArray targets = random_array(1, 50000, 4);
    const VArray queries = random_array(10, 10000, 5);
    VRegressKNN r;
    r.train(data, targets);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.predict_many(queries));
}
BENCHMARK(BM_KNNPredict)->Unit(benchmark::kMillisecond);

// Times the neighbour search alone: no targets are read or averaged. Seeds 3 and 5 repeat the
// examples and queries of BM_KNNPredict.
void BM_KNNFlannLinear(benchmark::State& state)
{
    cv::setNumThreads(1);
    const VArray data = random_array(10, 50000, 3);
    const VArray queries = random_array(10, 10000, 5);
    cv::Mat examples(50000, 10, CV_32F), asked(10000, 10, CV_32F);
    // VArray holds one example per column, while FLANN wants one per row in single precision, so
    // each value is transposed and narrowed before the timing starts.
    for (int j = 0; j < 50000; ++j)
        for (int r = 0; r < 10; ++r)
            examples.at<float>(j, r) = float(data.inq(r, j));
    for (int j = 0; j < 10000; ++j)
        for (int r = 0; r < 10; ++r)
            asked.at<float>(j, r) = float(queries.inq(r, j));
    cv::flann::Index index(examples, cv::flann::LinearIndexParams());
    cv::Mat indices, distances;
    for (auto _ : state) {
        index.knnSearch(asked, indices, distances, 3);
        benchmark::DoNotOptimize(indices.data);
    }
}
BENCHMARK(BM_KNNFlannLinear)->Unit(benchmark::kMillisecond);

// A regressor left in its third stage: the objective then sums two stored
// weak regressors and evaluates the new one.
VRegressBoostRBFProj& staged_rbf_regressor()
{
    // Built on the first call and then shared, so training runs once, outside the timed loops, and
    // both thread counts measure the same trained regressor.
    static const std::unique_ptr<VRegressBoostRBFProj> r = [] {
        const VArray data = random_array(20, 100000, 6);
        VArray targets(1, 100000);
        for (int j = 0; j < 100000; ++j)
            targets.set(j, std::sin(data.inq(0, j)) + data.inq(1, j) * data.inq(2, j));
        auto made = std::make_unique<VRegressBoostRBFProj>();
        made->set_parameter_value(2, 3);
        made->set_parameter_value(3, 2);
        made->set_parameter_value(8, -1);
        made->train(data, targets);
        return made;
    }();
    return *r;
}

void BM_RBFProjObjective(benchmark::State& state)
{
    VRegressBoostRBFProj& r = staged_rbf_regressor();
    const int threads = state.range(0) == 0 ? inq_worker_count() : int(state.range(0));
    // The regressor outlives each run, so the count must be set again here; otherwise the previous
    // run's value would remain.
    r.set_parameter_value(7, threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.compute_cost());
    // Reports the resolved count, since the argument 0 would not show how many threads were asked
    // for.
    state.counters["threads"] = threads;
}
// 1: the single-thread peer; 0: the worker count.
BENCHMARK(BM_RBFProjObjective)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
