// The Scene step over a 24-megapixel photo fitted to a 1920 x 1080 window
// (the picture shown 1620 x 1080), the segmentation view shown, a Sky and a
// Water label placed over the program's own trained data. Driven as the
// window drives it: the editor's scene calls made on this thread become
// requests, and the editor's cycles run on this thread too.
// - ScribbleStepToView: 30 continue steps of one Scribble stroke, each timed
//   from the call to the view rendered again; budget 3 frames (16.7 ms) at
//   p90 beyond the segmentation's own update.
// - ScribbleSegmentationAlone: the segmentation's own update for the same
//   kind of stroke, the operation's continue call alone (no request, no
//   render), reported beside it.
// - LabelMoveToView: 30 moves of the Water label, each timed from the call
//   to the view rendered again; the goal is one frame (16.7 ms) at p90.
//   cpu_med_ms / cpu_p90_ms: the process's processor time per move.
// - ReadyToLabel: a committed training photo (BytheWater, 1,600 x 1,000)
//   made a 12-megapixel JPEG (4,480 x 2,800) and opened in a fresh item,
//   timed from the moment it is shown (image_loaded) until its segmentation
//   is ready to label; the goal is 1.5 s. shown_ms counts from the open,
//   cpu_med_ms is the processor time from shown to ready.
// - OpenProject / OpenPhoto: a saved project of that session (labels and a
//   scribble) opened to its first complete view, beside the photo it was
//   made from opened the same way; the goal is a ratio of 1.3 at most.
//   AppShell's VipsThumbnailCommand is their outside peer.
// - LoadProjectOnly / LoadPhotoOnly: the split, the file's load alone.
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "registration/AllOpsRegistration.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int steps = 30;

struct Session {
    QmlVistelItem item;
    QString project;
    VistelEditor* editor() { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
};

std::unique_ptr<Session> held_session;
bool session_failed = false;

void release_session()
{
    held_session.reset();
}

QString project_path()
{
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/scene.kx");
}

Session* open_session();

// The photo opened and labelled once; null when the photo or the
// segmentation's data is missing.
Session* session()
{
    if (held_session || session_failed)
        return held_session.get();
    Session* s = open_session();
    if (!s)
        held_session.reset();
    return s;
}

Session* open_session()
{
    session_failed = true;
    if (big_photo().isEmpty())
        return nullptr;
    register_all_ops();
    use_program_data();
    held_session = std::make_unique<Session>();
    qAddPostRoutine(release_session);
    Session& s = *held_session;
    if (!open_labelled_photo(s.item))
        return nullptr;
    VistelEditor* editor = s.editor();
    s.item.set_viewing(VistelEditor::VIEW_SEGMENTS);
    s.item.show_result();
    fit_view(s.item);
    run_cycles(s.item);
    if (editor->inq_n_labels() < 2) {
        fprintf(stderr, "labels: %d\n", editor->inq_n_labels());
        return nullptr;
    }
    session_failed = false;
    return held_session.get();
}

// Where step i of a stroke stands: from the sky down across the picture.
QPoint stroke_point(const LabelSnapshot& labels, int i)
{
    return QPoint(labels.width / 3 + 40 * i, labels.height / 5 + 60 * i);
}

void BM_SceneScribbleStepToView(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no 24-megapixel photo or no segmentation");
        return;
    }
    VistelEditor* editor = s->editor();
    const LabelSnapshot labels = editor->inq_label_snapshot();
    std::vector<double> times;
    int level = -1;
    for (auto _ : state) {
        times.clear();
        const QPoint first = stroke_point(labels, 0);
        editor->start_scribble(first.x(), first.y(), QStringLiteral("Scribble"), 30.0);
        run_cycles(s->item);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = stroke_point(labels, i);
            const int passes = s->item.inq_render_passes();
            QElapsedTimer timer;
            timer.start();
            editor->continue_scribble(p.x(), p.y());
            until_rendered(s->item, passes);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            level = s->item.inq_last_level();
        }
        editor->end_scribble();
        run_cycles(s->item);
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    report_steps(state, times);
    state.counters["level"] = level;
}
BENCHMARK(BM_SceneScribbleStepToView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SceneScribbleSegmentationAlone(benchmark::State& state)
{
    Session* s = session();
    SegmentationOp* segmentation = s ? s->editor()->inq_segmentation_op() : nullptr;
    if (!segmentation) {
        state.SkipWithError("no 24-megapixel photo or no segmentation");
        return;
    }
    run_cycles(s->item);
    const LabelSnapshot labels = s->editor()->inq_label_snapshot();
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        const QPoint first = stroke_point(labels, 0);
        segmentation->set_scribble_radius(30.0);
        segmentation->start_scribble(first.x(), first.y(), segmentation->inq_label_at(first.x(), first.y()));
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = stroke_point(labels, i);
            QElapsedTimer timer;
            timer.start();
            segmentation->continue_scribble(p.x(), p.y());
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        segmentation->end_scribble();
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    run_cycles(s->item);
    report_steps(state, times);
}
BENCHMARK(BM_SceneScribbleSegmentationAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SceneLabelMoveToView(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no 24-megapixel photo or no segmentation");
        return;
    }
    VistelEditor* editor = s->editor();
    run_cycles(s->item);
    const LabelSnapshot labels = editor->inq_label_snapshot();
    int water = -1;
    for (int k = 0; k < editor->inq_n_labels(); ++k)
        if (editor->inq_label_type(k) == QStringLiteral("Water"))
            water = k;
    if (water < 0) {
        state.SkipWithError("the Water label is missing");
        return;
    }
    const int x0 = editor->inq_label_x_pos(water), y0 = editor->inq_label_y_pos(water);
    std::vector<double> times, cpu;
    int level = 99;
    for (auto _ : state) {
        times.clear();
        cpu.clear();
        for (int i = 1; i <= steps; ++i) {
            // To and fro along the bottom of the picture.
            const int x = x0 + ((i & 1) ? 1 : -1) * (labels.width / 8) * ((i + 1) / 2 % 3);
            const int passes = s->item.inq_render_passes();
            const double cpu0 = process_cpu_ms();
            QElapsedTimer timer;
            timer.start();
            editor->move_label(water, x, y0);
            until_rendered(s->item, passes);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            cpu.push_back(process_cpu_ms() - cpu0);
            level = std::min(level, s->item.inq_last_level());
            run_cycles(s->item);
        }
        editor->move_label(water, x0, y0);
        run_cycles(s->item);
        state.SetIterationTime(percentile(times, 0.5) / 1e3);
    }
    report_steps(state, times);
    // The process's processor time per move: the work, whatever the load.
    state.counters["cpu_med_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p90_ms"] = percentile(cpu, 0.9);
    // The finest mip level a move was shown at first.
    state.counters["level"] = level;
}
BENCHMARK(BM_SceneLabelMoveToView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The 12-megapixel JPEG made once from the committed training photo, or an
// empty string when it cannot be.
QString twelve_megapixel_photo()
{
    static QString path;
    if (path.isEmpty())
        path = resized_photo(inq_source_path("/data/training/photos/BytheWater.jpg"), 4480, 2800);
    return path;
}

void BM_SceneReadyToLabel(benchmark::State& state)
{
    const QString photo = twelve_megapixel_photo();
    if (photo.isEmpty() || !session()) {
        state.SkipWithError("the 12-megapixel photo could not be made, or no segmentation");
        return;
    }
    std::vector<double> ready, shown, cpu;
    for (auto _ : state) {
        QmlVistelItem item;
        QElapsedTimer timer;
        double shown_at = -1.0, cpu_at = 0.0;
        QObject::connect(&item, &QmlVistelItem::image_loaded, [&] {
            shown_at = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            cpu_at = process_cpu_ms();
        });
        timer.start();
        item.load_image(photo);
        item.run_editor_cycle();
        auto* editor = static_cast<VistelEditor*>(item.inq_vistel_editor());
        const double done = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Ready: the labels are taken and the engine holds the photo's
        // classes, so the first label needs no opening of its own.
        SegmentationOp* segmentation = editor ? editor->inq_segmentation_op() : nullptr;
        if (!editor || !editor->is_segmentation_ready() || shown_at < 0.0 || !segmentation ||
            !segmentation->inq_engine().inq_class_map()) {
            state.SkipWithError("the photo was not shown ready to label");
            return;
        }
        ready.push_back(done - shown_at);
        cpu.push_back(process_cpu_ms() - cpu_at);
        shown.push_back(shown_at);
        state.SetIterationTime((done - shown_at) / 1e3);
    }
    report_steps(state, ready);
    state.counters["shown_ms"] = percentile(shown, 0.5);
    state.counters["cpu_med_ms"] = percentile(cpu, 0.5);
}
BENCHMARK(BM_SceneReadyToLabel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The session's photo with a scribble more, saved once as a project; empty
// (the benchmark skipped) when it cannot be.
QString saved_project(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no 24-megapixel photo or no segmentation");
        return QString();
    }
    if (s->project.isEmpty()) {
        VistelEditor* editor = s->editor();
        const LabelSnapshot labels = editor->inq_label_snapshot();
        const QPoint first = stroke_point(labels, 0);
        const QPoint last = stroke_point(labels, steps);
        editor->start_scribble(first.x(), first.y(), QStringLiteral("Scribble"), 30.0);
        editor->continue_scribble(last.x(), last.y());
        editor->end_scribble();
        run_cycles(s->item);
        const QString target = project_path();
        QFile::remove(target);
        editor->save_op_net(target);
        if (!QFile::exists(target)) {
            state.SkipWithError("the project was not written");
            return QString();
        }
        s->project = target;
    }
    return s->project;
}

void BM_SceneOpenProject(benchmark::State& state)
{
    const QString project = saved_project(state);
    if (project.isEmpty())
        return;
    open_to_complete_view(state, project);
    state.counters["bytes"] = double(QFile(project).size());
}
BENCHMARK(BM_SceneOpenProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The photo opened with the same trained data as the project (the session
// sets the data folder).
void BM_SceneOpenPhoto(benchmark::State& state)
{
    if (!session()) {
        state.SkipWithError("no 24-megapixel photo or no segmentation");
        return;
    }
    open_to_complete_view(state, big_photo());
}
BENCHMARK(BM_SceneOpenPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The split: the file's load alone (the nets read or made, the segmentation
// set up), without the view, for the project and for its photo.
void load_only(benchmark::State& state, const QString& path)
{
    bench::run_timed(state, [&] {
        QmlVistelItem item;
        item.load_image(path);
        item.run_editor_cycle();
        benchmark::DoNotOptimize(item.inq_source_level());
    });
}

void BM_SceneLoadProjectOnly(benchmark::State& state)
{
    const QString project = saved_project(state);
    if (!project.isEmpty())
        load_only(state, project);
}
BENCHMARK(BM_SceneLoadProjectOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SceneLoadPhotoOnly(benchmark::State& state)
{
    if (!session()) {
        state.SkipWithError("no 24-megapixel photo or no segmentation");
        return;
    }
    load_only(state, big_photo());
}
BENCHMARK(BM_SceneLoadPhotoOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
