// The lasso display beside its peers on the same shapes: a path sample
// against boost::geometry::intersects of the new segment with the path,
// separating a 2,000-point outline against boost::geometry::buffer of it by
// the same distance (mitre joins; once, and both ways as separating makes
// two lines), painting 20 lassos into a 1920 x 1080
// view against QPainter drawing the same polylines and trashcans straight
// into an image, and one line-drag step against one separating.
#include "bench/selection/SelectionBenchApplication.h"
#include "bench/support/BenchPeer.h"
#include "selection/LassoDisplay.h"

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BLine = bg::model::linestring<BPoint>;
using BSegment = bg::model::segment<BPoint>;
using BPolygon = bg::model::polygon<BPoint>;
using BMultiPolygon = bg::model::multi_polygon<BPolygon>;

// A display of a 4000 x 4000 picture with no operation behind it and a clock
// that every sample moves past the sample window.
struct Display {
    Display() : link(std::make_shared<SelectionCanvasLink>())
    {
        ensure_application();
        display = std::make_unique<LassoDisplay>(4000, 4000, link);
        display->set_clock([this] { return now += 60; });
    }
    std::shared_ptr<SelectionCanvasLink> link;
    int64_t now = 0;
    std::unique_ptr<LassoDisplay> display;
};

// A spiral outward from the centre, its points 25 pixels apart along it.
QPolygonF spiral(int n)
{
    QPolygonF points;
    double angle = 0;
    for (int i = 0; i < n; ++i) {
        const double r = 100 + 9 * angle;
        points << QPointF(2000 + r * std::cos(angle), 2000 + r * std::sin(angle));
        angle += 25 / r;
    }
    return points;
}

// A closed wavy outline of n points around (2000, 2000), about 1000 across.
QPolygonF wavy_outline(int n, const QPointF& centre = QPointF(2000, 2000), double radius = 500)
{
    QPolygonF points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = radius * (1 + 0.08 * std::sin(7 * a));
        points << centre + QPointF(r * std::cos(a), r * std::sin(a));
    }
    return points;
}

// The distance separating moves the lines at value 40.
double separation_distance(const QPolygonF& outline, double max_dimension)
{
    const QRectF box = outline.boundingRect();
    const float v = 41;
    return 16 * (std::sqrt(box.width() * box.height()) * v / 1200 + v * (max_dimension / 200) / 20) * 0.0625;
}

// ---- A path sample on a 5,000-point path ---------------------------------------------------------

constexpr int path_points = 5000;
constexpr int path_samples = 200;

void BM_LassoAddPoint(benchmark::State& state)
{
    // The path runs from 4,900 to 5,100 points over the run.
    Display d;
    const QPolygonF points = spiral(path_points + path_samples);
    d.display->load_path(points.mid(0, path_points - path_samples / 2));
    int next = path_points - path_samples / 2;
    bench::run_timed(state, [&] { d.display->add_point(points[next++]); });
    if (d.display->inq_path().size() != next)
        state.SkipWithError("a sample was not taken");
}
BENCHMARK(BM_LassoAddPoint)->Iterations(path_samples - 1)->Unit(benchmark::kMicrosecond);

void BM_BoostSegmentIntersectsPath(benchmark::State& state)
{
    const QPolygonF points = spiral(path_points + 1);
    BLine line;
    for (int i = 0; i < path_points; ++i)
        line.push_back(BPoint(points[i].x(), points[i].y()));
    const BSegment segment(BPoint(points[path_points - 1].x(), points[path_points - 1].y()),
                           BPoint(points[path_points].x(), points[path_points].y()));
    bool crossed = false;
    bench::run_timed(state, [&] {
        crossed = bg::intersects(segment, line);
        benchmark::DoNotOptimize(crossed);
    });
}
BENCHMARK(BM_BoostSegmentIntersectsPath)->Unit(benchmark::kMicrosecond);

// ---- Separating a 2,000-point outline ------------------------------------------------------------

struct SeparatedLasso : Display {
    SeparatedLasso()
    {
        outline = wavy_outline(2000);
        display->load_path(outline);
        display->release(outline.last());
    }
    QPolygonF outline;
};

void BM_LassoSetSeparation(benchmark::State& state)
{
    SeparatedLasso l;
    if (l.display->inq_parts().size() != 2)
        state.SkipWithError("the lasso did not close");
    bench::run_timed(state, [&] { l.display->set_separation(40); });
}
BENCHMARK(BM_LassoSetSeparation)->Unit(benchmark::kMillisecond);

// The outline as a closed, correctly oriented Boost polygon.
BPolygon closed_polygon(const QPolygonF& outline)
{
    BPolygon polygon;
    for (const QPointF& p : outline)
        bg::append(polygon.outer(), BPoint(p.x(), p.y()));
    bg::append(polygon.outer(), BPoint(outline[0].x(), outline[0].y()));
    bg::correct(polygon);
    return polygon;
}

void BM_BoostBufferOutline(benchmark::State& state)
{
    const QPolygonF outline = wavy_outline(2000);
    const BPolygon polygon = closed_polygon(outline);
    const double distance = separation_distance(outline, 4000);
    const bg::strategy::buffer::distance_symmetric<double> by(distance);
    const bg::strategy::buffer::side_straight side;
    const bg::strategy::buffer::join_miter join;
    const bg::strategy::buffer::end_flat end;
    const bg::strategy::buffer::point_square point;
    BMultiPolygon result;
    bench::run_timed(state, [&] {
        result.clear();
        bg::buffer(polygon, result, by, side, join, end, point);
        benchmark::DoNotOptimize(result.data());
    });
}
BENCHMARK(BM_BoostBufferOutline)->Unit(benchmark::kMillisecond);

// Both lines, as separating makes them: the outline grown and shrunk.
void BM_BoostBufferOutlineBothWays(benchmark::State& state)
{
    const QPolygonF outline = wavy_outline(2000);
    const BPolygon polygon = closed_polygon(outline);
    const double distance = separation_distance(outline, 4000);
    const bg::strategy::buffer::distance_symmetric<double> out(distance);
    const bg::strategy::buffer::distance_symmetric<double> in(-distance);
    const bg::strategy::buffer::side_straight side;
    const bg::strategy::buffer::join_miter join;
    const bg::strategy::buffer::end_flat end;
    const bg::strategy::buffer::point_square point;
    BMultiPolygon grown;
    BMultiPolygon shrunk;
    bench::run_timed(state, [&] {
        grown.clear();
        shrunk.clear();
        bg::buffer(polygon, grown, out, side, join, end, point);
        bg::buffer(polygon, shrunk, in, side, join, end, point);
        benchmark::DoNotOptimize(grown.data());
        benchmark::DoNotOptimize(shrunk.data());
    });
}
BENCHMARK(BM_BoostBufferOutlineBothWays)->Unit(benchmark::kMillisecond);

// ---- One line-drag step --------------------------------------------------------------------------

void BM_LassoDragLineStep(benchmark::State& state)
{
    SeparatedLasso l;
    l.display->set_separation(40);
    // The band line's vertex 0 (at angle 0) dragged inward past the core
    // line, which is pushed ahead; every step alternates between two
    // places so that each moves the lines.
    const QPointF start = l.display->inq_parts()[0][0];
    if (!l.display->start_line_drag(start))
        state.SkipWithError("no line picked");
    const QPointF places[2] = {start - QPointF(180, 3), start - QPointF(200, -3)};
    int k = 0;
    bench::run_timed(state, [&] {
        ZIntRect changed;
        l.display->drag_line(places[k ^= 1], changed);
        benchmark::DoNotOptimize(changed.x0);
    });
}
BENCHMARK(BM_LassoDragLineStep)->Unit(benchmark::kMicrosecond);

// ---- Painting 20 lassos into a 1920 x 1080 view ----------------------------------------------------

struct TwentyLassos {
    TwentyLassos() : link(std::make_shared<SelectionCanvasLink>())
    {
        display = new LassoDisplay(1920, 1080, link);
        int64_t now = 0;
        display->set_clock([&now] { return now += 60; });
        display->set_flags(true, false);
        for (int k = 0; k < 20; ++k) {
            const QPointF centre(120 + 420 * (k % 5), 150 + 260 * (k / 5));
            const QPolygonF outline = wavy_outline(60, centre, 90);
            display->load_path(outline);
            display->release(outline.last());
            display->set_separation(40);
        }
        display->set_clock([] { return int64_t(0); });
        display->hover_enter(QPointF(-50, -50));
        scene.addItem(display);
        scene.setSceneRect(0, 0, 1920, 1080);
        view.setScene(&scene);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(1920, 1080);
        image = QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        trashcan = QPixmap(QStringLiteral(":/Orvenna/Resources/trashcan.png"));
    }
    ~TwentyLassos() { view.setScene(nullptr); }

    // The application comes before the scene and its view.
    bool application = (ensure_application(), true);
    std::shared_ptr<SelectionCanvasLink> link;
    QGraphicsScene scene;
    QGraphicsView view;
    LassoDisplay* display = nullptr;
    QImage image;
    QPixmap trashcan;
};

void BM_LassoPaintTwentyLassos(benchmark::State& state)
{
    TwentyLassos t;
    if (t.display->inq_parts().size() != 40)
        state.SkipWithError("the lassos did not close");
    bench::run_timed(state, [&] {
        QPainter painter(&t.image);
        painter.setWorldTransform(t.view.viewportTransform());
        t.display->paint(&painter, nullptr, nullptr);
    });
}
BENCHMARK(BM_LassoPaintTwentyLassos)->Unit(benchmark::kMicrosecond);

void BM_QPainterTwentyLassos(benchmark::State& state)
{
    TwentyLassos t;
    const LassoParts parts = t.display->inq_parts();
    QVector<QRectF> icons;
    for (int i = 0; i < parts.size(); i += 2) {
        QRectF icon;
        QRectF frame;
        t.display->trashcan_rects(icon, i, frame);
        icons << icon;
    }
    QPen pens[2] = {QPen(Qt::gray, 3), QPen(Qt::white, 3)};
    for (QPen& pen : pens)
        pen.setCosmetic(true);
    bench::run_timed(state, [&] {
        QPainter painter(&t.image);
        painter.setWorldTransform(t.view.viewportTransform());
        for (int i = 0; i < parts.size(); ++i) {
            painter.setPen(pens[i & 1]);
            painter.drawPolyline(parts[i]);
        }
        for (const QRectF& icon : icons)
            painter.drawPixmap(icon, t.trashcan, QRectF(t.trashcan.rect()));
    });
}
BENCHMARK(BM_QPainterTwentyLassos)->Unit(benchmark::kMicrosecond);

}  // namespace
