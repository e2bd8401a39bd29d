// The GUI thread while a 24-megapixel photo opens in a 1920 x 1080 window: a
// 5 ms timer on the GUI thread notes the longest gap between its ticks from
// the moment the open is asked for until the photo is shown (its base drawn
// and its view rendered). A frame lasts 16 ms; a longer gap is a stall the
// user sees. Software Qt Quick on the offscreen platform, whose render loop
// draws on the GUI thread, as the program does on a machine without a
// graphics device; the editor thread runs as in the program.
//
// There is no outside peer for a stall: the line's counters are the worst gap
// (worst_gap_ms, against the 16 ms budget) and the time to the first frame
// of the photo (first_frame_ms).
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/item/QmlVistelItem.h"
#include "registration/AllOpsRegistration.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <algorithm>

namespace {

void BM_GuiThreadGapDuringOpen(benchmark::State& state)
{
    const QString photo = big_photo();
    if (photo.isEmpty()) {
        state.SkipWithError("no 24-megapixel photo (plasma-workspace-wallpapers, imagemagick)");
        return;
    }
    register_all_ops();
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qint64 worst_gap = 0;
    qint64 first_frame = 0;
    bool shown = true;
    bench::run_timed(state, [&] {
        QQuickWindow window;
        window.resize(1920, 1080);
        auto* item = new QmlVistelItem(window.contentItem());
        item->setSize(QSizeF(1920, 1080));
        window.show();
        item->start_editor_thread();
        fit_view(*item);
        QCoreApplication::processEvents();

        bool loaded = false;
        bool rendered = false;
        QObject::connect(item, &QmlVistelItem::image_loaded, [&] {
            loaded = true;
            item->show_result();
        });
        QObject::connect(item, &QmlVistelItem::image_updated, [&] { rendered = loaded && !item->is_showing_original(); });
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 gap = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            gap = std::max(gap, now - last);
            last = now;
        });
        clock.start();
        tick.start();
        item->load_image(photo);
        const QSize none(1, 1);
        while (!(rendered && item->inq_base_texture_size() != none) && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        shown = shown && rendered;
        first_frame = clock.elapsed();
        // The gap after the last tick counts too.
        gap = std::max(gap, clock.elapsed() - last);
        worst_gap = std::max(worst_gap, gap);
        tick.stop();
        item->stop_editor_thread(60000);
    });
    if (!shown)
        state.SkipWithError("the photo was never shown");
    state.counters["worst_gap_ms"] = static_cast<double>(worst_gap);
    state.counters["first_frame_ms"] = static_cast<double>(first_frame);
}
BENCHMARK(BM_GuiThreadGapDuringOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
