// Speed of the colour Gaussians of NeighbourhoodFilter on a 6000 x 4000
// picture beside cv::GaussianBlur with the same sigma on the same pixels.
//
// The filters are not the same arithmetic: ours have 2 ceil(sigma) + 1 taps
// of 32-bit integer weights, cut windows at the edges and a truncating
// division per sample; OpenCV's 8-bit path has about 6 sigma + 1 taps of
// 16-bit fixed-point weights with mirrored edges, and its 16-bit path works
// in floats. Our filters run on the caller's thread alone, so OpenCV is
// measured both with one thread (argument 1) and with its default pool
// (argument 0).
#include "bench/support/BenchPeer.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;

void fill_noise(ZGeneralPixelMap& m)
{
    std::mt19937 gen(7);
    const size_t row_bytes = static_cast<size_t>(m.inq_width()) * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y) {
        uint8_t* row = m.inq_row(y);
        for (size_t i = 0; i < row_bytes; i += 4) {
            const uint32_t v = gen();
            std::memcpy(row + i, &v, 4);
        }
    }
}

cv::Mat mat_of(ZGeneralPixelMap& m, int cv_type)
{
    return cv::Mat(m.inq_height(), m.inq_width(), cv_type, m.inq_data(), static_cast<size_t>(m.inq_row_stride()));
}

double sigma_of(const benchmark::State& state)
{
    return static_cast<double>(state.range(0)) / 10.0;
}

void set_pixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// In place: the timing of the integer passes does not depend on the values,
// so the map is not refreshed between iterations.
void BM_ColourBlur(benchmark::State& state, int type)
{
    ZGeneralPixelMap m(width, height, type);
    fill_noise(m);
    ColourNeighbourhoodFilter f(&m);
    const double sigma = sigma_of(state);
    bench::run_timed(state, [&] {
        f.colour_blur(sigma);
        benchmark::DoNotOptimize(m.inq_data());
    });
    set_pixels(state);
}

// The sky model's use: the level of a 6000 x 4000 photo at most 3000 wide,
// sigma = its height / 100.
void BM_AlphaMaskedBlur(benchmark::State& state, int type)
{
    ZGeneralPixelMap m(width / 2, height / 2, type);
    fill_noise(m);
    ColourNeighbourhoodFilter f(&m);
    const double sigma = sigma_of(state);
    bench::run_timed(state, [&] {
        f.alpha_masked_blur(sigma);
        benchmark::DoNotOptimize(m.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width / 2) * (height / 2));
}

// Argument 1: sigma x 10; argument 2: OpenCV threads (0 = its default).
void BM_OpenCVGaussianBlur(benchmark::State& state, int type)
{
    ZGeneralPixelMap source(width, height, type);
    ZGeneralPixelMap destination(width, height, type);
    fill_noise(source);
    const int cv_type = type == bgra16 ? CV_16UC4 : CV_8UC4;
    cv::Mat s = mat_of(source, cv_type);
    cv::Mat d = mat_of(destination, cv_type);
    const int threads_before = cv::getNumThreads();
    if (state.range(1) > 0)
        cv::setNumThreads(static_cast<int>(state.range(1)));
    const double sigma = sigma_of(state);
    bench::run_timed(state, [&] {
        cv::GaussianBlur(s, d, cv::Size(0, 0), sigma);
        benchmark::DoNotOptimize(d.data);
    });
    cv::setNumThreads(threads_before);
    set_pixels(state);
}

} // namespace

BENCHMARK_CAPTURE(BM_ColourBlur, bgra8, int(bgra8))->Arg(10)->Arg(25)->Arg(50)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCVGaussianBlur, bgra8, int(bgra8))
    ->ArgsProduct({{10, 25, 50, 160}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColourBlur, bgra16, int(bgra16))
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCVGaussianBlur, bgra16, int(bgra16))
    ->ArgsProduct({{10, 25, 50, 160}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AlphaMaskedBlur, bgra8, int(bgra8))->Arg(200)->Unit(benchmark::kMillisecond);
