/*
 * Prepares the large photo and drives an item without a window, so that benchmarks can time
 * opening, zooming and editing. The photo is made by an external command and its path kept for
 * later calls. Helpers then load it into an item, set a view rectangle and run editor cycles on
 * the calling thread until a level, a render pass or an empty queue is reached. Operations must be
 * registered and the data folder set before an item loads the photo; bench_session and
 * big_photo_over_data do both, while open_labelled_photo leaves them to its caller.
 */
#include "bench/app/AppBenchPhoto.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/net/OperationNet.h"

#include "bench/support/BenchPeer.h"

#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "registration/AllOpsRegistration.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

#include <algorithm>

QString resized_photo(const QString& source, int width, int height)
{
    static QTemporaryDir dir;
    if (!QFile::exists(source))
        return QString();
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    const QString target = dir.path() + QStringLiteral("/%1-%2.jpg").arg(QFileInfo(source).baseName(), size);
    // The "!" forces the exact size: without it a 1920 x 1080 source asked for 6000 x 4000 would
    // keep its proportions and come out 6000 x 3375. A command that cannot start gives a negative
    // status, which ends in the empty string too.
    const int status = QProcess::execute(QStringLiteral("convert"),
                                         {source, QStringLiteral("-resize"), size + QStringLiteral("!"),
                                          QStringLiteral("-quality"), QStringLiteral("90"), target});
    return status == 0 && QFile::exists(target) ? target : QString();
}

QString big_photo()
{
    static QString path;
    // Only a success is remembered; after a failure the next call tries again.
    if (path.isEmpty())
        path = resized_photo(QStringLiteral("/usr/share/wallpapers/Path/contents/images/1920x1080.jpg"), 6000, 4000);
    return path;
}

void use_program_data()
{
    set_data_directory(ZFilePath(QString::fromUtf8(inq_build_folder()) + QStringLiteral("/app"), true));
}

QString big_photo_over_data(benchmark::State& state)
{
    const QString photo = big_photo();
    if (photo.isEmpty()) {
        state.SkipWithError("no 24-megapixel photo (plasma-workspace-wallpapers, imagemagick)");
        return photo;
    }
    register_all_ops();
    use_program_data();
    return photo;
}

void fit_view(QmlVistelItem& item, double x)
{
    item.viewrect_changed(x, 0, 1620, 1080, 1920, 1080);
}

void full_size_view(QmlVistelItem& item, double x)
{
    item.viewrect_changed(x, 0, 6000, 4000, 1920, 1080);
}

double process_cpu_ms()
{
    timespec t{};
    // This clock adds up the time of all threads, so the result can grow faster than elapsed time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cast rounds to the nearest index: 30 values with q = 0.9 give 0.9 * 29
    // + 0.5 = 26.6, so index 26. The list must not be empty, since size() - 1 would wrap around.
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void open_to_complete_view(benchmark::State& state, const QString& path)
{
    bench::run_timed(state, [&] {
        // The item is local to the step, so each iteration starts without pictures or state from
        // the one before.
        QmlVistelItem item;
        item.load_image(path);
        item.run_editor_cycle();
        fit_view(item);
        item.show_result();
        // Each cycle may render a coarser level first, so the loop goes on until level 1, the one
        // fit_view leads to, and gives up after eight cycles.
        for (int i = 0; i < 8; ++i) {
            item.run_editor_cycle();
            if (item.inq_last_level() == 1)
                break;
        }
        if (item.inq_last_level() != 1)
            state.SkipWithError("the view never reached its level");
        benchmark::DoNotOptimize(item.inq_view_map());
    });
}

ImageToSelectionOp* channel_selection(OperationNet* net, PixelMapOperation* picture, const QString& name, int channel)
{
    PixelMapOperation* split = net->add_operation(OpTypeIds::rgb_split, 0, 0, nullptr);
    auto* selection =
        qobject_cast<ImageToSelectionOp*>(net->add_operation(OpTypeIds::image_to_selection, 0, 0, nullptr));
    net->set_input(split, picture, 0, 0);
    net->set_input(selection, picture, 0, 0);
    // The picture itself goes to input 0 and the chosen channel of the split to input 1.
    net->set_input(selection, split, 1, channel);
    net->set_parameter(selection->name_parameter(), name);
    return selection;
}

void report_steps(benchmark::State& state, const std::vector<double>& times)
{
    const double frame_ms = 1000.0 / 60.0;
    state.counters["med_ms"] = percentile(times, 0.5);
    state.counters["p90_ms"] = percentile(times, 0.9);
    state.counters["p90_frames"] = percentile(times, 0.9) / frame_ms;
}

void run_cycles(QmlVistelItem& item)
{
    // The bound ends the loop even if work keeps being queued, so the queue may still hold entries
    // on return.
    for (int i = 0; i < 32 && (item.inq_queue_length() > 0 || item.is_refine_pending()); ++i)
        item.run_editor_cycle();
    QCoreApplication::processEvents();
    // Without a running event loop, processEvents leaves deleteLater objects alive, so their
    // deletion is sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void until_rendered(QmlVistelItem& item, int passes)
{
    QElapsedTimer limit;
    limit.start();
    // The caller must read the pass count before making its change, or a render already done would
    // be missed. Reaching the time limit is not reported.
    while (item.inq_render_passes() == passes && limit.elapsed() < 10000) {
        item.run_editor_cycle();
        QCoreApplication::processEvents();
    }
}

bool open_labelled_photo(QmlVistelItem& item)
{
    const QString photo = big_photo();
    if (photo.isEmpty())
        return false;
    item.load_image(photo);
    item.run_editor_cycle();
    auto* editor = static_cast<VistelEditor*>(item.inq_vistel_editor());
    if (!editor)
        return false;
    run_cycles(item);
    if (!editor->is_segmentation_ready()) {
        fprintf(stderr, "segmentation not ready: %s\n", qPrintable(editor->inq_segmentation_problem()));
        return false;
    }
    const LabelSnapshot start = editor->inq_label_snapshot();
    // Label points are in the snapshot's own coordinates: for 600 x 400 they fall at (300, 66) and
    // (300, 333).
    editor->add_label(start.width / 2, start.height / 6, QStringLiteral("Sky"));
    editor->add_label(start.width / 2, start.height * 5 / 6, QStringLiteral("Water"));
    return true;
}

namespace {

std::unique_ptr<BenchSession> held_session;

// The session goes with the application object, while Qt still stands.
void release_session()
{
    held_session.reset();
}

} // namespace

BenchSession* bench_session()
{
    if (!held_session) {
        const QString photo = big_photo();
        if (photo.isEmpty())
            return nullptr;
        register_all_ops();
        use_program_data();
        held_session = std::make_unique<BenchSession>();
        qAddPostRoutine(release_session);
        // Connected before the load so that errors raised while opening are printed.
        QObject::connect(&held_session->item, &QmlVistelItem::error,
                         [](const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); });
        held_session->item.load_image(photo);
        held_session->item.run_editor_cycle();
        held_session->loaded = held_session->editor() != nullptr;
    }
    // A session whose photo failed to open is kept, so later calls return null at once instead of
    // loading again.
    return held_session->loaded ? held_session.get() : nullptr;
}
