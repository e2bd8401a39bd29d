// The classifiers on OpenCV's learners beside the learners called directly,
// on 20,000 x 50 samples of three Gaussian classes: training (with the
// standardisation each side computes) and prediction of 20,000 samples, for
// the support vector machine and the decision tree. And the growing
// classification tree fed 200,000 examples one by one, caching in a
// temporary folder, beside cv::ml::DTrees trained on the same examples at
// once: time, and peak memory above the start of each run as a counter.
// Both sides run on OpenCV's pool at one thread.
#include "vision/core/array/VArray.h"
#include "vision/core/files/VCacheRoot.h"
#include "vision/learning/classify/VClassifySVM.h"
#include "vision/learning/classify/VClassifyTree.h"
#include "vision/learning/classify/VTreeDiscreteLogReg.h"

#include "bench/support/BenchPeer.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <opencv2/ml.hpp>

#include <cmath>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int dimensions = 50;
constexpr int samples = 20000;
constexpr int streamed = 200000;
constexpr int streamed_dimensions = 10;

struct DataSet {
    VArray data;    // D x N
    VArray labels;  // 1 x N
};

DataSet three_classes(int d, int n, unsigned seed)
{
    DataSet s;
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    s.data.zeros(d, n);
    s.labels.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        const int y = i % 3;
        s.labels.set(i, y);
        for (int j = 0; j < d; ++j)
            s.data.set(j, i, 3.0 * j + (1.0 + 0.1 * j) * normal(generator) + (j % 3 == y ? 1.5 : 0.0));
    }
    return s;
}

const DataSet& training_set()
{
    static const DataSet s = three_classes(dimensions, samples, 1);
    return s;
}

// Drawn like the training set but from another seed, so prediction is timed on samples the models
// have not seen.
const DataSet& probe_set()
{
    static const DataSet s = three_classes(dimensions, samples, 2);
    return s;
}

// What the peer does by hand: per-dimension means and deviations, and the
// standardised samples one per row in single precision, in plain loops.
struct PeerStatistics {
    std::vector<double> mean, deviation;
};

// Walks each dimension through one pointer, so a row of the array has to lie contiguously in
// memory. The deviation is the root of the mean square less the squared mean, divided by n and not
// n - 1: for the values 1 and 3 it is sqrt(5 - 4) = 1.
PeerStatistics peer_statistics(const VArray& data)
{
    PeerStatistics s;
    const int d = data.inq_no_rows(), n = data.inq_no_cols();
    for (int r = 0; r < d; ++r) {
        const double* x = data.inq_data_ptr(r, 0);
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < n; ++i) {
            sum += x[i];
            squares += x[i] * x[i];
        }
        s.mean.push_back(sum / n);
        s.deviation.push_back(std::sqrt(squares / n - s.mean.back() * s.mean.back()));
    }
    return s;
}

// Turns D x N into N x D, as ROW_SAMPLE expects. The arithmetic is in double and only the result
// is rounded to float. The statistics are passed in so that probes can be scaled by the training
// set's figures. Each deviation must be above zero, so a constant dimension cannot be used.
cv::Mat peer_standardise(const VArray& data, const PeerStatistics& s)
{
    const int d = data.inq_no_rows(), n = data.inq_no_cols();
    cv::Mat out(n, d, CV_32F);
    for (int r = 0; r < d; ++r) {
        const double* x = data.inq_data_ptr(r, 0);
        for (int i = 0; i < n; ++i)
            out.at<float>(i, r) = float((x[i] - s.mean[size_t(r)]) / s.deviation[size_t(r)]);
    }
    return out;
}

// The inner cv::Mat only wraps the array's memory, and its constructor wants a non-const pointer,
// hence the cast. The transpose reads from it and writes to rows, which owns its own memory.
cv::Mat as_rows(const VArray& data)
{
    cv::Mat rows;
    cv::transpose(cv::Mat(data.inq_no_rows(), data.inq_no_cols(), CV_64F, const_cast<double*>(data.inq_data_ptr())),
                  rows);
    return rows;
}

// Integer responses make OpenCV's learners treat the labels as classes; float ones would be taken
// as values for regression by default.
cv::Mat int_labels(const VArray& labels)
{
    cv::Mat out(labels.inq_count(), 1, CV_32S);
    for (int i = 0; i < labels.inq_count(); ++i)
        out.at<int>(i, 0) = int(labels.inq(i));
    return out;
}

// The configure and peer_model overloads let the templates below handle either classifier by its
// type. Here gamma is 1 / 50 = 0.02.
void configure(VClassifySVM& svm)
{
    svm.kernel_type = 2;
    svm.gamma = 1.0 / dimensions;
    svm.c_value = 1.0;
}

void configure(VClassifyTree& tree) { tree.use_surrogates_flag = false; }

// The peer's learner is built by the configured classifier itself, so both sides train with the
// same parameters. Returning the base type lets one template train and predict with either
// learner.
cv::Ptr<cv::ml::StatModel> peer_model(const VClassifySVM& svm) { return svm.create_svm(); }
cv::Ptr<cv::ml::StatModel> peer_model(const VClassifyTree& tree) { return tree.create_tree(); }

template <typename Classifier>
void BM_Train(benchmark::State& state)
{
    bench::PeerThreads one(1);
    const DataSet& set = training_set();
    Classifier classifier;
    configure(classifier);
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(classifier.train_classifier(set.data, set.labels, 3)); });
}

// The Classifier here only carries settings and is never trained. Statistics and standardisation
// are inside the timed part, since train_classifier is also handed raw data; converting the labels
// is not.
template <typename Classifier>
void BM_TrainOpenCV(benchmark::State& state)
{
    bench::PeerThreads one(1);
    const DataSet& set = training_set();
    Classifier settings;
    configure(settings);
    const cv::Mat labels = int_labels(set.labels);
    bench::run_timed(state, [&] {
        const cv::Mat standardised = peer_standardise(set.data, peer_statistics(set.data));
        // A new model on every pass, so no training starts from an earlier result.
        cv::Ptr<cv::ml::StatModel> model = peer_model(settings);
        benchmark::DoNotOptimize(model->train(standardised, cv::ml::ROW_SAMPLE, labels));
    });
}

template <typename Classifier>
void BM_Predict(benchmark::State& state)
{
    bench::PeerThreads one(1);
    Classifier classifier;
    configure(classifier);
    classifier.train_classifier(training_set().data, training_set().labels, 3);
    const VArray& probes = probe_set().data;
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(classifier.classify_many(probes, VArray())); });
}

// The probes are scaled by the training set's statistics, since the model learnt in that scale.
// The statistics are computed once beforehand, but scaling the probes is timed, because
// classify_many also receives them unscaled.
template <typename Classifier>
void BM_PredictOpenCV(benchmark::State& state)
{
    bench::PeerThreads one(1);
    Classifier settings;
    configure(settings);
    const PeerStatistics statistics = peer_statistics(training_set().data);
    cv::Ptr<cv::ml::StatModel> model = peer_model(settings);
    model->train(peer_standardise(training_set().data, statistics), cv::ml::ROW_SAMPLE,
                 int_labels(training_set().labels));
    const VArray& probes = probe_set().data;
    cv::Mat predicted;
    bench::run_timed(state, [&] {
        const cv::Mat standardised = peer_standardise(probes, statistics);
        model->predict(standardised, predicted);
        benchmark::DoNotOptimize(predicted.data);
    });
}

// The SVM runs are held to one iteration each, while the tree runs below leave the count to the
// library. Three repetitions also give a mean and a spread.
BENCHMARK_TEMPLATE(BM_Train, VClassifySVM)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_TrainOpenCV, VClassifySVM)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_Predict, VClassifySVM)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PredictOpenCV, VClassifySVM)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_Train, VClassifyTree)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_TrainOpenCV, VClassifyTree)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_Predict, VClassifyTree)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PredictOpenCV, VClassifyTree)->Unit(benchmark::kMillisecond)->Repetitions(3);

// Peak resident memory since the last reset, in bytes; the reset (Linux's
// clear_refs 5) starts a new peak from the present size, after the freed
// memory of earlier runs went back to the system.
long long peak_bytes(bool reset)
{
    if (reset) {
        // The trim has to come before the reset: pages still held by the allocator would otherwise
        // count in the new starting size and hide part of the next run's growth.
        malloc_trim(0);
        // The temporary stream is closed at the end of this statement, so the reset has reached
        // the kernel before the status is read below.
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label takes up six characters, and stoll skips the blanks after it and stops at the
    // unit. The figure is in kB, so a line giving 2048 kB returns 2,097,152. Without such a line
    // the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// The present size, not the peak: the growing-tree runs subtract it from the later peak.
long long resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

const DataSet& streamed_set()
{
    static const DataSet s = three_classes(streamed_dimensions, streamed, 3);
    return s;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void BM_GrowingTree(benchmark::State& state)
{
    bench::PeerThreads one(1);
    const DataSet& set = streamed_set();
    // The columns are cut out before the loop, so neither the time nor the memory of doing so is
    // charged to the tree.
    std::vector<VArray> columns;
    for (int i = 0; i < streamed; ++i)
        columns.push_back(set.data.inq_col(i));
    const QtMessageHandler previous = qInstallMessageHandler(&quiet);
    // Declared outside the loop, so the folder outlives each tree, which ends with its iteration.
    // It is removed when the function returns, after the cache root has been pointed away from it.
    QTemporaryDir folder;
    VSetCacheRoot(VString(folder.path()));
    long long peak = 0;
    for (auto _ : state) {
        // Reset first, then read the starting size: the peak starts again from the present size,
        // so the later difference is the growth of this run alone.
        peak_bytes(true);
        const long long start = resident_bytes();
        VTreeDiscreteLogReg tree(3, 10000);
        tree.set_caching_directory(VString(folder.path()));
        for (int i = 0; i < streamed; ++i)
            tree.add_data(columns[size_t(i)], unsigned(set.labels.inq(i)));
        benchmark::DoNotOptimize(tree.classify_one(columns[0]));
        // Read while the tree is still alive. Each iteration overwrites the value, so the counter
        // shows the last one.
        peak = peak_bytes(false) - start;
    }
    state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
    // The cache root and message handler are global to the process, so both are set again before
    // later benchmarks run.
    VSetCacheRoot(VString());
    qInstallMessageHandler(previous);
}

void BM_GrowingTreeOpenCV(benchmark::State& state)
{
    bench::PeerThreads one(1);
    const DataSet& set = streamed_set();
    const cv::Mat labels = int_labels(set.labels);
    long long peak = 0;
    for (auto _ : state) {
        peak_bytes(true);
        const long long start = resident_bytes();
        cv::Mat rows;
        // Made after the starting size is read, so the copies count towards the peak: 200,000 x 10
        // values take 16 MB as doubles, freed at the end of the statement, and 8 MB as floats.
        as_rows(set.data).convertTo(rows, CV_32F);
        cv::Ptr<cv::ml::DTrees> tree = cv::ml::DTrees::create();
        tree->setMaxDepth(25);
        // No cross-validation folds, so the tree is grown once and not pruned afterwards.
        tree->setCVFolds(0);
        // A node with fewer than 2000 samples is not split further.
        tree->setMinSampleCount(10000 / 5);
        tree->train(rows, cv::ml::ROW_SAMPLE, labels);
        benchmark::DoNotOptimize(tree->predict(rows.row(0)));
        peak = peak_bytes(false) - start;
    }
    state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_GrowingTree)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GrowingTreeOpenCV)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
