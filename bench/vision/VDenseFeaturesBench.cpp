// Dense feature maps on a real photo: DAISY with the default settings
// beside its smoothing alone (the 32 Gaussian blurs of the orientation
// layers, the engine's floor), and the multi-scale difference and edge
// features on one thread and on the program's workers.
#include "bench/support/BenchPeer.h"
#include "vision/descriptors/dense/VDaisyEngine.h"
#include "vision/descriptors/dense/VTopoDaisy.h"
#include "vision/descriptors/dense/VTopoMSDiff.h"
#include "vision/descriptors/dense/VTopoMSEdge.h"
#include "vision/core/array/VArray.h"

#include "foundation/system/ZProcessor.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>

#include <vector>

using namespace TavikVisionLib;

namespace {

VArray photo(int cols, int rows)
{
    const QImage full(inq_source_path("/tests/data/photos/building.jpg"));
    const QImage q = full.convertToFormat(QImage::Format_RGB888)
                         .scaled(cols, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return VArray(q);
}

const VArray& daisy_photo()
{
    static const VArray p = photo(640, 480);
    return p;
}

const VArray& large_photo()
{
    static const VArray p = photo(1000, 750);
    return p;
}

void BM_DaisyDefaults640x480(benchmark::State& state)
{
    VTopoDaisy daisy;
    bench::run_timed(state, [&] { daisy.compute(daisy_photo()); });
}
BENCHMARK(BM_DaisyDefaults640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's smoothing alone: each of the 8 orientation layers blurred to
// the centre level and on through the three ring levels.
void BM_DaisySmoothingFloor640x480_OpenCV(benchmark::State& state)
{
    VDaisyEngine sigmas;
    sigmas.set_parameters(15.0, 3, 8, 8);
    const VArray grey = daisy_photo().inq_rgb_to_gray();
    cv::Mat layer(480, 640, CV_32FC1);
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 640; ++c)
            layer.at<float>(r, c) = float(grey.inq(r, c) / 255.0);
    std::vector<cv::Mat> levels(4 * 8);
    bench::run_timed(state, [&] {
        for (int o = 0; o < 8; ++o) {
            double previous = 0.0;
            for (int j = 0; j < 4; ++j) {
                const double sigma = sigmas.inq_level_sigma(j);
                const double step = std::sqrt(sigma * sigma - previous * previous);
                cv::GaussianBlur(j == 0 ? layer : levels[size_t(o * 4 + j - 1)], levels[size_t(o * 4 + j)],
                                 cv::Size(0, 0), step, step, cv::BORDER_REPLICATE);
                previous = sigma;
            }
        }
    });
}
BENCHMARK(BM_DaisySmoothingFloor640x480_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: one thread (ours and OpenCV's); arg 1: the program's workers.
template <class Feature>
void run_on_threads(benchmark::State& state)
{
    const bool serial = state.range(0) == 0;
    Feature feature;
    const int levels = omp_get_max_active_levels();
    bench::PeerThreads opencv(serial ? 1 : bench::same_threads());
    if (serial)
        omp_set_max_active_levels(0);
    bench::run_timed(state, [&] { feature.compute(large_photo()); });
    omp_set_max_active_levels(levels);
    state.counters["threads"] = serial ? 1 : inq_worker_count();
}

void BM_MSDiff1000x750(benchmark::State& state) { run_on_threads<VTopoMSDiff>(state); }
BENCHMARK(BM_MSDiff1000x750)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MSEdge1000x750(benchmark::State& state) { run_on_threads<VTopoMSEdge>(state); }
BENCHMARK(BM_MSEdge1000x750)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
