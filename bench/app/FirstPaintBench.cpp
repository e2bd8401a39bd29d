// The GUI thread while a 24-megapixel photo opens in a 1920 x 1080 window: a
// 5 ms timer on the GUI thread notes the longest gap between its ticks from
// the moment the open is asked for until the photo is shown. A frame lasts
// 16 ms; a longer gap is a stall the user sees. Software Qt Quick on the
// offscreen platform, whose render loop draws on the GUI thread, as the
// program does on a machine without a graphics device; the editor thread
// runs as in the program, over the trained data, so the segmentation opens
// right after the photo as it does there.
// - BM_GuiThreadGapDuringOpen: the image item alone in a window, opening the
//   photo again and again, until its base is drawn and its first view
//   rendered and painted.
// - BM_GuiThreadGapDuringOpen_Window/{first,again}: the program's own window
//   (main.qml), the photo opened as its Open dialog opens a file, until the
//   photo is shown and its segmentation is ready for labelling, and 200 ms
//   beyond (what the window does once the Scene step can be used): first in
//   a window that has shown no photo yet (a fresh window every iteration, as
//   the program opens the photo it was started with), again in one that
//   shows the photo already.
//
// There is no outside peer for a stall. The counters: the worst gap
// (worst_gap_ms, against the 16 ms budget), the longest the GUI thread itself
// ran between two ticks (worst_busy_ms: its own work, whatever the load), how
// long it waited for a processor over all opens (gui_wait_ms, where the
// system tells it: a busy machine's share of the gaps), and the time to the
// photo shown (first_frame_ms; in the window, shown with its segmentation
// ready). With ORVENNA_BENCH_GAPS set, every gap over 16 ms is written to the
// error output with its time after the open asked for (and on the monotonic
// clock, to find it in `perf record -k CLOCK_MONOTONIC`) and the GUI thread's
// own time in it.
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/shell/ApplicationShell.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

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

// A 5 ms precise timer on the GUI thread, noting the longest gap between its
// ticks (and the longest the thread itself ran between two) from start until
// stop, and how long the thread waited for a processor meanwhile.
class GapWatch {
public:
    GapWatch()
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [this] { note(); });
    }
    void start()
    {
        gap = 0;
        busy_ns = 0;
        wait_before = thread_wait_ns();
        clock.start();
        last = 0;
        last_cpu = thread_cpu_ns();
        tick.start();
    }
    void stop()
    {
        // The gap after the last tick counts too.
        note();
        tick.stop();
        const qint64 wait_after = thread_wait_ns();
        wait_ns = wait_before < 0 || wait_after < 0 ? -1 : wait_after - wait_before;
    }
    qint64 elapsed() const { return clock.elapsed(); }

    qint64 gap = 0;  // ms
    qint64 busy_ns = 0;
    qint64 wait_ns = 0;  // -1 where the system does not tell

private:
    void note()
    {
        const qint64 now = clock.elapsed();
        const qint64 cpu = thread_cpu_ns();
        if (log && now - last > 16) {
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            std::fprintf(stderr, "gap of %lld ms at %lld ms (monotonic %lld.%06ld s), the GUI thread's own %.1f ms\n",
                         static_cast<long long>(now - last), static_cast<long long>(now),
                         static_cast<long long>(t.tv_sec), t.tv_nsec / 1000, static_cast<double>(cpu - last_cpu) / 1e6);
        }
        gap = std::max(gap, now - last);
        busy_ns = std::max(busy_ns, cpu - last_cpu);
        last = now;
        last_cpu = cpu;
    }
    const bool log = qEnvironmentVariableIsSet("ORVENNA_BENCH_GAPS");
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 last_cpu = 0;
    qint64 wait_before = 0;
};

// The worst of every open, for the counters.
struct Worst {
    qint64 gap = 0;
    qint64 busy_ns = 0;
    qint64 wait_ns = 0;
    qint64 shown = 0;
    void add(const GapWatch& watch, qint64 shown_ms)
    {
        gap = std::max(gap, watch.gap);
        busy_ns = std::max(busy_ns, watch.busy_ns);
        wait_ns = wait_ns < 0 || watch.wait_ns < 0 ? -1 : wait_ns + watch.wait_ns;
        shown = std::max(shown, shown_ms);
    }
    void report(benchmark::State& state) const
    {
        state.counters["worst_gap_ms"] = static_cast<double>(gap);
        state.counters["worst_busy_ms"] = static_cast<double>(busy_ns) / 1e6;
        state.counters["gui_wait_ms"] = wait_ns < 0 ? -1.0 : static_cast<double>(wait_ns) / 1e6;
        state.counters["first_frame_ms"] = static_cast<double>(shown);
    }
};

// Whether the item shows the photo it opened last: loaded, and a view of it
// rendered and made a texture by a frame (the base drawn too). The frame
// tells only that it ran (image_updated comes under the display lock); the
// state is read outside it.
class ShownWatch {
public:
    explicit ShownWatch(QmlVistelItem* item) : item(item)
    {
        QObject::connect(item, &QmlVistelItem::image_loaded, &receiver, [this] {
            loaded = true;
            textures_at_load = this->item->inq_view_textures_made();
        });
    }
    void reset() { loaded = false; }
    bool is_shown() const
    {
        return loaded && item->inq_view_textures_made() > textures_at_load &&
               item->inq_base_texture_size() != QSize(1, 1);
    }

private:
    QmlVistelItem* item;
    QObject receiver;
    bool loaded = false;
    int textures_at_load = 0;
};

// Runs the GUI thread's event loop, as the program's runs (an editor the
// editor thread hands over for deletion is deleted there, where a loop of
// processEvents would leave it, and the open waits for it), until done()
// holds or timeout_ms have passed since the watch started.
void run_event_loop_until(const std::function<bool()>& done, const GapWatch& watch, qint64 timeout_ms)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || watch.elapsed() >= timeout_ms)
            loop.quit();
    });
    check.start();
    loop.exec();
}

void BM_GuiThreadGapDuringOpen(benchmark::State& state)
{
    const QString photo = big_photo_over_data(state);
    if (photo.isEmpty())
        return;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(1920, 1080);
    auto* item = new QmlVistelItem(window.contentItem());
    item->setSize(QSizeF(1920, 1080));
    window.show();
    item->start_editor_thread();
    fit_view(*item);
    QCoreApplication::processEvents();
    QObject::connect(item, &QmlVistelItem::image_loaded, item, [item] { item->show_result(); });

    ShownWatch shown(item);
    GapWatch watch;
    Worst worst;
    bool all_shown = true;
    bench::run_timed(state, [&] {
        shown.reset();
        watch.start();
        item->load_image(photo);
        run_event_loop_until([&] { return shown.is_shown(); }, watch, 60000);
        all_shown = all_shown && shown.is_shown();
        const qint64 shown_ms = watch.elapsed();
        watch.stop();
        worst.add(watch, shown_ms);
    });
    item->stop_editor_thread(60000);
    if (!all_shown)
        state.SkipWithError("the photo was never shown");
    worst.report(state);
}
BENCHMARK(BM_GuiThreadGapDuringOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The program's window (main.qml in a 1920 x 1080 view) with its editor
// thread running; null item when the QML did not load.
struct ProgramWindow {
    ProgramWindow()
    {
        static bool registered = false;
        if (!registered) {
            ApplicationShell::register_qml_types();
            ApplicationShell::init_resources();
            registered = true;
        }
        ApplicationShell::set_context_properties(view.rootContext());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1920, 1080);
        view.setSource(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        if (view.status() != QQuickView::Ready)
            return;
        view.show();
        item = view.rootObject()->findChild<QmlVistelItem*>(QStringLiteral("vistel_item"));
        if (!item)
            return;
        item->start_editor_thread();
        shown = std::make_unique<ShownWatch>(item);
        // The empty window's first frames are not part of an open.
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
    }
    ~ProgramWindow()
    {
        if (item)
            item->stop_editor_thread(60000);
    }
    // Shown, and its segmentation ready for labelling.
    bool is_ready() const
    {
        auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
        return shown->is_shown() && editor && editor->is_segmentation_ready();
    }

    QQuickView view;
    QmlVistelItem* item = nullptr;
    std::unique_ptr<ShownWatch> shown;
};

// Opens photo as the window's Open dialog does, watching the GUI thread
// until the photo is shown with its segmentation ready, and 200 ms beyond;
// the time to ready in ms, or -1 when it never came.
qint64 open_in_window(ProgramWindow& window, const QString& photo, GapWatch& watch)
{
    window.shown->reset();
    watch.start();
    QMetaObject::invokeMethod(window.view.rootObject(), "open_file", Q_ARG(QVariant, QVariant(photo)));
    run_event_loop_until([&] { return window.is_ready(); }, watch, 120000);
    const qint64 ready = window.is_ready() ? watch.elapsed() : -1;
    // What the window does once the Scene step can be used belongs to the
    // open as well.
    const qint64 end = std::max<qint64>(ready, 0) + 200;
    run_event_loop_until([&] { return watch.elapsed() >= end; }, watch, end);
    watch.stop();
    return ready;
}

enum class WindowOpen { first, again };

void BM_GuiThreadGapDuringOpen_Window(benchmark::State& state, WindowOpen which)
{
    const QString photo = big_photo_over_data(state);
    if (photo.isEmpty())
        return;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    GapWatch watch;
    Worst worst;
    bool all_ready = true;
    std::unique_ptr<ProgramWindow> window;
    const auto open = [&] {
        if (which == WindowOpen::first || !window) {
            // The last window goes before the next is made, its deferred
            // deletions included: they are no part of the next open.
            window.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            window = std::make_unique<ProgramWindow>();
        }
        if (!window->item) {
            all_ready = false;
            return;
        }
        const qint64 ready = open_in_window(*window, photo, watch);
        all_ready = all_ready && ready >= 0;
        worst.add(watch, ready);
        state.SetIterationTime(static_cast<double>(std::max<qint64>(ready, 0)) / 1e3);
    };
    open();  // untimed: the first window and the first open of the run
    worst = Worst();
    for (auto _ : state)
        open();
    window.reset();
    if (!all_ready)
        state.SkipWithError("the photo was not shown with its segmentation ready");
    worst.report(state);
}
BENCHMARK_CAPTURE(BM_GuiThreadGapDuringOpen_Window, first, WindowOpen::first)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK_CAPTURE(BM_GuiThreadGapDuringOpen_Window, again, WindowOpen::again)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace
