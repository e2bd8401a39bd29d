// The selection layer beside OpenCV on the same 24-megapixel photo: the
// segmenter's guide image with its pyramid against cv::pow and
// cv::buildPyramid, and the lasso's update of a 2000 x 2000 area (final and
// preview) against cv::bilateralFilter over that area.
//
// A segmenter is made when the user starts to draw, so ours allocates its
// guide image and pyramid anew every iteration; the peer does the same, with
// the same malloc and huge-page advice (bench::PeerPageAdvice). The peer is
// the same work done plainly: each channel looked up in the guide's table by
// the pixel's brightest channel, row bands on OpenCV's pool (the program's
// worker count), then each level halved with cv::resize's area mode down to
// the pyramid's level count.
// The lasso updates its mask in place and the bilateral filter reuses its
// output, both touched by an untimed first call. Threads: the program's
// worker count on both sides (ours on row bands, OpenCV's pool set to it).
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/LassoMethod.h"
#include "selection/MakeSelectionOp.h"
#include "selection/ZGeneralPixelMapSegmenter.h"

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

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

void BM_GuideTableAndAreaPyramid(benchmark::State& state)
{
    const cv::Mat photo = bench::as_mat(bench::photo(bgra8));
    std::vector<uint8_t> table(256 * 256);
    for (int m = 0; m < 256; ++m)
        for (int c = 0; c < 256; ++c)
            table[size_t(m * 256 + c)] = ZGeneralPixelMapSegmenter::ygb_channel(m, c);
    int levels = 0;
    {
        PixelMapContainer input(const_cast<ZGeneralPixelMap*>(&bench::photo(bgra8)), false);
        PixelMapContainer mask(photo.cols, photo.rows, grey8);
        mask.lock();
        levels = ZGeneralPixelMapSegmenter(&input, &mask, LassoParameters(), nullptr).inq_ygb_pyramid()->inq_n_levels();
        mask.unlock();
    }
    const bench::PeerPageAdvice advice;
    bench::run_timed(state, [&] {
        cv::Mat guide(photo.size(), CV_8UC4);
        cv::parallel_for_(cv::Range(0, photo.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const uint8_t* in = photo.ptr<uint8_t>(y);
                uint8_t* out = guide.ptr<uint8_t>(y);
                for (int x = 0; x < photo.cols; ++x) {
                    const int b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
                    const uint8_t* row = table.data() + std::max({r, g, b}) * 256;
                    out[4 * x] = row[b];
                    out[4 * x + 1] = row[g];
                    out[4 * x + 2] = row[r];
                    out[4 * x + 3] = 255;
                }
            }
        });
        std::vector<cv::Mat> pyramid(1, guide);
        for (int level = 1; level < levels; ++level) {
            const cv::Mat& above = pyramid.back();
            cv::Mat half;
            cv::resize(above, half, cv::Size((above.cols + 1) / 2, (above.rows + 1) / 2), 0, 0, cv::INTER_AREA);
            pyramid.push_back(half);
        }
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
BENCHMARK(BM_GuideTableAndAreaPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LassoFinalUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LassoPreviewUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvBilateralArea)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
