// Mip reduction speed beside OpenCV on the same pixels:
//  - the full mip pyramid of a 6000 x 4000 bgra8 picture (MipPyramid, every
//    level asked for in turn, so each comes from the one before) against a
//    chain of cv::pyrDown and a chain of cv::resize INTER_AREA halvings with
//    the same level sizes;
//  - copy_mip_area of a 2000 x 2000 area of a component (level 0 to 1, and
//    0 to 3) against cv::resize INTER_AREA of the same area.
// The _Serial variants run both sides on one thread (the reduction kernel
// called row by row, OpenCV limited to one thread for the run), which shows
// the kernels' own speed apart from how the machine schedules worker threads.
// The _Busy variants run with 8 background threads spinning on the machine:
// the parallel paths must then stay no slower than their serial form.
//
// The results differ in detail: the pyramid rounds up and averages alpha,
// copy_mip_area truncates and leaves alpha alone, INTER_AREA rounds to
// nearest and pyrDown is a 5 x 5 Gaussian. The work per pixel is alike.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipLevelReductionKernels.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>
#include <atomic>
#include <thread>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;

void fill_noise(ZGeneralPixelMap& m)
{
    std::mt19937 gen(11);
    const size_t row_bytes = static_cast<size_t>(m.inq_width()) * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y) {
        uint8_t* row = m.inq_row(y);
        for (size_t i = 0; i + 4 <= row_bytes; i += 4) {
            const uint32_t v = gen();
            std::memcpy(row + i, &v, 4);
        }
    }
}

// One thread for OpenMP and OpenCV while it lives.
class SerialScope {
public:
    SerialScope() : cv_threads(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SerialScope() { cv::setNumThreads(cv_threads); }

private:
    int cv_threads;
};

// Background threads that keep every core they get busy while it lives.
class BusyMachine {
public:
    explicit BusyMachine(int n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                uint64_t x = 1;
                while (!stop.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ull + 1442695040888963407ull;
                sink.fetch_add(x, std::memory_order_relaxed);
            });
    }
    ~BusyMachine()
    {
        stop = true;
        for (std::thread& t : threads)
            t.join();
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sink{0};
    std::vector<std::thread> threads;
};

constexpr int busy_threads = 8;

// One level from the next finer one, row by row on the calling thread with
// the same kernel as the pyramid (rounding up) or the component (truncating).
template <bool RoundUp>
void reduce_serial(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, int block)
{
    MipReduce::Job job;
    job.src = source.inq_data();
    job.src_stride = source.inq_row_stride();
    job.src_width = source.inq_width();
    job.src_height = source.inq_height();
    job.dst = destination.inq_data();
    job.dst_stride = destination.inq_row_stride();
    job.block = block;
    job.step = std::max(1, block / 16);
    for (int y = 0; y < destination.inq_height(); ++y)
        MipReduce::reduce_row<uint8_t, 4, 4, RoundUp>(job, y, 0, destination.inq_width());
}

cv::Mat mat_of(const ZGeneralPixelMap& m)
{
    return cv::Mat(m.inq_height(), m.inq_width(), CV_8UC4, m.inq_data(), static_cast<size_t>(m.inq_row_stride()));
}

const ZGeneralPixelMap& picture()
{
    static const ZGeneralPixelMap* map = [] {
        auto* m = new ZGeneralPixelMap(width, height, bgra8);
        fill_noise(*m);
        return m;
    }();
    return *map;
}

int64_t pyramid_bytes()
{
    // Read and written: every level once as destination, once as source.
    int64_t bytes = 0;
    for (int w = width, h = height; w > 1 && h > 1;) {
        bytes += int64_t(w) * h * 4;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        bytes += int64_t(w) * h * 4;
    }
    return bytes;
}

// ---- Full pyramid ---------------------------------------------------------------

// A pyramid made anew every iteration, its levels allocated and first
// touched as on a photo's first display: ours alone (the OpenCV chains
// reuse their levels and stand beside the recompute).
void BM_Pyramid_MipPyramid(benchmark::State& state)
{
    ZGeneralPixelMap& level0 = const_cast<ZGeneralPixelMap&>(picture());
    bench::run_timed(state, [&] {
        MipPyramid pyramid(&level0, true, false);
        for (int k = 1; k < pyramid.inq_n_levels(); ++k)
            benchmark::DoNotOptimize(pyramid.inq_level(k)->inq_data());
    });
    state.SetBytesProcessed(state.iterations() * pyramid_bytes());
}
BENCHMARK(BM_Pyramid_MipPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();

// The levels made once; every iteration recomputes them all, as after an
// edit of level 0 (no allocation, no first-touch page faults): the form the
// OpenCV chains below are measured in.
void BM_Pyramid_MipPyramid_Recompute(benchmark::State& state)
{
    ZGeneralPixelMap& level0 = const_cast<ZGeneralPixelMap&>(picture());
    MipPyramid pyramid(&level0, true, false);
    bench::run_timed(state, [&] {
        pyramid.invalidate_levels();
        for (int k = 1; k < pyramid.inq_n_levels(); ++k)
            benchmark::DoNotOptimize(pyramid.inq_level(k)->inq_data());
    });
    state.SetBytesProcessed(state.iterations() * pyramid_bytes());
}
BENCHMARK(BM_Pyramid_MipPyramid_Recompute)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same levels made by the kernel on the calling thread.
void BM_Pyramid_MipPyramid_Serial(benchmark::State& state)
{
    const ZGeneralPixelMap& level0 = picture();
    std::vector<std::unique_ptr<ZGeneralPixelMap>> levels;
    for (int w = width, h = height; w > 1 && h > 1;) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        levels.push_back(std::make_unique<ZGeneralPixelMap>(w, h, bgra8));
    }
    bench::run_timed(state, [&] {
        const ZGeneralPixelMap* source = &level0;
        for (auto& level : levels) {
            reduce_serial<true>(*source, *level, 2);
            source = level.get();
        }
        benchmark::DoNotOptimize(levels.back()->inq_data());
    });
    state.SetBytesProcessed(state.iterations() * pyramid_bytes());
}
BENCHMARK(BM_Pyramid_MipPyramid_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pyramid_MipPyramid_Recompute_Busy(benchmark::State& state)
{
    BusyMachine busy(busy_threads);
    BM_Pyramid_MipPyramid_Recompute(state);
}
BENCHMARK(BM_Pyramid_MipPyramid_Recompute_Busy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pyramid_MipPyramid_Serial_Busy(benchmark::State& state)
{
    BusyMachine busy(busy_threads);
    BM_Pyramid_MipPyramid_Serial(state);
}
BENCHMARK(BM_Pyramid_MipPyramid_Serial_Busy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The OpenCV chains' levels, made once and reused by every iteration, as
// the pyramid's are by BM_Pyramid_MipPyramid_Recompute and the serial form.
std::vector<cv::Mat> opencv_levels()
{
    std::vector<cv::Mat> levels;
    for (int w = width, h = height; w > 1 && h > 1;) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        levels.emplace_back(h, w, CV_8UC4);
    }
    return levels;
}

void BM_Pyramid_OpenCV_PyrDown(benchmark::State& state)
{
    const cv::Mat level0 = mat_of(picture());
    std::vector<cv::Mat> levels = opencv_levels();
    bench::run_timed(state, [&] {
        const cv::Mat* current = &level0;
        for (cv::Mat& next : levels) {
            cv::pyrDown(*current, next, next.size());
            current = &next;
        }
        benchmark::DoNotOptimize(levels.back().data);
    });
    state.SetBytesProcessed(state.iterations() * pyramid_bytes());
}
BENCHMARK(BM_Pyramid_OpenCV_PyrDown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pyramid_OpenCV_ResizeArea(benchmark::State& state)
{
    const cv::Mat level0 = mat_of(picture());
    std::vector<cv::Mat> levels = opencv_levels();
    bench::run_timed(state, [&] {
        const cv::Mat* current = &level0;
        for (cv::Mat& next : levels) {
            cv::resize(*current, next, next.size(), 0, 0, cv::INTER_AREA);
            current = &next;
        }
        benchmark::DoNotOptimize(levels.back().data);
    });
    state.SetBytesProcessed(state.iterations() * pyramid_bytes());
}
BENCHMARK(BM_Pyramid_OpenCV_ResizeArea)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pyramid_OpenCV_ResizeArea_Serial(benchmark::State& state)
{
    SerialScope serial;
    BM_Pyramid_OpenCV_ResizeArea(state);
}
BENCHMARK(BM_Pyramid_OpenCV_ResizeArea_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- copy_mip_area of a 2000 x 2000 area ----------------------------------------------

constexpr int area_size = 2000;
const ZIntRect area(1024, 1024, 1024 + area_size, 1024 + area_size);

void BM_Area_CopyMipArea(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    auto* container = new PixelMapContainer(width, height, bgra8);
    container->lock()->copy_from(picture());
    container->unlock();
    ZVirtualGeneralPixelMapComponent component(container, 0);
    component.set_derive_mode(ZVirtualGeneralPixelMapComponent::derive_never);
    component.ensure_level_container(level, area);
    bench::run_timed(state, [&] {
        component.copy_mip_area(0, level, area);
    });
    state.SetBytesProcessed(state.iterations() * int64_t(area_size) * area_size * 4);
}
BENCHMARK(BM_Area_CopyMipArea)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Area_OpenCV_ResizeArea(benchmark::State& state)
{
    const int factor = 1 << state.range(0);
    const cv::Mat source = mat_of(picture())(cv::Rect(area.x0, area.y0, area_size, area_size));
    cv::Mat destination(area_size / factor, area_size / factor, CV_8UC4);
    bench::run_timed(state, [&] {
        cv::resize(source, destination, destination.size(), 0, 0, cv::INTER_AREA);
    });
    state.SetBytesProcessed(state.iterations() * int64_t(area_size) * area_size * 4);
}
BENCHMARK(BM_Area_OpenCV_ResizeArea)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reduction kernel alone on one thread: the pyramid's level 1 (or 3)
// over a view of the same area.
void BM_Area_Kernel_Serial(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const ZGeneralPixelMap view(picture(), area);
    ZGeneralPixelMap destination(area_size >> level, area_size >> level, bgra8);
    bench::run_timed(state, [&] {
        reduce_serial<false>(view, destination, 1 << level);
    });
    state.SetBytesProcessed(state.iterations() * int64_t(area_size) * area_size * 4);
}
BENCHMARK(BM_Area_Kernel_Serial)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Area_CopyMipArea_Busy(benchmark::State& state)
{
    BusyMachine busy(busy_threads);
    BM_Area_CopyMipArea(state);
}
BENCHMARK(BM_Area_CopyMipArea_Busy)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Area_Kernel_Serial_Busy(benchmark::State& state)
{
    BusyMachine busy(busy_threads);
    BM_Area_Kernel_Serial(state);
}
BENCHMARK(BM_Area_Kernel_Serial_Busy)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Area_OpenCV_ResizeArea_Serial(benchmark::State& state)
{
    SerialScope serial;
    BM_Area_OpenCV_ResizeArea(state);
}
BENCHMARK(BM_Area_OpenCV_ResizeArea_Serial)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
