// Histograms beside cv::calcHist and the closest-column search beside
// cv::BFMatcher::knnMatch (squared L2), on the same values.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// 12 million values on 0 .. 255, held as float-exact doubles.
const VArray& histogram_values()
{
    // Filled on the first call and shared from then on. Both histogram benchmarks fetch it before
    // their timed part, so the filling is never timed, and the fixed seed gives each run the same
    // values.
    static const VArray values = [] {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(0.0f, 255.0f);
        VArray v(3000, 4000);
        for (int i = 0; i < v.inq_count(); ++i)
            v.set(i, d(gen));
        return v;
    }();
    return values;
}

// One pass counts all 3000 x 4000 values against 256 centres spaced one apart, 0, 1, .. 255. The
// OpenCV version has to place its bin edges halfway between these centres to count the same thing.
void BM_Histogram256(benchmark::State& state)
{
    const VArray& values = histogram_values();
    VArray centres(1, 256);
    for (int j = 0; j < 256; ++j)
        centres.set(j, j);
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(values.inq_histogram(centres));
    });
}
BENCHMARK(BM_Histogram256)->Unit(benchmark::kMillisecond);

// OpenCV on all its threads (threads 0) or on the number given.
void histogram_opencv(benchmark::State& state, int threads)
{
    const VArray& values = histogram_values();
    cv::Mat m(values.inq_no_rows(), values.inq_no_cols(), CV_32F);
    // Copied by linear index: with 4000 columns, i = 4001 lands in row 1, column 1. A histogram
    // does not depend on order, so only the values themselves have to agree.
    for (int i = 0; i < values.inq_count(); ++i)
        m.at<float>(i / values.inq_no_cols(), i % values.inq_no_cols()) = float(values.inq(i));
    // 256 bins need 257 edges: -1e30, then 0.5, 1.5, .. 254.5, then 1e30. So 7.3 lies between 6.5
    // and 7.5 and counts in bin 7. The outer edges are far off so that the first and last bins
    // take everything beyond their centres. A lower edge belongs to its bin and an upper one does
    // not.
    std::vector<float> edges = {-1e30f};
    for (int j = 0; j < 255; ++j)
        edges.push_back(float(j) + 0.5f);
    edges.push_back(1e30f);
    const int channels[] = {0};
    const int bins[] = {256};
    const float* ranges[] = {edges.data()};
    // OpenCV's thread count is global to the process. It is put back after the timing, or the
    // one-thread run would slow the benchmarks that follow it.
    const int previous = cv::getNumThreads();
    if (threads > 0)
        cv::setNumThreads(threads);
    bench::run_timed(state, [&] {
        cv::Mat hist;
        // The closing false says that the bins are not uniform, so ranges is read as the full list
        // of edges. With true, only a lower and an upper limit would be taken from it. The empty
        // cv::Mat stands for no mask.
        cv::calcHist(&m, 1, channels, cv::Mat(), hist, 1, bins, ranges, false);
        benchmark::DoNotOptimize(hist.data);
    });
    cv::setNumThreads(previous);
}

void BM_Histogram256_OpenCv(benchmark::State& state) { histogram_opencv(state, 0); }
BENCHMARK(BM_Histogram256_OpenCv)->Unit(benchmark::kMillisecond);

void BM_Histogram256_OpenCvOneThread(benchmark::State& state) { histogram_opencv(state, 1); }
BENCHMARK(BM_Histogram256_OpenCvOneThread)->Unit(benchmark::kMillisecond);

constexpr int dim = 128, n_columns = 10000, n_queries = 10000, k = 5;

// The same vectors in the layout each side wants: a column of data is a row of train, and
// queries[q] is row q of query.
struct Columns {
    // Parentheses: cv::Mat's braces would take the sizes as its elements.
    VArray data = VArray(dim, n_columns);
    std::vector<VArray> queries;
    cv::Mat train = cv::Mat(n_columns, dim, CV_32F);
    cv::Mat query = cv::Mat(n_queries, dim, CV_32F);
};

const Columns& columns()
{
    // Each number is drawn once as a float and stored on both sides; widening it to double is
    // exact. Training vectors and queries come from one generator, so changing the order or number
    // of draws changes all that follows.
    static const Columns c = [] {
        Columns s;
        std::mt19937 gen(2);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (int r = 0; r < dim; ++r)
            for (int j = 0; j < n_columns; ++j) {
                const float x = d(gen);
                s.data.set(r, j, x);
                s.train.at<float>(j, r) = x;
            }
        for (int q = 0; q < n_queries; ++q) {
            VArray v(dim, 1);
            for (int r = 0; r < dim; ++r) {
                const float x = d(gen);
                v.set(r, x);
                s.query.at<float>(q, r) = x;
            }
            s.queries.push_back(v);
        }
        return s;
    }();
    return c;
}

void BM_ClosestColumns(benchmark::State& state)
{
    const Columns& c = columns();
    bench::run_timed(state, [&] {
        for (const VArray& q : c.queries)
            benchmark::DoNotOptimize(c.data.inq_closest_column_indices(q, k));
    });
}
// One pass is already 10,000 queries against 10,000 columns, 100 million distances of 128 terms,
// so a single iteration is enough.
BENCHMARK(BM_ClosestColumns)->Unit(benchmark::kMillisecond)->Iterations(1);

// The matcher takes all queries in one call, as floats; the search above
// answers one query of doubles per call, as its callers ask.
void closest_columns_bfmatcher(benchmark::State& state, int threads)
{
    const Columns& c = columns();
    // Squared distances leave out the square root, which does not change which columns are
    // closest.
    cv::BFMatcher matcher(cv::NORM_L2SQR);
    const int previous = cv::getNumThreads();
    if (threads > 0)
        cv::setNumThreads(threads);
    bench::run_timed(state, [&] {
        std::vector<std::vector<cv::DMatch>> matches;
        matcher.knnMatch(c.query, c.train, matches, k);
        benchmark::DoNotOptimize(matches.data());
    });
    cv::setNumThreads(previous);
}

void BM_ClosestColumns_BFMatcher(benchmark::State& state) { closest_columns_bfmatcher(state, 0); }
BENCHMARK(BM_ClosestColumns_BFMatcher)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ClosestColumns_BFMatcherOneThread(benchmark::State& state) { closest_columns_bfmatcher(state, 1); }
BENCHMARK(BM_ClosestColumns_BFMatcherOneThread)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
