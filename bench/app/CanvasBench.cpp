// The canvas over a 24-megapixel photo fitted to a 1920 x 1080 window (the
// picture shown 1620 x 1080), with the object-removal tool open, driven as
// the window drives it: pointer events into the canvas item, the editor's
// cycles run on this thread.
// Sixty source areas lie on the picture (the most the tool holds).
// - PointerToOverlay: 30 pointer moves over the picture, each timed from
//   the event to the overlay image rendered again (the brush ring follows).
// - DabToView: a paint stroke of 30 dabs, each timed from the move that
//   lays it to the view rendered again by the editor (at the drag level).
// - OverlayRender / ShownViewGrab: the visible scene with 60 source areas
//   rendered into the overlay image, beside a shown QGraphicsView of the
//   same scene at the same transform painting itself (QWidget::grab).
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectUi.h"
#include "registration/AllOpsRegistration.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int steps = 30;

// The canvas item with its pointer events reachable from here.
class BenchCanvas : public QmlCanvasItem {
public:
    using QmlCanvasItem::hoverMoveEvent;
    using QmlCanvasItem::mouseMoveEvent;
    using QmlCanvasItem::mousePressEvent;
    using QmlCanvasItem::mouseReleaseEvent;
};

struct Session {
    QmlVistelItem item;
    BenchCanvas canvas;
    RemoveObjectOp* stage = nullptr;
    VistelEditor* editor() { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
    double scale() const { return canvas.width() / 6000.0; }
};

std::unique_ptr<Session> held_session;
bool session_failed = false;

void release_session()
{
    held_session.reset();
}

void run_cycles(Session& s)
{
    for (int i = 0; i < 16 && (s.item.inq_queue_length() > 0 || s.item.is_refine_pending()); ++i)
        s.item.run_editor_cycle();
    QCoreApplication::processEvents();
    // Items the canvas let go of, as the window's event loop deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QMouseEvent mouse(QEvent::Type type, const QPointF& p, Qt::MouseButtons buttons)
{
    return QMouseEvent(type, p, p, p, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                       Qt::NoModifier);
}

// A short stroke at picture point p: one area, its source placed.
void paint_at(Session& s, const QPointF& p)
{
    const QPointF at = p * s.scale();
    QMouseEvent press = mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    s.canvas.mousePressEvent(&press);
    QMouseEvent move = mouse(QEvent::MouseMove, at + QPointF(3, 0), Qt::LeftButton);
    s.canvas.mouseMoveEvent(&move);
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, at + QPointF(3, 0), Qt::NoButton);
    s.canvas.mouseReleaseEvent(&release);
    run_cycles(s);
}

Session* session()
{
    if (held_session || session_failed)
        return held_session.get();
    session_failed = true;
    const QString photo = big_photo();
    if (photo.isEmpty())
        return nullptr;
    register_all_ops();
    held_session = std::make_unique<Session>();
    qAddPostRoutine(release_session);
    Session& s = *held_session;
    QObject::connect(&s.item, &QmlVistelItem::error, [](const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); });
    s.item.load_image(photo);
    s.item.run_editor_cycle();
    if (!s.editor())
        return nullptr;
    s.item.show_result();
    fit_view(s.item);
    run_cycles(s);
    s.canvas.setSize(QSizeF(1620, 1080));
    s.canvas.set_vistel_item(&s.item);
    s.canvas.set_viewport(QRectF(0, 0, 1620, 1080));
    s.item.open_removal_tool();
    run_cycles(s);
    s.stage = qobject_cast<RemoveObjectOp*>(s.canvas.inq_open_tool());
    if (!s.stage || !s.stage->inq_ui())
        return nullptr;
    s.canvas.set_brush_size(6);
    session_failed = false;
    return held_session.get();
}

// Sixty source areas: one small stroke each over a grid of the picture.
bool fill_sixty(Session& s)
{
    for (int i = 0; s.stage->inq_n_source_areas() < RemoveObjectOp::max_source_areas && i < 200; ++i)
        paint_at(s, QPointF(300 + (i % 10) * 560, 300 + (i / 10) * 560));
    run_cycles(s);
    return s.stage->inq_n_source_areas() == RemoveObjectOp::max_source_areas;
}

void BM_CanvasPointerToOverlay(benchmark::State& state)
{
    Session* s = session();
    if (!s || !fill_sixty(*s)) {
        state.SkipWithError("no 24-megapixel photo, no removal tool or not 60 source areas");
        return;
    }
    s->canvas.set_tool(RT_PAINT);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < steps; ++i) {
            const QPointF p(200 + 37 * i, 300 + 11 * i);
            QCoreApplication::processEvents();
            const int before = s->canvas.inq_renders();
            QElapsedTimer timer;
            timer.start();
            QHoverEvent hover(QEvent::HoverMove, p, p);
            s->canvas.hoverMoveEvent(&hover);
            while (s->canvas.inq_renders() == before)
                QCoreApplication::processEvents();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    report_steps(state, times);
}
BENCHMARK(BM_CanvasPointerToOverlay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_CanvasDabToView(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no 24-megapixel photo or no removal tool");
        return;
    }
    s->canvas.set_tool(RT_PAINT);
    s->item.set_drag_pause_ms(3600 * 1000);
    std::vector<double> times;
    int level = -1;
    for (auto _ : state) {
        times.clear();
        // One dab of radius 6 screen pixels per move.
        QPointF p(400, 700);
        QMouseEvent press = mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
        s->canvas.mousePressEvent(&press);
        s->item.run_editor_cycle();
        for (int i = 0; i < steps; ++i) {
            p += QPointF(5, 0);
            const int passes = s->item.inq_render_passes();
            QElapsedTimer timer;
            timer.start();
            QMouseEvent move = mouse(QEvent::MouseMove, p, Qt::LeftButton);
            s->canvas.mouseMoveEvent(&move);
            while (s->item.inq_render_passes() == passes)
                s->item.run_editor_cycle();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            level = s->item.inq_last_level();
        }
        QMouseEvent release = mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
        s->canvas.mouseReleaseEvent(&release);
        s->item.set_drag_pause_ms(0);
        run_cycles(*s);
        s->item.set_drag_pause_ms(3600 * 1000);
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    s->item.set_drag_pause_ms(150);
    report_steps(state, times);
    state.counters["level"] = level;
}
BENCHMARK(BM_CanvasDabToView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_CanvasOverlayRender(benchmark::State& state)
{
    Session* s = session();
    if (!s || !fill_sixty(*s)) {
        state.SkipWithError("no 24-megapixel photo, no removal tool or not 60 source areas");
        return;
    }
    bench::run_timed(state, [&] { s->canvas.render_scene(); });
    state.counters["items"] = s->canvas.inq_scene()->items().size();
}
BENCHMARK(BM_CanvasOverlayRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasShownViewGrab(benchmark::State& state)
{
    Session* s = session();
    if (!s || !fill_sixty(*s)) {
        state.SkipWithError("no 24-megapixel photo, no removal tool or not 60 source areas");
        return;
    }
    // The peer: a widget view of the same scene, shown, at the same
    // transform and size, painting itself into a pixmap.
    QGraphicsView peer(s->canvas.inq_scene());
    peer.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    peer.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    peer.setFrameShape(QFrame::NoFrame);
    peer.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    peer.setRenderHint(QPainter::Antialiasing, true);
    peer.setSceneRect(0, 0, 6000, 4000);
    peer.setTransform(s->canvas.inq_view()->transform());
    peer.resize(1620, 1080);
    peer.show();
    QCoreApplication::processEvents();
    QPixmap shot;
    bench::run_timed(state, [&] { shot = peer.grab(); });
    state.counters["items"] = s->canvas.inq_scene()->items().size();
}
BENCHMARK(BM_CanvasShownViewGrab)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
