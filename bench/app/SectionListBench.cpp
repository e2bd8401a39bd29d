// The Edit step's section list over a 24-megapixel photo fitted to a
// 1920 x 1080 window, labelled with eight classes over the program's own
// trained data, driven as the window drives it: the editor's requests made
// and its cycles run on this thread.
// - SectionList/first_build: pre_update_section_list then
//   update_section_list on the labelled photo, as the Edit button asks for
//   them: Fixes, Lighting, a Generic pair per class, Depth, Style, Picture
//   and Global built with their twins; budget 12 frames, beyond the first
//   render of the operations, which is reported beside it (first_render_ms).
//   One iteration: the list is built once per photo. pre_update_ms is the
//   first request's share (the head pairs, the objects of both Lighting
//   sections with their heights, the horizon from the sky).
// - SectionList/unchanged: the same two requests again with nothing changed
//   (every pair kept and re-chained).
// - SectionList/class_regained: one class's label removed and placed again
//   (untimed, with the list updated in between), then the update that
//   builds its pair anew and keeps every other.
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/sections/EditorSection.h"
#include "foundation/files/ZFilePath.h"
#include "registration/AllOpsRegistration.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int n_classes = 8;
constexpr double frame_ms = 1000.0 / 60.0;

struct Session {
    QmlVistelItem item;
    QStringList classes;
    std::vector<QPoint> places;
    int last_label = -1;
    bool built = false;
    VistelEditor* editor() { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
};

std::unique_ptr<Session> held_session;
bool session_tried = false;

void release_session()
{
    held_session.reset();
}

// Where class k's label goes: a 4 x 2 grid over the picture, the first
// class (the sky, when the data names it first) at the top.
QPoint place_of(const LabelSnapshot& labels, int k)
{
    return QPoint(labels.width * (2 * (k % 4) + 1) / 8, labels.height * (2 * (k / 4) + 1) / 4);
}

// The photo opened and labelled with eight classes once; null when the
// photo, the segmentation's data or eight trained classes are missing.
Session* session(benchmark::State& state)
{
    if (!session_tried) {
        session_tried = true;
        const QString photo = big_photo();
        if (!photo.isEmpty()) {
            register_all_ops();
            use_program_data();
            held_session = std::make_unique<Session>();
            qAddPostRoutine(release_session);
            Session& s = *held_session;
            s.item.load_image(photo);
            s.item.run_editor_cycle();
            run_cycles(s.item);
            VistelEditor* editor = s.editor();
            if (editor && editor->is_segmentation_ready()) {
                const LabelSnapshot labels = editor->inq_label_snapshot();
                // A person label looks for a face first: not what is measured.
                for (const QString& name : labels.class_names)
                    if (name != QLatin1String("Person") && s.classes.size() < n_classes)
                        s.classes << name;
                for (int k = 0; k < s.classes.size(); ++k) {
                    s.places.push_back(place_of(labels, k));
                    s.last_label = editor->add_label(s.places.back().x(), s.places.back().y(), s.classes[k]);
                    run_cycles(s.item);
                }
                s.item.show_result();
                fit_view(s.item);
                run_cycles(s.item);
            }
            if (!editor || s.classes.size() < n_classes || editor->inq_n_labels() < n_classes)
                held_session.reset();
        }
    }
    if (!held_session)
        state.SkipWithError("no 24-megapixel photo, no segmentation or fewer than eight trained classes");
    return held_session.get();
}

// The two requests of the Edit button, carried out here as the editor
// thread carries them out, then the release of what left the lists.
void update_list(VistelEditor* editor)
{
    editor->pre_update_section_list();
    editor->update_section_list();
    editor->release_retired_objects();
}

void report_one(benchmark::State& state, const char* name, double ms)
{
    state.counters[std::string(name) + "_ms"] = ms;
    state.counters[std::string(name) + "_frames"] = ms / frame_ms;
}

// The list built once; later calls find it built.
void build_once(benchmark::State& state, Session& s)
{
    if (s.built)
        return;
    s.built = true;
    VistelEditor* editor = s.editor();
    double pre_update = 0.0;
    const double build = timed_ms([&] {
        pre_update = timed_ms([&] { editor->pre_update_section_list(); });
        editor->update_section_list();
        editor->release_retired_objects();
    });
    report_one(state, "pre_update", pre_update);
    const int passes = s.item.inq_render_passes();
    const double render = timed_ms([&] {
        s.item.show_result();
        until_rendered(s.item, passes);
        run_cycles(s.item);
    });
    report_one(state, "build", build);
    report_one(state, "first_render", render);
    state.counters["sections"] = editor->inq_sections(false).size();
}

void BM_SectionListFirstBuild(benchmark::State& state)
{
    Session* s = session(state);
    if (!s)
        return;
    if (s->built) {
        state.SkipWithError("the list was built already in this run");
        return;
    }
    for (auto _ : state) {
        build_once(state, *s);
        state.SetIterationTime(state.counters["build_ms"] / 1e3);
    }
}
BENCHMARK(BM_SectionListFirstBuild)
    ->Name("SectionList/first_build")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_SectionListUnchanged(benchmark::State& state)
{
    Session* s = session(state);
    if (!s)
        return;
    build_once(state, *s);
    VistelEditor* editor = s->editor();
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = timed_ms([&] { update_list(editor); });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        run_cycles(s->item);
    }
    report_steps(state, times);
}
BENCHMARK(BM_SectionListUnchanged)
    ->Name("SectionList/unchanged")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_SectionListClassRegained(benchmark::State& state)
{
    Session* s = session(state);
    if (!s)
        return;
    build_once(state, *s);
    VistelEditor* editor = s->editor();
    const QPoint place = s->places.back();
    const QString name = s->classes.back();
    std::vector<double> times;
    for (auto _ : state) {
        editor->remove_label(s->last_label);
        run_cycles(s->item);
        update_list(editor);
        s->last_label = editor->add_label(place.x(), place.y(), name);
        run_cycles(s->item);
        const double ms = timed_ms([&] { update_list(editor); });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        run_cycles(s->item);
    }
    report_steps(state, times);
}
BENCHMARK(BM_SectionListClassRegained)
    ->Name("SectionList/class_regained")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
