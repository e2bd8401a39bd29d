// The segmentation refiner on the 24-megapixel photo (6000 x 4000, working
// level 3: a 750 x 500 class map of sky, trees and water with ragged
// borders):
//  - the full-quality refine of the whole picture beside
//    cv::ximgproc::guidedFilter (radius 8, the photo as guide) applied to
//    each class's mask upsampled to full size, the usual way to make soft
//    class masks from a coarse segmentation;
//  - the preview after a scribble (sample level 3 over a dirty area of
//    300 x 300 working pixels), whose goal is two frames (33 ms);
//  - one round of the sky envelopes' filter (the upper envelope in maximum
//    mode, the lower one in minimum mode) on the photo at the working size,
//    which the refiner runs nine times when a photo opens, beside
//    cv::sepFilter2D with the same taps (1, 2, 5, 8, 5, 2, 1 at offsets 0,
//    1, 3 and 8 each side: a 17-tap kernel with zeros, edges repeated) and
//    cv::max / cv::min against the start: the same weighted means and
//    comparisons without the likeness weights. Both start each round from
//    the same copy of the working-size photo.
// Both sides run on the program's worker count (same_threads).
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/refine/SegmentationRefiner.h"
#include "scene/refine/TiledLayer.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <QtGlobal>

#include <cmath>
#include <memory>

namespace {

using namespace TavikVisionLib;

constexpr int level = 3;
constexpr int work_w = bench::photo_w >> level;
constexpr int work_h = bench::photo_h >> level;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Scene {
    ZGeneralPixelMap class_map{work_w, work_h, grey8};
    std::vector<RefineClassRecord> records = {{LT_UNLABELLED, true}, {LT_SKY, true}, {LT_TREE, true}, {LT_WATER, true}};
    RefineLabelsByClass labels;
    TiledLayer out[4] = {{bench::photo_w, bench::photo_h, 0},
                         {bench::photo_w, bench::photo_h, 0},
                         {bench::photo_w, bench::photo_h, 255},
                         {bench::photo_w, bench::photo_h, 0}};

    Scene()
    {
        qInstallMessageHandler(&quiet);
        for (int y = 0; y < work_h; ++y)
            for (int x = 0; x < work_w; ++x) {
                const double tree_top = 180 + 25 * std::sin(x * 0.05) + 9 * std::sin(x * 0.9);
                const double water_top = 330 + 6 * std::sin(x * 0.02);
                class_map.inq_row(y)[x] = uint8_t(y < tree_top ? 1 : (y < water_top ? 2 : 3));
            }
        for (int c = 1; c < 4; ++c)
            labels.emplace(c, SegmentationLabel());
    }

    void refine(SegmentationRefiner& refiner, const ZIntRect& dirty, int sample_level)
    {
        refiner.refine(class_map, out[0], out[1], out[2], out[3], 2, dirty, records, labels, sample_level,
                       ZDoublePoint(0, 2600), ZDoublePoint(6000, 2660), false, 4.0, 0.0, false);
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_RefineWholePicture(benchmark::State& state)
{
    Scene& s = scene();
    SegmentationRefiner refiner(bench::photo(bgra8), level, nullptr, nullptr);
    refiner.set_band_count(int(state.range(0)));
    bench::run_timed(state, [&] { s.refine(refiner, s.class_map.inq_rect(), 0); });
}

void BM_GuidedFilterOfUpsampledMasks(benchmark::State& state)
{
    Scene& s = scene();
    const cv::Mat photo = bench::as_mat(bench::photo(bgra8));
    cv::Mat guide;
    cv::cvtColor(photo, guide, cv::COLOR_BGRA2BGR);
    const cv::Mat classes(work_h, work_w, CV_8UC1, s.class_map.inq_data(), size_t(s.class_map.inq_row_stride()));
    cv::Mat mask, upsampled, soft[3];
    bench::run_timed(state, [&] {
        for (int c = 1; c < 4; ++c) {
            cv::compare(classes, c, mask, cv::CMP_EQ);
            cv::resize(mask, upsampled, guide.size(), 0, 0, cv::INTER_LINEAR);
            cv::ximgproc::guidedFilter(guide, upsampled, soft[c - 1], 8, 0.01 * 255 * 255);
        }
    });
}

void BM_PreviewAfterScribble(benchmark::State& state)
{
    Scene& s = scene();
    SegmentationRefiner refiner(bench::photo(bgra8), level, nullptr, nullptr);
    refiner.set_band_count(int(state.range(0)));
    s.refine(refiner, s.class_map.inq_rect(), 0);
    const ZIntRect dirty(200, 80, 500, 380);
    bench::run_timed(state, [&] { s.refine(refiner, dirty, 3); });
}

struct EnvelopeStart {
    ZGeneralPixelMap start{work_w, work_h, bgra8};
    ZGeneralPixelMap upper{work_w, work_h, bgra8};
    ZGeneralPixelMap lower{work_w, work_h, bgra8};

    EnvelopeStart() { start.scale_from(bench::photo(bgra8)); }
    void reset()
    {
        upper.copy_from(start);
        lower.copy_from(start);
    }
};

void BM_EnvelopeFilterRound(benchmark::State& state)
{
    EnvelopeStart e;
    bench::run_timed(state, [&] {
        e.reset();
        SegmentationRefiner::filter_envelope(e.upper, false, 0.0);
        SegmentationRefiner::filter_envelope(e.lower, true, 0.0);
    });
    state.counters["threads"] = bench::same_threads();
}

void BM_EnvelopeFilterRoundPeerSepFilter(benchmark::State& state)
{
    EnvelopeStart e;
    cv::Mat kernel = cv::Mat::zeros(17, 1, CV_32F);
    const int offsets[7] = {-8, -3, -1, 0, 1, 3, 8}, weights[7] = {1, 2, 5, 8, 5, 2, 1};
    for (int t = 0; t < 7; ++t)
        kernel.at<float>(offsets[t] + 8) = float(weights[t]) / 24.0f;
    const cv::Mat start = bench::as_mat(e.start);
    cv::Mat upper = bench::as_mat(e.upper), lower = bench::as_mat(e.lower), mean;
    bench::run_timed(state, [&] {
        e.reset();
        cv::sepFilter2D(upper, mean, -1, kernel, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        cv::max(start, mean, upper);
        cv::sepFilter2D(lower, mean, -1, kernel, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        cv::min(start, mean, lower);
    });
    state.counters["threads"] = bench::same_threads();
}

}  // namespace

BENCHMARK(BM_EnvelopeFilterRound)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvelopeFilterRoundPeerSepFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: the refiner's bands, 0 for the worker count, 1 for the serial form.
BENCHMARK(BM_RefineWholePicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuidedFilterOfUpsampledMasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewAfterScribble)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
