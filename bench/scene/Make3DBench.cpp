// The Lighting task's scene model on the 24-megapixel picture (6000 x 4000):
//  - BuildingNormals::initialise on building.jpg brought to that size with
//    its label file's Building mask (working copy 750 x 500), progress
//    reported, beside one cv::createLineSegmentDetector run on the same
//    working image (goal: within 3x);
//  - the overlay query (the building's normals of the whole picture at
//    level 4), whose goal is one frame (16 ms);
//  - Make3DInternal::compute_depth_and_height over the whole of level 0
//    with 8 objects and a sky, beside cv::addWeighted over two grey maps of
//    that size in bands of rows on OpenCV's pool (goal: within 1.5x);
//    argument 0 runs the kernel's bands on the worker count, 1 the serial
//    form.
// Both sides run on the program's worker count (same_threads).
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZProgressTracker.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/building/BuildingNormals.h"
#include "scene/make3d/Make3DInternal.h"
#include "tests/support/SourceFolder.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <QImage>
#include <QtGlobal>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

using namespace TavikVisionLib;

constexpr int W = bench::photo_w;
constexpr int H = bench::photo_h;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// building.jpg at 6000 x 4000 with its Building mask.
struct Street {
    ZGeneralPixelMap photo{W, H, bgra8};
    ZGeneralPixelMap mask{W, H, grey8};

    Street()
    {
        qInstallMessageHandler(&quiet);
        const QString root = inq_source_path("");
        const QImage image = QImage(root + "/tests/data/photos/building.jpg")
                                 .scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32);
        if (image.width() != W)
            throw std::runtime_error("tests/data/photos/building.jpg is missing");
        for (int y = 0; y < H; ++y)
            std::copy_n(image.constScanLine(y), size_t(W) * 4, photo.inq_row(y));
        mask.clear();
        for (const LabelledPhoto& p : read_label_file(root + "/data/training/labels/outdoor.json"))
            if (p.photo.endsWith("tests/data/photos/building.jpg")) {
                const std::vector<unsigned char> types = draw_label_regions(p, W, H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        mask.inq_row(y)[x] = types[size_t(y) * W + size_t(x)] == LT_BUILDING ? 255 : 0;
            }
    }
};

Street& street()
{
    static Street s;
    return s;
}

class CountingListener : public ZProgressTracker::IProgressListener {
public:
    void on_progress(double) override { ++reports; }
    void on_progress_closing(double) override { ++reports; }
    int reports = 0;
};

void BM_BuildingNormalsInitialise(benchmark::State& state)
{
    Street& s = street();
    BuildingNormals estimator;
    CountingListener listener;
    bench::run_timed(state, [&] {
        ZProgressTracker progress(1.0, &listener);
        estimator.initialise(s.photo, s.mask, 4);
    });
    state.counters["progress_reports"] = double(listener.reports) / double(state.iterations() + 1);
    state.counters["vanishing_points"] = double(estimator.inq_vanishing_points().size());
}

void BM_LineSegmentDetectorOnWorkingImage(benchmark::State& state)
{
    Street& s = street();
    // The working copy the estimator makes: halved three times, masked.
    const int n = BuildingNormals::inq_reduction(W, H);
    ZGeneralPixelMap reduced(W >> n, H >> n, bgra8), reduced_mask(W >> n, H >> n, grey8);
    reduced.resample_from(&s.photo);
    reduced_mask.resample_from(&s.mask);
    cv::Mat grey;
    cv::cvtColor(bench::as_mat(reduced), grey, cv::COLOR_BGRA2GRAY);
    const cv::Mat m(reduced_mask.inq_height(), reduced_mask.inq_width(), CV_8UC1, reduced_mask.inq_data(),
                    size_t(reduced_mask.inq_row_stride()));
    grey.setTo(0, m < 127);
    cv::Ptr<cv::LineSegmentDetector> lsd = cv::createLineSegmentDetector();
    std::vector<cv::Vec4f> lines;
    bench::run_timed(state, [&] { lsd->detect(grey, lines); });
    state.counters["segments"] = double(lines.size());
}

void BM_BuildingNormalsOverlayLevel4(benchmark::State& state)
{
    Street& s = street();
    BuildingNormals estimator;
    estimator.initialise(s.photo, s.mask, 4);
    std::unique_ptr<ZGeneralPixelMap> overlay;
    bench::run_timed(state, [&] { overlay = estimator.inq_normals_image(ZIntRect(0, 0, W, H)); });
    state.counters["goal_ms"] = 16;
}

// Eight objects standing on the ground with ragged tops and a sky above.
struct Objects {
    std::vector<ZGeneralPixelMap> masks;
    std::vector<ZIntRect> bounds;
    ZGeneralPixelMap depth{W, H, grey8};
    ZGeneralPixelMap height{W, H, grey8};

    Objects()
    {
        for (int i = 0; i < 8; ++i) {
            ZGeneralPixelMap m(W, H, grey8);
            m.clear();
            const int x0 = i * 750 + 20, x1 = x0 + 700, base = 3000 + (i % 3) * 300;
            int top_min = H;
            for (int y = 0; y < H; ++y) {
                uint8_t* row = m.inq_row(y);
                for (int x = x0; x < x1; ++x) {
                    const int top = 1500 + (i % 4) * 200 + int(120 * std::sin(x * 0.01 + i));
                    if (y >= top && y < base) {
                        row[x] = uint8_t(std::min(255, (y - top) * 16));
                        top_min = std::min(top_min, y);
                    }
                }
            }
            masks.push_back(std::move(m));
            bounds.emplace_back(x0, top_min, x1, base);
        }
        ZGeneralPixelMap sky(W, H, grey8);
        for (int y = 0; y < H; ++y)
            std::fill_n(sky.inq_row(y), W, uint8_t(std::clamp((1400 - y) * 4, 0, 255)));
        masks.push_back(std::move(sky));
    }

    std::vector<const ZGeneralPixelMap*> list() const
    {
        std::vector<const ZGeneralPixelMap*> out;
        for (const ZGeneralPixelMap& m : masks)
            out.push_back(&m);
        return out;
    }
};

Objects& objects()
{
    static Objects o;
    return o;
}

void BM_Make3DDepthAndHeightLevel0(benchmark::State& state)
{
    Objects& o = objects();
    auto kernel = Make3DInternal::create(0);
    kernel->set_band_count(int(state.range(0)));
    // The contact analysis at level 4, as the operation runs it.
    std::vector<ZGeneralPixelMap> coarse;
    for (const ZGeneralPixelMap& m : o.masks) {
        ZGeneralPixelMap c(W >> 4, H >> 4, grey8);
        c.resample_from(&m);
        coarse.push_back(std::move(c));
    }
    std::vector<const ZGeneralPixelMap*> coarse_list;
    for (const ZGeneralPixelMap& c : coarse)
        coarse_list.push_back(&c);
    kernel->set_requested_level(0);
    kernel->set_up(o.list(), 4, 1400, true, H);
    for (int i = 0; i < 8; ++i) {
        const ZIntRect& b = o.bounds[size_t(i)];
        const ZIntRect rl(b.x0 >> 4, b.y0 >> 4, (b.x1 + 15) >> 4, (b.y1 + 15) >> 4);
        kernel->analyse_object(i, coarse_list, b, rl, 4, 0.0, false, 200.0 + 50 * i, i == 5);
    }
    const std::vector<const ZGeneralPixelMap*> masks = o.list();
    bench::run_timed(state, [&] {
        kernel->compute_depth_and_height(masks, ZIntRect(0, 0, W, H), o.depth, o.height, ZIntPoint(0, 0));
    });
}

void BM_AddWeightedTwoGreyMaps(benchmark::State& state)
{
    Objects& o = objects();
    const cv::Mat a(H, W, CV_8UC1, o.masks[0].inq_data(), size_t(o.masks[0].inq_row_stride()));
    const cv::Mat b(H, W, CV_8UC1, o.masks[8].inq_data(), size_t(o.masks[8].inq_row_stride()));
    cv::Mat out(H, W, CV_8UC1, o.depth.inq_data(), size_t(o.depth.inq_row_stride()));
    bench::run_timed(state, [&] {
        bench::peer_bands(H, [&](int y0, int y1) {
            cv::Mat rows = out.rowRange(y0, y1);
            cv::addWeighted(a.rowRange(y0, y1), 0.5, b.rowRange(y0, y1), 0.5, 0.0, rows);
        });
    });
}

}  // namespace

BENCHMARK(BM_BuildingNormalsInitialise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineSegmentDetectorOnWorkingImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildingNormalsOverlayLevel4)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: the kernel's bands, 0 for the worker count, 1 for the serial form.
BENCHMARK(BM_Make3DDepthAndHeightLevel0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddWeightedTwoGreyMaps)->Unit(benchmark::kMillisecond)->UseRealTime();
