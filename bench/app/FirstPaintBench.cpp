// The GUI thread while a 24-megapixel photo opens in a 1920 x 1080 window: a
// 5 ms timer on the GUI thread notes the longest gap between its ticks from
// the moment the open is asked for until the photo is shown (its base drawn
// and its first view rendered and painted). A frame lasts 16 ms; a longer
// gap is a stall the user sees. Software Qt Quick on the offscreen platform,
// whose render loop draws on the GUI thread, as the program does on a
// machine without a graphics device; the editor thread runs as in the
// program. One window opens the photo again and again, as a user opens one
// photo after another: the first open of the run finds no earlier view.
//
// There is no outside peer for a stall. The counters: the worst gap
// (worst_gap_ms, against the 16 ms budget), the longest the GUI thread itself
// ran between two ticks (worst_busy_ms: its own work, whatever the load), how
// long it waited for a processor over all opens (gui_wait_ms, where the
// system tells it: a busy machine's share of the gaps), and the time to the
// first frame of the photo (first_frame_ms).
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
#include <cstdio>
#include <ctime>

namespace {

// The calling thread's processor time in nanoseconds.
qint64 thread_cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long the calling thread has waited for a processor while runnable, in
// nanoseconds; -1 where the system does not tell.
qint64 thread_wait_ns()
{
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return -1;
    unsigned long long run = 0, wait = 0;
    const bool read = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
    std::fclose(f);
    return read ? static_cast<qint64>(wait) : -1;
}

void BM_GuiThreadGapDuringOpen(benchmark::State& state)
{
    const QString photo = big_photo();
    if (photo.isEmpty()) {
        state.SkipWithError("no 24-megapixel photo (plasma-workspace-wallpapers, imagemagick)");
        return;
    }
    register_all_ops();
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(1920, 1080);
    auto* item = new QmlVistelItem(window.contentItem());
    item->setSize(QSizeF(1920, 1080));
    window.show();
    item->start_editor_thread();
    fit_view(*item);
    QCoreApplication::processEvents();

    bool loaded = false;
    bool delivered = false;
    bool rendered = false;
    QObject::connect(item, &QmlVistelItem::image_loaded, item, [&] {
        loaded = true;
        item->show_result();
    });
    // The first frame of the new photo, then its painting.
    QObject::connect(item, &QmlVistelItem::frame_delivered, item, [&] { delivered = delivered || loaded; });
    QObject::connect(item, &QmlVistelItem::image_updated, item,
                     [&] { rendered = rendered || (delivered && !item->is_showing_original()); });

    qint64 worst_gap = 0;
    qint64 worst_busy_ns = 0;
    qint64 wait_ns = 0;
    qint64 first_frame = 0;
    bool shown = true;
    bench::run_timed(state, [&] {
        loaded = delivered = rendered = false;
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 last_cpu = thread_cpu_ns();
        qint64 gap = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const qint64 cpu = thread_cpu_ns();
            gap = std::max(gap, now - last);
            worst_busy_ns = std::max(worst_busy_ns, cpu - last_cpu);
            last = now;
            last_cpu = cpu;
        });
        const qint64 wait_before = thread_wait_ns();
        clock.start();
        tick.start();
        item->load_image(photo);
        while (!(rendered && item->inq_base_texture_size() != QSize(1, 1)) && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        shown = shown && rendered;
        first_frame = std::max(first_frame, clock.elapsed());
        // The gap after the last tick counts too.
        gap = std::max(gap, clock.elapsed() - last);
        worst_busy_ns = std::max(worst_busy_ns, thread_cpu_ns() - last_cpu);
        worst_gap = std::max(worst_gap, gap);
        const qint64 wait_after = thread_wait_ns();
        wait_ns = wait_before < 0 || wait_after < 0 ? -1000000 : wait_ns + (wait_after - wait_before);
        tick.stop();
    });
    item->stop_editor_thread(60000);
    if (!shown)
        state.SkipWithError("the photo was never shown");
    state.counters["worst_gap_ms"] = static_cast<double>(worst_gap);
    state.counters["worst_busy_ms"] = static_cast<double>(worst_busy_ns) / 1e6;
    state.counters["gui_wait_ms"] = static_cast<double>(wait_ns) / 1e6;
    state.counters["first_frame_ms"] = static_cast<double>(first_frame);
}
BENCHMARK(BM_GuiThreadGapDuringOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace
