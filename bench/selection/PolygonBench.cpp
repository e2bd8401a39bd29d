// The polygon tool beside its peers on the same shapes: rendering polygons
// over a 4000 x 3000 mask against cv::fillPoly with LINE_AA of the same
// polygons (after clearing, as the render starts from its base), the corner
// search at radius 20 against cv::cornerHarris (block 3, aperture 3) over the
// windows of the pyramid levels it searches, and painting 20 polygons into
// a 1920 x 1080 view against QPainter drawing the same polygons straight
// into an image.
#include "bench/selection/SelectionBenchApplication.h"
#include "bench/support/BenchPeer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/PolygonDisplay.h"
#include "selection/PolygonMethod.h"
#include "selection/PolygonSnapping.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A wavy closed polygon of n corners around centre.
QPolygonF wavy_polygon(int n, const QPointF& centre, double radius)
{
    // The corners run once round without repeating the first; the closing edge is left to whoever
    // draws the polygon, as cv::fillPoly and QPainter::drawPolygon both do.
    QPolygonF polygon;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        // The factor swings between 0.8 and 1.2 five times a turn, so corners can lie a fifth
        // beyond radius. With n = 80, centre (2000, 1500) and radius 1300, corner 20 has sin(5 *
        // a) = 1 and lands at y = 1500 + 1560 = 3060, just below a 3000-row mask.
        const double r = radius * (1 + 0.2 * std::sin(5 * a));
        polygon << centre + QPointF(r * std::cos(a), r * std::sin(a));
    }
    return polygon;
}

// ---- Rendering over 4000 x 3000 ---------------------------------------------------------------------

struct RenderShapes {
    RenderShapes()
    {
        for (int k = 0; k < 6; ++k) {
            // Three columns by two rows with radii falling from 600 to 400. k = 4 gives centre
            // (2000, 2200) and radius 440, the one part of kind lasso_outside.
            parts << wavy_polygon(60, QPointF(700 + 1300 * (k % 3), 800 + 1400 * (k / 3)), 600 - 40 * k);
            kinds << (k == 4 ? lasso_outside : lasso_inside);
        }
        // One large polygon across most of the area, drawn first.
        parts.prepend(wavy_polygon(80, QPointF(2000, 1500), 1300));
        // Prepended together with the part, because kinds[i] describes parts[i]. The lasso_outside
        // entry moves from index 4 to index 5, still behind the large polygon that it cuts into.
        kinds.prepend(lasso_inside);
    }
    LassoParts parts;
    LassoKinds kinds;
};

void BM_PolygonRender4000x3000(benchmark::State& state)
{
    const RenderShapes shapes;
    ZGeneralPixelMap base(4000, 3000, grey8);
    // Cleared once before the timing; each iteration reads the same base and rewrites the whole
    // mask rectangle.
    base.clear();
    ZGeneralPixelMap mask(4000, 3000, grey8);
    QImage scratch;
    bench::run_timed(state, [&] {
        PolygonMethod::rasterise(shapes.parts, shapes.kinds, &base, mask, mask.inq_rect(), scratch);
    });
}
BENCHMARK(BM_PolygonRender4000x3000)->Unit(benchmark::kMillisecond);

void BM_FillPolyAA4000x3000(benchmark::State& state)
{
    const RenderShapes shapes;
    std::vector<std::vector<cv::Point>> polygons;
    for (const QPolygonF& part : shapes.parts) {
        // Corners become fixed-point numbers with four fractional bits, matching the shift of 4
        // passed to cv::fillPoly. An x of 1300 is stored as 20800, and 20800 / 16 gives 1300 back.
        // Without the factor and the shift agreeing, the shapes would be scaled by the difference.
        std::vector<cv::Point> corners;
        for (const QPointF& p : part)
            corners.emplace_back(cvRound(p.x() * 16), cvRound(p.y() * 16));
        polygons.push_back(corners);
    }
    cv::Mat mask(3000, 4000, CV_8UC1);
    bench::run_timed(state, [&] {
        mask.setTo(0);
        for (size_t i = 0; i < polygons.size(); ++i) {
            // One call for each polygon, in list order. A single call has one colour and fills all
            // its contours by the even-odd rule, so overlapping polygons would cancel out instead
            // of being painted over each other, and the 0 of a lasso_outside part could not differ
            // from the 255 of the rest.
            const std::vector<std::vector<cv::Point>> one = {polygons[i]};
            cv::fillPoly(mask, one, cv::Scalar(shapes.kinds[int(i)] == lasso_inside ? 255 : 0), cv::LINE_AA, 4);
        }
    });
}
BENCHMARK(BM_FillPolyAA4000x3000)->Unit(benchmark::kMillisecond);

// ---- The corner search at radius 20 -------------------------------------------------------------------

// A 1920 x 1080 guide image with corners and edges everywhere.
struct Guide {
    Guide() : map(1920, 1080, bgra8)
    {
        for (int y = 0; y < 1080; ++y) {
            uint8_t* row = map.inq_row(y);
            for (int x = 0; x < 1920; ++x) {
                // Cells of 23 x 17 pixels alternate between 0 and 160, and a fine pattern adds 0
                // to 40, so the sum is at most 200 and fits a byte. Pixel (933, 517) is in cell
                // (40, 30): an even sum gives 0, plus 8082 % 41 = 5. Its neighbour cell at x = 943
                // gives 160 + 34 = 194.
                const int v = ((x / 23 + y / 17) % 2) * 160 + ((x * 7 + y * 3) % 41);
                // The three colour channels are equal, so the peer loses nothing by reading
                // channel 0 alone.
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uint8_t>(v);
                row[4 * x + 3] = 255;
            }
        }
        pyramid = std::make_unique<MipPyramid>(&map, true, false);
        // Every level is requested here so that any work a first request causes stays out of the
        // timed search.
        for (int level = 1; level < pyramid->inq_n_levels(); ++level)
            pyramid->inq_level(level);
    }
    // Declared before the pyramid, which is given a pointer to it: members are destroyed in
    // reverse order, so the map outlives the pyramid.
    ZGeneralPixelMap map;
    std::unique_ptr<MipPyramid> pyramid;
};

const QPointF snap_click(933.4, 517.8);
constexpr float snap_radius = 20;

void BM_PolygonSnapCornerRadius20(benchmark::State& state)
{
    Guide guide;
    QPointF snapped;
    bench::run_timed(state, [&] {
        snapped = snap_to_corner(*guide.pyramid, snap_click, snap_radius);
        benchmark::DoNotOptimize(snapped);
    });
}
BENCHMARK(BM_PolygonSnapCornerRadius20)->Unit(benchmark::kMicrosecond);

void BM_CornerHarrisSnapWindows(benchmark::State& state)
{
    // The windows the search reads on every level it visits: the 5 x 5
    // candidates around the click's pixel of that level with the 3 x 3
    // window and its gradient neighbours, 9 x 9 pixels (channel 0).
    Guide guide;
    const int top = corner_top_level(snap_radius);
    std::vector<cv::Mat> windows;
    for (int level = top; level >= 0; --level) {
        const ZGeneralPixelMap* map = guide.pyramid->inq_level(level);
        // Truncated to a whole pixel and then halved once per level: 933 becomes 466 at level 1
        // and 233 at level 2.
        const int cx = static_cast<int>(snap_click.x()) >> level;
        const int cy = static_cast<int>(snap_click.y()) >> level;
        // A new Mat on every pass. push_back copies only the header, so one Mat reused across
        // levels would leave all the entries sharing the last level's pixels.
        cv::Mat window(9, 9, CV_8UC1);
        // Reads from cx - 4 to cx + 4, and likewise in y, without a bounds check. The click must
        // therefore lie at least four pixels inside the map on every level used, which matters if
        // snap_click or snap_radius changes.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                window.at<uint8_t>(y, x) = map->inq_row(cy - 4 + y)[4 * (cx - 4 + x)];
        windows.push_back(window);
    }
    std::vector<cv::Mat> responses(windows.size());
    bench::PeerThreads one(1);
    bench::run_timed(state, [&] {
        for (size_t i = 0; i < windows.size(); ++i)
            cv::cornerHarris(windows[i], responses[i], 3, 3, 0.04);
        benchmark::DoNotOptimize(responses.back().data);
    });
}
BENCHMARK(BM_CornerHarrisSnapWindows)->Unit(benchmark::kMicrosecond);

// ---- Painting 20 polygons into a 1920 x 1080 view ------------------------------------------------------

struct TwentyPolygons {
    TwentyPolygons() : link(std::make_shared<SelectionCanvasLink>())
    {
        auto map = std::make_shared<ZGeneralPixelMap>(1920, 1080, bgra8);
        map->clear();
        // The pyramid gets only a raw pointer to the map. The deleter captures the shared_ptr,
        // which keeps the map alive until the last user of the pyramid has let it go.
        std::shared_ptr<MipPyramid> pyramid(new MipPyramid(map.get(), true, false),
                                            [map](MipPyramid* p) { delete p; });
        // The scene owns this item once it is added, so nothing here deletes it.
        parent = new QGraphicsRectItem(0, 0, 1920, 1080);
        scene.addItem(parent);
        display = new PolygonDisplay(pyramid, parent, link);
        display->set_radius(4);
        LassoParts parts;
        LassoKinds kinds;
        for (int k = 0; k < 20; ++k) {
            // Five columns by four rows, centres from (200, 150) to (1720, 930). Corners reach at
            // most 110 * 1.2 = 132 pixels out, so all the polygons stay inside the 1920 x 1080
            // view.
            parts << wavy_polygon(40, QPointF(200 + 380 * (k % 5), 150 + 260 * (k / 5)), 110);
            kinds << (k % 3 == 2 ? lasso_outside : lasso_inside);
        }
        display->restore_parts(parts, kinds);
        scene.setSceneRect(0, 0, 1920, 1080);
        view.setScene(&scene);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(1920, 1080);
        image = QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::darkGray);
    }
    // Detaches the view while the scene and the view both still exist.
    ~TwentyPolygons() { view.setScene(nullptr); }

    // The application comes before the scene and its view.
    bool application = (ensure_application(), true);
    std::shared_ptr<SelectionCanvasLink> link;
    QGraphicsScene scene;
    QGraphicsView view;
    QGraphicsRectItem* parent = nullptr;
    PolygonDisplay* display = nullptr;
    QImage image;
};

void BM_PolygonPaintTwentyPolygons(benchmark::State& state)
{
    TwentyPolygons t;
    if (t.display->polygons().size() != 20)
        state.SkipWithError("the polygons are missing");
    bench::run_timed(state, [&] {
        QPainter painter(&t.image);
        painter.setWorldTransform(t.view.viewportTransform());
        // The item is painted directly, not through the scene, so the view's transform has to be
        // set by hand above. No item position is added: item coordinates are taken as scene
        // coordinates.
        t.display->paint(&painter, nullptr, nullptr);
    });
}
BENCHMARK(BM_PolygonPaintTwentyPolygons)->Unit(benchmark::kMicrosecond);

void BM_QPainterTwentyPolygons(benchmark::State& state)
{
    TwentyPolygons t;
    const QList<QPolygonF> polygons = t.display->polygons();
    const PolygonModes modes = t.display->polygon_modes();
    QPen pens[2] = {QPen(Qt::white, 1), QPen(Qt::black, 1)};
    // A cosmetic pen keeps its width of one pixel whatever the painter's transform.
    for (QPen& pen : pens)
        pen.setCosmetic(true);
    bench::run_timed(state, [&] {
        QPainter painter(&t.image);
        painter.setWorldTransform(t.view.viewportTransform());
        // Without a brush only the outlines are stroked, and the fill rule passed to drawPolygon
        // has no effect.
        painter.setBrush(Qt::NoBrush);
        for (int i = 0; i < polygons.size(); ++i) {
            painter.setPen(pens[modes[i] == polygon_add ? 0 : 1]);
            painter.drawPolygon(polygons[i], Qt::OddEvenFill);
        }
    });
}
BENCHMARK(BM_QPainterTwentyPolygons)->Unit(benchmark::kMicrosecond);

}  // namespace
