// The selection layer beside OpenCV on the same 24-megapixel photo: the
// segmenter's guide image with its pyramid against cv::pow and
// cv::buildPyramid, and the lasso's update of a 2000 x 2000 area (final and
// preview) against cv::bilateralFilter over that area.
//
// A segmenter is made when the user starts to draw, so ours allocates its
// guide image and pyramid anew every iteration; the OpenCV line does the
// same, with the same malloc and huge-page advice (bench::PeerPageAdvice).
// That line is a reference rather than the same computation: cv::pow raises
// float pixels (converted beforehand, untimed), where ours maps the 8-bit
// photo through a table of the same power.
// The lasso updates its mask in place and the bilateral filter reuses its
// output, both touched by an untimed first call. Threads: the program's
// worker count on both sides (ours on row bands, OpenCV's pool set to it).
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/LassoMethod.h"
#include "selection/MakeSelectionOp.h"
#include "selection/ZGeneralPixelMapSegmenter.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <QPolygonF>

#include <cmath>

namespace {

constexpr int area_x0 = 2000;
constexpr int area_y0 = 1000;
constexpr int area_side = 2000;

void BM_SegmenterGuideAndPyramid(benchmark::State& state)
{
    const ZGeneralPixelMap& photo = bench::photo(bgra8);
    PixelMapContainer input(const_cast<ZGeneralPixelMap*>(&photo), false);
    PixelMapContainer mask(photo.inq_width(), photo.inq_height(), grey8);
    mask.lock();
    bench::run_timed(state, [&] {
        ZGeneralPixelMapSegmenter segmenter(&input, &mask, LassoParameters(), nullptr);
        benchmark::DoNotOptimize(segmenter.inq_ygb()->inq_data());
    });
    mask.unlock();
}

void BM_CvPowAndPyramid(benchmark::State& state)
{
    const cv::Mat photo = bench::as_mat(bench::photo(bgra8));
    // cv::pow takes floating-point pixels only: the conversion is not timed.
    cv::Mat as_float;
    photo.convertTo(as_float, CV_32FC4, 1.0 / 255.0);
    const int levels = static_cast<int>(std::log2(std::min(photo.cols, photo.rows)));
    const bench::PeerPageAdvice advice;
    bench::run_timed(state, [&] {
        cv::Mat powered;
        std::vector<cv::Mat> pyramid;
        cv::pow(as_float, 0.8, powered);
        cv::buildPyramid(photo, pyramid, levels);
        benchmark::DoNotOptimize(powered.data);
        benchmark::DoNotOptimize(pyramid.back().data);
    });
}

// A circle of 1000 pixels around the area's centre, its band 40 pixels wide.
struct LassoBench {
    LassoBench()
    {
        auto* picture = new ZGeneralPixelMap(bench::photo(bgra8));
        source = bench::add_source(net, picture, nullptr);
        op = new MakeSelectionOp(&meta);
        op->set_net(&net, -1);
        op->set_input(source, 0, 0);
        op->set_method(method_lasso);
        lasso = op->inq_segmenter()->inq_lasso();
        const QPointF centre(area_x0 + area_side / 2, area_y0 + area_side / 2);
        QPolygonF outer;
        QPolygonF inner;
        for (int i = 0; i < 720; ++i) {
            const double a = i * M_PI / 360.0;
            outer << centre + QPointF(std::cos(a), std::sin(a)) * (area_side / 2.0);
            inner << centre + QPointF(std::cos(a), std::sin(a)) * (area_side / 2.0 - 40);
        }
        lasso->set_parts({outer, inner}, {lasso_band, lasso_inside});
    }

    MetaMakeSelectionOp meta;
    OperationNet net{"Bench", 100};
    PixelMapOperation* source = nullptr;
    MakeSelectionOp* op = nullptr;
    LassoMethod* lasso = nullptr;
};

const ZIntRect bench_area(area_x0, area_y0, area_x0 + area_side, area_y0 + area_side);

void BM_LassoFinalUpdate(benchmark::State& state)
{
    LassoBench b;
    bench::run_timed(state, [&] { b.lasso->update_mask(bench_area, false, false); });
}

void BM_LassoPreviewUpdate(benchmark::State& state)
{
    LassoBench b;
    bench::run_timed(state, [&] { b.lasso->update_mask(bench_area, true, false); });
}

void BM_CvBilateralArea(benchmark::State& state)
{
    const cv::Mat photo = bench::as_mat(bench::photo(bgra8));
    cv::Mat area;
    cv::cvtColor(photo(cv::Rect(area_x0, area_y0, area_side, area_side)), area, cv::COLOR_BGRA2BGR);
    cv::Mat filtered(area.size(), area.type());
    bench::run_timed(state, [&] {
        cv::bilateralFilter(area, filtered, 7, 50.0, 7.0);
        benchmark::DoNotOptimize(filtered.data);
    });
}

BENCHMARK(BM_SegmenterGuideAndPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvPowAndPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LassoFinalUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LassoPreviewUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvBilateralArea)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
