// Connected components of a 4000 x 3000 random binary map (density 0.5)
// beside cv::connectedComponents on the same pixels, with OpenCV on all its
// threads and on one.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArrayInt.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

constexpr int rows = 3000, cols = 4000;

// One binary image in two forms: ints for VArrayInt and bytes for OpenCV, which needs an 8-bit
// input.
struct Map {
    VArrayInt labels = VArrayInt(rows, cols);
    cv::Mat mask = cv::Mat(rows, cols, CV_8U);
};

// Built once from a fixed seed, so every run and every benchmark labels the same pixels.
const Map& random_map()
{
    static const Map m = [] {
        Map s;
        std::mt19937 gen(8);
        std::bernoulli_distribution on(0.5);
        int* p = s.labels.inq_data_ptr();
        for (int i = 0; i < rows * cols; ++i) {
            p[i] = on(gen);
            // A matrix that allocates its own memory has no gaps between rows, so the single index
            // i reaches every pixel of the mask.
            s.mask.data[i] = uint8_t(p[i]);
        }
        return s;
    }();
    return m;
}

void BM_ConnectedComponents(benchmark::State& state)
{
    const Map& m = random_map();
    const int neighbourhood = int(state.range(0));
    // Overwritten by each call and reported as a counter, to be set beside OpenCV's count for the
    // same neighbourhood.
    int n = 0;
    bench::run_timed(state, [&] {
        benchmark::DoNotOptimize(m.labels.inq_connected_components(neighbourhood, &n));
    });
    state.counters["components"] = n;
}
BENCHMARK(BM_ConnectedComponents)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Shared body of the two OpenCV benchmarks: threads 0 keeps OpenCV's current thread count, a
// positive number replaces it.
void connected_components_opencv(benchmark::State& state, int threads)
{
    const Map& m = random_map();
    const int neighbourhood = int(state.range(0));
    const int previous = cv::getNumThreads();
    if (threads > 0)
        cv::setNumThreads(threads);
    int n = 0;
    bench::run_timed(state, [&] {
        cv::Mat labels;
        // OpenCV counts the background, label 0, as a label too: a return of 5 means 4 components.
        n = cv::connectedComponents(m.mask, labels, neighbourhood, CV_32S) - 1;
        benchmark::DoNotOptimize(labels.data);
    });
    // The thread count is global to OpenCV, so it is put back for the benchmarks that follow.
    cv::setNumThreads(previous);
    state.counters["components"] = n;
}

void BM_ConnectedComponents_OpenCv(benchmark::State& state) { connected_components_opencv(state, 0); }
BENCHMARK(BM_ConnectedComponents_OpenCv)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ConnectedComponents_OpenCvOneThread(benchmark::State& state) { connected_components_opencv(state, 1); }
BENCHMARK(BM_ConnectedComponents_OpenCvOneThread)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
