// The smart brush's stroke on a 24-megapixel photo (6000 x 4000, two
// textured colours split by a slanted edge), brush radius 100, one thread
// each: the graph cut of one dab against building and solving the same
// grid directly with libmaxflow, one whole stroke step against one
// iteration of cv::grabCut over the dab's box at the same level, a plain
// dab against cv::max of the brush kernel into the same box, and the brush
// method's hover preview (the last preview taken back, one step laid)
// against one stroke step.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/BrushMethod.h"
#include "selection/brush/BrushGridCut.h"
#include "selection/brush/BrushSegmentationEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <maxflow.h>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int photo_width = 6000;
constexpr int photo_height = 4000;
constexpr int stroke_x = 3000;
constexpr int stroke_y = 2000;

struct StrokeScene {
    StrokeScene()
        : image(photo_width, photo_height, bgra8), mask(photo_width, photo_height, grey8),
          saved(photo_width, photo_height, grey8)
    {
        std::mt19937 rng(24);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < photo_height; ++y) {
            uint8_t* row = image.inq_row(y);
            for (int x = 0; x < photo_width; ++x) {
                const bool sky = x + y / 3 < stroke_x + stroke_y / 3 + 40;
                const int base[3] = {sky ? 200 : 40, sky ? 150 : 110, sky ? 90 : 60};
                for (int c = 0; c < 3; ++c)
                    row[4 * x + c] = static_cast<uint8_t>(std::max(0, std::min(255, base[c] + noise(rng))));
                row[4 * x + 3] = 255;
            }
        }
        mask.clear();
        saved.clear();
        pyramid = std::make_unique<MipPyramid>(&image, true, false);
        engine = std::make_unique<BrushSegmentationEngine>(&mask, &saved, pyramid.get());
        engine->set_adding(1);
        engine->set_brush(84.0, 0.25, 1.0, true, true);
        // One step fills the samples, the tolerance and the box.
        ZIntRect dirty;
        engine->stroke_step(stroke_x, stroke_y, dirty, true, nullptr);
    }

    ZGeneralPixelMap image;
    ZGeneralPixelMap mask;
    ZGeneralPixelMap saved;
    std::unique_ptr<MipPyramid> pyramid;
    std::unique_ptr<BrushSegmentationEngine> engine;
};

StrokeScene& scene()
{
    static StrokeScene s;
    return s;
}

void BM_GraphCutDab(benchmark::State& state)
{
    StrokeScene& s = scene();
    bench::run_timed(state, [&] { s.engine->graph_cut_dab<uint8_t>(stroke_x, stroke_y, 255, true); });
    state.counters["nodes"] = s.engine->graph_map.inq_width() * s.engine->graph_map.inq_height();
}

// The same grid as the cut's (its capacities computed once, untimed),
// built and solved through libmaxflow's own graph with nothing around it.
void BM_MaxflowGridDirect(benchmark::State& state)
{
    StrokeScene& s = scene();
    BrushSegmentationEngine::CutGrid grid;
    s.engine->build_cut_grid<uint8_t>(stroke_x, stroke_y, 255, true, grid);
    const int w = grid.w;
    const int h = grid.h;
    using Graph = maxflow::Graph<int, int, int>;
    std::vector<uint8_t> side(size_t(w) * h);
    bench::run_timed(state, [&] {
        Graph g(w * h, 4 * w * h);
        g.add_node(w * h);
        for (int gy = 0; gy < h; ++gy)
            for (int gx = 0; gx < w; ++gx) {
                const int i = gy * w + gx;
                for (int a = 4; a < BrushGridCut::n_arcs; ++a) {
                    const int nx = gx + BrushGridCut::arc_dx[a];
                    const int ny = gy + BrushGridCut::arc_dy[a];
                    if (nx < 0 || nx >= w || ny >= h)
                        continue;
                    const int j = ny * w + nx;
                    g.add_edge(i, j, grid.arcs[size_t(i) * 8 + a], grid.arcs[size_t(j) * 8 + 7 - a]);
                }
                g.add_tweights(i, int(grid.source[size_t(i)]), int(grid.sink[size_t(i)]));
            }
        g.maxflow();
        for (int i = 0; i < w * h; ++i)
            side[size_t(i)] = g.what_segment(i, Graph::SINK) == Graph::SOURCE;
        benchmark::DoNotOptimize(side.data());
    });
    state.counters["nodes"] = w * h;
}

void BM_StrokeStep(benchmark::State& state)
{
    StrokeScene& s = scene();
    ZIntRect dirty;
    bench::run_timed(state, [&] {
        s.engine->restore_box(dirty, stroke_x, stroke_y);
        s.engine->stroke_step(stroke_x, stroke_y, dirty, true, nullptr);
    });
}

// One iteration of GrabCut over the dab's box at the cut's level, its
// model seeded from a mask of probable foreground in the inner circle and
// probable background around it.
void BM_CvGrabCutOneIteration(benchmark::State& state)
{
    bench::PeerThreads one(1);
    StrokeScene& s = scene();
    BrushSegmentationEngine& e = *s.engine;
    const int k = e.graph_level;
    const ZIntRect r = e.graph_rect;
    const cv::Rect box(r.x0 >> k, r.y0 >> k, (r.x1 >> k) - (r.x0 >> k), (r.y1 >> k) - (r.y0 >> k));
    const ZGeneralPixelMap& level = *s.pyramid->inq_level(k);
    cv::Mat bgra(level.inq_height(), level.inq_width(), CV_8UC4, level.inq_data(), size_t(level.inq_row_stride()));
    cv::Mat image;
    cv::cvtColor(bgra(box), image, cv::COLOR_BGRA2BGR);
    cv::Mat seed(box.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    cv::circle(seed, cv::Point((stroke_x >> k) - box.x, (stroke_y >> k) - box.y), std::max(1, e.detect_radius >> k),
               cv::Scalar(cv::GC_FGD), -1);
    cv::circle(seed, cv::Point((stroke_x >> k) - box.x, (stroke_y >> k) - box.y), std::max(2, (8 * e.brush_radius / 10) >> k),
               cv::Scalar(cv::GC_PR_FGD), -1);
    cv::Mat mask, background, foreground;
    bench::run_timed(state, [&] {
        seed.copyTo(mask);
        cv::grabCut(image, mask, cv::Rect(), background, foreground, 1, cv::GC_INIT_WITH_MASK);
    });
}

void BM_PlainDab(benchmark::State& state)
{
    StrokeScene& s = scene();
    BrushSegmentationEngine& e = *s.engine;
    const int r = e.brush_radius;
    ZIntRect box(stroke_x - r, stroke_y - r, stroke_x + r, stroke_y + r);
    bench::run_timed(state, [&] {
        ZIntRect b = box;
        e.paint_plain_dab<uint8_t>(b, ZIntPoint(stroke_x - r, stroke_y - r));
    });
}

void BM_CvMaxKernel(benchmark::State& state)
{
    bench::PeerThreads one(1);
    StrokeScene& s = scene();
    BrushSegmentationEngine& e = *s.engine;
    const int r = e.brush_radius;
    const ZGeneralPixelMap& kernel = *e.brush_kernel;
    cv::Mat k(kernel.inq_height(), kernel.inq_width(), CV_8UC1, kernel.inq_data(), size_t(kernel.inq_row_stride()));
    cv::Mat m(s.mask.inq_height(), s.mask.inq_width(), CV_8UC1, s.mask.inq_data(), size_t(s.mask.inq_row_stride()));
    cv::Mat target = m(cv::Rect(stroke_x - r, stroke_y - r, 2 * r, 2 * r));
    const cv::Mat source = k(cv::Rect(0, 0, 2 * r, 2 * r));
    bench::run_timed(state, [&] { cv::max(target, source, target); });
}

// The hover preview at one place: the brush method over the same mask and
// picture, its settings those of the scene's engine.
void BM_BrushHoverPreview(benchmark::State& state)
{
    // The brush counts its uses in the settings: a folder of the run's own,
    // never the user's.
    static QTemporaryDir settings_home;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_home.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvennaBench"));
    StrokeScene& s = scene();
    BrushMethod brush(nullptr, &s.mask, s.pyramid.get(), nullptr);
    brush.set_mode(1);
    ZIntRect changed;
    brush.set_brush_parameters(84.0f, 0.25f, 1.0f, true, true, changed);
    brush.hover_enter(stroke_x, stroke_y, changed);
    bench::run_timed(state, [&] { brush.hover_move(stroke_x, stroke_y, changed); });
    brush.hover_leave(stroke_x, stroke_y, changed);
}

void BM_StrokeStepAlone(benchmark::State& state)
{
    StrokeScene& s = scene();
    ZIntRect dirty;
    bench::run_timed(state, [&] { s.engine->stroke_step(stroke_x, stroke_y, dirty, true, nullptr); });
}

} // namespace

BENCHMARK(BM_BrushHoverPreview)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeStepAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphCutDab)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaxflowGridDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvGrabCutOneIteration)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDab)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvMaxKernel)->Unit(benchmark::kMicrosecond);
