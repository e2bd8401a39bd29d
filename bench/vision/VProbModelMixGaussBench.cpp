// The Gaussian mixture's EM fit beside OpenCV's EM on the same data and the
// same thread count: 100,000 5-D points from 8 overlapping clusters, K = 8,
// full (generic) covariances, 50 iterations.
//
// Both sides start from the same place: the k-means centres of our fit's
// own start (same seed, same routine) as means, the floored diagonal
// Gaussian of all the data as every covariance, equal weights. Our fit
// computes that start itself, so the peer's timed step computes it too
// before cv::ml::EM::trainE; BM_MixGaussStart times the start alone.
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/framework/probability/VProbModelMixGauss.h"

#include "bench/support/BenchPeer.h"

#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int dims = 5;
constexpr int points = 100000;
constexpr int components = 8;
constexpr int iterations = 50;
constexpr unsigned start_seed = 79u;
// The mixture's floor of the start's variances.
constexpr double min_variance = 0.01;

const VArray& bench_data()
{
    static const VArray data = [] {
        std::mt19937 rng(2026);
        std::normal_distribution<double> normal(0.0, 1.0);
        double centres[components][dims];
        double shapes[components][dims][dims];
        for (int k = 0; k < components; ++k)
            for (int i = 0; i < dims; ++i) {
                centres[k][i] = 3.0 * normal(rng);
                for (int l = 0; l < dims; ++l)
                    shapes[k][i][l] = l > i ? 0.0 : (l == i ? 0.8 + 0.4 * std::abs(normal(rng)) : 0.3 * normal(rng));
            }
        VArray a(dims, points);
        for (int j = 0; j < points; ++j) {
            const int k = j % components;
            double z[dims];
            for (double& v : z)
                v = normal(rng);
            for (int i = 0; i < dims; ++i) {
                double x = centres[k][i];
                for (int l = 0; l <= i; ++l)
                    x += shapes[k][i][l] * z[l];
                a.set(i, j, x);
            }
        }
        return a;
    }();
    return data;
}

// The iteration count of the last stopping message the fit printed.
int& reported_iterations()
{
    static int count = -1;
    return count;
}

void note_stop(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const auto match = QRegularExpression("terminating after (\\d+) iterations").match(text);
    if (match.hasMatch())
        reported_iterations() = match.captured(1).toInt();
}

struct PeerStart {
    cv::Mat means;
    std::vector<cv::Mat> covariances;
    cv::Mat weights;
};

// What our fit starts from, in OpenCV's form.
void compute_start(const VArray& data, PeerStart& start)
{
    VProbModelMVarGauss background;
    background.fit_ml(data, diagonal, 0.0);
    const VArray variances = background.inq_covariance();
    VRandSeed(start_seed);
    const VArray centres = VDimRedKMeans(data, components, 50).inq_cluster_centers();
    start.means.create(components, dims, CV_64F);
    for (int k = 0; k < components; ++k)
        for (int i = 0; i < dims; ++i)
            start.means.at<double>(k, i) = centres.inq(i, k);
    cv::Mat covariance = cv::Mat::zeros(dims, dims, CV_64F);
    for (int i = 0; i < dims; ++i)
        covariance.at<double>(i, i) = std::max(variances.inq(i), min_variance);
    start.covariances.assign(components, covariance);
    start.weights = cv::Mat(1, components, CV_64F, cv::Scalar(1.0 / components));
}

cv::Mat samples_as_rows(const VArray& data)
{
    cv::Mat rows(points, dims, CV_64F);
    for (int j = 0; j < points; ++j)
        for (int i = 0; i < dims; ++i)
            rows.at<double>(j, i) = data.inq(i, j);
    return rows;
}

cv::Ptr<cv::ml::EM> peer_em(int max_iterations)
{
    cv::Ptr<cv::ml::EM> em = cv::ml::EM::create();
    em->setClustersNumber(components);
    em->setCovarianceMatrixType(cv::ml::EM::COV_MAT_GENERIC);
    em->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT, max_iterations, 0.0));
    return em;
}

void BM_MixGaussEM(benchmark::State& state)
{
    const VArray& data = bench_data();
    VProbModelMixGauss mixture;
    mixture.set_max_iterations(iterations);
    const QtMessageHandler previous = qInstallMessageHandler(&note_stop);
    bench::run_timed(state, [&] {
        VRandSeed(start_seed);
        mixture.fit(data, components, full);
    });
    qInstallMessageHandler(previous);
    state.counters["threads"] = bench::same_threads();
    state.counters["em_iterations"] = reported_iterations();
}
BENCHMARK(BM_MixGaussEM)->Unit(benchmark::kMillisecond);

void BM_MixGaussEM_OpenCV(benchmark::State& state)
{
    const VArray& data = bench_data();
    const cv::Mat samples = samples_as_rows(data);
    cv::Ptr<cv::ml::EM> em = peer_em(iterations);
    PeerStart start;
    cv::Mat log_likelihoods, labels, probabilities;
    bench::run_timed(state, [&] {
        compute_start(data, start);
        em->trainE(samples, start.means, start.covariances, start.weights, log_likelihoods, labels,
                   probabilities);
    });
    // One iteration fewer must end elsewhere: the peer ran all 50 and did
    // not stop on its own convergence test. Checked once per run.
    static const bool ran_all = [&] {
        cv::Ptr<cv::ml::EM> shorter = peer_em(iterations - 1);
        shorter->trainE(samples, start.means, start.covariances, start.weights);
        return cv::norm(shorter->getMeans(), em->getMeans()) > 0.0;
    }();
    state.counters["threads"] = cv::getNumThreads();
    state.counters["ran_all_iterations"] = ran_all ? 1 : 0;
}
BENCHMARK(BM_MixGaussEM_OpenCV)->Unit(benchmark::kMillisecond);

void BM_MixGaussStart(benchmark::State& state)
{
    const VArray& data = bench_data();
    PeerStart start;
    bench::run_timed(state, [&] { compute_start(data, start); });
}
BENCHMARK(BM_MixGaussStart)->Unit(benchmark::kMillisecond);

}  // namespace
