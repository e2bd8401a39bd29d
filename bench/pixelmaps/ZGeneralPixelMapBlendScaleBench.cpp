// Resampling, box reduction, turning and blending of ZGeneralPixelMap on a
// 6000 x 4000 bgra8 picture, beside the nearest OpenCV operation on the same
// pixels:
// - resample_from reducing (mip level, then nearest neighbour) beside
//   cv::resize INTER_AREA, and magnifying (bilinear triangles) beside
//   INTER_LINEAR;
// - reduce_box by 2 beside INTER_AREA by 2 (both exact box averages);
// - rotate and flip_vertical beside cv::rotate and cv::flip (these allocate a
//   new block each time, as the map's turn does);
// - blend_area beside cv::addWeighted (a fixed weight, where blend_area
//   weighs every pixel by its own alpha) and beside cv::blendLinear with
//   per-pixel weights from the source alpha.
// OMP_NUM_THREADS sets the threads of both sides.
// The results are not bit-for-bit the same: the pixel maps round as the
// program always has; OpenCV rounds to nearest.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstring>
#include <random>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;

void fill_noise(ZGeneralPixelMap& m, unsigned seed)
{
    std::mt19937 gen(seed);
    const size_t row_bytes = static_cast<size_t>(m.inq_width()) * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y) {
        uint8_t* row = m.inq_row(y);
        for (size_t i = 0; i + 4 <= row_bytes; i += 4) {
            const uint32_t v = gen();
            std::memcpy(row + i, &v, 4);
        }
    }
}

// OpenCV gets as many threads as the pixel maps' OpenMP loops (set both with
// OMP_NUM_THREADS), so that the figures compare kernels, not thread counts.
void match_threads()
{
    cv::setNumThreads(omp_get_max_threads());
}

cv::Mat mat_of(ZGeneralPixelMap& m)
{
    return cv::Mat(m.inq_height(), m.inq_width(), CV_8UC4, m.inq_data(), static_cast<size_t>(m.inq_row_stride()));
}

void set_pixels(benchmark::State& state, int64_t pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

// ---- Resampling ----------------------------------------------------------------------------

void BM_PixelMap_ResampleReduce(benchmark::State& state)
{
    const int divisor = static_cast<int>(state.range(0));
    ZGeneralPixelMap source(width, height, bgra8);
    fill_noise(source, 1);
    ZGeneralPixelMap destination(width / divisor, height / divisor, bgra8);
    destination.clear(); // first touch outside the timing
    bench::run_timed(state, [&] {
        destination.resample_from(&source);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_OpenCV_ResizeArea(benchmark::State& state)
{
    match_threads();
    const int divisor = static_cast<int>(state.range(0));
    ZGeneralPixelMap source(width, height, bgra8);
    fill_noise(source, 1);
    ZGeneralPixelMap destination(width / divisor, height / divisor, bgra8);
    destination.clear(); // first touch outside the timing
    const cv::Mat s = mat_of(source);
    cv::Mat d = mat_of(destination);
    bench::run_timed(state, [&] {
        cv::resize(s, d, d.size(), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_PixelMap_ResampleMagnify(benchmark::State& state)
{
    ZGeneralPixelMap source(width / 2, height / 2, bgra8);
    fill_noise(source, 2);
    ZGeneralPixelMap destination(width, height, bgra8);
    destination.clear(); // first touch outside the timing
    bench::run_timed(state, [&] {
        destination.resample_from(&source);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_OpenCV_ResizeLinear(benchmark::State& state)
{
    match_threads();
    ZGeneralPixelMap source(width / 2, height / 2, bgra8);
    fill_noise(source, 2);
    ZGeneralPixelMap destination(width, height, bgra8);
    destination.clear(); // first touch outside the timing
    const cv::Mat s = mat_of(source);
    cv::Mat d = mat_of(destination);
    bench::run_timed(state, [&] {
        cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

// ---- Box reduction ---------------------------------------------------------------------------

void BM_PixelMap_ReduceBox2(benchmark::State& state)
{
    ZGeneralPixelMap source(width, height, bgra8);
    fill_noise(source, 3);
    ZGeneralPixelMap destination(width / 2, height / 2, bgra8);
    destination.clear(); // first touch outside the timing
    bench::run_timed(state, [&] {
        destination.reduce_box_with_alpha(source, source.inq_rect(), 2);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

// ---- Turning ------------------------------------------------------------------------------------

void BM_PixelMap_Rotate(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    ZGeneralPixelMap map(width, height, bgra8);
    fill_noise(map, 4);
    bench::run_timed(state, [&] {
        map.rotate(mode);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_OpenCV_Rotate(benchmark::State& state)
{
    match_threads();
    const int mode = static_cast<int>(state.range(0));
    const int code = mode == 0 ? cv::ROTATE_90_COUNTERCLOCKWISE
                               : (mode == 1 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_180);
    ZGeneralPixelMap map(width, height, bgra8);
    fill_noise(map, 4);
    cv::Mat m = mat_of(map).clone();
    bench::run_timed(state, [&] {
        cv::Mat turned;
        cv::rotate(m, turned, code);
        m = turned;
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_PixelMap_FlipVertical(benchmark::State& state)
{
    ZGeneralPixelMap map(width, height, bgra8);
    fill_noise(map, 5);
    bench::run_timed(state, [&] {
        map.flip_vertical();
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_OpenCV_FlipVertical(benchmark::State& state)
{
    match_threads();
    ZGeneralPixelMap map(width, height, bgra8);
    fill_noise(map, 5);
    cv::Mat m = mat_of(map);
    bench::run_timed(state, [&] {
        cv::flip(m, m, 0);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

// ---- Blending -----------------------------------------------------------------------------------

void BM_PixelMap_BlendArea(benchmark::State& state)
{
    const double weight = static_cast<double>(state.range(0)) / 256.0;
    ZGeneralPixelMap source(width, height, bgra8);
    ZGeneralPixelMap destination(width, height, bgra8);
    fill_noise(source, 6);
    fill_noise(destination, 7);
    bench::run_timed(state, [&] {
        destination.blend_area(source, source.inq_rect(), ZIntPoint(0, 0), weight);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

void BM_OpenCV_AddWeighted(benchmark::State& state)
{
    match_threads();
    ZGeneralPixelMap source(width, height, bgra8);
    ZGeneralPixelMap destination(width, height, bgra8);
    fill_noise(source, 6);
    fill_noise(destination, 7);
    const cv::Mat s = mat_of(source);
    cv::Mat d = mat_of(destination);
    bench::run_timed(state, [&] {
        cv::addWeighted(s, 0.5, d, 0.5, 0.0, d);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

// Per-pixel alpha compositing in OpenCV: cv::blendLinear with the weights
// A / 255 and 1 - A / 255 of every pixel, made once outside the timing.
void BM_OpenCV_BlendLinear(benchmark::State& state)
{
    match_threads();
    ZGeneralPixelMap source(width, height, bgra8);
    ZGeneralPixelMap destination(width, height, bgra8);
    fill_noise(source, 6);
    fill_noise(destination, 7);
    const cv::Mat s = mat_of(source);
    cv::Mat d = mat_of(destination);
    cv::Mat alpha, weights, inverse;
    cv::extractChannel(s, alpha, 3);
    alpha.convertTo(weights, CV_32F, 1.0 / 255.0);
    inverse = 1.0 - weights;
    bench::run_timed(state, [&] {
        cv::blendLinear(s, d, weights, inverse, d);
        benchmark::ClobberMemory();
    });
    set_pixels(state, int64_t(width) * height);
}

} // namespace

BENCHMARK(BM_PixelMap_ResampleReduce)->Arg(2)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_ResizeArea)->Arg(2)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMap_ResampleMagnify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_ResizeLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMap_ReduceBox2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMap_Rotate)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_Rotate)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMap_FlipVertical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_FlipVertical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMap_BlendArea)->Arg(256)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_AddWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_BlendLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
