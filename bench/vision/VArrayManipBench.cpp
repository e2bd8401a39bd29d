// VArray rearrangement and point-wise functions beside OpenCV on the same
// doubles: transpose, left-right flip, side-by-side joining, rows by mask,
// and log and pow over 12 million elements.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>

using TavikVisionLib::VArray;

namespace {

constexpr int big_rows = 4000, big_cols = 3000;

// Uniform values from lo up to but not including hi, repeatable for a given seed.
VArray random_array(int rows, int cols, unsigned seed, double lo, double hi)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

// One shared input, made on the first call. It is const, so benchmarks that work in place take an
// array of their own.
const VArray& big_a()
{
    static const VArray a = random_array(big_rows, big_cols, 1, -1.0, 1.0);
    return a;
}

const VArray& big_b()
{
    static const VArray b = random_array(big_rows, big_cols, 2, -1.0, 1.0);
    return b;
}

// 12 million positive values for the logarithm and the power.
const VArray& positive()
{
    // The lower bound of 0.001 keeps zero and negative values out, so each logarithm is finite and
    // each fractional power is real.
    static const VArray p = random_array(4000, 3000, 3, 0.001, 100.0);
    return p;
}

// Wraps the array's memory in a matrix header without copying, so the array must outlive the view.
// The const_cast is there because the cv::Mat constructor takes a writable pointer; a view of a
// shared array may only be read.
cv::Mat view(const VArray& a)
{
    return cv::Mat(a.inq_no_rows(), a.inq_no_cols(), CV_64F, const_cast<double*>(a.inq_data_ptr()));
}

// Call it after the timed run, when state.iterations() holds the final count.
void bytes(benchmark::State& state, int64_t per_iteration)
{
    state.SetBytesProcessed(state.iterations() * per_iteration);
}

// 4000 x 3000 doubles of 8 bytes are 96,000,000 bytes. The rates count the size of the result
// once, not reads plus writes.
const int64_t big_bytes = int64_t(big_rows) * big_cols * 8;

void BM_VArrayTranspose(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        VArray t = big_a().inq_transpose();
        benchmark::DoNotOptimize(t.inq_data_ptr());
    });
    bytes(state, big_bytes);
}

void BM_CvTranspose(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const cv::Mat m = view(big_a());
    bench::run_timed(state, [&] {
        // An empty matrix per iteration makes OpenCV allocate the 3000 x 4000 result each time,
        // like the VArray returned above.
        cv::Mat t;
        cv::transpose(m, t);
        benchmark::DoNotOptimize(t.data);
    });
    bytes(state, big_bytes);
}

void BM_VArrayFlipX(benchmark::State& state)
{
    // flip_x changes the array it is called on, so it runs on a local array and not on the shared
    // input.
    VArray a = big_a();
    bench::run_timed(state, [&] {
        a.flip_x();
        benchmark::DoNotOptimize(a.inq_data_ptr());
    });
    bytes(state, big_bytes);
}

void BM_CvFlipInPlace(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    VArray a = big_a();
    cv::Mat m = view(a);
    bench::run_timed(state, [&] {
        // Flip code 1 reverses each row, 1 2 3 becoming 3 2 1. Source and target are the same
        // matrix, so it works in place, and every second iteration restores the original order.
        cv::flip(m, m, 1);
        benchmark::DoNotOptimize(m.data);
    });
    bytes(state, big_bytes);
}

// The counterpart of flip_x that leaves its source alone and returns the mirrored array, so it can
// read the shared input directly.
void BM_VArrayInqFlipX(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        VArray f = big_a().inq_flip_x();
        benchmark::DoNotOptimize(f.inq_data_ptr());
    });
    bytes(state, big_bytes);
}

void BM_CvFlip(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const cv::Mat m = view(big_a());
    bench::run_timed(state, [&] {
        cv::Mat f;
        cv::flip(m, f, 1);
        benchmark::DoNotOptimize(f.data);
    });
    bytes(state, big_bytes);
}

void BM_VArrayConcatRight(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        VArray j = big_a().inq_concat_right(big_b());
        benchmark::DoNotOptimize(j.inq_data_ptr());
    });
    // The joined array is 4000 x 6000, twice the size of one input, hence 192,000,000 bytes per
    // iteration.
    bytes(state, 2 * big_bytes);
}

void BM_CvHconcat(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const cv::Mat a = view(big_a()), b = view(big_b());
    bench::run_timed(state, [&] {
        cv::Mat j;
        cv::hconcat(a, b, j);
        benchmark::DoNotOptimize(j.data);
    });
    bytes(state, 2 * big_bytes);
}

// Every row whose first element is positive: about half, scattered.
VArray row_mask()
{
    // A column of one flag per row, 1.0 to keep the row and 0.0 to skip it. Its sum is therefore
    // the number of rows kept.
    VArray mask(big_rows, 1);
    for (int r = 0; r < big_rows; ++r)
        mask.set(r, big_a().inq(r, 0) > 0.0 ? 1.0 : 0.0);
    return mask;
}

void BM_VArrayRowsByMask(benchmark::State& state)
{
    const VArray mask = row_mask();
    bench::run_timed(state, [&] {
        VArray chosen = big_a().inq_rows(mask);
        benchmark::DoNotOptimize(chosen.inq_data_ptr());
    });
    // Only the kept rows count: 2000 of them would be 2000 x 3000 x 8 = 48,000,000 bytes per
    // iteration.
    bytes(state, int64_t(mask.inq_sum_all()) * big_cols * 8);
}

void BM_CvRowsByMask(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const VArray mask = row_mask();
    const cv::Mat m = view(big_a());
    bench::run_timed(state, [&] {
        int k = 0;
        // A first pass counts the kept rows so that the result can be allocated once at its exact
        // size. A mask of 1 0 1 gives k = 2.
        for (int r = 0; r < big_rows; ++r)
            k += mask.inq(r) != 0.0;
        cv::Mat chosen(k, big_cols, CV_64F);
        int j = 0;
        // The second pass copies the kept rows in order; with 1 0 1, rows 0 and 2 land in rows 0
        // and 1. chosen.row() is a header on chosen's own memory, and as size and type already
        // match, copyTo writes there instead of allocating.
        for (int r = 0; r < big_rows; ++r)
            if (mask.inq(r) != 0.0)
                m.row(r).copyTo(chosen.row(j++));
        benchmark::DoNotOptimize(chosen.data);
    });
    bytes(state, int64_t(mask.inq_sum_all()) * big_cols * 8);
}

void BM_VArrayLog(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        VArray l = positive().inq_log();
        benchmark::DoNotOptimize(l.inq_data_ptr());
    });
    // Logarithm and power report elements per second, 12 million per iteration, because the cost
    // lies in the function and not in moving memory.
    state.SetItemsProcessed(state.iterations() * positive().inq_count());
}

void BM_CvLog(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const cv::Mat m = view(positive());
    bench::run_timed(state, [&] {
        cv::Mat l;
        cv::log(m, l);
        benchmark::DoNotOptimize(l.data);
    });
    state.SetItemsProcessed(state.iterations() * positive().inq_count());
}

void BM_VArrayPow(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        // A fractional exponent rules out the repeated multiplication that cv::pow uses for
        // integer powers, so a general power is measured. The peer below must use the same
        // exponent.
        VArray p = positive().inq_power_pointwise(0.37);
        benchmark::DoNotOptimize(p.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * positive().inq_count());
}

void BM_CvPow(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const cv::Mat m = view(positive());
    bench::run_timed(state, [&] {
        cv::Mat p;
        cv::pow(m, 0.37, p);
        benchmark::DoNotOptimize(p.data);
    });
    state.SetItemsProcessed(state.iterations() * positive().inq_count());
}

}  // namespace


// Each VArray benchmark is registered directly before its OpenCV peer, so the pairs stand together
// in the report.
BENCHMARK(BM_VArrayTranspose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvTranspose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayFlipX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvFlipInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayInqFlipX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvFlip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayConcatRight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvHconcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayRowsByMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvRowsByMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayPow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvPow)->Unit(benchmark::kMillisecond);
