// De Noiser, Quantiser and Direction Finder on the 24-megapixel photo,
// each beside its OpenCV peer in the same run and on the same threads:
// - the de-noiser at level 0 with its defaults (search 3, filter 4, in
//   tiles as the operation cuts them) against cv::fastNlMeansDenoisingColored
//   with search window 7 and template 9; and a 1920 x 1080 view at level 1
//   (radii halved: search 1, filter 2) against the same call on that view
//   with window 3 and template 5;
// - the quantiser (histogram on its measuring level, limits, both masks of
//   two areas over the photo) against cv::calcHist of the brightness sum
//   b + g + r on the same level plus, over the photo, the brightness sum
//   (cv::split, cv::add into 16 bits) thresholded at our limits with
//   cv::inRange for each area;
// - the direction finder's kernel over the photo against the brightness sum,
//   two cv::Sobel passes over it and cv::magnitude.
// OpenCV does not spread cv::split, cv::add, cv::inRange, cv::Sobel or
// cv::magnitude over threads: the peers run them on the bands ours gets, on
// the same worker threads (bench::run_bands).
#include "operations/advanced/DirectionFinderInternal.h"
#include "operations/advanced/QuantiserInternal.h"
#include "operations/advanced/QuantiserOp.h"
#include "operations/advanced/denoise/DeNoiserOp.h"
#include "operations/advanced/denoise/NonLocalMeans.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;

// The photo as three-channel BGR, made once (the peers' input form).
const cv::Mat& photo_bgr()
{
    static cv::Mat bgr;
    if (bgr.empty())
        cv::cvtColor(as_mat(bench::photo(bgra8)), bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// The 1920 x 1080 view at level 1: the middle of the photo at half size.
const ZGeneralPixelMap& view_map()
{
    static std::unique_ptr<ZGeneralPixelMap> view;
    if (!view) {
        cv::Mat half;
        cv::resize(as_mat(bench::photo(bgra8)), half, cv::Size(photo_w / 2, photo_h / 2), 0, 0, cv::INTER_AREA);
        view = std::make_unique<ZGeneralPixelMap>(1920, 1080, bgra8);
        half(cv::Rect((photo_w / 2 - 1920) / 2, (photo_h / 2 - 1080) / 2, 1920, 1080)).copyTo(as_mat(*view));
    }
    return *view;
}

// As the operation filters an area: tile by tile.
void denoise_tiled(NonLocalMeansSettings& settings, const ZGeneralPixelMap& in, ZGeneralPixelMap& out, int search,
                   int filter)
{
    for (const ZIntRect& t : DeNoiserOp::tile_area(in.inq_width(), in.inq_height())) {
        settings.set_parameters(search, filter, 0.15, 0.6, 1.0);
        settings.apply(&in, t, &out, ZIntPoint(t.x0, t.y0));
    }
}

// ---- De-noiser ------------------------------------------------------------------------------------

void BM_DeNoiser_Photo(benchmark::State& state)
{
    bench::same_threads();
    const ZGeneralPixelMap& in = bench::photo(bgra8);
    ZGeneralPixelMap out(photo_w, photo_h, bgra8);
    NonLocalMeansSettings settings;
    bench::run_timed(state, [&] { denoise_tiled(settings, in, out, 3, 4); });
}
BENCHMARK(BM_DeNoiser_Photo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DeNoiser_OpenCV_Photo(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat& in = photo_bgr();
    cv::Mat out(in.size(), in.type());
    bench::run_timed(state, [&] { cv::fastNlMeansDenoisingColored(in, out, 10.0f, 10.0f, 9, 7); });
}
BENCHMARK(BM_DeNoiser_OpenCV_Photo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DeNoiser_View(benchmark::State& state)
{
    bench::same_threads();
    const ZGeneralPixelMap& in = view_map();
    ZGeneralPixelMap out(1920, 1080, bgra8);
    NonLocalMeansSettings settings;
    bench::run_timed(state, [&] { denoise_tiled(settings, in, out, 3 / 2, 4 / 2); });
}
BENCHMARK(BM_DeNoiser_View)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeNoiser_OpenCV_View(benchmark::State& state)
{
    bench::same_threads();
    cv::Mat in;
    cv::cvtColor(as_mat(view_map()), in, cv::COLOR_BGRA2BGR);
    cv::Mat out(in.size(), in.type());
    bench::run_timed(state, [&] { cv::fastNlMeansDenoisingColored(in, out, 10.0f, 10.0f, 5, 3); });
}
BENCHMARK(BM_DeNoiser_OpenCV_View)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 2560 x 1600 summer_1am wallpaper (plasma-workspace-wallpapers): four
// tiles of the operation, as the program filters a photo of that size.
const cv::Mat& wallpaper_bgr()
{
    static const cv::Mat bgr =
        cv::imread("/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg", cv::IMREAD_COLOR);
    return bgr;
}

// The wallpaper, or null with the line skipped when it is not installed.
const cv::Mat* wallpaper_or_skip(benchmark::State& state)
{
    if (wallpaper_bgr().empty()) {
        state.SkipWithError("plasma-workspace-wallpapers is not installed");
        return nullptr;
    }
    return &wallpaper_bgr();
}

// Ours on the wallpaper with the given runner count (0: all workers).
void denoise_wallpaper(benchmark::State& state, int threads)
{
    bench::same_threads();
    const cv::Mat* wallpaper = wallpaper_or_skip(state);
    if (!wallpaper)
        return;
    const cv::Mat& bgr = *wallpaper;
    ZGeneralPixelMap in(bgr.cols, bgr.rows, bgra8);
    cv::cvtColor(bgr, as_mat(in), cv::COLOR_BGR2BGRA);
    ZGeneralPixelMap out(bgr.cols, bgr.rows, bgra8);
    NonLocalMeansSettings settings;
    settings.threads = threads;
    bench::run_timed(state, [&] { denoise_tiled(settings, in, out, 3, 4); });
}

void BM_DeNoiser_Wallpaper(benchmark::State& state)
{
    denoise_wallpaper(state, 0);
}
BENCHMARK(BM_DeNoiser_Wallpaper)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on one runner thread: the serial form the parallel one must
// never fall behind, also when the process is pinned to one processor.
void BM_DeNoiser_Wallpaper_OneRunner(benchmark::State& state)
{
    denoise_wallpaper(state, 1);
}
BENCHMARK(BM_DeNoiser_Wallpaper_OneRunner)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeNoiser_OpenCV_Wallpaper(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat* wallpaper = wallpaper_or_skip(state);
    if (!wallpaper)
        return;
    const cv::Mat& in = *wallpaper;
    cv::Mat out(in.size(), in.type());
    bench::run_timed(state, [&] { cv::fastNlMeansDenoisingColored(in, out, 10.0f, 10.0f, 9, 7); });
}
BENCHMARK(BM_DeNoiser_OpenCV_Wallpaper)->Unit(benchmark::kMillisecond)->UseRealTime();

// The widest search the setting allows (radius 20) on the wallpaper at
// 1024 x 640 (0.65 MP) runs for tens of seconds: cancelled after 500 ms, how
// long the filter takes to stop (stop_ms, goal 100) and the progress it had
// told by then (progress).
void BM_DeNoiser_CancelWideSearch(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat* wallpaper = wallpaper_or_skip(state);
    if (!wallpaper)
        return;
    const cv::Mat& bgr = *wallpaper;
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(1024, 640), 0, 0, cv::INTER_AREA);
    ZGeneralPixelMap in(small.cols, small.rows, bgra8);
    cv::cvtColor(small, as_mat(in), cv::COLOR_BGR2BGRA);
    ZGeneralPixelMap out(small.cols, small.rows, bgra8);
    double worst_stop = 0.0;
    std::atomic<double> progress{0.0};
    bench::run_timed(state, [&] {
        NonLocalMeansSettings settings;
        settings.set_parameters(20, 4, 0.15, 0.6, 1.0);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> cancel{false};
        std::chrono::steady_clock::time_point asked;
        std::mutex asking;
        settings.is_cancelled = [&] {
            if (cancel)
                return true;
            std::lock_guard<std::mutex> hold(asking);
            if (!cancel && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) {
                asked = std::chrono::steady_clock::now();
                cancel = true;
            }
            return cancel.load();
        };
        settings.on_progress = [&](double done) { progress = done; };
        const bool finished = settings.apply(&in, in.inq_rect(), &out, ZIntPoint(0, 0));
        const auto end = std::chrono::steady_clock::now();
        if (finished || !cancel)
            return;
        worst_stop = std::max(worst_stop, std::chrono::duration<double, std::milli>(end - asked).count());
    });
    state.counters["stop_ms"] = worst_stop;
    state.counters["progress"] = progress.load();
}
BENCHMARK(BM_DeNoiser_CancelWideSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Quantiser ------------------------------------------------------------------------------------

// The photo on the quantiser's measuring level.
const ZGeneralPixelMap& measuring_level()
{
    static std::unique_ptr<ZGeneralPixelMap> small;
    if (!small) {
        const int level = QuantiserOp::histogram_level_for_size(photo_w, photo_h);
        const int w = photo_w >> level, h = photo_h >> level;
        small = std::make_unique<ZGeneralPixelMap>(w, h, bgra8);
        cv::resize(as_mat(bench::photo(bgra8)), as_mat(*small), cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    return *small;
}

void BM_Quantiser_Photo(benchmark::State& state)
{
    bench::same_threads();
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(bgra8));
    ZGeneralPixelMap masks[2] = {ZGeneralPixelMap(photo_w, photo_h, grey8), ZGeneralPixelMap(photo_w, photo_h, grey8)};
    QuantiserInternalTyped<uint8_t> k(2);
    bench::run_timed(state, [&] {
        k.calc_histogram(measuring_level());
        k.calc_thresholds();
        for (int a = 0; a < 2; ++a) {
            k.area_index = a;
            bench::run_banded(k, {&in}, masks[a]);
        }
        benchmark::DoNotOptimize(masks[1].inq_data());
    });
}
BENCHMARK(BM_Quantiser_Photo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The brightness sum b + g + r of rows y0 .. y1 of a bgra8 picture into a
// 16-bit picture, through reused planes.
void brightness_sum(const cv::Mat& in, cv::Mat planes[4], cv::Mat& sum, int y0, int y1)
{
    cv::Mat band_planes[4] = {planes[0].rowRange(y0, y1), planes[1].rowRange(y0, y1), planes[2].rowRange(y0, y1),
                              planes[3].rowRange(y0, y1)};
    cv::split(in.rowRange(y0, y1), band_planes);
    cv::Mat band_sum = sum.rowRange(y0, y1);
    cv::add(band_planes[0], band_planes[1], band_sum, cv::noArray(), CV_16U);
    cv::add(band_sum, band_planes[2], band_sum, cv::noArray(), CV_16U);
}

struct SumPlanes {
    explicit SumPlanes(cv::Size size)
        : planes{cv::Mat(size, CV_8U), cv::Mat(size, CV_8U), cv::Mat(size, CV_8U), cv::Mat(size, CV_8U)},
          sum(size, CV_16U)
    {
    }
    cv::Mat planes[4];
    cv::Mat sum;
};

void BM_Quantiser_OpenCV_SumCalcHistInRange(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat in = as_mat(bench::photo(bgra8));
    const cv::Mat small = as_mat(measuring_level());
    // Our limits: the peer thresholds where ours does.
    QuantiserInternalTyped<uint8_t> k(2);
    k.calc_histogram(measuring_level());
    k.calc_thresholds();
    cv::Mat masks[2] = {cv::Mat(in.size(), CV_8U), cv::Mat(in.size(), CV_8U)};
    SumPlanes small_sum(small.size());
    SumPlanes photo_sum(in.size());
    cv::Mat hist;
    bench::run_timed(state, [&] {
        brightness_sum(small, small_sum.planes, small_sum.sum, 0, small.rows);
        const int channels[] = {0};
        const int size[] = {768};
        const float range[] = {0.0f, 768.0f};
        const float* ranges[] = {range};
        cv::calcHist(&small_sum.sum, 1, channels, cv::Mat(), hist, 1, size, ranges);
        bench::run_bands(in.cols, in.rows, k.is_cut_independent(), [&](int y0, int y1) {
            brightness_sum(in, photo_sum.planes, photo_sum.sum, y0, y1);
            const cv::Mat band_sum = photo_sum.sum.rowRange(y0, y1);
            for (int a = 0; a < 2; ++a) {
                cv::Mat band_mask = masks[a].rowRange(y0, y1);
                cv::inRange(band_sum, cv::Scalar(k.thresholds[a]), cv::Scalar(k.thresholds[a + 1] - 1), band_mask);
            }
        });
        benchmark::DoNotOptimize(masks[1].data);
    });
}
BENCHMARK(BM_Quantiser_OpenCV_SumCalcHistInRange)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Direction finder ---------------------------------------------------------------------------------

void BM_DirectionFinder_Photo(benchmark::State& state)
{
    bench::same_threads();
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(bench::photo(bgra8));
    ZGeneralPixelMap out(photo_w, photo_h, grey8);
    DirectionFinderInternalTyped<uint8_t, int> k;
    k.set_scale(0.5f);
    k.level_width = photo_w;
    k.level_height = photo_h;
    bench::run_timed(state, [&] { bench::run_banded(k, {&in}, out); });
}
BENCHMARK(BM_DirectionFinder_Photo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectionFinder_OpenCV_SobelMagnitude(benchmark::State& state)
{
    bench::same_threads();
    const cv::Mat in = as_mat(bench::photo(bgra8));
    const bool claimed = DirectionFinderInternalTyped<uint8_t, int>().is_cut_independent();
    SumPlanes sum(in.size());
    cv::Mat gx(in.size(), CV_32F), gy(in.size(), CV_32F), magnitude(in.size(), CV_32F);
    bench::run_timed(state, [&] {
        // The sum first, whole: a band's Sobel reads a row of its
        // neighbours on each side.
        bench::run_bands(in.cols, in.rows, claimed,
                         [&](int y0, int y1) { brightness_sum(in, sum.planes, sum.sum, y0, y1); });
        bench::run_bands(in.cols, in.rows, claimed, [&](int y0, int y1) {
            cv::Mat band_gx = gx.rowRange(y0, y1), band_gy = gy.rowRange(y0, y1);
            cv::Mat band_magnitude = magnitude.rowRange(y0, y1);
            cv::Sobel(sum.sum.rowRange(y0, y1), band_gx, CV_32F, 1, 0);
            cv::Sobel(sum.sum.rowRange(y0, y1), band_gy, CV_32F, 0, 1);
            cv::magnitude(band_gx, band_gy, band_magnitude);
        });
        benchmark::DoNotOptimize(magnitude.data);
    });
}
BENCHMARK(BM_DirectionFinder_OpenCV_SobelMagnitude)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
