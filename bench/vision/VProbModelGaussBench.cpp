// Gaussian log densities: 100,000 samples of 20 dimensions under a full
// covariance beside a direct Eigen LLT evaluation of the same samples, and
// the low-rank-plus-diagonal model beside the same covariance held full
// (d = 500, rank 10). Both sides hold their factorisations ready and run on
// one thread, as the library's Eigen calls do.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"
#include "vision/framework/probability/VProbModelMVarGaussSMW.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

using ColMatrix = Eigen::MatrixXd;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr int dims = 20;
constexpr int samples = 100000;

VArray random_array(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, n(gen));
    return a;
}

struct FullCase {
    VArray mean;
    VArray covariance;
    VArray data;
    FullCase()
    {
        mean = random_array(dims, 1, 1);
        const VArray a = random_array(dims, dims, 2);
        covariance = a * a.inq_transpose() / double(dims);
        covariance.add_to_diagonal(0.5);
        data = random_array(dims, samples, 3) * 2.0;
    }
};

const FullCase& full_case()
{
    static const FullCase c;
    return c;
}

void BM_VProbModelMVarGaussLogProb20D(benchmark::State& state)
{
    const FullCase& c = full_case();
    const VProbModelMVarGauss g(c.mean, c.covariance);
    bench::run_timed(state, [&] {
        VArray lp = g.compute_log_prob(c.data);
        benchmark::DoNotOptimize(lp.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * samples);
}

// The peer: samples as columns in Eigen's own layout, the Cholesky factor
// ready, one triangular solve of the centred block and the column norms.
void BM_EigenLLTLogProb20D(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const FullCase& c = full_case();
    const ColMatrix S = Eigen::Map<const RowMatrix>(c.covariance.inq_data_ptr(), dims, dims);
    const Eigen::VectorXd m = Eigen::Map<const Eigen::VectorXd>(c.mean.inq_data_ptr(), dims);
    const ColMatrix X = Eigen::Map<const RowMatrix>(c.data.inq_data_ptr(), dims, samples);
    const Eigen::LLT<ColMatrix> llt(S);
    const double log_det = 2.0 * llt.matrixLLT().diagonal().array().log().sum();
    const double constant = -0.5 * (dims * std::log(2.0 * M_PI) + log_det);
    ColMatrix Z(dims, samples);
    Eigen::RowVectorXd lp(samples);
    bench::run_timed(state, [&] {
        Z.noalias() = X.colwise() - m;
        llt.matrixL().solveInPlace(Z);
        lp = (constant - 0.5 * Z.colwise().squaredNorm().array()).matrix();
        benchmark::DoNotOptimize(lp.data());
    });
    state.SetItemsProcessed(state.iterations() * samples);
}

constexpr int wide_dims = 500;
constexpr int rank = 10;
constexpr int wide_samples = 2000;

struct WideCase {
    VArray mean, psi, loadings, g, data;
    WideCase()
    {
        mean = random_array(wide_dims, 1, 4);
        loadings = random_array(rank, wide_dims, 5);
        psi = VArray::ones_array(wide_dims, 1, 1) * 2.0;
        g = VArray::ones_array(rank, 1, 1) * 0.5;
        data = random_array(wide_dims, wide_samples, 6) * 2.0;
    }
};

const WideCase& wide_case()
{
    static const WideCase c;
    return c;
}

void BM_VProbModelMVarGaussSMWLogProb500(benchmark::State& state)
{
    const WideCase& c = wide_case();
    const VProbModelMVarGaussSMW model(c.mean, c.psi, c.loadings, c.g);
    bench::run_timed(state, [&] {
        VArray lp = model.compute_log_prob(c.data);
        benchmark::DoNotOptimize(lp.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * wide_samples);
}

// The same covariance W W' + D held as a full matrix with its inverse.
void BM_VProbModelMVarGaussFullLogProb500(benchmark::State& state)
{
    const WideCase& c = wide_case();
    const VProbModelMVarGaussSMW model(c.mean, c.psi, c.loadings, c.g);
    const VProbModelMVarGauss full_model(c.mean, model.inq_covariance());
    bench::run_timed(state, [&] {
        VArray lp = full_model.compute_log_prob(c.data);
        benchmark::DoNotOptimize(lp.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * wide_samples);
}

}  // namespace

BENCHMARK(BM_VProbModelMVarGaussLogProb20D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenLLTLogProb20D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VProbModelMVarGaussSMWLogProb500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VProbModelMVarGaussFullLogProb500)->Unit(benchmark::kMillisecond);
