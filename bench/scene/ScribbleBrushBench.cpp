// One drag step of the scribble brush (colour model, coarse cut, band
// refinement, propagation up the mask levels) beside one cv::grabCut
// iteration (GC_INIT_WITH_MASK) over the same region with the same seeds:
//  - summer_1am of plasma-workspace-wallpapers at its 640 x 400 working
//    size (skipped when the package is absent);
//  - the 24-megapixel photo's 1,000 x 667 working copy.
// The step is a drag of 6 pixels 16 ms after the last (a brush of about 300
// pixels, cut at a coarse level), starting from the same mask every
// iteration: the mask levels are restored first (a copy of well under a
// millisecond, timed with the step). The peer gets the brush mask over the
// step's region as its mask (fixed inside and stroke path: GC_FGD; seeded
// outside: GC_BGD; inside: GC_PR_FGD; the rest GC_PR_BGD) and the region's
// colours as a three-channel matrix made beforehand. Both run on the
// calling thread; the goal is two frames (33 ms) and at most half the
// peer's time.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "scene/brush/ScribbleBrush.h"
#include "vision/segmentation/pipelines/VWorkingImage.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QImage>
#include <QtGlobal>

#include <memory>
#include <set>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const QString summer_file = QStringLiteral("/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg");

std::unique_ptr<ZGeneralPixelMap> summer_working()
{
    const QImage image = QImage(summer_file).convertToFormat(QImage::Format_ARGB32);
    if (image.width() != 2560 || image.height() != 1600)
        return nullptr;
    ZGeneralPixelMap photo(2560, 1600, bgra8);
    for (int y = 0; y < 1600; ++y)
        std::copy_n(image.constScanLine(y), 2560 * 4, photo.inq_row(y));
    const TavikVisionLib::VWorkingImage work(photo);
    return std::unique_ptr<ZGeneralPixelMap>(new ZGeneralPixelMap(*work.inq_map()));
}

std::unique_ptr<ZGeneralPixelMap> photo_working()
{
    std::unique_ptr<ZGeneralPixelMap> map(new ZGeneralPixelMap(1000, 667, bgra8));
    map->resample_from(&bench::photo(bgra8));
    return map;
}

struct DragScene {
    std::unique_ptr<ZGeneralPixelMap> working;
    int64_t now = 1000;
    std::unique_ptr<ScribbleBrush> brush;
    std::vector<std::unique_ptr<ZGeneralPixelMap>> saved;
    ZIntPoint from, to;
    ZIntRect region;

    DragScene(std::unique_ptr<ZGeneralPixelMap> image, ZIntPoint start) : working(std::move(image)), from(start)
    {
        qInstallMessageHandler(&quiet);
        to = ZIntPoint(from.x + 6, from.y);
        brush.reset(new ScribbleBrush(*working, [this] { return now; }));
        ZGeneralPixelMap classes(working->inq_width(), working->inq_height(), grey8);
        classes.clear();
        brush->start_scribble(classes, 1, from.x, from.y, false);
        MipPyramid& levels = brush->inq_engine().inq_mask_pyramid();
        for (int i = 0; i < levels.inq_n_levels(); ++i)
            saved.emplace_back(levels.inq_level(i)->clone());
        const int w = working->inq_width(), h = working->inq_height();
        const int r = ScribbleBrushEngine::brush_radius(6.0, 16, w, h, false);
        region = ZIntRect(to.x - r, to.y - r, to.x + r, to.y + r);
        region.unite(from);
        region.intersect(ZIntRect(0, 0, w, h));
    }

    // One step from the saved mask, to and fro so the previous point is
    // always the other end.
    ZIntRect step(bool back)
    {
        MipPyramid& levels = brush->inq_engine().inq_mask_pyramid();
        for (size_t i = 0; i < saved.size(); ++i)
            levels.inq_level(int(i))->copy_from(*saved[i]);
        now += 16;
        const ZIntPoint p = back ? from : to;
        return brush->continue_scribble(p.x, p.y, false);
    }
};

DragScene* summer_scene()
{
    static DragScene* scene = [] {
        if (!QFile::exists(summer_file))
            return static_cast<DragScene*>(nullptr);
        std::unique_ptr<ZGeneralPixelMap> working = summer_working();
        return working ? new DragScene(std::move(working), ZIntPoint(520, 261)) : nullptr;
    }();
    return scene;
}

DragScene& photo_scene()
{
    static DragScene scene(photo_working(), ZIntPoint(500, 333));
    return scene;
}

DragScene* scene_of(const benchmark::State& state)
{
    return state.range(0) == 0 ? summer_scene() : &photo_scene();
}

void BM_ScribbleDragStep(benchmark::State& state)
{
    DragScene* s = scene_of(state);
    if (!s) {
        state.SkipWithError("summer_1am of plasma-workspace-wallpapers is not installed");
        return;
    }
    bool back = false;
    int64_t changed = 0;
    bench::run_timed(state, [&] {
        changed += !s->step(back).is_empty();
        back = !back;
    });
    state.counters["changed"] = double(changed);
    state.counters["region_w"] = s->region.inq_width();
    state.counters["region_h"] = s->region.inq_height();
}

void BM_GrabCutOneIteration(benchmark::State& state)
{
    DragScene* s = scene_of(state);
    if (!s) {
        state.SkipWithError("summer_1am of plasma-workspace-wallpapers is not installed");
        return;
    }
    const ZIntRect& r = s->region;
    cv::Mat colours;
    cv::cvtColor(bench::as_mat(*s->working)(cv::Rect(r.x0, r.y0, r.inq_width(), r.inq_height())), colours,
                 cv::COLOR_BGRA2BGR);
    cv::Mat seeds(r.inq_height(), r.inq_width(), CV_8UC1);
    const ZGeneralPixelMap& mask = *s->saved[0];
    for (int y = 0; y < seeds.rows; ++y)
        for (int x = 0; x < seeds.cols; ++x) {
            const int v = mask.inq_row(r.y0 + y)[r.x0 + x];
            seeds.at<uint8_t>(y, x) = uint8_t(v == 255 ? cv::GC_FGD : v == 0 ? cv::GC_BGD : v > 127 ? cv::GC_PR_FGD : cv::GC_PR_BGD);
        }
    for (int x = s->from.x; x <= s->to.x; ++x)
        seeds.at<uint8_t>(s->from.y - r.y0, x - r.x0) = cv::GC_FGD;
    cv::Mat work, background, foreground;
    bench::run_timed(state, [&] {
        seeds.copyTo(work);
        cv::grabCut(colours, work, cv::Rect(), background, foreground, 1, cv::GC_INIT_WITH_MASK);
    });
}

}  // namespace

// Argument: 0 summer_1am at 640 x 400, 1 the 24-megapixel photo's 1,000 x 667 copy.
BENCHMARK(BM_ScribbleDragStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabCutOneIteration)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
