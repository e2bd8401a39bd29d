// The nearest-neighbour classifier beside its engine: closest_class for
// 100,000 5-dimensional queries, one call per query as the segmentation
// asks, against 10,000 training samples of 4 classes (k = 1), and
// cv::ml::KNearest::findNearest called directly on the same samples, once
// per query into a reused result and once for all queries together. The
// class_sum counter shows that every side answers the same classes.
#include "vision/core/array/VArray.h"
#include "vision/learning/classify/VClassifyNearestNeighbour.h"

#include "bench/support/BenchPeer.h"

#include <benchmark/benchmark.h>
#include <opencv2/ml.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int dimensions = 5;
constexpr int training_samples = 10000;
constexpr int queries = 100000;
constexpr int classes = 4;

// One set of samples and queries held twice: as columns of doubles for the classifier, and as rows
// of floats for OpenCV.
struct Search {
    VArray data;    // D x N
    VArray labels;  // 1 x N
    cv::Mat cv_data;    // N x D, float
    cv::Mat cv_labels;  // N x 1, float
    std::vector<VArray> query_columns;
    cv::Mat cv_queries;  // queries x D, float
};

// Values rounded to float, which is what the engine searches in.
const Search& search()
{
    static const Search s = [] {
        Search out;
        std::mt19937 generator(105);
        std::uniform_real_distribution<double> uniform(0.0, 10.0);
        // Both bounds are included, so the labels are 0, 1, 2 and 3. They are drawn independently
        // of the coordinates, so neighbouring samples often differ in class, and a search that
        // found other neighbours would most likely show in class_sum.
        std::uniform_int_distribution<int> label(0, classes - 1);
        out.data.zeros(dimensions, training_samples);
        out.labels.zeros(1, training_samples);
        out.cv_data.create(training_samples, dimensions, CV_32F);
        out.cv_labels.create(training_samples, 1, CV_32F);
        for (int i = 0; i < training_samples; ++i) {
            const int y = label(generator);
            out.labels.set(i, y);
            out.cv_labels.at<float>(i, 0) = float(y);
            for (int j = 0; j < dimensions; ++j) {
                // Rounded before it is stored on either side. Storing the unrounded double in data
                // would let the two sides differ in the last digits.
                const float x = float(uniform(generator));
                out.data.set(j, i, x);
                out.cv_data.at<float>(i, j) = x;
            }
        }
        out.cv_queries.create(queries, dimensions, CV_32F);
        for (int q = 0; q < queries; ++q) {
            VArray column(dimensions, 1);
            for (int j = 0; j < dimensions; ++j) {
                const float x = float(uniform(generator));
                column.set(j, x);
                out.cv_queries.at<float>(q, j) = x;
            }
            out.query_columns.push_back(column);
        }
        return out;
    }();
    return s;
}

void BM_VClassifyNearestNeighbourClosestClass(benchmark::State& state)
{
    bench::same_threads();
    const Search& s = search();
    VClassifyNearestNeighbour classifier;
    // The arrays passed here belong to the static set, so they outlive the classifier whether or
    // not it keeps referring to them. Training stays outside the timed part.
    classifier.train_without_copy(s.data, s.labels, classes);
    long class_sum = 0;
    bench::run_timed(state, [&] {
        // Cleared on every pass, so the counter holds the sum of one pass however many are run.
        // With labels averaging about 1.5, it comes out near 150,000 for 100,000 queries.
        class_sum = 0;
        for (const VArray& column : s.query_columns)
            class_sum += classifier.closest_class(column);
        benchmark::DoNotOptimize(class_sum);
    });
    state.counters["class_sum"] = double(class_sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

// Brute force compares a query with all 10,000 samples, so the answer is exact and not
// approximate. The default k serves predict; findNearest is given its own k by the callers. With
// one neighbour the vote is simply that sample's label.
cv::Ptr<cv::ml::KNearest> trained_engine(const Search& s)
{
    cv::Ptr<cv::ml::KNearest> knn = cv::ml::KNearest::create();
    knn->setDefaultK(1);
    knn->setIsClassifier(true);
    knn->setAlgorithmType(cv::ml::KNearest::BRUTE_FORCE);
    knn->train(s.cv_data, cv::ml::ROW_SAMPLE, s.cv_labels);
    return knn;
}

void BM_OpenCVKNearestFindNearestPerQuery(benchmark::State& state)
{
    bench::same_threads();
    const Search& s = search();
    const cv::Ptr<cv::ml::KNearest> knn = trained_engine(s);
    cv::Mat result;
    long class_sum = 0;
    bench::run_timed(state, [&] {
        class_sum = 0;
        for (int q = 0; q < queries; ++q) {
            // row(q) is a header on the existing row and copies no values; what this loop adds
            // over the single call below is the cost of 100,000 separate calls.
            knn->findNearest(s.cv_queries.row(q), 1, result);
            // The class comes back as a float; whole numbers this small are held exactly, so the
            // cast loses nothing.
            class_sum += int(result.at<float>(0, 0));
        }
        benchmark::DoNotOptimize(class_sum);
    });
    state.counters["class_sum"] = double(class_sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

void BM_OpenCVKNearestFindNearestAllQueries(benchmark::State& state)
{
    bench::same_threads();
    const Search& s = search();
    const cv::Ptr<cv::ml::KNearest> knn = trained_engine(s);
    cv::Mat results;
    long class_sum = 0;
    bench::run_timed(state, [&] {
        // One call fills a row of results per query. The summing stays inside the timed part
        // because the per-query versions also sum as they go.
        knn->findNearest(s.cv_queries, 1, results);
        class_sum = 0;
        for (int q = 0; q < queries; ++q)
            class_sum += int(results.at<float>(q, 0));
        benchmark::DoNotOptimize(class_sum);
    });
    state.counters["class_sum"] = double(class_sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * queries);
}

}  // namespace

// Wall-clock time is what counts here: by default the library goes by the CPU time of the main
// thread, which would miss work done on other threads.
BENCHMARK(BM_VClassifyNearestNeighbourClosestClass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpenCVKNearestFindNearestPerQuery)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpenCVKNearestFindNearestAllQueries)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
