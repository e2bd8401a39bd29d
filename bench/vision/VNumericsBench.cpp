// The general singular value decomposition beside Eigen's, and the array
// reductions beside cv::reduce, on the same doubles and one thread.
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VSvd.h"

#include "bench/support/BenchPeer.h"
#include "foundation/math/ZMatrix.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

// The generator starts from the same seed on every call, so calls with equal sizes return equal
// entries and the three decompositions below all work on one matrix. Changing the order of the
// draws changes the matrix for all of them.
Eigen::MatrixXd random_matrix(int rows, int cols)
{
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Eigen::MatrixXd m(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m(i, j) = d(gen);
    return m;
}

void BM_VSvd(benchmark::State& state)
{
    const Eigen::MatrixXd a = random_matrix(300, 200);
    // The outputs have the sizes of the thin decomposition, 300 x 200 for u and 200 x 200 for v,
    // which matches the thin flags on the Eigen side. They are made once and reused by every
    // iteration.
    ZMatrix z(300, 200), u(300, 200), w(200, 200), v(200, 200);
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 200; ++j)
            z.inq_element(i, j) = a(i, j);
    bench::run_timed(state, [&] {
        VSvdZMatrix(z, u, w, v);
        benchmark::DoNotOptimize(w.inq_data());
    });
}

void BM_EigenJacobiSvd(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const Eigen::MatrixXd a = random_matrix(300, 200);
    bench::run_timed(state, [&] {
        // The solver is constructed inside the timed body, so its own storage is part of the
        // measured time.
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    });
}

void BM_EigenBdcSvd(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const Eigen::MatrixXd a = random_matrix(300, 200);
    bench::run_timed(state, [&] {
        Eigen::BDCSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    });
}

// Built on the first call and shared by both reduction benchmarks, which call it before their
// timing starts. It holds 36,000,000 doubles, about 288 MB, until the program ends.
const VArray& cube()
{
    static const VArray a = [] {
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> d(0.0, 255.0);
        VArray c(4000, 3000, 3);
        for (int i = 0; i < c.inq_count(); ++i)
            c.set(i, d(gen));
        return c;
    }();
    return a;
}

// dim: 0, 1 or 2; mean: whether to average.
void BM_VArrayReduce(benchmark::State& state)
{
    const VArray& a = cube();
    const int dim = int(state.range(0));
    const bool mean = state.range(1) != 0;
    bench::run_timed(state, [&] {
        VArray r = mean ? a.mean(dim) : a.sum(dim);
        benchmark::DoNotOptimize(r.inq_data_ptr());
    });
}

// The same reductions with cv::reduce on the planar layers: dimensions 0 and
// 1 per layer plane (1 over all rows of all layers at once), dimension 2 as
// the first axis of a 3 x (rows x cols) matrix.
void BM_OpenCvReduce(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const VArray& a = cube();
    const int dim = int(state.range(0));
    const int op = state.range(1) != 0 ? cv::REDUCE_AVG : cv::REDUCE_SUM;
    // cv::Mat takes a non-const pointer even for data that is only read; cv::reduce leaves its
    // source alone, so the shared cube stays unchanged.
    double* data = const_cast<double*>(a.inq_data_ptr());
    const int plane = 4000 * 3000;
    bench::run_timed(state, [&] {
        if (dim == 0) {
            for (int l = 0; l < 3; ++l) {
                cv::Mat out;
                // The matrix is a header over the cube's memory, with no copy. The offset counts
                // doubles: layer 2 starts at element 24,000,000.
                cv::reduce(cv::Mat(4000, 3000, CV_64F, data + int64_t(l) * plane), out, 0, op, CV_64F);
                benchmark::DoNotOptimize(out.data);
            }
        } else if (dim == 1) {
            cv::Mat out;
            // The three layers of 4000 rows lie one after another, so they read as one matrix of
            // 12000 rows.
            cv::reduce(cv::Mat(12000, 3000, CV_64F, data), out, 1, op, CV_64F);
            benchmark::DoNotOptimize(out.data);
        } else {
            cv::Mat out;
            // Each row is a whole layer, so reducing over rows combines the three layers position
            // by position into 12,000,000 results.
            cv::reduce(cv::Mat(3, plane, CV_64F, data), out, 0, op, CV_64F);
            benchmark::DoNotOptimize(out.data);
        }
    });
}

}  // namespace

BENCHMARK(BM_VSvd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenJacobiSvd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenBdcSvd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayReduce)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvReduce)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
