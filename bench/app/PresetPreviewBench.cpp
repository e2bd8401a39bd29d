// Preset previews and saving over a 24-megapixel photo with its section
// list built (a Sky and a Water label over the program's own trained data),
// previews 160 x 100 as the window's grid asks for them. The editor's work
// runs on a thread of its own, as the editor thread does (changes made there
// are made at once, not queued for it); the calling thread stands for the
// GUI thread.
// - PreviewPass: one idle pass that renders one preview (a Style preset
//   applied to the preview sections, its region rendered, the preset undone);
//   budget 3 frames. after_edit_ms: the first pass after the main net
//   changed, which makes the preview net follow it first.
// - PreviewBesideMain/{preview,main}: the same preset's picture made by a
//   pass, and on the main net (the preset applied there as one undo step, the
//   same region rendered at the same level, undone); goal 1.2x at most.
// - ProviderAnswer: the "PresetPreview" provider's answer to one id; budget 1
//   frame.
// - RequestDuringPreview: a request that arrives just after a preview render
//   started: the time from its arrival until the pass has given way; budget
//   1 frame.
// - SavePreset/{preset,qdatastream}: a Global preset of the eight sections
//   written beside its file and renamed over it, beside QDataStream writing
//   the same node values into a QSaveFile; goal 2x at most.
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"

#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/BaseWidgetNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/presets/PresetWriter.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionStyle.h"
#include "app/sections/PresetEntry.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZWFile.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double frame_ms = 1000.0 / 60.0;

struct Session {
    QmlVistelItem item;
    VistelEditor* editor() { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
    EditorSection* style = nullptr;
};

std::unique_ptr<Session> held_session;
bool session_failed = false;

void release_session()
{
    held_session.reset();
}

// Runs f on a thread of its own and waits for it: the editor thread's part.
template <typename F>
void on_editor_thread(F&& f)
{
    std::thread worker(std::forward<F>(f));
    worker.join();
}

Session* open_session()
{
    session_failed = true;
    if (big_photo().isEmpty())
        return nullptr;
    // The presets saved here go to a data folder of the run's own, never
    // the user's.
    static QTemporaryDir data_home;
    qputenv("XDG_DATA_HOME", data_home.path().toLocal8Bit());
    register_all_ops();
    use_program_data();
    held_session = std::make_unique<Session>();
    qAddPostRoutine(release_session);
    Session& s = *held_session;
    if (!open_labelled_photo(s.item))
        return nullptr;
    VistelEditor* editor = s.editor();
    fit_view(s.item);
    s.item.show_result();
    run_cycles(s.item);
    s.item.pre_update_section_list();
    s.item.update_section_list();
    run_cycles(s.item);
    if (editor->inq_n_sections() < 8) {
        fprintf(stderr, "sections: %d\n", editor->inq_n_sections());
        return nullptr;
    }
    s.style = editor->inq_style_section();
    // A black-and-white preset of the Style section, saved as the window
    // saves it.
    auto* tone = qobject_cast<BaseSliderNode*>(s.style->inq_node(5));
    if (!tone)
        return nullptr;
    tone->set_slider_value(1.0);
    run_cycles(s.item);
    on_editor_thread([&] { editor->save_preset(s.style, QStringLiteral("Bench B&W")); });
    tone->set_slider_value(0.0);
    run_cycles(s.item);
    if (s.style->inq_n_presets() < 1)
        return nullptr;
    editor->set_preview_width(160);
    editor->set_preview_height(100);
    // Nothing else runs beside a pass here: the requests the window's
    // cycles on this thread leave queued (the Sky overlay's re-fits) do not
    // wait for it.
    editor->set_preview_cancel_check([] { return false; });
    session_failed = false;
    return held_session.get();
}

Session* session(benchmark::State& state)
{
    Session* s = held_session ? held_session.get() : (session_failed ? nullptr : open_session());
    if (!s) {
        held_session.reset();
        state.SkipWithError("no 24-megapixel photo, trained data or section list");
    }
    return s;
}

// The window's cycles, run on this thread: previews are the editor
// thread's, so none is drawn here (a preset read on this thread would
// become requests).
void run_window_cycles(Session& s)
{
    VistelEditor* editor = s.editor();
    editor->previews_held = true;
    run_cycles(s.item);
    editor->previews_held = false;
}

// Passes that stored no preview (a render given up): none expected.
int missed_previews = 0;

PresetEntry* bench_entry(Session& s)
{
    const int n = s.style->inq_n_presets();
    for (int i = 0; i < n; ++i)
        if (s.style->inq_preset_name(i) == QLatin1String("Bench B&W"))
            return s.style->inq_preset(i);
    return nullptr;
}

// The preset's preview made anew by one pass (every other preview valid).
double preview_pass(Session& s, PresetEntry* entry)
{
    VistelEditor* editor = s.editor();
    entry->invalidate_preview();
    editor->previews_complete = false;
    double ms = 0.0;
    on_editor_thread([&] { ms = timed_ms([&] { editor->render_preset_previews(); }); });
    if (!entry->has_preview())
        ++missed_previews;
    return ms;
}

// Every preview drawn once, with nothing queued for the editor.
bool settle_previews(Session& s)
{
    run_window_cycles(s);
    VistelEditor* editor = s.editor();
    for (int i = 0; i < 64 && !editor->previews_complete; ++i)
        on_editor_thread([&] { editor->render_preset_previews(); });
    return editor->previews_complete;
}

// The session with every preview drawn, and the bench preset's entry; null
// (the benchmark skipped) when there is none.
PresetEntry* ready_entry(benchmark::State& state, Session*& s)
{
    s = session(state);
    if (!s)
        return nullptr;
    PresetEntry* entry = bench_entry(*s);
    if (!entry || !settle_previews(*s)) {
        state.SkipWithError("the previews were not rendered");
        return nullptr;
    }
    return entry;
}

void BM_PreviewPass(benchmark::State& state)
{
    Session* s = nullptr;
    PresetEntry* entry = ready_entry(state, s);
    if (!entry)
        return;
    // The first pass after an edit of the main net follows it first.
    s->editor()->preview_net_stale = true;
    const double after_edit = preview_pass(*s, entry);
    if (!settle_previews(*s)) {
        state.SkipWithError("the previews were not rendered");
        return;
    }
    std::vector<double> times;
    missed_previews = 0;
    for (auto _ : state) {
        const double ms = preview_pass(*s, entry);
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    report_steps(state, times);
    state.counters["missed"] = missed_previews;
    state.counters["after_edit_ms"] = after_edit;
    state.counters["width"] = entry->inq_preview().width();
}
BENCHMARK(BM_PreviewPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The same picture on the main net: the preset applied there as one undo
// step, the region rendered at the preview's level, the step undone.
double main_net_picture(Session& s, int index)
{
    VistelEditor* editor = s.editor();
    double ms = 0.0;
    on_editor_thread([&] {
        ms = timed_ms([&] {
            editor->apply_preset(s.style, index);
            QMutexLocker lock(&editor->editor_mutex);
            ZIntRect region;
            int level = 0;
            if (!editor->frame_preview(s.style, region, level))
                return;
            OperationNet* net = editor->inq_main_net();
            net->render_output(level, editor->inq_main_chain_end(), 0, OutputAreaMap(region), nullptr);
            net->undo();
        });
    });
    // The application's render request is the window's: not timed.
    run_window_cycles(s);
    return ms;
}

void BM_PreviewBesideMain(benchmark::State& state, bool main)
{
    Session* s = nullptr;
    PresetEntry* entry = ready_entry(state, s);
    if (!entry)
        return;
    const int index = s->style->inq_presets().indexOf(entry);
    // Warm: each side once untimed.
    if (main)
        main_net_picture(*s, index);
    else
        preview_pass(*s, entry);
    std::vector<double> times;
    missed_previews = 0;
    for (auto _ : state) {
        const double ms = main ? main_net_picture(*s, index) : preview_pass(*s, entry);
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    report_steps(state, times);
    state.counters["missed"] = missed_previews;
    // The main net's undone steps do not reach the previews.
    s->editor()->preview_net_stale = false;
}
BENCHMARK_CAPTURE(BM_PreviewBesideMain, preview, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_PreviewBesideMain, main, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void BM_ProviderAnswer(benchmark::State& state)
{
    Session* s = nullptr;
    PresetEntry* entry = ready_entry(state, s);
    if (!entry)
        return;
    const QString id =
        s->style->inq_name() + QStringLiteral("/%1?7").arg(s->style->inq_presets().indexOf(entry));
    PresetPreviewImageProvider provider;
    std::vector<double> times;
    for (auto _ : state) {
        QSize size;
        const double ms = timed_ms([&] { benchmark::DoNotOptimize(provider.requestImage(id, &size, QSize())); });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    PresetPreviewImageProvider::clear_requests();
    report_steps(state, times);
}
BENCHMARK(BM_ProviderAnswer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_RequestDuringPreview(benchmark::State& state)
{
    Session* s = nullptr;
    PresetEntry* entry = ready_entry(state, s);
    if (!entry)
        return;
    VistelEditor* editor = s->editor();
    // The request arrives at the render's second look at the queue.
    QElapsedTimer clock;
    std::atomic<qint64> arrived{-1};
    int looks = 0;
    editor->set_preview_cancel_check([&] {
        if (++looks == 2)
            arrived = clock.nsecsElapsed();
        return looks >= 2;
    });
    std::vector<double> latency;
    std::vector<double> passes;
    for (auto _ : state) {
        entry->invalidate_preview();
        editor->previews_complete = false;
        looks = 0;
        arrived = -1;
        qint64 ended = 0;
        on_editor_thread([&] {
            clock.start();
            editor->render_preset_previews();
            ended = clock.nsecsElapsed();
        });
        const double ms = arrived >= 0 ? static_cast<double>(ended - arrived) / 1e6 : 0.0;
        latency.push_back(ms);
        passes.push_back(static_cast<double>(ended) / 1e6);
        state.SetIterationTime(ms / 1e3);
    }
    editor->set_preview_cancel_check([] { return false; });
    report_steps(state, latency);
    state.counters["pass_ms"] = percentile(passes, 0.5);
    state.counters["stored"] = entry->has_preview() ? 1 : 0;
}
BENCHMARK(BM_RequestDuringPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_SavePreset(benchmark::State& state, bool qdatastream)
{
    Session* s = session(state);
    if (!s)
        return;
    const QList<EditorSection*> sections = s->editor()->inq_sections(false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bench.preset"));
    std::vector<double> times;
    const auto ours = [&] {
        PresetWriter writer;
        for (EditorSection* section : sections)
            writer.add_section(section);
        ZPendingFile pending;
        ZWFile out;
        if (!pending.create(ZFilePath(path)) || !out.open(pending))
            return;
        writer.write_stream(out);
        out.close(true);
        pending.commit();
    };
    const auto peer = [&] {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        QDataStream stream(&file);
        for (EditorSection* section : sections) {
            stream << section->inq_name();
            for (BaseWidgetNode* node : section->inq_main_nodes()) {
                if (!node->is_saved_in_presets())
                    continue;
                ZData record;
                ZWMemory memory(record);
                node->write_to_stream(memory);
                stream << qint32(node->inq_unique_section_id());
                stream.writeRawData(reinterpret_cast<const char*>(record.inq_data()), int(record.inq_size()));
            }
        }
        file.commit();
    };
    if (qdatastream)
        peer();
    else
        ours();
    for (auto _ : state) {
        const double ms = timed_ms([&] {
            if (qdatastream)
                peer();
            else
                ours();
        });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    report_steps(state, times);
    state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}
BENCHMARK_CAPTURE(BM_SavePreset, preset, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK_CAPTURE(BM_SavePreset, qdatastream, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);

} // namespace
