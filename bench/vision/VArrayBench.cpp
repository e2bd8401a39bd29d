// VArray arithmetic beside Eigen and OpenCV on the same doubles, one thread.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>

using TavikVisionLib::VArray;

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Fills the array in index order from a generator seeded by the caller, so equal arguments give
// equal contents. Both sides of a comparison use seeds 1 and 2 and so work on the same numbers.
VArray random_array(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

void BM_VArrayProduct(benchmark::State& state)
{
    const int n = int(state.range(0));
    const VArray a = random_array(n, n, 1), b = random_array(n, n, 2);
    bench::run_timed(state, [&] {
        VArray p = a * b;
        benchmark::DoNotOptimize(p.inq_data_ptr());
    });
    // An item is one multiply-add of the plain n x n x n product: n = 512 counts 134,217,728 per
    // iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}

void BM_EigenProduct(benchmark::State& state)
{
    const int n = int(state.range(0));
    Eigen::setNbThreads(1);
    const VArray a = random_array(n, n, 1), b = random_array(n, n, 2);
    // The maps read the VArrays' own memory as row-major n x n matrices without a copy, so a and b
    // must outlive them.
    Eigen::Map<const RowMatrix> ea(a.inq_data_ptr(), n, n), eb(b.inq_data_ptr(), n, n);
    bench::run_timed(state, [&] {
        RowMatrix p = ea * eb;
        benchmark::DoNotOptimize(p.data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}

void BM_VArraySum(benchmark::State& state)
{
    const VArray a = random_array(4000, 3000, 1), b = random_array(4000, 3000, 2);
    bench::run_timed(state, [&] {
        VArray c = a + b;
        benchmark::DoNotOptimize(c.inq_data_ptr());
    });
    // 24 bytes per element: two doubles read and one written, 288,000,000 bytes for the 12 million
    // elements.
    state.SetBytesProcessed(state.iterations() * int64_t(a.inq_count()) * 24);
}

void BM_OpenCvAdd(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    // Not const, because the cv::Mat constructor below takes a pointer to writable memory.
    VArray a = random_array(4000, 3000, 1), b = random_array(4000, 3000, 2);
    const cv::Mat ma(4000, 3000, CV_64F, a.inq_data_ptr()), mb(4000, 3000, CV_64F, b.inq_data_ptr());
    bench::run_timed(state, [&] {
        // An empty c in each iteration makes cv::add allocate its result, as the sum above builds
        // a new VArray.
        cv::Mat c;
        cv::add(ma, mb, c);
        benchmark::DoNotOptimize(c.data);
    });
    state.SetBytesProcessed(state.iterations() * int64_t(a.inq_count()) * 24);
}

// The result is carried from one iteration to the next: an element 0.5 with 0.25 in b is 1.0 after
// two iterations. The values drift but the number of additions stays the same.
void BM_VArraySumInPlace(benchmark::State& state)
{
    VArray a = random_array(4000, 3000, 1);
    const VArray b = random_array(4000, 3000, 2);
    bench::run_timed(state, [&] {
        a += b;
        benchmark::DoNotOptimize(a.inq_data_ptr());
    });
    state.SetBytesProcessed(state.iterations() * int64_t(a.inq_count()) * 24);
}

void BM_OpenCvAddInPlace(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    VArray a = random_array(4000, 3000, 1), b = random_array(4000, 3000, 2);
    cv::Mat ma(4000, 3000, CV_64F, a.inq_data_ptr());
    const cv::Mat mb(4000, 3000, CV_64F, b.inq_data_ptr());
    bench::run_timed(state, [&] {
        // ma already has the size and type of the result, so cv::add writes into a's memory and
        // allocates nothing.
        cv::add(ma, mb, ma);
        benchmark::DoNotOptimize(ma.data);
    });
    state.SetBytesProcessed(state.iterations() * int64_t(a.inq_count()) * 24);
}

}  // namespace

// Doubling n from 512 to 1024 multiplies the item count by eight, so compare the two sizes by
// their item rate rather than by their time.
BENCHMARK(BM_VArrayProduct)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenProduct)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArraySum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArraySumInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvAddInPlace)->Unit(benchmark::kMillisecond);
