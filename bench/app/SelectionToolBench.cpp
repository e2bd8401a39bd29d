// The drawn selections over a 24-megapixel photo fitted to a 1920 x 1080
// window (the picture shown 1620 x 1080), a selection stage open in its
// tool, driven as the window drives it: pointer events into the canvas item,
// the editor's cycles run on this thread, the view tinted.
// - BrushHoverToView: 30 hover moves of the smart brush, each timed from the
//   event to the tinted view rendered again with the brush's preview.
// - BrushDabToView: 30 brush dabs of one stroke, each timed from the move
//   to the tinted view rendered again (at the drag level).
// - OpenMethod / SegmenterAlone: opening the lasso on the stage (its
//   segmenter built from the rendered photo) beside building the segmenter
//   alone from the same rendered input.
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "registration/AllOpsRegistration.h"
#include "selection/MakeSelectionOp.h"
#include "selection/SegmenterMethod.h"
#include "selection/ZGeneralPixelMapSegmenter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHoverEvent>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int steps = 30;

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
    MakeSelectionOp* stage = nullptr;
    VistelEditor* editor() { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
};

std::unique_ptr<Session> held_session;
bool session_failed = false;

void release_session()
{
    held_session.reset();
}

QMouseEvent mouse(QEvent::Type type, const QPointF& p, Qt::MouseButtons buttons)
{
    return QMouseEvent(type, p, p, p, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                       Qt::NoModifier);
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
    s.item.load_image(photo);
    s.item.run_editor_cycle();
    if (!s.editor())
        return nullptr;
    s.item.show_result();
    fit_view(s.item);
    run_cycles(s.item);
    s.canvas.setSize(QSizeF(1620, 1080));
    s.canvas.set_vistel_item(&s.item);
    s.canvas.set_viewport(QRectF(0, 0, 1620, 1080));
    s.canvas.new_selection();
    run_cycles(s.item);
    s.stage = qobject_cast<MakeSelectionOp*>(s.canvas.inq_open_tool());
    if (!s.stage)
        return nullptr;
    session_failed = false;
    return held_session.get();
}

// Opens a method with the window's settings and waits for its canvas side.
bool open_method(Session& s, int method)
{
    s.canvas.set_brush_settings(40, 0.5, 1.0, true, false);
    s.canvas.set_selection_method(method);
    for (int i = 0; i < 200; ++i) {
        run_cycles(s.item);
        std::shared_ptr<SelectionCanvasLink> link = s.stage->inq_canvas_link();
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (link->side && link->method_type == method)
            return true;
    }
    return false;
}

void BM_SelectionBrushHoverToView(benchmark::State& state)
{
    Session* s = session();
    if (!s || !open_method(*s, method_brush)) {
        state.SkipWithError("no 24-megapixel photo or no brush");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < steps; ++i) {
            const QPointF p(300 + 29 * i, 400 + 7 * i);
            run_cycles(s->item);
            const int passes = s->item.inq_render_passes();
            QElapsedTimer timer;
            timer.start();
            QHoverEvent hover(QEvent::HoverMove, p, p);
            s->canvas.hoverMoveEvent(&hover);
            until_rendered(s->item, passes);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    report_steps(state, times);
}
BENCHMARK(BM_SelectionBrushHoverToView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SelectionBrushDabToView(benchmark::State& state)
{
    Session* s = session();
    if (!s || !open_method(*s, method_brush)) {
        state.SkipWithError("no 24-megapixel photo or no brush");
        return;
    }
    s->item.set_drag_pause_ms(3600 * 1000);
    std::vector<double> times;
    int level = -1;
    for (auto _ : state) {
        times.clear();
        QPointF p(400, 600);
        QMouseEvent press = mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
        s->canvas.mousePressEvent(&press);
        run_cycles(s->item);
        for (int i = 0; i < steps; ++i) {
            p += QPointF(6, 0);
            const int passes = s->item.inq_render_passes();
            QElapsedTimer timer;
            timer.start();
            QMouseEvent move = mouse(QEvent::MouseMove, p, Qt::LeftButton);
            s->canvas.mouseMoveEvent(&move);
            until_rendered(s->item, passes);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            level = s->item.inq_last_level();
        }
        QMouseEvent release = mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
        s->canvas.mouseReleaseEvent(&release);
        s->item.set_drag_pause_ms(0);
        run_cycles(s->item);
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    s->item.set_drag_pause_ms(150);
    report_steps(state, times);
    state.counters["level"] = level;
}
BENCHMARK(BM_SelectionBrushDabToView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Ours: the stage's lasso opened (segmenter built from the rendered photo)
// and closed again.
void BM_SelectionOpenMethod(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no 24-megapixel photo");
        return;
    }
    run_cycles(s->item);
    bench::run_timed(state, [&] {
        s->stage->set_method(method_lasso);
        s->stage->set_method(method_none);
    });
}
BENCHMARK(BM_SelectionOpenMethod)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the segmenter alone from the same rendered input.
void BM_SelectionSegmenterAlone(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no 24-megapixel photo");
        return;
    }
    run_cycles(s->item);
    PixelMapOperation* source = s->stage->inq_input_source(0);
    PixelMapContainerBase* input = source ? source->render_output(s->stage->inq_input_source_output(0), 0, nullptr)
                                          : nullptr;
    if (!input || !s->stage->inq_mask_container()) {
        state.SkipWithError("no rendered input");
        return;
    }
    uint8_t keep = 0;
    bench::run_timed(state, [&] {
        ZGeneralPixelMapSegmenter segmenter(input, s->stage->inq_mask_container(), s->stage->inq_lasso_parameters(),
                                            &keep);
        benchmark::DoNotOptimize(segmenter.inq_ygb());
    });
}
BENCHMARK(BM_SelectionSegmenterAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
