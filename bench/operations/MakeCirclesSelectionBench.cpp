// Select Circles: the mask of ten soft circles over a 1920 x 1080 view,
// beside the same ten distance ramps computed with OpenCV over each
// circle's box (cv::magnitude, the ramp, then cv::max into the mask), at 8
// and 16 bits, on the same number of threads.
#include "operations/advanced/MakeCirclesSelectionInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int view_w = 1920;
constexpr int view_h = 1080;

struct Circle {
    int x, y, r;
    float softness;
};

// Ten circles of 60 to 150 pixels spread over the view, some overlapping.
const Circle circles[10] = {{200, 200, 120, 0.25f},  {420, 260, 90, 0.5f},   {900, 540, 150, 0.3f},
                            {1000, 600, 100, 0.25f}, {1500, 300, 60, 0.8f},  {1700, 900, 140, 0.25f},
                            {300, 850, 110, 0.4f},   {1200, 150, 80, 0.25f}, {650, 700, 130, 0.6f},
                            {1850, 500, 70, 0.25f}};

template <class T>
void BM_MakeCircles_Mask(benchmark::State& state)
{
    bench::same_threads();
    MakeCirclesSelectionInternalTyped<T> k;
    for (int i = 0; i < 10; ++i)
        k.set_circle(i, circles[i].x, circles[i].y, circles[i].r, circles[i].softness);
    k.set_n_circles(10);
    ZGeneralPixelMap out(view_w, view_h, sizeof(T) == 1 ? grey8 : grey16);
    bench::run_timed(state, [&] { bench::run_banded(k, {nullptr}, out); });
    state.SetItemsProcessed(state.iterations() * int64_t(view_w) * view_h);
}
BENCHMARK_TEMPLATE(BM_MakeCircles_Mask, uint8_t)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MakeCircles_Mask, uint16_t)->Unit(benchmark::kMillisecond)->UseRealTime();

// One circle's box for the OpenCV peer.
struct Box {
    cv::Rect rect;
    cv::Mat dx, dy, distance, ramp, ramp_t;
    double inner, fade;
};

template <class T>
void BM_MakeCircles_OpenCV_MagnitudeRamps(benchmark::State& state)
{
    bench::same_threads();
    const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
    const double full = sizeof(T) == 1 ? 255.0 : 65535.0;
    cv::Mat mask(view_h, view_w, depth);
    // The coordinate grids of each box, made once: only the ramps are timed.
    std::vector<Box> boxes;
    for (const Circle& c : circles) {
        Box b;
        b.rect = cv::Rect(c.x - c.r, c.y - c.r, 2 * c.r + 1, 2 * c.r + 1) & cv::Rect(0, 0, view_w, view_h);
        b.dx.create(b.rect.height, b.rect.width, CV_32F);
        b.dy.create(b.rect.height, b.rect.width, CV_32F);
        for (int y = 0; y < b.rect.height; ++y)
            for (int x = 0; x < b.rect.width; ++x) {
                b.dx.at<float>(y, x) = float(b.rect.x + x - c.x);
                b.dy.at<float>(y, x) = float(b.rect.y + y - c.y);
            }
        b.inner = (1.0 - c.softness) * c.r;
        b.fade = c.r - b.inner;
        boxes.push_back(b);
    }
    bench::run_timed(state, [&] {
        mask.setTo(0);
        for (Box& b : boxes) {
            cv::magnitude(b.dx, b.dy, b.distance);
            // full at the inner radius falling to 0 at the rim, held to 0..full.
            b.distance.convertTo(b.ramp, CV_32F, -full / b.fade, full + full * b.inner / b.fade);
            b.ramp.convertTo(b.ramp_t, depth);
            cv::Mat target = mask(b.rect);
            cv::max(target, b.ramp_t, target);
        }
    });
    state.SetItemsProcessed(state.iterations() * int64_t(view_w) * view_h);
}
BENCHMARK_TEMPLATE(BM_MakeCircles_OpenCV_MagnitudeRamps, uint8_t)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MakeCircles_OpenCV_MagnitudeRamps, uint16_t)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
