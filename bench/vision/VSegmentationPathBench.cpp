// The segmentation's hot path beside plain peers: same-size convolution of a
// 4000 x 3000 array with a 5 x 5 kernel against cv::filter2D on CV_64F (both
// on one thread); describing the 350 superpixels of a 640 x 400 image with
// the tests' segment descriptor on one thread and on the worker count; and
// the least-cost labelling of a chain of 1,000 variables with 256 states
// against a plain dynamic-programming loop over the same shared table.
#include "vision/framework/filtering/VConvolve2D.h"
#include "vision/framework/inference/VInferChain.h"
#include "vision/segmentation/VSegmentation.h"

#include "tests/vision/framework/families/TestSegmentDescriptor.h"

#include "vision/core/array/VArray.h"

#include "bench/support/BenchPeer.h"
#include "foundation/system/ZProcessor.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Each comparison takes its input from a function-local static that is filled from a fixed seed on
// first use, so both sides of a pair read the same values. A benchmark fetches that input,
// prepares what its side needs and hands the repeated work to bench::run_timed as a lambda.
// Results pass through benchmark::DoNotOptimize, which keeps the compiler from dropping work whose
// output is not read.
constexpr int conv_rows = 3000, conv_cols = 4000;
constexpr int sp_rows = 400, sp_cols = 640, sp_across = 25, sp_down = 14;  // 350 superpixels
constexpr int chain_variables = 1000, chain_states = 256;

VArray random_array(int rows, int cols, int layers, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> value(0.0, 255.0);
    VArray a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, value(gen));
    return a;
}

const VArray& conv_input()
{
    static const VArray a = random_array(conv_rows, conv_cols, 1, 1);
    return a;
}

const VArray& conv_kernel()
{
    static const VArray k = random_array(5, 5, 1, 2);
    return k;
}

void BM_VConvolve2D_5x5(benchmark::State& state)
{
    const VArray& input = conv_input();
    VArray out = VArray::zeros_array(conv_rows, conv_cols, 1);
    bench::run_timed(state, [&] {
        VConvolve2D(input, conv_kernel(), out);
        benchmark::DoNotOptimize(out.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(conv_rows) * conv_cols);
}

void BM_OpenCVFilter2D_5x5_CV64F(benchmark::State& state)
{
    bench::PeerThreads one(1);
    // The cv::Mat is a view of the VArray's buffer, read as packed rows of doubles, so the static
    // input must outlive it. The const_cast is needed because this constructor takes a non-const
    // pointer.
    const cv::Mat input(conv_rows, conv_cols, CV_64F, const_cast<double*>(conv_input().inq_data_ptr()));
    cv::Mat kernel(5, 5, CV_64F, const_cast<double*>(conv_kernel().inq_data_ptr()));
    cv::Mat flipped;
    // filter2D computes a correlation, so the kernel is turned by 180 degrees to get a
    // convolution: flip code -1 reverses both axes, and element (0, 0) moves to (4, 4). The anchor
    // (2, 2) is the centre of the 5 x 5 kernel and stays put under the flip.
    cv::flip(kernel, flipped, -1);
    cv::Mat out(conv_rows, conv_cols, CV_64F);
    bench::run_timed(state, [&] {
        cv::filter2D(input, out, CV_64F, flipped, cv::Point(2, 2), 0.0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(conv_rows) * conv_cols);
}

struct SuperpixelScene {
    VArray image;
    VSegmentation superpixels;
};

const SuperpixelScene& superpixel_scene()
{
    static const SuperpixelScene s = [] {
        SuperpixelScene out;
        out.image = random_array(sp_rows, sp_cols, 3, 3);
        VArrayInt map(sp_rows, sp_cols);
        // Integer division cuts the image into 14 bands of 25 cells, labelled row by row from 0.
        // Pixel (399, 639) gets 399 * 14 / 400 = 13 and 639 * 25 / 640 = 24, so 13 * 25 + 24 =
        // 349, the last label. The product must come before the division: sp_down / sp_rows alone
        // would be 0.
        for (int r = 0; r < sp_rows; ++r)
            for (int c = 0; c < sp_cols; ++c)
                map.set(r, c, (r * sp_down / sp_rows) * sp_across + c * sp_across / sp_cols);
        out.superpixels = VSegmentation(map);
        return out;
    }();
    return s;
}

void describe_superpixels(benchmark::State& state, bool one_thread)
{
    const SuperpixelScene& s = superpixel_scene();
    // The OpenMP limit outlives this function, so it is saved here and put back after the timing;
    // otherwise the one-thread run would leave later benchmarks without active parallel regions.
    const int levels = omp_get_max_active_levels();
    if (one_thread)
        omp_set_max_active_levels(0);  // the loop's parallel region keeps one thread
    TestSegmentDescriptor descriptor;
    VArray columns;
    bench::run_timed(state, [&] {
        columns = descriptor.inq_descriptor_superpixel_map(s.image, s.superpixels);
        benchmark::DoNotOptimize(columns.inq_data_ptr());
    });
    omp_set_max_active_levels(levels);
    state.counters["threads"] = one_thread ? 1 : inq_worker_count();
    state.SetItemsProcessed(state.iterations() * int64_t(s.superpixels.inq_no_segments()));
}

void BM_SegmentDescriptors350_OneThread(benchmark::State& state) { describe_superpixels(state, true); }
void BM_SegmentDescriptors350_Workers(benchmark::State& state) { describe_superpixels(state, false); }

struct ChainCosts {
    VArray unary;                 // states x variables
    std::vector<double> shared;   // state2 x states + state1
};

const ChainCosts& chain_costs()
{
    static const ChainCosts c = [] {
        ChainCosts out;
        out.unary = random_array(chain_states, chain_variables, 1, 4);
        out.shared.resize(size_t(chain_states) * chain_states);
        // The cost grows linearly with the state difference: s1 = 3 and s2 = 7 cost 0.5 * 4 = 2.0,
        // stored at 7 * 256 + 3 = 1795. As s1 varies fastest, the plain loop scans the
        // predecessors of one state in consecutive memory.
        for (int s2 = 0; s2 < chain_states; ++s2)
            for (int s1 = 0; s1 < chain_states; ++s1)
                out.shared[size_t(s2) * chain_states + s1] = 0.5 * std::abs(s1 - s2);
        return out;
    }();
    return c;
}

void BM_VInferChainMap_1000x256(benchmark::State& state)
{
    const ChainCosts& c = chain_costs();
    VInferChain chain(c.unary);
    for (int s2 = 0; s2 < chain_states; ++s2)
        for (int s1 = 0; s1 < chain_states; ++s1)
            chain.set_pairwise_cost(unsigned(s1), unsigned(s2), c.shared[size_t(s2) * chain_states + s1]);
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(chain.infer_map()); });
    state.SetItemsProcessed(state.iterations() * int64_t(chain_variables));
}

// The textbook recursion over the same table, with the same tie rule.
void BM_PlainChainDP_1000x256(benchmark::State& state)
{
    const ChainCosts& c = chain_costs();
    const int n = chain_variables, states = chain_states;
    std::vector<double> unary(size_t(n) * states);
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < states; ++s)
            unary[size_t(i) * states + s] = c.unary.inq(s, i);
    std::vector<int> back(static_cast<size_t>(n - 1) * states), path(static_cast<size_t>(n));
    std::vector<double> prev(static_cast<size_t>(states)), cur(static_cast<size_t>(states));
    bench::run_timed(state, [&] {
        for (int s = 0; s < states; ++s)
            prev[size_t(s)] = unary[size_t(s)];
        for (int i = 1; i < n; ++i) {
            for (int j = 0; j < states; ++j) {
                const double* column = c.shared.data() + size_t(j) * states;
                double best = column[0] + prev[0];
                int arg = 0;
                for (int k = 1; k < states; ++k) {
                    const double v = column[k] + prev[size_t(k)];
                    // The strict comparison keeps the lowest predecessor index among equal costs.
                    if (v < best) {
                        best = v;
                        arg = k;
                    }
                }
                cur[size_t(j)] = unary[size_t(i) * states + j] + best;
                back[size_t(i - 1) * states + j] = arg;
            }
            // After the swap prev holds the best costs ending at variable i, and cur is an old
            // buffer that the next round overwrites in full. The last variable's totals therefore
            // end up in prev, which each timed pass must refill at its start.
            prev.swap(cur);
        }
        int last = 0;
        for (int s = 1; s < states; ++s)
            if (prev[size_t(s)] < prev[size_t(last)])
                last = s;
        path[size_t(n - 1)] = last;
        // Row i of back was written for variable i + 1, so it is indexed with the state already
        // chosen there and gives the state of variable i; the walk has to run from the end to the
        // start.
        for (int i = n - 2; i >= 0; --i)
            path[size_t(i)] = back[size_t(i) * states + path[size_t(i + 1)]];
        benchmark::DoNotOptimize(path.data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(chain_variables));
}

}  // namespace

BENCHMARK(BM_VConvolve2D_5x5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVFilter2D_5x5_CV64F)->Unit(benchmark::kMillisecond);
// Wall time is used because the calling thread's CPU time would leave out work done by other
// OpenMP threads.
BENCHMARK(BM_SegmentDescriptors350_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentDescriptors350_Workers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VInferChainMap_1000x256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainChainDP_1000x256)->Unit(benchmark::kMillisecond);
