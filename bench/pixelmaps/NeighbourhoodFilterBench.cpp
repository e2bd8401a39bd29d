// The separable grey Gaussian of NeighbourhoodFilter on a 6000 x 4000 map
// (a normal camera frame), beside cv::GaussianBlur with the same sigma on the
// same pixels. The sigmas are the callers': 1.5 (the smart brush's 8-bit
// masks), 16 (the sky model's mask) and 48 (the relighting renderer's 16-bit
// maps).
//
// The two do not compute the same thing. The filter's weights are
// exp(-1.5 k^2 / sigma^2), a Gaussian of standard deviation sigma / sqrt(3),
// cut at R = ceil(sigma), with 32-bit integer sums and, from R = 32 on, only
// every (R div 16)-th tap; OpenCV's kernel is a true Gaussian of standard
// deviation sigma reaching 3 sigma (8-bit) or 4 sigma (16-bit). So OpenCV
// is also run with sigma / sqrt(3), the same amount of smoothing.
//
// The filter runs on the caller's thread; OpenCV is measured on one thread
// and on its default pool.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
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
            std::memcpy(row + i, &v, std::min<size_t>(4, row_bytes - i));
        }
    }
}

cv::Mat mat_of(ZGeneralPixelMap& m, int cv_type)
{
    return cv::Mat(m.inq_height(), m.inq_width(), cv_type, m.inq_data(), static_cast<size_t>(m.inq_row_stride()));
}

void set_pixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// The blur works in place; its cost does not depend on the values, so the
// map is simply blurred again on each iteration.
void BM_NeighbourhoodFilter_GaussianBlur(benchmark::State& state, int type, double sigma)
{
    ZGeneralPixelMap m(width, height, type);
    fill_noise(m);
    NeighbourhoodFilter filter(&m);
    bench::run_timed(state, [&] {
        filter.gaussian_blur(sigma);
        benchmark::DoNotOptimize(m.inq_data());
    });
    set_pixels(state);
}

// threads 1: OpenCV on the calling thread alone; 0: on as many threads as
// the program's workers.
void BM_OpenCV_GaussianBlur(benchmark::State& state, int type, double sigma, int threads)
{
    ZGeneralPixelMap src(width, height, type);
    ZGeneralPixelMap dst(width, height, type);
    fill_noise(src);
    const int cv_type = type == grey8 ? CV_8UC1 : CV_16UC1;
    cv::Mat s = mat_of(src, cv_type);
    cv::Mat d = mat_of(dst, cv_type);
    const bench::PeerThreads peer(threads == 1 ? 1 : bench::same_threads());
    bench::run_timed(state, [&] {
        cv::GaussianBlur(s, d, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(d.data);
    });
    set_pixels(state);
}

const double sqrt3 = std::sqrt(3.0);

} // namespace

BENCHMARK_CAPTURE(BM_NeighbourhoodFilter_GaussianBlur, grey8_sigma1_5, grey8, 1.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey8_sigma1_5_1thread, grey8, 1.5, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey8_sigma1_5_pool, grey8, 1.5, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey8_sigma1_5_over_sqrt3_1thread, grey8, 1.5 / sqrt3, 1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_NeighbourhoodFilter_GaussianBlur, grey8_sigma16, grey8, 16.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey8_sigma16_1thread, grey8, 16.0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey8_sigma16_pool, grey8, 16.0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey8_sigma16_over_sqrt3_1thread, grey8, 16.0 / sqrt3, 1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_NeighbourhoodFilter_GaussianBlur, grey16_sigma48, grey16, 48.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey16_sigma48_1thread, grey16, 48.0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey16_sigma48_pool, grey16, 48.0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_GaussianBlur, grey16_sigma48_over_sqrt3_1thread, grey16, 48.0 / sqrt3, 1)
    ->Unit(benchmark::kMillisecond);
