// The canvas side of Remove Object, each beside its peer in the same run, on
// the thread that runs the benchmark (the canvas runs on one thread, and so
// do the peers):
// - with 20 areas present, one paint dab of a running stroke applied to the
//   records, against boost::geometry::union_ of the same dab polygon and the
//   touched area's outline;
// - painting a 1920 x 1080 view of 60 source items with their pins and
//   arrows through QGraphicsScene::render, against QPainter drawing the same
//   outlines, pin images and arrow polygons straight into a QImage;
// - rebuild_area_uis for 60 areas, against making as many plain
//   QGraphicsPathItems and QGraphicsPixmapItems in an emptied scene.
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/removal/RemoveObjectArrow.h"
#include "operations/advanced/removal/RemoveObjectCanvasLink.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectPinUi.h"
#include "operations/advanced/removal/RemoveObjectUi.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/operations/advanced/removal/support/RemovalMeasure.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <QApplication>
#include <QGraphicsItemGroup>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <memory>
#include <vector>

namespace bg = boost::geometry;

namespace {

// The pixels drawn on, to see that both sides draw the same amount.
double drawn_pixels(const QImage& image)
{
    long n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(row[x]) != 0;
    }
    return double(n);
}

using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BMulti = bg::model::multi_polygon<BPolygon>;

constexpr int view_w = 1920;
constexpr int view_h = 1080;

// The canvas items need a GUI application; the benchmarks run offscreen.
void ensure_application()
{
    static std::unique_ptr<QApplication> app = [] {
        if (QCoreApplication::instance())
            return std::unique_ptr<QApplication>();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "operations_core_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
    (void)app;
}

QPainterPath rect_path(const QRectF& r)
{
    QPainterPath p;
    p.addRect(r);
    return p;
}

BPolygon to_polygon(const QPolygonF& q)
{
    BPolygon p;
    for (const QPointF& v : q)
        bg::append(p.outer(), BPoint(v.x(), v.y()));
    bg::correct(p);
    return p;
}

// ---- One dab with 20 areas present ----------------------------------------------------------

struct TwentyAreas {
    TwentyAreas()
    {
        register_removal_kinds();
        PixelMapOperation* source = bench::add_source(net, bench::photo(bgra8).clone(), nullptr);
        op = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
        op->set_input(source, 0, 0);
        // Each area a painted stroke of eight dabs of radius 30.
        for (int a = 0; a < 20; ++a) {
            const QPointF start(400 + (a % 5) * 1100, 500 + (a / 5) * 900);
            op->begin_paint_stroke();
            for (int d = 0; d < 8; ++d)
                op->paint_dab(RemoveObjectUi::make_dab(start + QPointF(d * 20, d * 6), 30));
            op->end_paint_stroke();
        }
        net.clear_undo_stack();
    }

    OperationNet net{"RemoveObjectUiBench", 1};
    RemoveObjectOp* op = nullptr;
};

// The dab straddles the end of the seventh area's stroke, so that it both
// touches the area and adds to it.
const int touched_area = 7;
QPainterPath touching_dab()
{
    const QPointF start(400 + (touched_area % 5) * 1100, 500 + (touched_area / 5) * 900);
    return RemoveObjectUi::make_dab(start + QPointF(7 * 20 + 30, 7 * 6), 30);
}

void BM_RemoveObjectUi_PaintDab_20Areas(benchmark::State& state)
{
    ensure_application();
    TwentyAreas areas;
    const QPainterPath dab = touching_dab();
    // The stroke runs: its undo step is taken once, then every dab goes into
    // the touched area (the first dab, untimed, made it the stroke's area).
    areas.op->begin_paint_stroke();
    bench::run_timed(state, [&] { areas.op->paint_dab(dab); });
    if (areas.op->inq_n_areas() != 20)
        state.SkipWithError("the dab made or merged areas");
}
BENCHMARK(BM_RemoveObjectUi_PaintDab_20Areas)->Unit(benchmark::kMicrosecond);

void BM_RemoveObjectUi_PaintDab_BoostUnionPeer(benchmark::State& state)
{
    ensure_application();
    TwentyAreas areas;
    // The touched area's outline as it stands once the dab is in it.
    areas.op->begin_paint_stroke();
    areas.op->paint_dab(touching_dab());
    const QList<QPolygonF> outline = areas.op->inq_area(touched_area)->inq_path().toFillPolygons();
    if (outline.isEmpty()) {
        state.SkipWithError("no outline");
        return;
    }
    const BPolygon area = to_polygon(outline.first());
    const BPolygon dab = to_polygon(touching_dab().toFillPolygons().first());
    BMulti out;
    bench::run_timed(state, [&] {
        out.clear();
        bg::union_(dab, area, out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_RemoveObjectUi_PaintDab_BoostUnionPeer)->Unit(benchmark::kMicrosecond);

// ---- Sixty source items ------------------------------------------------------------------------

// Ten areas of six source areas each, spread over the view, each copying
// from beside itself, with two pins per source area (or none).
RemoveObjectAreasCopy sixty_sources(int areas_n, int per_area, int pins)
{
    RemoveObjectAreasCopy copy;
    copy.image_rect = QRectF(0, 0, view_w, view_h);
    for (int a = 0; a < areas_n; ++a) {
        RemoveObjectAreaCopy area;
        const double x = 60 + (a % 10) * 185;
        const double y = 60 + (a / 10) * 170;
        for (int s = 0; s < per_area; ++s) {
            RemoveObjectSourceCopy src;
            const QRectF piece(x + (s % 2) * 70, y + (s / 2) * 70, 60, 60);
            src.path = rect_path(piece);
            src.transform = QTransform::fromTranslate(30, 420);
            src.n_pins = pins;
            for (int p = 0; p < pins; ++p)
                src.pins[p] = piece.topLeft() + QPointF(15 + 30 * (p % 2), 15 + 30 * (p / 2));
            area.path = area.path.united(src.path);
            area.sources << src;
        }
        copy.areas << area;
    }
    return copy;
}

struct SixtyItems {
    explicit SixtyItems(const RemoveObjectAreasCopy& copy)
    {
        scene.setSceneRect(0, 0, view_w, view_h);
        link = std::make_shared<RemoveObjectCanvasLink>();
        ui = new RemoveObjectUi(nullptr, link, 20.0f);
        scene.addItem(ui);
        ui->show();  // as the operation shows it under its canvas item
        ui->receive_copy(copy);
    }

    QGraphicsScene scene;
    std::shared_ptr<RemoveObjectCanvasLink> link;
    RemoveObjectUi* ui = nullptr;
};

void BM_RemoveObjectUi_RenderView_60Sources(benchmark::State& state)
{
    ensure_application();
    SixtyItems items(sixty_sources(10, 6, 2));
    QImage view(view_w, view_h, QImage::Format_ARGB32_Premultiplied);
    bench::run_timed(state, [&] {
        view.fill(Qt::transparent);
        QPainter painter(&view);
        items.scene.render(&painter, QRectF(0, 0, view_w, view_h), QRectF(0, 0, view_w, view_h));
    });
    state.counters["drawn_pixels"] = drawn_pixels(view);
}
BENCHMARK(BM_RemoveObjectUi_RenderView_60Sources)->Unit(benchmark::kMicrosecond);

void BM_RemoveObjectUi_RenderView_QPainterPeer(benchmark::State& state)
{
    ensure_application();
    const RemoveObjectAreasCopy copy = sixty_sources(10, 6, 2);
    // The same pin images the items show.
    SixtyItems items(copy);
    QPixmap pin_images[4];
    for (QGraphicsItem* item : items.scene.items())
        if (auto* pin = dynamic_cast<RemoveObjectPinUi*>(item))
            pin_images[pin->inq_index()] = pin->pixmap();
    // The arrows' shafts and heads, as the items work them out at scale 1.
    std::vector<QLineF> shafts;
    std::vector<QPolygonF> heads;
    RemoveObjectArrow arrow(nullptr);
    for (const RemoveObjectAreaCopy& a : copy.areas)
        for (const RemoveObjectSourceCopy& s : a.sources) {
            const QPointF c = s.path.boundingRect().center();
            arrow.set_points(s.transform.map(c), c);
            QLineF shaft;
            QPolygonF head;
            if (arrow.inq_shape(QTransform(), &shaft, &head)) {
                shafts.push_back(shaft);
                heads.push_back(head);
            }
        }
    QPen blue(QBrush(QColor(0, 0, 255)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    blue.setCosmetic(true);
    QPen red(QBrush(QColor(255, 0, 0)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    red.setCosmetic(true);
    QPen dotted(QColor(0, 0, 255), 1, Qt::DotLine);
    dotted.setCosmetic(true);
    QPen rim(QColor(0, 0, 0, 128), 4);
    rim.setCosmetic(true);
    QPen rim_head(QColor(0, 0, 0, 128), 2);
    rim_head.setCosmetic(true);
    QPen white(QColor(255, 255, 255), 2);
    white.setCosmetic(true);
    QImage view(view_w, view_h, QImage::Format_ARGB32_Premultiplied);
    auto draw_pin = [&](QPainter& painter, int index, const QPointF& p) {
        const QPixmap& image = pin_images[index];
        painter.drawPixmap(p + QPointF(-(image.width() / 2), -image.height()), image);
    };
    bench::run_timed(state, [&] {
        view.fill(Qt::transparent);
        QPainter painter(&view);
        for (const RemoveObjectAreaCopy& a : copy.areas) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(blue);
            painter.drawPath(a.path);
            for (const RemoveObjectSourceCopy& s : a.sources) {
                painter.setPen(dotted);
                painter.drawPath(s.path);
                painter.setPen(red);
                painter.drawPath(s.transform.map(s.path));
                for (int p = 0; p < s.n_pins; ++p) {
                    draw_pin(painter, p, s.pins[p]);
                    draw_pin(painter, p, s.transform.map(s.pins[p]));
                }
            }
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        for (size_t i = 0; i < shafts.size(); ++i) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(rim);
            painter.drawLine(shafts[i]);
            painter.setPen(rim_head);
            painter.drawPolygon(heads[i], Qt::OddEvenFill);
            painter.setPen(white);
            painter.drawLine(shafts[i]);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255));
            painter.drawPolygon(heads[i], Qt::OddEvenFill);
        }
    });
    state.counters["drawn_pixels"] = drawn_pixels(view);
}
BENCHMARK(BM_RemoveObjectUi_RenderView_QPainterPeer)->Unit(benchmark::kMicrosecond);

// ---- Rebuilding the items of 60 areas ----------------------------------------------------------

void BM_RemoveObjectUi_RebuildAreaUis_60Areas(benchmark::State& state)
{
    ensure_application();
    SixtyItems items(sixty_sources(60, 1, 0));
    // The old source items go with the event loop's deferred deletes, which
    // belong to the rebuild's cost.
    bench::run_timed(state, [&] {
        items.ui->rebuild_area_uis();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    state.counters["scene_items"] = double(items.scene.items().size());
}
BENCHMARK(BM_RemoveObjectUi_RebuildAreaUis_60Areas)->Unit(benchmark::kMicrosecond);

void BM_RemoveObjectUi_RebuildAreaUis_PlainItemsPeer(benchmark::State& state)
{
    ensure_application();
    // As many plain items as the rebuild makes, with the same paths and
    // pixmaps: pixmap items for the pixmap-like ones, path items for the
    // rest (area, source, outline and arrow).
    std::vector<QPainterPath> paths;
    std::vector<QPixmap> pixmaps;
    {
        SixtyItems items(sixty_sources(60, 1, 0));
        for (QGraphicsItem* item : items.scene.items()) {
            if (item == items.ui || item->group() || dynamic_cast<QGraphicsItemGroup*>(item) ||
                item == items.ui->inq_split_item() || item == items.ui->inq_line_item() ||
                item == items.ui->inq_stroke_preview())
                continue;
            if (auto* p = dynamic_cast<QGraphicsPixmapItem*>(item))
                pixmaps.push_back(p->pixmap());
            else if (auto* p = dynamic_cast<QGraphicsPathItem*>(item))
                paths.push_back(p->path());
            else if (dynamic_cast<RemoveObjectArrow*>(item))
                paths.push_back(item->shape());
        }
    }
    state.counters["path_items"] = double(paths.size());
    state.counters["pixmap_items"] = double(pixmaps.size());
    QGraphicsScene scene;
    scene.setSceneRect(0, 0, view_w, view_h);
    bench::run_timed(state, [&] {
        scene.clear();
        for (const QPainterPath& p : paths)
            scene.addItem(new QGraphicsPathItem(p));
        for (const QPixmap& p : pixmaps)
            scene.addItem(new QGraphicsPixmapItem(p));
    });
}
BENCHMARK(BM_RemoveObjectUi_RebuildAreaUis_PlainItemsPeer)->Unit(benchmark::kMicrosecond);

}  // namespace
