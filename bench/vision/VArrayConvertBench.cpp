// VArray conversions of a 24-megapixel picture beside OpenCV on the same
// pixels: a BGRA pixel map to a three-layer array and back, and an 8-bit
// three-channel matrix to an array and back.
#include "vision/core/array/VArray.h"

#include "bench/support/BenchPeer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <random>

using TavikVisionLib::VArray;

namespace {

// 6000 x 4000 gives 24,000,000 pixels, the item count of one iteration in each benchmark here. An
// iteration of 50 ms is thus reported as 480 million items per second.
constexpr int width = 6000;
constexpr int height = 4000;

// Random pixels made on the first call and kept for the rest of the run, so the benchmarks all
// convert the same picture. Callers get a const reference and must not write through it.
const cv::Mat& bgra_picture()
{
    static const cv::Mat m = [] {
        cv::Mat p(height, width, CV_8UC4);
        // The upper bound of cv::randu is exclusive, so 256 yields bytes from 0 to 255. Alpha is
        // random as well.
        cv::randu(p, cv::Scalar::all(0), cv::Scalar::all(256));
        return p;
    }();
    return m;
}

// The same picture as a pixel map, also built once, so that both libraries start from equal bytes.
const ZGeneralPixelMap& bgra_map()
{
    static const std::unique_ptr<ZGeneralPixelMap> map = [] {
        auto m = std::make_unique<ZGeneralPixelMap>(width, height, bgra8);
        // Copied row by row through each side's own row pointer, which needs no assumption about
        // padding between rows. A row is 6000 x 4 = 24,000 bytes.
        for (int y = 0; y < height; ++y)
            std::memcpy(m->inq_row(y), bgra_picture().ptr(y), size_t(width) * 4);
        return m;
    }();
    return *map;
}

void BM_VArrayFromBgraMap(benchmark::State& state)
{
    bench::run_timed(state, [&] {
        VArray a(bgra_map(), true);
        benchmark::DoNotOptimize(a.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvBgraToDoubles(benchmark::State& state)
{
    // One thread on both sides: the conversions run on one thread too.
    const bench::PeerThreads serial(1);
    // Declared outside the timed body, so OpenCV reuses both buffers once they have the right size
    // and type.
    cv::Mat bgr, doubles;
    bench::run_timed(state, [&] {
        // Alpha is dropped first because convertTo keeps the channel count; the doubles then match
        // the three layers of the VArray.
        cv::cvtColor(bgra_picture(), bgr, cv::COLOR_BGRA2BGR);
        bgr.convertTo(doubles, CV_64F);
        benchmark::DoNotOptimize(doubles.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_VArrayToBgraMap(benchmark::State& state)
{
    // Built before the timing starts, so only the way back to a pixel map is measured.
    const VArray a(bgra_map(), true);
    bench::run_timed(state, [&] {
        // The call hands back a raw pointer that the caller owns. The unique_ptr frees the map at
        // the end of each iteration, so the release is part of the timed work and maps do not pile
        // up.
        std::unique_ptr<ZGeneralPixelMap> map(a.to_new_z_general_pixel_map(false));
        benchmark::DoNotOptimize(map->inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvDoublesToBgra(benchmark::State& state)
{
    // One thread on both sides: the conversions run on one thread too.
    const bench::PeerThreads serial(1);
    cv::Mat bgr, doubles, bgra;
    cv::cvtColor(bgra_picture(), bgr, cv::COLOR_BGRA2BGR);
    bgr.convertTo(doubles, CV_64F);
    bench::run_timed(state, [&] {
        // convertTo rounds and saturates to 0 .. 255. The doubles came from bytes, so they convert
        // back exactly and bgr gets the values it held before.
        doubles.convertTo(bgr, CV_8U);
        // This conversion appends a fourth channel of 255, so the random alpha of the source
        // picture does not come back.
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        benchmark::DoNotOptimize(bgra.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// The three-channel matrix is prepared outside the timing, leaving only the VArray constructor to
// measure.
void BM_VArrayFromMat8UC3(benchmark::State& state)
{
    cv::Mat bgr;
    cv::cvtColor(bgra_picture(), bgr, cv::COLOR_BGRA2BGR);
    bench::run_timed(state, [&] {
        VArray a(bgr);
        benchmark::DoNotOptimize(a.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvMat8UC3ToDoubles(benchmark::State& state)
{
    // One thread on both sides: the conversions run on one thread too.
    const bench::PeerThreads serial(1);
    cv::Mat bgr, doubles;
    cv::cvtColor(bgra_picture(), bgr, cv::COLOR_BGRA2BGR);
    bench::run_timed(state, [&] {
        // No channel has to be dropped here, so the peer is a single widening pass over 72 million
        // values.
        bgr.convertTo(doubles, CV_64F);
        benchmark::DoNotOptimize(doubles.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_VArrayToMat8UC3(benchmark::State& state)
{
    cv::Mat bgr;
    cv::cvtColor(bgra_picture(), bgr, cv::COLOR_BGRA2BGR);
    const VArray a(bgr);
    bench::run_timed(state, [&] {
        // The returned matrix is a new object in each iteration and is destroyed inside the timed
        // body.
        cv::Mat back = a.to_cv_mat_uchar();
        benchmark::DoNotOptimize(back.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvDoublesToMat8UC3(benchmark::State& state)
{
    // One thread on both sides: the conversions run on one thread too.
    const bench::PeerThreads serial(1);
    cv::Mat bgr, doubles, back;
    cv::cvtColor(bgra_picture(), bgr, cv::COLOR_BGRA2BGR);
    bgr.convertTo(doubles, CV_64F);
    bench::run_timed(state, [&] {
        doubles.convertTo(back, CV_8U);
        benchmark::DoNotOptimize(back.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

}  // namespace

// UseRealTime bases the iteration count and the rates on wall-clock time instead of the main
// thread's CPU time.
BENCHMARK(BM_VArrayFromBgraMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvBgraToDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VArrayToBgraMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDoublesToBgra)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VArrayFromMat8UC3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvMat8UC3ToDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VArrayToMat8UC3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDoublesToMat8UC3)->Unit(benchmark::kMillisecond)->UseRealTime();
