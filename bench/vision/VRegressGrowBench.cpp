// Gaussian-process prediction and the growing regression tree beside their
// peers, on one thread (Eigen::setNbThreads, cv::setNumThreads):
// - prediction of 10,000 points from 2,000 training examples with the RBF
//   kernel against the closed form on Eigen's LLT of the same covariance;
// - the logistic-split tree growing over 200,000 streamed examples cached in
//   a temporary folder against cv::ml::DTrees trained on them at once. Each
//   side runs in a forked child, which reports its peak resident growth
//   above its size at the start; the tree also reports its cache bytes as a
//   multiple of the examples' bytes (ten doubles and a target each).
#include "vision/core/array/VArray.h"
#include "vision/core/files/VCacheRoot.h"
#include "vision/learning/regress/VRegressGPRBF.h"
#include "vision/learning/regress/VTreeContinuousLogReg.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace TavikVisionLib;

namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Standard normal values from the C library's generator, seeded.
VArray random_array(int rows, int cols, unsigned seed)
{
    std::srand(seed);
    return VArray::randn_array(rows, cols, 1);
}

VArray targets_of(const VArray& data, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.2);
    VArray t(1, data.inq_no_cols());
    for (int i = 0; i < data.inq_no_cols(); ++i)
        t.set(i, std::sin(data.inq(0, i)) + (data.inq(1, i) > 0.3 ? 2.0 : -1.0) + 0.5 * data.inq(2, i) + noise(gen));
    return t;
}

constexpr int gp_examples = 2000, gp_queries = 10000, gp_dimensions = 5;

// One training set for both sides of the prediction comparison.
struct GPSet {
    VArray data = random_array(gp_dimensions, gp_examples, 1);
    VArray targets = targets_of(data, 2);
    VArray queries = random_array(gp_dimensions, gp_queries, 3);
    VRegressGPRBF gp;
    GPSet()
    {
        gp.set_optimise_flag(false);
        gp.train(data, targets);
    }
};

GPSet& gp_set()
{
    static GPSet set;
    return set;
}

void BM_GPPredictRBF(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    GPSet& set = gp_set();
    VArray confidences;
    set.gp.predict_many(set.queries, &confidences);
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.gp.predict_many(set.queries, &confidences).inq_data_ptr());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GPPredictRBF)->Unit(benchmark::kMillisecond);

// The closed form: standardise, K* by one product, mean K* alpha and
// variance through a triangular solve with the covariance's factor.
void BM_GPPredictEigenLLT(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    GPSet& set = gp_set();
    const int n = gp_examples, d = gp_dimensions, m = gp_queries;
    const double l = set.gp.inq_length_scale(), s2 = set.gp.inq_sigma_squared(), sp = set.gp.inq_sigma_p_squared();
    const RowMajorMatrix x = Eigen::Map<const RowMajorMatrix>(set.data.inq_data_ptr(), d, n);
    const Eigen::VectorXd mean = x.rowwise().mean();
    const Eigen::VectorXd sd = ((x.colwise() - mean).array().square().rowwise().sum() / n).sqrt();
    const Eigen::MatrixXd z = sd.cwiseInverse().asDiagonal() * (x.colwise() - mean);
    const Eigen::Map<const Eigen::VectorXd> t(set.targets.inq_data_ptr(), n);
    const double tm = t.mean(), ts = std::sqrt((t.array() - tm).square().sum() / n);
    const Eigen::VectorXd y = (t.array() - tm) / ts;
    const Eigen::VectorXd zz = z.colwise().squaredNorm().transpose();
    Eigen::MatrixXd k = z.transpose() * z;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            k(i, j) = sp * std::exp(-0.5 * std::max(0.0, zz[i] + zz[j] - 2.0 * k(i, j)) / (l * l));
    k.diagonal().array() += s2;
    const Eigen::LLT<Eigen::MatrixXd> llt(k);
    const Eigen::VectorXd alpha = llt.solve(y);
    Eigen::MatrixXd q, ks, v;
    Eigen::VectorXd means, variances;
    const auto predict = [&] {
        const RowMajorMatrix raw = Eigen::Map<const RowMajorMatrix>(set.queries.inq_data_ptr(), d, m);
        q = sd.cwiseInverse().asDiagonal() * (raw.colwise() - mean);
        const Eigen::VectorXd qq = q.colwise().squaredNorm().transpose();
        ks.noalias() = z.transpose() * q;  // n x m
        for (int c = 0; c < m; ++c)
            for (int i = 0; i < n; ++i)
                ks(i, c) = sp * std::exp(-0.5 * std::max(0.0, zz[i] + qq[c] - 2.0 * ks(i, c)) / (l * l));
        means.noalias() = ks.transpose() * alpha;
        v = ks;
        llt.matrixL().solveInPlace(v);
        variances = ((sp - v.colwise().squaredNorm().array() + s2) * ts * ts).transpose();
        means = means.array() * ts + tm;
    };
    predict();
    for (auto _ : state) {
        predict();
        benchmark::DoNotOptimize(means.data());
        benchmark::DoNotOptimize(variances.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GPPredictEigenLLT)->Unit(benchmark::kMillisecond);

constexpr int tree_examples = 200000, tree_dimensions = 10;

// A "kB" line of /proc/self/status (VmRSS, VmHWM).
double status_kb(const char* key)
{
    double kb = 0.0;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return kb;
    char line[256];
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof(line), f) != nullptr)
        if (std::strncmp(line, key, length) == 0 && line[length] == ':')
            kb = std::atof(line + length + 1);
    std::fclose(f);
    return kb;
}

// Starts the peak resident size afresh at the current size.
void reset_peak()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Runs work in a forked child (fresh from the same parent state) and
// returns its seconds and its peak resident growth in kilobytes.
template <class Work>
bool run_in_child(Work work, double& seconds, double& peak_kb)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        reset_peak();
        const double before = status_kb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        work();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double result[2] = {elapsed, status_kb("VmHWM") - before};
        const ssize_t written = write(pipe_ends[1], result, sizeof(result));
        _exit(written == ssize_t(sizeof(result)) ? 0 : 1);
    }
    close(pipe_ends[1]);
    double result[2] = {0.0, 0.0};
    const bool ok = read(pipe_ends[0], result, sizeof(result)) == ssize_t(sizeof(result));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    seconds = result[0];
    peak_kb = result[1];
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TreeSet {
    VArray data = random_array(tree_dimensions, tree_examples, 4);
    VArray targets = targets_of(data, 5);
};

TreeSet& tree_set()
{
    static TreeSet set;
    return set;
}

void BM_TreeGrowCached(benchmark::State& state)
{
    TreeSet& set = tree_set();
    QTemporaryDir dir;
    VSetCacheRoot(VString(dir.path()));
    double cache_bytes = 0.0, peak = 0.0;
    for (auto _ : state) {
        double seconds = 0.0;
        const bool ok = run_in_child(
            [&] {
                std::srand(7);
                VTreeContinuousLogReg tree(0.001, 10000);
                tree.set_verbose_flag(false);
                tree.set_delete_data_after_split_flag(false);
                tree.set_caching_directory(VString(dir.path()));
                tree.train(set.data, set.targets);
            },
            seconds, peak);
        if (!ok)
            state.SkipWithError("the child failed");
        state.SetIterationTime(seconds);
    }
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QStringList("cache_cont_*.bin"), QDir::Files))
        cache_bytes += double(f.size());
    VSetCacheRoot(VString());
    state.counters["peak_MB"] = peak / 1024.0;
    state.counters["cache_x_examples"] = cache_bytes / (double(tree_examples) * (tree_dimensions + 1) * 8.0);
}
BENCHMARK(BM_TreeGrowCached)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_TreeOpenCVDTrees(benchmark::State& state)
{
    cv::setNumThreads(1);
    TreeSet& set = tree_set();
    double peak = 0.0;
    for (auto _ : state) {
        double seconds = 0.0;
        const bool ok = run_in_child(
            [&] {
                cv::Mat samples(tree_examples, tree_dimensions, CV_32F), responses(tree_examples, 1, CV_32F);
                for (int i = 0; i < tree_examples; ++i) {
                    for (int r = 0; r < tree_dimensions; ++r)
                        samples.at<float>(i, r) = float(set.data.inq(r, i));
                    responses.at<float>(i) = float(set.targets.inq(i));
                }
                cv::Ptr<cv::ml::DTrees> tree = cv::ml::DTrees::create();
                tree->setMaxDepth(10);
                tree->setMinSampleCount(500);
                tree->setCVFolds(0);
                tree->setRegressionAccuracy(0.001f);
                tree->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, responses));
            },
            seconds, peak);
        if (!ok)
            state.SkipWithError("the child failed");
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MB"] = peak / 1024.0;
}
BENCHMARK(BM_TreeOpenCVDTrees)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
