// The segmentation operation in a net on a 12-megapixel photo (the bench
// photo, or with argument 1 the committed Dune photo of grass under a blue
// sky, resampled to 4,000 x 3,000; working copy 1,000 x 750) with the
// committed trained data, a Sky and a Grass label:
//  - BM_SegmentationViewMasksAfterLabelChange: the Sky label moved into the
//    lower part and back (untimed), then the class masks of a 1,920 x 1,080
//    view rendered through the net at level 0 (timed); goal one frame (16 ms);
//  - BM_SegmentationClassMaskFromLayers/level: the Sky class's mask of the
//    view at mip level 0 or 2 from the refined layers alone;
//  - BM_SegmentationStrokeStep: one step of a scripted 30-step Grass stroke
//    (continue_scribble: brush growth, class map, preview refine) plus the
//    masks of the same view; goal: 90th percentile within six frames
//    (100 ms), reported as the counter p90_ms. One cv::grabCut iteration on
//    the photo's working copy is BM_GrabCutOneIteration/1 of the scribble
//    brush's benchmark;
//  - BM_SegmentationRefineAfterStroke: after that stroke ends (untimed), the
//    full-quality refine with the class masks over the stroke's area
//    rendered through the net; beside it BM_GuidedFilterAfterStroke:
//    cv::ximgproc::guidedFilter (radius 8, the photo as guide) of each
//    class's working mask upsampled over the same area; goal at most twice
//    the peer's time.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct SegmentationScene {
    OperationNet net{"Main", 1};
    MetaSegmentationOp meta;
    SegmentationOp* op = nullptr;
    int sky = -1, grass = -1;
    const ZIntRect view{1040, 960, 2960, 2040};

    // The bench photo, or the committed Dune photo (grass under a blue
    // sky) when dune is set.
    explicit SegmentationScene(bool dune)
    {
        qInstallMessageHandler(&quiet);
        set_data_directory(ZFilePath(inq_source_path("/data"), true));
        auto* picture = new ZGeneralPixelMap(4000, 3000, bgra8);
        QImage image;
        if (dune && image.load(inq_source_path("/data/training/photos/Dune.jpg"))) {
            image = image.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < 3000; ++y)
                std::copy_n(image.constScanLine(y), 4000 * 4, picture->inq_row(y));
        } else {
            picture->resample_from(&bench::photo(bgra8));
        }
        picture_copy.reset(new ZGeneralPixelMap(*picture));
        PixelMapOperation* source = bench::add_source(net, picture, nullptr);
        op = static_cast<SegmentationOp*>(net.add_operation(&meta, 0, 1, nullptr));
        net.set_input(op, source, 0, 0);
        sky = op->add_label(2000, 300, QStringLiteral("Sky"));
        grass = op->add_label(2000, 2700, QStringLiteral("Grass"));
        render_view();
    }

    // The stroke's full-resolution area last refined after a stroke.
    ZIntRect stroke_area;
    std::unique_ptr<ZGeneralPixelMap> picture_copy;

    void render_view() { render(view); }
    void render(const ZIntRect& r)
    {
        OutputAreaMap area;
        for (int c = 0; c < op->inq_n_label_classes(); ++c)
            area.unite(op->inq_class_component(c), r);
        net.render_output(0, op, 0, area, nullptr);
    }
    // The scripted stroke, each step shown in the view; left open.
    void stroke()
    {
        op->set_scribble_radius(20.0);
        op->start_scribble(1100, 1600, grass);
        for (int step = 0; step < 30; ++step) {
            op->continue_scribble(1100 + 60 * (step + 1), 1600 - 10 * step);
            render_view();
        }
    }
};

SegmentationScene& scene(bool dune = false)
{
    static SegmentationScene* scenes[2] = {nullptr, nullptr};
    SegmentationScene*& s = scenes[dune ? 1 : 0];
    if (!s)
        s = new SegmentationScene(dune);
    return *s;
}

double p90(std::vector<double> times)
{
    if (times.empty())
        return 0.0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, size_t(double(times.size()) * 0.9))];
}

void BM_SegmentationViewMasksAfterLabelChange(benchmark::State& state)
{
    SegmentationScene& s = scene(state.range(0) == 1);
    bool back = false;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // Across the horizon and back: a move within one region leaves the
        // classes as they were and the view has nothing to draw again.
        s.op->move_label(s.sky, 2000, back ? 300 : 2300);
        back = !back;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        s.render_view();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p90_ms"] = p90(times);
}

// The Sky class's mask over the view's pixels of a mip level, from the
// refined layers alone (the engine's render_class_mask, as the net's mask
// components call it), into a reused target.
void BM_SegmentationClassMaskFromLayers(benchmark::State& state)
{
    SegmentationScene& s = scene();
    const int level = int(state.range(0));
    const ZIntRect rect(s.view.x0 >> level, s.view.y0 >> level, s.view.x1 >> level, s.view.y1 >> level);
    ZGeneralPixelMap target(rect.inq_width(), rect.inq_height(), grey8);
    const SimpleSegmentation& engine = s.op->inq_engine();
    const int c = engine.inq_label_class(s.sky);
    for (auto _ : state) {
        engine.render_class_mask(c, level, target, rect);
        benchmark::DoNotOptimize(target.inq_row(0));
    }
}

void BM_SegmentationStrokeStep(benchmark::State& state)
{
    SegmentationScene& s = scene(state.range(0) == 1);
    std::vector<double> times;
    int step = 30;
    for (auto _ : state) {
        if (step == 30) {
            state.PauseTiming();
            if (s.op->inq_engine().is_scribbling()) {
                s.op->end_scribble();
                s.net.undo();
            }
            s.op->set_scribble_radius(20.0);
            s.op->start_scribble(1100, 1600, s.grass);
            step = 0;
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.op->continue_scribble(1100 + 60 * (step + 1), 1600 - 10 * step);
        s.render_view();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ++step;
    }
    // Past the timed loop: the open stroke is closed and taken back.
    if (s.op->inq_engine().is_scribbling()) {
        s.op->end_scribble();
        s.net.undo();
    }
    state.counters["p90_ms"] = p90(times);
}

void BM_SegmentationRefineAfterStroke(benchmark::State& state)
{
    SegmentationScene& s = scene();
    for (auto _ : state) {
        state.PauseTiming();
        s.stroke();
        s.stroke_area = s.op->inq_engine().inq_coarse_area();
        s.stroke_area.intersect(ZIntRect(0, 0, 4000, 3000));
        s.op->end_scribble();
        state.ResumeTiming();
        s.render(s.stroke_area);
        state.PauseTiming();
        s.net.undo();
        s.render_view();
        state.ResumeTiming();
    }
    state.counters["area_w"] = s.stroke_area.inq_width();
    state.counters["area_h"] = s.stroke_area.inq_height();
}

void BM_GuidedFilterAfterStroke(benchmark::State& state)
{
    SegmentationScene& s = scene();
    if (s.stroke_area.is_empty()) {
        s.stroke();
        s.stroke_area = s.op->inq_engine().inq_coarse_area();
        s.stroke_area.intersect(ZIntRect(0, 0, 4000, 3000));
        s.op->end_scribble();
        s.render(s.stroke_area);
        s.net.undo();
    }
    const ZIntRect& r = s.stroke_area;
    cv::Mat guide;
    cv::cvtColor(bench::as_mat(*s.picture_copy)(cv::Rect(r.x0, r.y0, r.inq_width(), r.inq_height())), guide,
                 cv::COLOR_BGRA2BGR);
    const ZGeneralPixelMap& map = *s.op->inq_engine().inq_class_map();
    const int level = s.op->inq_engine().inq_working_level();
    const cv::Rect working(r.x0 >> level, r.y0 >> level, std::max(1, r.inq_width() >> level),
                           std::max(1, r.inq_height() >> level));
    const cv::Mat classes = cv::Mat(map.inq_height(), map.inq_width(), CV_8UC1,
                                    const_cast<uint8_t*>(map.inq_row(0)), size_t(map.inq_row_stride()))(working);
    const int n = s.op->inq_n_label_classes();
    cv::Mat mask, upsampled;
    std::vector<cv::Mat> soft(static_cast<size_t>(n));
    bench::run_timed(state, [&] {
        for (int c = 0; c < n; ++c) {
            cv::compare(classes, c, mask, cv::CMP_EQ);
            cv::resize(mask, upsampled, guide.size(), 0, 0, cv::INTER_LINEAR);
            cv::ximgproc::guidedFilter(guide, upsampled, soft[size_t(c)], 8, 0.01 * 255 * 255);
        }
    });
}

}  // namespace

// Argument: 0 for the bench photo, 1 for the Dune photo.
BENCHMARK(BM_SegmentationViewMasksAfterLabelChange)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_SegmentationClassMaskFromLayers)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SegmentationStrokeStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_SegmentationRefineAfterStroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GuidedFilterAfterStroke)->Unit(benchmark::kMillisecond)->UseRealTime();
